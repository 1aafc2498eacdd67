// A transaction's changes to one file, kept in memory until End Transaction applies
// them: record changes by position, index entry changes by key, and the file's counters.
// The owning client reads through them (entries.h); no other client sees them.
//
// Serialized form (the redo log a participant of a multi-file commit keeps in its meta
// until the commit is decided; all integers little-endian):
//   u32 key count, u32 state size, state bytes (FileState::Encode)
//   u32 record changes, then per change: u32 position, u8 flags (1 deleted, 2 fresh),
//       u32 version, u32 length, bytes
//   per key index: u32 entry changes, then per change: u16 length, bytes, u8 present,
//       u32 position
#pragma once

#include <lmdb.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wbtrv32/slot_tree.h"
#include "platform/wbtrv32/store.h"

namespace wbtrv {

// A record as the transaction wrote it, in the write set's arena: the fixed part, then
// the variable part, in length bytes after the header (capacity bytes are there, so a
// record written again in the same transaction reuses its room when it fits).
struct RecordChange {
  bool fresh = false;  // inserted by the transaction: the file has no record there
  // The file's record there keeps its variable part inline (no chunks for End to
  // remove), as the transaction read it: End need not read it again.
  bool storedInline = false;
  uint32_t version = 0;
  uint32_t length = 0;
  uint32_t capacity = 0;

  uint8_t* data() { return reinterpret_cast<uint8_t*>(this + 1); }
  const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(this + 1); }
};

// The changes to one sorted store of the file (an index, or the records by big-endian
// position): the entries the transaction wrote, and apart from them the ones it removed
// from the file, so that a search for a present entry never steps over removals. A
// stored entry is shadowed by either tree.
struct ChangeLayer {
  SlotTree present;
  SlotTree removed;  // keys only
  // Whether the file's store was empty when the transaction first asked: the file is
  // held, so it stays so, and a load into a new file looks nothing up in it.
  std::optional<bool> storedEmpty;

  ChangeLayer(std::pmr::memory_resource* arena, size_t keySize, size_t valueSize)
      : present(arena, keySize, valueSize), removed(arena, keySize, 0) {}
  bool Shadows(std::string_view key) const { return present.Find(key) || removed.Find(key); }

  // The last run of consecutive stored entries a search found shadowed, from lo to hi:
  // the next search that meets it passes it in one step, so that taking the first
  // record and deleting it, over and over, does not step over every earlier deletion
  // each time. A stored entry once shadowed stays so until a failed write is rolled
  // back (which forgets the run): the run stays true while the transaction grows.
  struct ShadowRun {
    bool known = false;
    std::string lo, hi;
    bool Holds(std::string_view key) const { return known && lo <= key && key <= hi; }
  };
  mutable ShadowRun run;
  size_t size() const { return present.size() + removed.size(); }
  uint64_t comparisons() const { return present.comparisons() + removed.comparisons(); }
};

// The value of a present index entry: the record's position, and whether the entry
// replaces one of the file (one the transaction removed and wrote again).
struct PresentEntry {
  static constexpr size_t kSize = 5;
  uint32_t pos = 0;
  bool inFile = false;

  static PresentEntry Load(const uint8_t* v) {
    PresentEntry e;
    std::memcpy(&e.pos, v, 4);
    e.inFile = v[4] != 0;
    return e;
  }
  void Store(uint8_t* v) const {
    std::memcpy(v, &pos, 4);
    v[4] = inFile ? 1 : 0;
  }
};

// The value of a present record: its RecordChange.
inline RecordChange* ChangeAt(const uint8_t* v) {
  RecordChange* c;
  std::memcpy(&c, v, sizeof c);
  return c;
}
inline void StoreChange(uint8_t* v, RecordChange* c) { std::memcpy(v, &c, sizeof c); }

// Counts the bytes the arena hands out, for the write set's figure of memory.
class CountingResource : public std::pmr::memory_resource {
 public:
  size_t bytes() const { return bytes_; }

 private:
  void* do_allocate(size_t n, size_t align) override {
    bytes_ += n;
    return arena_.allocate(n, align);
  }
  void do_deallocate(void*, size_t, size_t) override {}
  bool do_is_equal(const std::pmr::memory_resource& o) const noexcept override {
    return this == &o;
  }
  std::pmr::monotonic_buffer_resource arena_;
  size_t bytes_ = 0;
};

// The positions a write set's records tree has ever held (changed or removed), a bit
// each, in blocks made on first use: a lookup of any other position, as most reads of an
// edit in a transaction are, passes the tree by. A mark stays when its slot goes (an
// undone write): the tree then answers, as it does for every marked position.
class PositionMarks {
 public:
  void Mark(uint32_t pos) {
    const size_t block = pos >> kBlockBits;
    if (block >= blocks_.size()) blocks_.resize(block + 1);
    if (!blocks_[block]) blocks_[block] = std::make_unique<uint64_t[]>(kWords);
    blocks_[block][(pos & kMask) / 64] |= uint64_t(1) << (pos % 64);
  }
  bool Marked(uint32_t pos) const {
    const size_t block = pos >> kBlockBits;
    return block < blocks_.size() && blocks_[block] &&
           (blocks_[block][(pos & kMask) / 64] >> (pos % 64) & 1);
  }

 private:
  static constexpr int kBlockBits = 16;
  static constexpr uint32_t kMask = (uint32_t(1) << kBlockBits) - 1;
  static constexpr size_t kWords = (size_t(1) << kBlockBits) / 64;
  std::vector<std::unique_ptr<uint64_t[]>> blocks_;
};

struct WriteSet {
  CountingResource arena;  // first: the trees below allocate from it
  ChangeLayer records;     // key: big-endian position; value: RecordChange*
  PositionMarks marked;    // every position records has held
  std::vector<ChangeLayer> entries;  // per key index: entry bytes; value: PresentEntry
  std::vector<int64_t> entryDelta;   // per key index: entries added minus removed
  int64_t recordDelta = 0;
  FileState state;
  bool stateLoaded = false;
  // The highest position stored in the file when the transaction first asked: the file
  // is held, so it does not change under the transaction.
  std::optional<uint32_t> lastStored;

  // The undo log of the write in progress (write_target.cpp), kept here so that its room
  // is reused from one write to the next. Keys and old record bytes are in undoBytes.
  struct SlotUndo {
    SlotTree* tree;
    uint32_t key;  // offset in undoBytes
    bool had;      // the slot existed, with value
    uint8_t value[8];
    int keyIndex;  // the index whose entry count delta changed, or -1
    int delta;
  };
  struct ContentUndo {
    RecordChange* change;  // written again in place
    bool fresh;
    uint32_t version;
    uint32_t length;
    uint32_t at;     // where its saved bytes go back in the record
    uint32_t saved;  // how many
    uint32_t bytes;  // offset in undoBytes
  };
  static_assert(PresentEntry::kSize <= sizeof(SlotUndo::value) &&
                sizeof(RecordChange*) <= sizeof(SlotUndo::value));
  std::vector<SlotUndo> slotUndo;
  std::vector<ContentUndo> contentUndo;
  std::vector<uint8_t> undoBytes;

  explicit WriteSet(const FileSpec& spec);
  WriteSet(const WriteSet&) = delete;
  WriteSet& operator=(const WriteSet&) = delete;
  bool empty() const { return records.size() == 0 && !stateLoaded; }
  // Room for a record of length bytes, in the arena.
  RecordChange* NewChange(size_t length);
  // Key comparisons the write set's searches have made: their work, which tests bound.
  uint64_t comparisons() const;
  // Bytes of records its writes have copied, into record changes and the undo log: their
  // work, which tests bound.
  uint64_t copiedBytes = 0;
};

std::string PositionKey(uint32_t pos);
uint32_t PositionOf(const std::string& key);

// Applies the changes inside an LMDB write transaction of the file.
void ApplyWriteSet(MDB_txn* txn, const FileEnv& file, const WriteSet& ws);

std::vector<uint8_t> SerializeWriteSet(const WriteSet& ws);
// Fills out, an empty write set of a file of spec; false when the bytes are not one of
// that file (a record or an entry of a length the file cannot hold, say): out is then
// to be dropped.
bool DeserializeWriteSet(const uint8_t* p, size_t n, const FileSpec& spec, WriteSet* out);

}  // namespace wbtrv
