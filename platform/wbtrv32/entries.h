// Ordered access to an index or to the records, as one client sees them: the entries of
// its read snapshot, with its transaction's write set (when it has one for the file)
// laid over them. Without a write set every call goes straight to the LMDB cursor.
#pragma once

#include <lmdb.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/wbtrv32/bytes.h"
#include "platform/wbtrv32/key_codec.h"
#include "platform/wbtrv32/overlay.h"
#include "platform/wbtrv32/records.h"

namespace wbtrv {

struct Entry {
  std::string_view key;  // index: the entry bytes; records: the big-endian position
  uint32_t pos = 0;
  const MDB_val* stored = nullptr;       // a record read from the file: its stored value
  const RecordChange* change = nullptr;  // a record of the write set
  const RecordView* view = nullptr;      // the record, when the caller looked it up already
};

class Entries {
 public:
  static Entries ForKey(MDB_cursor* cursor, const WriteSet* ws, size_t keyIndex);
  // cursor: on the record store (RecordCursor).
  static Entries ForRecords(MDB_cursor* cursor, const FileEnv& file, const WriteSet* ws);

  bool merged() const { return layer_ != nullptr; }
  MDB_cursor* cursor() const { return c_; }
  // The physical-order cursor of an Entries of the records.
  RecordCursor& recordCursor() { return rc_; }
  const RecordCursor& recordCursor() const { return rc_; }

  // forward: the first entry after bound (at it, when inclusive); backward: the last
  // entry before it. A null bound starts from the end the search moves away from.
  // Keys and values stay valid until the next call.
  bool Find(bool forward, const std::string_view* bound, bool inclusive, Entry* out);
  // The entry after (before) the one the last Find or Step returned. Inline: scans take
  // one per record, and without a write set it is a single cursor move.
  bool Step(bool forward, Entry* e) {
    return merged() ? MergedStep(forward, e) : BaseGet(forward ? MDB_NEXT : MDB_PREV, e);
  }
  // The entry the cursor stands on; for use without a write set only.
  bool Current(Entry* e) { return BaseGet(MDB_GET_CURRENT, e); }
  size_t Count() const;

 private:
  Entries(MDB_cursor* c, bool records) : c_(c), records_(records) {}
  Entries(MDB_cursor* c, const FileEnv& file) : c_(c), records_(true), rc_(c, file) {}
  bool BaseFind(bool forward, const std::string_view* bound, bool inclusive, Entry* out);
  bool BaseGet(MDB_cursor_op op, Entry* out) {
    out->change = nullptr;
    if (records_) {
      if (!rc_.Get(op, &out->pos, &v_)) return false;
      StoreBe32(positionKey_, out->pos);
      out->key = {reinterpret_cast<const char*>(positionKey_), 4};
      out->stored = &v_;
    } else {
      int rc = mdb_cursor_get(c_, &k_, &v_, op);
      if (rc == MDB_NOTFOUND) return false;
      CheckMdb(rc);
      out->key = {static_cast<const char*>(k_.mv_data), k_.mv_size};
      out->pos = NativeU32(v_);
      out->stored = nullptr;
    }
    return true;
  }
  static uint32_t NativeU32(const MDB_val& v) {
    uint32_t x = 0;
    if (v.mv_size == sizeof x) std::memcpy(&x, v.mv_data, sizeof x);
    return x;
  }
  bool MergedStep(bool forward, Entry* e);
  // From a stored entry the write set shadows, the next stored one it does not (false
  // when there is none), past the layer's known run of shadowed entries in one step.
  bool PassShadowed(bool forward, Entry* base);
  bool OverlayFind(bool forward, const std::string_view* bound, bool inclusive, Entry* out);

  MDB_cursor* c_;
  bool records_;
  RecordCursor rc_;
  const ChangeLayer* layer_ = nullptr;  // the write set's changes to this store, if any
  int64_t delta_ = 0;
  MDB_val k_{}, v_{};
  uint8_t positionKey_[4] = {};
  // The key the last Find or Step returned, which the next merged Step starts from.
  uint8_t last_[kMaxNormalizedKey + 4];  // lastLength_ bytes of it are set
  size_t lastLength_ = 0;
};

// A record as the client sees it: the write set's version when it has one, else the
// snapshot's (through its pinned page: an Update reads again the record its Get read).
// Returns false when there is no record at pos (or the write set deleted it). A read
// (not a write's) through a write set that lacks the record fetches the write set's
// leaf for it ahead, for the write that likely follows.
bool ViewRecord(Snapshot& snap, const FileEnv& file, const WriteSet* ws, uint32_t pos,
                RecordView* out, bool forWrite = false);
void ViewOf(const FileEnv& file, const RecordChange& change, RecordView* out);

}  // namespace wbtrv
