// TdsBooleanStack: the stack of truth values on which a compiled filter is evaluated.
//
// One byte per value in one heap block owned by the stack. Push and Pop check no bounds:
// the evaluator sizes the stack to the number of entries of the list it evaluates, and a
// postfix list of n entries never holds more than n values (each comparison pushes one,
// each operator pops at least as many as it pushes). Debug builds assert it.
#pragma once

#include <cassert>
#include <cstdint>
#include <memory>

#include "platform/rtl/object.h"

namespace btrv {

class TdsBooleanStack : public rtl::TObject {
 public:
  TdsBooleanStack() = default;
  std::string ClassName() const override { return "TdsBooleanStack"; }

  // Sets the capacity (in values) and calls Reset.
  void SetStackLength(std::uint32_t Value);
  // Reallocates the storage to the capacity and empties the stack.
  void Reset();
  // Empties the stack, keeping its storage.
  void Empty() { top_ = 0; }
  std::uint32_t GetStackLength() const { return capacity_; }
  // Precondition: fewer values held than the capacity. Inline: the filter pushes and
  // pops once per comparison of every record it judges.
  void Push(bool Value) {
    assert(top_ < capacity_);
    storage_[top_++] = Value ? 1 : 0;
  }
  // Precondition: at least one value held.
  bool Pop() {
    assert(top_ > 0);
    return storage_[--top_] != 0;
  }
  // The number of values held.
  int GetPosition() const { return static_cast<int>(top_); }

 private:
  std::uint32_t capacity_ = 0;
  std::uint32_t top_ = 0;  // index of the next free byte
  std::unique_ptr<std::uint8_t[]> storage_;
};

}  // namespace btrv
