// Little-endian and big-endian loads and stores on unaligned byte buffers.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace wbtrv {

// memcpy that accepts null pointers when there is nothing to copy.
inline void CopyBytes(void* dst, const void* src, size_t n) {
  if (n) std::memcpy(dst, src, n);
}

// On a little-endian machine the little-endian forms are plain unaligned moves and the
// big-endian ones a byte swap; these run for every record a scan passes.
namespace bytes_detail {
constexpr bool kLittle = std::endian::native == std::endian::little;
template <class T>
inline T Load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class T>
inline void Store(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}
}  // namespace bytes_detail

inline uint16_t LoadLe16(const uint8_t* p) {
  if constexpr (bytes_detail::kLittle) return bytes_detail::Load<uint16_t>(p);
  return uint16_t(p[0] | (p[1] << 8));
}
inline uint32_t LoadLe32(const uint8_t* p) {
  if constexpr (bytes_detail::kLittle) return bytes_detail::Load<uint32_t>(p);
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t LoadLe64(const uint8_t* p) {
  return uint64_t(LoadLe32(p)) | uint64_t(LoadLe32(p + 4)) << 32;
}
inline void StoreLe16(uint8_t* p, uint16_t v) {
  if constexpr (bytes_detail::kLittle) return bytes_detail::Store(p, v);
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void StoreLe32(uint8_t* p, uint32_t v) {
  if constexpr (bytes_detail::kLittle) return bytes_detail::Store(p, v);
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void StoreLe64(uint8_t* p, uint64_t v) {
  StoreLe32(p, uint32_t(v));
  StoreLe32(p + 4, uint32_t(v >> 32));
}
inline void StoreBe32(uint8_t* p, uint32_t v) {
  if constexpr (bytes_detail::kLittle) return bytes_detail::Store(p, __builtin_bswap32(v));
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}
inline uint32_t LoadBe32(const uint8_t* p) {
  if constexpr (bytes_detail::kLittle) return __builtin_bswap32(bytes_detail::Load<uint32_t>(p));
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

}  // namespace wbtrv
