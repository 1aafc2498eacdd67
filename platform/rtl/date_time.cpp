#include "platform/rtl/date_time.h"

#include <sys/time.h>

#include <cctype>
#include <cmath>
#include <ctime>

#include "platform/rtl/currency.h"
#include "platform/rtl/exceptions.h"

namespace btrv::rtl {
namespace {

constexpr int kDaysBeforeMonth[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366}};

// TTimeStamp day number (0001-01-01 = 1) of a valid date.
int32_t DayNumber(int Year, int Month, int Day) {
  const int Y = Year - 1;
  return Y * 365 + Y / 4 - Y / 100 + Y / 400 + kDaysBeforeMonth[IsLeapYear(Year)][Month - 1] + Day;
}

bool ValidDate(int Year, int Month, int Day) {
  return Year >= 1 && Year <= 9999 && Month >= 1 && Month <= 12 && Day >= 1 &&
         Day <= DaysInAMonth(Year, Month);
}

// Splits a TTimeStamp day number (>= 1) into year, month and day.
void SplitDayNumber(int32_t Number, int& Year, int& Month, int& Day) {
  int T = Number - 1;
  const int Y400 = T / 146097;
  T %= 146097;
  int Y100 = T / 36524;
  T %= 36524;
  if (Y100 == 4) {  // the last day of a 400-year cycle
    Y100 = 3;
    T += 36524;
  }
  const int Y4 = T / 1461;
  T %= 1461;
  int Y1 = T / 365;
  T %= 365;
  if (Y1 == 4) {  // the last day of a leap cycle
    Y1 = 3;
    T += 365;
  }
  Year = Y400 * 400 + Y100 * 100 + Y4 * 4 + Y1 + 1;
  const int* Before = kDaysBeforeMonth[IsLeapYear(Year)];
  Month = 1;
  while (T >= Before[Month]) ++Month;
  Day = T - Before[Month - 1] + 1;
}

// ---------------------------------------------------------------------------------------
// FormatDateTime.

struct Parts {
  int Year, Month, Day, Hour, Min, Sec, MSec, WeekDay;
};

Parts Decode(TDateTime DateTime) {
  Parts P{};
  DecodeDate(DateTime, P.Year, P.Month, P.Day);
  DecodeTime(DateTime, P.Hour, P.Min, P.Sec, P.MSec);
  P.WeekDay = DayOfWeek(DateTime);
  return P;
}

std::string Padded(int Value, int Width) {
  std::string S = std::to_string(Value);
  if (static_cast<int>(S.size()) < Width)
    S.insert(0, static_cast<std::size_t>(Width) - S.size(), '0');
  return S;
}

bool StartsWithNoCase(const std::string& S, std::size_t At, const char* Word) {
  for (std::size_t I = 0; Word[I]; ++I) {
    if (At + I >= S.size()) return false;
    if (std::toupper(static_cast<unsigned char>(S[At + I])) != Word[I]) return false;
  }
  return true;
}

// Whether the format (outside quoted text) holds a 12-hour marker.
bool UsesTwelveHourClock(const std::string& Format) {
  char Quote = 0;
  for (std::size_t I = 0; I < Format.size(); ++I) {
    const char C = Format[I];
    if (Quote) {
      if (C == Quote) Quote = 0;
    } else if (C == '\'' || C == '"') {
      Quote = C;
    } else if (StartsWithNoCase(Format, I, "AM/PM") || StartsWithNoCase(Format, I, "A/P") ||
               StartsWithNoCase(Format, I, "AMPM")) {
      return true;
    }
  }
  return false;
}

class DateTimeFormatter {
 public:
  DateTimeFormatter(TDateTime Value, const TFormatSettings& Settings)
      : parts_(Decode(Value)), settings_(Settings) {}

  std::string Format(const std::string& Format, int Depth = 0) {
    std::string Out;
    Append(Out, Format, Depth);
    return Out;
  }

 private:
  void Append(std::string& Out, const std::string& Format, int Depth) {
    if (Depth > 2) return;  // nested formats that name themselves
    const bool Twelve = UsesTwelveHourClock(Format);
    char Last = ' ';
    std::size_t I = 0;
    while (I < Format.size()) {
      const char C = Format[I];
      const char Upper = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
      std::size_t Count = 1;
      while (I + Count < Format.size() &&
             std::toupper(static_cast<unsigned char>(Format[I + Count])) == Upper &&
             std::isalpha(static_cast<unsigned char>(C)))
        ++Count;
      char Token = Upper;
      if (Token == 'M' && (Last == 'H')) Token = 'N';
      if (std::isalpha(static_cast<unsigned char>(C))) Last = Token;
      switch (Token) {
        case 'Y':
          Out += Count <= 2 ? Padded(parts_.Year % 100, 2) : Padded(parts_.Year, 4);
          break;
        case 'M':
          AppendMonth(Out, Count);
          break;
        case 'D':
          AppendDay(Out, Count, Depth);
          break;
        case 'H':
          Out += Padded(Twelve ? TwelveHour(parts_.Hour) : parts_.Hour, Count >= 2 ? 2 : 1);
          break;
        case 'N':
          Out += Padded(parts_.Min, Count >= 2 ? 2 : 1);
          break;
        case 'S':
          Out += Padded(parts_.Sec, Count >= 2 ? 2 : 1);
          break;
        case 'Z':
          Out += Padded(parts_.MSec, Count >= 3 ? 3 : 1);
          break;
        case 'T':
          Append(Out, Count == 1 ? settings_.ShortTimeFormat : settings_.LongTimeFormat, Depth + 1);
          break;
        case 'C':
          AppendC(Out, Depth);
          Count = 1;
          break;
        case 'A':
          Count = AppendMarker(Out, Format, I);
          break;
        case '/':
          if (settings_.DateSeparator) Out.push_back(settings_.DateSeparator);
          Count = 1;
          break;
        case ':':
          if (settings_.TimeSeparator) Out.push_back(settings_.TimeSeparator);
          Count = 1;
          break;
        case '\'':
        case '"': {
          const std::size_t End = Format.find(C, I + 1);
          const std::size_t Stop = End == std::string::npos ? Format.size() : End;
          Out.append(Format, I + 1, Stop - I - 1);
          Count = (Stop == Format.size() ? Stop : Stop + 1) - I;
          break;
        }
        default:
          Out.append(Format, I, Count);
          break;
      }
      I += Count;
    }
  }

  static int TwelveHour(int Hour) { return Hour % 12 == 0 ? 12 : Hour % 12; }

  void AppendMonth(std::string& Out, std::size_t Count) {
    if (parts_.Month < 1) {
      Out += Count <= 2 ? Padded(0, static_cast<int>(Count)) : "";
      return;
    }
    if (Count <= 2)
      Out += Padded(parts_.Month, static_cast<int>(Count));
    else
      Out += Count == 3 ? settings_.ShortMonthNames[parts_.Month - 1]
                        : settings_.LongMonthNames[parts_.Month - 1];
  }

  void AppendDay(std::string& Out, std::size_t Count, int Depth) {
    if (Count <= 2)
      Out += Padded(parts_.Day, static_cast<int>(Count));
    else if (Count == 3)
      Out += settings_.ShortDayNames[parts_.WeekDay - 1];
    else if (Count == 4)
      Out += settings_.LongDayNames[parts_.WeekDay - 1];
    else
      Append(Out, Count == 5 ? settings_.ShortDateFormat : settings_.LongDateFormat, Depth + 1);
  }

  void AppendC(std::string& Out, int Depth) {
    Append(Out, settings_.ShortDateFormat, Depth + 1);
    if (parts_.Hour || parts_.Min || parts_.Sec || parts_.MSec) {
      Out.push_back(' ');
      Append(Out, settings_.LongTimeFormat, Depth + 1);
    }
  }

  // am/pm, a/p, ampm; any other "a" is copied. Returns the characters consumed.
  std::size_t AppendMarker(std::string& Out, const std::string& Format, std::size_t I) {
    const bool Pm = parts_.Hour >= 12;
    if (StartsWithNoCase(Format, I, "AM/PM")) {
      const std::size_t At = Pm ? I + 3 : I;
      Out.append(Format, At, 2);
      return 5;
    }
    if (StartsWithNoCase(Format, I, "A/P")) {
      Out.push_back(Format[Pm ? I + 2 : I]);
      return 3;
    }
    if (StartsWithNoCase(Format, I, "AMPM")) {
      Out += Pm ? settings_.TimePMString : settings_.TimeAMString;
      return 4;
    }
    Out.push_back(Format[I]);
    return 1;
  }

  Parts parts_;
  const TFormatSettings& settings_;
};

// ---------------------------------------------------------------------------------------
// Reading dates and times.

enum class DateOrder { MDY, DMY, YMD };

DateOrder OrderOf(const std::string& ShortDateFormat) {
  char Quote = 0;
  for (char C : ShortDateFormat) {
    if (Quote) {
      if (C == Quote) Quote = 0;
      continue;
    }
    if (C == '\'' || C == '"') {
      Quote = C;
      continue;
    }
    switch (std::toupper(static_cast<unsigned char>(C))) {
      case 'D':
        return DateOrder::DMY;
      case 'Y':
        return DateOrder::YMD;
      case 'M':
        return DateOrder::MDY;
      default:
        break;
    }
  }
  return DateOrder::MDY;
}

class Scanner {
 public:
  explicit Scanner(const std::string& S) : s_(S) {}

  void Blanks() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t')) ++pos_;
  }
  bool AtEnd() {
    Blanks();
    return pos_ >= s_.size();
  }
  bool Char(char C) {
    Blanks();
    if (pos_ < s_.size() && s_[pos_] == C) {
      ++pos_;
      return true;
    }
    return false;
  }
  // Reads up to 9 decimal digits; Digits receives how many were read.
  bool Number(int& Value, int& Digits) {
    Blanks();
    Value = 0;
    Digits = 0;
    while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) {
      if (Digits == 9) return false;
      Value = Value * 10 + (s_[pos_++] - '0');
      ++Digits;
    }
    return Digits > 0;
  }
  // Milliseconds of a fraction of a second: the digits after the separator.
  bool Fraction(int& MSec) {
    Blanks();
    int Digits = 0;
    double Scale = 100.0, Value = 0.0;
    while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) {
      Value += (s_[pos_++] - '0') * Scale;
      Scale /= 10.0;
      ++Digits;
    }
    MSec = static_cast<int>(Value);
    return Digits > 0;
  }
  // Consumes Word when it stands next, ignoring case.
  bool Word(const std::string& Word) {
    Blanks();
    if (Word.empty() || pos_ + Word.size() > s_.size()) return false;
    for (std::size_t I = 0; I < Word.size(); ++I)
      if (std::toupper(static_cast<unsigned char>(s_[pos_ + I])) !=
          std::toupper(static_cast<unsigned char>(Word[I])))
        return false;
    pos_ += Word.size();
    return true;
  }
  void Rewind(std::size_t Pos) { pos_ = Pos; }

 private:
  const std::string& s_;
  std::size_t pos_ = 0;
};

int CurrentYear() {
  int Y, M, D;
  DecodeDate(Date(), Y, M, D);
  return Y;
}

int ExpandYear(int Year, int Digits, const TFormatSettings& F) {
  if (Digits > 2) return Year;
  const int Base = CurrentYear() - F.TwoDigitYearCenturyWindow;
  Year += Base / 100 * 100;
  if (F.TwoDigitYearCenturyWindow > 0 && Year < Base) Year += 100;
  return Year;
}

bool ScanDate(Scanner& In, TDateTime& Value, const TFormatSettings& F) {
  int N1, N2, N3 = 0, L1, L2, L3 = 0;
  if (!In.Number(N1, L1) || !In.Char(F.DateSeparator) || !In.Number(N2, L2)) return false;
  const bool HasYear = In.Char(F.DateSeparator);
  if (HasYear && !In.Number(N3, L3)) return false;
  int Year, Month, Day, YearDigits = 4;
  switch (OrderOf(F.ShortDateFormat)) {
    case DateOrder::DMY:
      Day = N1, Month = N2, Year = N3, YearDigits = L3;
      break;
    case DateOrder::YMD:
      if (HasYear)
        Year = N1, YearDigits = L1, Month = N2, Day = N3;
      else
        Month = N1, Day = N2, Year = 0;
      break;
    case DateOrder::MDY:
    default:
      Month = N1, Day = N2, Year = N3, YearDigits = L3;
      break;
  }
  Year = HasYear ? ExpandYear(Year, YearDigits, F) : CurrentYear();
  return TryEncodeDate(Year, Month, Day, Value);
}

// The hour offset of an AM/PM marker (0 or 12), or -1 when none stands next.
int ScanMarker(Scanner& In, const TFormatSettings& F) {
  if (In.Word(F.TimeAMString) || In.Word("AM")) return 0;
  if (In.Word(F.TimePMString) || In.Word("PM")) return 12;
  return -1;
}

bool ScanTime(Scanner& In, TDateTime& Value, const TFormatSettings& F) {
  int Base = ScanMarker(In, F);
  int Hour, Min = 0, Sec = 0, MSec = 0, Len;
  if (!In.Number(Hour, Len)) return false;
  if (In.Char(F.TimeSeparator)) {
    if (!In.Number(Min, Len)) return false;
    if (In.Char(F.TimeSeparator)) {
      if (!In.Number(Sec, Len)) return false;
      if (In.Char(F.DecimalSeparator) && !In.Fraction(MSec)) return false;
    }
  }
  if (Base < 0) Base = ScanMarker(In, F);
  if (Base >= 0) {
    if (Hour == 0 || Hour > 12) return false;
    if (Hour == 12) Hour = 0;
    Hour += Base;
  }
  return TryEncodeTime(Hour, Min, Sec, MSec, Value);
}

TDateTime Combine(TDateTime Day, TDateTime TimeOfDay) {
  return Day < 0 ? static_cast<double>(Day) - static_cast<double>(TimeOfDay)
                 : static_cast<double>(Day) + static_cast<double>(TimeOfDay);
}

// A date, then optionally a time; or a time alone.
bool ScanDateTime(Scanner& In, TDateTime& Value, const TFormatSettings& F) {
  TDateTime Day, TimeOfDay;
  if (!ScanDate(In, Day, F)) {
    In.Rewind(0);
    return ScanTime(In, Value, F);
  }
  if (!In.AtEnd() && !ScanTime(In, TimeOfDay, F)) return false;
  Value = Combine(Day, TimeOfDay);
  return true;
}

using ScanFunction = bool (*)(Scanner&, TDateTime&, const TFormatSettings&);

// Scans the whole text; Value changes only on success.
bool ScanWhole(ScanFunction Scan, const std::string& S, TDateTime& Value,
               const TFormatSettings& F) {
  Scanner In(S);
  TDateTime Result;
  if (!Scan(In, Result, F) || !In.AtEnd()) return false;
  Value = Result;
  return true;
}

TDateTime ScanOrRaise(ScanFunction Scan, const std::string& S, const TFormatSettings& F,
                      const char* What) {
  TDateTime Value;
  if (!ScanWhole(Scan, S, Value, F)) throw EConvertError("'" + S + "' is not a valid " + What);
  return Value;
}

}  // namespace

// ---------------------------------------------------------------------------------------

bool IsLeapYear(int Year) {
  return Year % 4 == 0 && (Year % 100 != 0 || Year % 400 == 0);
}

int DaysInAMonth(int Year, int Month) {
  if (Month < 1 || Month > 12) throw EConvertError("Invalid argument to date encode");
  const int* Before = kDaysBeforeMonth[IsLeapYear(Year)];
  return Before[Month] - Before[Month - 1];
}

int DaysInMonth(TDateTime DateTime) {
  int Y, M, D;
  DecodeDate(DateTime, Y, M, D);
  return M == 0 ? 0 : DaysInAMonth(Y, M);
}

TDateTime EncodeDate(int Year, int Month, int Day) {
  TDateTime Result;
  if (!TryEncodeDate(Year, Month, Day, Result))
    throw EConvertError("Invalid argument to date encode");
  return Result;
}

bool TryEncodeDate(int Year, int Month, int Day, TDateTime& Result) {
  if (!ValidDate(Year, Month, Day)) return false;
  Result = static_cast<double>(DayNumber(Year, Month, Day) - DateDelta);
  return true;
}

TDateTime EncodeTime(int Hour, int Min, int Sec, int MSec) {
  TDateTime Result;
  if (!TryEncodeTime(Hour, Min, Sec, MSec, Result))
    throw EConvertError("Invalid argument to time encode");
  return Result;
}

bool TryEncodeTime(int Hour, int Min, int Sec, int MSec, TDateTime& Result) {
  if (Hour < 0 || Hour >= 24 || Min < 0 || Min >= 60 || Sec < 0 || Sec >= 60 || MSec < 0 ||
      MSec >= 1000)
    return false;
  Result = (((Hour * 60 + Min) * 60 + Sec) * 1000 + MSec) / static_cast<double>(MSecsPerDay);
  return true;
}

void DecodeDate(TDateTime DateTime, int& Year, int& Month, int& Day) {
  const int32_t Number = DateTimeToTimeStamp(DateTime).Date;
  if (Number <= 0) {
    Year = Month = Day = 0;
    return;
  }
  SplitDayNumber(Number, Year, Month, Day);
}

void DecodeTime(TDateTime DateTime, int& Hour, int& Min, int& Sec, int& MSec) {
  int32_t Ms = DateTimeToTimeStamp(DateTime).Time;
  Hour = Ms / 3600000;
  Ms %= 3600000;
  Min = Ms / 60000;
  Ms %= 60000;
  Sec = Ms / 1000;
  MSec = Ms % 1000;
}

int DayOfWeek(TDateTime DateTime) {
  const int32_t Number = DateTimeToTimeStamp(DateTime).Date;
  return ((Number % 7) + 7) % 7 + 1;
}

TTimeStamp DateTimeToTimeStamp(TDateTime DateTime) {
  const int64_t Ms = Round(static_cast<double>(DateTime) * MSecsPerDay);
  const int64_t Days = DateDelta + Ms / MSecsPerDay;
  if (Days < INT32_MIN || Days > INT32_MAX) throw EInvalidOp();
  TTimeStamp Result;
  Result.Date = static_cast<int32_t>(Days);
  Result.Time = static_cast<int32_t>((Ms < 0 ? -Ms : Ms) % MSecsPerDay);
  return Result;
}

TDateTime TimeStampToDateTime(const TTimeStamp& TimeStamp) {
  if (TimeStamp.Date < 1 || TimeStamp.Time < 0 || TimeStamp.Time >= MSecsPerDay)
    throw EConvertError("'" + std::to_string(TimeStamp.Date) + "." +
                        std::to_string(TimeStamp.Time) + "' is not a valid timestamp");
  return Combine(static_cast<double>(TimeStamp.Date - DateDelta),
                 TimeStamp.Time / static_cast<double>(MSecsPerDay));
}

double TimeStampToMSecs(const TTimeStamp& TimeStamp) {
  return static_cast<double>(TimeStamp.Date) * MSecsPerDay + TimeStamp.Time;
}

TTimeStamp MSecsToTimeStamp(double MSecs) {
  const double Days = std::trunc(MSecs / MSecsPerDay);
  if (std::isnan(MSecs) || Days < INT32_MIN || Days > INT32_MAX) throw EInvalidOp();
  TTimeStamp Result;
  Result.Date = static_cast<int32_t>(Days);
  Result.Time = static_cast<int32_t>(Trunc(MSecs - Days * MSecsPerDay));
  return Result;
}

TDateTime Date() {
  return DateOf(Now());
}

TDateTime Time() {
  return TimeOf(Now());
}

TDateTime Now() {
  timeval Tv{};
  gettimeofday(&Tv, nullptr);
  std::tm Local{};
  const std::time_t Seconds = Tv.tv_sec;
  localtime_r(&Seconds, &Local);
  return EncodeDate(Local.tm_year + 1900, Local.tm_mon + 1, Local.tm_mday) +
         EncodeTime(Local.tm_hour, Local.tm_min, Local.tm_sec > 59 ? 59 : Local.tm_sec,
                    static_cast<int>(Tv.tv_usec / 1000));
}

TDateTime DateOf(TDateTime DateTime) {
  return std::trunc(static_cast<double>(DateTime));
}

TDateTime TimeOf(TDateTime DateTime) {
  const double V = static_cast<double>(DateTime);
  return std::fabs(V - std::trunc(V));
}

std::string FormatDateTime(const std::string& Format, TDateTime DateTime) {
  return FormatDateTime(Format, DateTime, FormatSettings());
}

std::string FormatDateTime(const std::string& Format, TDateTime DateTime,
                           const TFormatSettings& Settings) {
  DateTimeFormatter Formatter(DateTime, Settings);
  return Formatter.Format(Format.empty() ? std::string("c") : Format);
}

std::string DateToStr(TDateTime DateTime) {
  return DateToStr(DateTime, FormatSettings());
}
std::string DateToStr(TDateTime DateTime, const TFormatSettings& Settings) {
  return FormatDateTime("ddddd", DateTime, Settings);
}
std::string TimeToStr(TDateTime DateTime) {
  return TimeToStr(DateTime, FormatSettings());
}
std::string TimeToStr(TDateTime DateTime, const TFormatSettings& Settings) {
  return FormatDateTime("tt", DateTime, Settings);
}
std::string DateTimeToStr(TDateTime DateTime) {
  return DateTimeToStr(DateTime, FormatSettings());
}
std::string DateTimeToStr(TDateTime DateTime, const TFormatSettings& Settings) {
  return FormatDateTime("c", DateTime, Settings);
}

TDateTime StrToDate(const std::string& S) {
  return StrToDate(S, FormatSettings());
}
TDateTime StrToDate(const std::string& S, const TFormatSettings& Settings) {
  return ScanOrRaise(ScanDate, S, Settings, "date");
}
bool TryStrToDate(const std::string& S, TDateTime& Value) {
  return TryStrToDate(S, Value, FormatSettings());
}
bool TryStrToDate(const std::string& S, TDateTime& Value, const TFormatSettings& Settings) {
  return ScanWhole(ScanDate, S, Value, Settings);
}

TDateTime StrToTime(const std::string& S) {
  return StrToTime(S, FormatSettings());
}
TDateTime StrToTime(const std::string& S, const TFormatSettings& Settings) {
  return ScanOrRaise(ScanTime, S, Settings, "time");
}
bool TryStrToTime(const std::string& S, TDateTime& Value) {
  return TryStrToTime(S, Value, FormatSettings());
}
bool TryStrToTime(const std::string& S, TDateTime& Value, const TFormatSettings& Settings) {
  return ScanWhole(ScanTime, S, Value, Settings);
}

TDateTime StrToDateTime(const std::string& S) {
  return StrToDateTime(S, FormatSettings());
}
TDateTime StrToDateTime(const std::string& S, const TFormatSettings& Settings) {
  return ScanOrRaise(ScanDateTime, S, Settings, "date and time");
}
bool TryStrToDateTime(const std::string& S, TDateTime& Value) {
  return TryStrToDateTime(S, Value, FormatSettings());
}
bool TryStrToDateTime(const std::string& S, TDateTime& Value, const TFormatSettings& Settings) {
  return ScanWhole(ScanDateTime, S, Value, Settings);
}

}  // namespace btrv::rtl
