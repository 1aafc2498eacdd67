#include "platform/wbtrv32/write_target.h"

#include <algorithm>
#include <bitset>
#include <cstring>

#include "platform/wbtrv32/bytes.h"
#include "platform/wbtrv32/entries.h"
#include "platform/wbtrv32/navigate.h"

namespace wbtrv {
namespace {

class FileTarget : public WriteTarget {
 public:
  FileTarget(MDB_txn* txn, const FileEnv& file) : txn_(txn), file_(file) {}
  bool GetRecord(uint32_t pos, RecordView* rec) override {
    return wbtrv::GetRecord(txn_, file_, pos, rec);
  }
  uint32_t LastPosition() override { return LastRecordPosition(txn_, file_); }
  FileState ReadState() override { return wbtrv::ReadState(txn_, file_); }
  void WriteState(const FileState& state) override { wbtrv::WriteState(txn_, file_, state); }
  int AddEntry(size_t k, const IndexEntry& e, uint32_t pos, FileState& state) override {
    return wbtrv::AddEntry(txn_, file_, k, e, pos, state);
  }
  void RemoveEntry(size_t k, const IndexEntry& e, FileState& state) override {
    wbtrv::RemoveEntry(txn_, file_, k, e, state);
  }
  void PutRecord(uint32_t pos, uint32_t version, const uint8_t* fixed, const uint8_t* var,
                 size_t varLength, const RecordView* old, bool append) override {
    wbtrv::PutRecord(txn_, file_, pos, version, fixed, var, varLength, old, append);
  }
  void DeleteRecord(uint32_t pos, const RecordView& old) override {
    wbtrv::DeleteRecord(txn_, file_, pos, old);
  }
  void PatchRecord(uint32_t pos, uint32_t version, const uint8_t* fixed, const RecordView& old,
                   const VarPiece* pieces, size_t pieceCount, uint32_t varLength) override {
    wbtrv::PatchRecord(txn_, file_, pos, version, fixed, old, pieces, pieceCount, varLength);
  }

 private:
  MDB_txn* txn_;
  const FileEnv& file_;
};

class OverlayTarget : public WriteTarget {
 public:
  OverlayTarget(Handle& h, WriteSet& ws)
      : h_(h),
        ws_(ws),
        stateBefore_(ws.state),
        stateLoadedBefore_(ws.stateLoaded),
        recordDeltaBefore_(ws.recordDelta) {
    ws.slotUndo.clear();
    ws.contentUndo.clear();
    ws.undoBytes.clear();
  }

  bool GetRecord(uint32_t pos, RecordView* rec) override {
    return ViewRecord(h_.snap, *h_.file, &ws_, pos, rec, true);
  }
  uint32_t LastPosition() override {
    if (!ws_.lastStored) ws_.lastStored = LastRecordPosition(h_.snap.txn, *h_.file);
    uint32_t last = *ws_.lastStored;
    if (SlotTree::Pos p = ws_.records.present.Last()) {
      last = std::max(last, LoadBe32(reinterpret_cast<const uint8_t*>(
                                ws_.records.present.KeyAt(p).data())));
    }
    return last;
  }
  FileState ReadState() override {
    if (!ws_.stateLoaded) {
      ws_.state = wbtrv::ReadState(h_.snap.txn, *h_.file);
      ws_.stateLoaded = true;
    }
    return ws_.state;
  }
  void WriteState(const FileState& state) override {
    ws_.state = state;
    ws_.stateLoaded = true;
  }
  // A key with duplicates counts its distinct values: the value is new when neither the
  // write set nor the file (past what the write set removed) holds an entry with it.
  // The entry is placed first (Rollback takes it out again on a refusal), so that one
  // search of the write set places it and finds its neighbours.
  int AddEntry(size_t k, const IndexEntry& e, uint32_t pos, FileState& state) override {
    if (!e.present) return 0;
    const Key& key = h_.file->spec().keys[k];
    ChangeLayer& layer = ws_.entries[k];
    std::string_view bytes(reinterpret_cast<const char*>(e.bytes), e.length);
    const bool replacesStored = !layer.removed.empty() && layer.removed.Find(bytes);
    bool added;
    SlotTree::Pos at = layer.present.Place(bytes, &added);
    if (!added) return BTR_STATUS_DUPLICATE_KEY;
    Log(layer.present, bytes, int(k), +1, nullptr);
    PresentEntry{pos, replacesStored}.Store(layer.present.ValueAt(at));
    if (!key.duplicates()) {
      if (!replacesStored && StoredHasEntry(k, bytes)) return BTR_STATUS_DUPLICATE_KEY;
    } else {
      std::string_view norm = bytes.substr(0, key.normLength);
      if (!NextToPrefix(layer.present, at, norm) && !StoredHasValue(k, norm, bytes)) {
        ++state.distinct[k];
      }
    }
    if (replacesStored) Erase(layer.removed, bytes, int(k), 0);
    return 0;
  }
  void RemoveEntry(size_t k, const IndexEntry& e, FileState& state) override {
    if (!e.present) return;
    const Key& key = h_.file->spec().keys[k];
    ChangeLayer& layer = ws_.entries[k];
    std::string_view bytes(reinterpret_cast<const char*>(e.bytes), e.length);
    uint8_t before[PresentEntry::kSize];
    if (layer.present.Erase(bytes, before)) {
      Log(layer.present, bytes, int(k), -1, before);
      // Written by the transaction over an entry of the file: that one goes too.
      if (PresentEntry::Load(before).inFile) Insert(layer.removed, bytes, int(k), 0);
    } else if (!layer.removed.Find(bytes)) {
      Insert(layer.removed, bytes, int(k), -1);  // the file's entry
    } else {
      return;  // removed already
    }
    if (key.duplicates()) {
      std::string_view norm = bytes.substr(0, key.normLength);
      if (!layer.present.HasPrefix(norm) && !StoredHasValue(k, norm, bytes) &&
          state.distinct[k] > 0) {
        --state.distinct[k];
      }
    }
  }
  void PutRecord(uint32_t pos, uint32_t version, const uint8_t* fixed, const uint8_t* var,
                 size_t varLength, const RecordView* old, bool) override {
    const size_t n = h_.file->spec().recordLength;
    SlotTree::Pos at;
    RecordChange* change = PlaceRecord(pos, &at);
    // Still new to the file when the transaction inserted it itself.
    const bool fresh = !old || (change && change->fresh);
    const bool storedInline = change ? change->storedInline : old && !old->chunked;
    if (change && change->capacity >= n + varLength) {
      SaveContents(change, 0, change->length);
    } else {
      change = Regrow(at, change, n + varLength);
    }
    if (!old) ++ws_.recordDelta;
    // The new bytes may be the old ones the caller read through GetRecord.
    std::memmove(change->data(), fixed, n);
    std::memmove(change->data() + n, var, varLength);
    ws_.copiedBytes += n + varLength;
    change->length = uint32_t(n + varLength);
    change->version = version;
    change->fresh = fresh;
    change->storedInline = storedInline;
  }
  // In place when the record's change has the room (saving in the undo log only the
  // bytes that were part of the record and get overwritten), else in a new change with
  // the record copied over first.
  void PatchRecord(uint32_t pos, uint32_t version, const uint8_t* fixed, const RecordView& old,
                   const VarPiece* pieces, size_t pieceCount, uint32_t varLength) override {
    const size_t n = h_.file->spec().recordLength;
    SlotTree::Pos at;
    RecordChange* change = PlaceRecord(pos, &at);
    // The variable part's bytes the write needs: what it keeps and what its pieces reach.
    size_t reach = varLength;
    for (size_t i = 0; i < pieceCount; ++i) {
      reach = std::max<size_t>(reach, size_t(pieces[i].offset) + pieces[i].length);
    }
    const bool fresh = change && change->fresh;
    const bool storedInline = change ? change->storedInline : !old.chunked;
    if (change && change->capacity >= n + reach) {
      const size_t before = change->length;  // bytes past it are no part of the record yet
      SaveContents(change, 0, n);
      for (size_t i = 0; i < pieceCount; ++i) {
        const size_t from = n + pieces[i].offset;
        if (from < before) SaveContents(change, from, std::min<size_t>(before, from + pieces[i].length) - from);
      }
    } else {
      // The stored record (or the write set's smaller copy) is read before the new
      // change takes its slot.
      RecordChange* fresher = Regrow(at, change, n + reach);
      const size_t kept = std::min<size_t>(old.varLength, reach);
      ReadRecordRange(h_.snap.txn, *h_.file, pos, old, n, kept, fresher->data() + n);
      ws_.copiedBytes += kept;
      change = fresher;
    }
    std::memcpy(change->data(), fixed, n);
    for (size_t i = 0; i < pieceCount; ++i) {
      CopyBytes(change->data() + n + pieces[i].offset, pieces[i].data, pieces[i].length);
      ws_.copiedBytes += pieces[i].length;
    }
    ws_.copiedBytes += n;
    change->length = uint32_t(n + varLength);
    change->version = version;
    change->fresh = fresh;
    change->storedInline = storedInline;
  }
  void DeleteRecord(uint32_t pos, const RecordView&) override {
    uint8_t key[4];
    StoreBe32(key, pos);
    std::string_view k(reinterpret_cast<const char*>(key), 4);
    uint8_t before[sizeof(RecordChange*)];
    bool fresh = false;
    ws_.marked.Mark(pos);
    if (ws_.records.present.Erase(k, before)) {
      Log(ws_.records.present, k, -1, 0, before);
      fresh = ChangeAt(before)->fresh;
    }
    if (!fresh) Insert(ws_.records.removed, k, -1, 0);
    --ws_.recordDelta;
  }

  void Rollback() {
    for (auto it = ws_.contentUndo.rbegin(); it != ws_.contentUndo.rend(); ++it) {
      RecordChange& c = *it->change;
      c.fresh = it->fresh;
      c.version = it->version;
      c.length = it->length;
      std::memcpy(c.data() + it->at, ws_.undoBytes.data() + it->bytes, it->saved);
    }
    for (auto it = ws_.slotUndo.rbegin(); it != ws_.slotUndo.rend(); ++it) {
      std::string_view key(reinterpret_cast<const char*>(ws_.undoBytes.data() + it->key),
                           it->tree->keySize());
      if (it->had) {
        bool added;
        std::memcpy(it->tree->Insert(key, &added), it->value, it->tree->valueSize());
      } else {
        it->tree->Erase(key);
      }
      if (it->keyIndex >= 0) ws_.entryDelta[size_t(it->keyIndex)] -= it->delta;
    }
    // A removal undone makes a stored entry visible again.
    ws_.records.run.known = false;
    for (ChangeLayer& layer : ws_.entries) layer.run.known = false;
    ws_.state = stateBefore_;
    ws_.stateLoaded = stateLoadedBefore_;
    ws_.recordDelta = recordDeltaBefore_;
  }

 private:
  // Whether an entry next to the one at `at` starts with prefix.
  static bool NextToPrefix(const SlotTree& tree, SlotTree::Pos at, std::string_view prefix) {
    SlotTree::Pos before = at, after = at;
    return (tree.Prev(&before) && tree.KeyAt(before).substr(0, prefix.size()) == prefix) ||
           (tree.Next(&after) && tree.KeyAt(after).substr(0, prefix.size()) == prefix);
  }
  bool StoredEmpty(size_t k) {
    ChangeLayer& layer = ws_.entries[k];
    if (!layer.storedEmpty) {
      MDB_stat st;
      CheckMdb(mdb_stat(h_.snap.txn, h_.file->keyDbi(k), &st));
      layer.storedEmpty = st.ms_entries == 0;
    }
    return *layer.storedEmpty;
  }
  // Whether the file (as the snapshot holds it) has exactly this entry.
  bool StoredHasEntry(size_t k, std::string_view bytes) {
    if (StoredEmpty(k)) return false;
    MDB_val key{bytes.size(), const_cast<char*>(bytes.data())}, v;
    int rc = mdb_cursor_get(KeyCursor(h_, k), &key, &v, MDB_SET);
    if (rc == MDB_NOTFOUND) return false;
    CheckMdb(rc);
    return true;
  }
  // Whether the file holds an entry starting with norm that the write set neither
  // removed nor wrote again. The search goes outward from the entry `around` in both
  // directions in turn, so that next to a long run of removed entries it costs the
  // shorter side: removing the entries of one value one by one, in any order, stays
  // O(n log n) in all.
  bool StoredHasValue(size_t k, std::string_view norm, std::string_view around) {
    if (StoredEmpty(k)) return false;
    const ChangeLayer& layer = ws_.entries[k];
    MDB_cursor* up = KeyCursor(h_, k);
    MDB_val key{around.size(), const_cast<char*>(around.data())}, v;
    int rc = mdb_cursor_get(up, &key, &v, MDB_SET_RANGE);
    if (rc != MDB_NOTFOUND) CheckMdb(rc);
    bool upOpen = rc == 0 && HasPrefix(key, norm);
    if (upOpen && !layer.Shadows(View(key))) return true;
    if (!upOpen) {
      // Nothing of the value above `around` (a new entry's position is the highest):
      // the same cursor walks down.
      for (rc = mdb_cursor_get(up, &key, &v, rc == 0 ? MDB_PREV : MDB_LAST);
           rc == 0 && HasPrefix(key, norm); rc = mdb_cursor_get(up, &key, &v, MDB_PREV)) {
        if (!layer.Shadows(View(key))) return true;
      }
      if (rc != MDB_NOTFOUND && rc != 0) CheckMdb(rc);
      return false;
    }
    std::optional<ScopedCursor> down;
    bool downOpen = true;
    while (upOpen || downOpen) {
      if (downOpen) {
        MDB_val dk{around.size(), const_cast<char*>(around.data())}, dv;
        if (!down) {
          // The entry before `around`.
          down.emplace(h_.snap.txn, h_.file->keyDbi(k));
          rc = mdb_cursor_get(down->get(), &dk, &dv, MDB_SET_RANGE);
          if (rc != MDB_NOTFOUND) CheckMdb(rc);
          rc = mdb_cursor_get(down->get(), &dk, &dv, rc == 0 ? MDB_PREV : MDB_LAST);
        } else {
          rc = mdb_cursor_get(down->get(), &dk, &dv, MDB_PREV);
        }
        if (rc != MDB_NOTFOUND) CheckMdb(rc);
        downOpen = rc == 0 && HasPrefix(dk, norm);
        if (downOpen && !layer.Shadows(View(dk))) return true;
      }
      if (upOpen) {
        rc = mdb_cursor_get(up, &key, &v, MDB_NEXT);
        if (rc != MDB_NOTFOUND) CheckMdb(rc);
        upOpen = rc == 0 && HasPrefix(key, norm);
        if (upOpen && !layer.Shadows(View(key))) return true;
      }
    }
    return false;
  }
  static std::string_view View(const MDB_val& v) {
    return {static_cast<const char*>(v.mv_data), v.mv_size};
  }
  static bool HasPrefix(const MDB_val& v, std::string_view prefix) {
    return View(v).substr(0, prefix.size()) == prefix;
  }

  // Changes to the trees, each logged first so that Rollback can restore the slot.
  uint8_t* Insert(SlotTree& tree, std::string_view key, int keyIndex, int delta) {
    bool added;
    uint8_t* value = tree.Insert(key, &added);
    if (added) Log(tree, key, keyIndex, delta, nullptr);
    return value;
  }
  void Erase(SlotTree& tree, std::string_view key, int keyIndex, int delta) {
    uint8_t before[sizeof(WriteSet::SlotUndo::value)];
    if (tree.Erase(key, before)) Log(tree, key, keyIndex, delta, before);
  }
  // Logs a change to a slot and adjusts the entry count by delta. before: the slot's
  // value before the change, null when the slot did not exist.
  void Log(SlotTree& tree, std::string_view key, int keyIndex, int delta, const uint8_t* before) {
    if (keyIndex >= 0) ws_.entryDelta[size_t(keyIndex)] += delta;
    WriteSet::SlotUndo u{&tree, uint32_t(ws_.undoBytes.size()), before != nullptr, {}, keyIndex,
                         delta};
    if (before) std::memcpy(u.value, before, tree.valueSize());
    ws_.undoBytes.insert(ws_.undoBytes.end(), key.begin(), key.end());
    ws_.slotUndo.push_back(u);
  }
  // The slot of the record at pos in the records tree (*at, made when new) and its
  // change, null when the slot is new.
  RecordChange* PlaceRecord(uint32_t pos, SlotTree::Pos* at) {
    uint8_t key[4];
    StoreBe32(key, pos);
    ws_.marked.Mark(pos);
    bool added;
    *at = ws_.records.present.Place({reinterpret_cast<const char*>(key), 4}, &added);
    return added ? nullptr : ChangeAt(ws_.records.present.ValueAt(*at));
  }
  // Logs the change's header and n of its bytes from at, before they are written over.
  void SaveContents(RecordChange* c, size_t at, size_t n) {
    ws_.contentUndo.push_back({c, c->fresh, c->version, c->length, uint32_t(at), uint32_t(n),
                               uint32_t(ws_.undoBytes.size())});
    ws_.undoBytes.insert(ws_.undoBytes.end(), c->data() + at, c->data() + at + n);
    ws_.copiedBytes += n;
  }
  // A new change with room for length bytes in the slot at `at` (holding change, or new),
  // logged so that Rollback puts the old one back. A record that grows within the
  // transaction (a variable part appended piece by piece) gets twice its old room: the
  // arena frees nothing, so room of the exact size each time would cost the square of
  // the record's length.
  RecordChange* Regrow(SlotTree::Pos at, RecordChange* change, size_t length) {
    SlotTree& present = ws_.records.present;
    Log(present, present.KeyAt(at), -1, 0, change ? present.ValueAt(at) : nullptr);
    size_t room = length;
    if (change) room = std::max(room, std::min(size_t(change->capacity) * 2, size_t(UINT32_MAX)));
    RecordChange* fresher = ws_.NewChange(room);
    StoreChange(present.ValueAt(at), fresher);
    return fresher;
  }

  Handle& h_;
  WriteSet& ws_;
  FileState stateBefore_;
  bool stateLoadedBefore_;
  int64_t recordDeltaBefore_;
};

}  // namespace

namespace {

int64_t LoadSigned(const uint8_t* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= uint64_t(p[i]) << (8 * i);
  if (n < 8 && (v >> (8 * n - 1)) & 1) v |= ~uint64_t(0) << (8 * n);
  return int64_t(v);
}

bool StoreSigned(uint8_t* p, size_t n, int64_t v) {
  if (n < 8) {
    int64_t limit = int64_t(1) << (8 * n - 1);
    if (v >= limit || v < -limit) return false;
  }
  for (size_t i = 0; i < n; ++i) p[i] = uint8_t(uint64_t(v) >> (8 * i));
  return true;
}

// Calls f(key index, segment) for every auto-increment segment until f returns non-zero.
template <class F>
int ForEachAutoIncrement(const FileSpec& spec, F f) {
  for (size_t k = 0; k < spec.keys.size(); ++k) {
    for (const Segment& seg : spec.keys[k].segments) {
      if (seg.type != BTR_TYPE_AUTOINCREMENT) continue;
      if (int status = f(k, seg)) return status;
    }
  }
  return 0;
}

// Whether the key's segments hold the same bytes in both records: their entries are
// then the same, as an entry is made of those bytes (and the position) alone.
bool SameSegments(const Key& key, const uint8_t* a, const uint8_t* b) {
  for (const Segment& seg : key.segments) {
    if (std::memcmp(a + seg.offset, b + seg.offset, seg.length) != 0) return false;
  }
  return true;
}

}  // namespace

void RaiseAutoIncrement(const FileSpec& spec, const uint8_t* fixed, FileState& state) {
  ForEachAutoIncrement(spec, [&](size_t k, const Segment& seg) {
    state.autoInc[k] = std::max(state.autoInc[k], LoadSigned(fixed + seg.offset, seg.length));
    return 0;
  });
}

int AssignAutoIncrement(const FileSpec& spec, uint8_t* fixed, FileState& state) {
  return ForEachAutoIncrement(spec, [&](size_t k, const Segment& seg) {
    uint8_t* field = fixed + seg.offset;
    int64_t value = LoadSigned(field, seg.length);
    if (value == 0) {
      value = state.autoInc[k] + 1;
      if (!StoreSigned(field, seg.length, value)) return int(BTR_STATUS_DUPLICATE_KEY);
    }
    state.autoInc[k] = std::max(state.autoInc[k], value);
    return 0;
  });
}

int ReplaceEntries(WriteTarget& t, const FileSpec& spec, uint32_t pos, const uint8_t* oldFixed,
                   const uint8_t* newFixed, FileState& state) {
  // Every key is checked before any entry moves; the entries of the keys that change
  // are built again then (few do), which keeps the call free of allocations.
  IndexEntry before, after;
  std::bitset<BTR_MAX_KEYS> changed;
  for (size_t k = 0; k < spec.keys.size(); ++k) {
    if (SameSegments(spec.keys[k], oldFixed, newFixed)) continue;
    BuildEntry(spec, spec.keys[k], oldFixed, pos, &before);
    BuildEntry(spec, spec.keys[k], newFixed, pos, &after);
    if (before == after) continue;
    if (!spec.keys[k].modifiable()) return BTR_STATUS_MODIFIABLE_KEY;
    changed.set(k);
  }
  for (size_t k = 0; k < spec.keys.size(); ++k) {
    if (!changed.test(k)) continue;
    BuildEntry(spec, spec.keys[k], oldFixed, pos, &before);
    BuildEntry(spec, spec.keys[k], newFixed, pos, &after);
    t.RemoveEntry(k, before, state);
    if (int s = t.AddEntry(k, after, pos, state)) return s;
  }
  RaiseAutoIncrement(spec, newFixed, state);
  return 0;
}

int RunWrite(Handle& h, WriteLock* lock, const WriteBody& body, WriteTarget** target) {
  ClientView view = ViewFor(h);
  if (lock) {
    if (int status = view.ws ? lock->Check(h) : lock->Take(h)) return status;
  }
  if (!view.txn) {
    return h.file->Write([&](MDB_txn* txn) {
      if (int status = h.file->HeldByOther(txn, h.client)) return status;
      FileTarget direct(txn, *h.file);
      *target = &direct;
      return body(txn);
    });
  }
  WriteSet* ws = view.ws;
  if (!ws) {
    if (int status = view.txn->Join(h.file, &ws)) return status;
  }
  ReadScope scope(*h.file, h.snap);
  OverlayTarget overlay(h, *ws);
  *target = &overlay;
  int status;
  try {
    status = body(nullptr);
  } catch (...) {
    overlay.Rollback();
    throw;
  }
  if (status != 0) overlay.Rollback();
  return status;
}

}  // namespace wbtrv
