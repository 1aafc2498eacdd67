// The read-ahead list of a table: the entries of extended replies, exactly as they arrive
// (16-bit length, 4-byte position, record data), handed out oldest first.
//
// The entries are copied end to end into one buffer that is reused from block to block,
// so that once it has grown to the size of a reply, reading ahead allocates nothing per
// record. Not thread-safe: one list per table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace btrv {

class TReadAheadList {
 public:
  bool empty() const { return next_ == starts_.size(); }
  std::size_t size() const { return starts_.size() - next_; }
  void clear() {
    bytes_.clear();
    starts_.clear();
    next_ = 0;
  }
  // Appends one entry of Length bytes (its header included).
  void Add(const uint8_t* Entry, std::size_t Length) {
    if (empty()) clear();
    starts_.push_back(bytes_.size());
    bytes_.insert(bytes_.end(), Entry, Entry + Length);
  }
  // Removes the oldest entry and returns it; it stays valid until the next Add or clear.
  // The list must not be empty.
  const uint8_t* TakeFront() { return bytes_.data() + starts_[next_++]; }

 private:
  std::vector<uint8_t> bytes_;
  std::vector<std::size_t> starts_;
  std::size_t next_ = 0;
};

}  // namespace btrv
