// Packed decimals: the stored form of btBCD fields.
//
// A packed decimal of Size bytes holds 2 * Size - 1 decimal digits and a sign, two
// digits to a byte, the more significant one in the high nibble:
//
//   byte 0          byte 1          ...   byte Size-1
//   [d0   | d1  ]   [d2   | d3  ]   ...   [d(2*Size-2) | sign]
//
// d0 is the most significant digit; the low nibble of the last byte is the sign, 0x0F
// for positive and zero, 0x0D for negative (reading takes any other nibble as
// positive). The digits, read as an integer D, give the value D / 10^Decimals.
//
// Values pass through Currency (a 64-bit integer holding the value times 10,000).
#pragma once

#include <cstdint>

#include "platform/rtl/currency.h"

namespace btrv {

// Nibble values of the sign.
inline constexpr uint8_t kBCDPositive = 0x0F;
inline constexpr uint8_t kBCDNegative = 0x0D;

// Writes Value into the Size bytes at Buf as a packed decimal with Decimals places.
// The value is first rescaled from four to Decimals places (truncating toward zero
// when Decimals is below 4); digits that do not fit are dropped without notice. Size
// below 1 writes nothing.
void CurrToBCDBuf(Currency Value, void* Buf, int Size, int Decimals);

// Reads the packed decimal of Size bytes with Decimals places at Buf. Nibbles above 9
// are not rejected and count with their value. The scaled value is divided by 10 once
// per decimal place, each step rounded to the nearest with ties to even. Raises
// EOverflow when the value lies outside the range of Currency. Size below 1 reads 0.
Currency BCDBufToCurr(const void* Buf, int Size, int Decimals);

}  // namespace btrv
