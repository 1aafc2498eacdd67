/*
 * Checks a money type kept as a 64-bit count of ten-thousandths, together with the Round and Trunc
 * functions for doubles. Values are compared through their raw count, so 1.5 is 15000. Ties go to
 * the even neighbour, and results outside the range raise an exception instead of wrapping.
 */
#include "platform/rtl/currency.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/rtl/exceptions.h"

namespace btrv::rtl {
namespace {

struct DoubleCase {
  double Value;
  int64_t Raw;
};

// The exact product has to decide the rounding. For 0.00005 it lies slightly above 0.5 and gives
// 1; a product first rounded to 0.5 would go to the even 0.
TEST(CurrencyTest, FromDoubleRoundsTheExactProductHalfToEven) {
  const DoubleCase Cases[] = {
      {1.5, 15000},
      {-1.5, -15000},
      {0.03125, 312},  // 312.5 exactly: to even
      {0.09375, 938},  // 937.5 exactly: to even
      {-0.03125, -312},
      {0.00005, 1},  // just above half a unit in binary
      {2.675, 26750},
      {0.1, 1000},
      {123456789.12345, 1234567891234},  // the binary value is just below the half
      {922337203685477.0, 9223372036854770000},
  };
  for (const DoubleCase& C : Cases)
    EXPECT_EQ(Currency::FromDouble(C.Value).Raw(), C.Raw) << C.Value;
}

TEST(CurrencyTest, FromDoubleRefusesWhatDoesNotFit) {
  // Times 10000 this is 9223372036854780000, beyond the 64-bit maximum of 9223372036854775807. One
  // unit less still fits.
  EXPECT_THROW(Currency::FromDouble(922337203685478.0), EOverflow);
  EXPECT_THROW(Currency::FromDouble(-1e300), EOverflow);
  EXPECT_THROW(Currency::FromDouble(std::numeric_limits<double>::infinity()), EOverflow);
  EXPECT_THROW(Currency::FromDouble(std::nan("")), EInvalidOp);
  EXPECT_THROW(Currency::FromInt64(922337203685478), EOverflow);
  EXPECT_EQ(Currency::FromInt64(-922337203685477).Raw(), -9223372036854770000);
}

TEST(CurrencyTest, ArithmeticKeepsFourDecimalsAndChecksRange) {
  const Currency OneHalf = Currency::FromRaw(15000), TwoQuarter = Currency::FromRaw(22500);
  // 15000 times 22500 is 337500000; dividing by the extra factor of 10000 gives 33750, or 3.375.
  EXPECT_EQ((OneHalf * TwoQuarter).Raw(), 33750);
  EXPECT_EQ((OneHalf + TwoQuarter).Raw(), 37500);
  EXPECT_EQ((OneHalf - TwoQuarter).Raw(), -7500);
  EXPECT_EQ((Currency(1) / Currency(3)).Raw(), 3333);
  EXPECT_EQ((Currency(2) / Currency(3)).Raw(), 6667);
  // Rounds to the nearest by size, so the sign makes no difference: -6666.67 becomes -6667.
  EXPECT_EQ((Currency(-2) / Currency(3)).Raw(), -6667);
  // 0.0001 * 0.5 is half a unit: to even (0); 0.0003 * 0.5 is 1.5 units: to 2.
  EXPECT_EQ((Currency::FromRaw(1) * Currency::FromRaw(5000)).Raw(), 0);
  EXPECT_EQ((Currency::FromRaw(3) * Currency::FromRaw(5000)).Raw(), 2);
  EXPECT_THROW(Currency(1) / Currency(), EZeroDivide);
  EXPECT_THROW(MaxCurrency + Currency::FromRaw(1), EOverflow);
  EXPECT_THROW(MinCurrency - Currency::FromRaw(1), EOverflow);
  // The negative range reaches one raw unit further than the positive, so the minimum has no
  // counterpart.
  EXPECT_THROW(-MinCurrency, EOverflow);
  EXPECT_THROW(MaxCurrency * Currency(2), EOverflow);
  Currency C = Currency(5);
  EXPECT_THROW(C *= MaxCurrency, EOverflow);
  EXPECT_EQ(C, Currency(5)) << "a failed operation leaves the value alone";
  EXPECT_LT(Currency::FromRaw(-1), Currency());
  EXPECT_DOUBLE_EQ(Currency::FromRaw(-12345).ToDouble(), -1.2345);
}

TEST(CurrencyTest, RoundIsBankersRoundingAndTruncDropsTheFraction) {
  // The last value is 2^52 + 1, where doubles are one apart. Adding 0.5 and cutting off would give
  // ...498, so Round must not work that way.
  const std::pair<double, int64_t> Rounds[] = {
      {2.5, 2},    {3.5, 4},  {-2.5, -2}, {-3.5, -4}, {2.4999, 2},
      {2.5001, 3}, {-0.5, 0}, {0.5, 0},   {1.5, 2},   {4503599627370497.0, 4503599627370497}};
  for (const auto& [Value, Expected] : Rounds) EXPECT_EQ(Round(Value), Expected) << Value;
  EXPECT_EQ(Trunc(-2.7), -2);
  EXPECT_EQ(Trunc(2.7), 2);
  // Exactly -2^63, which still fits; +2^63 in the next check is one too many.
  EXPECT_EQ(Round(-9223372036854775808.0), std::numeric_limits<int64_t>::min());
  EXPECT_THROW(Round(9223372036854775808.0), EInvalidOp);
  EXPECT_THROW(Round(std::nan("")), EInvalidOp);
  EXPECT_THROW(Trunc(1e19), EInvalidOp);
}

}  // namespace
}  // namespace btrv::rtl
