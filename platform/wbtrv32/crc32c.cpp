#include "platform/wbtrv32/crc32c.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace wbtrv {
namespace {

constexpr uint32_t kPolynomial = 0x82F63B78u;  // reflected 0x1EDC6F41

constexpr std::array<uint32_t, 256> MakeTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ ((c & 1) ? kPolynomial : 0);
    table[i] = c;
  }
  return table;
}
constexpr std::array<uint32_t, 256> kTable = MakeTable();

uint32_t TableCrc(uint32_t crc, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) crc = kTable[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

#if defined(__x86_64__)
__attribute__((target("sse4.2"), always_inline)) inline uint32_t HardwareCrc(uint32_t crc,
                                                                             const uint8_t* p,
                                                                             size_t n) {
  uint64_t c = crc;
  for (; n >= 8; n -= 8, p += 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    c = _mm_crc32_u64(c, word);
  }
  uint32_t c32 = uint32_t(c);
  for (; n > 0; --n, ++p) c32 = _mm_crc32_u8(c32, *p);
  return c32;
}

__attribute__((target("sse4.2"))) uint32_t HardwareCrcOf(const uint8_t* p, size_t n) {
  return ~HardwareCrc(~0u, p, n);
}

// The tails inline: the three buffers are most often of one length, with no tail.
__attribute__((target("sse4.2"))) void HardwareCrc3(const uint8_t* const data[3], const size_t n[3],
                                                    uint32_t out[3]) {
  uint64_t a = ~0u, b = ~0u, c = ~0u;
  const uint8_t *pa = data[0], *pb = data[1], *pc = data[2];
  size_t common = std::min(n[0], std::min(n[1], n[2])) / 8 * 8;
  for (size_t at = 0; at < common; at += 8) {
    uint64_t wa, wb, wc;
    std::memcpy(&wa, pa + at, 8);
    std::memcpy(&wb, pb + at, 8);
    std::memcpy(&wc, pc + at, 8);
    a = _mm_crc32_u64(a, wa);
    b = _mm_crc32_u64(b, wb);
    c = _mm_crc32_u64(c, wc);
  }
  out[0] = ~HardwareCrc(uint32_t(a), pa + common, n[0] - common);
  out[1] = ~HardwareCrc(uint32_t(b), pb + common, n[1] - common);
  out[2] = ~HardwareCrc(uint32_t(c), pc + common, n[2] - common);
}

const bool kHardware = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse4.2") != 0;
}();
#endif

}  // namespace

uint32_t Crc32c(const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
#if defined(__x86_64__)
  if (kHardware) return HardwareCrcOf(p, n);
#endif
  return ~TableCrc(~0u, p, n);
}

void Crc32c3(const uint8_t* const data[3], const size_t n[3], uint32_t out[3]) {
#if defined(__x86_64__)
  if (kHardware) return HardwareCrc3(data, n, out);
#endif
  for (int i = 0; i < 3; ++i) out[i] = Crc32c(data[i], n[i]);
}

}  // namespace wbtrv
