// An ordered set of fixed-size slots in memory, for a transaction's write set: each slot
// is a key of keySize bytes, ordered as bytes (memcmp), followed by valueSize bytes of
// value. A B+ tree whose nodes come from an arena and are never freed one by one, so a
// large write set is built and dropped without a heap allocation per slot, and a slot
// costs its bytes plus the slack of its leaf: leaves split in halves (about 70 % full
// under random inserts), except the last one, which ascending keys fill before it splits.
// Erase leaves a leaf as it is, even empty: the tree never shrinks.
//
// Probes (lookups and bounds) may be of any length; a shorter one orders before every
// key it is a prefix of, so LowerBound(prefix) is the first key starting with it, if any.
// Pointers to values and Pos stay valid until the next Insert or Erase. Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <string_view>

namespace wbtrv {

class SlotTree {
  struct Leaf;

 public:
  // A slot of the tree, or none (false).
  struct Pos {
    Leaf* leaf = nullptr;
    uint32_t index = 0;
    explicit operator bool() const { return leaf != nullptr; }
  };

  SlotTree(std::pmr::memory_resource* arena, size_t keySize, size_t valueSize);
  SlotTree(SlotTree&&) = default;
  SlotTree(const SlotTree&) = delete;
  SlotTree& operator=(const SlotTree&) = delete;

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  size_t keySize() const { return keySize_; }
  size_t valueSize() const { return valueSize_; }

  // The value of the slot whose key is key, or null.
  uint8_t* Find(std::string_view key) const;
  // The value of the slot whose key is key (keySize bytes), added with a zeroed value
  // when there was none (*added is then true).
  uint8_t* Insert(std::string_view key, bool* added);
  // The same, as the slot's place, from which its neighbours are one step away.
  Pos Place(std::string_view key, bool* added);
  // Removes the slot whose key is key, copying its value to value when not null; false
  // when there was none.
  bool Erase(std::string_view key, uint8_t* value = nullptr);

  Pos First() const;
  Pos Last() const;
  Pos LowerBound(std::string_view probe) const;  // the first slot at or after probe
  Pos UpperBound(std::string_view probe) const;  // the first slot after probe
  // Move p to the next (previous) slot; false, and p none, past the end.
  bool Next(Pos* p) const;
  bool Prev(Pos* p) const;
  std::string_view KeyAt(Pos p) const;
  uint8_t* ValueAt(Pos p) const;
  // Whether some slot's key starts with prefix.
  bool HasPrefix(std::string_view prefix) const;
  // Asks the processor for the leaf where key is or would go, so that an Insert or
  // Find of it soon after finds it in the cache (the inner nodes, few, stay there).
  void Prefetch(std::string_view key) const;

  // Calls f(key, value) for every slot in order.
  template <class F>
  void ForEach(F f) const {
    for (Pos p = First(); p; Next(&p)) f(KeyAt(p), ValueAt(p));
  }

  // Key comparisons made so far: the work of the searches, which a caller can bound.
  uint64_t comparisons() const { return comparisons_; }

 private:
  struct Inner;
  static constexpr int kMaxHeight = 32;
  struct Path {
    Inner* node[kMaxHeight];
    uint32_t child[kMaxHeight];
  };

  int Compare(const uint8_t* key, std::string_view probe) const;
  uint8_t* SlotAt(Leaf* leaf, uint32_t i) const;
  uint8_t* KeyOf(Inner* n, uint32_t i) const;
  void** Children(Inner* n) const;
  Leaf* NewLeaf();
  Inner* NewInner();
  Leaf* Descend(std::string_view probe, Path* path) const;
  // The first slot of leaf at or after index i, skipping emptied leaves.
  Pos Settle(Leaf* leaf, uint32_t i) const;
  // How many of count keys, stride bytes apart from first, lie below probe (or at it).
  uint32_t Rank(const uint8_t* first, size_t stride, uint32_t count, std::string_view probe,
                bool orEqual) const;
  uint32_t LowerIndex(Leaf* leaf, std::string_view probe) const;
  uint32_t UpperIndex(Leaf* leaf, std::string_view probe) const;
  // Splits a full leaf; returns the leaf and index where the new slot at index *at goes.
  Leaf* SplitLeaf(Leaf* leaf, uint32_t* at, std::string_view key, Path& path);
  // Adds separator and the node right of it to the parent of the node at level.
  void InsertInParent(Path& path, int level, const uint8_t* separator, void* right);
  void InsertAt(Inner* n, uint32_t at, const uint8_t* separator, void* right);

  std::pmr::memory_resource* arena_;
  size_t keySize_;
  size_t valueSize_;
  size_t slotSize_;
  uint32_t leafCap_;
  uint32_t innerCap_;
  size_t leafBytes_;
  size_t innerBytes_;
  void* root_ = nullptr;
  int height_ = 0;  // inner levels above the leaves
  Leaf* head_ = nullptr;
  Leaf* tail_ = nullptr;
  size_t size_ = 0;
  mutable uint64_t comparisons_ = 0;
};

}  // namespace wbtrv
