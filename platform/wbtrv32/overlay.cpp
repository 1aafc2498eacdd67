#include "platform/wbtrv32/overlay.h"

#include <cstring>

#include "platform/wbtrv32/bytes.h"
#include "platform/wbtrv32/indexes.h"
#include "platform/wbtrv32/records.h"

namespace wbtrv {
namespace {

class Writer {
 public:
  void U8(uint8_t v) { out.push_back(v); }
  void U16(uint16_t v) {
    uint8_t b[2];
    StoreLe16(b, v);
    Bytes(b, 2);
  }
  void U32(uint32_t v) {
    uint8_t b[4];
    StoreLe32(b, v);
    Bytes(b, 4);
  }
  void Bytes(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    out.insert(out.end(), b, b + n);
  }
  std::vector<uint8_t> out;
};

class Reader {
 public:
  Reader(const uint8_t* p, size_t n) : p_(p), end_(p + n) {}
  bool U8(uint8_t* v) { return Take(1, [&](const uint8_t* b) { *v = b[0]; }); }
  bool U16(uint16_t* v) { return Take(2, [&](const uint8_t* b) { *v = LoadLe16(b); }); }
  bool U32(uint32_t* v) { return Take(4, [&](const uint8_t* b) { *v = LoadLe32(b); }); }
  bool Bytes(size_t n, const uint8_t** at) { return Take(n, [&](const uint8_t* b) { *at = b; }); }
  bool done() const { return p_ == end_; }

 private:
  template <class F>
  bool Take(size_t n, F f) {
    if (size_t(end_ - p_) < n) return false;
    f(p_);
    p_ += n;
    return true;
  }
  const uint8_t* p_;
  const uint8_t* end_;
};


}  // namespace

std::string PositionKey(uint32_t pos) {
  uint8_t b[4];
  StoreBe32(b, pos);
  return std::string(reinterpret_cast<char*>(b), 4);
}

uint32_t PositionOf(const std::string& key) {
  return LoadBe32(reinterpret_cast<const uint8_t*>(key.data()));
}

void ApplyWriteSet(MDB_txn* txn, const FileEnv& file, const WriteSet& ws) {
  const size_t fixed = file.spec().recordLength;
  // New records and entries above everything stored are appended, the cheap way into a
  // B-tree; the maps give them in order.
  uint32_t lastStored = LastRecordPosition(txn, file);
  for (const auto& [pos, change] : ws.records) {
    RecordView old;
    bool had = !change.fresh && GetRecord(txn, file, pos, &old);
    if (change.deleted) {
      if (had) DeleteRecord(txn, file, pos, old);
      continue;
    }
    PutRecord(txn, file, pos, change.version, change.bytes.data(), change.bytes.data() + fixed,
              change.bytes.size() - fixed, had ? &old : nullptr, change.fresh && pos > lastStored);
  }
  for (size_t k = 0; k < ws.entries.size(); ++k) {
    std::string last = LastKeyOf(txn, file.keyDbi(k));
    bool empty = last.empty();  // entries are never empty keys
    for (const auto& [bytes, pos] : ws.entries[k]) {
      MDB_val key{bytes.size(), const_cast<char*>(bytes.data())};
      if (pos) {
        uint32_t value = *pos;
        MDB_val v{sizeof value, &value};
        bool append = empty || std::string_view(bytes) > std::string_view(last);
        CheckMdb(CheckedPut(txn, file.keyDbi(k), &key, &v, append ? MDB_APPEND : 0));
        if (append) {
          last = bytes;
          empty = false;
        }
      } else {
        int rc = CheckedDel(txn, file.keyDbi(k), &key, nullptr);
        if (rc != MDB_NOTFOUND) CheckMdb(rc);
      }
    }
  }
  if (ws.stateLoaded) WriteState(txn, file, ws.state);
}

std::vector<uint8_t> SerializeWriteSet(const WriteSet& ws) {
  Writer w;
  w.U32(uint32_t(ws.entries.size()));
  uint8_t state[FileState::kMaxEncoded];
  size_t stateSize = ws.stateLoaded ? ws.state.Encode(state) : 0;
  w.U32(uint32_t(stateSize));
  w.Bytes(state, stateSize);
  w.U32(uint32_t(ws.records.size()));
  for (const auto& [pos, change] : ws.records) {
    w.U32(pos);
    w.U8(uint8_t((change.deleted ? 1 : 0) | (change.fresh ? 2 : 0)));
    w.U32(change.version);
    w.U32(uint32_t(change.bytes.size()));
    w.Bytes(change.bytes.data(), change.bytes.size());
  }
  for (const auto& entries : ws.entries) {
    w.U32(uint32_t(entries.size()));
    for (const auto& [bytes, pos] : entries) {
      w.U16(uint16_t(bytes.size()));
      w.Bytes(bytes.data(), bytes.size());
      w.U8(pos ? 1 : 0);
      w.U32(pos.value_or(0));
    }
  }
  return std::move(w.out);
}

bool DeserializeWriteSet(const uint8_t* p, size_t n, const FileSpec& spec, WriteSet* out) {
  const size_t keyCount = spec.keys.size();
  Reader r(p, n);
  uint32_t keys = 0, stateSize = 0, count = 0;
  const uint8_t* at = nullptr;
  if (!r.U32(&keys) || keys != keyCount || !r.U32(&stateSize) || !r.Bytes(stateSize, &at)) {
    return false;
  }
  WriteSet& ws = *out;
  ws.stateLoaded = stateSize > 0;
  if (ws.stateLoaded && !ws.state.Decode(at, stateSize, keyCount)) return false;
  if (!r.U32(&count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t pos, version, length;
    uint8_t deleted;
    if (!r.U32(&pos) || !r.U8(&deleted) || !r.U32(&version) || !r.U32(&length) ||
        !r.Bytes(length, &at)) {
      return false;
    }
    // Applying a record copies its fixed part: the length must hold one.
    bool fits = spec.varRecs() ? length >= spec.recordLength : length == spec.recordLength;
    if (!(deleted & 1) && !fits) return false;
    RecordChange& change = ws.records[pos];
    change.deleted = deleted & 1;
    change.fresh = deleted & 2;
    change.version = version;
    change.bytes.assign(at, at + length);
  }
  for (size_t k = 0; k < keyCount; ++k) {
    if (!r.U32(&count)) return false;
    for (uint32_t i = 0; i < count; ++i) {
      uint16_t length;
      uint8_t present;
      uint32_t pos;
      if (!r.U16(&length) || length != EntryLength(spec.keys[k]) || !r.Bytes(length, &at) ||
          !r.U8(&present) || !r.U32(&pos)) {
        return false;
      }
      std::string_view bytes(reinterpret_cast<const char*>(at), length);
      ws.entries[k].insert_or_assign(ws.Keep(bytes),
                                     present ? std::optional<uint32_t>(pos) : std::nullopt);
    }
  }
  return r.done();
}

}  // namespace wbtrv
