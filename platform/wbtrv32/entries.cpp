/*
 * Answers an ordered search by running it on the LMDB cursor and, when there is a write set, also
 * on its layer, then returning whichever key comes first in the search's direction. Find drives
 * both halves. PassShadowed skips stored entries the layer replaces or removes, and notes the
 * skipped range in the layer for later searches. A merged Step is a new Find from the key the last
 * one left in last_. ViewRecord looks up one position in the same order, write set first, then
 * snapshot.
 */
#include "platform/wbtrv32/entries.h"

#include <cstring>

#include "platform/wbtrv32/bytes.h"

namespace wbtrv {

Entries Entries::ForKey(MDB_cursor* cursor, const WriteSet* ws, size_t keyIndex) {
  Entries e(cursor, false);
  if (ws) {
    e.layer_ = &ws->entries[keyIndex];
    e.delta_ = ws->entryDelta[keyIndex];
  }
  return e;
}

Entries Entries::ForRecords(MDB_cursor* cursor, const FileEnv& file, const WriteSet* ws) {
  Entries e(cursor, file);
  if (ws) {
    e.layer_ = &ws->records;
    e.delta_ = ws->recordDelta;
  }
  return e;
}

bool Entries::BaseFind(bool forward, const std::string_view* bound, bool inclusive,
                       Entry* out) {
  if (!bound) return BaseGet(forward ? MDB_FIRST : MDB_LAST, out);
  if (records_) {
    out->pos = bound->size() == 4 ? LoadBe32(reinterpret_cast<const uint8_t*>(bound->data())) : 0;
  } else {
    k_ = MDB_val{bound->size(), const_cast<char*>(bound->data())};
  }
  std::string_view want = *bound;
  // MDB_SET_RANGE lands on the first key at or after the bound, so a backward search must step
  // back. With keys 10, 20, 30, bound 25 lands on 30 and MDB_PREV gives 20; bound 35 finds
  // nothing, so MDB_LAST gives 30.
  bool found = BaseGet(MDB_SET_RANGE, out);
  bool atBound = found && out->key == want;
  if (forward) return (found && atBound && !inclusive) ? BaseGet(MDB_NEXT, out) : found;
  if (found && atBound && inclusive) return true;
  return BaseGet(found ? MDB_PREV : MDB_LAST, out);
}

bool Entries::OverlayFind(bool forward, const std::string_view* bound, bool inclusive,
                          Entry* out) {
  *out = Entry{};
  const SlotTree& t = layer_->present;
  SlotTree::Pos p;
  if (forward) {
    p = !bound ? t.First() : inclusive ? t.LowerBound(*bound) : t.UpperBound(*bound);
  } else if (!bound) {
    p = t.Last();
  } else {
    // The slot before the first one past the bound (before the last slot when none is).
    p = inclusive ? t.UpperBound(*bound) : t.LowerBound(*bound);
    if (!p) {
      p = t.Last();
    } else if (!t.Prev(&p)) {
      // The first slot already lies past the bound, so no slot qualifies.
      return false;
    }
  }
  if (!p) return false;
  out->key = t.KeyAt(p);
  if (records_) {
    out->pos = LoadBe32(reinterpret_cast<const uint8_t*>(out->key.data()));
    out->change = ChangeAt(t.ValueAt(p));
  } else {
    out->pos = PresentEntry::Load(t.ValueAt(p)).pos;
  }
  return true;
}

bool Entries::Find(bool forward, const std::string_view* bound, bool inclusive, Entry* out) {
  if (!merged()) return BaseFind(forward, bound, inclusive, out);
  Entry base;
  bool haveBase = BaseFind(forward, bound, inclusive, &base);
  if (haveBase && layer_->Shadows(base.key)) haveBase = PassShadowed(forward, &base);
  Entry over;
  bool haveOver = OverlayFind(forward, bound, inclusive, &over);
  if (!haveBase && !haveOver) return false;
  // On equal keys neither strict comparison holds and the write set's entry wins.
  bool takeBase = haveBase && (!haveOver || (forward ? base.key < over.key : base.key > over.key));
  *out = takeBase ? base : over;
  if (out->key.size() > sizeof last_) ThrowMdb(MDB_CORRUPTED);
  std::memcpy(last_, out->key.data(), out->key.size());
  lastLength_ = out->key.size();
  return true;
}

bool Entries::PassShadowed(bool forward, Entry* base) {
  ChangeLayer::ShadowRun& run = layer_->run;
  // The run passed here, from its first entry (start) to its last (end) in the search's
  // direction; it takes in the known run when it meets it.
  std::string start(base->key), end = start;
  bool metRun = false, found = true;
  while (found) {
    if (!metRun && run.Holds(base->key)) {
      metRun = true;
      std::string past = forward ? run.hi : run.lo;
      std::string_view from = past;
      end = past;
      // The run's far end is itself shadowed, so the search resumes strictly beyond it.
      found = BaseFind(forward, &from, false, base);
      continue;
    }
    if (!layer_->Shadows(base->key)) break;
    end = std::string(base->key);
    found = BaseGet(forward ? MDB_NEXT : MDB_PREV, base);
  }
  std::string lo = forward ? start : end, hi = forward ? end : start;
  // Joined only when the two ranges met. Otherwise the new range replaces the old one, since
  // entries between them may not be shadowed. Passing 15 forward into a known run 20 to 40 leaves
  // 15 to 40.
  if (metRun) {
    lo = std::min(lo, run.lo);
    hi = std::max(hi, run.hi);
  }
  run.lo = std::move(lo);
  run.hi = std::move(hi);
  run.known = true;
  return found;
}

// Searches by key because the cursor may already be ahead: if stored 20 lost to the write set's
// 15, the cursor stands on 20 and MDB_NEXT would skip it.
bool Entries::MergedStep(bool forward, Entry* e) {
  // Find overwrites last_ only once it no longer reads the bound.
  std::string_view at(reinterpret_cast<const char*>(last_), lastLength_);
  return Find(forward, &at, false, e);
}

size_t Entries::Count() const {
  // The delta is signed: 10 stored records and a delta of -3 give 7.
  if (records_) return size_t(int64_t(rc_.Count()) + delta_);
  MDB_stat st;
  CheckMdb(mdb_stat(mdb_cursor_txn(c_), mdb_cursor_dbi(c_), &st));
  return size_t(int64_t(st.ms_entries) + delta_);
}

// The view points into the change's own bytes, fixed part first: with recordLength 100, a change
// of 120 bytes has 20 variable bytes starting at offset 100.
void ViewOf(const FileEnv& file, const RecordChange& change, RecordView* out) {
  size_t fixed = file.spec().recordLength;
  out->version = change.version;
  out->fixed = change.data();
  out->varLength = uint32_t(change.length - fixed);
  out->chunked = false;
  out->inlineVar = change.data() + fixed;
}

bool ViewRecord(Snapshot& snap, const FileEnv& file, const WriteSet* ws, uint32_t pos,
                RecordView* out, bool forWrite) {
  // A marked position found in neither present nor removed still falls through to the snapshot.
  if (ws && ws->marked.Marked(pos)) {
    uint8_t key[4];
    StoreBe32(key, pos);
    std::string_view k(reinterpret_cast<const char*>(key), 4);
    if (const uint8_t* v = ws->records.present.Find(k)) {
      ViewOf(file, *ChangeAt(v), out);
      return true;
    }
    if (ws->records.removed.Find(k)) return false;
  } else if (ws && !forWrite) {
    // A record a transaction reads is likely the one it writes next: the leaf of the
    // write set that will take it comes into the cache while the store is searched.
    uint8_t key[4];
    StoreBe32(key, pos);
    ws->records.present.Prefetch({reinterpret_cast<const char*>(key), 4});
  }
  return RecordReader(snap, file).Get(pos, out);
}

}  // namespace wbtrv
