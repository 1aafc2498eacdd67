/*
 * Sizes and reallocates the filter's stack of truth values, dropping those held.
 */
#include "filter/boolean_stack.h"

namespace btrv {

void TdsBooleanStack::SetStackLength(std::uint32_t Value) {
  capacity_ = Value;
  Reset();
}

void TdsBooleanStack::Reset() {
  storage_ = std::make_unique<std::uint8_t[]>(capacity_);
  top_ = 0;
}

}  // namespace btrv
