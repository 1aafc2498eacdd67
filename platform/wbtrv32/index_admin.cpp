// Create Supplemental Index (31) and Drop Index (32): a key added to or taken from a
// file that may hold records, each in one LMDB write transaction by the file's only
// handle, so that no other handle ever sees the keys change under it.
//
// Create: the data buffer holds the new key's description (the create request's
// 16-byte layout, file_layout.h), optionally followed by one collating sequence block.
// The key number is the lowest one the file does not use, or, with BTR_KEY_NUMBER_GIVEN
// added to the key number, the number given. The index is built from every record; a
// key without duplicates over repeated values answers 5 and leaves the file as it was.
// Drop: the key number names the key; the keys with higher numbers move down by one,
// unless BTR_KEY_NUMBER_GIVEN is added (then every other key keeps its number).
#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

#include "platform/wbtrv32/bytes.h"
#include "platform/wbtrv32/navigate.h"
#include "platform/wbtrv32/records.h"
#include "platform/wbtrv32/write_target.h"

namespace wbtrv {
namespace {

constexpr int kNumberMask = BTR_KEY_NUMBER_GIVEN - 1;

// The file held for a change of its keys, for the length of a scope.
class AloneScope {
 public:
  explicit AloneScope(FileEnv& file) : file_(file), status_(file.BeginAlone()) {}
  ~AloneScope() {
    if (status_ == 0) file_.EndAlone();
  }
  AloneScope(const AloneScope&) = delete;
  AloneScope& operator=(const AloneScope&) = delete;
  int status() const { return status_; }

 private:
  FileEnv& file_;
  int status_;
};

int CheckAdmin(const Handle& h) {
  if (h.readOnly) return BTR_STATUS_ACCESS_DENIED;
  // An index change is not part of a transaction: it could not be undone by Abort.
  if (Transactions::Get().Of(h.client)) return BTR_STATUS_OPERATION_NOT_ALLOWED;
  return 0;
}

// The "keymap" meta value: per key its number and the n of its sub-database "k<n>".
std::vector<uint8_t> KeyMap(const FileSpec& spec, const std::vector<uint8_t>& ids) {
  std::vector<uint8_t> map;
  for (size_t k = 0; k < spec.keys.size(); ++k) {
    map.push_back(spec.keys[k].number);
    map.push_back(ids[k]);
  }
  return map;
}

void StoreKeys(MDB_txn* txn, const FileEnv& file, const FileSpec& spec,
               const std::vector<uint8_t>& ids) {
  PutMeta(txn, file.metaDbi(), "spec", spec.request.data(), spec.request.size());
  std::vector<uint8_t> map = KeyMap(spec, ids);
  PutMeta(txn, file.metaDbi(), "keymap", map.data(), map.size());
}

// Fills the empty sub-database dbi with the entries of key k of spec for every record,
// appended in order, and sets the key's counters in state. 5 for a key without
// duplicates over a repeated value.
int BuildIndex(MDB_txn* txn, const FileEnv& file, const FileSpec& spec, size_t k, MDB_dbi dbi,
               FileState& state) {
  const Key& key = spec.keys[k];
  const size_t width = key.normLength + (key.duplicates() ? 4 : 0);
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> positions;
  FileState marks;
  marks.keyCount = spec.keys.size();
  ForEachRecord(txn, file, [&](uint32_t pos, const RecordView& rec) {
    IndexEntry entry;
    BuildEntry(spec, key, rec.fixed, pos, &entry);
    RaiseAutoIncrement(spec, rec.fixed, marks);
    if (entry.present) {
      bytes.insert(bytes.end(), entry.bytes, entry.bytes + width);
      positions.push_back(pos);
    }
    return 0;
  });
  std::vector<uint32_t> order(positions.size());
  std::iota(order.begin(), order.end(), 0u);
  const uint8_t* base = bytes.data();
  auto at = [&](uint32_t i) { return base + size_t(i) * width; };
  std::sort(order.begin(), order.end(),
            [&](uint32_t a, uint32_t b) { return std::memcmp(at(a), at(b), width) < 0; });
  uint32_t distinct = 0;
  for (size_t i = 0; i < order.size(); ++i) {
    bool repeated = i > 0 && std::memcmp(at(order[i - 1]), at(order[i]), key.normLength) == 0;
    if (repeated && !key.duplicates()) return BTR_STATUS_DUPLICATE_KEY;
    if (!repeated) ++distinct;
    MDB_val kv{width, const_cast<uint8_t*>(at(order[i]))};
    MDB_val v{sizeof positions[0], &positions[order[i]]};
    CheckMdb(CheckedPut(txn, dbi, &kv, &v, MDB_APPEND));
  }
  state.distinct[k] = key.duplicates() ? distinct : 0;
  state.autoInc[k] = marks.autoInc[k];
  return 0;
}

// The handle's cursors and currency after the keys changed; dropped is the index of the
// key that went, or -1.
int AfterKeysChanged(Handle& h, int dropped) {
  {
    std::shared_lock<std::shared_mutex> lock(h.file->remapLock());
    for (Snapshot::Slot& slot : h.snap.keys) {
      if (slot.cursor) mdb_cursor_close(slot.cursor);
    }
    h.snap.keys.clear();
  }
  Currency& cur = h.cur;
  cur.keyCursorAt = false;
  if (dropped >= 0 && cur.keyIndex == dropped) {
    cur.logical = Currency::kNone;
    cur.keyIndex = -1;
  } else if (dropped >= 0 && cur.keyIndex > dropped) {
    --cur.keyIndex;
  }
  return h.file->ReloadMeta();
}

uint8_t LowestFreeId(const std::vector<uint8_t>& ids) {
  uint8_t id = 0;
  while (std::find(ids.begin(), ids.end(), id) != ids.end()) ++id;
  return id;
}

std::vector<uint8_t> KeyDbIds(const FileEnv& file) {
  std::vector<uint8_t> ids;
  for (size_t k = 0; k < file.spec().keys.size(); ++k) ids.push_back(file.keyDbId(k));
  return ids;
}

}  // namespace

int OpCreateIndex(Request& r, Handle& h) {
  if (int status = CheckAdmin(h)) return status;
  FileEnv& file = *h.file;
  const FileSpec& old = file.spec();
  if (old.keys.size() >= BTR_MAX_KEYS) return BTR_STATUS_NUMBER_OF_KEYS;
  int number = 0;
  if (r.keyNum & BTR_KEY_NUMBER_GIVEN) {
    number = r.keyNum & kNumberMask;
    if (number >= BTR_MAX_KEYS || old.keyByNumber(number)) return BTR_STATUS_INVALID_KEY_NUMBER;
  } else {
    while (old.keyByNumber(number)) ++number;
  }
  std::vector<uint8_t> request;
  if (int status = RequestWithKey(old, {r.data, r.dataCap}, uint8_t(number), &request)) {
    return status;
  }
  FileSpec spec;
  if (int status = ParseCreateRequest(request, &spec)) return status;
  std::vector<uint8_t> numbers;
  for (const Key& key : old.keys) numbers.push_back(key.number);
  numbers.push_back(uint8_t(number));
  if (int status = ApplyKeyNumbers(numbers, &spec)) return status;
  std::vector<uint8_t> ids = KeyDbIds(file);
  const uint8_t id = LowestFreeId(ids);
  ids.push_back(id);

  AloneScope alone(file);
  if (alone.status()) return alone.status();
  int status = file.Write([&](MDB_txn* txn) {
    if (int s = file.HeldByOther(txn, h.client)) return s;
    MDB_dbi dbi;
    CheckMdb(CheckedDbiOpen(txn, FileEnv::KeyDbName(id).c_str(), MDB_CREATE, &dbi));
    CheckMdb(CheckedDrop(txn, dbi, 0));  // whatever the name may have held
    FileState state = ReadState(txn, file);
    state.keyCount = spec.keys.size();
    if (int s = BuildIndex(txn, file, spec, spec.keys.size() - 1, dbi, state)) return s;
    WriteState(txn, file, state);
    StoreKeys(txn, file, spec, ids);
    return 0;
  });
  if (status != 0) return status;
  return AfterKeysChanged(h, -1);
}

int OpDropIndex(Request& r, Handle& h) {
  if (int status = CheckAdmin(h)) return status;
  FileEnv& file = *h.file;
  const FileSpec& old = file.spec();
  const bool keepNumbers = r.keyNum & BTR_KEY_NUMBER_GIVEN;
  const int number = r.keyNum & kNumberMask;
  const Key* key = old.keyByNumber(number);
  if (!key) return BTR_STATUS_INVALID_KEY_NUMBER;
  const size_t dropped = size_t(key - old.keys.data());
  FileSpec spec;
  if (int status = ParseCreateRequest(RequestWithoutKey(old, dropped), &spec)) return status;
  std::vector<uint8_t> numbers, ids;
  for (size_t k = 0; k < old.keys.size(); ++k) {
    if (k == dropped) continue;
    uint8_t n = old.keys[k].number;
    numbers.push_back(!keepNumbers && n > number ? uint8_t(n - 1) : n);
    ids.push_back(file.keyDbId(k));
  }
  if (int status = ApplyKeyNumbers(numbers, &spec)) return status;
  const uint8_t id = file.keyDbId(dropped);

  AloneScope alone(file);
  if (alone.status()) return alone.status();
  int status = file.Write([&](MDB_txn* txn) {
    if (int s = file.HeldByOther(txn, h.client)) return s;
    FileState before = ReadState(txn, file);
    FileState state = before;
    state.keyCount = spec.keys.size();
    for (size_t k = dropped; k < spec.keys.size(); ++k) {
      state.distinct[k] = before.distinct[k + 1];
      state.autoInc[k] = before.autoInc[k + 1];
    }
    MDB_dbi dbi;
    CheckMdb(mdb_dbi_open(txn, FileEnv::KeyDbName(id).c_str(), 0, &dbi));
    WriteState(txn, file, state);
    StoreKeys(txn, file, spec, ids);
    CheckMdb(CheckedDrop(txn, dbi, 1));
    return 0;
  });
  // Dropping closes the sub-database's handle even when the commit then fails: the
  // handles are opened again either way.
  int reload = AfterKeysChanged(h, status == 0 ? int(dropped) : -1);
  return status ? status : reload;
}

}  // namespace wbtrv
