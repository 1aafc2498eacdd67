#include "platform/wbtrv32/crc32c.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <nmmintrin.h>
#include <wmmintrin.h>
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

// One buffer as three runs side by side, joined by shifting the first two past the
// ones after them. A CRC is linear: the state after A then B is the state after A
// shifted past |B| zero bytes, xor B's own state from 0. Shifting is multiplying by
// x^(8|B|) mod the polynomial: one carry-less multiply by a constant and one crc32 of
// the product (which itself multiplies by x^32 and reduces; the product's bit order
// adds one more x), so the constant is x^(8|B| - 33).
constexpr size_t kMaxRunWords = 32;  // per run and round, in 8-byte words

// Bit i stands for x^(31-i): multiplying by x shifts right, x^32 reducing to the
// polynomial's other terms.
constexpr uint32_t TimesX(uint32_t v) {
  return (v >> 1) ^ ((v & 1) ? kPolynomial : 0);
}

// kShift[w] = x^(64w - 33): shifts a state past w words.
constexpr std::array<uint32_t, 2 * kMaxRunWords + 1> MakeShifts() {
  std::array<uint32_t, 2 * kMaxRunWords + 1> shifts{};
  uint32_t v = 1;  // x^31 = x^(64 - 33)
  for (size_t w = 1; w < shifts.size(); ++w) {
    shifts[w] = v;
    for (int k = 0; k < 64; ++k) v = TimesX(v);
  }
  return shifts;
}
constexpr std::array<uint32_t, 2 * kMaxRunWords + 1> kShift = MakeShifts();

__attribute__((target("sse4.2,pclmul"), always_inline)) inline uint32_t Shift(uint32_t state,
                                                                              uint32_t k) {
  __m128i product =
      _mm_clmulepi64_si128(_mm_cvtsi32_si128(int(state)), _mm_cvtsi32_si128(int(k)), 0);
  return uint32_t(_mm_crc32_u64(0, uint64_t(_mm_cvtsi128_si64(product))));
}

__attribute__((target("sse4.2,pclmul"))) uint32_t HardwareCrcOf(const uint8_t* p, size_t n) {
  uint32_t state = ~0u;
  // Below three words a run, the joins cost what they save.
  while (n >= 3 * 8 * 3) {
    const size_t words = std::min(n / 24, kMaxRunWords), run = 8 * words;
    uint64_t a = state, b = 0, c = 0;
    for (size_t at = 0; at < run; at += 8) {
      uint64_t wa, wb, wc;
      std::memcpy(&wa, p + at, 8);
      std::memcpy(&wb, p + run + at, 8);
      std::memcpy(&wc, p + 2 * run + at, 8);
      a = _mm_crc32_u64(a, wa);
      b = _mm_crc32_u64(b, wb);
      c = _mm_crc32_u64(c, wc);
    }
    state = Shift(uint32_t(a), kShift[2 * words]) ^ Shift(uint32_t(b), kShift[words]) ^ uint32_t(c);
    p += 3 * run;
    n -= 3 * run;
  }
  return ~HardwareCrc(state, p, n);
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
  return __builtin_cpu_supports("sse4.2") && __builtin_cpu_supports("pclmul");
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
