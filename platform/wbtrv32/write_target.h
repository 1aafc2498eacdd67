// Where a write goes: straight into an LMDB write transaction of the file, or into the
// client's transaction write set (with an undo log, so that a write refused half way,
// say by a duplicate in its second key, leaves the write set as it was).
#pragma once

#include <lmdb.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/wbtrv32/handles.h"
#include "platform/wbtrv32/indexes.h"
#include "platform/wbtrv32/overlay.h"
#include "platform/wbtrv32/records.h"
#include "platform/wbtrv32/request.h"

namespace wbtrv {

class WriteTarget {
 public:
  virtual ~WriteTarget() = default;
  virtual bool GetRecord(uint32_t pos, RecordView* rec) = 0;
  virtual uint32_t LastPosition() = 0;  // highest position in use, 0 for none
  virtual FileState ReadState() = 0;
  virtual void WriteState(const FileState& state) = 0;
  // 5 when a key without duplicates already holds the entry's value.
  virtual int AddEntry(size_t keyIndex, const IndexEntry& entry, uint32_t pos,
                       FileState& state) = 0;
  virtual void RemoveEntry(size_t keyIndex, const IndexEntry& entry, FileState& state) = 0;
  virtual void PutRecord(uint32_t pos, uint32_t version, const uint8_t* fixed, const uint8_t* var,
                         size_t varLength, const RecordView* old, bool append) = 0;
  virtual void DeleteRecord(uint32_t pos, const RecordView& old) = 0;
  // Rewrites the record at pos (stored as old) with a new version and fixed part, writes
  // the pieces into its variable part in order (each starts at or before the end left by
  // the ones before it) and then gives the variable part varLength bytes. Costs the bytes
  // the pieces write, not the record's (but for the write set's first copy of a record).
  virtual void PatchRecord(uint32_t pos, uint32_t version, const uint8_t* fixed,
                           const RecordView& old, const VarPiece* pieces, size_t pieceCount,
                           uint32_t varLength) = 0;
};

// Gives the auto-increment segments of a new record that hold 0 the next value of their
// key, and raises the key's high-water mark past values given explicitly. Status 5 when
// a key runs out of values.
int AssignAutoIncrement(const FileSpec& spec, uint8_t* fixed, FileState& state);

// Raises the auto-increment high-water marks of state past the values in fixed.
void RaiseAutoIncrement(const FileSpec& spec, const uint8_t* fixed, FileState& state);

// Moves the index entries of the record at pos from its old fixed part to the new one,
// as an Update does, and raises the auto-increment high-water marks past the new values
// (so that later automatic values do not run into them). 10 when a key that may not
// change would, 5 for a duplicate; the target's changes are then undone by the caller's
// failing write.
int ReplaceEntries(WriteTarget& t, const FileSpec& spec, uint32_t pos, const uint8_t* oldFixed,
                   const uint8_t* newFixed, FileState& state);

// Runs body against the right target for the handle's client: its transaction's write
// set (joining the file at the first change), or a write transaction of the file that
// commits when body returns 0. Status 85 when another client's transaction holds the
// file. lock (null for an Insert): the write lock of the handle's current record, taken
// first (or only checked, when the transaction holds the file already); 84 when
// another handle holds the record.
int RunWrite(Handle& h, WriteLock* lock, const WriteBody& body, WriteTarget** target);

template <class F>
int RunWrite(Handle& h, WriteLock* lock, F&& body) {
  WriteTarget* target = nullptr;
  auto run = [&](MDB_txn*) { return body(*target); };
  return RunWrite(h, lock, WriteBody(run), &target);
}

}  // namespace wbtrv
