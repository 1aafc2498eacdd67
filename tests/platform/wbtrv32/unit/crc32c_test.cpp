// The engine's CRC-32C against the polynomial worked bit by bit, over lengths that
// cross every way the fast paths split a buffer (three runs, rounds of them, tails).
#include "platform/wbtrv32/crc32c.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace wbtrv {
namespace {

uint32_t BitByBit(const uint8_t* p, size_t n) {
  uint32_t crc = ~0u;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ ((crc & 1) ? 0x82F63B78u : 0);
  }
  return ~crc;
}

TEST(Crc32c, MatchesThePolynomialAtEveryLengthAndAlignment) {
  EXPECT_EQ(Crc32c("123456789", 9), 0xE3069283u);  // the published check value
  std::mt19937 rng(3);
  std::vector<uint8_t> bytes(4200);
  for (auto& b : bytes) b = uint8_t(rng());
  for (size_t n = 0; n <= 2100; ++n) {
    const size_t at = n % 7;
    ASSERT_EQ(Crc32c(bytes.data() + at, n), BitByBit(bytes.data() + at, n)) << "length " << n;
  }
  ASSERT_EQ(Crc32c(bytes.data(), bytes.size()), BitByBit(bytes.data(), bytes.size()));
}

TEST(Crc32c, ThreeAtOnceGiveEachBuffersOwn) {
  std::mt19937 rng(5);
  std::vector<uint8_t> bytes(3000);
  for (auto& b : bytes) b = uint8_t(rng());
  for (int round = 0; round < 500; ++round) {
    const uint8_t* data[3];
    size_t n[3];
    for (int i = 0; i < 3; ++i) {
      n[i] = rng() % (round % 2 ? 120 : 1000);
      data[i] = bytes.data() + rng() % (bytes.size() - n[i]);
    }
    uint32_t out[3];
    Crc32c3(data, n, out);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(out[i], BitByBit(data[i], n[i])) << "length " << n[i];
  }
}

}  // namespace
}  // namespace wbtrv
