// Reading through a handle: its snapshot, with its client's transaction changes laid
// over it; key searches, steps, and delivering a record to the caller while moving the
// handle's currency onto it.
#pragma once

#include <lmdb.h>

#include <memory>
#include <mutex>

#include "platform/wbtrv32/entries.h"
#include "platform/wbtrv32/handles.h"
#include "platform/wbtrv32/request.h"
#include "platform/wbtrv32/txn.h"

namespace wbtrv {

enum class Seek { kFirst, kLast, kEqual, kGreater, kGreaterOrEqual, kLess, kLessOrEqual };

// What an operation of the handle's client works against: its transaction (held for
// the operation) and that transaction's write set for the file, when it has them.
struct ClientView {
  std::shared_ptr<Transaction> txn;
  std::unique_lock<std::mutex> lock;
  WriteSet* ws = nullptr;
};
ClientView ViewFor(const Handle& h);

MDB_cursor* KeyCursor(Handle& h, size_t keyIndex);
MDB_cursor* RecordsCursor(Handle& h);
Entries KeyEntries(Handle& h, size_t keyIndex, const WriteSet* ws);
Entries RecordEntries(Handle& h, const WriteSet* ws);

// A search with the normalized key norm (unused for kFirst and kLast). Returns 0 with
// the entry, 4 (kEqual) or 9 when there is none.
int SeekKey(Entries& entries, Seek how, const Key& key, const uint8_t* norm, Entry* e);

// Whether the snapshot cursor of the current key (keyed) or of the records still stands
// on the handle's current record, so that reading it or moving on needs no search.
bool CursorOnCurrent(const Handle& h, const Entries& entries, bool keyed);

// From the handle's logical (physical) currency to the next or previous entry (record).
// Returns 0 with it, or 9.
int StepKey(Handle& h, Entries& entries, bool forward, Entry* e);
int StepRecords(Handle& h, Entries& entries, bool forward, Entry* e);

// Hands the record e.pos to the caller (data unless key only; the key of keyIndex when
// it is not negative) and makes it current; e.key is its entry in keyIndex when it came
// from that key. cursorOn tells which snapshot cursor stands on it. Returns 0 or 22.
enum class CursorOn { kNone, kKey, kRecords };
int Deliver(Request& r, Handle& h, const WriteSet* ws, const Entry& e, int keyIndex,
            CursorOn cursorOn);

// Writes pos into bytes 41..44 of the position block.
void StorePosition(Request& r, uint32_t pos);

// The key of the request's key number, checked against the key buffer's capacity:
// 0 with its index, 6 for no such key, 21 for a key buffer too short.
int KeyOf(const Request& r, const Handle& h, size_t* index);

// The record an entry stands for, as the handle's client sees it; throws when the
// entry names no record. A record the cursor stands on is decoded inline (scans take
// one per record); the others are looked up.
RecordView RecordOfOtherEntry(Handle& h, const WriteSet* ws, const Entry& e);
inline RecordView RecordOfEntry(Handle& h, const WriteSet* ws, const Entry& e) {
  if (e.view) return *e.view;
  if (e.change || !e.stored) return RecordOfOtherEntry(h, ws, e);
  RecordView rec;
  if (!ParseRecordValue(*h.file, *e.stored, &rec)) ThrowMdb(MDB_CORRUPTED);
  return rec;
}

}  // namespace wbtrv
