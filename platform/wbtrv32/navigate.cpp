/*
 * Turns searches, steps and record delivery into calls on Entries, with the client's write set
 * laid over the snapshot's cursors. An operation takes its ClientView, opens the entries of a key
 * or of the records, finds one through SeekKey, StepKey or StepRecords and passes it to Deliver,
 * which fills the caller's buffers and then the handle's currency. The next step starts from that
 * currency: by moving the cursor if CursorOnCurrent says it still stands there, otherwise by a new
 * search from the stored entry or position.
 */
#include "platform/wbtrv32/navigate.h"

#include <cstring>

#include "platform/wbtrv32/bytes.h"
#include "platform/wbtrv32/records.h"

namespace wbtrv {
namespace {

constexpr uint8_t kHighPosition[4] = {0xFF, 0xFF, 0xFF, 0xFF};

bool HasPrefix(std::string_view key, const uint8_t* norm, size_t n) {
  return key.size() >= n && std::memcmp(key.data(), norm, n) == 0;
}

int Found(bool found) {
  return found ? 0 : int(BTR_STATUS_END_OF_FILE);
}

// A step from `from` that found e: entries come in strictly increasing order, and a
// damaged page that breaks the order would let a scan go round for ever.
int Stepped(bool found, bool forward, std::string_view from, const Entry& e) {
  if (found && (forward ? e.key <= from : e.key >= from)) ThrowMdb(MDB_CORRUPTED);
  return Found(found);
}

}  // namespace

ClientView ViewFor(const Handle& h) {
  ClientView view;
  view.txn = Transactions::Get().Of(h.client);
  if (view.txn) {
    // The lock is taken before the write set is looked up and leaves with the view. ClientView
    // declares txn before lock, so the mutex is released before the reference that keeps it alive
    // is dropped.
    view.lock = std::unique_lock<std::mutex>(view.txn->mu);
    view.ws = view.txn->Find(h.file.get());
  }
  return view;
}

MDB_cursor* KeyCursor(Handle& h, size_t keyIndex) {
  if (h.snap.keys.size() <= keyIndex) h.snap.keys.resize(h.file->spec().keys.size());
  return h.snap.Cursor(h.snap.keys[keyIndex], h.file->keyDbi(keyIndex));
}

MDB_cursor* RecordsCursor(Handle& h) {
  return h.snap.Cursor(h.snap.records, h.file->recordsDbi());
}

Entries KeyEntries(Handle& h, size_t keyIndex, const WriteSet* ws) {
  return Entries::ForKey(KeyCursor(h, keyIndex), ws, keyIndex);
}

Entries RecordEntries(Handle& h, const WriteSet* ws) {
  Entries entries = Entries::ForRecords(RecordsCursor(h), *h.file, ws);
  entries.recordCursor().UsePin(h.snap);
  return entries;
}

int SeekKey(Entries& entries, Seek how, const Key& key, const uint8_t* norm, Entry* e) {
  const size_t n = key.normLength;
  const std::string_view exact(reinterpret_cast<const char*>(norm), n);
  // Above every duplicate of norm: positions never reach 0xFFFFFFFF.
  uint8_t probe[kMaxNormalizedKey + 4];
  std::memcpy(probe, norm, n);
  std::memcpy(probe + n, kHighPosition, 4);
  const std::string_view above(reinterpret_cast<const char*>(probe), n + 4);
  switch (how) {
    case Seek::kFirst:
      return Found(entries.Find(true, nullptr, true, e));
    case Seek::kLast:
      return Found(entries.Find(false, nullptr, true, e));
    case Seek::kEqual:
      // With duplicates, norm is shorter than the entries it begins and sorts just before the
      // first of them, so the search lands on that one. If there is none it lands on a greater
      // key, which the prefix test turns into status 4.
      return entries.Find(true, &exact, true, e) && HasPrefix(e->key, norm, n)
                 ? 0
                 : int(BTR_STATUS_KEY_NOT_FOUND);
    case Seek::kGreaterOrEqual:
      return Found(entries.Find(true, &exact, true, e));
    // From the bare norm a key with duplicates would find its own first duplicate, so the search
    // starts above the last one. A unique key's entry is norm alone, and leaving it out is enough.
    case Seek::kGreater:
      return Found(key.duplicates() ? entries.Find(true, &above, true, e)
                                    : entries.Find(true, &exact, false, e));
    case Seek::kLess:
      return Found(entries.Find(false, &exact, false, e));
    // Going backwards from above the duplicates, the last of the equal entries is met first. With
    // duplicates of norm at positions 5 and 9, this gives 9, while kGreaterOrEqual gives 5.
    case Seek::kLessOrEqual:
      return Found(key.duplicates() ? entries.Find(false, &above, false, e)
                                    : entries.Find(false, &exact, true, e));
  }
  return BTR_STATUS_INVALID_OPERATION;
}

bool CursorOnCurrent(const Handle& h, const Entries& entries, bool keyed) {
  const Currency& cur = h.cur;
  // Deliver stored the snapshot's epoch with the currency; once the two differ, the cursor flags
  // no longer count and the caller searches again.
  if (entries.merged() || cur.cursorEpoch != h.snap.epoch) return false;
  // A records cursor made since knows nothing of where the last one stood.
  return keyed ? cur.logical == Currency::kOn && cur.keyCursorAt
               : cur.physical == Currency::kOn && cur.recordCursorAt &&
                     entries.recordCursor().placed();
}

int StepKey(Handle& h, Entries& entries, bool forward, Entry* e) {
  Currency& cur = h.cur;
  // A view of the handle's own buffer, not of the page under the cursor, so it can still be
  // compared in Stepped after the cursor has moved.
  std::string_view from(reinterpret_cast<const char*>(cur.entry.bytes), cur.entry.length);
  bool found = CursorOnCurrent(h, entries, true) ? entries.Step(forward, e)
                                                 : entries.Find(forward, &from, false, e);
  return Stepped(found, forward, from, *e);
}

int StepRecords(Handle& h, Entries& entries, bool forward, Entry* e) {
  Currency& cur = h.cur;
  uint8_t at[4];
  // Big-endian, so that comparing bytes gives the order of the numbers: 255 is 00 00 00 FF and
  // sorts before 256, 00 00 01 00.
  StoreBe32(at, cur.pos);
  std::string_view from(reinterpret_cast<const char*>(at), 4);
  bool found = CursorOnCurrent(h, entries, false) ? entries.Step(forward, e)
                                                  : entries.Find(forward, &from, false, e);
  return Stepped(found, forward, from, *e);
}

void StorePosition(Request& r, uint32_t pos) {
  StoreLe32(r.posBlock + BTR_POSITION_OFFSET, pos);
}

int KeyOf(const Request& r, const Handle& h, size_t* index) {
  const FileSpec& spec = h.file->spec();
  const Key* key = spec.keyByNumber(r.keyNum);
  if (!key) return BTR_STATUS_INVALID_KEY_NUMBER;
  // Deliver later has ExtractKey write the key into this buffer without passing its capacity, so
  // the length must be settled here.
  if (r.keyCap < key->length) return BTR_STATUS_KEY_BUFFER_TOO_SHORT;
  *index = size_t(key - spec.keys.data());
  return 0;
}

RecordView RecordOfOtherEntry(Handle& h, const WriteSet* ws, const Entry& e) {
  const FileEnv& file = *h.file;
  RecordView rec;
  bool found;
  // A change or stored value that came with the entry is decoded without a lookup; only a bare
  // position is searched for, through the write set if there is one, so that the client sees its
  // own changes.
  if (e.change) {
    ViewOf(file, *e.change, &rec);
    found = true;
  } else if (e.stored) {
    found = ParseRecordValue(file, *e.stored, &rec);
  } else if (!ws) {
    // As the snapshot holds it: through the snapshot's pinned page.
    found = RecordReader(h.snap, file).Get(e.pos, &rec);
  } else {
    found = ViewRecord(h.snap, file, ws, e.pos, &rec);
  }
  if (!found) ThrowMdb(MDB_CORRUPTED);
  return rec;
}

int Deliver(Request& r, Handle& h, const WriteSet* ws, const Entry& e, int keyIndex,
            CursorOn cursorOn) {
  const FileEnv& file = *h.file;
  // An entry read from the file is checked before it fills the handle's entry buffer.
  if (cursorOn == CursorOn::kKey && keyIndex >= 0 &&
      e.key.size() != EntryLength(file.spec().keys[size_t(keyIndex)])) {
    ThrowMdb(MDB_CORRUPTED);
  }
  RecordView rec = RecordOfEntry(h, ws, e);
  int status = 0;
  if (!r.keyOnly) {
    size_t n = CopyRecord(h.snap.txn, file, e.pos, rec, r.data, r.dataCap);
    r.ReturnData(uint32_t(n));
    // The caller gets the part that fitted and status 22, and the record still becomes the current
    // one below.
    if (n < rec.length(file)) status = BTR_STATUS_DATA_BUFFER_LENGTH;
  }
  Currency& cur = h.cur;
  // The currency is first touched here, so a throw from the checks or the record lookup above
  // leaves the handle where it was. Physical currency is set for reads by key too, so a physical
  // step may follow one.
  cur.physical = Currency::kOn;
  cur.pos = e.pos;
  cur.version = rec.version;
  cur.logical = Currency::kNone;
  cur.keyIndex = keyIndex;
  cur.cursorEpoch = h.snap.epoch;
  // A search through a write set moves the cursors wherever it needs them.
  cur.keyCursorAt = cursorOn == CursorOn::kKey && !ws;
  cur.recordCursorAt = cursorOn == CursorOn::kRecords && !ws;
  if (keyIndex >= 0) {
    const Key& key = file.spec().keys[size_t(keyIndex)];
    ExtractKey(key, rec.fixed, r.key);
    if (cursorOn == CursorOn::kKey) {
      cur.entry.present = true;
      cur.entry.length = uint16_t(e.key.size());
      std::memcpy(cur.entry.bytes, e.key.data(), e.key.size());
    } else {
      // The record was not reached through this key, so its entry is rebuilt from its fixed part.
      // If that leaves no entry present, logical currency stays kNone and a following Get Next or
      // Get Previous is refused.
      BuildEntry(file.spec(), key, rec.fixed, e.pos, &cur.entry);
    }
    if (cur.entry.present) cur.logical = Currency::kOn;
  }
  StorePosition(r, e.pos);
  return status;
}

}  // namespace wbtrv
