/*
 * Moves a transaction's in-memory changes either into the file's LMDB trees or into a flat byte
 * string and back. ApplyWriteSet walks the sorted trees of a WriteSet and writes records first,
 * then each index, then the counters, leaving the commit to its caller. SerializeWriteSet walks
 * the same trees, and DeserializeWriteSet rebuilds from the bytes a set that ApplyWriteSet can
 * take. The rebuilt set is for applying only: the entry and record deltas, inFile and storedInline
 * are not in the bytes and keep their defaults.
 */
#include "platform/wbtrv32/overlay.h"

#include <cstring>
#include <new>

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

// Reads forward through bytes it does not own: a failed read moves nothing and leaves its output
// unset, and the pointers Bytes gives out hold only as long as the input does.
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
    // Compares with what is left instead of adding n to the pointer first, so a length of
    // 4000000000 read from the bytes with 10 left simply fails.
    if (size_t(end_ - p_) < n) return false;
    f(p_);
    p_ += n;
    return true;
  }
  const uint8_t* p_;
  const uint8_t* end_;
};


}  // namespace

// Big-endian makes byte order equal number order: 255 is 00 00 00 FF and sorts before 256, 00 00
// 01 00. Little-endian would put 256 first.
std::string PositionKey(uint32_t pos) {
  uint8_t b[4];
  StoreBe32(b, pos);
  return std::string(reinterpret_cast<char*>(b), 4);
}

// The key must hold at least four bytes; its length is not checked.
uint32_t PositionOf(const std::string& key) {
  return LoadBe32(reinterpret_cast<const uint8_t*>(key.data()));
}

WriteSet::WriteSet(const FileSpec& spec)
    : records(&arena, 4, sizeof(RecordChange*)), entryDelta(spec.keys.size(), 0) {
  // One layer per key, in the order of spec.keys. The undo log points at trees inside these
  // layers, so the vector must not grow after construction.
  entries.reserve(spec.keys.size());
  for (const Key& key : spec.keys) {
    entries.emplace_back(&arena, EntryLength(key), PresentEntry::kSize);
  }
}

// Header and record bytes are one allocation, as data() starts right behind the header. The caller
// sets length, which is still 0 here. The arena takes nothing back, so the room of a dropped
// change stays in use until the write set goes.
RecordChange* WriteSet::NewChange(size_t length) {
  void* p = arena.allocate(sizeof(RecordChange) + length, alignof(RecordChange));
  auto* change = new (p) RecordChange;
  change->capacity = uint32_t(length);
  return change;
}

uint64_t WriteSet::comparisons() const {
  uint64_t n = records.comparisons();
  for (const ChangeLayer& layer : entries) n += layer.comparisons();
  return n;
}

void ApplyWriteSet(MDB_txn* txn, const FileEnv& file, const WriteSet& ws) {
  const size_t fixed = file.spec().recordLength;
  // One run in position order, each data page rewritten once: a page's deletes go to it
  // before its puts, as when all deletes come first.
  std::vector<uint32_t> removed;
  removed.reserve(ws.records.removed.size());
  ws.records.removed.ForEach([&](std::string_view key, const uint8_t*) {
    removed.push_back(LoadBe32(reinterpret_cast<const uint8_t*>(key.data())));
  });
  RecordRun run(txn, file);
  size_t nextRemoved = 0;
  // Deletes every listed position up to and including the given page. With deletes on pages 1 and
  // 3 and a put on page 2, page 1 is done before the put and page 3 waits for a later call.
  auto removeThrough = [&](uint64_t page) {
    for (; nextRemoved < removed.size() && PageOf(file, removed[nextRemoved]) <= page; ++nextRemoved) {
      run.Delete(removed[nextRemoved]);
    }
  };
  // New records above everything stored are appended, the cheap way into a B-tree; the
  // trees give them in order.
  uint32_t lastStored = LastRecordPosition(txn, file);
  ws.records.present.ForEach([&](std::string_view key, const uint8_t* value) {
    uint32_t pos = LoadBe32(reinterpret_cast<const uint8_t*>(key.data()));
    removeThrough(PageOf(file, pos));
    const RecordChange& change = *ChangeAt(value);
    // Replacing a record needs its chunks only, which one kept inline does not have.
    run.Put(pos, change.version, change.data(), change.data() + fixed, change.length - fixed,
            !change.fresh && !change.storedInline, change.fresh && pos > lastStored);
  });
  // Takes the deletes on pages past the last put, or all of them when the transaction put no
  // record.
  removeThrough(UINT32_MAX);
  run.Finish();
  for (size_t k = 0; k < ws.entries.size(); ++k) {
    const MDB_dbi dbi = file.keyDbi(k);
    ws.entries[k].removed.ForEach([&](std::string_view bytes, const uint8_t*) {
      MDB_val key{bytes.size(), const_cast<char*>(bytes.data())};
      int rc = CheckedDel(txn, dbi, &key, nullptr);
      // An entry already absent is as good as removed; any other error goes to CheckMdb.
      if (rc != MDB_NOTFOUND) CheckMdb(rc);
    });
    // Read after the removals: with 50 and 90 stored and 90 just removed, last is 50 and a new 70
    // can still be appended.
    const std::string last = LastKeyOf(txn, dbi);  // entries are never empty keys
    // One cursor for all: appended past the last entry, it stays there, and each put
    // goes to its page without a search from the root.
    ScopedCursor cursor(txn, dbi);
    bool appending = false;
    ws.entries[k].present.ForEach([&](std::string_view bytes, const uint8_t* value) {
      MDB_val key{bytes.size(), const_cast<char*>(bytes.data())};
      uint32_t pos = PresentEntry::Load(value).pos;
      MDB_val v{sizeof pos, &pos};
      // Sorted: once past the last stored entry, every later one is too.
      appending = appending || last.empty() || bytes > std::string_view(last);
      // MDB_APPEND refuses a key that does not sort after the last one, so an entry equal to last
      // takes the ordinary put.
      CheckMdb(CheckedCursorPut(cursor.get(), &key, &v, appending ? MDB_APPEND : 0));
    });
  }
  if (ws.stateLoaded) WriteState(txn, file, ws.state);
}

std::vector<uint8_t> SerializeWriteSet(const WriteSet& ws) {
  Writer w;
  w.U32(uint32_t(ws.entries.size()));
  uint8_t state[FileState::kMaxEncoded];
  // Size 0 stands for counters never loaded; DeserializeWriteSet then leaves stateLoaded false and
  // applying does not write them.
  size_t stateSize = ws.stateLoaded ? ws.state.Encode(state) : 0;
  w.U32(uint32_t(stateSize));
  w.Bytes(state, stateSize);
  // Counts both trees: 3 present and 2 removed give 5, which the two loops below must write
  // between them.
  w.U32(uint32_t(ws.records.size()));
  ws.records.present.ForEach([&](std::string_view key, const uint8_t* value) {
    const RecordChange& change = *ChangeAt(value);
    w.U32(LoadBe32(reinterpret_cast<const uint8_t*>(key.data())));
    w.U8(change.fresh ? 2 : 0);
    w.U32(change.version);
    w.U32(change.length);
    w.Bytes(change.data(), change.length);
  });
  // A deletion has the same fields as a change, with version and length 0, so the reader takes
  // both through one path.
  ws.records.removed.ForEach([&](std::string_view key, const uint8_t*) {
    w.U32(LoadBe32(reinterpret_cast<const uint8_t*>(key.data())));
    w.U8(1);
    w.U32(0);
    w.U32(0);
  });
  for (const ChangeLayer& layer : ws.entries) {
    w.U32(uint32_t(layer.size()));
    layer.present.ForEach([&](std::string_view bytes, const uint8_t* value) {
      w.U16(uint16_t(bytes.size()));
      w.Bytes(bytes.data(), bytes.size());
      w.U8(1);
      w.U32(PresentEntry::Load(value).pos);
    });
    layer.removed.ForEach([&](std::string_view bytes, const uint8_t*) {
      w.U16(uint16_t(bytes.size()));
      w.Bytes(bytes.data(), bytes.size());
      w.U8(0);
      w.U32(0);
    });
  }
  // The move is needed because out is a member and not a local variable; a plain return would copy
  // it.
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
  bool added;
  // The count reserves no memory: one larger than the bytes can hold ends at the first failed
  // read.
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t pos, version, length;
    uint8_t flags;
    if (!r.U32(&pos) || !r.U8(&flags) || !r.U32(&version) || !r.U32(&length) ||
        !r.Bytes(length, &at)) {
      return false;
    }
    uint8_t key[4];
    StoreBe32(key, pos);
    std::string_view k(reinterpret_cast<const char*>(key), 4);
    const bool deleted = flags & 1, fresh = flags & 2;
    // Deletions are marked too: a lookup passes the tree by for an unmarked position and would
    // find the file's record again.
    ws.marked.Mark(pos);
    if (deleted) {
      // A record the transaction both inserted and deleted never reaches the file.
      if (!fresh) ws.records.removed.Insert(k, &added);
      continue;
    }
    // Applying a record copies its fixed part: the length must hold one.
    bool fits = spec.varRecs() ? length >= spec.recordLength : length == spec.recordLength;
    // ApplyWriteSet subtracts the fixed length from this one, unsigned: a length of 90 with a
    // fixed part of 100 would wrap to a huge variable part.
    if (!fits) return false;
    RecordChange* change = ws.NewChange(length);
    change->fresh = fresh;
    change->version = version;
    change->length = length;
    // The bytes go into the arena, so the set does not depend on the input once this returns.
    std::memcpy(change->data(), at, length);
    StoreChange(ws.records.present.Insert(k, &added), change);
  }
  for (size_t k = 0; k < keyCount; ++k) {
    if (!r.U32(&count)) return false;
    for (uint32_t i = 0; i < count; ++i) {
      uint16_t length;
      uint8_t present;
      uint32_t pos;
      // The layer's trees were made for keys of exactly EntryLength bytes, so another length
      // cannot go in.
      if (!r.U16(&length) || length != EntryLength(spec.keys[k]) || !r.Bytes(length, &at) ||
          !r.U8(&present) || !r.U32(&pos)) {
        return false;
      }
      std::string_view bytes(reinterpret_cast<const char*>(at), length);
      if (present) {
        PresentEntry{pos, false}.Store(ws.entries[k].present.Insert(bytes, &added));
      } else {
        ws.entries[k].removed.Insert(bytes, &added);
      }
    }
  }
  // Bytes left over after the last index also make the input invalid.
  return r.done();
}

}  // namespace wbtrv
