// Currency: a fixed-point money value.
//
// A Currency holds a signed 64-bit integer counting units of 1/10,000, so values from
// -922,337,203,685,477.5808 to 922,337,203,685,477.5807 are exact to four decimals.
// Record images store it in exactly that form (Raw()/FromRaw()).
//
// Conversion rules (the framework's):
//   - from a double: the exact binary value times 10,000 rounded to the nearest integer,
//     ties to even (0.03125 -> 0.0312, 0.09375 -> 0.0938; 0.00005 is slightly above half
//     a unit in binary and gives 0.0001); NaN raises EInvalidOp, a value outside the
//     range EOverflow;
//   - to a double: the integer divided by 10,000 (the nearest double);
//   - arithmetic is exact where the result is representable; products and quotients
//     keep four decimals, rounded half to even; a result outside the range raises
//     EOverflow, a division by zero EZeroDivide.
// Round and Trunc are the framework's integer conversions of a floating value: Round
// rounds to nearest with ties to even (banker's rounding: Round(2.5) = 2, Round(3.5) = 4),
// Trunc drops the fraction; both raise EInvalidOp for NaN or a result outside Int64.
#pragma once

#include <compare>
#include <cstdint>

namespace btrv::rtl {

class Currency {
 public:
  static constexpr int64_t Scale = 10000;

  constexpr Currency() = default;
  // A whole number of currency units (Currency(12) is 12.0000).
  constexpr explicit Currency(int Value) : raw_(static_cast<int64_t>(Value) * Scale) {}

  // The value whose stored integer is Raw (FromRaw(15000) is 1.5).
  static constexpr Currency FromRaw(int64_t Raw) {
    Currency C;
    C.raw_ = Raw;
    return C;
  }
  // A whole number of units; raises EOverflow outside the range.
  static Currency FromInt64(int64_t Value);
  // Rounds half to even at four decimals; raises EInvalidOp for NaN, EOverflow outside
  // the range (infinities included).
  static Currency FromDouble(double Value);

  constexpr int64_t Raw() const { return raw_; }
  double ToDouble() const { return static_cast<double>(raw_) / Scale; }

  Currency operator-() const;
  Currency& operator+=(Currency Other);
  Currency& operator-=(Currency Other);
  Currency& operator*=(Currency Other);
  Currency& operator/=(Currency Other);

  friend Currency operator+(Currency A, Currency B) { return A += B; }
  friend Currency operator-(Currency A, Currency B) { return A -= B; }
  friend Currency operator*(Currency A, Currency B) { return A *= B; }
  friend Currency operator/(Currency A, Currency B) { return A /= B; }
  friend constexpr bool operator==(Currency A, Currency B) = default;
  friend constexpr std::strong_ordering operator<=>(Currency A, Currency B) = default;

 private:
  int64_t raw_ = 0;
};

// The smallest and largest Currency values.
inline constexpr Currency MinCurrency = Currency::FromRaw(INT64_MIN);
inline constexpr Currency MaxCurrency = Currency::FromRaw(INT64_MAX);

// Nearest integer, ties to even. Raises EInvalidOp for NaN or outside Int64.
int64_t Round(double Value);
// The integer part. Raises EInvalidOp for NaN or outside Int64.
int64_t Trunc(double Value);

}  // namespace btrv::rtl

namespace btrv {
using namespace rtl;
}
