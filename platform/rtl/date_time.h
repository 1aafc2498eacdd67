// Dates and times: TDateTime, TTimeStamp and their conversions.
//
// TDateTime is the framework's date-time: a double counting days since 1899-12-30
// 00:00, the time of day being the fraction. It is a distinct type (so a Variant made
// from it has the type varDate) that converts implicitly to and from double, so
// arithmetic reads as on a double.
//
// Rules relied upon throughout:
//   - Day 0 is 1899-12-30; 1.0 is 1899-12-31; 2.25 is 1900-01-01 06:00.
//   - Negative values: the integral part counts days back from 1899-12-30 and the
//     fraction, taken as positive, is the time: -1.25 is 1899-12-29 06:00. So -0.25 and
//     0.25 are the same moment (1899-12-30 06:00).
//   - TTimeStamp: Date counts days from 0001-01-01 as day 1; Time counts milliseconds
//     since midnight. TDateTime 0 is TTimeStamp day 693594 (DateDelta).
//   - DateTimeToTimeStamp rounds the whole value to the nearest millisecond (ties to
//     even) before splitting it, so 23:59:59.9996 becomes 00:00 of the next day.
//   - Valid dates are 0001-01-01 to 9999-12-31 of the proleptic Gregorian calendar.
//   - Hours run 0..23, minutes and seconds 0..59, milliseconds 0..999.
//
// Text conversions go through a TFormatSettings (the process-wide FormatSettings() by
// default). FormatDateTime understands, case-insensitively:
//   c        ShortDateFormat, then a blank and LongTimeFormat unless the time is midnight
//   d dd     day without / with leading zero; ddd dddd short / long day name
//   ddddd    ShortDateFormat;  dddddd LongDateFormat
//   m mm     month without / with leading zero (minutes when right after h or hh);
//   mmm mmmm short / long month name
//   yy yyyy  two- / four-digit year
//   h hh     hour; n nn minute; s ss second; z zzz millisecond
//   t tt     ShortTimeFormat / LongTimeFormat
//   am/pm a/p ampm  12-hour clock with the marker (ampm uses TimeAMString/TimePMString);
//                   am/pm and a/p keep the letter case as written
//   /        DateSeparator;  :  TimeSeparator
//   'x' "x"  literal text; any other character is copied.
// StrToDate reads day, month and year numbers separated by DateSeparator in the order
// of ShortDateFormat (the first of d, m, y in it); a missing year is the current year;
// a year of one or two digits is placed by TwoDigitYearCenturyWindow. StrToTime reads
// hours[:minutes[:seconds[.milliseconds]]] with TimeSeparator and DecimalSeparator and an
// optional AM/PM marker (TimeAMString/TimePMString or "AM"/"PM", any case). StrToDateTime
// reads a date, then optionally a blank and a time. Blanks around the text are allowed.
// Failures raise EConvertError "'<text>' is not a valid date", "... valid time" or
// "... valid date and time".
#pragma once

#include <cstdint>
#include <string>

#include "platform/rtl/format_settings.h"

namespace btrv::rtl {

class TDateTime {
 public:
  constexpr TDateTime() = default;
  constexpr TDateTime(double Value) : value_(Value) {}
  constexpr operator double() const { return value_; }

  TDateTime& operator+=(double Days) {
    value_ += Days;
    return *this;
  }
  TDateTime& operator-=(double Days) {
    value_ -= Days;
    return *this;
  }

 private:
  double value_ = 0.0;
};

struct TTimeStamp {
  int32_t Time = 0;  // milliseconds since midnight
  int32_t Date = 0;  // days since 0001-01-01, that day being 1
};

inline constexpr int32_t HoursPerDay = 24;
inline constexpr int32_t MinsPerDay = 24 * 60;
inline constexpr int32_t SecsPerDay = 24 * 60 * 60;
inline constexpr int32_t MSecsPerDay = 24 * 60 * 60 * 1000;
// TTimeStamp.Date of TDateTime 0 (1899-12-30).
inline constexpr int32_t DateDelta = 693594;

bool IsLeapYear(int Year);
// Days of Month (1..12) in Year; raises EConvertError for a month outside 1..12.
int DaysInAMonth(int Year, int Month);
// Days of the month that DateTime falls in.
int DaysInMonth(TDateTime DateTime);

// Raise EConvertError "Invalid argument to date encode" / "... time encode" when the
// parts are out of range; the Try forms return false and leave Result unchanged.
TDateTime EncodeDate(int Year, int Month, int Day);
bool TryEncodeDate(int Year, int Month, int Day, TDateTime& Result);
// The TTimeStamp day number (0001-01-01 = 1) of a date, without the detour through
// TDateTime: false for parts out of range, Number then unchanged.
bool TryEncodeDayNumber(int Year, int Month, int Day, std::int32_t& Number);
// The calendar date of a TTimeStamp day number of at least 1 (DecodeDate without the
// detour through TDateTime).
void DecodeDayNumber(std::int32_t Number, int& Year, int& Month, int& Day);
TDateTime EncodeTime(int Hour, int Min, int Sec, int MSec);
bool TryEncodeTime(int Hour, int Min, int Sec, int MSec, TDateTime& Result);

// The calendar date of DateTime. A value before 0001-01-01 gives 0, 0, 0.
void DecodeDate(TDateTime DateTime, int& Year, int& Month, int& Day);
void DecodeTime(TDateTime DateTime, int& Hour, int& Min, int& Sec, int& MSec);
// 1 = Sunday ... 7 = Saturday.
int DayOfWeek(TDateTime DateTime);

TTimeStamp DateTimeToTimeStamp(TDateTime DateTime);
// Raises EConvertError "'<Date>.<Time>' is not a valid timestamp" when Date < 1 or Time
// is outside 0..86,399,999 (a time of a whole day or more would silently lose days).
TDateTime TimeStampToDateTime(const TTimeStamp& TimeStamp);
// Date * 86,400,000 + Time, as the framework's 64-bit floating form.
double TimeStampToMSecs(const TTimeStamp& TimeStamp);
// The inverse of TimeStampToMSecs; raises EInvalidOp for NaN or a value outside the
// 32-bit day range.
TTimeStamp MSecsToTimeStamp(double MSecs);

// The local date and time of the system clock.
TDateTime Date();
TDateTime Time();
TDateTime Now();
// The date part (midnight of that day) / the time part (on day 0).
TDateTime DateOf(TDateTime DateTime);
TDateTime TimeOf(TDateTime DateTime);

std::string FormatDateTime(const std::string& Format, TDateTime DateTime);
std::string FormatDateTime(const std::string& Format, TDateTime DateTime,
                           const TFormatSettings& Settings);
// ShortDateFormat / LongTimeFormat / the "c" format.
std::string DateToStr(TDateTime DateTime);
std::string DateToStr(TDateTime DateTime, const TFormatSettings& Settings);
std::string TimeToStr(TDateTime DateTime);
std::string TimeToStr(TDateTime DateTime, const TFormatSettings& Settings);
std::string DateTimeToStr(TDateTime DateTime);
std::string DateTimeToStr(TDateTime DateTime, const TFormatSettings& Settings);

TDateTime StrToDate(const std::string& S);
TDateTime StrToDate(const std::string& S, const TFormatSettings& Settings);
bool TryStrToDate(const std::string& S, TDateTime& Value);
bool TryStrToDate(const std::string& S, TDateTime& Value, const TFormatSettings& Settings);
TDateTime StrToTime(const std::string& S);
TDateTime StrToTime(const std::string& S, const TFormatSettings& Settings);
bool TryStrToTime(const std::string& S, TDateTime& Value);
bool TryStrToTime(const std::string& S, TDateTime& Value, const TFormatSettings& Settings);
TDateTime StrToDateTime(const std::string& S);
TDateTime StrToDateTime(const std::string& S, const TFormatSettings& Settings);
bool TryStrToDateTime(const std::string& S, TDateTime& Value);
bool TryStrToDateTime(const std::string& S, TDateTime& Value, const TFormatSettings& Settings);

}  // namespace btrv::rtl

namespace btrv {
using namespace rtl;
}
