/*
 * Checks the conversions between text and floating point, integer and Currency values in both
 * directions. Formatting is compared with exact texts, and parsing is tried on tables of accepted
 * and rejected inputs, where a failed Try call must leave its output as it was. A random round
 * trip ties the two directions together. Currency values are compared through their raw integer,
 * which counts ten-thousandths, so 2.5 is 25000. Calls without a settings argument use the current
 * settings, which the fixture's scope sets up.
 */
#include "platform/rtl/float_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "platform/rtl/exceptions.h"
#include "tests/platform/rtl/expect_raises.h"
#include "tests/support/test_seed.h"

namespace btrv::rtl {
namespace {

using testing_support::ExpectRaises;

class FloatFormatTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so each one starts with a new scope made from
  // the default settings. The expected texts rely on the default point, comma and dollar sign.
  TFormatSettingsScope scope_{TFormatSettings::Default()};
};

struct FloatCase {
  double Value;
  TFloatFormat Format;
  // The meaning of Digits depends on the format: decimals for ffFixed, ffNumber and ffCurrency,
  // but the least number of exponent digits for ffExponent and ffGeneral. So -5.0 with 2 and 4
  // gives -5.0E+0000.
  int Precision, Digits;
  const char* Expected;
};

// Ties round away from zero, and rounding happens once, on the stored value: 2.675 is stored
// slightly low, so rounding it first to 15 digits and then to 2 decimals would wrongly give 2.68.
// ffGeneral turns to an exponent when the integer part needs more than Precision digits (1e15 at
// 15) or the value is below 0.00001. A result that rounds to zero loses its minus sign.
TEST_F(FloatFormatTest, FloatToStrFFollowsEachFormatsRules) {
  const FloatCase Cases[] = {
      // ffFixed rounds to Precision significant digits, then writes Digits decimals.
      {1.23456, ffFixed, 3, 4, "1.2300"},
      {2.5, ffFixed, 15, 0, "3"},
      {-2.5, ffFixed, 15, 0, "-3"},
      {0.125, ffFixed, 15, 2, "0.13"},
      {2.675, ffFixed, 15, 2, "2.67"},  // the double is just below 2.675
      {0.006, ffFixed, 15, 2, "0.01"},
      {0.004, ffFixed, 15, 2, "0.00"},
      {-0.001, ffFixed, 15, 2, "0.00"},
      {0.0, ffFixed, 15, 2, "0.00"},
      {999.96, ffFixed, 4, 1, "1000.0"},
      {123456.0, ffFixed, 3, 2, "1.23E+5"},  // more integer digits than Precision
      {1e20, ffFixed, 15, 2, "1.00000000000000E+20"},
      {1234567.891, ffNumber, 15, 2, "1,234,567.89"},
      {-1234.0, ffNumber, 15, 0, "-1,234"},
      {123.0, ffNumber, 15, 1, "123.0"},
      {1234.5, ffCurrency, 15, 2, "$1,234.50"},
      {-1234.5, ffCurrency, 15, 2, "($1,234.50)"},
      {1234.5, ffExponent, 4, 2, "1.235E+03"},
      {0.000123, ffExponent, 3, 0, "1.23E-4"},
      {0.0, ffExponent, 3, 2, "0.00E+00"},
      {-5.0, ffExponent, 2, 4, "-5.0E+0000"},
      {1e20, ffGeneral, 15, 0, "1E20"},
      {1.5e-7, ffGeneral, 15, 0, "1.5E-7"},
      {1.5e-7, ffGeneral, 15, 2, "1.5E-07"},
      {0.00001, ffGeneral, 15, 0, "0.00001"},
      {0.000001, ffGeneral, 15, 0, "1E-6"},
      {1e14, ffGeneral, 15, 0, "100000000000000"},
      {1e15, ffGeneral, 15, 0, "1E15"},
      {123456789012345680.0, ffGeneral, 15, 0, "1.23456789012346E17"},
      {123.456, ffGeneral, 4, 0, "123.5"},
      {-0.5, ffGeneral, 15, 0, "-0.5"},
      {0.1 + 0.2, ffGeneral, 15, 0, "0.3"},
      {0.1 + 0.2, ffGeneral, 17, 0, "0.30000000000000004"},
      {-0.0, ffGeneral, 15, 0, "0"},
      {std::nan(""), ffFixed, 15, 2, "NAN"},
      {std::numeric_limits<double>::infinity(), ffGeneral, 15, 0, "INF"},
      {-std::numeric_limits<double>::infinity(), ffNumber, 15, 0, "-INF"},
  };
  for (const FloatCase& C : Cases)
    EXPECT_EQ(FloatToStrF(C.Value, C.Format, C.Precision, C.Digits), C.Expected)
        << C.Value << " format " << C.Format << " " << C.Precision << "," << C.Digits;
}

TEST_F(FloatFormatTest, SettingsChangeSeparatorsAndCurrencyPlacement) {
  TFormatSettings F = TFormatSettings::Default();
  F.DecimalSeparator = ',';
  F.ThousandSeparator = '.';
  F.CurrencyString = "EUR";
  F.CurrencyFormat = 3;
  // Gives a minus sign in front and the currency text after a space, where the default settings
  // use parentheses.
  F.NegCurrFormat = 8;
  EXPECT_EQ(FloatToStr(1.5, F), "1,5");
  EXPECT_EQ(FloatToStrF(1234567.5, ffNumber, 15, 1, F), "1.234.567,5");
  EXPECT_EQ(FloatToStrF(1234.5, ffCurrency, 15, 2, F), "1.234,50 EUR");
  EXPECT_EQ(FloatToStrF(-1234.5, ffCurrency, 15, 2, F), "-1.234,50 EUR");
  // Replaces the current settings themselves, so the next call, made without F, must write a
  // comma.
  FormatSettings() = F;
  EXPECT_EQ(FloatToStr(0.25), "0,25") << "the current settings apply by default";
}

// Sections stand for positive, negative and zero values. The section is chosen after rounding:
// 0.01 under 0.0 rounds to zero and takes the third. The negative section writes no minus of its
// own, so -5 gives (5). Rounding may also add a digit group, as 999.5 becomes 1,000. E+ always
// writes the exponent's sign, E- only a negative one.
TEST_F(FloatFormatTest, FormatFloatPatterns) {
  const std::tuple<const char*, double, const char*> Cases[] = {
      {"0.00", 1.005, "1.00"},
      {"0.00", 2.5, "2.50"},
      {"#,##0.00", 1234567.891, "1,234,567.89"},
      {"#,##0", 999.5, "1,000"},
      {"0", 2.5, "3"},
      {"0", -2.5, "-3"},
      {"#.##", 0.5, ".5"},
      {"0.###", 1.5, "1.5"},
      {"0.###", 2.0, "2"},
      {"000", 7.0, "007"},
      {"0.00E+00", 1234.5, "1.23E+03"},
      {"0.0E-0", 0.00012, "1.2E-4"},
      {"0.0E-0", 12.0, "1.2E1"},
      {"0;(0);'zero'", -5.0, "(5)"},
      {"0;(0);'zero'", 0.0, "zero"},
      {"0.0;(0.0);'zero'", 0.01, "zero"},
      {"'$'#,##0", 1234.0, "$1,234"},
      {"0.00 \"kg\"", 1.5, "1.50 kg"},
      {"0.00", -0.001, "0.00"},
      {"", 1.5, "1.5"},
  };
  for (const auto& [Format, Value, Expected] : Cases)
    EXPECT_EQ(FormatFloat(Format, Value), Expected) << Format << " " << Value;
}

TEST_F(FloatFormatTest, StrToFloatAcceptsTheFrameworksSyntaxOnly) {
  // Blanks around the number are accepted. A value too small for a double, 1e-400, reads as zero,
  // while the too large 1e400 is among the rejected texts below.
  const std::pair<const char*, double> Good[] = {
      {"1.5", 1.5},   {" -2.25e3 ", -2250.0}, {"+.5", 0.5},   {"1.", 1.0},
      {"1E-2", 0.01}, {"007", 7.0},           {"1e-400", 0.0}};
  for (const auto& [Text, Value] : Good) EXPECT_DOUBLE_EQ(StrToFloat(Text), Value) << Text;
  const char* Bad[] = {"",    " ",     "abc",   "1,5", "1.5.2", "1e",  "1e+",
                       "--1", "1 000", "1e400", ".",   "0x10",  "inf", "nan"};
  for (const char* Text : Bad) {
    // A value none of the texts would give, so a failed call that writes to its output is noticed.
    double Out = 9.0;
    EXPECT_FALSE(TryStrToFloat(Text, Out)) << Text;
    EXPECT_DOUBLE_EQ(Out, 9.0);
  }
  ExpectRaises<EConvertError>([&] { StrToFloat("abc"); },
                              "'abc' is not a valid floating point value");
  TFormatSettings F = TFormatSettings::Default();
  F.DecimalSeparator = ',';
  EXPECT_DOUBLE_EQ(StrToFloat("1,5", F), 1.5);
  // With a comma as decimal separator the point is no longer accepted in its place.
  EXPECT_THROW(StrToFloat("1.5", F), EConvertError);
  EXPECT_DOUBLE_EQ(StrToFloatDef("x", 4.0), 4.0);
}

// Seventeen significant digits are enough to tell any two doubles apart, so reading the text back
// must give the same value, not just a close one.
TEST_F(FloatFormatTest, SeventeenDigitsRoundTripEveryDouble) {
  const btrv::testing::TestSeed Seed;
  std::mt19937_64 Random(Seed.Value());
  for (int I = 0; I < 20000; ++I) {
    double Value;
    // Random bits cover all magnitudes, including subnormals, but also form infinities and NaNs,
    // which have no number text to read back; those are drawn again.
    do {
      const uint64_t Bits = Random();
      std::memcpy(&Value, &Bits, sizeof Value);
    } while (!std::isfinite(Value));
    const std::string Text = FloatToStrF(Value, ffGeneral, 17, 0);
    ASSERT_EQ(StrToFloat(Text), Value) << Text;
  }
}

TEST_F(FloatFormatTest, IntegersFromText) {
  // Hexadecimal digits fill the 32-bit pattern, so $FFFFFFFF reads as -1, while the decimal
  // 2147483648 is out of range. A minus may stand before the prefix: -$10 is -16.
  const std::pair<const char*, int32_t> Good[] = {
      {"42", 42},
      {" -7", -7},
      {"+3", 3},
      {"$FF", 255},
      {"0x1A", 26},
      {"2147483647", 2147483647},
      {"-2147483648", std::numeric_limits<int32_t>::min()},
      {"$FFFFFFFF", -1},
      {"-$10", -16}};
  for (const auto& [Text, Value] : Good) EXPECT_EQ(StrToInt(Text), Value) << Text;
  // Unlike the floating point reader, this one refuses a trailing blank, though it skips a leading
  // one. $100000000 needs 33 bits.
  const char* Bad[] = {"2147483648", "",  " ",  "12 ", "1.5",        "abc",
                       "-",          "$", "0x", "1e3", "$100000000", "-2147483649"};
  for (const char* Text : Bad) {
    int32_t Out = 9;
    EXPECT_FALSE(TryStrToInt(Text, Out)) << Text;
    EXPECT_EQ(Out, 9);
  }
  ExpectRaises<EConvertError>([&] { StrToInt("12 "); }, "'12 ' is not a valid integer value");
  EXPECT_EQ(StrToInt64("9223372036854775807"), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(StrToInt64("-9223372036854775808"), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(StrToInt64("$FFFFFFFFFFFFFFFF"), -1);
  EXPECT_THROW(StrToInt64("9223372036854775808"), EConvertError);
  EXPECT_EQ(StrToIntDef("x", 5), 5);
  EXPECT_EQ(StrToInt64Def("12", 5), 12);
  // Written as a subtraction because 9223372036854775808 without its sign does not fit in int64_t.
  EXPECT_EQ(IntToStr(-9223372036854775807 - 1), "-9223372036854775808");
}

TEST_F(FloatFormatTest, CurrencyTextIsExact) {
  EXPECT_EQ(CurrToStr(Currency::FromRaw(15000)), "1.5");
  EXPECT_EQ(CurrToStr(Currency::FromRaw(-1)), "-0.0001");
  // The limits are those of a 64-bit integer divided by 10000. Going through a double, with its 15
  // to 17 significant digits, could not keep all 19.
  EXPECT_EQ(CurrToStr(MaxCurrency), "922337203685477.5807");
  EXPECT_EQ(CurrToStr(MinCurrency), "-922337203685477.5808");
  EXPECT_EQ(CurrToStr(Currency()), "0");
  EXPECT_EQ(CurrToStr(Currency(12)), "12");
  // Raw 1250 is 0.125, and the tie goes up to 0.13; reading text, below, treats ties differently.
  EXPECT_EQ(CurrToStrF(Currency::FromRaw(1250), ffFixed, 2), "0.13");
  EXPECT_EQ(CurrToStrF(Currency::FromRaw(12345678900000), ffNumber, 2), "1,234,567,890.00");
  EXPECT_EQ(CurrToStrF(Currency::FromRaw(-25000), ffCurrency, 2), "($2.50)");

  // Digits past the fourth decimal round to the nearest raw unit, with ties to the even one:
  // 0.00005 is half a unit and gives 0, 0.00015 is one and a half and gives 2. Any further nonzero
  // digit breaks the tie, so 1.00005000001 gives 10001. A zero mantissa stays zero whatever its
  // exponent.
  const std::pair<const char*, int64_t> Reads[] = {
      {"1.23456", 12346},
      {"0.00005", 0},
      {"0.00015", 2},
      {"-0.00015", -2},
      {"1e2", 1000000},
      {" 12 ", 120000},
      {"0.000049999", 0},
      {"1.00005000001", 10001},
      {"922337203685477.5807", std::numeric_limits<int64_t>::max()},
      {"-922337203685477.5808", std::numeric_limits<int64_t>::min()},
      {"0e999999", 0}};
  for (const auto& [Text, Raw] : Reads) EXPECT_EQ(StrToCurr(Text).Raw(), Raw) << Text;
  // The first text is one raw unit above the maximum, and 1e15 would need a raw value of 10^19,
  // beyond the 64-bit limit of about 9.22 * 10^18.
  const char* Bad[] = {"922337203685477.5808", "1e15", "abc", "", "1,5"};
  for (const char* Text : Bad) {
    Currency Out = Currency(3);
    EXPECT_FALSE(TryStrToCurr(Text, Out)) << Text;
    EXPECT_EQ(Out, Currency(3));
  }
  ExpectRaises<EConvertError>([&] { StrToCurr("abc"); },
                              "'abc' is not a valid floating point value");
}

TEST_F(FloatFormatTest, FloatToCurrChecksTheRange) {
  EXPECT_EQ(FloatToCurr(2.5).Raw(), 25000);
  Currency Out;
  EXPECT_FALSE(TryFloatToCurr(std::nan(""), Out));
  // The message quotes the value in its general form, 1E20, since there is no source text to
  // repeat.
  ExpectRaises<EConvertError>([&] { FloatToCurr(1e20); }, "'1E20' is not a valid currency value");
}

}  // namespace
}  // namespace btrv::rtl
