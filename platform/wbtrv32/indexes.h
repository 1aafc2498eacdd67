// Index maintenance: one sub-database per key. An entry's key is the normalized key,
// followed for keys with duplicates by the big-endian position, so that duplicates keep
// insertion order (positions only grow). The entry's value is the position (u32).
// Records whose key is null (BTR_KEY_NULL, BTR_KEY_NULL_ANY_SEGMENT) have no entry.
#pragma once

#include <lmdb.h>

#include <cstdint>

#include "platform/wbtrv32/key_codec.h"
#include "platform/wbtrv32/store.h"

namespace wbtrv {

struct IndexEntry {
  bool present = false;
  uint16_t length = 0;
  uint8_t bytes[kMaxNormalizedKey + 4];

  bool operator==(const IndexEntry& o) const;
};

// The length of every entry of key.
inline size_t EntryLength(const Key& key) {
  return size_t(key.normLength) + (key.duplicates() ? 4 : 0);
}

// The entry of the record (fixed part) at pos in key.
void BuildEntry(const FileSpec& spec, const Key& key, const uint8_t* record, uint32_t pos,
                IndexEntry* out);

// Adds the entry; returns 5 when a key without duplicates already holds its value.
int AddEntry(MDB_txn* txn, const FileEnv& file, size_t keyIndex, const IndexEntry& entry,
             uint32_t pos, FileState& state);
void RemoveEntry(MDB_txn* txn, const FileEnv& file, size_t keyIndex, const IndexEntry& entry,
                 FileState& state);

// Whether some entry of the key starts with the normalized key norm.
bool HasNormalized(MDB_cursor* cursor, const uint8_t* norm, size_t length);

}  // namespace wbtrv
