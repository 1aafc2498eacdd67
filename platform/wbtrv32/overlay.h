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
#include <map>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wbtrv32/store.h"

namespace wbtrv {

struct RecordChange {
  bool deleted = false;
  bool fresh = false;  // inserted by the transaction: the file has no record there
  uint32_t version = 0;
  std::vector<uint8_t> bytes;  // fixed part, then the variable part
};

// Entry bytes -> position (present) or nullopt (removed). Nodes and the entry bytes the
// keys view live in the write set's arena (WriteSet::Keep): a large write set is built
// and dropped without a heap allocation per entry, and an entry costs its bytes plus a
// 56-byte node.
using EntryMap = std::pmr::map<std::string_view, std::optional<uint32_t>, std::less<>>;

struct WriteSet {
  std::pmr::monotonic_buffer_resource arena;  // first: the maps below allocate from it
  std::pmr::map<uint32_t, RecordChange> records;  // by position
  std::vector<EntryMap> entries;
  std::vector<int64_t> entryDelta;  // per key index: entries added minus removed
  int64_t recordDelta = 0;
  FileState state;
  bool stateLoaded = false;

  explicit WriteSet(size_t keyCount) : records(&arena), entryDelta(keyCount, 0) {
    entries.reserve(keyCount);
    for (size_t k = 0; k < keyCount; ++k) entries.emplace_back(&arena);
  }
  WriteSet(const WriteSet&) = delete;
  WriteSet& operator=(const WriteSet&) = delete;
  bool empty() const { return records.empty() && !stateLoaded; }
  // A copy of bytes in the arena, valid as long as the write set.
  std::string_view Keep(std::string_view bytes) {
    char* p = static_cast<char*>(arena.allocate(bytes.size(), 1));
    std::memcpy(p, bytes.data(), bytes.size());
    return {p, bytes.size()};
  }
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
