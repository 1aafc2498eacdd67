#include "platform/wbtrv32/navigate.h"

#include <cstring>

#include "platform/wbtrv32/bytes.h"
#include "platform/wbtrv32/records.h"

namespace wbtrv {
namespace {

constexpr uint8_t kHighPosition[4] = {0xFF, 0xFF, 0xFF, 0xFF};

int Get(MDB_cursor* c, MDB_val* k, MDB_val* v, MDB_cursor_op op) {
  int rc = mdb_cursor_get(c, k, v, op);
  if (rc == MDB_NOTFOUND) return BTR_STATUS_END_OF_FILE;
  CheckMdb(rc);
  return 0;
}

int SetRange(MDB_cursor* c, const void* bytes, size_t n, MDB_val* k, MDB_val* v) {
  k->mv_size = n;
  k->mv_data = const_cast<void*>(bytes);
  return Get(c, k, v, MDB_SET_RANGE);
}

bool HasPrefix(const MDB_val& k, const uint8_t* norm, size_t n) {
  return k.mv_size >= n && std::memcmp(k.mv_data, norm, n) == 0;
}

// The last entry before the one SET_RANGE found, or the last of all when it found none.
int BackFrom(int found, MDB_cursor* c, MDB_val* k, MDB_val* v) {
  return Get(c, k, v, found == 0 ? MDB_PREV : MDB_LAST);
}

int Step(MDB_cursor* c, bool forward, bool onIt, int found, MDB_val* k, MDB_val* v) {
  if (forward) return found != 0 ? found : onIt ? Get(c, k, v, MDB_NEXT) : 0;
  return BackFrom(found, c, k, v);
}

}  // namespace

MDB_cursor* KeyCursor(Handle& h, size_t keyIndex) {
  if (h.snap.keys.size() <= keyIndex) h.snap.keys.resize(h.file->spec().keys.size(), nullptr);
  MDB_cursor*& c = h.snap.keys[keyIndex];
  if (!c) CheckMdb(mdb_cursor_open(h.snap.txn, h.file->keyDbi(keyIndex), &c));
  return c;
}

MDB_cursor* RecordsCursor(Handle& h) {
  if (!h.snap.records) CheckMdb(mdb_cursor_open(h.snap.txn, h.file->recordsDbi(), &h.snap.records));
  return h.snap.records;
}

int SeekKey(MDB_cursor* c, Seek how, const Key& key, const uint8_t* norm, MDB_val* k, MDB_val* v) {
  const size_t n = key.normLength;
  uint8_t probe[kMaxNormalizedKey + 4];
  // Above every duplicate of norm: positions never reach 0xFFFFFFFF.
  auto aboveDuplicates = [&] {
    std::memcpy(probe, norm, n);
    std::memcpy(probe + n, kHighPosition, 4);
    return SetRange(c, probe, n + 4, k, v);
  };
  int found;
  switch (how) {
    case Seek::kFirst:
      return Get(c, k, v, MDB_FIRST);
    case Seek::kLast:
      return Get(c, k, v, MDB_LAST);
    case Seek::kEqual:
      found = SetRange(c, norm, n, k, v);
      return (found == 0 && HasPrefix(*k, norm, n)) ? 0 : int(BTR_STATUS_KEY_NOT_FOUND);
    case Seek::kGreaterOrEqual:
      return SetRange(c, norm, n, k, v);
    case Seek::kGreater:
      if (key.duplicates()) return aboveDuplicates();
      found = SetRange(c, norm, n, k, v);
      return (found == 0 && HasPrefix(*k, norm, n)) ? Get(c, k, v, MDB_NEXT) : found;
    case Seek::kLess:
      return BackFrom(SetRange(c, norm, n, k, v), c, k, v);
    case Seek::kLessOrEqual:
      if (key.duplicates()) return BackFrom(aboveDuplicates(), c, k, v);
      found = SetRange(c, norm, n, k, v);
      if (found == 0 && HasPrefix(*k, norm, n)) return 0;
      return BackFrom(found, c, k, v);
  }
  return BTR_STATUS_INVALID_OPERATION;
}

int StepKey(Handle& h, MDB_cursor* c, bool forward, MDB_val* k, MDB_val* v) {
  Currency& cur = h.cur;
  bool onIt = cur.logical == Currency::kOn;
  if (onIt && cur.keyCursorAt && cur.cursorEpoch == h.snap.epoch) {
    return Get(c, k, v, forward ? MDB_NEXT : MDB_PREV);
  }
  int found = SetRange(c, cur.entry.bytes, cur.entry.length, k, v);
  bool exact = found == 0 && k->mv_size == cur.entry.length &&
               std::memcmp(k->mv_data, cur.entry.bytes, cur.entry.length) == 0;
  return Step(c, forward, exact && onIt, found, k, v);
}

int StepRecords(Handle& h, MDB_cursor* c, bool forward, MDB_val* k, MDB_val* v) {
  Currency& cur = h.cur;
  if (cur.physical == Currency::kOn && cur.recordCursorAt && cur.cursorEpoch == h.snap.epoch) {
    return Get(c, k, v, forward ? MDB_NEXT : MDB_PREV);
  }
  uint32_t pos = cur.pos;
  int found = SetRange(c, &pos, sizeof pos, k, v);
  bool exact = found == 0 && ValU32(*k) == cur.pos;
  return Step(c, forward, exact && cur.physical == Currency::kOn, found, k, v);
}

void StorePosition(Request& r, uint32_t pos) {
  StoreLe32(r.posBlock + BTR_POSITION_OFFSET, pos);
}

uint32_t ValU32(const MDB_val& v) {
  uint32_t x = 0;
  if (v.mv_size == sizeof x) std::memcpy(&x, v.mv_data, sizeof x);
  return x;
}

int Deliver(Request& r, Handle& h, uint32_t pos, int keyIndex, const MDB_val* entry,
            CursorOn cursorOn, const MDB_val* value) {
  const FileEnv& file = *h.file;
  RecordView rec;
  bool found = value ? ParseRecordValue(file, *value, &rec) : GetRecord(h.snap.txn, file, pos, &rec);
  if (!found) ThrowMdb(MDB_CORRUPTED);
  int status = 0;
  if (!r.keyOnly) {
    size_t n = CopyRecord(h.snap.txn, file, pos, rec, r.data, r.dataCap);
    r.ReturnData(uint32_t(n));
    if (n < rec.length(file)) status = BTR_STATUS_DATA_BUFFER_LENGTH;
  }
  Currency& cur = h.cur;
  cur.physical = Currency::kOn;
  cur.pos = pos;
  cur.version = rec.version;
  cur.logical = Currency::kNone;
  cur.keyIndex = keyIndex;
  cur.cursorEpoch = h.snap.epoch;
  cur.keyCursorAt = cursorOn == CursorOn::kKey;
  cur.recordCursorAt = cursorOn == CursorOn::kRecords;
  if (keyIndex >= 0) {
    const Key& key = file.spec().keys[size_t(keyIndex)];
    ExtractKey(key, rec.fixed, r.key);
    if (entry) {
      cur.entry.present = true;
      cur.entry.length = uint16_t(entry->mv_size);
      std::memcpy(cur.entry.bytes, entry->mv_data, entry->mv_size);
    } else {
      BuildEntry(file.spec(), key, rec.fixed, pos, &cur.entry);
    }
    if (cur.entry.present) cur.logical = Currency::kOn;
  }
  StorePosition(r, pos);
  return status;
}

size_t EntryCount(MDB_txn* txn, MDB_dbi dbi) {
  MDB_stat st;
  CheckMdb(mdb_stat(txn, dbi, &st));
  return st.ms_entries;
}

}  // namespace wbtrv
