// Numbers as text: floating values, integers and currency.
//
// Formatting follows the framework's rules:
//   - The value is first taken to 18 significant digits (correctly rounded from the
//     binary double) and then rounded, half away from zero, to what the format asks
//     for: Precision significant digits (ffGeneral, ffExponent), or the smaller of
//     Precision significant digits and Digits decimals (ffFixed, ffNumber, ffCurrency).
//     So FloatToStrF(1.23456, ffFixed, 3, 4) is "1.2300" and FloatToStrF(2.5, ffFixed,
//     15, 0) is "3". Precision is taken into 1..18.
//   - ffGeneral: the shortest form; fixed notation when the value has at most Precision
//     integer digits and is at least 0.00001 in magnitude (or is 0), else scientific;
//     trailing zeros and a bare decimal separator removed; the exponent written "E",
//     "-" only when negative, at least Digits (0..4) digits: 1E20, 1.5E-7.
//   - ffExponent: "d.dddE+dddd" with Precision digits in all, the exponent always signed
//     with at least Digits (0..4) digits: FloatToStrF(1234.5, ffExponent, 4, 2) is
//     "1.235E+03".
//   - ffFixed: "-ddd.ddd" with Digits (0..18) decimals and at least one integer digit;
//     ffNumber adds ThousandSeparator between groups of three; ffCurrency is ffNumber with
//     CurrencyString placed by CurrencyFormat / NegCurrFormat. When the value has more
//     integer digits than Precision, all three fall back to ffExponent (with Digits 0).
//   - A value that rounds to zero has no minus sign. NaN, +inf and -inf are written
//     "NAN", "INF" and "-INF".
//   - FloatToStr is FloatToStrF(Value, ffGeneral, 15, 0).
//   - FormatFloat sections "positive;negative;zero" (a negative value formatted by the
//     negative section loses its sign, by the first section keeps it), placeholders 0
//     (digit or zero) and # (digit if significant), "." (the DecimalSeparator), ","
//     anywhere in the integer placeholders (thousand separators), E+ E- e+ e- followed by
//     0s (scientific, exponent padded to that many digits, "+" only with E+), and literal
//     text in '...' or "...". An empty format is FloatToStr.
//   - Currency texts are exact: CurrToStr writes the stored four decimals without
//     trailing zeros (CurrToStr of 1.5 is "1.5"); CurrToStrF rounds half away from zero.
//
// Reading:
//   - StrToFloat accepts blanks around the text, a sign, digits with one DecimalSeparator
//     (no thousand separators), and an exponent E or e with an optional sign. An empty
//     text, anything else or a value out of the double range raises EConvertError
//     "'<text>' is not a valid floating point value".
//   - StrToCurr reads the same syntax exactly (no binary rounding), rounds beyond four
//     decimals half to even, and raises the same message, also out of the Currency range.
//   - StrToInt/StrToInt64 accept leading blanks, a sign, decimal digits or hexadecimal
//     after "$", "0x" or "0X"; no trailing characters. Failure or overflow raises
//     EConvertError "'<text>' is not a valid integer value".
//   - FloatToCurr raises EConvertError "'<value>' is not a valid currency value" outside
//     the Currency range or for NaN.
#pragma once

#include <cstdint>
#include <string>

#include "platform/rtl/currency.h"
#include "platform/rtl/format_settings.h"

namespace btrv::rtl {

enum TFloatFormat { ffGeneral = 0, ffExponent = 1, ffFixed = 2, ffNumber = 3, ffCurrency = 4 };

std::string FloatToStr(double Value);
std::string FloatToStr(double Value, const TFormatSettings& Settings);
std::string FloatToStrF(double Value, TFloatFormat Format, int Precision, int Digits);
std::string FloatToStrF(double Value, TFloatFormat Format, int Precision, int Digits,
                        const TFormatSettings& Settings);
std::string FormatFloat(const std::string& Format, double Value);
std::string FormatFloat(const std::string& Format, double Value, const TFormatSettings& Settings);

double StrToFloat(const std::string& S);
double StrToFloat(const std::string& S, const TFormatSettings& Settings);
bool TryStrToFloat(const std::string& S, double& Value);
bool TryStrToFloat(const std::string& S, double& Value, const TFormatSettings& Settings);
double StrToFloatDef(const std::string& S, double Default);

std::string IntToStr(int64_t Value);
int32_t StrToInt(const std::string& S);
int64_t StrToInt64(const std::string& S);
bool TryStrToInt(const std::string& S, int32_t& Value);
bool TryStrToInt64(const std::string& S, int64_t& Value);
int32_t StrToIntDef(const std::string& S, int32_t Default);
int64_t StrToInt64Def(const std::string& S, int64_t Default);

std::string CurrToStr(Currency Value);
std::string CurrToStr(Currency Value, const TFormatSettings& Settings);
std::string CurrToStrF(Currency Value, TFloatFormat Format, int Digits);
std::string CurrToStrF(Currency Value, TFloatFormat Format, int Digits,
                       const TFormatSettings& Settings);
Currency StrToCurr(const std::string& S);
Currency StrToCurr(const std::string& S, const TFormatSettings& Settings);
bool TryStrToCurr(const std::string& S, Currency& Value);
bool TryStrToCurr(const std::string& S, Currency& Value, const TFormatSettings& Settings);
Currency FloatToCurr(double Value);
bool TryFloatToCurr(double Value, Currency& Result);

}  // namespace btrv::rtl

namespace btrv {
using namespace rtl;
}
