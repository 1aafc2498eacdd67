// Locale settings of text conversions: separators, formats, names and code pages.
//
// FormatSettings() is the one process-wide current value, used by every conversion that
// is not handed a TFormatSettings of its own. Applications and tests may change it at
// any time; it is not guarded, so change it while no other thread converts. Tests set
// it for their own duration with TFormatSettingsScope.
//
// The defaults are those of a United States English system (TFormatSettings::Default()):
// "." and ",", "$", dates "M/d/yyyy", times "h:mm:ss AMPM", English month and day
// names, ANSI code page 1252 and OEM code page 437, and the collation of locale "en_US".
// TFormatSettings::Invariant() is the culture-independent set ("MM/dd/yyyy",
// "HH:mm:ss", same code pages), for machine-readable text.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace btrv::rtl {

struct TFormatSettings {
  char DecimalSeparator = '.';
  char ThousandSeparator = ',';
  char ListSeparator = ',';

  // Currency texts (ffCurrency, CurrToStrF): CurrencyFormat places the symbol for
  // positive values (0 "$1", 1 "1$", 2 "$ 1", 3 "1 $"); NegCurrFormat for negative values
  // (0 "($1)", 1 "-$1", 2 "$-1", 3 "$1-", 4 "(1$)", 5 "-1$", 6 "1-$", 7 "1$-", 8 "-1 $",
  // 9 "-$ 1", 10 "1 $-", 11 "$ 1-", 12 "$ -1", 13 "1- $", 14 "($ 1)", 15 "(1 $)").
  std::string CurrencyString = "$";
  uint8_t CurrencyFormat = 0;
  uint8_t NegCurrFormat = 0;
  uint8_t CurrencyDecimals = 2;

  char DateSeparator = '/';
  char TimeSeparator = ':';
  std::string ShortDateFormat = "M/d/yyyy";
  std::string LongDateFormat = "dddd, MMMM d, yyyy";
  std::string ShortTimeFormat = "h:mm AMPM";
  std::string LongTimeFormat = "h:mm:ss AMPM";
  std::string TimeAMString = "AM";
  std::string TimePMString = "PM";
  std::array<std::string, 12> ShortMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::array<std::string, 12> LongMonthNames = {"January",   "February", "March",    "April",
                                                "May",       "June",     "July",     "August",
                                                "September", "October",  "November", "December"};
  std::array<std::string, 7> ShortDayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  std::array<std::string, 7> LongDayNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                             "Thursday", "Friday", "Saturday"};
  // Two-digit years read by StrToDate: 0 puts them in the current century; N > 0 puts
  // them in the 100 years that start N years before the current year (with 50 in 2024:
  // 74..99 -> 1974..1999, 00..73 -> 2000..2073).
  int TwoDigitYearCenturyWindow = 50;

  // The code page of 8-bit text shown to the user (the system's ANSI code page) and of
  // text exchanged with the OEM side (the system's OEM code page). Any single-byte code
  // page of code_pages.h.
  int AnsiCodePage = 1252;
  int OemCodePage = 437;
  // The locale of locale-aware comparison (an ICU locale name such as "en_US", "sl_SI").
  std::string Locale = "en_US";

  static TFormatSettings Default();
  static TFormatSettings Invariant();
};

// The process-wide current settings (initially TFormatSettings::Default()).
TFormatSettings& FormatSettings();

// Replaces FormatSettings() for its lifetime and restores the previous value after.
class TFormatSettingsScope {
 public:
  explicit TFormatSettingsScope(const TFormatSettings& Temporary);
  ~TFormatSettingsScope();
  TFormatSettingsScope(const TFormatSettingsScope&) = delete;
  TFormatSettingsScope& operator=(const TFormatSettingsScope&) = delete;

 private:
  TFormatSettings saved_;
};

}  // namespace btrv::rtl

namespace btrv {
using namespace rtl;
}
