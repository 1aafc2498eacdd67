// The 6-byte real: the stored form of btReal48 fields.
//
//   byte 0       exponent biased by 129; 0 means the value 0
//   bytes 1..5   fraction of 39 bits, least significant byte first (bits 0..38)
//   byte 5 bit 7 sign, 1 = negative
//
// value = (-1)^sign * (1 + fraction / 2^39) * 2^(exponent - 129)
//
// Every 6-byte real is exactly a double; the way back rounds the double's fraction to
// 39 bits (to nearest, ties to even).
#pragma once

#include <array>
#include <cstdint>

namespace btrv {

inline constexpr int kReal48Size = 6;
using TReal48Bytes = std::array<uint8_t, kReal48Size>;

// The double of the 6 bytes at Bytes.
double Real48ToDouble(const uint8_t* Bytes);

// Writes Value as a 6-byte real into Bytes. Values too small in magnitude for the
// format (below 2^-128) become 0. Raises EOverflow for a value too large for it (from
// 2^127 on, infinities included) and EInvalidOp for a NaN.
void DoubleToReal48(double Value, uint8_t* Bytes);

}  // namespace btrv
