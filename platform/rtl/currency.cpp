#include "platform/rtl/currency.h"

#include <cmath>
#include <limits>

#include "platform/rtl/exceptions.h"

namespace btrv::rtl {
namespace {

using Wide = __int128;

constexpr double kTwoPow63 = 9223372036854775808.0;

Currency Checked(Wide Raw) {
  if (Raw < std::numeric_limits<int64_t>::min() || Raw > std::numeric_limits<int64_t>::max())
    throw EOverflow();
  return Currency::FromRaw(static_cast<int64_t>(Raw));
}

// Nearest integer of a double known to be well inside the Int64 range, ties to even.
// Written out rather than left to the floating-point environment's rounding mode.
double RoundHalfEven(double Value) {
  const double Floor = std::floor(Value);
  const double Diff = Value - Floor;
  if (Diff > 0.5) return Floor + 1.0;
  if (Diff < 0.5) return Floor;
  return std::fmod(Floor, 2.0) == 0.0 ? Floor : Floor + 1.0;
}

// Quotient of Num / Den rounded to nearest, ties to even. Den != 0.
Wide DivideHalfEven(Wide Num, Wide Den) {
  Wide Q = Num / Den;
  Wide R = Num % Den;
  if (R == 0) return Q;
  const bool Negative = (Num < 0) != (Den < 0);
  const Wide TwiceR = (R < 0 ? -R : R) * 2;
  const Wide AbsDen = Den < 0 ? -Den : Den;
  if (TwiceR > AbsDen || (TwiceR == AbsDen && (Q % 2) != 0)) Q += Negative ? -1 : 1;
  return Q;
}

}  // namespace

Currency Currency::FromInt64(int64_t Value) {
  return Checked(static_cast<Wide>(Value) * Scale);
}

Currency Currency::FromDouble(double Value) {
  if (std::isnan(Value)) throw EInvalidOp();
  if (!(std::fabs(Value) < kTwoPow63 / Scale + 1.0)) throw EOverflow();
  // Split so the product with 10,000 is rounded from its exact value: the integral part
  // scales exactly in 128 bits, the fraction's product error is recovered with fma.
  const double Whole = std::trunc(Value);
  const double Fraction = Value - Whole;
  const double Product = Fraction * Scale;
  const double Error = std::fma(Fraction, static_cast<double>(Scale), -Product);
  double Rounded = RoundHalfEven(Product);
  if (Product - std::floor(Product) == 0.5 && Error != 0.0)
    Rounded = Error > 0.0 ? std::floor(Product) + 1.0 : std::floor(Product);
  return Checked(static_cast<Wide>(static_cast<int64_t>(Whole)) * Scale +
                 static_cast<Wide>(Rounded));
}

Currency Currency::operator-() const {
  return Checked(-static_cast<Wide>(raw_));
}

Currency& Currency::operator+=(Currency Other) {
  *this = Checked(static_cast<Wide>(raw_) + Other.raw_);
  return *this;
}

Currency& Currency::operator-=(Currency Other) {
  *this = Checked(static_cast<Wide>(raw_) - Other.raw_);
  return *this;
}

Currency& Currency::operator*=(Currency Other) {
  *this = Checked(DivideHalfEven(static_cast<Wide>(raw_) * Other.raw_, Scale));
  return *this;
}

Currency& Currency::operator/=(Currency Other) {
  if (Other.raw_ == 0) throw EZeroDivide();
  *this = Checked(DivideHalfEven(static_cast<Wide>(raw_) * Scale, Other.raw_));
  return *this;
}

int64_t Round(double Value) {
  if (std::isnan(Value) || !(Value >= -kTwoPow63 && Value < kTwoPow63)) throw EInvalidOp();
  if (std::fabs(Value) >= 4503599627370496.0) return static_cast<int64_t>(Value);  // 2^52
  return static_cast<int64_t>(RoundHalfEven(Value));
}

int64_t Trunc(double Value) {
  if (std::isnan(Value) || !(Value >= -kTwoPow63 && Value < kTwoPow63)) throw EInvalidOp();
  return static_cast<int64_t>(std::trunc(Value));
}

}  // namespace btrv::rtl
