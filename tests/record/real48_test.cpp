/*
 * Checks the six-byte real format against double in both directions. The first byte is the
 * exponent plus 129, the top bit of the last byte is the sign, and the other 39 bits are the
 * fraction without its leading 1. Fixed cases pin the layout, then come rounding, range limits and
 * a random round trip.
 */
#include "record/real48.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "platform/rtl/exceptions.h"
#include "tests/support/test_seed.h"

namespace btrv {
namespace {

TReal48Bytes Encode(double Value) {
  TReal48Bytes bytes{};
  DoubleToReal48(Value, bytes.data());
  return bytes;
}

struct Real48Case {
  const char* Name;
  double Value;
  TReal48Bytes Bytes;
};

class Real48Test : public ::testing::TestWithParam<Real48Case> {};

TEST_P(Real48Test, EncodesAndDecodes) {
  const Real48Case& c = GetParam();
  EXPECT_EQ(Encode(c.Value), c.Bytes);
  EXPECT_EQ(Real48ToDouble(c.Bytes.data()), c.Value);
}

// Ten is 1.25 * 2^3: the exponent byte is 129 + 3 = 0x84, and the fraction 0.25 sets bit 0x20 of
// the last byte.
INSTANTIATE_TEST_SUITE_P(
    Values, Real48Test,
    ::testing::Values(Real48Case{"One", 1.0, {0x81, 0, 0, 0, 0, 0}},
                      Real48Case{"MinusOneAndAHalf", -1.5, {0x81, 0, 0, 0, 0, 0xC0}},
                      Real48Case{"Half", 0.5, {0x80, 0, 0, 0, 0, 0}},
                      Real48Case{"Ten", 10.0, {0x84, 0, 0, 0, 0, 0x20}},
                      Real48Case{"NullMarker", -std::ldexp(1.0, -128), {0x01, 0, 0, 0, 0, 0x80}},
                      Real48Case{"Largest",
                                 std::ldexp(2.0 - std::ldexp(1.0, -39), 126),
                                 {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
                      Real48Case{"Zero", 0.0, {0, 0, 0, 0, 0, 0}}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(Real48, FractionRoundsToThirtyNineBitsHalfToEven) {
  // The last fraction bit is worth 2^-39. Half of it falls back to the even 0, and one and a half
  // go up to the even 2, which is 2^-38.
  EXPECT_EQ(Real48ToDouble(Encode(1.0 + std::ldexp(1.0, -40)).data()), 1.0);
  EXPECT_EQ(Real48ToDouble(Encode(1.0 + 3 * std::ldexp(1.0, -40)).data()),
            1.0 + std::ldexp(1.0, -38));
  // Rounding up all the way carries into the exponent.
  EXPECT_EQ(Encode(2.0 - std::ldexp(1.0, -45)), (TReal48Bytes{0x82, 0, 0, 0, 0, 0}));
}

TEST(Real48, OutOfRangeValues) {
  // The top exponent byte, 255, stands for 2^126, so 2^127 overflows. 2^-129 would need byte 0,
  // which means zero, and so becomes zero without an error.
  EXPECT_THROW(Encode(std::ldexp(1.0, 127)), EOverflow);
  EXPECT_THROW(Encode(-std::numeric_limits<double>::infinity()), EOverflow);
  EXPECT_THROW(Encode(std::numeric_limits<double>::quiet_NaN()), EInvalidOp);
  EXPECT_EQ(Encode(std::ldexp(1.0, -129)), TReal48Bytes{});
  EXPECT_EQ(Encode(-0.0), TReal48Bytes{});
}

TEST(Real48, EveryStoredValueSurvivesTheDouble) {
  const btrv::testing::TestSeed seed;
  std::mt19937 random(static_cast<std::uint32_t>(seed.Value()));
  std::uniform_int_distribution<int> byte(0, 255);
  for (int i = 0; i < 2000; ++i) {
    TReal48Bytes stored;
    for (uint8_t& b : stored) b = static_cast<uint8_t>(byte(random));
    // With exponent byte 0 the value is zero whatever the other bytes hold, and they would come
    // back as zeros.
    if (stored[0] == 0) stored[0] = 1;
    ASSERT_EQ(Encode(Real48ToDouble(stored.data())), stored);
  }
}

}  // namespace
}  // namespace btrv
