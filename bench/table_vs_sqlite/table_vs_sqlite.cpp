// The table layer as an application uses it (TBTRVTable through the shared library)
// against SQLite doing the same work through its C interface, in one process. SQLite
// runs as its users run it for speed: WAL, synchronous=NORMAL, prepared statements, the
// same two indexes, a page cache that holds the whole file and memory-mapped I/O.
//
// For each record count (10^5 and 10^6 unless given) it prints one line per workload:
//   <workload> ours=<ops/s> sqlite=<ops/s> ratio=<ours/sqlite>
// for the scans also the table against the engine's own reads on the same file:
//   <workload>_vs_engine table=<ops/s> engine=<ops/s> ratio=<table/engine>
// and the heap allocations per record of a scan (a counting operator new):
//   <workload>_allocs_per_record ours=<n> sqlite=<n>
// Every figure is the median of three runs. -w WORKLOAD runs only that one; -r reads
// the files an earlier run left in the -d directory (of the same record count).
//
// Records are 100 bytes: Id integer (key 0, unique) at 0, Name zstring 20 (key 1,
// duplicates) at 4, City string 16 at 24, Balance double at 40, Created date at 48,
// filler to 100. Ids are inserted in a random order, so key order and physical order
// differ. SQLite's table has the same columns, a unique index on id and an index on
// name; Created is an integer day number there.
#include <benchmark/benchmark.h>
#include <btrv.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "platform/wbtrv32/wbtrv32.h"

// ---- Counting allocator --------------------------------------------------------------
//
// The replaced operators take memory from malloc and give it back with free; GCC sees
// the free inside an inlined delete and takes it for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<uint64_t> g_allocations{0};
}

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}

namespace {

using namespace btrv;
using Clock = std::chrono::steady_clock;

constexpr int kBlockRead = 38;  // records of 100 bytes in a 4096-byte reply
constexpr int kCities = 50;
constexpr size_t kRecordLength = 100;
constexpr size_t kCityOffset = 24, kCityLength = 16, kBalanceOffset = 40;
constexpr double kBalanceFloor = 100;
const char* const kCity = "City07";  // about 2 % of the records

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "table_vs_sqlite: %s\n", what.c_str());
  std::exit(1);
}

// ---- The data -------------------------------------------------------------------------

struct Row {
  int32_t id;
  std::string name, city;
  double balance;
  int32_t createdDay;  // days since 1899-12-30 (TDateTime)
};

uint32_t NameNumber(uint32_t id, size_t records) {
  return uint32_t((uint64_t(id) * 2654435761u) % std::max<size_t>(records / 2, 1));
}

std::string NameOf(uint32_t number) {
  char text[16];
  std::snprintf(text, sizeof text, "name%06u", number);
  return text;
}

Row MakeRow(uint32_t id, size_t records) {
  Row row;
  row.id = int32_t(id);
  row.name = NameOf(NameNumber(id, records));
  char city[16];
  std::snprintf(city, sizeof city, "City%02u", (id * 7u + id / 13u) % kCities);
  row.city = city;
  row.balance = double((uint64_t(id) * 7919u) % 100000u) / 100.0;
  row.createdDay = 36526 + int32_t(id % 9000);  // from 2000-01-01 on
  return row;
}

bool Matches(const Row& row) {
  return row.city == kCity && row.balance > kBalanceFloor;
}

// ---- Results -----------------------------------------------------------------------------

struct Run {
  double rate = 0;            // operations per second
  double allocsPerOp = 0;     // heap allocations per operation
};

// Runs both sides three times, alternating, and keeps the medians; with a third side
// (the engine alone on the same file) that one takes its turn in each round as well, so
// that all three run after the same neighbours (SQLite's pass over its own file leaves
// the caches to whoever runs next).
struct Measured {
  Run ours, sqlite, engine;
};

double Median(std::array<double, 3> v) {
  std::sort(v.begin(), v.end());
  return v[1];
}

Run Timed(size_t ops, const std::function<void()>& body) {
  uint64_t allocsBefore = g_allocations.load();
  auto start = Clock::now();
  body();
  Run run;
  run.rate = double(ops) / Seconds(start);
  run.allocsPerOp = double(g_allocations.load() - allocsBefore) / double(ops);
  return run;
}

Run MedianOf(const std::array<Run, 3>& runs) {
  std::array<double, 3> rates{}, allocs{};
  for (size_t i = 0; i < 3; ++i) rates[i] = runs[i].rate, allocs[i] = runs[i].allocsPerOp;
  return {Median(rates), Median(allocs)};
}

Run MedianOfThree(const std::function<Run()>& once) {
  return MedianOf({once(), once(), once()});
}

Measured SideBySide(const std::function<Run()>& ours, const std::function<Run()>& sqlite,
                    const std::function<Run()>& engine = nullptr) {
  std::array<Run, 3> o{}, s{}, e{};
  for (size_t i = 0; i < 3; ++i) {
    o[i] = ours();
    s[i] = sqlite();
    if (engine) e[i] = engine();
  }
  return {MedianOf(o), MedianOf(s), MedianOf(e)};
}

void Report(const char* workload, const Measured& m, bool scan) {
  std::printf("%s ours=%.0f sqlite=%.0f ratio=%.2f\n", workload, m.ours.rate, m.sqlite.rate,
              m.ours.rate / m.sqlite.rate);
  if (scan) {
    std::printf("%s_allocs_per_record ours=%.2f sqlite=%.2f\n", workload, m.ours.allocsPerOp,
                m.sqlite.allocsPerOp);
  }
  std::fflush(stdout);
}

void ReportEngine(const char* workload, double table, const Run& engine) {
  std::printf("%s_vs_engine table=%.0f engine=%.0f ratio=%.2f\n", workload, table, engine.rate,
              table / engine.rate);
  std::fflush(stdout);
}

// ---- SQLite -------------------------------------------------------------------------------

class Sqlite {
 public:
  explicit Sqlite(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) Fail("sqlite open " + path);
    // A page cache of 1 GiB and a mapping of 1 GiB hold the whole file at 10^6 rows.
    Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA cache_size=-1048576;"
         "PRAGMA mmap_size=1073741824;");
  }
  ~Sqlite() {
    for (sqlite3_stmt* s : statements_) sqlite3_finalize(s);
    sqlite3_close(db_);
  }
  void Exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK)
      Fail(std::string("sqlite: ") + sql + ": " + (error ? error : ""));
  }
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) != SQLITE_OK)
      Fail(std::string("sqlite prepare: ") + sql + ": " + sqlite3_errmsg(db_));
    statements_.push_back(stmt);
    return stmt;
  }

 private:
  sqlite3* db_ = nullptr;
  std::vector<sqlite3_stmt*> statements_;
};

std::string Text(sqlite3_stmt* stmt, int column) {
  auto text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  return std::string(text, size_t(sqlite3_column_bytes(stmt, column)));
}

// ---- The table -----------------------------------------------------------------------------

std::unique_ptr<TBTRVTable> MakeTable(const std::string& path) {
  auto table = std::make_unique<TBTRVTable>(nullptr);
  table->SetTableName(path);
  TBTRVFields* fields = table->GetBTRVFields();
  fields->Add("Id", btInteger);
  fields->Add("Name", btZString, 20);
  fields->Add("City", btString, kCityLength);
  fields->Add("Balance", btDouble);
  fields->Add("Created", btDate);
  fields->Add("Filler", btString, uint16_t(kRecordLength - 52));
  table->GetIndexDefs()->Add("ById", 0, {BExtended}, "Id", 0, 0, false);
  table->GetIndexDefs()->Add("ByName", 1, {BExtended, Duplicates}, "Name", 0, 0, false);
  return table;
}

// Steps through the rows of (id, name), reading both; returns the rows.
size_t StepIdAndName(sqlite3_stmt* stmt, int64_t& sum) {
  size_t n = 0;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    sum += sqlite3_column_int(stmt, 0) + int64_t(Text(stmt, 1).size());
    ++n;
  }
  sqlite3_reset(stmt);
  return n;
}

void CreateOurs(const std::string& path) {
  std::filesystem::remove(path);
  auto table = MakeTable(path);
  table->SetPageSize(4096);
  table->SetForcePageSize(true);
  table->CreateTable();
}

// The five fields of a record, looked up once.
struct Fields {
  TField *id, *name, *city, *balance, *created;
  explicit Fields(TBTRVTable& t)
      : id(t.FieldByName("Id")),
        name(t.FieldByName("Name")),
        city(t.FieldByName("City")),
        balance(t.FieldByName("Balance")),
        created(t.FieldByName("Created")) {}
};

// Opens the table on key 0 (index names are given again at every open).
std::unique_ptr<TBTRVTable> OpenTable(const std::string& path) {
  auto table = MakeTable(path);
  table->GetIndexDefs()->SetIndexName(0, "ById");
  table->GetIndexDefs()->SetIndexName(1, "ByName");
  table->SetIndexName("ById");
  table->Open();
  return table;
}

Run OursBulkLoad(const std::string& path, const std::vector<uint32_t>& ids, size_t records) {
  CreateOurs(path);
  auto table = OpenTable(path);
  Fields f(*table);
  TBTRVDatabase* database = table->GetDatabase();
  std::vector<Row> rows;
  rows.reserve(ids.size());
  for (uint32_t id : ids) rows.push_back(MakeRow(id, records));
  return Timed(ids.size(), [&] {
    database->StartTransaction();
    for (const Row& row : rows) {
      table->Append();
      f.id->SetAsInteger(row.id);
      f.name->SetAsString(row.name);
      f.city->SetAsString(row.city);
      f.balance->SetAsFloat(row.balance);
      f.created->SetAsDateTime(row.createdDay);
      table->Post();
    }
    database->Commit();
  });
}

Run SqliteBulkLoad(const std::string& path, const std::vector<uint32_t>& ids, size_t records) {
  std::filesystem::remove(path);
  std::filesystem::remove(path + "-wal");
  std::filesystem::remove(path + "-shm");
  Sqlite db(path);
  db.Exec(
      "CREATE TABLE t(id INTEGER NOT NULL, name TEXT NOT NULL, city TEXT NOT NULL,"
      " balance REAL NOT NULL, created INTEGER NOT NULL, filler BLOB NOT NULL);"
      "CREATE UNIQUE INDEX t_id ON t(id); CREATE INDEX t_name ON t(name);");
  sqlite3_stmt* insert = db.Prepare("INSERT INTO t VALUES(?, ?, ?, ?, ?, ?)");
  static const uint8_t filler[kRecordLength - 52] = {};
  std::vector<Row> rows;
  rows.reserve(ids.size());
  for (uint32_t id : ids) rows.push_back(MakeRow(id, records));
  return Timed(ids.size(), [&] {
    db.Exec("BEGIN");
    for (const Row& row : rows) {
      sqlite3_bind_int(insert, 1, row.id);
      sqlite3_bind_text(insert, 2, row.name.data(), int(row.name.size()), SQLITE_STATIC);
      sqlite3_bind_text(insert, 3, row.city.data(), int(row.city.size()), SQLITE_STATIC);
      sqlite3_bind_double(insert, 4, row.balance);
      sqlite3_bind_int(insert, 5, row.createdDay);
      sqlite3_bind_blob(insert, 6, filler, sizeof filler, SQLITE_STATIC);
      if (sqlite3_step(insert) != SQLITE_DONE) Fail("sqlite insert");
      sqlite3_reset(insert);
    }
    db.Exec("COMMIT");
  });
}

void Expect(size_t got, size_t want, const char* what) {
  if (got != want)
    Fail(std::string(what) + ": " + std::to_string(got) + " records, expected " +
         std::to_string(want));
}

// ---- The engine on the same file ---------------------------------------------------------------

// A second handle on the table's file through the call layer, for the engine's own reads.
class EngineFile {
 public:
  explicit EngineFile(const std::string& path) {
    std::snprintf(reinterpret_cast<char*>(key_), sizeof key_, "%s", path.c_str());
    uint8_t owner[9] = {};
    uint16_t length = sizeof owner;
    if (int16_t s = BTRV(BTR_OP_OPEN, pos_, owner, length, key_, 0))
      Fail("engine open: " + std::to_string(s));
  }
  ~EngineFile() {
    uint16_t length = 0;
    BTRV(BTR_OP_CLOSE, pos_, nullptr, length, key_, 0);
  }
  int16_t Call(uint16_t op, void* data, uint16_t& length, int16_t keyNumber) {
    return BTRV(op, pos_, data, length, key_, keyNumber);
  }
  uint8_t* Key() { return key_; }

 private:
  uint8_t pos_[128] = {};
  uint8_t key_[256] = {};
};

// The stored form of a row, as the table writes it.
void RecordOf(const Row& row, uint8_t* rec) {
  std::memset(rec, 0, kRecordLength);
  std::memcpy(rec, &row.id, 4);
  std::memcpy(rec + 4, row.name.data(), row.name.size());
  std::memset(rec + kCityOffset, ' ', kCityLength);
  std::memcpy(rec + kCityOffset, row.city.data(), row.city.size());
  std::memcpy(rec + kBalanceOffset, &row.balance, 8);
  int year, month, day;
  DecodeDate(row.createdDay, year, month, day);
  rec[48] = uint8_t(day);
  rec[49] = uint8_t(month);
  rec[50] = uint8_t(year);
  rec[51] = uint8_t(year >> 8);
}

// The bulk load on the engine alone: the same records inserted in one transaction.
Run EngineBulkLoad(const std::string& path, const std::vector<uint32_t>& ids, size_t records) {
  CreateOurs(path);
  std::vector<uint8_t> bytes(ids.size() * kRecordLength);
  for (size_t i = 0; i < ids.size(); ++i) RecordOf(MakeRow(ids[i], records), &bytes[i * kRecordLength]);
  EngineFile e(path);
  return Timed(ids.size(), [&] {
    uint16_t none = 0;
    if (int16_t s = e.Call(BTR_OP_BEGIN_TRANSACTION, bytes.data(), none, 0))
      Fail("engine begin: " + std::to_string(s));
    for (size_t i = 0; i < ids.size(); ++i) {
      uint16_t length = kRecordLength;
      if (int16_t s = e.Call(BTR_OP_INSERT, &bytes[i * kRecordLength], length, 0))
        Fail("engine insert: " + std::to_string(s));
    }
    if (int16_t s = e.Call(BTR_OP_END_TRANSACTION, bytes.data(), none, 0))
      Fail("engine end: " + std::to_string(s));
  });
}

// Reads records with an extended get or step on keyNumber from the current position:
// `request` (header, terms, extractor) is sent with "EG" (or "UC" after a cut reply);
// every record of the replies goes to `take`. Returns the records taken.
size_t ExtendedReads(EngineFile& e, int16_t keyNumber, const std::vector<uint8_t>& request,
                     const std::function<void(const uint8_t*)>& take) {
  uint16_t op = keyNumber < 0 ? BTR_OP_STEP_NEXT_EXTENDED : BTR_OP_GET_NEXT_EXTENDED;
  std::vector<uint8_t> buf(4096);
  bool cut = false;
  size_t n = 0;
  for (;;) {
    std::memcpy(buf.data(), request.data(), request.size());
    std::memcpy(&buf[2], cut ? "UC" : "EG", 2);
    uint16_t length = uint16_t(buf.size());
    int16_t s = e.Call(op, buf.data(), length, keyNumber);
    if (s != 0 && s != BTR_STATUS_END_OF_FILE && s != BTR_STATUS_DATA_BUFFER_LENGTH &&
        s != BTR_STATUS_REJECT_COUNT)
      Fail("extended read: " + std::to_string(s));
    cut = s == BTR_STATUS_DATA_BUFFER_LENGTH;
    size_t count = size_t(buf[0] | buf[1] << 8), at = 2;
    for (size_t i = 0; i < count - (cut && count ? 1 : 0); ++i) {
      size_t entry = size_t(buf[at] | buf[at + 1] << 8);
      take(&buf[at + 6]);
      at += 6 + entry;
      ++n;
    }
    if (s == BTR_STATUS_END_OF_FILE || (count == 0 && s == 0)) return n;
  }
}

std::vector<uint8_t> BlockRequest() {
  // Header (length, "EG", reject count, no term), extractor of the whole record.
  std::vector<uint8_t> request = {16, 0, 'E', 'G', 0xFF, 0xFF, 0, 0,
                                  kBlockRead, 0, 1, 0, kRecordLength, 0, 0, 0};
  return request;
}

// Key-ordered block read of the whole file on key 0, as the table's block read asks it.
Run EngineBlockScan(const std::string& path, size_t records, int16_t keyNumber) {
  EngineFile e(path);
  uint8_t rec[kRecordLength];
  return Timed(records, [&] {
    uint16_t length = kRecordLength;
    uint16_t first = keyNumber < 0 ? BTR_OP_STEP_FIRST : BTR_OP_GET_FIRST;
    if (e.Call(first, rec, length, keyNumber) != 0) Fail("engine first");
    int64_t sum = rec[0];
    size_t n = 1 + ExtendedReads(e, keyNumber, BlockRequest(), [&](const uint8_t* r) {
                 sum += r[0] + r[kBalanceOffset];
               });
    benchmark::DoNotOptimize(sum);
    Expect(n, records, "engine block read");
  });
}

// Get Next record by record on key 0.
Run EngineGetNextScan(const std::string& path, size_t records) {
  EngineFile e(path);
  uint8_t rec[kRecordLength];
  return Timed(records, [&] {
    size_t n = 0;
    uint16_t length = kRecordLength;
    for (int16_t s = e.Call(BTR_OP_GET_FIRST, rec, length, 0); s == 0;
         length = kRecordLength, s = e.Call(BTR_OP_GET_NEXT, rec, length, 0)) {
      benchmark::DoNotOptimize(rec[4]);
      ++n;
    }
    Expect(n, records, "engine get next");
  });
}

// ---- The workloads ----------------------------------------------------------------------------

struct Workloads {
  std::string ours, peer;
  size_t records;
  std::vector<uint32_t> probes;  // random ids
  size_t filtered = 0;           // records the filter accepts
  std::vector<std::pair<uint32_t, uint32_t>> ranges;  // name numbers, about 1 % each
  size_t rangeRecords = 0;
  // One connection for all the reads, as an application keeps it: its page cache stays
  // filled from one workload to the next.
  std::unique_ptr<Sqlite> db;
};

Run OursScan(Workloads& w, bool strings) {
  auto table = OpenTable(w.ours);
  Fields f(*table);
  return Timed(w.records, [&] {
    table->SetBlockReadSize(kBlockRead);
    size_t n = 0, bytes = 0;
    double sum = 0;
    for (table->First(); !table->GetEof(); table->Next()) {
      if (strings) {
        bytes += f.id->GetAsString().size() + f.name->GetAsString().size() +
                 f.city->GetAsString().size() + f.balance->GetAsString().size() +
                 f.created->GetAsString().size();
      } else {
        sum += f.id->GetAsInteger() + f.balance->GetAsFloat() + f.created->GetAsDateTime();
        bytes += f.name->GetAsString().size() + f.city->GetAsString().size();
      }
      ++n;
    }
    table->SetBlockReadSize(0);
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(bytes);
    Expect(n, w.records, "table scan");
  });
}

Run SqliteScan(Workloads& w, bool strings) {
  Sqlite& db = *w.db;
  sqlite3_stmt* stmt = db.Prepare("SELECT id, name, city, balance, created FROM t ORDER BY id");
  return Timed(w.records, [&] {
    size_t n = 0, bytes = 0;
    double sum = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      if (strings) {
        bytes += Text(stmt, 0).size() + Text(stmt, 1).size() + Text(stmt, 2).size() +
                 Text(stmt, 3).size() + Text(stmt, 4).size();
      } else {
        sum += sqlite3_column_int(stmt, 0) + sqlite3_column_double(stmt, 3) +
               sqlite3_column_int(stmt, 4);
        bytes += Text(stmt, 1).size() + Text(stmt, 2).size();
      }
      ++n;
    }
    sqlite3_reset(stmt);
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(bytes);
    Expect(n, w.records, "sqlite scan");
  });
}

// The README's loop: FieldByName inside the loop, one field, plain moves.
Run OursReadmeLoop(Workloads& w) {
  auto table = OpenTable(w.ours);
  return Timed(w.records, [&] {
    size_t n = 0, bytes = 0;
    for (table->First(); !table->GetEof(); table->Next()) {
      bytes += table->FieldByName("Name")->GetAsString().size();
      ++n;
    }
    benchmark::DoNotOptimize(bytes);
    Expect(n, w.records, "readme loop");
  });
}

Run SqliteReadmeLoop(Workloads& w) {
  Sqlite& db = *w.db;
  sqlite3_stmt* stmt = db.Prepare("SELECT name FROM t ORDER BY id");
  return Timed(w.records, [&] {
    size_t n = 0, bytes = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      bytes += Text(stmt, 0).size();
      ++n;
    }
    sqlite3_reset(stmt);
    benchmark::DoNotOptimize(bytes);
    Expect(n, w.records, "sqlite readme loop");
  });
}

Run OursRangeScan(Workloads& w) {
  auto table = OpenTable(w.ours);
  table->SetIndexName("ByName");
  Fields f(*table);
  return Timed(w.rangeRecords, [&] {
    size_t n = 0;
    int64_t sum = 0;
    for (auto [lo, hi] : w.ranges) {
      table->SetRange({NameOf(lo)}, {NameOf(hi)});
      for (table->First(); !table->GetEof(); table->Next()) {
        sum += f.id->GetAsInteger() + int64_t(f.name->GetAsString().size());
        ++n;
      }
    }
    table->CancelRange();
    benchmark::DoNotOptimize(sum);
    Expect(n, w.rangeRecords, "range scan");
  });
}

Run SqliteRangeScan(Workloads& w) {
  Sqlite& db = *w.db;
  sqlite3_stmt* stmt =
      db.Prepare("SELECT id, name FROM t WHERE name BETWEEN ? AND ? ORDER BY name");
  return Timed(w.rangeRecords, [&] {
    size_t n = 0;
    int64_t sum = 0;
    for (auto [lo, hi] : w.ranges) {
      std::string from = NameOf(lo), to = NameOf(hi);
      sqlite3_bind_text(stmt, 1, from.data(), int(from.size()), SQLITE_STATIC);
      sqlite3_bind_text(stmt, 2, to.data(), int(to.size()), SQLITE_STATIC);
      n += StepIdAndName(stmt, sum);
    }
    benchmark::DoNotOptimize(sum);
    Expect(n, w.rangeRecords, "sqlite range scan");
  });
}

// Key 1 from each range's first name on, record by record, to the end of the range.
Run EngineRangeScan(Workloads& w) {
  EngineFile e(w.ours);
  uint8_t rec[kRecordLength];
  return Timed(w.rangeRecords, [&] {
    size_t n = 0;
    for (auto [lo, hi] : w.ranges) {
      std::string from = NameOf(lo), to = NameOf(hi);
      std::memset(e.Key(), 0, 255);
      std::memcpy(e.Key(), from.c_str(), from.size() + 1);
      uint16_t length = kRecordLength;
      for (int16_t s = e.Call(BTR_OP_GET_GREATER_OR_EQUAL, rec, length, 1);
           s == 0 && std::strncmp(reinterpret_cast<char*>(rec) + 4, to.c_str(), 20) <= 0;
           length = kRecordLength, s = e.Call(BTR_OP_GET_NEXT, rec, length, 1)) {
        benchmark::DoNotOptimize(rec[0]);
        ++n;
      }
    }
    Expect(n, w.rangeRecords, "engine range scan");
  });
}

const char* const kFilter = "City = 'City07' AND Balance > 100";

// The filter over the whole file in physical order, read ahead in blocks; with
// `engineSide` false the engine-side part is switched off (an empty extended filter),
// so every record comes to the client and the client filter judges it.
Run OursFilterScan(Workloads& w, bool engineSide) {
  auto table = OpenTable(w.ours);
  table->SetIndexName("");
  table->SetFilter(kFilter);
  table->SetFiltered(true);
  if (!engineSide) table->SetExtendedFilter("");
  if (engineSide && table->GetExtendedFilter().empty()) Fail("no engine-side filter derived");
  Fields f(*table);
  return Timed(w.records, [&] {
    table->SetBlockReadSize(kBlockRead);
    size_t n = 0;
    int64_t sum = 0;
    for (table->First(); !table->GetEof(); table->Next()) {
      sum += f.id->GetAsInteger() + int64_t(f.name->GetAsString().size());
      ++n;
    }
    table->SetBlockReadSize(0);
    benchmark::DoNotOptimize(sum);
    Expect(n, w.filtered, engineSide ? "engine-filtered scan" : "client-filtered scan");
  });
}

Run SqliteFilterScan(Workloads& w) {
  Sqlite& db = *w.db;
  sqlite3_stmt* stmt = db.Prepare("SELECT id, name FROM t WHERE city = ? AND balance > ?");
  return Timed(w.records, [&] {
    size_t n = 0;
    int64_t sum = 0;
    sqlite3_bind_text(stmt, 1, kCity, -1, SQLITE_STATIC);
    sqlite3_bind_double(stmt, 2, kBalanceFloor);
    n += StepIdAndName(stmt, sum);
    benchmark::DoNotOptimize(sum);
    Expect(n, w.filtered, "sqlite filtered scan");
  });
}

// The engine's physical block read with the same test done on the record bytes.
Run EngineClientFilter(Workloads& w) {
  EngineFile e(w.ours);
  uint8_t rec[kRecordLength];
  char city[kCityLength];
  std::memset(city, ' ', sizeof city);
  std::memcpy(city, kCity, std::strlen(kCity));
  return Timed(w.records, [&] {
    size_t n = 0;
    auto test = [&](const uint8_t* r) {
      double balance;
      std::memcpy(&balance, r + kBalanceOffset, 8);
      if (std::memcmp(r + kCityOffset, city, kCityLength) == 0 && balance > kBalanceFloor) ++n;
    };
    uint16_t length = kRecordLength;
    if (e.Call(BTR_OP_STEP_FIRST, rec, length, -1) != 0) Fail("engine step first");
    test(rec);
    ExtendedReads(e, -1, BlockRequest(), test);
    Expect(n, w.filtered, "engine client-side filter");
  });
}

// The engine's physical extended step with the request the table derived.
Run EngineFilterScan(Workloads& w, const std::vector<uint8_t>& request) {
  EngineFile e(w.ours);
  uint8_t rec[kRecordLength];
  return Timed(w.records, [&] {
    uint16_t length = kRecordLength;
    if (e.Call(BTR_OP_STEP_FIRST, rec, length, -1) != 0) Fail("engine step first");
    double balance;
    std::memcpy(&balance, rec + kBalanceOffset, 8);
    size_t n = std::strncmp(reinterpret_cast<char*>(rec) + kCityOffset, kCity, 6) == 0 &&
               balance > kBalanceFloor;
    n += ExtendedReads(e, -1, request, [&](const uint8_t* r) { benchmark::DoNotOptimize(r[0]); });
    Expect(n, w.filtered, "engine filtered step");
  });
}

std::vector<uint8_t> DerivedRequest(Workloads& w) {
  auto table = OpenTable(w.ours);
  table->SetIndexName("");
  table->SetFilter(kFilter);
  table->SetFiltered(true);
  TExtendedFilter* filter = table->GetExtendedFilterBuilder();
  // The count takes effect at the next build: the filter above built the buffer already.
  filter->SetNumRecs(kBlockRead);
  filter->ClearFilter();
  auto bytes = static_cast<const uint8_t*>(filter->GetFilterBuffer());
  return std::vector<uint8_t>(bytes, bytes + filter->GetFilterBufferSize());
}

Run OursFindKey(Workloads& w, bool locate) {
  auto table = OpenTable(w.ours);
  Fields f(*table);
  return Timed(w.probes.size(), [&] {
    size_t bytes = 0;
    for (uint32_t id : w.probes) {
      bool found = locate ? table->Locate("Id", Variant(int32_t(id)), {})
                          : table->FindKey({int32_t(id)});
      if (!found) Fail("not found: " + std::to_string(id));
      bytes += f.name->GetAsString().size() + size_t(f.balance->GetAsFloat() > 1);
    }
    benchmark::DoNotOptimize(bytes);
  });
}

Run SqliteFindKey(Workloads& w) {
  Sqlite& db = *w.db;
  sqlite3_stmt* stmt = db.Prepare("SELECT name, balance FROM t WHERE id = ?");
  return Timed(w.probes.size(), [&] {
    size_t bytes = 0;
    for (uint32_t id : w.probes) {
      sqlite3_bind_int(stmt, 1, int(id));
      if (sqlite3_step(stmt) != SQLITE_ROW) Fail("sqlite not found");
      bytes += Text(stmt, 0).size() + size_t(sqlite3_column_double(stmt, 1) > 1);
      sqlite3_reset(stmt);
    }
    benchmark::DoNotOptimize(bytes);
  });
}

Run OursEdit(Workloads& w, int pass) {
  auto table = OpenTable(w.ours);
  Fields f(*table);
  TBTRVDatabase* database = table->GetDatabase();
  return Timed(w.probes.size(), [&] {
    database->StartTransaction();
    for (uint32_t id : w.probes) {
      if (!table->FindKey({int32_t(id)})) Fail("edit: not found");
      table->Edit();
      f.balance->SetAsFloat(double(id % 1000) + pass);
      table->Post();
    }
    database->Commit();
  });
}

Run SqliteEdit(Workloads& w, int pass) {
  Sqlite& db = *w.db;
  sqlite3_stmt* stmt = db.Prepare("UPDATE t SET balance = ? WHERE id = ?");
  return Timed(w.probes.size(), [&] {
    db.Exec("BEGIN");
    for (uint32_t id : w.probes) {
      sqlite3_bind_double(stmt, 1, double(id % 1000) + pass);
      sqlite3_bind_int(stmt, 2, int(id));
      if (sqlite3_step(stmt) != SQLITE_DONE) Fail("sqlite update");
      sqlite3_reset(stmt);
    }
    db.Exec("COMMIT");
  });
}

// With -w NAME only that workload runs (after the bulk load, which builds the files).
std::string g_only;
bool g_reuse = false;

bool Wanted(const char* workload) {
  return g_only.empty() || g_only == workload;
}

// The edit workload on the engine alone: Get Equal and Update of the same bytes the
// table writes, in one transaction.
Run EngineEdit(Workloads& w, int pass) {
  EngineFile e(w.ours);
  uint8_t rec[kRecordLength];
  return Timed(w.probes.size(), [&] {
    uint16_t none = 0;
    if (int16_t s = e.Call(BTR_OP_BEGIN_TRANSACTION, rec, none, 0))
      Fail("engine begin: " + std::to_string(s));
    for (uint32_t id : w.probes) {
      std::memcpy(e.Key(), &id, 4);
      uint16_t length = kRecordLength;
      if (e.Call(BTR_OP_GET_EQUAL, rec, length, 0) != 0) Fail("engine get equal");
      double balance = double(id % 1000) + pass;
      std::memcpy(rec + kBalanceOffset, &balance, 8);
      length = kRecordLength;
      if (int16_t s = e.Call(BTR_OP_UPDATE, rec, length, 0))
        Fail("engine update: " + std::to_string(s));
    }
    if (int16_t s = e.Call(BTR_OP_END_TRANSACTION, rec, none, 0))
      Fail("engine end: " + std::to_string(s));
  });
}

// Puts back the balances the edit workloads changed, on both sides, so that the files
// hold the loaded records again (-r reads them, and the filter counts them).
void RestoreBalances(Workloads& w) {
  EngineFile e(w.ours);
  uint8_t rec[kRecordLength];
  uint16_t none = 0;
  if (int16_t s = e.Call(BTR_OP_BEGIN_TRANSACTION, rec, none, 0))
    Fail("engine begin: " + std::to_string(s));
  sqlite3_stmt* stmt = w.db->Prepare("UPDATE t SET balance = ? WHERE id = ?");
  w.db->Exec("BEGIN");
  for (uint32_t id : w.probes) {
    const double balance = MakeRow(id, w.records).balance;
    std::memcpy(e.Key(), &id, 4);
    uint16_t length = kRecordLength;
    if (e.Call(BTR_OP_GET_EQUAL, rec, length, 0) != 0) Fail("restore: get equal");
    std::memcpy(rec + kBalanceOffset, &balance, 8);
    length = kRecordLength;
    if (int16_t s = e.Call(BTR_OP_UPDATE, rec, length, 0))
      Fail("restore: update " + std::to_string(s));
    sqlite3_bind_double(stmt, 1, balance);
    sqlite3_bind_int(stmt, 2, int(id));
    if (sqlite3_step(stmt) != SQLITE_DONE) Fail("restore: sqlite update");
    sqlite3_reset(stmt);
  }
  w.db->Exec("COMMIT");
  if (int16_t s = e.Call(BTR_OP_END_TRANSACTION, rec, none, 0))
    Fail("engine end: " + std::to_string(s));
}

void RunAll(const std::string& dir, size_t records) {
  std::mt19937 rng(12345);
  std::vector<uint32_t> ids(records);
  for (size_t i = 0; i < records; ++i) ids[i] = uint32_t(i);
  std::shuffle(ids.begin(), ids.end(), rng);

  Workloads w;
  w.ours = dir + "/ours.dat";
  w.peer = dir + "/peer.sqlite";
  w.records = records;
  w.probes = ids;
  std::shuffle(w.probes.begin(), w.probes.end(), rng);
  w.probes.resize(std::min<size_t>(records, 100000));
  size_t names = std::max<size_t>(records / 2, 1), width = std::max<size_t>(names / 100, 1);
  for (size_t i = 0; i < 10; ++i) {
    uint32_t lo = uint32_t((i * names) / 10);
    w.ranges.emplace_back(lo, uint32_t(lo + width - 1));
  }
  for (uint32_t id = 0; id < records; ++id) {
    Row row = MakeRow(id, records);
    if (Matches(row)) ++w.filtered;
    uint32_t number = NameNumber(id, records);
    for (auto [lo, hi] : w.ranges)
      if (number >= lo && number <= hi) ++w.rangeRecords;
  }
  std::printf("records=%zu record_bytes=%zu filtered=%zu range_records=%zu probes=%zu\n",
              records, kRecordLength, w.filtered, w.rangeRecords, w.probes.size());

  // The bulk load builds the files the other workloads read (the last of its runs). With
  // -r the files of an earlier run in the -d directory are read again instead.
  bool reuse = g_reuse && std::filesystem::exists(w.ours) && std::filesystem::exists(w.peer);
  if (!reuse && Wanted("bulk_load_engine_alone")) {
    Run engine = MedianOfThree([&] { return EngineBulkLoad(w.ours, ids, records); });
    std::printf("bulk_load_engine_alone engine=%.0f\n", engine.rate);
  }
  if (!reuse) {
    Report("bulk_load_one_transaction",
           SideBySide([&] { return OursBulkLoad(w.ours, ids, records); },
                      [&] { return SqliteBulkLoad(w.peer, ids, records); }),
           false);
  }
  w.db = std::make_unique<Sqlite>(w.peer);

  // Scans: side by side with SQLite, then the engine's own reads of the same records.
  auto scan = [&](const char* name, const std::function<Run()>& ours,
                  const std::function<Run()>& sqlite, const std::function<Run()>& engine) {
    if (!Wanted(name)) return;
    Measured m = SideBySide(ours, sqlite, engine);
    Report(name, m, true);
    ReportEngine(name, m.ours.rate, m.engine);
  };
  auto blockRead = [&] { return EngineBlockScan(w.ours, records, 0); };
  scan("string_scan", [&] { return OursScan(w, true); }, [&] { return SqliteScan(w, true); },
       blockRead);
  scan("native_scan", [&] { return OursScan(w, false); }, [&] { return SqliteScan(w, false); },
       blockRead);
  scan("readme_loop", [&] { return OursReadmeLoop(w); }, [&] { return SqliteReadmeLoop(w); },
       [&] { return EngineGetNextScan(w.ours, records); });
  scan("range_scan", [&] { return OursRangeScan(w); }, [&] { return SqliteRangeScan(w); },
       [&] { return EngineRangeScan(w); });
  scan("client_filter_scan", [&] { return OursFilterScan(w, false); },
       [&] { return SqliteFilterScan(w); }, [&] { return EngineClientFilter(w); });
  std::vector<uint8_t> request = DerivedRequest(w);
  scan("engine_filter_scan", [&] { return OursFilterScan(w, true); },
       [&] { return SqliteFilterScan(w); }, [&] { return EngineFilterScan(w, request); });

  auto single = [&](const char* name, const std::function<Run()>& ours,
                    const std::function<Run()>& sqlite) {
    if (Wanted(name)) Report(name, SideBySide(ours, sqlite), false);
  };
  single("find_key", [&] { return OursFindKey(w, false); }, [&] { return SqliteFindKey(w); });
  single("locate", [&] { return OursFindKey(w, true); }, [&] { return SqliteFindKey(w); });
  int pass = 0, peerPass = 0;
  single("edit_in_transaction", [&] { return OursEdit(w, ++pass); },
         [&] { return SqliteEdit(w, ++peerPass); });
  if (Wanted("edit_in_transaction")) {
    Run engine = MedianOfThree([&] { return EngineEdit(w, ++peerPass); });
    std::printf("edit_in_transaction_engine_alone engine=%.0f\n", engine.rate);
    RestoreBalances(w);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<size_t> counts;
  std::string dir;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-d") == 0 && i + 1 < argc) {
      dir = argv[++i];
    } else if (std::strcmp(argv[i], "-w") == 0 && i + 1 < argc) {
      g_only = argv[++i];
    } else if (std::strcmp(argv[i], "-r") == 0) {
      g_reuse = true;
    } else {
      char* end = nullptr;
      size_t n = std::strtoul(argv[i], &end, 10);
      if (!end || *end || n == 0) {
        std::fprintf(stderr, "usage: table_vs_sqlite [RECORDS...] [-d EXISTING_DIR [-r]] [-w WORKLOAD]\n");
        return 2;
      }
      counts.push_back(n);
    }
  }
  if (counts.empty()) counts = {100000, 1000000};
  bool ownDir = dir.empty();
  if (ownDir) {
    char tmpl[] = "/tmp/table-vs-sqlite-XXXXXX";
    if (!mkdtemp(tmpl)) Fail("mkdtemp");
    dir = tmpl;
  } else if (!std::filesystem::is_directory(dir)) {
    Fail("not a directory: " + dir);
  }
  try {
    for (size_t records : counts) RunAll(dir, records);
  } catch (const std::exception& e) {
    Fail(std::string("exception: ") + e.what());
  }
  if (ownDir) std::filesystem::remove_all(dir);
  return 0;
}
