// Check and salvage (BTRCHECK, wbtrv32.h): the file examined in one read snapshot,
// every problem reported as a line of text, and the readable records copied into a new
// file on request.
//
// The walks take the store as it is laid out (store.h, records.h, indexes.h) and trust
// nothing in it: a value that does not fit the file's layout, a chunk of the wrong size,
// an entry that names no record or the wrong one are problems, not failures. An LMDB
// error or a memory fault (fault_guard.h) inside a walk, both signs of damaged pages, is
// reported; the walk of the records then goes on past the damage with a fresh snapshot,
// an index walk stops there. A fault marks the file damaged, as in any engine call.
#include <lmdb.h>

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/wbtrv32/bytes.h"
#include "platform/wbtrv32/fault_guard.h"
#include "platform/wbtrv32/indexes.h"
#include "platform/wbtrv32/records.h"
#include "platform/wbtrv32/store.h"
#include "platform/wbtrv32/wbtrv32.h"
#include "platform/wbtrv32/write_target.h"

#define WBTRV32_EXPORT extern "C" __attribute__((visibility("default")))

namespace wbtrv {
namespace {

// Steps by which a walk of the records tries to land past a damaged part: a leaf holds
// tens of records, so the first few steps usually clear it.
constexpr uint64_t kFirstSkip = 1;
constexpr uint64_t kSkipGrowth = 16;

class Reporter {
 public:
  Reporter(BTR_CHECK_REPORT fn, void* user, BTR_CHECK_SUMMARY& summary)
      : fn_(fn), user_(user), summary_(summary) {}
  void operator()(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char line[512];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    Line(line);
  }
  void Line(const std::string& line) {
    ++summary_.problems;
    if (fn_) fn_(user_, line.c_str());
  }

 private:
  BTR_CHECK_REPORT fn_;
  void* user_;
  BTR_CHECK_SUMMARY& summary_;
};

// A read-only transaction that a walk may replace after an LMDB error, which leaves
// the old one unusable.
class ReadTxn {
 public:
  explicit ReadTxn(FileEnv& file) : file_(file) { Begin(); }
  ~ReadTxn() { mdb_txn_abort(txn_); }
  ReadTxn(const ReadTxn&) = delete;
  ReadTxn& operator=(const ReadTxn&) = delete;
  MDB_txn* get() const { return txn_; }
  void Renew() {
    mdb_txn_abort(txn_);
    Begin();
  }

 private:
  void Begin() {
    txn_ = nullptr;
    CheckMdb(mdb_txn_begin(file_.env(), nullptr, MDB_RDONLY, &txn_));
  }
  FileEnv& file_;
  MDB_txn* txn_ = nullptr;
};

// A record to copy: its position, how many bytes of it could be read, and its length.
struct Readable {
  uint32_t pos;
  size_t length;
  size_t whole;
};

class Checker {
 public:
  Checker(FileEnv& file, Reporter& report, BTR_CHECK_SUMMARY& summary)
      : file_(file), spec_(file.spec()), txn_(file), report_(report), summary_(summary) {
    marks_.keyCount = spec_.keys.size();
  }

  void Run() {
    Records();
    Guarded("variable parts", [&] { Chunks(); });
    for (size_t k = 0; k < spec_.keys.size(); ++k) {
      Guarded("key " + std::to_string(KeyNumber(k)), [&] { Index(k); });
    }
    Guarded("counters", [&] { Counters(); });
  }
  int Salvage(const std::string& dest);

 private:
  void Records();
  void Page(uint32_t number, const MDB_val& value);
  void Overflow();
  void Record(uint32_t pos, const MDB_val& value);
  size_t ReadableVar(uint32_t pos, const RecordView& rec);
  void Coverage(uint32_t pos, const RecordView& rec);
  void Chunks();
  void Index(size_t k);
  void Counters();
  // Whether a record whose fixed part could be read stands at pos.
  bool Live(uint32_t pos) const {
    auto it = std::lower_bound(live_.begin(), live_.end(), pos,
                               [](const Readable& r, uint32_t p) { return r.pos < p; });
    return it != live_.end() && it->pos == pos;
  }
  // The record at pos, without throwing: 0, MDB_NOTFOUND, MDB_CORRUPTED or LMDB's error.
  int LookUp(uint32_t pos, RecordView* rec) {
    if (file_.format() == kFirstFormat) {
      MDB_val key{sizeof pos, &pos}, value;
      int rc = mdb_get(txn_.get(), file_.recordsDbi(), &key, &value);
      if (rc == 0 && !ParseRecordValue(file_, value, rec)) rc = MDB_CORRUPTED;
      return rc;
    }
    try {
      return GetRecord(txn_.get(), file_, pos, rec) ? 0 : MDB_NOTFOUND;
    } catch (const MdbFailure& f) {
      return f.rc;
    }
  }
  int KeyNumber(size_t k) const { return spec_.keys[k].number; }

  template <class F>
  void Guarded(const std::string& where, F walk) {
    try {
      walk();
    } catch (const MemoryFault& f) {
      Faulted(f, where);
    }
  }
  // Reports a fault the guard turned into an exception, and starts a fresh snapshot.
  void Faulted(const MemoryFault& f, const std::string& where) {
    FaultHandled();
    MarkDamagedAt(f.address, BTR_STATUS_IO_ERROR);
    report_("%s: a memory fault at 0x%" PRIxPTR " (damaged pages)", where.c_str(), f.address);
    txn_.Renew();
  }

  FileEnv& file_;
  const FileSpec& spec_;
  ReadTxn txn_;
  Reporter& report_;
  BTR_CHECK_SUMMARY& summary_;
  std::vector<Readable> live_;  // records that can be copied, in position order
  std::unordered_map<uint32_t, uint32_t> chunked_;  // position -> chunks of its variable part
  std::vector<bool> keyBroken_ = std::vector<bool>(spec_.keys.size(), false);
  FileState marks_;  // auto-increment values the records hold
  uint32_t lastPosition_ = 0;
  uint64_t pages_ = 0;   // sound data pages
  uint64_t stored_ = 0;  // records their directories hold
  bool pageLost_ = false;  // a page whose directory cannot be read, or a walk cut short
  std::vector<uint32_t> outside_;  // positions of the records kept out of their pages
};

// The records sub-database in key order: data pages, or in a file of the first format
// records by position.
void Checker::Records() {
  const bool first = file_.format() == kFirstFormat;
  const char* what = first ? "records" : "data pages";
  MDB_val k, v;
  uint64_t resume = 0;  // after damage: the key where to look next
  uint64_t skip = kFirstSkip;
  uint32_t last = 0;
  for (;;) {
    int rc = 0;
    try {
      ScopedCursor c(txn_.get(), file_.recordsDbi());
      if (resume == 0) {
        rc = mdb_cursor_get(c.get(), &k, &v, MDB_FIRST);
      } else {
        uint32_t at = uint32_t(resume);
        k = MDB_val{sizeof at, &at};
        rc = mdb_cursor_get(c.get(), &k, &v, MDB_SET_RANGE);
      }
      while (rc == 0) {
        uint32_t key = 0;
        if (k.mv_size != sizeof key) {
          report_("%s: a key of %zu bytes is no %s", what, k.mv_size,
                  first ? "position" : "page number");
        } else {
          std::memcpy(&key, k.mv_data, sizeof key);
          if (first) {
            Record(key, v);
            lastPosition_ = key;
          } else {
            Page(key, v);
          }
          last = key;
          skip = kFirstSkip;
        }
        rc = mdb_cursor_get(c.get(), &k, &v, MDB_NEXT);
      }
      if (rc == MDB_NOTFOUND) break;
      report_("%s: the tree cannot be read after %" PRIu32 " (%s)", what, last, mdb_strerror(rc));
      pageLost_ = true;
    } catch (const MemoryFault& f) {
      Faulted(f, std::string(what) + " after " + std::to_string(last));
      pageLost_ = true;
    }
    resume = uint64_t(std::max(uint64_t(last), resume)) + skip;
    skip *= kSkipGrowth;
    if (resume > UINT32_MAX) break;
    if (rc != 0) txn_.Renew();
  }
  if (first) {
    report_("the file is of the engine's first format (one value per record): the engine "
            "opens it once a salvage has copied it into the current format");
  } else {
    Guarded("records out of their pages", [&] { Overflow(); });
  }
}

void Checker::Page(uint32_t number, const MDB_val& value) {
  const uint32_t slots = file_.slotsPerPage();
  DataPage page;
  if (!page.Open(value) || !page.Sound(slots)) {
    report_("data page %" PRIu32 ": damaged (its checksum or directory does not hold), the "
            "records of positions %" PRIu64 " to %" PRIu64 " in it are lost",
            number, uint64_t(number) * slots, uint64_t(number) * slots + slots - 1);
    ++summary_.damaged;
    pageLost_ = true;
    return;
  }
  ++pages_;
  for (size_t i = 0; i < page.count(); ++i) {
    const uint64_t at = uint64_t(number) * slots + page.slot(i);
    if (at == 0 || at > UINT32_MAX) {
      report_("data page %" PRIu32 ": slot %" PRIu32 " names no position", number, page.slot(i));
      ++summary_.damaged;
      continue;
    }
    const uint32_t pos = uint32_t(at);
    ++stored_;
    MDB_val record;
    if (!page.Value(i, &record)) {
      report_("record at position %" PRIu32 ": its checksum does not match", pos);
      ++summary_.damaged;
      continue;
    }
    if (record.mv_size == 0) {
      outside_.push_back(pos);
      if (!ReadOverflow(txn_.get(), file_, pos, &record)) {
        report_("record at position %" PRIu32 ": kept out of its page, missing there or its "
                "checksum does not match",
                pos);
        ++summary_.damaged;
        continue;
      }
    }
    Record(pos, record);
    lastPosition_ = pos;
  }
}

// Every record kept out of its page has its page's entry.
void Checker::Overflow() {
  ScopedCursor c(txn_.get(), file_.overflowDbi());
  MDB_val k, v;
  int rc;
  for (rc = mdb_cursor_get(c.get(), &k, &v, MDB_FIRST); rc == 0;
       rc = mdb_cursor_get(c.get(), &k, &v, MDB_NEXT)) {
    uint32_t pos = 0;
    if (k.mv_size != sizeof pos) {
      report_("records out of their pages: a key of %zu bytes is no position", k.mv_size);
      continue;
    }
    std::memcpy(&pos, k.mv_data, sizeof pos);
    if (!std::binary_search(outside_.begin(), outside_.end(), pos)) {
      report_("records out of their pages: position %" PRIu32 " has no entry in its page", pos);
    }
  }
  if (rc != MDB_NOTFOUND) {
    report_("records out of their pages: the tree cannot be read to its end (%s)",
            mdb_strerror(rc));
    txn_.Renew();
  }
}

void Checker::Record(uint32_t pos, const MDB_val& value) {
  RecordView rec;
  if (pos == 0 || !ParseRecordValue(file_, value, &rec)) {
    report_("record at position %" PRIu32 ": a stored value of %zu bytes does not fit the file's "
            "layout",
            pos, value.mv_size);
    ++summary_.damaged;
    return;
  }
  const size_t fixed = spec_.recordLength;
  size_t var = rec.chunked ? ReadableVar(pos, rec) : rec.varLength;
  if (var < rec.varLength) {
    ++summary_.damaged;
  } else {
    ++summary_.records;
  }
  live_.push_back({pos, fixed + var, rec.length(file_)});
  RaiseAutoIncrement(spec_, rec.fixed, marks_);
  Coverage(pos, rec);
}

// The bytes of a chunked variable part that can be read, up to the first bad chunk.
size_t Checker::ReadableVar(uint32_t pos, const RecordView& rec) {
  const size_t size = file_.chunkSize();
  const size_t count = (size_t(rec.varLength) + size - 1) / size;
  chunked_[pos] = uint32_t(count);
  for (size_t n = 0; n < count; ++n) {
    const size_t want = n + 1 < count ? size : rec.varLength - n * size;
    uint64_t id = uint64_t(pos) << 32 | n;
    MDB_val key{sizeof id, &id}, value;
    int rc = mdb_get(txn_.get(), file_.varDbi(), &key, &value);
    if (rc == 0 && value.mv_size == want) continue;
    if (rc == MDB_NOTFOUND) {
      report_("record at position %" PRIu32 ": chunk %zu of its variable part is missing", pos, n);
    } else if (rc == 0) {
      report_("record at position %" PRIu32 ": chunk %zu of its variable part holds %zu bytes, "
              "not %zu",
              pos, n, value.mv_size, want);
    } else {
      report_("record at position %" PRIu32 ": chunk %zu of its variable part cannot be read (%s)",
              pos, n, mdb_strerror(rc));
      txn_.Renew();
    }
    return n * size;
  }
  return rec.varLength;
}

// Whether the record is in every index it belongs to.
void Checker::Coverage(uint32_t pos, const RecordView& rec) {
  for (size_t k = 0; k < spec_.keys.size(); ++k) {
    if (keyBroken_[k]) continue;
    IndexEntry entry;
    BuildEntry(spec_, spec_.keys[k], rec.fixed, pos, &entry);
    if (!entry.present) continue;
    MDB_val key{entry.length, entry.bytes}, value;
    int rc;
    uint32_t named = 0;
    try {
      rc = mdb_get(txn_.get(), file_.keyDbi(k), &key, &value);
      if (rc == 0 && value.mv_size == sizeof named) std::memcpy(&named, value.mv_data, 4);
    } catch (const MemoryFault& f) {
      Faulted(f, "key " + std::to_string(KeyNumber(k)));
      keyBroken_[k] = true;
      continue;
    }
    if (rc == 0 && named == pos) continue;
    if (rc == MDB_NOTFOUND) {
      report_("record at position %" PRIu32 " is missing from key %d", pos, KeyNumber(k));
    } else if (rc == 0) {
      report_("record at position %" PRIu32 ": its entry in key %d names position %" PRIu32, pos,
              KeyNumber(k), named);
    } else {
      report_("key %d cannot be searched (%s)", KeyNumber(k), mdb_strerror(rc));
      keyBroken_[k] = true;
      txn_.Renew();
    }
  }
}

void Checker::Chunks() {
  ScopedCursor c(txn_.get(), file_.varDbi());
  MDB_val k, v;
  int rc;
  for (rc = mdb_cursor_get(c.get(), &k, &v, MDB_FIRST); rc == 0;
       rc = mdb_cursor_get(c.get(), &k, &v, MDB_NEXT)) {
    uint64_t id = 0;
    if (k.mv_size != sizeof id) {
      report_("variable parts: a key of %zu bytes names no chunk", k.mv_size);
      continue;
    }
    std::memcpy(&id, k.mv_data, sizeof id);
    uint32_t pos = uint32_t(id >> 32), n = uint32_t(id);
    auto it = chunked_.find(pos);
    if (it == chunked_.end() || n >= it->second) {
      report_("variable parts: chunk %" PRIu32 " of position %" PRIu32 " belongs to no record", n,
              pos);
    }
  }
  if (rc != MDB_NOTFOUND) {
    report_("variable parts: the tree cannot be read to its end (%s)", mdb_strerror(rc));
    txn_.Renew();
  }
}

// Every entry of the key must name a readable record whose key gives that entry.
void Checker::Index(size_t k) {
  const Key& key = spec_.keys[k];
  const size_t width = key.normLength + (key.duplicates() ? 4 : 0);
  ScopedCursor c(txn_.get(), file_.keyDbi(k));
  MDB_val kv, v;
  std::string previous;
  uint32_t distinct = 0;
  int rc;
  for (rc = mdb_cursor_get(c.get(), &kv, &v, MDB_FIRST); rc == 0;
       rc = mdb_cursor_get(c.get(), &kv, &v, MDB_NEXT)) {
    ++summary_.indexEntries;
    std::string_view bytes(static_cast<const char*>(kv.mv_data), kv.mv_size);
    uint32_t pos = 0;
    if (kv.mv_size != width || v.mv_size != sizeof pos) {
      report_("key %d: an entry of %zu bytes with a value of %zu bytes does not fit the key",
              KeyNumber(k), kv.mv_size, v.mv_size);
      continue;
    }
    std::memcpy(&pos, v.mv_data, sizeof pos);
    if (key.duplicates()) {
      if (LoadBe32(static_cast<const uint8_t*>(kv.mv_data) + key.normLength) != pos) {
        report_("key %d: an entry for position %" PRIu32 " carries another position",
                KeyNumber(k), pos);
      }
      std::string_view norm = bytes.substr(0, key.normLength);
      if (distinct == 0 || norm != previous) ++distinct;
      previous.assign(norm);
    }
    RecordView rec;
    if (!Live(pos) || LookUp(pos, &rec) != 0) {
      report_("key %d: an entry names position %" PRIu32 ", which holds no readable record",
              KeyNumber(k), pos);
      continue;
    }
    IndexEntry entry;
    BuildEntry(spec_, key, rec.fixed, pos, &entry);
    if (!entry.present || std::string_view(reinterpret_cast<const char*>(entry.bytes),
                                           entry.length) != bytes) {
      report_("key %d: the entry for position %" PRIu32 " is not the record's key", KeyNumber(k),
              pos);
    }
  }
  if (rc != MDB_NOTFOUND) {
    report_("key %d: the index cannot be read to its end (%s)", KeyNumber(k), mdb_strerror(rc));
    txn_.Renew();
    return;
  }
  if (!key.duplicates()) return;
  FileState state;
  MDB_val sv;
  if (!GetMeta(txn_.get(), file_.metaDbi(), "state", &sv) ||
      !state.Decode(static_cast<const uint8_t*>(sv.mv_data), sv.mv_size, spec_.keys.size())) {
    return;  // Counters reports it
  }
  if (state.distinct[k] != distinct) {
    report_("key %d: the count of unique values is %" PRIu32 ", the index holds %" PRIu32,
            KeyNumber(k), state.distinct[k], distinct);
  }
}

void Checker::Counters() {
  FileState state;
  MDB_val v;
  if (!GetMeta(txn_.get(), file_.metaDbi(), "state", &v) ||
      !state.Decode(static_cast<const uint8_t*>(v.mv_data), v.mv_size, spec_.keys.size())) {
    report_("the file's counters cannot be read");
    return;
  }
  for (size_t k = 0; k < spec_.keys.size(); ++k) {
    if (marks_.autoInc[k] > state.autoInc[k]) {
      report_("key %d: the next automatic value would repeat %" PRId64 ", which a record holds",
              KeyNumber(k), marks_.autoInc[k]);
    }
  }
  // A file of the first format kept no count, and a key that holds every record
  // counts them in others (its entries are checked above).
  if (file_.format() == kFirstFormat || !file_.countsInMeta()) return;
  if (!GetMeta(txn_.get(), file_.metaDbi(), "count", &v) || v.mv_size != 8) {
    report_("the file's count of records cannot be read");
  } else if (!pageLost_ && LoadLe64(static_cast<const uint8_t*>(v.mv_data)) != stored_) {
    report_("the count of records is %" PRIu64 ", the data pages hold %" PRIu64,
            LoadLe64(static_cast<const uint8_t*>(v.mv_data)), stored_);
  }
}

int Checker::Salvage(const std::string& dest) {
  if (int status = FileEnv::Create(dest, spec_, false)) return status;
  std::shared_ptr<FileEnv> out;
  if (int status = FileEnv::Acquire(dest, OpenMode::kExclusive, &out)) return status;
  FileState before;
  MDB_val v;
  bool haveState =
      GetMeta(txn_.get(), file_.metaDbi(), "state", &v) &&
      before.Decode(static_cast<const uint8_t*>(v.mv_data), v.mv_size, spec_.keys.size());
  std::string owner;
  bool owned = GetMeta(txn_.get(), file_.metaDbi(), "owner", &v);
  if (owned) owner.assign(static_cast<const char*>(v.mv_data), v.mv_size);
  std::vector<std::string> left;
  uint32_t copied = 0;
  int status = out->Write([&](MDB_txn* txn) {
    left.clear();
    copied = 0;
    FileState state = marks_;
    state.nextPosition = std::max(haveState ? before.nextPosition : 1, lastPosition_ + 1);
    for (size_t k = 0; haveState && k < spec_.keys.size(); ++k) {
      state.autoInc[k] = std::max(state.autoInc[k], before.autoInc[k]);
    }
    std::vector<IndexEntry> entries(spec_.keys.size());
    std::vector<uint8_t> bytes;
    for (const Readable& r : live_) {
      RecordView rec;
      bool read = false;
      bytes.resize(r.length);
      try {
        read = LookUp(r.pos, &rec) == 0;
        if (read) ReadRecordRange(txn_.get(), file_, r.pos, rec, 0, r.length, bytes.data());
      } catch (const MemoryFault& f) {
        Faulted(f, "record at position " + std::to_string(r.pos) + ", left out of the copy");
        read = false;
      }
      if (!read) continue;
      size_t k = 0;
      for (; k < spec_.keys.size(); ++k) {
        BuildEntry(spec_, spec_.keys[k], bytes.data(), r.pos, &entries[k]);
        if (AddEntry(txn, *out, k, entries[k], r.pos, state)) break;
      }
      if (k < spec_.keys.size()) {
        char line[160];
        snprintf(line, sizeof line,
                 "record at position %" PRIu32 " is left out of the copy: its value repeats in "
                 "key %d",
                 r.pos, KeyNumber(k));
        left.emplace_back(line);
        while (k-- > 0) RemoveEntry(txn, *out, k, entries[k], state);
        continue;
      }
      const size_t fixed = spec_.recordLength;
      PutRecord(txn, *out, r.pos, rec.version, bytes.data(), bytes.data() + fixed,
                r.length - fixed, nullptr, true);
      ++copied;
      if (r.length < r.whole) {
        char line[160];
        snprintf(line, sizeof line,
                 "record at position %" PRIu32 " is copied with its variable part cut to %zu bytes",
                 r.pos, r.length - fixed);
        left.emplace_back(line);
      }
    }
    WriteState(txn, *out, state);
    if (owned) PutMeta(txn, out->metaDbi(), "owner", owner.data(), owner.size());
    return 0;
  });
  FileEnv::Release(out, OpenMode::kExclusive);
  if (status != 0) return status;
  for (const std::string& line : left) report_.Line(line);
  summary_.salvaged = copied;
  return 0;
}

int Check(const char* path, const char* salvage, Reporter& report, BTR_CHECK_SUMMARY& summary) {
  if (!path || !*path) return BTR_STATUS_INVALID_OPERATION;
  std::shared_ptr<FileEnv> file;
  if (int status = FileEnv::Acquire(path, OpenMode::kNormal, &file, true)) return status;
  int status = 0;
  try {
    std::shared_lock<std::shared_mutex> lock(file->remapLock());
    Checker checker(*file, report, summary);
    checker.Run();
    if (salvage) status = checker.Salvage(salvage);
  } catch (...) {
    FileEnv::Release(file, OpenMode::kNormal);
    throw;
  }
  FileEnv::Release(file, OpenMode::kNormal);
  if (status == 0 && summary.problems > 0) status = BTR_STATUS_IO_ERROR;
  return status;
}

}  // namespace
}  // namespace wbtrv

WBTRV32_EXPORT int16_t BTRCHECK(const char* path, const char* salvagePath,
                                BTR_CHECK_REPORT report, void* userData,
                                BTR_CHECK_SUMMARY* summary) {
  BTR_CHECK_SUMMARY counts{};
  wbtrv::Reporter reporter(report, userData, counts);
  int status;
  wbtrv::FaultGuard guard;  // a damaged file may fault: the check then answers 2
  try {
    status = wbtrv::Check(path, salvagePath, reporter, counts);
  } catch (const wbtrv::MemoryFault& f) {
    wbtrv::FaultHandled();
    wbtrv::MarkDamagedAt(f.address, BTR_STATUS_IO_ERROR);
    reporter("a memory fault at 0x%" PRIxPTR " (damaged pages) ended the check", f.address);
    status = BTR_STATUS_IO_ERROR;
  } catch (const wbtrv::MdbFailure& f) {
    status = wbtrv::StatusFromError(f.rc);
  } catch (...) {
    status = BTR_STATUS_IO_ERROR;
  }
  if (summary) *summary = counts;
  return int16_t(status);
}
