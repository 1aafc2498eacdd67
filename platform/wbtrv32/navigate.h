// Reading through a handle's snapshot: cursors, key searches, delivering a record to
// the caller and moving the handle's currency onto it.
#pragma once

#include <lmdb.h>

#include "platform/wbtrv32/handles.h"
#include "platform/wbtrv32/request.h"

namespace wbtrv {

enum class Seek { kFirst, kLast, kEqual, kGreater, kGreaterOrEqual, kLess, kLessOrEqual };

MDB_cursor* KeyCursor(Handle& h, size_t keyIndex);
MDB_cursor* RecordsCursor(Handle& h);

// Positions the key's cursor for a search with the normalized key norm (unused for
// kFirst and kLast). Returns 0 with k and v on the entry, 4 (kEqual) or 9 otherwise.
int SeekKey(MDB_cursor* c, Seek how, const Key& key, const uint8_t* norm, MDB_val* k, MDB_val* v);

// Moves from the handle's logical (physical) currency to the next or previous entry
// (record). Returns 0 with k and v on it, or 9.
int StepKey(Handle& h, MDB_cursor* c, bool forward, MDB_val* k, MDB_val* v);
int StepRecords(Handle& h, MDB_cursor* c, bool forward, MDB_val* k, MDB_val* v);

// Hands the record at pos to the caller (data unless key only, the key of keyIndex
// when it is not negative) and makes it current. entry is the index entry through which
// it was found (null: computed from the record when keyIndex is not negative).
// cursorOn tells which snapshot cursor stands on it; value is its stored record value
// when the caller already has it. Returns 0 or 22 (data cut).
enum class CursorOn { kNone, kKey, kRecords };
int Deliver(Request& r, Handle& h, uint32_t pos, int keyIndex, const MDB_val* entry,
            CursorOn cursorOn, const MDB_val* value = nullptr);

// Writes pos into bytes 41..44 of the position block.
void StorePosition(Request& r, uint32_t pos);

// The u32 an entry's position (or a records key) holds; 0 when it is not 4 bytes.
uint32_t ValU32(const MDB_val& v);

// Number of entries of a sub-database in the snapshot.
size_t EntryCount(MDB_txn* txn, MDB_dbi dbi);

}  // namespace wbtrv
