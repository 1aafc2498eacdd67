#include "platform/rtl/float_format.h"

#include <locale.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

#include "platform/rtl/exceptions.h"

namespace btrv::rtl {
namespace {

// ---------------------------------------------------------------------------------------
// The significant digits of a value, kept inline (18 from a double, at most 19 from a
// currency amount): taking a value apart allocates nothing.
class DigitRun {
 public:
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  char operator[](std::size_t I) const { return digits_[I]; }
  char& back() { return digits_[size_ - 1]; }
  void push_back(char C) { digits_[size_++] = C; }
  void pop_back() { --size_; }
  void clear() { size_ = 0; }
  void Shorten(std::size_t Count) { size_ = std::min(size_, Count); }
  void Assign(std::string_view Text) {
    size_ = std::min(Text.size(), sizeof digits_);
    std::memcpy(digits_, Text.data(), size_);
  }
  std::string_view View(std::size_t From = 0) const { return {digits_ + From, size_ - From}; }

 private:
  char digits_[24];
  std::size_t size_ = 0;
};

// Decimal digits of a value: 0.Digits x 10^Exponent, Digits without leading or trailing
// zeros; zero has no digits.
struct DecimalRec {
  bool Negative = false;
  DigitRun Digits;
  int Exponent = 0;
  bool IsZero() const { return Digits.empty(); }
};

constexpr int kMaxPrecision = 18;

void StripTrailingZeros(DecimalRec& R) {
  while (!R.Digits.empty() && R.Digits.back() == '0') R.Digits.pop_back();
  if (R.Digits.empty()) R.Exponent = 0;
}

// The 18 significant digits of a finite double, correctly rounded from its binary value.
DecimalRec DecimalOfDouble(double Value) {
  DecimalRec R;
  if (Value == 0.0) return R;
  R.Negative = Value < 0.0;
  char Buf[48];
  const std::to_chars_result End = std::to_chars(Buf, Buf + sizeof Buf, std::fabs(Value),
                                                 std::chars_format::scientific, kMaxPrecision - 1);
  // Buf is "d.ddddddddddddddddde[+-]XX".
  R.Digits.push_back(Buf[0]);
  const char* P = Buf + 2;
  while (*P >= '0' && *P <= '9') R.Digits.push_back(*P++);
  int Exponent = 0;
  std::from_chars(P + (P[1] == '+' ? 2 : 1), End.ptr, Exponent);
  R.Exponent = Exponent + 1;
  StripTrailingZeros(R);
  return R;
}

// The digits of a value whose text of at most 15 significant digits reads back as it
// (amounts typed or computed to a few places, the common case), without to_chars: the
// value scaled by an exact power of ten to 14 or 15 integer digits and rounded is that
// text's integer N when N x 10^-K reads back as the value. A double holds 15 decimal
// digits, so at most one text that short reads back as a given value, and it is then the
// shortest text. When the check fails with the value scaled to 15 integer digits, no
// text that short reads back as it (kLonger); outside the exact powers the check says
// nothing (kUnknown), and the caller asks to_chars. Magnitude is positive and normal.
enum class ShortForm { kFound, kLonger, kUnknown };
ShortForm ShortDecimal(double Magnitude, DecimalRec& R) {
  static constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                            1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  constexpr int kLastPower = static_cast<int>(std::size(kExactPowers)) - 1;
  if (Magnitude >= 1e15) return ShortForm::kUnknown;
  // floor(log10(Magnitude)) is this or one more: the binary exponent times log10(2).
  uint64_t Bits;
  std::memcpy(&Bits, &Magnitude, sizeof Bits);
  const int Binary = static_cast<int>(Bits >> 52) - 1023;
  const int Decimal = (Binary * 78913) >> 18;  // floor(Binary * log10(2))
  int K = std::clamp(14 - Decimal, 0, kLastPower);
  double Scaled = Magnitude * kExactPowers[K];
  if (Scaled >= 1e15) {
    if (K == 0) return ShortForm::kUnknown;
    Scaled = Magnitude * kExactPowers[--K];
  }
  // Scaled is below 2^50: adding one half is exact, and N is exact as a double.
  const double N = std::floor(Scaled + 0.5);
  // One correctly rounded division is the value N x 10^-K reads back as.
  if (N / kExactPowers[K] != Magnitude)
    return Scaled >= 1e14 ? ShortForm::kLonger : ShortForm::kUnknown;
  // N has at most 15 trailing zeros; they go before its digits are written.
  uint64_t Digits = static_cast<uint64_t>(N);
  for (const auto& [Power, Count] : {std::pair<uint64_t, int>{100000000, 8}, {10000, 4}, {100, 2}, {10, 1}}) {
    if (Digits % Power == 0) {
      Digits /= Power;
      K -= Count;
    }
  }
  char Buf[24];
  char* const End = Buf + sizeof Buf;
  char* P = End;
  for (; Digits; Digits /= 10) *--P = static_cast<char>('0' + Digits % 10);
  R.Digits.Assign(std::string_view(P, static_cast<std::size_t>(End - P)));
  R.Exponent = static_cast<int>(End - P) - K;
  return ShortForm::kFound;
}

// The digits of a finite double rounded to Precision significant digits (at most 15).
// When the shortest text that reads back as the value has no more digits than that, it
// is the answer: the value lies within half a unit of its 17th digit of that text, so
// rounding the 18 correct digits to Precision gives the same digits. Only longer ones go
// the way of DecimalOfDouble (the shortest form costs a fraction of the 18-digit one), and
// so do zero and subnormal values.
DecimalRec DecimalOfDouble(double Value, int Precision) {
  constexpr int kShortestExact = 15;
  // Subnormal values carry fewer bits, so their shortest text may be far from them.
  if (Precision > kShortestExact || !(std::fabs(Value) >= std::numeric_limits<double>::min()))
    return DecimalOfDouble(Value);
  DecimalRec R;
  R.Negative = Value < 0.0;
  switch (ShortDecimal(std::fabs(Value), R)) {
    case ShortForm::kFound:
      if (static_cast<int>(R.Digits.size()) > Precision) return DecimalOfDouble(Value);
      return R;
    case ShortForm::kLonger:
      return DecimalOfDouble(Value);
    case ShortForm::kUnknown:
      break;
  }
  char Buf[48];
  const std::to_chars_result End =
      std::to_chars(Buf, Buf + sizeof Buf, std::fabs(Value), std::chars_format::scientific);
  // Buf is "d[.ddd]e[+-]XX".
  const char* P = Buf + 1;
  int Count = 1;
  if (*P == '.') {
    for (++P; *P >= '0' && *P <= '9'; ++P) ++Count;
  }
  if (Count > Precision) return DecimalOfDouble(Value);
  R.Digits.push_back(Buf[0]);
  for (const char* D = Buf + 2; D < P; ++D) R.Digits.push_back(*D);
  int Exponent = 0;
  std::from_chars(P + (P[1] == '+' ? 2 : 1), End.ptr, Exponent);
  R.Exponent = Exponent + 1;
  StripTrailingZeros(R);
  return R;
}

DecimalRec DecimalOfCurrency(Currency Value) {
  DecimalRec R;
  const int64_t Raw = Value.Raw();
  R.Negative = Raw < 0;
  const uint64_t Magnitude = Raw < 0 ? 0 - static_cast<uint64_t>(Raw) : static_cast<uint64_t>(Raw);
  if (Magnitude == 0) return R;
  char Buf[24];
  R.Digits.Assign(std::string_view(Buf, std::to_chars(Buf, Buf + sizeof Buf, Magnitude).ptr - Buf));
  R.Exponent = static_cast<int>(R.Digits.size()) - 4;
  StripTrailingZeros(R);
  return R;
}

// Keeps the first Count digits, rounding half away from zero on the digit string.
void RoundDigits(DecimalRec& R, int Count) {
  if (R.IsZero() || Count >= static_cast<int>(R.Digits.size())) return;
  if (Count < 0) {
    R.Digits.clear();
    R.Exponent = 0;
    return;
  }
  const bool Up = R.Digits[Count] >= '5';
  R.Digits.Shorten(static_cast<std::size_t>(Count));
  if (Up) {
    while (!R.Digits.empty() && R.Digits.back() == '9') R.Digits.pop_back();
    if (R.Digits.empty()) {
      R.Digits.Assign("1");
      R.Exponent += 1;
    } else {
      R.Digits.back() += 1;
    }
  }
  StripTrailingZeros(R);
}

char DigitAt(const DecimalRec& R, int Index) {
  return Index >= 0 && Index < static_cast<int>(R.Digits.size()) ? R.Digits[Index] : '0';
}

// The integer digits ("" when the value is below 1).
std::string IntegerDigits(const DecimalRec& R) {
  std::string S;
  for (int I = 0; I < R.Exponent; ++I) S.push_back(DigitAt(R, I));
  return S;
}

std::string FractionDigits(const DecimalRec& R, int Count) {
  std::string S;
  for (int I = 0; I < Count; ++I) S.push_back(DigitAt(R, R.Exponent + I));
  return S;
}

std::string Grouped(const std::string& Digits, char Separator) {
  if (Separator == '\0' || Digits.size() <= 3) return Digits;
  std::string S;
  const std::size_t Lead = Digits.size() % 3 == 0 ? 3 : Digits.size() % 3;
  S.append(Digits, 0, Lead);
  for (std::size_t I = Lead; I < Digits.size(); I += 3) {
    S.push_back(Separator);
    S.append(Digits, I, 3);
  }
  return S;
}

// Writes "E", the sign and at least MinDigits (0..4) digits of Exponent at Out.
char* WriteExponent(char* Out, int Exponent, bool AlwaysSign, int MinDigits) {
  *Out++ = 'E';
  if (Exponent < 0)
    *Out++ = '-';
  else if (AlwaysSign)
    *Out++ = '+';
  char Digits[8];
  const char* End = std::to_chars(Digits, Digits + sizeof Digits, Exponent < 0 ? -Exponent : Exponent).ptr;
  for (int Pad = MinDigits - static_cast<int>(End - Digits); Pad > 0; --Pad) *Out++ = '0';
  return std::copy(static_cast<const char*>(Digits), End, Out);
}

// The same as text, for any MinDigits (a pattern may ask for many).
std::string ExponentText(int Exponent, bool AlwaysSign, int MinDigits) {
  char Buf[16];
  std::string S(Buf, WriteExponent(Buf, Exponent, AlwaysSign, 0));
  const std::size_t Head = Exponent < 0 || AlwaysSign ? 2 : 1;
  const std::size_t Wanted = static_cast<std::size_t>(std::max(MinDigits, 0));
  if (S.size() - Head < Wanted) S.insert(Head, Wanted - (S.size() - Head), '0');
  return S;
}

std::string Signed(const DecimalRec& R, std::string Text) {
  return R.Negative && !R.IsZero() ? "-" + Text : Text;
}

// Written into one buffer: this is every double field's text.
std::string FormatGeneral(DecimalRec R, int Precision, int Digits, const TFormatSettings& F) {
  RoundDigits(R, Precision);
  if (R.IsZero()) return "0";
  // A sign, 18 digits, a separator and at most 4 leading zeros or an exponent.
  char Buf[48];
  char* Out = Buf;
  if (R.Negative) *Out++ = '-';
  const std::string_view Run = R.Digits.View();
  if (R.Exponent > Precision || R.Exponent < -4) {
    *Out++ = Run[0];
    if (Run.size() > 1) {
      *Out++ = F.DecimalSeparator;
      Out = std::copy(Run.begin() + 1, Run.end(), Out);
    }
    Out = WriteExponent(Out, R.Exponent - 1, false, Digits);
  } else if (R.Exponent <= 0) {
    *Out++ = '0';
    *Out++ = F.DecimalSeparator;
    Out = std::fill_n(Out, -R.Exponent, '0');
    Out = std::copy(Run.begin(), Run.end(), Out);
  } else {
    for (int I = 0; I < R.Exponent; ++I) *Out++ = DigitAt(R, I);
    if (static_cast<int>(Run.size()) > R.Exponent) {
      *Out++ = F.DecimalSeparator;
      Out = std::copy(Run.begin() + R.Exponent, Run.end(), Out);
    }
  }
  return std::string(Buf, Out);
}

std::string FormatExponent(DecimalRec R, int Precision, int Digits, const TFormatSettings& F) {
  RoundDigits(R, Precision);
  std::string Mantissa(R.Digits.View());
  Mantissa.resize(static_cast<std::size_t>(Precision), '0');
  std::string S(1, Mantissa[0]);
  if (Precision > 1) S += F.DecimalSeparator + Mantissa.substr(1);
  S += ExponentText(R.IsZero() ? 0 : R.Exponent - 1, true, Digits);
  return Signed(R, S);
}

// Places the currency symbol around an unsigned amount, as CurrencyFormat and
// NegCurrFormat say ('$' stands for the symbol, '1' for the amount).
std::string PlaceCurrency(const std::string& Amount, bool Negative, const TFormatSettings& F) {
  static const char* const kPositive[] = {"$1", "1$", "$ 1", "1 $"};
  static const char* const kNegative[] = {"($1)", "-$1",  "$-1",   "$1-",  "(1$)", "-1$",
                                          "1-$",  "1$-",  "-1 $",  "-$ 1", "1 $-", "$ 1-",
                                          "$ -1", "1- $", "($ 1)", "(1 $)"};
  const char* Pattern =
      Negative ? kNegative[F.NegCurrFormat % 16] : kPositive[F.CurrencyFormat % 4];
  std::string S;
  for (const char* P = Pattern; *P; ++P) {
    if (*P == '$')
      S += F.CurrencyString;
    else if (*P == '1')
      S += Amount;
    else
      S.push_back(*P);
  }
  return S;
}

std::string FormatFixed(DecimalRec R, TFloatFormat Format, int Precision, int Digits,
                        const TFormatSettings& F) {
  RoundDigits(R, std::min(Precision, R.Exponent + Digits));
  if (!R.IsZero() && R.Exponent > Precision) return FormatExponent(R, Precision, 0, F);
  std::string Int = IntegerDigits(R);
  if (Int.empty()) Int = "0";
  if (Format != ffFixed) Int = Grouped(Int, F.ThousandSeparator);
  std::string S = Int;
  if (Digits > 0) S += F.DecimalSeparator + FractionDigits(R, Digits);
  if (Format == ffCurrency) return PlaceCurrency(S, R.Negative && !R.IsZero(), F);
  return Signed(R, S);
}

std::string FormatDecimal(const DecimalRec& R, TFloatFormat Format, int Precision, int Digits,
                          const TFormatSettings& F) {
  switch (Format) {
    case ffExponent:
      return FormatExponent(R, Precision, std::clamp(Digits, 0, 4), F);
    case ffFixed:
    case ffNumber:
    case ffCurrency:
      return FormatFixed(R, Format, Precision, std::clamp(Digits, 0, kMaxPrecision), F);
    case ffGeneral:
    default:
      return FormatGeneral(R, Precision, std::clamp(Digits, 0, 4), F);
  }
}

const char* NonFiniteText(double Value) {
  if (std::isnan(Value)) return "NAN";
  if (std::isinf(Value)) return Value < 0 ? "-INF" : "INF";
  return nullptr;
}

// ---------------------------------------------------------------------------------------
// FormatFloat patterns.

std::vector<std::string> SplitSections(const std::string& Format) {
  std::vector<std::string> Sections(1);
  char Quote = 0;
  for (char C : Format) {
    if (Quote) {
      if (C == Quote) Quote = 0;
    } else if (C == '\'' || C == '"') {
      Quote = C;
    } else if (C == ';') {
      Sections.emplace_back();
      continue;
    }
    Sections.back().push_back(C);
  }
  return Sections;
}

struct FloatPattern {
  int IntPlaces = 0;      // 0 and # before the decimal point
  int MinIntDigits = 0;   // placeholders from the first 0 to the decimal point
  int FracPlaces = 0;     // 0 and # after the decimal point
  int MinFracDigits = 0;  // up to the last 0 after the decimal point
  bool Thousands = false;
  bool Scientific = false;
  bool ExponentPlus = false;
  int ExponentDigits = 0;
};

bool IsExponentAt(const std::string& S, std::size_t I) {
  return (S[I] == 'E' || S[I] == 'e') && I + 1 < S.size() && (S[I + 1] == '+' || S[I + 1] == '-');
}

FloatPattern AnalysePattern(const std::string& Section) {
  FloatPattern P;
  bool AfterPoint = false;
  int FirstZero = -1;
  char Quote = 0;
  for (std::size_t I = 0; I < Section.size(); ++I) {
    const char C = Section[I];
    if (Quote) {
      if (C == Quote) Quote = 0;
    } else if (C == '\'' || C == '"') {
      Quote = C;
    } else if (C == '0' || C == '#') {
      if (AfterPoint) {
        ++P.FracPlaces;
        if (C == '0') P.MinFracDigits = P.FracPlaces;
      } else {
        if (C == '0' && FirstZero < 0) FirstZero = P.IntPlaces;
        ++P.IntPlaces;
      }
    } else if (C == '.' && !AfterPoint) {
      AfterPoint = true;
    } else if (C == ',' && !AfterPoint) {
      P.Thousands = true;
    } else if (IsExponentAt(Section, I)) {
      P.Scientific = true;
      P.ExponentPlus = Section[I + 1] == '+';
      I += 2;
      while (I < Section.size() && Section[I] == '0') ++P.ExponentDigits, ++I;
      --I;
      break;
    }
  }
  P.MinIntDigits = FirstZero < 0 ? 0 : P.IntPlaces - FirstZero;
  return P;
}

// Rounds the magnitude of Value as the pattern asks.
DecimalRec RoundForPattern(double Value, const FloatPattern& P) {
  DecimalRec R = DecimalOfDouble(Value);
  if (P.Scientific)
    RoundDigits(R, std::max(P.IntPlaces, 1) + P.FracPlaces);
  else
    RoundDigits(R, R.Exponent + P.FracPlaces);
  return R;
}

std::string TrimFraction(std::string Frac, int MinDigits) {
  while (static_cast<int>(Frac.size()) > MinDigits && Frac.back() == '0') Frac.pop_back();
  return Frac;
}

std::string RenderPattern(const std::string& Section, const FloatPattern& P, const DecimalRec& R,
                          const TFormatSettings& F) {
  std::string Int, Frac, Exp;
  if (P.Scientific) {
    const int Lead = std::max(P.IntPlaces, 1);
    for (int I = 0; I < Lead; ++I) Int.push_back(DigitAt(R, I));
    if (P.IntPlaces == 0 && Int == "0") Int.clear();
    for (int I = 0; I < P.FracPlaces; ++I) Frac.push_back(DigitAt(R, Lead + I));
    const int E = R.IsZero() ? 0 : R.Exponent - Lead;
    Exp = (E < 0 || P.ExponentPlus) ? ExponentText(E, P.ExponentPlus, P.ExponentDigits)
                                    : ExponentText(E, false, P.ExponentDigits);
  } else {
    Int = IntegerDigits(R);
    Frac = FractionDigits(R, P.FracPlaces);
  }
  if (static_cast<int>(Int.size()) < P.MinIntDigits)
    Int.insert(0, static_cast<std::size_t>(P.MinIntDigits) - Int.size(), '0');
  if (P.Thousands) Int = Grouped(Int, F.ThousandSeparator);
  Frac = TrimFraction(Frac, P.MinFracDigits);

  std::string Out;
  bool IntWritten = false, AfterPoint = false;
  char Quote = 0;
  for (std::size_t I = 0; I < Section.size(); ++I) {
    const char C = Section[I];
    if (Quote) {
      if (C == Quote)
        Quote = 0;
      else
        Out.push_back(C);
    } else if (C == '\'' || C == '"') {
      Quote = C;
    } else if (C == '0' || C == '#' || (C == ',' && !AfterPoint)) {
      if (!AfterPoint && !IntWritten && C != ',') {
        Out += Int;
        IntWritten = true;
      }
    } else if (C == '.' && !AfterPoint) {
      AfterPoint = true;
      if (!IntWritten) Out += Int;
      IntWritten = true;
      if (!Frac.empty()) Out += F.DecimalSeparator + Frac;
    } else if (IsExponentAt(Section, I)) {
      if (!IntWritten) Out += Int;
      IntWritten = true;
      Out += Exp;
      I += 2;
      while (I < Section.size() && Section[I] == '0') ++I;
      --I;
    } else {
      Out.push_back(C);
    }
  }
  return Out;
}

// ---------------------------------------------------------------------------------------
// Reading numbers.

bool IsBlank(char C) {
  return C == ' ' || C == '\t';
}
bool IsDigit(char C) {
  return C >= '0' && C <= '9';
}

// The parts of a decimal text: sign, digits (point removed) and the decimal exponent
// that applies to them (value = Digits x 10^Exponent).
struct NumberText {
  bool Negative = false;
  std::string Digits;
  long Exponent = 0;
};

bool ScanNumberText(const std::string& S, char DecimalSeparator, NumberText& N) {
  std::size_t I = 0;
  const std::size_t Len = S.size();
  while (I < Len && IsBlank(S[I])) ++I;
  if (I < Len && (S[I] == '+' || S[I] == '-')) N.Negative = S[I++] == '-';
  bool AnyDigit = false;
  while (I < Len && IsDigit(S[I])) N.Digits.push_back(S[I++]), AnyDigit = true;
  if (I < Len && S[I] == DecimalSeparator) {
    ++I;
    while (I < Len && IsDigit(S[I])) N.Digits.push_back(S[I++]), --N.Exponent, AnyDigit = true;
  }
  if (!AnyDigit) return false;
  if (I < Len && (S[I] == 'e' || S[I] == 'E')) {
    ++I;
    bool NegExp = false;
    if (I < Len && (S[I] == '+' || S[I] == '-')) NegExp = S[I++] == '-';
    if (I >= Len || !IsDigit(S[I])) return false;
    long E = 0;
    while (I < Len && IsDigit(S[I])) {
      if (E < 100000) E = E * 10 + (S[I] - '0');
      ++I;
    }
    N.Exponent += NegExp ? -E : E;
  }
  while (I < Len && IsBlank(S[I])) ++I;
  return I == Len;
}

locale_t CLocale() {
  static locale_t L = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return L;
}

bool ParseFloat(const std::string& S, double& Value, const TFormatSettings& F) {
  NumberText N;
  if (!ScanNumberText(S, F.DecimalSeparator, N)) return false;
  const std::string Text = (N.Negative ? "-" : "") + (N.Digits.empty() ? "0" : N.Digits) + "e" +
                           std::to_string(N.Exponent);
  errno = 0;
  const double D = strtod_l(Text.c_str(), nullptr, CLocale());
  if (std::isinf(D)) return false;  // beyond the double range
  Value = D;
  return true;
}

bool ParseCurrency(const std::string& S, Currency& Value, const TFormatSettings& F) {
  NumberText N;
  if (!ScanNumberText(S, F.DecimalSeparator, N)) return false;
  std::string Digits = N.Digits;
  Digits.erase(0, std::min(Digits.find_first_not_of('0'), Digits.size()));
  if (Digits.empty()) {
    Value = Currency();
    return true;
  }
  const long Scale = N.Exponent + 4;  // raw = Digits x 10^Scale
  const long Kept = static_cast<long>(Digits.size()) + Scale;
  if (Kept > 19) return false;
  unsigned __int128 Raw = 0;
  for (long I = 0; I < std::min<long>(Kept, static_cast<long>(Digits.size())); ++I)
    Raw = Raw * 10 + static_cast<unsigned>(Digits[static_cast<std::size_t>(I)] - '0');
  for (long I = static_cast<long>(Digits.size()); I < Kept; ++I) Raw *= 10;
  if (Kept >= 0 && Kept < static_cast<long>(Digits.size())) {
    // Round the dropped digits half to even (with Kept < 0 they are below half a unit).
    const std::size_t First = static_cast<std::size_t>(Kept);
    const bool RestNonZero = Digits.find_first_not_of('0', First + 1) != std::string::npos;
    const char Dropped = Digits[First];
    if (Dropped > '5' || (Dropped == '5' && (RestNonZero || Raw % 2 == 1))) Raw += 1;
  }
  const unsigned __int128 Limit = static_cast<unsigned __int128>(INT64_MAX) + (N.Negative ? 1 : 0);
  if (Raw > Limit) return false;
  Value = Currency::FromRaw(N.Negative ? static_cast<int64_t>(-static_cast<__int128>(Raw))
                                       : static_cast<int64_t>(Raw));
  return true;
}

int HexValue(char C) {
  if (IsDigit(C)) return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

// Reads an integer of Bits bits (32 or 64). Hexadecimal texts may use the whole unsigned
// range and wrap into the signed one, as the framework's reader does.
bool ParseInteger(const std::string& S, int Bits, int64_t& Value) {
  std::size_t I = 0;
  const std::size_t Len = S.size();
  while (I < Len && S[I] == ' ') ++I;
  bool Negative = false;
  if (I < Len && (S[I] == '+' || S[I] == '-')) Negative = S[I++] == '-';
  bool Hex = false;
  if (I < Len && S[I] == '$') {
    Hex = true;
    ++I;
  } else if (I + 1 < Len && S[I] == '0' && (S[I + 1] == 'x' || S[I + 1] == 'X')) {
    Hex = true;
    I += 2;
  }
  if (I >= Len) return false;
  const unsigned __int128 SignedLimit =
      (static_cast<unsigned __int128>(1) << (Bits - 1)) - (Negative ? 0 : 1);
  const unsigned __int128 Limit =
      Hex ? (static_cast<unsigned __int128>(1) << Bits) - 1 : SignedLimit;
  unsigned __int128 Acc = 0;
  for (; I < Len; ++I) {
    const int D = Hex ? HexValue(S[I]) : (IsDigit(S[I]) ? S[I] - '0' : -1);
    if (D < 0) return false;
    Acc = Acc * (Hex ? 16 : 10) + static_cast<unsigned>(D);
    if (Acc > Limit) return false;
  }
  __int128 Signed = static_cast<__int128>(Acc);
  if (Hex && Acc > (static_cast<unsigned __int128>(1) << (Bits - 1)) - 1)
    Signed -= static_cast<__int128>(1) << Bits;
  if (Negative) Signed = -Signed;
  Value = static_cast<int64_t>(Signed);
  return true;
}

[[noreturn]] void RaiseInvalidFloat(const std::string& S) {
  throw EConvertError("'" + S + "' is not a valid floating point value");
}

[[noreturn]] void RaiseInvalidInteger(const std::string& S) {
  throw EConvertError("'" + S + "' is not a valid integer value");
}

}  // namespace

// ---------------------------------------------------------------------------------------

std::string FloatToStr(double Value) {
  return FloatToStr(Value, FormatSettings());
}

std::string FloatToStr(double Value, const TFormatSettings& Settings) {
  return FloatToStrF(Value, ffGeneral, 15, 0, Settings);
}

std::string FloatToStrF(double Value, TFloatFormat Format, int Precision, int Digits) {
  return FloatToStrF(Value, Format, Precision, Digits, FormatSettings());
}

std::string FloatToStrF(double Value, TFloatFormat Format, int Precision, int Digits,
                        const TFormatSettings& Settings) {
  if (const char* Text = NonFiniteText(Value)) return Text;
  const int Kept = std::clamp(Precision, 1, kMaxPrecision);
  // The general and exponent forms keep Precision significant digits.
  const bool Significant = Format == ffGeneral || Format == ffExponent;
  return FormatDecimal(Significant ? DecimalOfDouble(Value, Kept) : DecimalOfDouble(Value), Format,
                       Kept, Digits, Settings);
}

std::string FormatFloat(const std::string& Format, double Value) {
  return FormatFloat(Format, Value, FormatSettings());
}

std::string FormatFloat(const std::string& Format, double Value, const TFormatSettings& Settings) {
  if (const char* Text = NonFiniteText(Value)) return Text;
  if (Format.empty()) return FloatToStr(Value, Settings);
  const std::vector<std::string> Sections = SplitSections(Format);
  auto Usable = [&](std::size_t I) { return I < Sections.size() && !Sections[I].empty(); };
  std::size_t Index = (Value < 0 && Usable(1)) ? 1 : 0;
  FloatPattern Pattern = AnalysePattern(Sections[Index]);
  DecimalRec R = RoundForPattern(Value, Pattern);
  if (R.IsZero() && Usable(2)) {
    Index = 2;
    Pattern = AnalysePattern(Sections[Index]);
    R = RoundForPattern(0.0, Pattern);
  }
  std::string Text = RenderPattern(Sections[Index], Pattern, R, Settings);
  return (Index == 0 && R.Negative && !R.IsZero()) ? "-" + Text : Text;
}

double StrToFloat(const std::string& S) {
  return StrToFloat(S, FormatSettings());
}

double StrToFloat(const std::string& S, const TFormatSettings& Settings) {
  double Value = 0.0;
  if (!ParseFloat(S, Value, Settings)) RaiseInvalidFloat(S);
  return Value;
}

bool TryStrToFloat(const std::string& S, double& Value) {
  return TryStrToFloat(S, Value, FormatSettings());
}

bool TryStrToFloat(const std::string& S, double& Value, const TFormatSettings& Settings) {
  return ParseFloat(S, Value, Settings);
}

double StrToFloatDef(const std::string& S, double Default) {
  double Value = 0.0;
  return ParseFloat(S, Value, FormatSettings()) ? Value : Default;
}

std::string IntToStr(int64_t Value) {
  return std::to_string(Value);
}

int32_t StrToInt(const std::string& S) {
  int32_t Value = 0;
  if (!TryStrToInt(S, Value)) RaiseInvalidInteger(S);
  return Value;
}

int64_t StrToInt64(const std::string& S) {
  int64_t Value = 0;
  if (!TryStrToInt64(S, Value)) RaiseInvalidInteger(S);
  return Value;
}

bool TryStrToInt(const std::string& S, int32_t& Value) {
  int64_t Wide = 0;
  if (!ParseInteger(S, 32, Wide)) return false;
  Value = static_cast<int32_t>(Wide);
  return true;
}

bool TryStrToInt64(const std::string& S, int64_t& Value) {
  return ParseInteger(S, 64, Value);
}

int32_t StrToIntDef(const std::string& S, int32_t Default) {
  int32_t Value = 0;
  return TryStrToInt(S, Value) ? Value : Default;
}

int64_t StrToInt64Def(const std::string& S, int64_t Default) {
  int64_t Value = 0;
  return TryStrToInt64(S, Value) ? Value : Default;
}

std::string CurrToStr(Currency Value) {
  return CurrToStr(Value, FormatSettings());
}

std::string CurrToStr(Currency Value, const TFormatSettings& Settings) {
  return CurrToStrF(Value, ffGeneral, 0, Settings);
}

std::string CurrToStrF(Currency Value, TFloatFormat Format, int Digits) {
  return CurrToStrF(Value, Format, Digits, FormatSettings());
}

std::string CurrToStrF(Currency Value, TFloatFormat Format, int Digits,
                       const TFormatSettings& Settings) {
  // Nineteen digits hold every Currency exactly.
  return FormatDecimal(DecimalOfCurrency(Value), Format, 19, Digits, Settings);
}

Currency StrToCurr(const std::string& S) {
  return StrToCurr(S, FormatSettings());
}

Currency StrToCurr(const std::string& S, const TFormatSettings& Settings) {
  Currency Value;
  if (!ParseCurrency(S, Value, Settings)) RaiseInvalidFloat(S);
  return Value;
}

bool TryStrToCurr(const std::string& S, Currency& Value) {
  return TryStrToCurr(S, Value, FormatSettings());
}

bool TryStrToCurr(const std::string& S, Currency& Value, const TFormatSettings& Settings) {
  return ParseCurrency(S, Value, Settings);
}

Currency FloatToCurr(double Value) {
  Currency Result;
  if (!TryFloatToCurr(Value, Result))
    throw EConvertError("'" + FloatToStr(Value) + "' is not a valid currency value");
  return Result;
}

bool TryFloatToCurr(double Value, Currency& Result) {
  try {
    Result = Currency::FromDouble(Value);
    return true;
  } catch (const EMathError&) {
    return false;
  }
}

}  // namespace btrv::rtl
