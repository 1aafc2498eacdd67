// The read operations: gets on a key, steps in physical order, Get Direct, Get
// Position and the two percentage operations.
#include <cmath>
#include <cstring>

#include "platform/wbtrv32/bytes.h"
#include "platform/wbtrv32/lookahead.h"
#include "platform/wbtrv32/navigate.h"
#include "platform/wbtrv32/records.h"

namespace wbtrv {
namespace {

constexpr uint32_t kFullPercent = 10000;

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
    // Any operation not named above is taken as Get Last, so only keyed gets may be passed in.
    default:
      return Seek::kLast;
  }
}

Entries On(MDB_cursor* c, const FileEnv& file, const WriteSet* ws, bool physical, size_t index) {
  return physical ? Entries::ForRecords(c, file, ws) : Entries::ForKey(c, ws, index);
}

// Rank of the entry target among total entries, counting from both ends at once so
// that the cost is twice the distance to the nearer end.
size_t RankOf(Entries& a, Entries& b, std::string_view target, size_t total) {
  // The two walks need a cursor each. With 10 entries and the target at rank 7, b starts at 9 and
  // meets it at i = 2, giving 10 - 1 - 2 = 7, long before a gets there.
  Entry ea, eb;
  bool more = a.Find(true, nullptr, true, &ea) && b.Find(false, nullptr, true, &eb);
  for (size_t i = 0; more && i < total; ++i) {
    if (ea.key == target) return i;
    if (eb.key == target) return total - 1 - i;
    more = a.Step(true, &ea) && b.Step(false, &eb);
  }
  // Reached when a walk runs out or total entries pass without a match, though the caller has just
  // found the target: the counts and the entries disagree.
  ThrowMdb(MDB_CORRUPTED);
}

void AtRank(Entries& entries, size_t rank, size_t total, Entry* e) {
  // Walks from the nearer end; total must be at least 1 and rank below it. For rank 7 of 10 it
  // starts at the last entry and takes 10 - 1 - 7 = 2 steps back.
  bool fromStart = rank < total / 2;
  bool ok = entries.Find(fromStart, nullptr, true, e);
  for (size_t i = fromStart ? rank : total - 1 - rank; ok && i > 0; --i) {
    ok = entries.Step(fromStart, e);
  }
  if (!ok) ThrowMdb(MDB_CORRUPTED);
}

uint32_t PercentOf(size_t rank, size_t total) {
  // A single entry has no distance to measure, and total - 1 would divide by zero.
  if (total <= 1) return 0;
  return uint32_t(std::llround(double(rank) * kFullPercent / double(total - 1)));
}

size_t RankAt(uint32_t percent, size_t total) {
  // The inverse of PercentOf: of 4 entries, rank 1 gives 3333, and 3333 * 3 / 10000 = 0.9999
  // rounds back to 1. A percent up to 10000 keeps the rank at total - 1 or below.
  return size_t(std::llround(double(percent) * double(total - 1) / kFullPercent));
}

// A failed search leaves the handle without logical currency.
int LoseLogical(Handle& h, int status) {
  // Physical currency is kept, so steps still go on from the last record read.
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
  // Declared before the read scope and so destroyed after it: the client's transaction stays
  // locked until the read has ended.
  ClientView view = ViewFor(h);
  ReadScope scope(*h.file, h.snap);
  Seek how = SeekFor(r.op);
  uint8_t norm[kMaxNormalizedKey];
  if (how != Seek::kFirst && how != Seek::kLast) NormalizeKey(spec, key, r.key, norm);
  Entries entries = KeyEntries(h, index, view.ws);
  Entry e;
  if (int status = SeekKey(entries, how, key, norm, &e)) return LoseLogical(h, status);
  return Deliver(r, h, view.ws, e, int(index), CursorOn::kKey);
}

int OpGetNextPrev(Request& r, Handle& h) {
  size_t index;
  if (int status = KeyOf(r, h, &index)) return status;
  if (h.cur.logical == Currency::kNone) return BTR_STATUS_INVALID_POSITIONING;
  // The stored entry belongs to the key of the last read and cannot serve as a starting point in
  // another.
  if (h.cur.keyIndex != int(index)) return BTR_STATUS_DIFFERENT_KEY_NUMBER;
  ClientView view = ViewFor(h);
  ReadScope scope(*h.file, h.snap);
  Entries entries = KeyEntries(h, index, view.ws);
  const bool forward = r.op == BTR_OP_GET_NEXT;
  Entry e;
  if (int status = StepKey(h, entries, forward, &e)) {
    // The currency itself stays on the last entry, so after reaching the end a Get Previous still
    // works; the cursor may have moved off that entry, so the next step must search.
    h.cur.keyCursorAt = false;
    return status;
  }
  int status = Deliver(r, h, view.ws, e, int(index), CursorOn::kKey);
  // The next calls most likely ask for the records after this one: the next one's page
  // is looked up and pinned now (Snapshot::Pin), and on its way into the cache while the
  // caller works on this one, and those after it are readied (lookahead.h). At the end
  // of the key's leaf page the cursor steps to the next entry itself.
  if (!view.ws && !KeyReadAhead(h.snap, *h.file, forward).After(e.key)) {
    // This step moves the cursor one entry past the currency. Clearing keyCursorAt makes the next
    // call search from the stored entry; stepping on from here would skip a record.
    Entry ahead;
    if (entries.Step(forward, &ahead)) RecordReader(h.snap, *h.file).Prefetch(ahead.pos);
    h.cur.keyCursorAt = false;
  }
  return status;
}

int OpStep(Request& r, Handle& h) {
  bool relative = r.op == BTR_OP_STEP_NEXT || r.op == BTR_OP_STEP_PREVIOUS;
  // Step First and Step Last start from an end and need no currency.
  if (relative && h.cur.physical == Currency::kNone) return BTR_STATUS_INVALID_POSITIONING;
  ClientView view = ViewFor(h);
  ReadScope scope(*h.file, h.snap);
  Entries entries = RecordEntries(h, view.ws);
  Entry e;
  int status = relative ? StepRecords(h, entries, r.op == BTR_OP_STEP_NEXT, &e)
                        : (entries.Find(r.op == BTR_OP_STEP_FIRST, nullptr, true, &e)
                               ? 0
                               : int(BTR_STATUS_END_OF_FILE));
  if (status) {
    h.cur.recordCursorAt = false;
    return status;
  }
  // Without a key index Deliver drops the logical currency, so Get Next after a step is refused
  // until a read sets it again.
  return Deliver(r, h, view.ws, e, -1, CursorOn::kRecords);
}

int OpGetPosition(Request& r, Handle& h) {
  if (h.cur.physical != Currency::kOn) return BTR_STATUS_INVALID_POSITIONING;
  if (r.dataCap < 4) return BTR_STATUS_DATA_BUFFER_LENGTH;
  // Answered from the currency alone, without looking whether the record still exists.
  StoreLe32(r.data, h.cur.pos);
  r.ReturnData(4);
  return 0;
}

int OpGetDirect(Request& r, Handle& h) {
  if (r.dataCap < 4) return BTR_STATUS_DATA_BUFFER_LENGTH;
  size_t index = 0;
  if (r.keyNum >= 0) {
    if (int status = KeyOf(r, h, &index)) return status;
  } else if (r.keyNum != -1) {
    return BTR_STATUS_INVALID_KEY_NUMBER;
  }
  Entry e;
  // Taken out before Deliver runs, since the record is returned in the same buffer.
  e.pos = LoadLe32(r.data);
  ClientView view = ViewFor(h);
  ReadScope scope(*h.file, h.snap);
  RecordView rec;
  if (e.pos == 0 || !ViewRecord(h.snap, *h.file, view.ws, e.pos, &rec)) {
    return BTR_STATUS_INVALID_RECORD_ADDRESS;
  }
  // Points at the local rec, which outlives the call to Deliver.
  e.view = &rec;  // one lookup
  return Deliver(r, h, view.ws, e, r.keyNum >= 0 ? int(index) : -1, CursorOn::kNone);
}

int OpGetByPercentage(Request& r, Handle& h) {
  if (r.dataCap < 2) return BTR_STATUS_DATA_BUFFER_LENGTH;
  size_t index = 0;
  bool physical = r.keyNum == -1;
  if (!physical) {
    if (int status = KeyOf(r, h, &index)) return status;
  }
  uint32_t percent = LoadLe16(r.data);
  // A larger value would make RankAt point past the last entry.
  if (percent > kFullPercent) return BTR_STATUS_INVALID_RECORD_ADDRESS;
  ClientView view = ViewFor(h);
  ReadScope scope(*h.file, h.snap);
  Entries entries = physical ? RecordEntries(h, view.ws) : KeyEntries(h, index, view.ws);
  size_t total = entries.Count();
  if (total == 0) return BTR_STATUS_END_OF_FILE;
  Entry e;
  // AtRank leaves the cursor on the entry it found, so Deliver can note that and the next step
  // needs no search.
  AtRank(entries, RankAt(percent, total), total, &e);
  return physical ? Deliver(r, h, view.ws, e, -1, CursorOn::kRecords)
                  : Deliver(r, h, view.ws, e, int(index), CursorOn::kKey);
}

int OpFindPercentage(Request& r, Handle& h) {
  if (r.dataCap < 4) return BTR_STATUS_DATA_BUFFER_LENGTH;
  size_t index = 0;
  bool physical = r.keyNum == -1;
  if (!physical) {
    if (int status = KeyOf(r, h, &index)) return status;
  }
  ClientView view = ViewFor(h);
  ReadScope scope(*h.file, h.snap);
  MDB_txn* txn = h.snap.txn;
  MDB_dbi dbi = physical ? h.file->recordsDbi() : h.file->keyDbi(index);
  // Cursors of its own, so that the ranking does not move the snapshot's cursors away from the
  // handle's current record.
  ScopedCursor first(txn, dbi), second(txn, dbi);
  Entries a = On(first.get(), *h.file, view.ws, physical, index);
  Entries b = On(second.get(), *h.file, view.ws, physical, index);
  std::string target;
  if (physical) {
    uint32_t pos = LoadLe32(r.data);
    RecordView rec;
    if (pos == 0 || !ViewRecord(h.snap, *h.file, view.ws, pos, &rec)) {
      return BTR_STATUS_INVALID_RECORD_ADDRESS;
    }
    target = PositionKey(pos);
  } else {
    const FileSpec& spec = h.file->spec();
    const Key& key = spec.keys[index];
    uint8_t norm[kMaxNormalizedKey];
    NormalizeKey(spec, key, r.key, norm);
    const Currency& cur = h.cur;
    const std::string_view current(reinterpret_cast<const char*>(cur.entry.bytes),
                                   cur.entry.length);
    Entry e;
    // Among equal keys the current record's own rank is wanted. For values A, B, B, C with the
    // second B current, rank 2 gives 6667; a plain search would find the first B and give 3333.
    if (cur.logical == Currency::kOn && cur.keyIndex == int(index) &&
        std::memcmp(cur.entry.bytes, norm, key.normLength) == 0 &&
        a.Find(true, &current, true, &e) && e.key == current) {
      // the current record among equal keys, while another client has not removed it
      target = std::string(current);
    } else {
      if (int status = SeekKey(a, Seek::kEqual, key, norm, &e)) return status;
      // Copied, because counting and ranking move the cursor that e.key was read through.
      target = std::string(e.key);
    }
  }
  size_t total = a.Count();
  StoreLe32(r.data, PercentOf(RankOf(a, b, target, total), total));
  r.ReturnData(4);
  return 0;
}

}  // namespace wbtrv
