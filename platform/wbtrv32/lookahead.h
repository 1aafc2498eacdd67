// The look-ahead of key-order reads: in the order of a key, each record lies on a data
// page of its own, found through the records tree, and the misses on its way (the leaf
// page of that tree, then the leaf's node, then the data page's directory and the
// record) each wait on the one before. A scan that knows the entries ahead of it starts
// them early, record k + d a stage further than record k + 1:
//   stage A, record k + 1 + kNodeStage + kLeafStage (and the kLeafBatch - 1 after it,
//     every kLeafBatch records): the leaf of its data page is found through the records
//     tree's branch pages only (they stay in the cache; the leaf is not touched), and
//     its header is prefetched;
//   stage B, record k + 1 + kNodeStage: the leaf's header, now in the cache, gives its
//     nodes, which are prefetched with the data pages' directories they hold;
//   stage C, record k + 1: the lookup through LMDB, which now finds its pages in the
//     cache, pins the page and prefetches its directory and the record
//     (RecordReader::Prefetch).
// The entries ahead come from the key's leaf page the scan's cursor stands in, read in
// place; past its end there is no look-ahead until the scan enters the next leaf.
//
// What it reads of the map directly, it reads only inside the pages the snapshot's
// transaction may name (the last page of its meta page, within the map), and any page
// that is not what it must be (its number, its kind, its bounds, a node outside it)
// just ends the look-ahead of that record. Nothing it finds is ever handed out: LMDB's
// lookup stays the only way to a record, with all its checks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace wbtrv {

class FileEnv;
struct Snapshot;

// What the look-ahead keeps of a snapshot between calls (Snapshot::ahead).
struct LookAheadState {
  // The map, once found: valid until it moves (FileEnv::Grow clears the state).
  const uint8_t* map = nullptr;
  bool noMap = false;  // it could not be found
  size_t pageSize = 0;
  uint64_t mapPages = 0;
  // The snapshot's transaction: valid while the snapshot's transaction id is txnid.
  uint64_t txnid = 0;
  bool usable = false;  // the facts below could be read
  uint64_t pages = 0;   // the pages the transaction may name
  uint64_t root = 0;    // of the records tree
  unsigned depth = 0;
  // Where the last entry was found in its key's leaf page.
  uint64_t keyLeaf = 0;
  size_t keyNode = 0;
  // The leaves stage A found, by position, for stage B.
  struct Leaf {
    uint32_t pos = 0;
    uint64_t page = 0;  // 0: none
  };
  std::array<Leaf, 16> leaves{};
  size_t nextLeaf = 0;
};

class KeyReadAhead {
 public:
  // Stage distances, in records, and the records that stage A takes at once (chosen by
  // measurement: README.md, Performance).
  static constexpr size_t kNodeStage = 1;
  static constexpr size_t kLeafStage = 1;
  static constexpr size_t kLeafBatch = 4;

  // For a scan of the snapshot, a live one without write set, in the order of a key.
  KeyReadAhead(Snapshot& snap, const FileEnv& file, bool forward)
      : snap_(snap), file_(file), forward_(forward) {}
  // The scan stands on the entry whose key LMDB returned at key, in the key's leaf
  // page: runs the stages for the records after it. False when the entry after it was
  // not found there (the caller may step to it and prefetch it itself).
  bool After(std::string_view key);

 private:
  bool Ready();
  bool FindEntry(const char* key, const uint8_t** page, size_t* node);
  bool PositionAt(const uint8_t* page, size_t node, uint32_t* pos) const;
  uint64_t FindLeaf(uint32_t pos);
  void PrefetchNodes(uint32_t pos);
  const uint8_t* Page(uint64_t number, uint16_t kind) const;

  Snapshot& snap_;
  const FileEnv& file_;
  bool forward_;
};

}  // namespace wbtrv
