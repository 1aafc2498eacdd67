/*
 * Converts between TDateTime, a count of days with the time of day as its fraction, and calendar
 * parts, time stamps and text. Values are taken apart through DateTimeToTimeStamp, which rounds to
 * whole milliseconds once, so the decoded date and time agree with each other. Text is written by
 * formats compiled into step lists and kept in a small cache per thread. It is read by scan
 * functions that share a Scanner, and ScanWhole accepts a result only when the whole text was
 * used. Below zero the fraction still counts as a positive time of day, so -2.25 is day -2 at
 * 6:00, and splitting and joining both keep to that.
 */
#include "platform/rtl/date_time.h"

#include <sys/time.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/rtl/currency.h"
#include "platform/rtl/exceptions.h"

namespace btrv::rtl {
namespace {

// Days of the year before each month, with January at index 0. The thirteenth entry is the length
// of the year: it gives December its length and stops the month search in SplitDayNumber.
constexpr int kDaysBeforeMonth[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366}};

// TTimeStamp day number (0001-01-01 = 1) of a valid date.
int32_t DayNumber(int Year, int Month, int Day) {
  // Counts the days of the full years before this one, then those of this year. For 2000-03-01, Y
  // is 1999: 729635 + 499 - 19 + 4 = 730119, plus 60 for January and February and 1 for the day,
  // gives 730180.
  const int Y = Year - 1;
  return Y * 365 + Y / 4 - Y / 100 + Y / 400 + kDaysBeforeMonth[IsLeapYear(Year)][Month - 1] + Day;
}

bool ValidDate(int Year, int Month, int Day) {
  // The month is tested before DaysInAMonth is called, because that function throws for a month
  // outside 1 to 12.
  return Year >= 1 && Year <= 9999 && Month >= 1 && Month <= 12 && Day >= 1 &&
         Day <= DaysInAMonth(Year, Month);
}

// Splits a TTimeStamp day number (>= 1) into year, month and day.
void SplitDayNumber(int32_t Number, int& Year, int& Month, int& Day) {
  // Peels off cycles of 400, 100, 4 and 1 years from a zero-based day. The last day of a cycle
  // divides to 4, one too many, and is put back. For 2000-12-31 (730485), T is 730484: Y400 = 4
  // leaves 146096, Y100 = 4 becomes 3 with T = 36524, Y4 = 24 leaves 1460, and Y1 = 4 becomes 3
  // with T = 365. The year is 1600 + 300 + 96 + 3 + 1 = 2000, and 365 - 335 + 1 is day 31 of month
  // 12.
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
  // WeekDay runs from 1 for Sunday to 7 for Saturday. Year, Month and Day are all zero when the
  // value lies before 0001-01-01.
  int Year, Month, Day, Hour, Min, Sec, MSec, WeekDay;
};

// One time stamp gives every part (DecodeDate, DecodeTime and DayOfWeek).
Parts Decode(TDateTime DateTime) {
  const TTimeStamp Stamp = DateTimeToTimeStamp(DateTime);
  Parts P{};
  if (Stamp.Date > 0) SplitDayNumber(Stamp.Date, P.Year, P.Month, P.Day);
  int32_t Ms = Stamp.Time;
  P.Hour = Ms / 3600000;
  Ms %= 3600000;
  P.Min = Ms / 60000;
  Ms %= 60000;
  P.Sec = Ms / 1000;
  P.MSec = Ms % 1000;
  // Day number 1 is a Monday and gives 2. The remainder of a negative number is negative in C++,
  // hence the added 7: day -1 gives 6 + 1 = 7.
  P.WeekDay = ((Stamp.Date % 7) + 7) % 7 + 1;
  return P;
}

// A text written piece by piece into a buffer on the stack, which holds most date texts
// whole, and into a string only past that: a piece costs a copy, not a string append.
class PieceWriter {
 public:
  void Put(const char* Text, std::size_t Count) {
    // The buffer is emptied into the string before a piece goes anywhere else, which keeps the
    // pieces in order. A piece larger than the whole buffer goes straight to the string.
    if (Count > sizeof buf_ - used_) {
      Spill();
      if (Count > sizeof buf_) {
        spilled_.append(Text, Count);
        return;
      }
    }
    std::memcpy(buf_ + used_, Text, Count);
    used_ += Count;
  }
  void Put(const std::string& Text) { Put(Text.data(), Text.size()); }
  void Put(char C) {
    if (used_ == sizeof buf_) Spill();
    buf_[used_++] = C;
  }

  // Value in decimal, with leading zeros up to Width (at most 4, that of a year) digits;
  // a negative value keeps its sign after the zeros.
  void Padded(int Value, int Width) {
    // The zeros are written first, so -5 with Width 4 gives "00-5".
    if (Value < 0) {
      char Digits[16];
      const char* End = std::to_chars(Digits, Digits + sizeof Digits, Value).ptr;
      for (auto Length = End - Digits; Length < Width; ++Length) Put('0');
      Put(Digits, static_cast<std::size_t>(End - Digits));
      return;
    }
    auto V = static_cast<unsigned>(Value);
    // The digits are counted first so that they can be written backwards into their final place; 7
    // with Width 2 becomes "07". A total is at most ten digits, so it fits after a Spill.
    int Length = 1;
    for (unsigned Rest = V; Rest >= 10; Rest /= 10) ++Length;
    const auto Total = static_cast<std::size_t>(std::max(Length, Width));
    if (Total > sizeof buf_ - used_) Spill();
    char* const Start = buf_ + used_;
    char* P = Start + Total;
    for (;; V /= 10) {
      *--P = static_cast<char>('0' + V % 10);
      // Tested after a digit is written, so that zero still gives one digit.
      if (V < 10) break;
    }
    while (P > Start) *--P = '0';
    used_ += Total;
  }

  std::string Take() {
    // Nothing was spilled, so the buffer holds the whole text. Otherwise the rest of the buffer
    // has to be appended first.
    if (spilled_.empty()) return std::string(buf_, used_);
    Spill();
    return std::move(spilled_);
  }

 private:
  void Spill() {
    spilled_.append(buf_, used_);
    used_ = 0;
  }

  char buf_[64];
  std::size_t used_ = 0;
  std::string spilled_;
};

bool StartsWithNoCase(const std::string& S, std::size_t At, const char* Word) {
  // Word must be given in capitals, since only the text is raised to upper case.
  for (std::size_t I = 0; Word[I]; ++I) {
    if (At + I >= S.size()) return false;
    if (std::toupper(static_cast<unsigned char>(S[At + I])) != Word[I]) return false;
  }
  return true;
}

// Whether the format (outside quoted text) holds a 12-hour marker.
bool UsesTwelveHourClock(const std::string& Format) {
  // The whole format is searched ahead because the hour usually stands before its marker. The
  // answer holds for this one text: a settings format named inside it is searched on its own, so a
  // marker there does not change an hour out here.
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

// A date-time format taken apart once into the steps that write its text. The formats
// of the settings that it names ("t", "tt", "ddddd", "dddddd", "c") are taken in when it
// is compiled; names, separators and the AM/PM strings are read when it is written.
struct FormatStep {
  enum Kind : uint8_t {
    Literal,      // Pool[A, A + B)
    Marker,       // Pool[A, A + Width) before noon, Pool[B, B + Width) after
    SettingsAmPm, // TimeAMString / TimePMString
    Year2,
    Year4,
    Month,        // Width digits
    MonthName,    // Width 3 short, else long
    Day,          // Width digits
    DayName,      // Width 3 short, else long
    Hour,         // Width digits; B = 1 on a 12-hour clock
    Minute,
    Second,
    MilliSecond,
    DateSeparator,
    TimeSeparator,
    SkipAtMidnight,  // the next A steps are left out when the time of day is zero
  };
  Kind What;
  uint8_t Width = 0;
  // What A and B mean depends on the kind. Text is held as offsets into the pool, not as pointers,
  // because the pool can move while it grows.
  uint32_t A = 0, B = 0;
};

// The formats of the settings that a compiled format took in.
enum SettingsFormat : uint8_t {
  // One bit per format, so that a compiled format can record several in a single byte.
  UsesShortDate = 1,
  UsesLongDate = 2,
  UsesShortTime = 4,
  UsesLongTime = 8,
};

class CompiledDateFormat {
 public:
  CompiledDateFormat(const std::string& Format, const TFormatSettings& Settings) {
    // An empty format means the same as "c".
    Compile(Format.empty() ? std::string("c") : Format, Settings, 0);
  }

  // SettingsFormat bits: the texts of the settings this format depends on.
  uint8_t Uses() const { return uses_; }

  std::string Write(TDateTime Value, const TFormatSettings& F) const {
    const Parts P = Decode(Value);
    PieceWriter Out;
    for (std::size_t I = 0; I < steps_.size(); ++I) {
      const FormatStep& S = steps_[I];
      switch (S.What) {
        case FormatStep::Literal:
          Out.Put(pool_.data() + S.A, S.B);
          break;
        case FormatStep::Marker:
          // Noon itself counts as afternoon.
          Out.Put(pool_.data() + (P.Hour >= 12 ? S.B : S.A), S.Width);
          break;
        case FormatStep::SettingsAmPm:
          Out.Put(P.Hour >= 12 ? F.TimePMString : F.TimeAMString);
          break;
        case FormatStep::Year2:
          Out.Padded(P.Year % 100, 2);
          break;
        case FormatStep::Year4:
          Out.Padded(P.Year, 4);
          break;
        case FormatStep::Month:
          Out.Padded(P.Month < 1 ? 0 : P.Month, S.Width);
          break;
        case FormatStep::MonthName:
          // A value without a calendar date has month 0. It writes no name, and the test keeps the
          // index from becoming -1.
          if (P.Month >= 1)
            Out.Put(S.Width == 3 ? F.ShortMonthNames[P.Month - 1] : F.LongMonthNames[P.Month - 1]);
          break;
        case FormatStep::Day:
          Out.Padded(P.Day, S.Width);
          break;
        case FormatStep::DayName:
          Out.Put(S.Width == 3 ? F.ShortDayNames[P.WeekDay - 1] : F.LongDayNames[P.WeekDay - 1]);
          break;
        case FormatStep::Hour:
          Out.Padded(S.B ? TwelveHour(P.Hour) : P.Hour, S.Width);
          break;
        case FormatStep::Minute:
          Out.Padded(P.Min, S.Width);
          break;
        case FormatStep::Second:
          Out.Padded(P.Sec, S.Width);
          break;
        case FormatStep::MilliSecond:
          Out.Padded(P.MSec, S.Width);
          break;
        case FormatStep::DateSeparator:
          // A separator set to the zero character writes nothing.
          if (F.DateSeparator) Out.Put(F.DateSeparator);
          break;
        case FormatStep::TimeSeparator:
          if (F.TimeSeparator) Out.Put(F.TimeSeparator);
          break;
        case FormatStep::SkipAtMidnight:
          if (!(P.Hour || P.Min || P.Sec || P.MSec)) I += S.A;
          break;
      }
    }
    return Out.Take();
  }

 private:
  // Hours 0 and 12 both show as 12, and 13 shows as 1.
  static int TwelveHour(int Hour) { return Hour % 12 == 0 ? 12 : Hour % 12; }

  void Add(FormatStep::Kind What, std::size_t Width = 0, uint32_t B = 0) {
    FormatStep S{What};
    S.Width = static_cast<uint8_t>(Width);
    S.B = B;
    steps_.push_back(S);
  }

  void AddLiteral(const std::string& Text, std::size_t From, std::size_t Count) {
    // An empty pair of quotes leaves no step behind.
    if (Count == 0) return;
    FormatStep S{FormatStep::Literal};
    S.A = static_cast<uint32_t>(pool_.size());
    S.B = static_cast<uint32_t>(Count);
    pool_.append(Text, From, Count);
    steps_.push_back(S);
  }

  void Compile(const std::string& Format, const TFormatSettings& F, int Depth) {
    // Depth 0 is the format itself, 1 a settings format it names, and 2 one named by that.
    // Anything deeper adds no steps, which ends the recursion when, say, the short date format
    // contains "ddddd".
    if (Depth > 2) return;  // nested formats that name themselves
    const bool Twelve = UsesTwelveHourClock(Format);
    // The last letter code seen. Separators and quoted text leave it alone, so in "hh:mm" the "m"
    // still follows "H".
    char Last = ' ';
    std::size_t I = 0;
    while (I < Format.size()) {
      const char C = Format[I];
      const char Upper = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
      // Length of the run of one letter, ignoring case. A character that is not a letter stands
      // alone.
      std::size_t Count = 1;
      while (I + Count < Format.size() &&
             std::toupper(static_cast<unsigned char>(Format[I + Count])) == Upper &&
             std::isalpha(static_cast<unsigned char>(C)))
        ++Count;
      char Token = Upper;
      // An "m" right after an hour means minutes. Last then becomes "N", so a further "m" is a
      // month again: "hh:mm mm" writes minutes, then the month.
      if (Token == 'M' && (Last == 'H')) Token = 'N';
      if (std::isalpha(static_cast<unsigned char>(C))) Last = Token;
      switch (Token) {
        case 'Y':
          Add(Count <= 2 ? FormatStep::Year2 : FormatStep::Year4);
          break;
        case 'M':
          Add(Count <= 2 ? FormatStep::Month : FormatStep::MonthName, Count);
          break;
        case 'D':
          // One or two letters give the number, three or four the name, five the short date format
          // and six or more the long one.
          if (Count <= 2)
            Add(FormatStep::Day, Count);
          else if (Count <= 4)
            Add(FormatStep::DayName, Count);
          else
            CompileSetting(Count == 5 ? UsesShortDate : UsesLongDate, F, Depth);
          break;
        case 'H':
          Add(FormatStep::Hour, Count >= 2 ? 2 : 1, Twelve ? 1 : 0);
          break;
        case 'N':
          Add(FormatStep::Minute, Count >= 2 ? 2 : 1);
          break;
        case 'S':
          Add(FormatStep::Second, Count >= 2 ? 2 : 1);
          break;
        case 'Z':
          // One or two letters write the milliseconds without leading zeros.
          Add(FormatStep::MilliSecond, Count >= 3 ? 3 : 1);
          break;
        case 'T':
          CompileSetting(Count == 1 ? UsesShortTime : UsesLongTime, F, Depth);
          break;
        case 'C': {
          CompileSetting(UsesShortDate, F, Depth);
          // The number of steps the long time format will add is not known yet, so the position of
          // the skip step is kept and its A filled in below. It covers the blank and all the time
          // steps.
          const std::size_t Skip = steps_.size();
          Add(FormatStep::SkipAtMidnight);
          AddLiteral(" ", 0, 1);
          CompileSetting(UsesLongTime, F, Depth);
          steps_[Skip].A = static_cast<uint32_t>(steps_.size() - Skip - 1);
          // Each "c" stands for itself, so a run of them is taken one letter at a time.
          Count = 1;
          break;
        }
        case 'A':
          Count = CompileMarker(Format, I);
          break;
        case '/':
          Add(FormatStep::DateSeparator);
          Count = 1;
          break;
        case ':':
          Add(FormatStep::TimeSeparator);
          Count = 1;
          break;
        case '\'':
        case '"': {
          // Quoted text is copied without its quotes; a missing closing quote takes everything to
          // the end. For "'at' h", End is 3, the literal is two characters long and Count is 4.
          const std::size_t End = Format.find(C, I + 1);
          const std::size_t Stop = End == std::string::npos ? Format.size() : End;
          AddLiteral(Format, I + 1, Stop - I - 1);
          Count = (Stop == Format.size() ? Stop : Stop + 1) - I;
          break;
        }
        default:
          AddLiteral(Format, I, Count);
          break;
      }
      I += Count;
    }
  }

  void CompileSetting(SettingsFormat Which, const TFormatSettings& F, int Depth) {
    // Nested settings formats pass through here as well, so the bits also cover formats that are
    // reached indirectly.
    uses_ |= Which;
    Compile(SettingsText(Which, F), F, Depth + 1);
  }

 public:
  static const std::string& SettingsText(SettingsFormat Which, const TFormatSettings& F) {
    switch (Which) {
      case UsesShortDate:
        return F.ShortDateFormat;
      case UsesLongDate:
        return F.LongDateFormat;
      case UsesShortTime:
        return F.ShortTimeFormat;
      case UsesLongTime:
      default:
        return F.LongTimeFormat;
    }
  }

 private:
  // am/pm, a/p, ampm; any other "a" is copied. Returns the characters consumed.
  std::size_t CompileMarker(const std::string& Format, std::size_t I) {
    // The two halves are copied from the format itself, so their case is kept: "am/pm" writes "am"
    // or "pm".
    auto marker = [&](std::size_t Am, std::size_t Pm, std::size_t Width) {
      FormatStep S{FormatStep::Marker};
      S.Width = static_cast<uint8_t>(Width);
      S.A = static_cast<uint32_t>(pool_.size());
      pool_.append(Format, Am, Width);
      S.B = static_cast<uint32_t>(pool_.size());
      pool_.append(Format, Pm, Width);
      steps_.push_back(S);
    };
    if (StartsWithNoCase(Format, I, "AM/PM")) {
      // The second half starts after "AM/", three characters on; in "A/P" it is two characters on.
      marker(I, I + 3, 2);
      return 5;
    }
    if (StartsWithNoCase(Format, I, "A/P")) {
      marker(I, I + 2, 1);
      return 3;
    }
    if (StartsWithNoCase(Format, I, "AMPM")) {
      Add(FormatStep::SettingsAmPm);
      return 4;
    }
    AddLiteral(Format, I, 1);
    return 1;
  }

  std::vector<FormatStep> steps_;
  std::string pool_;
  uint8_t uses_ = 0;
};

// The formats compiled last on this thread, with the texts of the settings formats they
// took in: a field's date text is written with the same format record after record. An
// entry is checked against those settings texts alone (DateToStr's against the short
// date format only), so a change of any of them compiles the format again.
const CompiledDateFormat& CompiledFormat(std::string_view Format, const TFormatSettings& F) {
  static constexpr SettingsFormat kSettings[] = {UsesShortDate, UsesLongDate, UsesShortTime,
                                                 UsesLongTime};
  struct Entry {
    std::string Format;
    std::array<std::string, std::size(kSettings)> Taken;  // by kSettings, where used
    std::unique_ptr<CompiledDateFormat> Compiled;
    bool Matches(std::string_view Text, const TFormatSettings& S) const {
      // The test of Compiled matters for an empty format: an unused slot has an empty Format too
      // and would match it with nothing compiled.
      if (!Compiled || Format != Text) return false;
      for (std::size_t I = 0; I < std::size(kSettings); ++I)
        if ((Compiled->Uses() & kSettings[I]) &&
            Taken[I] != CompiledDateFormat::SettingsText(kSettings[I], S))
          return false;
      return true;
    }
  };
  constexpr std::size_t kEntries = 8;
  // One cache per thread needs no lock. The returned reference lasts until its slot is reused on
  // the same thread, so callers use it at once and do not keep it.
  thread_local std::array<Entry, kEntries> Cache;
  thread_local std::size_t Next = 0;
  for (const Entry& E : Cache)
    if (E.Matches(Format, F)) return *E.Compiled;
  Entry& E = Cache[Next];
  // Slots are replaced in turn, whether or not the oldest one is still in use.
  Next = (Next + 1) % kEntries;
  E.Format = Format;
  E.Compiled = std::make_unique<CompiledDateFormat>(E.Format, F);
  for (std::size_t I = 0; I < std::size(kSettings); ++I)
    E.Taken[I] = CompiledDateFormat::SettingsText(kSettings[I], F);
  return *E.Compiled;
}

// ---------------------------------------------------------------------------------------
// Reading dates and times.

enum class DateOrder { MDY, DMY, YMD };

DateOrder OrderOf(const std::string& ShortDateFormat) {
  // The first date letter outside quotes decides: "dd/mm/yyyy" reads day first. A format with no
  // such letter reads month first.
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

// A cursor over a text that must outlive it. The reading methods skip blanks first. When Char or
// Word fails, only blanks have been passed, so the caller can try something else; a failed Number
// may have used up digits.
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
      // Nine digits always fit in an int. A tenth makes the read fail instead of overflowing.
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
    // Each digit is worth a tenth of the one before: "5" gives 500 and "25" gives 250. "1234" adds
    // up to 123.4 and is cut to 123.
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
    // An empty word would match everywhere; a blank AM string in the settings would then turn
    // every time into a morning one.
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
  // A year written with three or more digits is taken literally.
  if (Digits > 2) return Year;
  // Two-digit years fall in the hundred years that start at Base. If the current year is 2024 and
  // the window 50, Base is 1974: 80 becomes 1980, while 30 first becomes 1930, lies below Base and
  // moves to 2030. With a window of 0 the current century is used.
  const int Base = CurrentYear() - F.TwoDigitYearCenturyWindow;
  Year += Base / 100 * 100;
  if (F.TwoDigitYearCenturyWindow > 0 && Year < Base) Year += 100;
  return Year;
}

bool ScanDate(Scanner& In, TDateTime& Value, const TFormatSettings& F) {
  int N1, N2, N3 = 0, L1, L2, L3 = 0;
  if (!In.Number(N1, L1) || !In.Char(F.DateSeparator) || !In.Number(N2, L2)) return false;
  // The year may be left out together with its separator, but once the separator is there a year
  // must follow.
  const bool HasYear = In.Char(F.DateSeparator);
  if (HasYear && !In.Number(N3, L3)) return false;
  int Year, Month, Day, YearDigits = 4;
  switch (OrderOf(F.ShortDateFormat)) {
    case DateOrder::DMY:
      Day = N1, Month = N2, Year = N3, YearDigits = L3;
      break;
    case DateOrder::YMD:
      // Without a year the two numbers are month and day, so "3/4" is the 4th of March under a
      // year-first format.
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
  // YearDigits is the number of digits as typed, so "07" is expanded and "0007" is not.
  Year = HasYear ? ExpandYear(Year, YearDigits, F) : CurrentYear();
  return TryEncodeDate(Year, Month, Day, Value);
}

// The hour offset of an AM/PM marker (0 or 12), or -1 when none stands next.
int ScanMarker(Scanner& In, const TFormatSettings& F) {
  // The settings' own strings are tried first, but plain "AM" and "PM" are accepted under any
  // settings.
  if (In.Word(F.TimeAMString) || In.Word("AM")) return 0;
  if (In.Word(F.TimePMString) || In.Word("PM")) return 12;
  return -1;
}

bool ScanTime(Scanner& In, TDateTime& Value, const TFormatSettings& F) {
  // A marker may stand before or after the time; the second place is looked at only if the first
  // had none. The hour alone is enough, with the other parts left at zero.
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
    // With a marker the hour must be 1 to 12. Twelve counts as zero before the offset is added, so
    // 12 AM is 0, 12 PM is 12 and 1 PM is 13.
    if (Hour == 0 || Hour > 12) return false;
    if (Hour == 12) Hour = 0;
    Hour += Base;
  }
  return TryEncodeTime(Hour, Min, Sec, MSec, Value);
}

TDateTime Combine(TDateTime Day, TDateTime TimeOfDay) {
  // For a day below zero the time moves the value away from zero: day -2 at 6:00 is -2.25. Adding
  // it would give -1.75, which reads back as day -1 at 18:00.
  return Day < 0 ? static_cast<double>(Day) - static_cast<double>(TimeOfDay)
                 : static_cast<double>(Day) + static_cast<double>(TimeOfDay);
}

// A date, then optionally a time; or a time alone.
bool ScanDateTime(Scanner& In, TDateTime& Value, const TFormatSettings& F) {
  TDateTime Day, TimeOfDay;
  if (!ScanDate(In, Day, F)) {
    // The failed date scan may already have used digits: in "10:30" it reads the 10 before it
    // misses the date separator. The time scan has to begin at the start again.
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
  // AtEnd skips blanks, so trailing blanks are allowed and anything else fails.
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
  // A value before 0001-01-01 decodes to month 0; it gives 0 here instead of an exception.
  return M == 0 ? 0 : DaysInAMonth(Y, M);
}

TDateTime EncodeDate(int Year, int Month, int Day) {
  TDateTime Result;
  if (!TryEncodeDate(Year, Month, Day, Result))
    throw EConvertError("Invalid argument to date encode");
  return Result;
}

// Result is left as it was when the date is not valid.
bool TryEncodeDate(int Year, int Month, int Day, TDateTime& Result) {
  int32_t Number = 0;
  if (!TryEncodeDayNumber(Year, Month, Day, Number)) return false;
  // DateDelta is the day number of TDateTime's day zero, so subtracting it turns one count into
  // the other.
  Result = static_cast<double>(Number - DateDelta);
  return true;
}

void DecodeDayNumber(int32_t Number, int& Year, int& Month, int& Day) {
  // Number must be at least 1; unlike DecodeDate, nothing here turns smaller numbers into zeros.
  SplitDayNumber(Number, Year, Month, Day);
}

bool TryEncodeDayNumber(int Year, int Month, int Day, int32_t& Number) {
  if (!ValidDate(Year, Month, Day)) return false;
  Number = DayNumber(Year, Month, Day);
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
  // The sum is at most 86,399,999 and fits in an int. 6:00 gives 21,600,000 / 86,400,000 = 0.25.
  Result = (((Hour * 60 + Min) * 60 + Sec) * 1000 + MSec) / static_cast<double>(MSecsPerDay);
  return true;
}

void DecodeDate(TDateTime DateTime, int& Year, int& Month, int& Day) {
  const int32_t Number = DateTimeToTimeStamp(DateTime).Date;
  // Years start at 1, so the zeros cannot be mistaken for a real date.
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
  // Rounding the whole value at once lets a time just short of midnight carry into the next day
  // instead of giving 24:00. Division cuts toward zero, so -1.25 is -108,000,000 ms: one day
  // before day zero, with 21,600,000 ms (6:00) as its time. Round raises EInvalidOp for NaN.
  const int64_t Ms = Round(static_cast<double>(DateTime) * MSecsPerDay);
  const int64_t Days = DateDelta + Ms / MSecsPerDay;
  // Must come before the narrowing casts. It also rejects the one value of Ms whose negation below
  // would overflow.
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
  // Days before DateDelta become negative here, and Combine then subtracts the time.
  return Combine(static_cast<double>(TimeStamp.Date - DateDelta),
                 TimeStamp.Time / static_cast<double>(MSecsPerDay));
}

double TimeStampToMSecs(const TTimeStamp& TimeStamp) {
  return static_cast<double>(TimeStamp.Date) * MSecsPerDay + TimeStamp.Time;
}

TTimeStamp MSecsToTimeStamp(double MSecs) {
  const double Days = std::trunc(MSecs / MSecsPerDay);
  // NaN needs its own test because both range comparisons are false for it.
  if (std::isnan(MSecs) || Days < INT32_MIN || Days > INT32_MAX) throw EInvalidOp();
  TTimeStamp Result;
  Result.Date = static_cast<int32_t>(Days);
  // Both parts take the sign of MSecs: -100 gives Date 0 and Time -100, and TimeStampToMSecs adds
  // them back to the same number. TimeStampToDateTime refuses such a stamp.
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
  // The system counts years from 1900 and months from 0. A leap second can be reported as 60,
  // which EncodeTime would reject, so it is held at 59.
  return EncodeDate(Local.tm_year + 1900, Local.tm_mon + 1, Local.tm_mday) +
         EncodeTime(Local.tm_hour, Local.tm_min, Local.tm_sec > 59 ? 59 : Local.tm_sec,
                    static_cast<int>(Tv.tv_usec / 1000));
}

TDateTime DateOf(TDateTime DateTime) {
  // Cuts toward zero, so -2.25 gives day -2, and TimeOf gives 0.25 for the same value.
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
  // The same settings serve for both calls: the compiled steps hold the layout, while names and
  // separators are read from Settings during Write.
  return CompiledFormat(Format, Settings).Write(DateTime, Settings);
}

std::string DateToStr(TDateTime DateTime) {
  return DateToStr(DateTime, FormatSettings());
}
std::string DateToStr(TDateTime DateTime, const TFormatSettings& Settings) {
  // "ddddd" stands for the short date format, so going through the cache avoids compiling the
  // settings text on each call.
  return CompiledFormat("ddddd", Settings).Write(DateTime, Settings);
}
std::string TimeToStr(TDateTime DateTime) {
  return TimeToStr(DateTime, FormatSettings());
}
std::string TimeToStr(TDateTime DateTime, const TFormatSettings& Settings) {
  return CompiledFormat("tt", Settings).Write(DateTime, Settings);
}
std::string DateTimeToStr(TDateTime DateTime) {
  return DateTimeToStr(DateTime, FormatSettings());
}
std::string DateTimeToStr(TDateTime DateTime, const TFormatSettings& Settings) {
  // "c" leaves the time out at midnight, so a pure date is written as the date alone.
  return CompiledFormat("c", Settings).Write(DateTime, Settings);
}

TDateTime StrToDate(const std::string& S) {
  return StrToDate(S, FormatSettings());
}
TDateTime StrToDate(const std::string& S, const TFormatSettings& Settings) {
  // The scan function decides what is read; the last argument is only the end of the error
  // message, as in "'abc' is not a valid date".
  return ScanOrRaise(ScanDate, S, Settings, "date");
}
bool TryStrToDate(const std::string& S, TDateTime& Value) {
  return TryStrToDate(S, Value, FormatSettings());
}
bool TryStrToDate(const std::string& S, TDateTime& Value, const TFormatSettings& Settings) {
  // Value keeps its old content on failure, so a caller can preset a default.
  return ScanWhole(ScanDate, S, Value, Settings);
}

TDateTime StrToTime(const std::string& S) {
  return StrToTime(S, FormatSettings());
}
TDateTime StrToTime(const std::string& S, const TFormatSettings& Settings) {
  // Takes a time alone; text with a date in front belongs to StrToDateTime.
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
  // Accepts a date, a date with a time, or just a time.
  return ScanOrRaise(ScanDateTime, S, Settings, "date and time");
}
bool TryStrToDateTime(const std::string& S, TDateTime& Value) {
  return TryStrToDateTime(S, Value, FormatSettings());
}
bool TryStrToDateTime(const std::string& S, TDateTime& Value, const TFormatSettings& Settings) {
  return ScanWhole(ScanDateTime, S, Value, Settings);
}

}  // namespace btrv::rtl
