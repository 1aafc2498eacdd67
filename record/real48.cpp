/*
 * Converts between doubles and the 6-byte real by splitting a value into exponent and fraction
 * with frexp and joining them again with ldexp. The leading 1 of the mantissa is implied: it is
 * added on reading and dropped on writing.
 */
#include "record/real48.h"

#include <cmath>

#include "platform/rtl/exceptions.h"

namespace btrv {
namespace {

constexpr int kExponentBias = 129;
constexpr int kFractionBits = 39;
constexpr uint8_t kSignBit = 0x80;
constexpr int kSignByte = 5;
constexpr std::uint64_t kFractionOne = std::uint64_t{1} << kFractionBits;

}  // namespace

double Real48ToDouble(const uint8_t* Bytes) {
  const int exponent = Bytes[0];
  if (exponent == 0) return 0.0;
  std::uint64_t fraction = Bytes[kSignByte] & ~kSignBit;
  for (int i = kSignByte - 1; i >= 1; --i) fraction = fraction << 8 | Bytes[i];
  const double magnitude = std::ldexp(static_cast<double>(kFractionOne + fraction),
                                      exponent - kExponentBias - kFractionBits);
  return (Bytes[kSignByte] & kSignBit) != 0 ? -magnitude : magnitude;
}

void DoubleToReal48(double Value, uint8_t* Bytes) {
  if (std::isnan(Value)) throw EInvalidOp();
  if (std::isinf(Value)) throw EOverflow();
  for (int i = 0; i < kReal48Size; ++i) Bytes[i] = 0;
  if (Value == 0.0) return;
  int binaryExponent = 0;
  // |Value| = m * 2^binaryExponent with m in [0.5, 1): the leading 1 of the 6-byte form
  // is 2m, so the stored exponent is binaryExponent - 1 + bias.
  const double m = std::frexp(std::fabs(Value), &binaryExponent);
  int exponent = binaryExponent - 1 + kExponentBias;
  auto fraction = static_cast<std::uint64_t>(std::nearbyint(std::ldexp(2 * m - 1, kFractionBits)));
  // A fraction just below 1 can round up to a full 2^39; it then becomes 0 and the exponent takes
  // the carry, which is why the range checks come after this step.
  if (fraction == kFractionOne) {
    fraction = 0;
    ++exponent;
  }
  if (exponent > 255) throw EOverflow();
  if (exponent < 1) return;  // below the smallest magnitude of the format
  // For -1.5, m is 0.75 and the exponent 129, so the bytes are 81 00 00 00 00 C0 in hex.
  Bytes[0] = static_cast<uint8_t>(exponent);
  for (int i = 1; i <= kSignByte; ++i) {
    Bytes[i] = static_cast<uint8_t>(fraction & 0xFF);
    fraction >>= 8;
  }
  if (Value < 0) Bytes[kSignByte] |= kSignBit;
}

}  // namespace btrv
