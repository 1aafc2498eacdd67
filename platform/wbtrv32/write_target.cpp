#include "platform/wbtrv32/write_target.h"

#include <algorithm>
#include <cstring>

#include "platform/wbtrv32/bytes.h"
#include "platform/wbtrv32/entries.h"
#include "platform/wbtrv32/navigate.h"

namespace wbtrv {
namespace {

uint32_t LastKey(MDB_cursor* c) {
  MDB_val k, v;
  int rc = mdb_cursor_get(c, &k, &v, MDB_LAST);
  if (rc == MDB_NOTFOUND) return 0;
  CheckMdb(rc);
  uint32_t last = 0;
  if (k.mv_size == sizeof last) std::memcpy(&last, k.mv_data, sizeof last);
  return last;
}

class FileTarget : public WriteTarget {
 public:
  FileTarget(MDB_txn* txn, const FileEnv& file) : txn_(txn), file_(file) {}
  bool GetRecord(uint32_t pos, RecordView* rec) override {
    return wbtrv::GetRecord(txn_, file_, pos, rec);
  }
  uint32_t LastPosition() override {
    MDB_cursor* c = nullptr;
    CheckMdb(mdb_cursor_open(txn_, file_.recordsDbi(), &c));
    uint32_t last;
    try {
      last = LastKey(c);
    } catch (...) {
      mdb_cursor_close(c);
      throw;
    }
    mdb_cursor_close(c);
    return last;
  }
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
        entryDeltaBefore_(ws.entryDelta),
        recordDeltaBefore_(ws.recordDelta) {}

  bool GetRecord(uint32_t pos, RecordView* rec) override {
    return ViewRecord(h_.snap.txn, *h_.file, &ws_, pos, rec);
  }
  uint32_t LastPosition() override {
    uint32_t last = LastKey(RecordsCursor(h_));
    if (!ws_.records.empty()) last = std::max(last, PositionOf(ws_.records.rbegin()->first));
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
  int AddEntry(size_t k, const IndexEntry& e, uint32_t pos, FileState& state) override {
    if (!e.present) return 0;
    const Key& key = h_.file->spec().keys[k];
    Entries entries = KeyEntries(h_, k, &ws_);
    std::string_view bytes(reinterpret_cast<const char*>(e.bytes), e.length);
    Entry found;
    if (!key.duplicates()) {
      if (entries.Find(true, &bytes, true, &found) && found.key == bytes) {
        return BTR_STATUS_DUPLICATE_KEY;
      }
    } else if (!HasValue(entries, e, key)) {
      ++state.distinct[k];
    }
    SetEntry(k, std::string(bytes), pos);
    ++ws_.entryDelta[k];
    return 0;
  }
  void RemoveEntry(size_t k, const IndexEntry& e, FileState& state) override {
    if (!e.present) return;
    const Key& key = h_.file->spec().keys[k];
    SetEntry(k, std::string(reinterpret_cast<const char*>(e.bytes), e.length), std::nullopt);
    --ws_.entryDelta[k];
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
    SetRecord(PositionKey(pos), std::move(change));
    if (!old) ++ws_.recordDelta;
  }
  void DeleteRecord(uint32_t pos, const RecordView&) override {
    RecordChange gone;
    gone.deleted = true;
    SetRecord(PositionKey(pos), std::move(gone));
    --ws_.recordDelta;
  }

  void Rollback() {
    for (auto it = entryUndo_.rbegin(); it != entryUndo_.rend(); ++it) {
      auto& map = ws_.entries[it->keyIndex];
      if (it->had) {
        map[it->key] = it->before;
      } else {
        map.erase(it->key);
      }
    }
    for (auto it = recordUndo_.rbegin(); it != recordUndo_.rend(); ++it) {
      if (it->had) {
        ws_.records[it->key] = std::move(it->before);
      } else {
        ws_.records.erase(it->key);
      }
    }
    ws_.state = stateBefore_;
    ws_.stateLoaded = stateLoadedBefore_;
    ws_.entryDelta = entryDeltaBefore_;
    ws_.recordDelta = recordDeltaBefore_;
  }

 private:
  struct RecordUndo {
    std::string key;
    bool had;
    RecordChange before;
  };
  struct EntryUndo {
    size_t keyIndex;
    std::string key;
    bool had;
    std::optional<uint32_t> before;
  };

  // Whether some entry of the key still holds the normalized value of e.
  bool HasValue(Entries& entries, const IndexEntry& e, const Key& key) {
    std::string_view norm(reinterpret_cast<const char*>(e.bytes), key.normLength);
    Entry found;
    return entries.Find(true, &norm, true, &found) && found.key.substr(0, norm.size()) == norm;
  }
  void SetEntry(size_t k, std::string key, std::optional<uint32_t> pos) {
    auto& map = ws_.entries[k];
    auto it = map.find(key);
    entryUndo_.push_back({k, key, it != map.end(), it != map.end() ? it->second : std::nullopt});
    map[std::move(key)] = pos;
  }
  void SetRecord(std::string key, RecordChange change) {
    auto it = ws_.records.find(key);
    bool had = it != ws_.records.end();
    recordUndo_.push_back({key, had, had ? it->second : RecordChange{}});
    ws_.records[std::move(key)] = std::move(change);
  }

  Handle& h_;
  WriteSet& ws_;
  FileState stateBefore_;
  bool stateLoadedBefore_;
  std::vector<int64_t> entryDeltaBefore_;
  int64_t recordDeltaBefore_;
  std::vector<RecordUndo> recordUndo_;
  std::vector<EntryUndo> entryUndo_;
};

}  // namespace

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
