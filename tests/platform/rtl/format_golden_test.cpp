// The texts of number and date formatting over many values, against texts kept in
// golden/ (written by the formatting as first built): a faster formatting must write
// exactly the same texts. The values come from a fixed generator: raw double bit
// patterns of every magnitude, money-like decimals, integers, ties at every rounding
// position, currency amounts and date-times across the calendar, each through the
// formats and settings that reach the different paths.
//
// On a mismatch the texts the build writes are left in <TempDir>/<golden file name> for
// a diff against the kept ones.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/rtl/currency.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/float_format.h"
#include "platform/rtl/format_settings.h"

namespace btrv::rtl {
namespace {

struct Line {
  std::string Case;
  std::string Text;
};

std::string Hex(double Value) {
  char Buf[64];
  std::snprintf(Buf, sizeof Buf, "%a", Value);
  return Buf;
}

// Doubles of every kind the formatting distinguishes.
std::vector<double> FloatValues() {
  std::mt19937_64 Rng(20261225);
  std::vector<double> Values = {0.0,     -0.0,    0.5,         1.5,     2.5,       -2.5,
                                0.125,   1e-5,    0.99999e-5,  1e15,    999999999999999.0,
                                1e16,    1e18,    1e19,        1e20,    1.5e-7,    123456789012345678.0,
                                0.1,     0.2,     0.1 + 0.2,   1.0 / 3, 2.0 / 3,   -1e-300,
                                1e300,   5e-324,  1.7976931348623157e308};
  for (int I = 0; I < 250; ++I) {  // raw bit patterns with moderate exponents
    uint64_t Bits = Rng();
    uint64_t Exponent = 1023 - 110 + Rng() % 220;
    Bits = (Bits & 0x800FFFFFFFFFFFFFull) | (Exponent << 52);
    double V;
    std::memcpy(&V, &Bits, sizeof V);
    Values.push_back(V);
  }
  for (int I = 0; I < 150; ++I)  // money-like amounts
    Values.push_back(static_cast<double>(static_cast<int64_t>(Rng() % 2000000000) - 1000000000) /
                     100.0);
  for (int I = 0; I < 80; ++I)  // integers up to 10^18
    Values.push_back(static_cast<double>(Rng() % 1000000000000000000ull));
  for (int Scale = 0; Scale <= 17; ++Scale) {  // ties and near ties at each position
    const double P = std::pow(10.0, Scale);
    for (int K : {1, 5, 15, 25, 125, 995, 12345}) {
      Values.push_back((K + 0.5) / P);
      Values.push_back(std::nextafter((K + 0.5) / P, 0.0));
      Values.push_back(-(K + 0.5) * P);
    }
  }
  Values.push_back(std::nan(""));
  Values.push_back(INFINITY);
  Values.push_back(-INFINITY);
  return Values;
}

TFormatSettings Continental() {
  TFormatSettings S = TFormatSettings::Default();
  S.DecimalSeparator = ',';
  S.ThousandSeparator = '.';
  S.CurrencyString = "EUR";
  S.CurrencyFormat = 3;
  S.NegCurrFormat = 8;
  S.DateSeparator = '.';
  S.ShortDateFormat = "d/m/yyyy";
  S.LongDateFormat = "dddd, d. mmmm yyyy";
  S.ShortTimeFormat = "hh:nn";
  S.LongTimeFormat = "hh:nn:ss";
  return S;
}

std::vector<Line> FloatLines() {
  static const TFloatFormat kFormats[] = {ffGeneral, ffExponent, ffFixed, ffNumber, ffCurrency};
  static const char* const kPatterns[] = {"0.00",      "#,##0.###",        "0.###E+00",
                                          "#.##E-0",   "#.##;(#.##);zero", "'x'000.0\"y\"",
                                          "#,##0.00;;'nil'", ""};
  const TFormatSettings Settings[] = {TFormatSettings::Default(), Continental()};
  std::mt19937 Rng(7);
  std::vector<Line> Lines;
  for (double V : FloatValues()) {
    const std::string H = Hex(V);
    for (int S = 0; S < 2; ++S) {
      const TFormatSettings& F = Settings[S];
      const std::string Tag = H + (S ? " cont" : " us");
      Lines.push_back({Tag + " FloatToStr", FloatToStr(V, F)});
      for (int Round = 0; Round < 3; ++Round) {
        TFloatFormat Format = kFormats[Rng() % 5];
        int Precision = static_cast<int>(Rng() % 20);  // 0 and 19 are taken into 1..18
        int Digits = static_cast<int>(Rng() % 20);
        Lines.push_back({Tag + " FloatToStrF " + std::to_string(Format) + " " +
                             std::to_string(Precision) + " " + std::to_string(Digits),
                         FloatToStrF(V, Format, Precision, Digits, F)});
      }
      const char* Pattern = kPatterns[Rng() % std::size(kPatterns)];
      Lines.push_back({Tag + " FormatFloat " + Pattern, FormatFloat(Pattern, V, F)});
    }
  }
  std::mt19937_64 Big(11);
  for (int I = 0; I < 300; ++I) {
    const int64_t Raw = static_cast<int64_t>(Big()) >> (Big() % 60);
    const Currency C = Currency::FromRaw(Raw);
    const std::string Tag = "currency " + std::to_string(Raw);
    Lines.push_back({Tag + " CurrToStr", CurrToStr(C)});
    const TFloatFormat Format = kFormats[Big() % 5];
    const int Digits = static_cast<int>(Big() % 6);
    Lines.push_back({Tag + " CurrToStrF " + std::to_string(Format) + " " + std::to_string(Digits),
                     CurrToStrF(C, Format, Digits, Settings[I % 2])});
  }
  for (int64_t I : {int64_t(0), int64_t(-1), int64_t(7), INT64_MIN, INT64_MAX, int64_t(-1234567)})
    Lines.push_back({"IntToStr " + std::to_string(I), IntToStr(I)});
  return Lines;
}

std::vector<Line> DateLines() {
  static const char* const kFormats[] = {"",
                                         "c",
                                         "ddddd",
                                         "dddddd",
                                         "t",
                                         "tt",
                                         "yyyy-mm-dd hh:nn:ss.zzz",
                                         "d/m/yy h:n:s am/pm",
                                         "dddd, mmmm d, yyyy",
                                         "ddd mmm d yy A/P ampm",
                                         "'quoted' yy \"text\" hh:mm m",
                                         "yyyymmdd hhnnsszzz z s n h",
                                         "'unclosed quote",
                                         "D DD M MM Y YY YYYY H HH N NN AMPM"};
  std::mt19937_64 Rng(42);
  std::vector<double> Values = {0.0, 1.0, -1.0, 0.5, 36526.0, 36526.999999, 2958465.9999,
                                -693593.0, 45000.25, 60.0, 61.0};
  for (int I = 0; I < 400; ++I) {
    const double Day = static_cast<double>(static_cast<int64_t>(Rng() % 3652000) - 693593);
    const double Fraction = static_cast<double>(Rng() % 86400000) / 86400000.0;
    Values.push_back(Day + (Day < 0 ? -Fraction : Fraction));
  }
  const TFormatSettings Settings[] = {TFormatSettings::Default(), Continental()};
  std::vector<Line> Lines;
  for (size_t V = 0; V < Values.size(); ++V) {
    const double D = Values[V];
    for (int S = 0; S < 2; ++S) {
      const TFormatSettings& F = Settings[S];
      const std::string Tag = Hex(D) + (S ? " cont" : " us");
      Lines.push_back({Tag + " DateToStr", DateToStr(D, F)});
      Lines.push_back({Tag + " TimeToStr", TimeToStr(D, F)});
      Lines.push_back({Tag + " DateTimeToStr", DateTimeToStr(D, F)});
      const char* Format = kFormats[(V + S) % std::size(kFormats)];
      Lines.push_back({Tag + " FormatDateTime " + Format, FormatDateTime(Format, D, F)});
    }
  }
  return Lines;
}

// The golden file holds "<case>\t<text>" per line; texts hold no tab or line break.
void ExpectGolden(const std::string& Name, const std::vector<Line>& Lines) {
  std::ifstream In(std::string(BTRV_RTL_GOLDEN_DIR) + "/" + Name);
  ASSERT_TRUE(In) << "missing golden file " << Name;
  std::string Kept;
  size_t Index = 0, Mismatches = 0;
  while (std::getline(In, Kept)) {
    ASSERT_LT(Index, Lines.size()) << "the golden file has more lines than the generator";
    const std::string Now = Lines[Index].Case + "\t" + Lines[Index].Text;
    if (Now != Kept && ++Mismatches <= 10) ADD_FAILURE() << "kept: " << Kept << "\nnow:  " << Now;
    ++Index;
  }
  EXPECT_EQ(Index, Lines.size()) << "the generator has more cases than the golden file";
  if (Mismatches || Index != Lines.size()) {
    std::ofstream Out(::testing::TempDir() + Name);
    for (const Line& L : Lines) Out << L.Case << '\t' << L.Text << '\n';
    ADD_FAILURE() << Mismatches << " texts differ; this build's texts are in "
                  << ::testing::TempDir() + Name;
  }
}

TEST(FormatGolden, NumberTextsStayAsTheyWere) {
  ExpectGolden("number_texts.txt", FloatLines());
}

TEST(FormatGolden, DateTextsStayAsTheyWere) {
  ExpectGolden("date_texts.txt", DateLines());
}

// The significant digits every number text starts from are those of the correctly
// rounded 18-digit decimal form of the binary value, for any double.
TEST(FormatGolden, EighteenDigitsOfAnyDoubleAreCorrectlyRounded) {
  std::mt19937_64 Rng(99);
  for (int I = 0; I < 200000; ++I) {
    uint64_t Bits = Rng();
    double V;
    std::memcpy(&V, &Bits, sizeof V);
    if (!std::isfinite(V) || V == 0.0) continue;
    char Expected[64];
    std::snprintf(Expected, sizeof Expected, "%.17E", std::fabs(V));
    // "d.dddE+ddd" from the formatting, with its exponent padded like printf's.
    std::string Text = FloatToStrF(std::fabs(V), ffExponent, 18, 2, TFormatSettings::Default());
    ASSERT_EQ(Text, Expected) << Hex(V);
  }
}

// Up to 15 significant digits, a value whose shortest text is that short is written from
// it: the digits must be those of rounding the 18 correct digits, for values of few
// digits, their neighbours one bit away and values of every length between.
TEST(FormatGolden, FewDigitsAgreeWithRoundingTheEighteenDigits) {
  // Mantissa digits and exponent of an ffExponent text ("d.dddE+XX").
  auto Parts = [](const std::string& Text) {
    const std::size_t E = Text.find('E');
    std::string Digits;
    for (std::size_t I = 0; I < E; ++I)
      if (Text[I] != '.' && Text[I] != '-') Digits += Text[I];
    return std::make_pair(Digits, std::stoi(Text.substr(E + 1)));
  };
  // Rounds 18 digits half up to Count, as the formatting does.
  auto Rounded = [](std::string Digits, int Exponent, int Count) {
    const bool Up = Digits[static_cast<std::size_t>(Count)] >= '5';
    Digits.resize(static_cast<std::size_t>(Count));
    int I = Count - 1;
    while (Up && I >= 0 && Digits[static_cast<std::size_t>(I)] == '9')
      Digits[static_cast<std::size_t>(I--)] = '0';
    if (Up && I < 0) {
      Digits = "1" + Digits.substr(0, Digits.size() - 1);
      ++Exponent;
    } else if (Up) {
      ++Digits[static_cast<std::size_t>(I)];
    }
    return std::make_pair(Digits, Exponent);
  };
  std::mt19937_64 Rng(2026);
  const TFormatSettings& F = TFormatSettings::Default();
  for (int I = 0; I < 40000; ++I) {
    const int Length = 1 + static_cast<int>(Rng() % 17);
    const double Whole =
        static_cast<double>(Rng() % 100000000000000000ULL) / std::pow(10.0, 17 - Length);
    const double Base = std::trunc(Whole) * std::pow(10.0, static_cast<int>(Rng() % 40) - 20);
    if (Base == 0.0) continue;
    for (double V : {Base, std::nextafter(Base, 0.0), std::nextafter(Base, 1e300), -Base}) {
      const auto [Digits18, Exponent18] = Parts(FloatToStrF(V, ffExponent, 18, 2, F));
      for (int Count = 1; Count <= 15; ++Count) {
        const auto Expected = Rounded(Digits18, Exponent18, Count);
        ASSERT_EQ(Parts(FloatToStrF(V, ffExponent, Count, 2, F)), Expected)
            << Hex(V) << " at " << Count << " digits";
      }
    }
  }
}

}  // namespace
}  // namespace btrv::rtl
