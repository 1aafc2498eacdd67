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
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/wbtrv32/store.h"

namespace wbtrv {

struct RecordChange {
  bool deleted = false;
  bool fresh = false;  // inserted by the transaction: the file has no record there
  uint32_t version = 0;
  std::vector<uint8_t> bytes;  // fixed part, then the variable part
};

// Entry bytes -> position (present) or nullopt (removed); searched with string_views.
using EntryMap = std::map<std::string, std::optional<uint32_t>, std::less<>>;

struct WriteSet {
  std::map<uint32_t, RecordChange> records;  // by position
  std::vector<EntryMap> entries;
  std::vector<int64_t> entryDelta;  // per key index: entries added minus removed
  int64_t recordDelta = 0;
  FileState state;
  bool stateLoaded = false;

  explicit WriteSet(size_t keyCount) : entries(keyCount), entryDelta(keyCount, 0) {}
  bool empty() const { return records.empty() && !stateLoaded; }
};

std::string PositionKey(uint32_t pos);
uint32_t PositionOf(const std::string& key);

// Applies the changes inside an LMDB write transaction of the file.
void ApplyWriteSet(MDB_txn* txn, const FileEnv& file, const WriteSet& ws);

std::vector<uint8_t> SerializeWriteSet(const WriteSet& ws);
// False when the bytes are not a write set of a file with keyCount keys.
bool DeserializeWriteSet(const uint8_t* p, size_t n, size_t keyCount, WriteSet* out);

}  // namespace wbtrv
