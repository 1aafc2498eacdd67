// The record store: the records sub-database (position -> record value) and, for files
// with variable-length records, the var sub-database that keeps long variable parts in
// fixed-size chunks, so that a chunk is read or written without touching the rest.
//
// Record value:
//   0  u32 version      bumped by every update; a handle that read an older version
//                       may not update or delete the record (status 80)
//   fixed-length files:
//   4  the fixed part (record length bytes)
//   files with variable-length records:
//   4  u32 variable info: bits 0..30 length of the variable part, bit 31 set when the
//      variable part is kept in chunks rather than inline
//   8  the fixed part, then the variable part when it is inline
//
// Chunk n of the variable part of the record at position p has the key p << 32 | n and
// holds FileEnv::chunkSize() bytes (the last one fewer).
#pragma once

#include <lmdb.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/wbtrv32/bytes.h"
#include "platform/wbtrv32/store.h"

namespace wbtrv {

// Offsets and sizes of the record value described above.
namespace record_layout {
constexpr size_t kVersionOffset = 0;
constexpr size_t kFixedHeader = 4;
constexpr size_t kVarInfoOffset = 4;
constexpr size_t kVarHeader = 8;
constexpr uint32_t kChunkedBit = 0x80000000u;
constexpr uint32_t kMaxVarLength = ~kChunkedBit;  // the variable info's length bits
}  // namespace record_layout

struct RecordView {
  uint32_t version = 0;
  const uint8_t* fixed = nullptr;
  uint32_t varLength = 0;
  bool chunked = false;
  const uint8_t* inlineVar = nullptr;

  size_t length(const FileEnv& file) const { return file.spec().recordLength + size_t(varLength); }
};

// Decodes a stored value; false when it does not fit the file's layout. Inline: scans
// decode every record they pass.
inline bool ParseRecordValue(const FileEnv& file, const MDB_val& value, RecordView* out) {
  using namespace record_layout;
  const auto* p = static_cast<const uint8_t*>(value.mv_data);
  const bool varRecs = file.spec().varRecs();
  const size_t header = varRecs ? kVarHeader : kFixedHeader;
  const size_t fixed = file.spec().recordLength;
  if (value.mv_size < header + fixed) return false;
  out->version = LoadLe32(p + kVersionOffset);
  out->fixed = p + header;
  out->varLength = 0;
  out->chunked = false;
  out->inlineVar = nullptr;
  if (!varRecs) return value.mv_size == header + fixed;
  uint32_t info = LoadLe32(p + kVarInfoOffset);
  out->varLength = info & ~kChunkedBit;
  out->chunked = info & kChunkedBit;
  if (out->chunked) return value.mv_size == header + fixed;
  out->inlineVar = p + header + fixed;
  return value.mv_size == header + fixed + out->varLength;
}

// Reads the record at pos. Returns false when there is none; throws on a damaged value.
bool GetRecord(MDB_txn* txn, const FileEnv& file, uint32_t pos, RecordView* out);

// Calls f(pos, record) for every stored record in position order, until f returns
// non-zero; returns that value, or 0. Throws on a damaged value.
template <class F>
int ForEachRecord(MDB_txn* txn, const FileEnv& file, F f) {
  ScopedCursor c(txn, file.recordsDbi());
  MDB_val k, v;
  for (int rc = mdb_cursor_get(c.get(), &k, &v, MDB_FIRST); rc != MDB_NOTFOUND;
       rc = mdb_cursor_get(c.get(), &k, &v, MDB_NEXT)) {
    CheckMdb(rc);
    RecordView rec;
    uint32_t pos;
    if (k.mv_size != sizeof pos || !ParseRecordValue(file, v, &rec)) ThrowMdb(MDB_CORRUPTED);
    std::memcpy(&pos, k.mv_data, sizeof pos);
    if (int status = f(pos, rec)) return status;
  }
  return 0;
}

// The highest position that holds a record, 0 for none.
uint32_t LastRecordPosition(MDB_txn* txn, const FileEnv& file);
// The number of stored records.
size_t RecordCount(MDB_txn* txn, const FileEnv& file);

// The stored records in position order, for steps and scans, over a cursor of the
// transaction on the record store (FileEnv::recordsDbi()). Get moves as mdb_cursor_get
// would on a sub-database of position -> record value: MDB_FIRST, MDB_LAST, MDB_NEXT,
// MDB_PREV, MDB_GET_CURRENT, and MDB_SET_RANGE (the first record at or after *pos).
// It returns false when there is no such record and throws on a damaged store; *value
// is the record value (ParseRecordValue), valid while the transaction is.
class RecordCursor {
 public:
  RecordCursor() = default;
  RecordCursor(MDB_cursor* cursor, const FileEnv& file) : c_(cursor), file_(&file) {}
  bool Get(MDB_cursor_op op, uint32_t* pos, MDB_val* value);
  size_t Count() const { return RecordCount(mdb_cursor_txn(c_), *file_); }
  MDB_cursor* cursor() const { return c_; }

 private:
  MDB_cursor* c_ = nullptr;
  const FileEnv* file_ = nullptr;
};

// Copies the first min(cap, record length) bytes of the record to out; returns them.
size_t CopyRecord(MDB_txn* txn, const FileEnv& file, uint32_t pos, const RecordView& rec,
                  uint8_t* out, size_t cap);

// Stores the fixed part and the variable part (var, varLength) as the record at pos,
// replacing the chunks of old when given. append: pos is above every stored position.
void PutRecord(MDB_txn* txn, const FileEnv& file, uint32_t pos, uint32_t version,
               const uint8_t* fixed, const uint8_t* var, size_t varLength, const RecordView* old,
               bool append);

// Removes the record at pos and its chunks.
void DeleteRecord(MDB_txn* txn, const FileEnv& file, uint32_t pos, const RecordView& old);

// Copies n bytes from offset at of the record (its fixed part, then its variable part)
// to out; the range lies inside the record. Reads only the chunks the range covers.
void ReadRecordRange(MDB_txn* txn, const FileEnv& file, uint32_t pos, const RecordView& rec,
                     size_t at, size_t n, uint8_t* out);

// Bytes written into the variable part, at an offset counted from its start.
struct VarPiece {
  uint32_t offset = 0;
  uint32_t length = 0;
  const uint8_t* data = nullptr;
};

// Rewrites the record at pos (stored as old) with a new version and fixed part, writes
// the pieces into its variable part in order (each starts at or before the end left by
// the ones before it) and then gives the variable part varLength bytes, which cuts it
// when smaller. Costs the chunks the pieces touch and the ones a cut removes, not the
// whole variable part. The pieces' data must not point into the store.
void PatchRecord(MDB_txn* txn, const FileEnv& file, uint32_t pos, uint32_t version,
                 const uint8_t* fixed, const RecordView& old, const VarPiece* pieces,
                 size_t pieceCount, uint32_t varLength);

}  // namespace wbtrv
