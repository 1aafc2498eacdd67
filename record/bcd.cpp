#include "record/bcd.h"

#include <limits>
#include <vector>

#include "platform/rtl/exceptions.h"

namespace btrv {
namespace {

constexpr int kCurrencyDecimals = 4;

// A non-negative integer as decimal digits, most significant first. Packed decimals
// have up to 127 digits, more than any machine integer holds, and their nibbles may
// exceed 9, so the reader works on digits.
class DecimalDigits {
 public:
  // this = this * 10^Shift + Value, for a Value below 10^Shift * 10.
  void Append(int Shift, int Value) {
    for (int i = 0; i < Shift; ++i) digits_.push_back(0);
    AddAtEnd(Value);
  }
  // this = round(this / 10), ties to even.
  void DivideBy10Rounded() {
    if (digits_.empty()) return;
    const int dropped = digits_.back();
    digits_.pop_back();
    const bool odd = !digits_.empty() && digits_.back() % 2 != 0;
    if (dropped > 5 || (dropped == 5 && odd)) AddAtEnd(1);
  }
  // The value as an unsigned 64-bit integer; false when it does not fit.
  bool ToUInt64(std::uint64_t& Result) const {
    Result = 0;
    for (int d : digits_) {
      if (Result > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return false;
      Result = Result * 10 + d;
    }
    return true;
  }

 private:
  void AddAtEnd(int Value) {
    for (auto it = digits_.rbegin(); Value != 0 && it != digits_.rend(); ++it) {
      Value += *it;
      *it = Value % 10;
      Value /= 10;
    }
    for (; Value != 0; Value /= 10) digits_.insert(digits_.begin(), Value % 10);
  }
  std::vector<int> digits_;
};

}  // namespace

void CurrToBCDBuf(Currency Value, void* Buf, int Size, int Decimals) {
  if (Size < 1) return;
  auto* bytes = static_cast<uint8_t*>(Buf);
  // The rescale has no overflow check: wrap-around arithmetic keeps it defined.
  std::uint64_t bits = static_cast<std::uint64_t>(Value.Raw());
  for (int i = kCurrencyDecimals; i < Decimals; ++i) bits *= 10;
  auto v = static_cast<std::int64_t>(bits);
  for (int i = Decimals; i < kCurrencyDecimals; ++i) v /= 10;
  const bool negative = v < 0;
  // The magnitude, also of the most negative value.
  std::uint64_t digits =
      negative ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  // The last byte carries the least significant digit at every size, as the reader
  // expects, so that any size reads back what was written.
  uint8_t& last = bytes[Size - 1];
  last = negative ? kBCDNegative : kBCDPositive;
  last = static_cast<uint8_t>(last + (digits % 10) * 16);
  digits /= 10;
  for (int i = Size - 2; i >= 0; --i) {
    uint8_t b = static_cast<uint8_t>(digits % 10);
    digits /= 10;
    b = static_cast<uint8_t>(b + (digits % 10) * 16);
    digits /= 10;
    bytes[i] = b;
  }
}

Currency BCDBufToCurr(const void* Buf, int Size, int Decimals) {
  if (Size < 1) return Currency();
  const auto* bytes = static_cast<const uint8_t*>(Buf);
  DecimalDigits a;
  for (int i = 0; i < Size - 1; ++i) a.Append(2, (bytes[i] >> 4) * 10 + (bytes[i] & 0x0F));
  a.Append(1, bytes[Size - 1] >> 4);
  // A times 10,000, divided by ten once per decimal place.
  a.Append(kCurrencyDecimals, 0);
  for (int i = 0; i < Decimals; ++i) a.DivideBy10Rounded();
  const bool negative = (bytes[Size - 1] & 0x0F) == kBCDNegative;
  std::uint64_t magnitude = 0;
  const std::uint64_t limit =
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
  if (!a.ToUInt64(magnitude) || magnitude > limit) throw EOverflow();
  const std::int64_t raw =
      negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  return Currency::FromRaw(raw);
}

}  // namespace btrv
