#include "platform/wbtrv32/write_target.h"

#include <algorithm>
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
        recordDeltaBefore_(ws.recordDelta) {}

  bool GetRecord(uint32_t pos, RecordView* rec) override {
    return ViewRecord(h_.snap.txn, *h_.file, &ws_, pos, rec);
  }
  uint32_t LastPosition() override {
    uint32_t last = LastRecordPosition(h_.snap.txn, *h_.file);
    if (!ws_.records.empty()) last = std::max(last, ws_.records.rbegin()->first);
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
  // One search of the write set per entry: its iterator also places the new entry.
  int AddEntry(size_t k, const IndexEntry& e, uint32_t pos, FileState& state) override {
    if (!e.present) return 0;
    const Key& key = h_.file->spec().keys[k];
    EntryMap& map = ws_.entries[k];
    std::string_view bytes(reinterpret_cast<const char*>(e.bytes), e.length);
    if (!key.duplicates()) {
      auto it = map.lower_bound(bytes);
      bool here = it != map.end() && it->first == bytes;
      if (here ? it->second.has_value() : BaseHas(k, bytes, nullptr)) {
        return BTR_STATUS_DUPLICATE_KEY;
      }
      SetEntryAt(k, it, here, bytes, pos);
      return 0;
    }
    std::string_view norm = bytes.substr(0, key.normLength);
    auto it = map.lower_bound(norm);
    bool value = false;
    for (; it != map.end() && it->first < bytes; ++it) {
      if (it->first.compare(0, norm.size(), norm) != 0) break;
      value = value || it->second.has_value();
    }
    bool here = it != map.end() && it->first == bytes;
    if (!value) {
      for (auto next = it; next != map.end() && next->first.compare(0, norm.size(), norm) == 0;
           ++next) {
        if (next->second && next->first != bytes) value = true;
      }
    }
    if (!value && !BaseHas(k, norm, &map)) ++state.distinct[k];
    SetEntryAt(k, it, here, bytes, pos);
    return 0;
  }
  void RemoveEntry(size_t k, const IndexEntry& e, FileState& state) override {
    if (!e.present) return;
    const Key& key = h_.file->spec().keys[k];
    SetEntry(k, std::string_view(reinterpret_cast<const char*>(e.bytes), e.length), std::nullopt);
    if (key.duplicates()) {
      Entries entries = KeyEntries(h_, k, &ws_);
      if (!HasValue(entries, e, key) && state.distinct[k] > 0) --state.distinct[k];
    }
  }
  void PutRecord(uint32_t pos, uint32_t version, const uint8_t* fixed, const uint8_t* var,
                 size_t varLength, const RecordView* old, bool) override {
    RecordChange change;
    change.version = version;
    size_t n = h_.file->spec().recordLength;
    change.bytes.assign(fixed, fixed + n);
    change.bytes.insert(change.bytes.end(), var, var + varLength);
    auto it = ws_.records.find(pos);
    // Still new to the file when the transaction inserted it itself.
    change.fresh = !old || (it != ws_.records.end() && it->second.fresh);
    SetRecord(pos, std::move(change));
    if (!old) ++ws_.recordDelta;
  }
  void DeleteRecord(uint32_t pos, const RecordView&) override {
    RecordChange gone;
    gone.deleted = true;
    SetRecord(pos, std::move(gone));
    --ws_.recordDelta;
  }

  void Rollback() {
    for (auto it = entryUndo_.rbegin(); it != entryUndo_.rend(); ++it) {
      if (it->had) {
        it->at->second = it->before;
      } else {
        ws_.entries[it->keyIndex].erase(it->at);
      }
      ws_.entryDelta[it->keyIndex] -= it->delta;
    }
    for (auto it = recordUndo_.rbegin(); it != recordUndo_.rend(); ++it) {
      if (it->had) {
        it->at->second = std::move(it->before);
      } else {
        ws_.records.erase(it->at);
      }
    }
    ws_.state = stateBefore_;
    ws_.stateLoaded = stateLoadedBefore_;
    ws_.recordDelta = recordDeltaBefore_;
  }

 private:
  // Map iterators stay valid while other elements come and go.
  struct RecordUndo {
    std::pmr::map<uint32_t, RecordChange>::iterator at;
    bool had;
    RecordChange before;
  };
  struct EntryUndo {
    size_t keyIndex;
    EntryMap::iterator at;
    bool had;
    std::optional<uint32_t> before;
    int delta;
  };

  // Whether some entry of the key still holds the normalized value of e.
  bool HasValue(Entries& entries, const IndexEntry& e, const Key& key) {
    std::string_view norm(reinterpret_cast<const char*>(e.bytes), key.normLength);
    Entry found;
    return entries.Find(true, &norm, true, &found) && found.key.substr(0, norm.size()) == norm;
  }
  // Whether the file (as the snapshot holds it) has an entry starting with prefix that
  // the write set does not shadow (shadows: null for an exact search, where the caller
  // already knows the write set has no such entry).
  bool BaseHas(size_t k, std::string_view prefix, const EntryMap* shadows) {
    MDB_cursor* c = KeyCursor(h_, k);
    MDB_val key{prefix.size(), const_cast<char*>(prefix.data())}, v;
    for (int rc = mdb_cursor_get(c, &key, &v, MDB_SET_RANGE); rc != MDB_NOTFOUND;
         rc = mdb_cursor_get(c, &key, &v, MDB_NEXT)) {
      CheckMdb(rc);
      std::string_view found(static_cast<const char*>(key.mv_data), key.mv_size);
      if (found.substr(0, prefix.size()) != prefix) return false;
      if (!shadows) return found.size() == prefix.size();
      if (shadows->find(found) == shadows->end()) return true;
    }
    return false;
  }
  void SetEntry(size_t k, std::string_view key, std::optional<uint32_t> pos) {
    EntryMap& map = ws_.entries[k];
    auto it = map.lower_bound(key);
    SetEntryAt(k, it, it != map.end() && it->first == key, key, pos);
  }
  // it: the entry key itself when had, else the first entry after it.
  void SetEntryAt(size_t k, EntryMap::iterator it, bool had, std::string_view key,
                  std::optional<uint32_t> pos) {
    int delta = pos ? 1 : -1;
    if (!had) it = ws_.entries[k].emplace_hint(it, ws_.Keep(key), pos);
    entryUndo_.push_back({k, it, had, had ? it->second : std::nullopt, delta});
    it->second = pos;
    ws_.entryDelta[k] += delta;
  }
  void SetRecord(uint32_t pos, RecordChange change) {
    auto& records = ws_.records;
    auto at = records.empty() || records.rbegin()->first < pos ? records.end() : records.find(pos);
    bool had = at != records.end();
    if (had) {
      recordUndo_.push_back({at, true, std::move(at->second)});
      at->second = std::move(change);
    } else {
      at = records.emplace_hint(at, pos, std::move(change));
      recordUndo_.push_back({at, false, RecordChange{}});
    }
  }

  Handle& h_;
  WriteSet& ws_;
  FileState stateBefore_;
  bool stateLoadedBefore_;
  int64_t recordDeltaBefore_;
  std::vector<RecordUndo> recordUndo_;
  std::vector<EntryUndo> entryUndo_;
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
  std::vector<IndexEntry> before(spec.keys.size()), after(spec.keys.size());
  for (size_t k = 0; k < spec.keys.size(); ++k) {
    BuildEntry(spec, spec.keys[k], oldFixed, pos, &before[k]);
    BuildEntry(spec, spec.keys[k], newFixed, pos, &after[k]);
    if (!spec.keys[k].modifiable() && !(before[k] == after[k])) return BTR_STATUS_MODIFIABLE_KEY;
  }
  for (size_t k = 0; k < spec.keys.size(); ++k) {
    if (before[k] == after[k]) continue;
    t.RemoveEntry(k, before[k], state);
    if (int s = t.AddEntry(k, after[k], pos, state)) return s;
  }
  RaiseAutoIncrement(spec, newFixed, state);
  return 0;
}

int RunWrite(Handle& h, const WriteBody& body, WriteTarget** target) {
  ClientView view = ViewFor(h);
  if (!view.txn) {
    return h.file->Write([&](MDB_txn* txn) {
      if (int status = h.file->HeldByOther(txn, h.client)) return status;
      FileTarget direct(txn, *h.file);
      *target = &direct;
      return body(txn);
    });
  }
  WriteSet* ws = nullptr;
  if (int status = view.txn->Join(h.file, &ws)) return status;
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
