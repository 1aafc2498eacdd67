// Insert, Update and Delete: every index and the record change together, in one LMDB
// transaction committed before the call returns, or in the client's transaction.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/wbtrv32/bytes.h"
#include "platform/wbtrv32/navigate.h"
#include "platform/wbtrv32/records.h"
#include "platform/wbtrv32/write_target.h"

namespace wbtrv {
namespace {

// Positions stay below this, so that a probe above every duplicate always exists.
constexpr uint32_t kLastPosition = 0xFFFFFFFEu;
// The fixed part of a record fits a 4096-byte page.
constexpr size_t kMaxFixed = 4096;

// The checks every write shares; fills *keyIndex (-1 for a negative key number).
int CheckWrite(const Request& r, const Handle& h, bool withData, int* keyIndex) {
  // These checks come before RunWrite in all three operations, so a request refused here has
  // changed nothing.
  if (h.readOnly) return BTR_STATUS_ACCESS_DENIED;
  const FileSpec& spec = h.file->spec();
  if (withData) {
    // The order of the two comparisons matters because the sizes are unsigned: with recordLength
    // 100, a buffer of 90 fails the first one and the subtraction never wraps, while a buffer of
    // 130 leaves 30 variable bytes.
    bool fits = spec.varRecs() ? r.dataCap >= spec.recordLength &&
                                     r.dataCap - spec.recordLength <= record_layout::kMaxVarLength
                               : r.dataCap == spec.recordLength;
    if (!fits) return BTR_STATUS_DATA_BUFFER_LENGTH;
  }
  *keyIndex = -1;
  // A negative key number is accepted: the -1 makes AfterWrite leave r.key alone and the handle
  // without a logical position.
  if (r.keyNum < 0) return 0;
  const Key* key = spec.keyByNumber(r.keyNum);
  if (!key) return BTR_STATUS_INVALID_KEY_NUMBER;
  // AfterWrite extracts the key into r.key once the write is done, too late to refuse it, so the
  // room is checked here.
  if (r.keyCap < key->length) return BTR_STATUS_KEY_BUFFER_TOO_SHORT;
  *keyIndex = int(key - spec.keys.data());
  return 0;
}

// Makes the written record current, returns its key and stores its position.
void AfterWrite(Request& r, Handle& h, uint32_t pos, uint32_t version, int keyIndex,
                const uint8_t* fixed) {
  const FileSpec& spec = h.file->spec();
  Currency& cur = h.cur;
  cur.physical = Currency::kOn;
  cur.pos = pos;
  cur.version = version;
  // Stays kNone unless the entry built below is present: a record can be the physical current one
  // and have no place in the chosen index.
  cur.logical = Currency::kNone;
  cur.keyIndex = keyIndex;
  cur.keyCursorAt = false;
  cur.recordCursorAt = false;
  if (keyIndex >= 0) {
    const Key& key = spec.keys[size_t(keyIndex)];
    ExtractKey(key, fixed, r.key);
    BuildEntry(spec, key, fixed, pos, &cur.entry);
    if (cur.entry.present) cur.logical = Currency::kOn;
  }
  StorePosition(r, pos);
}

// The stored record this handle stands on, refused with 80 when it changed or went
// away since the handle read it.
int CurrentRecord(WriteTarget& t, const Handle& h, RecordView* rec) {
  if (!t.GetRecord(h.cur.pos, rec)) return BTR_STATUS_CONFLICT;
  // OpInsert starts a record at version 1 and OpUpdate adds one each time, so a handle that read
  // version 3 is refused once another write has made it 4.
  if (rec->version != h.cur.version) return BTR_STATUS_CONFLICT;
  return 0;
}

}  // namespace

int OpInsert(Request& r, Handle& h) {
  int keyIndex;
  if (int status = CheckWrite(r, h, true, &keyIndex)) return status;
  const FileEnv& file = *h.file;
  const FileSpec& spec = file.spec();
  uint8_t fixed[kMaxFixed];
  const uint8_t* var = r.data + spec.recordLength;
  size_t varLength = r.dataCap - spec.recordLength;
  uint32_t pos = 0;
  int status = RunWrite(h, nullptr, [&](WriteTarget& t) {
    // Copied inside the callback, so that a run of it starts from the client's bytes, not from
    // values an earlier run assigned.
    std::memcpy(fixed, r.data, spec.recordLength);
    FileState state = t.ReadState();
    const FileState before = state;
    // With records up to 5 and nextPosition 0 the new one goes to 6; if 7 was the highest and was
    // deleted, OpDelete left nextPosition at 8 and the new one goes to 8.
    pos = std::max(state.nextPosition, t.LastPosition() + 1);
    if (pos > kLastPosition) return int(BTR_STATUS_DISK_FULL);
    // Must come before the entries are built, as it can fill in key fields of fixed.
    if (int s = AssignAutoIncrement(spec, fixed, state)) return s;
    IndexEntry entry;
    for (size_t k = 0; k < spec.keys.size(); ++k) {
      BuildEntry(spec, spec.keys[k], fixed, pos, &entry);
      // A refusal at index k comes after the entries of indexes 0 to k-1 were added. Nothing is
      // undone here: the nonzero status goes to RunWrite.
      if (int s = t.AddEntry(k, entry, pos, state)) return s;
    }
    t.PutRecord(pos, 1, fixed, var, varLength, nullptr, true);
    if (!(state == before)) t.WriteState(state);
    return 0;
  });
  if (status != 0) return status;
  // Only now is the client's buffer changed, so a failed insert leaves it as it came.
  std::memcpy(r.data, fixed, spec.recordLength);  // assigned auto-increment values
  AfterWrite(r, h, pos, 1, keyIndex, fixed);
  return 0;
}

int OpUpdate(Request& r, Handle& h) {
  int keyIndex;
  if (int status = CheckWrite(r, h, true, &keyIndex)) return status;
  if (h.cur.physical != Currency::kOn) return BTR_STATUS_INVALID_POSITIONING;
  // Declared outside the callback, so that it lives past RunWrite and AfterWriteLocks, until the
  // function returns.
  WriteLock writeLock;
  const FileEnv& file = *h.file;
  const FileSpec& spec = file.spec();
  const uint32_t pos = h.cur.pos;
  const uint8_t* fixed = r.data;
  uint32_t version = 0;
  int status = RunWrite(h, &writeLock, [&](WriteTarget& t) {
    RecordView old;
    if (int s = CurrentRecord(t, h, &old)) return s;
    uint8_t oldFixed[kMaxFixed];
    std::memcpy(oldFixed, old.fixed, spec.recordLength);
    FileState state = t.ReadState();
    const FileState unchanged = state;
    // Can refuse the new keys, so it runs before the record is put; it needs the old fixed part to
    // tell which entries to take out.
    if (int s = ReplaceEntries(t, spec, pos, oldFixed, fixed, state)) return s;
    version = old.version + 1;
    t.PutRecord(pos, version, fixed, r.data + spec.recordLength, r.dataCap - spec.recordLength,
                &old, false);
    if (!(state == unchanged)) t.WriteState(state);
    return 0;
  });
  if (status != 0) return status;
  AfterWrite(r, h, pos, version, keyIndex, fixed);
  AfterWriteLocks(h, pos, false);
  return 0;
}

int OpDelete(Request& r, Handle& h) {
  int keyIndex;
  if (int status = CheckWrite(r, h, false, &keyIndex)) return status;
  if (h.cur.physical != Currency::kOn) return BTR_STATUS_INVALID_POSITIONING;
  WriteLock writeLock;
  const FileEnv& file = *h.file;
  const FileSpec& spec = file.spec();
  const uint32_t pos = h.cur.pos;
  int status = RunWrite(h, &writeLock, [&](WriteTarget& t) {
    RecordView old;
    if (int s = CurrentRecord(t, h, &old)) return s;
    uint8_t oldFixed[kMaxFixed];
    // Each RemoveEntry writes to the store while the next BuildEntry still needs the old fields,
    // so they come from a copy and not from the view.
    std::memcpy(oldFixed, old.fixed, spec.recordLength);
    FileState state = t.ReadState();
    const FileState unchanged = state;
    IndexEntry entry;
    for (size_t k = 0; k < spec.keys.size(); ++k) {
      BuildEntry(spec, spec.keys[k], oldFixed, pos, &entry);
      t.RemoveEntry(k, entry, state);
    }
    t.DeleteRecord(pos, old);
    // The highest position must not come back with the next insert.
    if (pos >= state.nextPosition) state.nextPosition = pos + 1;
    if (!(state == unchanged)) t.WriteState(state);
    return 0;
  });
  if (status != 0) return status;
  AfterWriteLocks(h, pos, true);
  Currency& cur = h.cur;
  cur.physical = Currency::kGone;
  // A handle without a logical position keeps kNone. The position and entry in cur are left as
  // they were, so the place the record had is still known.
  if (cur.logical == Currency::kOn) cur.logical = Currency::kGone;
  cur.keyCursorAt = false;
  cur.recordCursorAt = false;
  return 0;
}

}  // namespace wbtrv
