/*
 * Turns a record into the entry that each index stores and keeps those indexes and their counts of
 * distinct values in step. BuildEntry makes an entry without touching the database, and AddEntry
 * and RemoveEntry then apply it inside the caller's transaction. For keys with duplicates both
 * probe with HasNormalized, which ignores the position suffix, to learn whether a value appears or
 * disappears.
 */
#include "platform/wbtrv32/indexes.h"

#include <cstring>

#include "platform/wbtrv32/bytes.h"

namespace wbtrv {
bool IndexEntry::operator==(const IndexEntry& o) const {
  if (present != o.present) return false;
  // Two absent entries are equal, and bytes past length are never set, so they must stay out of
  // the comparison.
  return !present || (length == o.length && std::memcmp(bytes, o.bytes, length) == 0);
}

void BuildEntry(const FileSpec& spec, const Key& key, const uint8_t* record, uint32_t pos,
                IndexEntry* out) {
  uint8_t image[BTR_MAX_KEY_LEN];
  ExtractKey(key, record, image);
  // The null test needs the raw image, because nullValue is compared with bytes as the record
  // holds them.
  out->present = !IsNullKey(key, image);
  if (!out->present) return;
  NormalizeKey(spec, key, image, out->bytes);
  out->length = key.normLength;
  if (key.duplicates()) {
    StoreBe32(out->bytes + out->length, pos);
    out->length = uint16_t(out->length + 4);
  }
}

bool HasNormalized(MDB_cursor* cursor, const uint8_t* norm, size_t length) {
  MDB_val k{length, const_cast<uint8_t*>(norm)}, v;
  int rc = mdb_cursor_get(cursor, &k, &v, MDB_SET_RANGE);
  if (rc == MDB_NOTFOUND) return false;
  CheckMdb(rc);
  // Keys that start with norm sort together from norm onwards, so the first key at or after it
  // settles the question.
  return k.mv_size >= length && std::memcmp(k.mv_data, norm, length) == 0;
}

int AddEntry(MDB_txn* txn, const FileEnv& file, size_t keyIndex, const IndexEntry& entry,
             uint32_t pos, FileState& state) {
  if (!entry.present) return 0;
  const Key& key = file.spec().keys[keyIndex];
  MDB_dbi dbi = file.keyDbi(keyIndex);
  MDB_val k{entry.length, const_cast<uint8_t*>(entry.bytes)}, v{sizeof pos, &pos};
  if (!key.duplicates()) {
    int rc = CheckedPut(txn, dbi, &k, &v, MDB_NOOVERWRITE);
    if (rc == MDB_KEYEXIST) return BTR_STATUS_DUPLICATE_KEY;
    CheckMdb(rc);
    return 0;
  }
  ScopedCursor cursor(txn, dbi);
  // Count before the put, or the probe would find the new entry itself.
  if (!HasNormalized(cursor.get(), entry.bytes, key.normLength)) ++state.distinct[keyIndex];
  CheckMdb(CheckedCursorPut(cursor.get(), &k, &v, 0));
  return 0;
}

void RemoveEntry(MDB_txn* txn, const FileEnv& file, size_t keyIndex, const IndexEntry& entry,
                 FileState& state) {
  if (!entry.present) return;
  const Key& key = file.spec().keys[keyIndex];
  MDB_dbi dbi = file.keyDbi(keyIndex);
  MDB_val k{entry.length, const_cast<uint8_t*>(entry.bytes)};
  int rc = CheckedDel(txn, dbi, &k, nullptr);
  if (rc == MDB_NOTFOUND) return;
  CheckMdb(rc);
  if (!key.duplicates()) return;
  ScopedCursor cursor(txn, dbi);
  // Probe after the delete: the count drops only when the last duplicate of the value is gone.
  if (!HasNormalized(cursor.get(), entry.bytes, key.normLength) && state.distinct[keyIndex] > 0) {
    --state.distinct[keyIndex];
  }
}

}  // namespace wbtrv
