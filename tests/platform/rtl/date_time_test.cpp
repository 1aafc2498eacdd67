/*
 * Checks dates held as a double: whole days from 1899-12-30 with the time of day as the fraction.
 * The first tests cover encoding, decoding and conversion to time stamps, whose date part counts
 * from 1 on 0001-01-01, so DateDelta links the two counts. The text tests then format and read one
 * fixed moment under default settings, or under settings changed on purpose. Try functions return
 * false and keep their output on bad input, while the plain ones raise EConvertError.
 */
#include "platform/rtl/date_time.h"

#include <gtest/gtest.h>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/format_settings.h"
#include "tests/platform/rtl/expect_raises.h"

namespace btrv::rtl {
namespace {

using testing_support::ExpectRaises;

struct DateCase {
  int Year, Month, Day;
  double Serial;
  int WeekDay;  // 1 = Sunday
};

// Serial 0 is a Saturday in 1899. The first calendar day is day 1 minus 693594, or -693593, so the
// table covers both signs as well as the leap days of 1600 and 2000.
const DateCase kDates[] = {
    {1899, 12, 30, 0, 7},    {1899, 12, 31, 1, 1},       {1900, 1, 1, 2, 2},
    {1, 1, 1, -693593, 2},   {9999, 12, 31, 2958465, 6}, {2000, 2, 29, 36585, 3},
    {2024, 2, 29, 45351, 5}, {2001, 2, 3, 36925, 7},     {1600, 2, 29, -109512, 3},
};

TEST(DateTimeTest, EncodeAndDecodeKnownDates) {
  for (const DateCase& C : kDates) {
    SCOPED_TRACE(testing::Message() << C.Year << "-" << C.Month << "-" << C.Day);
    EXPECT_DOUBLE_EQ(EncodeDate(C.Year, C.Month, C.Day), C.Serial);
    int Y, M, D;
    DecodeDate(C.Serial, Y, M, D);
    EXPECT_EQ(Y, C.Year);
    EXPECT_EQ(M, C.Month);
    EXPECT_EQ(D, C.Day);
    // Negative serials need care: the plain remainder of -693593 by 7 is -5, while the weekday
    // must be 2.
    EXPECT_EQ(DayOfWeek(C.Serial), C.WeekDay);
  }
}

TEST(DateTimeTest, EveryDayOfTheCalendarRoundTrips) {
  int Previous = 0;
  // The last serial, 2958465, plus 693594 gives the 3652059 days.
  for (int Day = 1; Day <= 3652059; ++Day) {  // 0001-01-01 .. 9999-12-31
    int Y, M, D;
    DecodeDate(Day - DateDelta, Y, M, D);
    TDateTime Back;
    // Stops at the first failure, which otherwise could repeat for millions of days.
    ASSERT_TRUE(TryEncodeDate(Y, M, D, Back)) << Day;
    ASSERT_EQ(static_cast<double>(Back), Day - DateDelta) << Y << "-" << M << "-" << D;
    // The day number either grows by one or starts again at 1. Starting Previous at 0 makes the
    // first day pass as 1.
    ASSERT_TRUE(D == Previous + 1 || D == 1) << Day;
    Previous = D;
  }
}

TEST(DateTimeTest, InvalidDatesAndTimesAreRefused) {
  // Years 0 and 10000 lie just outside the accepted 1 to 9999, and 1900 was no leap year.
  const int BadDates[][3] = {{1900, 2, 29}, {2000, 2, 30}, {0, 1, 1},    {10000, 1, 1},
                             {2001, 13, 1}, {2001, 0, 1},  {2001, 1, 0}, {2001, 4, 31}};
  for (const auto& B : BadDates) {
    // A marker value that shows whether a refused date still writes to its output.
    TDateTime Out = 7.0;
    EXPECT_FALSE(TryEncodeDate(B[0], B[1], B[2], Out)) << B[0] << "-" << B[1] << "-" << B[2];
    EXPECT_DOUBLE_EQ(Out, 7.0);
  }
  ExpectRaises<EConvertError>([&] { EncodeDate(2001, 2, 29); }, "Invalid argument to date encode");
  // Each of the first four rows is one step beyond the largest value of one field.
  const int BadTimes[][4] = {
      {24, 0, 0, 0}, {0, 60, 0, 0}, {0, 0, 60, 0}, {0, 0, 0, 1000}, {-1, 0, 0, 0}};
  for (const auto& B : BadTimes) {
    TDateTime Out;
    EXPECT_FALSE(TryEncodeTime(B[0], B[1], B[2], B[3], Out));
  }
  EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
}

TEST(DateTimeTest, LeapYearsAndMonthLengths) {
  // Divisible by 100 but not by 400, unlike 2000.
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_TRUE(IsLeapYear(2004));
  EXPECT_FALSE(IsLeapYear(2100));
  EXPECT_FALSE(IsLeapYear(2023));
  EXPECT_EQ(DaysInAMonth(2000, 2), 29);
  EXPECT_EQ(DaysInAMonth(1900, 2), 28);
  EXPECT_EQ(DaysInAMonth(2001, 12), 31);
  EXPECT_EQ(DaysInMonth(EncodeDate(2024, 2, 10)), 29);
  EXPECT_THROW(DaysInAMonth(2001, 13), EConvertError);
}

TEST(DateTimeTest, TimeRoundTripsToTheMillisecond) {
  const TDateTime T = EncodeTime(12, 34, 56, 789);
  int H, M, S, Ms;
  DecodeTime(T, H, M, S, Ms);
  EXPECT_EQ(H, 12);
  EXPECT_EQ(M, 34);
  EXPECT_EQ(S, 56);
  EXPECT_EQ(Ms, 789);
  // A step of 997 ms gives 86660 samples with changing seconds and milliseconds. Most of these
  // fractions are not exact in binary, so DecodeTime must round to the nearest millisecond;
  // cutting off could lose one.
  for (int Milli = 0; Milli < MSecsPerDay; Milli += 997) {
    DecodeTime(Milli / static_cast<double>(MSecsPerDay), H, M, S, Ms);
    ASSERT_EQ(((H * 60 + M) * 60 + S) * 1000 + Ms, Milli);
  }
}

// The sign belongs to the day only: -1.25 is one day before 1899-12-30, at a quarter of a day, or
// 06:00.
TEST(DateTimeTest, NegativeValuesCountDaysBackAndKeepThePositiveTime) {
  int Y, Mo, D, H, Mi, S, Ms;
  DecodeDate(-1.25, Y, Mo, D);
  DecodeTime(-1.25, H, Mi, S, Ms);
  EXPECT_EQ(Y * 10000 + Mo * 100 + D, 18991229);
  EXPECT_EQ(H, 6);
  const TTimeStamp T = DateTimeToTimeStamp(-1.25);
  EXPECT_EQ(T.Date, DateDelta - 1);
  EXPECT_EQ(T.Time, 6 * 3600000);
  // With a negative date the fraction is subtracted, -1 - 0.25; adding it would give -0.75.
  EXPECT_DOUBLE_EQ(TimeStampToDateTime(T), -1.25);
  // -0.25 and 0.25 are the same moment; the way back gives the positive form.
  const TTimeStamp Q = DateTimeToTimeStamp(-0.25);
  EXPECT_EQ(Q.Date, DateDelta);
  EXPECT_EQ(Q.Time, 6 * 3600000);
  EXPECT_DOUBLE_EQ(TimeStampToDateTime(Q), 0.25);
  // DateOf drops the fraction toward zero, so the result is -1 and not -2.
  EXPECT_DOUBLE_EQ(DateOf(-1.25), -1.0);
  EXPECT_DOUBLE_EQ(TimeOf(-1.25), 0.25);
  DecodeDate(EncodeDate(1, 1, 1) - 1.0, Y, Mo, D);
  EXPECT_EQ(Y + Mo + D, 0) << "before the first day decodes as zeros";
}

TEST(DateTimeTest, TimeStampsOfTheNativeFieldForms) {
  const TTimeStamp Zero = DateTimeToTimeStamp(0.0);
  EXPECT_EQ(Zero.Date, 693594);
  EXPECT_EQ(Zero.Time, 0);
  // The first day at midnight is one day's milliseconds.
  EXPECT_DOUBLE_EQ(TimeStampToMSecs(DateTimeToTimeStamp(EncodeDate(1, 1, 1))), 86400000.0);
  const TDateTime Moment = EncodeDate(2001, 2, 3) + EncodeTime(4, 5, 6, 7);
  const double MSecs = TimeStampToMSecs(DateTimeToTimeStamp(Moment));
  // The time 4:05:06.007 is 14400000 + 300000 + 6000 + 7 = 14706007 milliseconds.
  EXPECT_DOUBLE_EQ(MSecs, (36925.0 + DateDelta) * MSecsPerDay + 14706007);
  const TTimeStamp Back = MSecsToTimeStamp(MSecs);
  EXPECT_EQ(Back.Date, 36925 + DateDelta);
  EXPECT_EQ(Back.Time, 14706007);
  EXPECT_NEAR(TimeStampToDateTime(Back), Moment, 1e-9);
  // Rounding to the millisecond may carry into the next day.
  const TTimeStamp Carry = DateTimeToTimeStamp(36925.0 + (MSecsPerDay - 0.4) / MSecsPerDay);
  // The time lies 0.4 ms before midnight, at 86399999.6 ms, and rounds to a full day. The date
  // must then go up and the time return to 0, since a stamp cannot hold a full day as its time.
  EXPECT_EQ(Carry.Date, 36926 + DateDelta);
  EXPECT_EQ(Carry.Time, 0);
}

TEST(DateTimeTest, InvalidTimeStampsAreRefused) {
  // A full day's milliseconds is refused too: the last valid time is one millisecond less.
  const TTimeStamp Bad[] = {{0, 0}, {-1, 5}, {MSecsPerDay, 5}};
  for (const TTimeStamp& T : Bad) EXPECT_THROW(TimeStampToDateTime(T), EConvertError);
  ExpectRaises<EConvertError>(
      [] {
        TimeStampToDateTime({0, 0});
      },
      "'0.0' is not a valid timestamp");
  // A number too large for any day count raises EInvalidOp, not the conversion error above.
  EXPECT_THROW(DateTimeToTimeStamp(1e300), EInvalidOp);
}

// The clock cannot be predicted, so only general properties are checked: a whole date and a time
// within one day.
TEST(DateTimeTest, ClockValuesHaveTheirParts) {
  const TDateTime Today = Date(), Clock = Time();
  EXPECT_DOUBLE_EQ(Today, DateOf(Today));
  EXPECT_GE(Clock, 0.0);
  EXPECT_LT(Clock, 1.0);
  EXPECT_GT(Today, EncodeDate(2020, 1, 1));
}

class DateTimeTextTest : public testing::Test {
 protected:
  // Installs default settings for each test, so expected texts do not depend on the process's own.
  TFormatSettingsScope scope_{TFormatSettings::Default()};
  // Year, month, day, hour, minute, second and millisecond all differ, so a mixed-up field shows
  // in the text.
  const TDateTime moment_ = EncodeDate(2001, 2, 3) + EncodeTime(16, 5, 6, 7);
};

TEST_F(DateTimeTextTest, FormatDateTimeSpecifiers) {
  // "m" is the month unless it follows an hour, where it is the minute: "d/m/yy" gives 2 but
  // "h:mm" gives 05. An AM/PM marker switches the hour to the 12-hour clock, so 16 becomes 4.
  // Repeated letters pad with zeros, as "z" gives 7 and "zzz" gives 007, and quoted text is copied
  // as it stands.
  const std::pair<const char*, const char*> Cases[] = {
      {"yyyy-mm-dd hh:nn:ss.zzz", "2001-02-03 16:05:06.007"},
      {"d/m/yy", "3/2/01"},
      {"dddd, mmmm d", "Saturday, February 3"},
      {"ddd mmm", "Sat Feb"},
      {"h:mm am/pm", "4:05 pm"},
      {"hh:mm AMPM", "04:05 PM"},
      {"h a/p", "4 p"},
      {"HH:MM", "16:05"},
      {"'Day' d \"of\" m", "Day 3 of 2"},
      {"z s n", "7 6 5"},
      {"c", "2/3/2001 4:05:06 PM"},
      {"ddddd", "2/3/2001"},
      {"dddddd", "Saturday, February 3, 2001"},
      {"t", "4:05 PM"},
      {"tt", "4:05:06 PM"},
      // Texts longer than the writer's buffer, in many pieces and in one.
      {"dddddd; dddddd; dddddd",
       "Saturday, February 3, 2001; Saturday, February 3, 2001; Saturday, February 3, 2001"},
      {"d '0123456789012345678901234567890123456789012345678901234567890123456789' d",
       "3 0123456789012345678901234567890123456789012345678901234567890123456789 3"},
  };
  for (const auto& [Format, Expected] : Cases)
    EXPECT_EQ(FormatDateTime(Format, moment_), Expected) << Format;
  // Hours 0 and 12 both show as 12 on this clock; only the marker tells them apart.
  EXPECT_EQ(FormatDateTime("h:nn AMPM", EncodeTime(0, 30, 0, 0)), "12:30 AM");
  EXPECT_EQ(FormatDateTime("h:nn AMPM", EncodeTime(12, 0, 0, 0)), "12:00 PM");
  EXPECT_EQ(DateTimeToStr(EncodeDate(2001, 2, 3)), "2/3/2001") << "midnight shows no time";
  EXPECT_EQ(DateToStr(moment_), "2/3/2001");
  EXPECT_EQ(TimeToStr(moment_), "4:05:06 PM");
}

TEST_F(DateTimeTextTest, SettingsDecideSeparatorsAndOrder) {
  TFormatSettings F = TFormatSettings::Default();
  F.DateSeparator = '.';
  F.TimeSeparator = '-';
  F.ShortDateFormat = "dd/mm/yyyy";
  F.LongTimeFormat = "hh:nn:ss";
  // "/" and ":" in a format stand for the separators in the settings, so they appear here as "."
  // and "-".
  EXPECT_EQ(DateTimeToStr(moment_, F), "03.02.2001 16-05-06");
  // The order of the fields in the short date format decides how input is read: here day before
  // month.
  EXPECT_DOUBLE_EQ(StrToDate("3.2.2001", F), EncodeDate(2001, 2, 3));
  EXPECT_NEAR(StrToDateTime("03.02.2001 16-05-06", F),
              EncodeDate(2001, 2, 3) + EncodeTime(16, 5, 6, 0), 1e-9);
  F.ShortDateFormat = "yyyy/mm/dd";
  F.DateSeparator = '-';
  // With the year first in the format, 2001 is taken as the year and 02 as the month.
  EXPECT_DOUBLE_EQ(StrToDate("2001-02-03", F), EncodeDate(2001, 2, 3));
}

// Compiled formats are kept between calls: a settings format changed in place between
// two calls (the same settings object, the process-wide one too) must change the text,
// also when it is reached through another settings format.
TEST_F(DateTimeTextTest, ChangedSettingsFormatsChangeTheNextText) {
  using Writer = std::string (*)(TDateTime, const TFormatSettings&);
  // Each lambda captures nothing and so converts to the plain Writer pointer, which lets one table
  // hold all the functions.
  const Writer Date = [](TDateTime V, const TFormatSettings& F) { return DateToStr(V, F); };
  const Writer Time = [](TDateTime V, const TFormatSettings& F) { return TimeToStr(V, F); };
  const Writer Both = [](TDateTime V, const TFormatSettings& F) { return DateTimeToStr(V, F); };
  const Writer LongDate = [](TDateTime V, const TFormatSettings& F) {
    return FormatDateTime("dddddd", V, F);
  };
  const Writer ShortTime = [](TDateTime V, const TFormatSettings& F) {
    return FormatDateTime("t", V, F);
  };
  struct Case {
    const char* Name;
    Writer Text;
    const char* ShortDate;  // the short date format to start from
    void (*Change)(TFormatSettings&);
    const char *Before, *After;
  };
  // In the second row only the short time format changes, while the short date format that names
  // it through "t" keeps its text. A kept result tied to the short date format alone would still
  // print 4:05 PM.
  const Case Cases[] = {
      {"short date", Date, "M/d/yyyy", [](TFormatSettings& F) { F.ShortDateFormat = "yyyy-mm-dd"; },
       "2/3/2001", "2001-02-03"},
      {"short time named by the short date", Date, "M/d/yyyy t",
       [](TFormatSettings& F) { F.ShortTimeFormat = "hh:nn"; }, "2/3/2001 4:05 PM",
       "2/3/2001 16:05"},
      {"long time", Time, "M/d/yyyy", [](TFormatSettings& F) { F.LongTimeFormat = "hh.nn"; },
       "4:05:06 PM", "16.05"},
      {"long time of c", Both, "M/d/yyyy", [](TFormatSettings& F) { F.LongTimeFormat = "hh:nn"; },
       "2/3/2001 4:05:06 PM", "2/3/2001 16:05"},
      {"short date of c", Both, "M/d/yyyy", [](TFormatSettings& F) { F.ShortDateFormat = "d.m."; },
       "2/3/2001 4:05:06 PM", "3.2. 4:05:06 PM"},
      {"long date", LongDate, "M/d/yyyy",
       [](TFormatSettings& F) { F.LongDateFormat = "d mmmm yyyy"; },
       "Saturday, February 3, 2001", "3 February 2001"},
      {"short time", ShortTime, "M/d/yyyy", [](TFormatSettings& F) { F.ShortTimeFormat = "h AMPM"; },
       "4:05 PM", "4 PM"},
      {"date separator", Date, "M/d/yyyy", [](TFormatSettings& F) { F.DateSeparator = '.'; },
       "2/3/2001", "2.3.2001"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TFormatSettings F = TFormatSettings::Default();
    F.ShortDateFormat = C.ShortDate;
    // This first call is needed: it gives the writer the chance to keep a compiled format that the
    // change must then make obsolete.
    EXPECT_EQ(C.Text(moment_, F), C.Before);
    // Changes the same object in place, so its address cannot be used to tell old settings from
    // new.
    C.Change(F);
    EXPECT_EQ(C.Text(moment_, F), C.After);
  }
  // The changes above were made to separate objects and must not show in the current settings.
  EXPECT_EQ(DateToStr(moment_), "2/3/2001");
  FormatSettings().ShortDateFormat = "d.m.yyyy";
  EXPECT_EQ(DateToStr(moment_), "3.2.2001");
}

TEST_F(DateTimeTextTest, ReadingDatesAndTimes) {
  EXPECT_DOUBLE_EQ(StrToDate(" 2/3/2001 "), EncodeDate(2001, 2, 3));
  EXPECT_NEAR(StrToTime("4:05:06 PM"), EncodeTime(16, 5, 6, 0), 1e-12);
  EXPECT_NEAR(StrToTime("16:05"), EncodeTime(16, 5, 0, 0), 1e-12);
  EXPECT_NEAR(StrToTime("12:00 am"), 0.0, 1e-12);
  // Digits after the point are a fraction of a second, so .5 means 500 ms and not 5.
  EXPECT_NEAR(StrToTime("4:05:06.5"), EncodeTime(4, 5, 6, 500), 1e-12);
  // A single number is read as the hour.
  EXPECT_NEAR(StrToTime("10"), EncodeTime(10, 0, 0, 0), 1e-12);
  // The text has no milliseconds, so the 7 ms in the fixed moment are taken off.
  EXPECT_NEAR(StrToDateTime("2/3/2001 4:05:06 PM"), moment_ - 7.0 / MSecsPerDay, 1e-9);
  // Text with only a time gives date 0, leaving just the fraction.
  EXPECT_NEAR(StrToDateTime("4:05"), EncodeTime(4, 5, 0, 0), 1e-12);
  int Y, M, D;
  DecodeDate(Date(), Y, M, D);
  EXPECT_DOUBLE_EQ(StrToDate("2/3"), EncodeDate(Y, 2, 3)) << "a missing year is this year";
  TFormatSettings F = TFormatSettings::Default();
  F.TwoDigitYearCenturyWindow = 0;
  // A window of 0 puts a two-digit year in the current century: in 2024, 2024 / 100 * 100 + 1 is
  // 2001.
  EXPECT_DOUBLE_EQ(StrToDate("2/3/01", F), EncodeDate(Y / 100 * 100 + 1, 2, 3));
}

TEST_F(DateTimeTextTest, BadTextRaisesWithTheTextInTheMessage) {
  // The message quotes the input unchanged, also when it is empty or has extra characters after a
  // valid date.
  const std::pair<const char*, const char*> Dates[] = {
      {"2/30/2001", "'2/30/2001' is not a valid date"},
      {"abc", "'abc' is not a valid date"},
      {"2/3/2001x", "'2/3/2001x' is not a valid date"},
      {"", "'' is not a valid date"}};
  for (const auto& [Text, Message] : Dates) {
    ExpectRaises<EConvertError>([&] { StrToDate(Text); }, Message);
  }
  // With a marker the hour must be 1 to 12, so both 13 PM and 0 AM fail. A colon must be followed
  // by minutes.
  const char* Times[] = {"25:00", "13:00 PM", "0:00 AM", "4:60", "4:", "x"};
  for (const char* T : Times) {
    TDateTime Out = 3.0;
    EXPECT_FALSE(TryStrToTime(T, Out)) << T;
    // As with dates, a failed attempt leaves the output alone.
    EXPECT_DOUBLE_EQ(Out, 3.0);
  }
  // The date part is valid, but the error still quotes the whole text and speaks of date and time.
  ExpectRaises<EConvertError>([&] { StrToDateTime("2/3/2001 xx"); },
                              "'2/3/2001 xx' is not a valid date and time");
  EXPECT_THROW(StrToTime("99"), EConvertError);
}

}  // namespace
}  // namespace btrv::rtl
