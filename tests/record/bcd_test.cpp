/*
 * Checks packed decimals against the currency integer, which counts ten-thousandths. Digits lie
 * two to a byte, with the sign in the last half byte: D for negative, F as written for the rest.
 * The table drives one test in both directions, and the single tests add rounding, overflow, round
 * trips over many sizes and a size of zero.
 */
#include "record/bcd.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/rtl/exceptions.h"

namespace btrv {
namespace {

using Bytes = std::vector<uint8_t>;

struct BCDCase {
  const char* Name;
  int64_t Raw;  // the currency's integer (value * 10,000)
  int Size;
  int Decimals;
  Bytes Packed;
  int64_t ReadRaw;  // what reading the packed form gives
};

class BCDTest : public ::testing::TestWithParam<BCDCase> {};

TEST_P(BCDTest, WritesAndReads) {
  const BCDCase& c = GetParam();
  // The filler shows up in the comparison if a leading zero byte is left unwritten.
  Bytes packed(c.Packed.size(), 0xEE);
  CurrToBCDBuf(Currency::FromRaw(c.Raw), packed.data(), c.Size, c.Decimals);
  EXPECT_EQ(packed, c.Packed);
  EXPECT_EQ(BCDBufToCurr(c.Packed.data(), c.Size, c.Decimals).Raw(), c.ReadRaw);
}

// A size of 4 holds 2 * 4 - 1 = 7 digits: -1234500 is -123.45, which at two decimals is 12345 and
// a D. A size of 3 keeps the low five digits, so 123456 becomes 23456.
INSTANTIATE_TEST_SUITE_P(
    Layouts, BCDTest,
    ::testing::Values(
        BCDCase{"NegativeTwoDecimals", -1234500, 4, 2, {0x00, 0x12, 0x34, 0x5D}, -1234500},
        BCDCase{"FourDecimals", 12345, 4, 4, {0x00, 0x12, 0x34, 0x5F}, 12345},
        BCDCase{"MoreDecimalsThanCurrency", 15000, 4, 6, {0x15, 0x00, 0x00, 0x0F}, 15000},
        BCDCase{"RescaleTruncatesTowardZero", -127000, 3, 0, {0x00, 0x01, 0x2D}, -120000},
        BCDCase{"HighDigitsDropped", 1234560000, 3, 0, {0x23, 0x45, 0x6F}, 234560000},
        BCDCase{"Zero", 0, 3, 0, {0x00, 0x00, 0x0F}, 0},
        BCDCase{"SingleByte", 70000, 1, 0, {0x7F}, 70000}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(BCDRead, EachDecimalPlaceRoundsHalfToEven) {
  // 0.12345 and 0.12355 end on a tie at the fourth decimal.
  const Bytes down{0x12, 0x34, 0x5F};
  const Bytes up{0x12, 0x35, 0x5F};
  // 1234.5 goes to the even 1234, and 1235.5 to the even 1236.
  EXPECT_EQ(BCDBufToCurr(down.data(), 3, 5).Raw(), 1234);
  EXPECT_EQ(BCDBufToCurr(up.data(), 3, 5).Raw(), 1236);
  // 0.012346: 1234.6 rounds to 1235, then 123.5 to 124 (one rounding would give 123).
  const Bytes twice{0x12, 0x34, 0x6F};
  EXPECT_EQ(BCDBufToCurr(twice.data(), 3, 6).Raw(), 124);
}

TEST(BCDRead, ValueOutsideCurrencyRaises) {
  // Twelve bytes give 23 digits. With 12 decimals, 11 of them are left before the point, which
  // currency can hold.
  const Bytes nines(12, 0x99);
  EXPECT_THROW(BCDBufToCurr(nines.data(), 12, 0), EOverflow);
  // Enough decimals bring the same digits back into range.
  EXPECT_NO_THROW(BCDBufToCurr(nines.data(), 12, 12));
}

TEST(BCDRoundTrip, EverySizeReadsBackWhatWasWritten) {
  for (int size : {1, 2, 10, 32, 33, 40, 64}) {
    for (int64_t raw :
         {int64_t{0}, int64_t{-98765432}, int64_t{5}, MinCurrency.Raw(), MaxCurrency.Raw()}) {
      const int digits = 2 * size - 1;
      // Any 64-bit integer fits in 19 digits, reached at size 10. Smaller sizes are tested with 0
      // and 5 alone.
      if (digits < 19 && (raw > 10000 || raw < -10000)) continue;  // would lose digits
      Bytes packed(size, 0);
      CurrToBCDBuf(Currency::FromRaw(raw), packed.data(), size, 4);
      EXPECT_EQ(BCDBufToCurr(packed.data(), size, 4).Raw(), raw) << "size " << size;
    }
  }
}

TEST(BCDSize, BelowOneWritesNothingAndReadsZero) {
  Bytes packed{0xEE};
  CurrToBCDBuf(Currency(5), packed.data(), 0, 0);
  EXPECT_EQ(packed, Bytes{0xEE});
  EXPECT_EQ(BCDBufToCurr(packed.data(), 0, 0).Raw(), 0);
}

}  // namespace
}  // namespace btrv
