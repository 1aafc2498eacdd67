#include "filter/boolean_stack.h"

#include <cassert>

namespace btrv {

void TdsBooleanStack::SetStackLength(std::uint32_t Value) {
  capacity_ = Value;
  Reset();
}

void TdsBooleanStack::Reset() {
  storage_ = std::make_unique<std::uint8_t[]>(capacity_);
  top_ = 0;
}

void TdsBooleanStack::Push(bool Value) {
  assert(top_ < capacity_);
  storage_[top_++] = Value ? 1 : 0;
}

bool TdsBooleanStack::Pop() {
  assert(top_ > 0);
  return storage_[--top_] != 0;
}

}  // namespace btrv
