// The read operations: gets on a key, steps in physical order, Get Direct, Get
// Position and the two percentage operations.
#include <cmath>
#include <cstring>

#include "platform/wbtrv32/bytes.h"
#include "platform/wbtrv32/navigate.h"
#include "platform/wbtrv32/records.h"

namespace wbtrv {
namespace {

constexpr uint32_t kFullPercent = 10000;

// The key of the request's key number, checked against the key buffer's capacity.
int KeyOf(const Request& r, const Handle& h, size_t* index) {
  const FileSpec& spec = h.file->spec();
  const Key* key = spec.keyByNumber(r.keyNum);
  if (!key) return BTR_STATUS_INVALID_KEY_NUMBER;
  if (r.keyCap < key->length) return BTR_STATUS_KEY_BUFFER_TOO_SHORT;
  *index = size_t(key - spec.keys.data());
  return 0;
}

Seek SeekFor(int op) {
  switch (op) {
    case BTR_OP_GET_EQUAL:
      return Seek::kEqual;
    case BTR_OP_GET_GREATER:
      return Seek::kGreater;
    case BTR_OP_GET_GREATER_OR_EQUAL:
      return Seek::kGreaterOrEqual;
    case BTR_OP_GET_LESS:
      return Seek::kLess;
    case BTR_OP_GET_LESS_OR_EQUAL:
      return Seek::kLessOrEqual;
    case BTR_OP_GET_FIRST:
      return Seek::kFirst;
    default:
      return Seek::kLast;
  }
}

class TempCursor {
 public:
  TempCursor(MDB_txn* txn, MDB_dbi dbi) { CheckMdb(mdb_cursor_open(txn, dbi, &c_)); }
  ~TempCursor() { mdb_cursor_close(c_); }
  MDB_cursor* get() const { return c_; }

 private:
  MDB_cursor* c_ = nullptr;
};

// Rank of the entry target among total entries, counting from both ends at once so
// that the cost is twice the distance to the nearer end.
size_t RankOf(MDB_txn* txn, MDB_dbi dbi, const MDB_val& target, size_t total) {
  TempCursor a(txn, dbi), b(txn, dbi);
  MDB_val ka, va, kb, vb;
  CheckMdb(mdb_cursor_get(a.get(), &ka, &va, MDB_FIRST));
  CheckMdb(mdb_cursor_get(b.get(), &kb, &vb, MDB_LAST));
  for (size_t i = 0; i < total; ++i) {
    if (mdb_cmp(txn, dbi, &ka, &target) == 0) return i;
    if (mdb_cmp(txn, dbi, &kb, &target) == 0) return total - 1 - i;
    CheckMdb(mdb_cursor_get(a.get(), &ka, &va, MDB_NEXT));
    CheckMdb(mdb_cursor_get(b.get(), &kb, &vb, MDB_PREV));
  }
  ThrowMdb(MDB_CORRUPTED);
}

void AtRank(MDB_cursor* c, size_t rank, size_t total, MDB_val* k, MDB_val* v) {
  bool fromStart = rank < total / 2;
  CheckMdb(mdb_cursor_get(c, k, v, fromStart ? MDB_FIRST : MDB_LAST));
  for (size_t i = fromStart ? rank : total - 1 - rank; i > 0; --i) {
    CheckMdb(mdb_cursor_get(c, k, v, fromStart ? MDB_NEXT : MDB_PREV));
  }
}

uint32_t PercentOf(size_t rank, size_t total) {
  if (total <= 1) return 0;
  return uint32_t(std::llround(double(rank) * kFullPercent / double(total - 1)));
}

size_t RankAt(uint32_t percent, size_t total) {
  return size_t(std::llround(double(percent) * double(total - 1) / kFullPercent));
}

// A failed search leaves the handle without logical currency.
int LoseLogical(Handle& h, int status) {
  h.cur.logical = Currency::kNone;
  h.cur.keyCursorAt = false;
  return status;
}

}  // namespace

int OpGetKeyed(Request& r, Handle& h) {
  size_t index;
  if (int status = KeyOf(r, h, &index)) return status;
  const FileSpec& spec = h.file->spec();
  const Key& key = spec.keys[index];
  ReadScope scope(*h.file, h.snap);
  Seek how = SeekFor(r.op);
  uint8_t norm[kMaxNormalizedKey];
  if (how != Seek::kFirst && how != Seek::kLast) NormalizeKey(spec, key, r.key, norm);
  MDB_val k, v;
  if (int status = SeekKey(KeyCursor(h, index), how, key, norm, &k, &v)) {
    return LoseLogical(h, status);
  }
  return Deliver(r, h, ValU32(v), int(index), &k, CursorOn::kKey);
}

int OpGetNextPrev(Request& r, Handle& h) {
  size_t index;
  if (int status = KeyOf(r, h, &index)) return status;
  if (h.cur.logical == Currency::kNone) return BTR_STATUS_INVALID_POSITIONING;
  if (h.cur.keyIndex != int(index)) return BTR_STATUS_DIFFERENT_KEY_NUMBER;
  ReadScope scope(*h.file, h.snap);
  MDB_val k, v;
  if (int status = StepKey(h, KeyCursor(h, index), r.op == BTR_OP_GET_NEXT, &k, &v)) {
    h.cur.keyCursorAt = false;
    return status;
  }
  return Deliver(r, h, ValU32(v), int(index), &k, CursorOn::kKey);
}

int OpStep(Request& r, Handle& h) {
  bool relative = r.op == BTR_OP_STEP_NEXT || r.op == BTR_OP_STEP_PREVIOUS;
  if (relative && h.cur.physical == Currency::kNone) return BTR_STATUS_INVALID_POSITIONING;
  ReadScope scope(*h.file, h.snap);
  MDB_cursor* c = RecordsCursor(h);
  MDB_val k, v;
  int status;
  if (relative) {
    status = StepRecords(h, c, r.op == BTR_OP_STEP_NEXT, &k, &v);
  } else {
    status = mdb_cursor_get(c, &k, &v, r.op == BTR_OP_STEP_FIRST ? MDB_FIRST : MDB_LAST);
    if (status == MDB_NOTFOUND) status = BTR_STATUS_END_OF_FILE;
    else CheckMdb(status);
  }
  if (status) {
    h.cur.recordCursorAt = false;
    return status;
  }
  return Deliver(r, h, ValU32(k), -1, nullptr, CursorOn::kRecords, &v);
}

int OpGetPosition(Request& r, Handle& h) {
  if (h.cur.physical != Currency::kOn) return BTR_STATUS_INVALID_POSITIONING;
  if (r.dataCap < 4) return BTR_STATUS_DATA_BUFFER_LENGTH;
  StoreLe32(r.data, h.cur.pos);
  r.ReturnData(4);
  return 0;
}

int OpGetDirect(Request& r, Handle& h) {
  if (r.keyNum == -2) return BTR_STATUS_INVALID_OPERATION;  // chunks are not built yet
  if (r.dataCap < 4) return BTR_STATUS_DATA_BUFFER_LENGTH;
  size_t index = 0;
  if (r.keyNum >= 0) {
    if (int status = KeyOf(r, h, &index)) return status;
  } else if (r.keyNum != -1) {
    return BTR_STATUS_INVALID_KEY_NUMBER;
  }
  uint32_t pos = LoadLe32(r.data);
  ReadScope scope(*h.file, h.snap);
  RecordView rec;
  if (pos == 0 || !GetRecord(h.snap.txn, *h.file, pos, &rec)) {
    return BTR_STATUS_INVALID_RECORD_ADDRESS;
  }
  return Deliver(r, h, pos, r.keyNum >= 0 ? int(index) : -1, nullptr, CursorOn::kNone);
}

int OpGetByPercentage(Request& r, Handle& h) {
  if (r.dataCap < 2) return BTR_STATUS_DATA_BUFFER_LENGTH;
  size_t index = 0;
  bool physical = r.keyNum == -1;
  if (!physical) {
    if (int status = KeyOf(r, h, &index)) return status;
  }
  uint32_t percent = LoadLe16(r.data);
  if (percent > kFullPercent) return BTR_STATUS_INVALID_RECORD_ADDRESS;
  ReadScope scope(*h.file, h.snap);
  MDB_cursor* c = physical ? RecordsCursor(h) : KeyCursor(h, index);
  size_t total = EntryCount(h.snap.txn, mdb_cursor_dbi(c));
  if (total == 0) return BTR_STATUS_END_OF_FILE;
  MDB_val k, v;
  AtRank(c, RankAt(percent, total), total, &k, &v);
  if (physical) return Deliver(r, h, ValU32(k), -1, nullptr, CursorOn::kRecords, &v);
  return Deliver(r, h, ValU32(v), int(index), &k, CursorOn::kKey);
}

int OpFindPercentage(Request& r, Handle& h) {
  if (r.dataCap < 4) return BTR_STATUS_DATA_BUFFER_LENGTH;
  size_t index = 0;
  bool physical = r.keyNum == -1;
  if (!physical) {
    if (int status = KeyOf(r, h, &index)) return status;
  }
  ReadScope scope(*h.file, h.snap);
  MDB_txn* txn = h.snap.txn;
  MDB_dbi dbi = physical ? h.file->recordsDbi() : h.file->keyDbi(index);
  IndexEntry target;
  uint32_t pos = LoadLe32(r.data);
  MDB_val t{sizeof pos, &pos};
  if (physical) {
    RecordView rec;
    if (pos == 0 || !GetRecord(txn, *h.file, pos, &rec)) return BTR_STATUS_INVALID_RECORD_ADDRESS;
  } else {
    const FileSpec& spec = h.file->spec();
    const Key& key = spec.keys[index];
    uint8_t norm[kMaxNormalizedKey];
    NormalizeKey(spec, key, r.key, norm);
    const Currency& cur = h.cur;
    if (cur.logical == Currency::kOn && cur.keyIndex == int(index) &&
        std::memcmp(cur.entry.bytes, norm, key.normLength) == 0) {
      target = cur.entry;  // the current record among equal keys
    } else {
      TempCursor c(txn, dbi);
      MDB_val k, v;
      if (int status = SeekKey(c.get(), Seek::kEqual, key, norm, &k, &v)) return status;
      target.length = uint16_t(k.mv_size);
      std::memcpy(target.bytes, k.mv_data, k.mv_size);
    }
    t = MDB_val{target.length, target.bytes};
  }
  size_t total = EntryCount(txn, dbi);
  StoreLe32(r.data, PercentOf(RankOf(txn, dbi, t, total), total));
  r.ReturnData(4);
  return 0;
}

}  // namespace wbtrv
