/*
 * Finds, adds and removes slots by walking from root_ down height_ levels of inner nodes to one
 * leaf, then searching inside that leaf. Descend and the index searches share Rank, and ordered
 * walks follow the links between leaves instead of going back up. Place is where the tree grows: a
 * full leaf splits, and the new separator climbs through the parents that Descend noted in a Path,
 * up to a new root if need be. Erase leaves separators and links alone, so the walking methods
 * have to step over empty leaves.
 */
#include "platform/wbtrv32/slot_tree.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace wbtrv {
namespace {

// Leaves of a few cache lines: a search in a leaf the caches do not hold misses few of
// them, and an insert moves little. Inner nodes are fewer and stay in the caches.
constexpr size_t kLeafBytes = 512;
constexpr size_t kInnerBytes = 2048;
// Large slots make a node bigger than its usual size so that it still holds this many; a split
// then leaves something in both halves.
constexpr uint32_t kMinFanout = 8;
// Separators are copied aside while nodes split; keys are at most this long.
constexpr size_t kMaxKeySize = 512;

}  // namespace

// Header of a leaf; its slots follow in the same allocation, packed and sorted by key. The links
// run in key order, and emptied leaves stay linked.
struct SlotTree::Leaf {
  uint32_t count;
  Leaf* prev;
  Leaf* next;
};

// count separators and count + 1 children: the keys of child i lie at or above
// separator i - 1 and below separator i.
struct SlotTree::Inner {
  uint32_t count;
  uint32_t unused;  // keeps the children after it aligned
};

SlotTree::SlotTree(std::pmr::memory_resource* arena, size_t keySize, size_t valueSize)
    : arena_(arena), keySize_(keySize), valueSize_(valueSize), slotSize_(keySize + valueSize) {
  // The upper limit protects the stack buffers that SplitLeaf and InsertInParent copy separators
  // into.
  if (keySize_ == 0 || keySize_ > kMaxKeySize) throw std::length_error("slot tree key size");
  leafBytes_ = std::max(kLeafBytes, sizeof(Leaf) + kMinFanout * slotSize_);
  // With 4-byte keys and 4-byte values on a 64-bit machine, the header takes 24 of 512 bytes and
  // leaves room for 61 slots.
  leafCap_ = uint32_t((leafBytes_ - sizeof(Leaf)) / slotSize_);
  const size_t child = sizeof(void*);
  innerBytes_ = std::max(kInnerBytes, sizeof(Inner) + child + kMinFanout * (child + keySize_));
  // One child more than separators is set aside first. For 4-byte keys and 8-byte pointers: (2048
  // - 8 - 8) / 12 = 169 separators and 170 children.
  innerCap_ = uint32_t((innerBytes_ - sizeof(Inner) - child) / (child + keySize_));
}

// Keys are short (4 to a few dozen bytes): words compared in place beat a call of memcmp.
__attribute__((always_inline)) inline int SlotTree::Compare(const uint8_t* key,
                                                          std::string_view probe) const {
  const auto* p = reinterpret_cast<const uint8_t*>(probe.data());
  size_t n = std::min(keySize_, probe.size());
  for (; n >= 8; n -= 8, key += 8, p += 8) {
    uint64_t a, b;
    std::memcpy(&a, key, 8);
    std::memcpy(&b, p, 8);
    // Swapping the bytes makes the first byte in memory the most significant on a little-endian
    // machine, so the numbers order as memcmp would.
    if (a != b) return __builtin_bswap64(a) < __builtin_bswap64(b) ? -1 : 1;
  }
  if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, key, 4);
    std::memcpy(&b, p, 4);
    if (a != b) return __builtin_bswap32(a) < __builtin_bswap32(b) ? -1 : 1;
    n -= 4, key += 4, p += 4;
  }
  for (; n > 0; --n, ++key, ++p) {
    if (*key != *p) return *key < *p ? -1 : 1;
  }
  // All shared bytes are equal, so the length decides: a probe that is a prefix of the key makes
  // the key the greater one.
  return keySize_ < probe.size() ? -1 : keySize_ > probe.size() ? 1 : 0;
}

uint8_t* SlotTree::SlotAt(Leaf* leaf, uint32_t i) const {
  return reinterpret_cast<uint8_t*>(leaf + 1) + size_t(i) * slotSize_;
}

void** SlotTree::Children(Inner* n) const {
  return reinterpret_cast<void**>(n + 1);
}

// Separators start after room for innerCap_ + 1 children, however many are in use, so adding a
// child never moves them as a block.
uint8_t* SlotTree::KeyOf(Inner* n, uint32_t i) const {
  return reinterpret_cast<uint8_t*>(Children(n) + innerCap_ + 1) + size_t(i) * keySize_;
}

SlotTree::Leaf* SlotTree::NewLeaf() {
  auto* leaf = static_cast<Leaf*>(arena_->allocate(leafBytes_, alignof(Leaf)));
  leaf->count = 0;
  leaf->prev = leaf->next = nullptr;
  return leaf;
}

SlotTree::Inner* SlotTree::NewInner() {
  auto* n = static_cast<Inner*>(arena_->allocate(innerBytes_, alignof(void*)));
  n->count = 0;
  return n;
}

// Needs a root; callers check root_ first. path may be null when nothing will split; otherwise
// entry 0 is the leaf's parent and entry height_ - 1 the root.
SlotTree::Leaf* SlotTree::Descend(std::string_view probe, Path* path) const {
  void* node = root_;
  for (int level = height_; level > 0; --level) {
    auto* n = static_cast<Inner*>(node);
    // The child left of the first separator above probe.
    uint32_t lo = Rank(KeyOf(n, 0), keySize_, n->count, probe, true);
    if (path) {
      path->node[level - 1] = n;
      path->child[level - 1] = lo;
    }
    node = Children(n)[lo];
  }
  return static_cast<Leaf*>(node);
}

// Binary search over sorted keys. For 10, 20, 30 and probe 20 the result is 1, or 2 with orEqual.
// It adds to comparisons_ even though it is const, so lookups write to the tree too.
uint32_t SlotTree::Rank(const uint8_t* first, size_t stride, uint32_t count,
                        std::string_view probe, bool orEqual) const {
  uint32_t lo = 0, hi = count, steps = 0;
  if (keySize_ == 4 && probe.size() == 4) {
    // Positions, the records' keys: a big-endian word each, compared as a number.
    uint32_t want;
    std::memcpy(&want, probe.data(), 4);
    want = __builtin_bswap32(want);
    while (lo < hi) {
      uint32_t mid = (lo + hi) / 2, key;
      std::memcpy(&key, first + size_t(mid) * stride, 4);
      key = __builtin_bswap32(key);
      ++steps;
      if (key < want || (orEqual && key == want)) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
  } else {
    while (lo < hi) {
      uint32_t mid = (lo + hi) / 2;
      int c = Compare(first + size_t(mid) * stride, probe);
      ++steps;
      if (c < 0 || (orEqual && c == 0)) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
  }
  comparisons_ += steps;
  return lo;
}

uint32_t SlotTree::LowerIndex(Leaf* leaf, std::string_view probe) const {
  return Rank(SlotAt(leaf, 0), slotSize_, leaf->count, probe, false);
}

uint32_t SlotTree::UpperIndex(Leaf* leaf, std::string_view probe) const {
  return Rank(SlotAt(leaf, 0), slotSize_, leaf->count, probe, true);
}

// A bound may fall past the end of its leaf, because the next greater key starts the following
// leaf or because slots were erased.
SlotTree::Pos SlotTree::Settle(Leaf* leaf, uint32_t i) const {
  while (leaf && i >= leaf->count) {
    leaf = leaf->next;
    i = 0;
  }
  return leaf ? Pos{leaf, i} : Pos{};
}

uint8_t* SlotTree::Find(std::string_view key) const {
  // A key of another length cannot match, and the memcmp below reads keySize_ bytes from it.
  if (!root_ || key.size() != keySize_) return nullptr;
  Leaf* leaf = Descend(key, nullptr);
  uint32_t i = LowerIndex(leaf, key);
  if (i < leaf->count && std::memcmp(SlotAt(leaf, i), key.data(), keySize_) == 0) {
    return SlotAt(leaf, i) + keySize_;
  }
  return nullptr;
}

uint8_t* SlotTree::Insert(std::string_view key, bool* added) {
  return ValueAt(Place(key, added));
}

SlotTree::Pos SlotTree::Place(std::string_view key, bool* added) {
  if (key.size() != keySize_) throw std::length_error("slot tree key");
  if (!root_) root_ = head_ = tail_ = NewLeaf();
  Path path;
  Leaf* leaf;
  uint32_t at;
  // Ascending keys, as positions of new records come, go to the end without a descent.
  if (tail_->count > 0 && tail_->count < leafCap_ &&
      (++comparisons_, Compare(SlotAt(tail_, tail_->count - 1), key) < 0)) {
    // No separator bounds the last leaf from above, so a key beyond its last slot belongs here.
    // The leaf has room, so the unfilled path is not needed.
    leaf = tail_;
    at = leaf->count;
  } else {
    leaf = Descend(key, &path);
    at = LowerIndex(leaf, key);
    if (at < leaf->count && std::memcmp(SlotAt(leaf, at), key.data(), keySize_) == 0) {
      *added = false;
      return Pos{leaf, at};
    }
    // The split may move the insertion point to the new leaf, so both leaf and at are replaced.
    if (leaf->count == leafCap_) leaf = SplitLeaf(leaf, &at, key, path);
  }
  uint8_t* slot = SlotAt(leaf, at);
  std::memmove(slot + slotSize_, slot, size_t(leaf->count - at) * slotSize_);
  std::memcpy(slot, key.data(), keySize_);
  // Arena memory is not cleared, and this place may still hold the bytes of a slot just shifted
  // away.
  std::memset(slot + keySize_, 0, valueSize_);
  ++leaf->count;
  ++size_;
  *added = true;
  return Pos{leaf, at};
}

// Links the new leaf in before moving slots, then hands its separator to the parent. path must
// come from a Descend for key with no change to the tree since.
SlotTree::Leaf* SlotTree::SplitLeaf(Leaf* leaf, uint32_t* at, std::string_view key, Path& path) {
  Leaf* right = NewLeaf();
  right->prev = leaf;
  right->next = leaf->next;
  if (leaf->next) {
    leaf->next->prev = right;
  } else {
    tail_ = right;
  }
  leaf->next = right;
  uint8_t separator[kMaxKeySize];
  Leaf* target;
  if (*at == leaf->count && !right->next) {
    // Past the last key: the full leaf stays full and the new key starts the next one.
    std::memcpy(separator, key.data(), keySize_);
    target = right;
    *at = 0;
  } else {
    // With 61 slots, 30 stay and 31 move. An insert at 30 stays left; one at 45 becomes 15 on the
    // right. An insert on the right never lands at 0, so the separator remains that leaf's first
    // key.
    uint32_t keep = leaf->count / 2;
    right->count = leaf->count - keep;
    std::memcpy(SlotAt(right, 0), SlotAt(leaf, keep), size_t(right->count) * slotSize_);
    leaf->count = keep;
    std::memcpy(separator, SlotAt(right, 0), keySize_);
    // A key equal to none and below the separator stays left, even at the split point.
    if (*at <= keep) {
      target = leaf;
    } else {
      target = right;
      *at -= keep;
    }
  }
  InsertInParent(path, 0, separator, right);
  return target;
}

void SlotTree::InsertInParent(Path& path, int level, const uint8_t* separator, void* right) {
  // The root itself split: the old root and its new neighbour become the two children of a new top
  // node.
  if (level == height_) {
    // Path has room for kMaxHeight levels, so a taller tree would overrun it in Descend.
    if (height_ == kMaxHeight) throw std::length_error("slot tree height");
    Inner* top = NewInner();
    top->count = 1;
    Children(top)[0] = root_;
    Children(top)[1] = right;
    std::memcpy(KeyOf(top, 0), separator, keySize_);
    root_ = top;
    ++height_;
    return;
  }
  Inner* n = path.node[level];
  uint32_t at = path.child[level];  // the child that split: the separator goes at its index
  if (n->count == innerCap_) {
    Inner* sibling = NewInner();
    uint32_t mid = n->count / 2;
    uint8_t up[kMaxKeySize];
    // The middle separator moves up and stays in neither half. Of 169, 84 stay, one rises and 84
    // go to the sibling; each half gets 85 children.
    std::memcpy(up, KeyOf(n, mid), keySize_);
    sibling->count = n->count - mid - 1;
    std::memcpy(KeyOf(sibling, 0), KeyOf(n, mid + 1), size_t(sibling->count) * keySize_);
    std::memcpy(Children(sibling), Children(n) + mid + 1,
                size_t(sibling->count + 1) * sizeof(void*));
    n->count = mid;
    // When at equals mid, the child that split is the last one kept on the left, so its new
    // neighbour goes there too.
    if (at > mid) {
      n = sibling;
      at -= mid + 1;
    }
    InsertAt(n, at, separator, right);
    // n's old place in its parent now belongs to the left half, so the recorded child index still
    // holds one level up.
    InsertInParent(path, level + 1, up, sibling);
    return;
  }
  InsertAt(n, at, separator, right);
}

void SlotTree::InsertAt(Inner* n, uint32_t at, const uint8_t* separator, void* right) {
  std::memmove(KeyOf(n, at + 1), KeyOf(n, at), size_t(n->count - at) * keySize_);
  std::memcpy(KeyOf(n, at), separator, keySize_);
  void** children = Children(n);
  // The new child goes one place right of its separator's index. Separators 10, 30 over A, B, C
  // with B split at 20 become 10, 20, 30 over A, B, new, C.
  std::memmove(children + at + 2, children + at + 1, size_t(n->count - at) * sizeof(void*));
  children[at + 1] = right;
  ++n->count;
}

bool SlotTree::Erase(std::string_view key, uint8_t* value) {
  if (!root_ || key.size() != keySize_) return false;
  Leaf* leaf = Descend(key, nullptr);
  uint32_t i = LowerIndex(leaf, key);
  if (i >= leaf->count || std::memcmp(SlotAt(leaf, i), key.data(), keySize_) != 0) return false;
  // The value must be copied out before the slots behind it slide over it.
  if (value) std::memcpy(value, SlotAt(leaf, i) + keySize_, valueSize_);
  std::memmove(SlotAt(leaf, i), SlotAt(leaf, i + 1), size_t(leaf->count - i - 1) * slotSize_);
  --leaf->count;
  --size_;
  return true;
}

SlotTree::Pos SlotTree::First() const {
  return Settle(head_, 0);
}

SlotTree::Pos SlotTree::Last() const {
  // Erasing can empty the last leaf while tail_ still points to it.
  for (Leaf* leaf = tail_; leaf; leaf = leaf->prev) {
    if (leaf->count > 0) return Pos{leaf, leaf->count - 1};
  }
  return Pos{};
}

SlotTree::Pos SlotTree::LowerBound(std::string_view probe) const {
  if (!root_) return Pos{};
  Leaf* leaf = Descend(probe, nullptr);
  return Settle(leaf, LowerIndex(leaf, probe));
}

SlotTree::Pos SlotTree::UpperBound(std::string_view probe) const {
  if (!root_) return Pos{};
  Leaf* leaf = Descend(probe, nullptr);
  return Settle(leaf, UpperIndex(leaf, probe));
}

bool SlotTree::Next(Pos* p) const {
  *p = Settle(p->leaf, p->index + 1);
  return bool(*p);
}

bool SlotTree::Prev(Pos* p) const {
  // p must be on a slot, since its leaf is read without a check.
  if (p->index > 0) {
    --p->index;
    return true;
  }
  for (Leaf* leaf = p->leaf->prev; leaf; leaf = leaf->prev) {
    if (leaf->count > 0) {
      *p = Pos{leaf, leaf->count - 1};
      return true;
    }
  }
  *p = Pos{};
  return false;
}

std::string_view SlotTree::KeyAt(Pos p) const {
  return {reinterpret_cast<const char*>(SlotAt(p.leaf, p.index)), keySize_};
}

uint8_t* SlotTree::ValueAt(Pos p) const {
  return SlotAt(p.leaf, p.index) + keySize_;
}

void SlotTree::Prefetch(std::string_view key) const {
  if (!root_) return;
  const auto* leaf = reinterpret_cast<const char*>(Descend(key, nullptr));
  // The second argument asks for the lines with intent to write, as an Insert will.
  for (size_t at = 0; at < leafBytes_; at += 64) __builtin_prefetch(leaf + at, 1);
}

bool SlotTree::HasPrefix(std::string_view prefix) const {
  // Keys sharing a prefix lie together directly after it, so checking the first slot at or after
  // it is enough.
  Pos p = LowerBound(prefix);
  return p && prefix.size() <= keySize_ &&
         std::memcmp(SlotAt(p.leaf, p.index), prefix.data(), prefix.size()) == 0;
}

}  // namespace wbtrv
