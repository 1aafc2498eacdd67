// The same workloads through the engine's entry points and through SQLite, in one
// process, on 10^6 records of 100 bytes with the same two keys. SQLite runs as a user
// who cares about speed runs it: WAL, synchronous=NORMAL, prepared statements, a page
// cache that holds the whole file and memory-mapped I/O. Two SQLite peers:
//   sqlite     a rowid table with a unique index on the id and an index on the name
//              (the engine's own shape: records in arrival order, indexes beside them)
//   clustered  a WITHOUT ROWID table whose primary key is the id (the rows stored in id
//              order) with an index on the name, printed beside the first for the
//              key-ordered scan and the point lookups
// Every rate is the median of three runs in this process. The read workloads run on
// the fresh files and again on the aged files, after 15,000 random updates and 15,000
// single inserts (which are themselves measured). One line per workload:
//   <workload> ours=<ops/s> sqlite=<ops/s> ratio=<ours/sqlite>
//       [clustered=<ops/s> ratio_clustered=<ours/clustered>] [goal=<g> met|NOT_MET]
// and the peak resident memory. Two more lines redo the key-ordered scan and the block
// read on our file with LMDB alone (lmdb_alone.h), the ceiling of the storage layout:
//   <workload>_lmdb_alone lmdb=<ops/s> sqlite=<ops/s> ratio=<lmdb/sqlite>
//
// Records: a unique 4-byte integer id (key 0) at offset 0, a 20-byte name (key 1,
// duplicates allowed) at 4, filler after. Ids are inserted in a random order, so key
// order and physical order differ.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/engine_vs_sqlite/lmdb_alone.h"
#include "platform/wbtrv32/wbtrv32.h"

namespace {

constexpr uint16_t kRecordLength = 100;
constexpr size_t kNameOffset = 4;
constexpr size_t kNameLength = 20;
constexpr size_t kRestOffset = kNameOffset + kNameLength;

// Aging: random updates of existing records and single inserts of new ids, 15,000 of
// each, in three measured batches.
constexpr size_t kAgingUpdates = 15000;
constexpr size_t kAgingInserts = 15000;
constexpr size_t kBatches = 3;
// Point lookups per run.
constexpr size_t kProbes = 200000;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void Fail(const char* what, int status) {
  std::fprintf(stderr, "%s failed: %d\n", what, status);
  std::exit(1);
}

void MakeRecord(uint32_t id, uint8_t* rec) {
  std::memset(rec, 'x', kRecordLength);
  std::memcpy(rec, &id, 4);
  char name[kNameLength + 1];
  std::snprintf(name, sizeof name, "name%016u", (id * 2654435761u) % 500000u);
  std::memcpy(rec + kNameOffset, name, kNameLength);
}

void Report(const char* workload, double ours, double sqlite, const char* side = "ours") {
  std::printf("%s %s=%.0f sqlite=%.0f ratio=%.2f\n", workload, side, ours, sqlite, ours / sqlite);
  std::fflush(stdout);
}

// A line with the clustered peer beside the first one and, when goal > 0, whether the
// ratio against the first peer reaches it.
void Report(const char* workload, double ours, double sqlite, double clustered, double goal) {
  std::printf("%s ours=%.0f sqlite=%.0f ratio=%.2f", workload, ours, sqlite, ours / sqlite);
  if (clustered > 0) {
    std::printf(" clustered=%.0f ratio_clustered=%.2f", clustered, ours / clustered);
  }
  if (goal > 0) std::printf(" goal=%.0f %s", goal, ours / sqlite >= goal ? "met" : "NOT_MET");
  std::printf("\n");
  std::fflush(stdout);
}

// The median rate of three runs: the machine is shared, and the first pass of a scan
// also pays for bringing the file into memory.
template <typename Run>
double MedianOfThree(Run run) {
  double rates[3];
  for (double& rate : rates) rate = run();
  std::sort(rates, rates + 3);
  return rates[1];
}

long PeakRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A field of /proc/self/status in kB: RssAnon is the process's own memory, RssFile the
// pages of mapped files (the engine's data files are memory-mapped).
long StatusKb(const char* field) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long value = -1;
  size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, field, n) == 0 && line[n] == ':') value = std::atol(line + n + 1);
  }
  std::fclose(f);
  return value;
}

// ---- our engine ----

struct Engine {
  uint8_t pos[BTR_POS_BLOCK_SIZE] = {};
  uint8_t key[255] = {};
  uint8_t rec[kRecordLength] = {};

  int16_t Call(uint16_t op, int8_t keyNum, uint32_t len = kRecordLength) {
    return BTRCALL(op, pos, rec, &len, key, 255, keyNum);
  }
  uint32_t Position() const {
    uint32_t p;
    std::memcpy(&p, pos + BTR_POSITION_OFFSET, 4);
    return p;
  }
  void Close() {
    uint32_t len = 0;
    BTRCALL(BTR_OP_CLOSE, pos, nullptr, &len, key, 255, 0);
  }
};

void OpenFile(Engine& e, const std::string& path) {
  std::snprintf(reinterpret_cast<char*>(e.key), sizeof e.key, "%s", path.c_str());
  uint8_t owner[9] = {};
  uint32_t len = sizeof owner;
  if (int16_t s = BTRCALL(BTR_OP_OPEN, e.pos, owner, &len, e.key, 255, 0)) Fail("open", s);
}

// Creates the file from the create request and opens it.
void CreateAndOpen(Engine& e, const std::string& path, uint8_t* spec, uint32_t size) {
  std::snprintf(reinterpret_cast<char*>(e.key), sizeof e.key, "%s", path.c_str());
  if (int16_t s = BTRCALL(BTR_OP_CREATE, e.pos, spec, &size, e.key, 255, 0)) Fail("create", s);
  OpenFile(e, path);
}

struct Ours {
  Engine e;
  std::vector<uint32_t> positions;  // by id
  long bulkTransactionKb = 0;       // resident anonymous memory just before the bulk End

  // Creates the file and loads the records in one transaction; returns records/s.
  double Load(const std::string& path, const std::vector<uint32_t>& ids) {
    uint8_t spec[16 + 2 * 16] = {};
    uint16_t words[] = {kRecordLength, 4096, 2};
    std::memcpy(spec, words, sizeof words);
    uint16_t key0[] = {1, 4, BTR_KEY_EXTENDED};
    std::memcpy(spec + 16, key0, sizeof key0);
    spec[16 + 10] = BTR_TYPE_INTEGER;
    uint16_t key1[] = {kNameOffset + 1, kNameLength, BTR_KEY_EXTENDED | BTR_KEY_DUPLICATES};
    std::memcpy(spec + 32, key1, sizeof key1);
    spec[32 + 10] = BTR_TYPE_STRING;
    CreateAndOpen(e, path, spec, sizeof spec);
    positions.assign(ids.size() + kAgingInserts + 1, 0);
    auto start = Clock::now();
    long anonBefore = StatusKb("RssAnon");
    if (int16_t s = e.Call(BTR_OP_BEGIN_TRANSACTION, 0, 0)) Fail("begin", s);
    for (uint32_t id : ids) {
      MakeRecord(id, e.rec);
      if (int16_t s = e.Call(BTR_OP_INSERT, 0)) Fail("insert", s);
      positions[id] = e.Position();
    }
    // The first load's figure: later ones reuse the heap the first one grew.
    if (bulkTransactionKb == 0) bulkTransactionKb = StatusKb("RssAnon") - anonBefore;
    if (int16_t s = e.Call(BTR_OP_END_TRANSACTION, 0, 0)) Fail("end", s);
    return double(ids.size()) / Seconds(start);
  }
  double GetEqual(const std::vector<uint32_t>& probes, int8_t keyNum) {
    auto start = Clock::now();
    for (uint32_t id : probes) {
      if (keyNum == 0) {
        std::memcpy(e.key, &id, 4);
      } else {
        MakeRecord(id, e.rec);
        std::memcpy(e.key, e.rec + kNameOffset, kNameLength);
      }
      if (int16_t s = e.Call(BTR_OP_GET_EQUAL, keyNum)) Fail("get equal", s);
      benchmark::DoNotOptimize(e.rec[50]);
    }
    return double(probes.size()) / Seconds(start);
  }
  double GetDirect(const std::vector<uint32_t>& probes) {
    auto start = Clock::now();
    for (uint32_t id : probes) {
      std::memcpy(e.rec, &positions[id], 4);
      if (int16_t s = e.Call(BTR_OP_GET_DIRECT, 0)) Fail("get direct", s);
      benchmark::DoNotOptimize(e.rec[50]);
    }
    return double(probes.size()) / Seconds(start);
  }
  // Get First then Get Next (key 0), or Step First then Step Next.
  double Scan(size_t expected, bool keyed) {
    auto t0 = Clock::now();
    size_t n = 0;
    const uint16_t first = keyed ? BTR_OP_GET_FIRST : BTR_OP_STEP_FIRST;
    const uint16_t next = keyed ? BTR_OP_GET_NEXT : BTR_OP_STEP_NEXT;
    const int8_t keyNum = keyed ? 0 : -1;
    for (int16_t s = e.Call(first, keyNum); s == 0; s = e.Call(next, keyNum)) {
      benchmark::DoNotOptimize(e.rec[50]);
      ++n;
    }
    if (n != expected) Fail("scan count", int(n));
    return double(n) / Seconds(t0);
  }
  double Update(const std::vector<uint32_t>& batch, size_t salt) {
    auto start = Clock::now();
    for (size_t i = 0; i < batch.size(); ++i) {
      std::memcpy(e.key, &batch[i], 4);
      if (int16_t s = e.Call(BTR_OP_GET_EQUAL, 0)) Fail("get for update", s);
      e.rec[kRestOffset] = uint8_t('a' + (i + salt) % 26);
      if (int16_t s = e.Call(BTR_OP_UPDATE, 0)) Fail("update", s);
    }
    return double(batch.size()) / Seconds(start);
  }
  // Each insert its own commit, as an application without a transaction makes them.
  double Insert(const std::vector<uint32_t>& batch) {
    auto start = Clock::now();
    for (uint32_t id : batch) {
      MakeRecord(id, e.rec);
      if (int16_t s = e.Call(BTR_OP_INSERT, 0)) Fail("single insert", s);
      positions[id] = e.Position();
    }
    return double(batch.size()) / Seconds(start);
  }
};

// ---- SQLite ----

void Exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s: %s\n", sql, error);
    std::exit(1);
  }
}

sqlite3_stmt* Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) Fail(sql, 0);
  return stmt;
}

// Copies a row into a record buffer, as a program reading records would.
void ReadRow(sqlite3_stmt* stmt, uint8_t* rec) {
  uint32_t id = uint32_t(sqlite3_column_int(stmt, 0));
  std::memcpy(rec, &id, 4);
  std::memcpy(rec + kNameOffset, sqlite3_column_blob(stmt, 1), kNameLength);
  std::memcpy(rec + kRestOffset, sqlite3_column_blob(stmt, 2), kRecordLength - kRestOffset);
}

// A page cache larger than the file (negative: KiB), and the whole file memory-mapped
// (SQLite caps the map at its compiled-in maximum, 2 GiB in Debian's build).
void ConfigureForSpeed(sqlite3* db) {
  Exec(db,
       "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA cache_size=-2097152;"
       "PRAGMA mmap_size=2147418112; PRAGMA temp_store=MEMORY;");
}

sqlite3* OpenSqlite(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) Fail("sqlite open", 0);
  ConfigureForSpeed(db);
  return db;
}

struct Peer {
  bool clustered = false;
  sqlite3* db = nullptr;
  sqlite3_stmt *insert = nullptr, *byId = nullptr, *byName = nullptr, *byRowid = nullptr,
               *update = nullptr;
  uint8_t rec[kRecordLength] = {};
  std::vector<int64_t> rowids;  // by id

  explicit Peer(bool clusteredOnId) : clustered(clusteredOnId) {}
  ~Peer() { Close(); }
  void Close() {
    for (sqlite3_stmt* s : {insert, byId, byName, byRowid, update}) sqlite3_finalize(s);
    insert = byId = byName = byRowid = update = nullptr;
    if (db) sqlite3_close(db);
    db = nullptr;
  }

  double Load(const std::string& path, const std::vector<uint32_t>& ids) {
    db = OpenSqlite(path);
    Exec(db, clustered ? "CREATE TABLE t(id INTEGER PRIMARY KEY, name BLOB NOT NULL,"
                         " rest BLOB NOT NULL) WITHOUT ROWID; CREATE INDEX t_name ON t(name);"
                       : "CREATE TABLE t(id INTEGER NOT NULL, name BLOB NOT NULL,"
                         " rest BLOB NOT NULL); CREATE UNIQUE INDEX t_id ON t(id);"
                         " CREATE INDEX t_name ON t(name);");
    insert = Prepare(db, "INSERT INTO t(id, name, rest) VALUES(?, ?, ?)");
    byId = Prepare(db, "SELECT id, name, rest FROM t WHERE id = ?");
    byName = Prepare(db, "SELECT id, name, rest FROM t WHERE name = ? LIMIT 1");
    byRowid = clustered ? nullptr : Prepare(db, "SELECT id, name, rest FROM t WHERE rowid = ?");
    update = Prepare(db, "UPDATE t SET rest = ? WHERE id = ?");
    rowids.assign(ids.size() + kAgingInserts + 1, 0);
    auto start = Clock::now();
    Exec(db, "BEGIN");
    for (uint32_t id : ids) Put(id);
    Exec(db, "COMMIT");
    return double(ids.size()) / Seconds(start);
  }
  void Put(uint32_t id) {
    MakeRecord(id, rec);
    sqlite3_bind_int(insert, 1, int(id));
    sqlite3_bind_blob(insert, 2, rec + kNameOffset, kNameLength, SQLITE_STATIC);
    sqlite3_bind_blob(insert, 3, rec + kRestOffset, kRecordLength - kRestOffset, SQLITE_STATIC);
    if (sqlite3_step(insert) != SQLITE_DONE) Fail("sqlite insert", 0);
    sqlite3_reset(insert);
    if (!clustered) rowids[id] = sqlite3_last_insert_rowid(db);
  }
  // Rows by id (key 0), by name (key 1), or by rowid (SQLite's record address, the
  // counterpart of Get Direct).
  double Lookup(sqlite3_stmt* stmt, const std::vector<uint32_t>& probes) {
    auto start = Clock::now();
    for (uint32_t id : probes) {
      if (stmt == byName) {
        MakeRecord(id, rec);
        sqlite3_bind_blob(stmt, 1, rec + kNameOffset, kNameLength, SQLITE_STATIC);
      } else if (stmt == byRowid) {
        sqlite3_bind_int64(stmt, 1, rowids[id]);
      } else {
        sqlite3_bind_int(stmt, 1, int(id));
      }
      if (sqlite3_step(stmt) != SQLITE_ROW) Fail("sqlite lookup", 0);
      ReadRow(stmt, rec);
      benchmark::DoNotOptimize(rec[50]);
      sqlite3_reset(stmt);
    }
    return double(probes.size()) / Seconds(start);
  }
  // Rows per second of a scan of every row (in id order when keyed), or of those whose
  // first rest byte is `match`; *count receives the rows read.
  double Scan(bool keyed, const uint8_t* match, size_t* count) {
    sqlite3_stmt* stmt =
        Prepare(db, match   ? "SELECT id, name, rest FROM t WHERE substr(rest, 1, 1) = ?"
                    : keyed ? "SELECT id, name, rest FROM t ORDER BY id"
                            : "SELECT id, name, rest FROM t");
    if (match) sqlite3_bind_blob(stmt, 1, match, 1, SQLITE_STATIC);
    auto start = Clock::now();
    size_t n = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      ReadRow(stmt, rec);
      benchmark::DoNotOptimize(rec[50]);
      ++n;
    }
    double rate = double(n) / Seconds(start);
    sqlite3_finalize(stmt);
    *count = n;
    return rate;
  }
  double Update(const std::vector<uint32_t>& batch, size_t salt) {
    auto start = Clock::now();
    for (size_t i = 0; i < batch.size(); ++i) {
      MakeRecord(batch[i], rec);
      rec[kRestOffset] = uint8_t('a' + (i + salt) % 26);
      sqlite3_bind_blob(update, 1, rec + kRestOffset, kRecordLength - kRestOffset, SQLITE_STATIC);
      sqlite3_bind_int(update, 2, int(batch[i]));
      if (sqlite3_step(update) != SQLITE_DONE) Fail("sqlite update", 0);
      sqlite3_reset(update);
    }
    return double(batch.size()) / Seconds(start);
  }
  double Insert(const std::vector<uint32_t>& batch) {
    auto start = Clock::now();
    for (uint32_t id : batch) Put(id);
    return double(batch.size()) / Seconds(start);
  }
};

// ---- extended block reads and BLOB chunks ----

// Reads the whole file with Step Next Extended as the library's block reads do: 4096-byte
// replies, a cut last record dropped and fetched again with "UC". With a term, only the
// records whose byte at kRestOffset equals `match`. Returns records per second.
double OursExtendedScan(Engine& e, size_t expected, const uint8_t* match) {
  uint32_t len = 0;
  // Header, one optional term (STRING of 1 byte at kRestOffset, =), extractor of the
  // whole record.
  std::vector<uint8_t> request(8, 0);
  request[2] = 'E';
  request[3] = 'G';
  if (match) {
    request[6] = 1;
    uint8_t term[8] = {BTR_TYPE_STRING, 1, 0, uint8_t(kRestOffset), 0, 1, 0, *match};
    request.insert(request.end(), term, term + sizeof term);
  }
  uint8_t extractor[8] = {0xFF, 0xFF, 1, 0, kRecordLength, 0, 0, 0};
  request.insert(request.end(), extractor, extractor + sizeof extractor);
  request[0] = uint8_t(request.size());
  std::vector<uint8_t> buf(4096);
  auto start = Clock::now();
  size_t n = 0;
  int16_t s = e.Call(BTR_OP_STEP_FIRST, -1);
  if (s == 0 && (!match || e.rec[kRestOffset] == *match)) ++n;
  bool shortReply = false;
  while (s == 0 || s == BTR_STATUS_DATA_BUFFER_LENGTH || s == BTR_STATUS_REJECT_COUNT) {
    std::memcpy(buf.data(), request.data(), request.size());
    if (shortReply) buf[2] = 'U', buf[3] = 'C';
    len = uint32_t(buf.size());
    s = BTRCALL(BTR_OP_STEP_NEXT_EXTENDED, e.pos, buf.data(), &len, e.key, 255, -1);
    if (s != 0 && s != BTR_STATUS_END_OF_FILE && s != BTR_STATUS_DATA_BUFFER_LENGTH &&
        s != BTR_STATUS_REJECT_COUNT) {
      Fail("step next extended", s);
    }
    shortReply = s == BTR_STATUS_DATA_BUFFER_LENGTH;
    size_t count = size_t(buf[0] | buf[1] << 8), at = 2;
    for (size_t i = 0; i < count - (shortReply ? 1 : 0); ++i) {
      size_t length = size_t(buf[at] | buf[at + 1] << 8);
      benchmark::DoNotOptimize(buf[at + 6 + 50]);
      at += 6 + length;
      ++n;
    }
  }
  double rate = double(n) / Seconds(start);
  if (n != expected) Fail("extended scan count", int(n));
  return rate;
}

constexpr size_t kPiece = 4096;

struct BlobRates {
  double write = 0, read = 0;  // bytes per second
};

// One record whose variable part grows to `bytes` by Update Chunk appends of 4 KiB, then
// is read back by Get Direct/Chunk in 4 KiB pieces.
BlobRates OursBlob(const std::string& path, size_t bytes) {
  constexpr uint16_t kFixed = 16;
  uint8_t spec[16 + 16] = {};
  uint16_t words[] = {kFixed, 4096, 1};
  std::memcpy(spec, words, sizeof words);
  spec[10] = BTR_FILE_VAR_RECS;
  uint16_t key0[] = {1, 4, BTR_KEY_EXTENDED};
  std::memcpy(spec + 16, key0, sizeof key0);
  spec[16 + 10] = BTR_TYPE_INTEGER;
  Engine e;
  CreateAndOpen(e, path, spec, sizeof spec);
  std::vector<uint8_t> fixed(kFixed, 0);
  uint32_t len = kFixed;
  if (int16_t s = BTRCALL(BTR_OP_INSERT, e.pos, fixed.data(), &len, e.key, 255, 0)) {
    Fail("insert", s);
  }
  uint32_t position = 0;
  std::memcpy(&position, e.pos + BTR_POSITION_OFFSET, 4);
  std::vector<uint8_t> buf(20 + kPiece);
  BlobRates rates;
  auto start = Clock::now();
  for (size_t at = 0; at < bytes; at += kPiece) {
    uint32_t head[5] = {0x80000000u, 1, uint32_t(kFixed + at), uint32_t(kPiece), 0};
    std::memcpy(buf.data(), head, sizeof head);
    std::memset(buf.data() + 20, int(at / kPiece), kPiece);
    len = uint32_t(buf.size());
    if (int16_t s = BTRCALL(BTR_OP_UPDATE_CHUNK, e.pos, buf.data(), &len, e.key, 255, -2)) {
      Fail("update chunk", s);
    }
  }
  rates.write = double(bytes) / Seconds(start);
  start = Clock::now();
  for (size_t at = 0; at < bytes; at += kPiece) {
    uint32_t head[6] = {position, 0x80000000u, 1, uint32_t(kFixed + at), uint32_t(kPiece), 0};
    std::memcpy(buf.data(), head, sizeof head);
    len = uint32_t(kPiece);
    if (int16_t s = BTRCALL(BTR_OP_GET_DIRECT, e.pos, buf.data(), &len, e.key, 255, -2)) {
      Fail("get direct chunk", s);
    }
    if (len != kPiece || buf[kPiece - 1] != uint8_t(at / kPiece)) Fail("chunk data", int(len));
  }
  rates.read = double(bytes) / Seconds(start);
  len = 0;
  BTRCALL(BTR_OP_CLOSE, e.pos, nullptr, &len, e.key, 255, 0);
  return rates;
}

// The same through SQLite's incremental BLOB I/O on a zeroblob of the full size.
BlobRates SqliteBlob(const std::string& path, size_t bytes) {
  sqlite3* db = OpenSqlite(path);
  Exec(db, "CREATE TABLE b(id INTEGER PRIMARY KEY, data BLOB)");
  std::vector<uint8_t> buf(kPiece);
  BlobRates rates;
  auto start = Clock::now();
  sqlite3_stmt* insert = Prepare(db, "INSERT INTO b(id, data) VALUES(1, zeroblob(?))");
  sqlite3_bind_int64(insert, 1, sqlite3_int64(bytes));
  if (sqlite3_step(insert) != SQLITE_DONE) Fail("sqlite zeroblob", 0);
  sqlite3_finalize(insert);
  sqlite3_blob* blob = nullptr;
  if (sqlite3_blob_open(db, "main", "b", "data", 1, 1, &blob) != SQLITE_OK) Fail("blob open", 0);
  for (size_t at = 0; at < bytes; at += kPiece) {
    std::memset(buf.data(), int(at / kPiece), kPiece);
    if (sqlite3_blob_write(blob, buf.data(), int(kPiece), int(at)) != SQLITE_OK) {
      Fail("blob write", 0);
    }
  }
  sqlite3_blob_close(blob);
  rates.write = double(bytes) / Seconds(start);
  start = Clock::now();
  if (sqlite3_blob_open(db, "main", "b", "data", 1, 0, &blob) != SQLITE_OK) Fail("blob open", 0);
  for (size_t at = 0; at < bytes; at += kPiece) {
    if (sqlite3_blob_read(blob, buf.data(), int(kPiece), int(at)) != SQLITE_OK) {
      Fail("blob read", 0);
    }
    if (buf[kPiece - 1] != uint8_t(at / kPiece)) Fail("blob data", 0);
  }
  sqlite3_blob_close(blob);
  rates.read = double(bytes) / Seconds(start);
  sqlite3_close(db);
  return rates;
}

// The three sides of one run: our file and the two SQLite peers, loaded alike.
struct Sides {
  Ours ours;
  Peer sqlite{false};
  Peer clustered{true};
  size_t records = 0;
};

// Bulk loads, each the median of three loads into fresh files; the last ones stay.
void Load(Sides& s, const std::string& dir, const std::vector<uint32_t>& ids) {
  double rates[3][3];
  for (int run = 0; run < 3; ++run) {
    if (run > 0) {
      s.ours.e.Close();
      s.sqlite.Close();
      s.clustered.Close();
      for (const char* name : {"ours.dat", "ours.dat-lock", "peer.sqlite", "peer.sqlite-wal",
                               "peer.sqlite-shm", "clustered.sqlite", "clustered.sqlite-wal",
                               "clustered.sqlite-shm"}) {
        std::filesystem::remove(dir + "/" + name);
      }
    }
    rates[0][run] = s.ours.Load(dir + "/ours.dat", ids);
    rates[1][run] = s.sqlite.Load(dir + "/peer.sqlite", ids);
    rates[2][run] = s.clustered.Load(dir + "/clustered.sqlite", ids);
  }
  for (auto& r : rates) std::sort(r, r + 3);
  s.records = ids.size();
  Report("bulk_insert", rates[0][1], rates[1][1], rates[2][1], 2);
}

// The read workloads; stage is "fresh" or "aged".
void Reads(Sides& s, const std::vector<uint32_t>& probes, const char* stage) {
  char name[64];
  auto line = [&](const char* workload) {
    std::snprintf(name, sizeof name, "%s_%s", workload, stage);
    return name;
  };
  const bool aged = std::strcmp(stage, "aged") == 0;
  size_t rows = 0;
  Report(line("get_equal_id"), MedianOfThree([&] { return s.ours.GetEqual(probes, 0); }),
         MedianOfThree([&] { return s.sqlite.Lookup(s.sqlite.byId, probes); }),
         MedianOfThree([&] { return s.clustered.Lookup(s.clustered.byId, probes); }), 3);
  Report(line("get_equal_name"), MedianOfThree([&] { return s.ours.GetEqual(probes, 1); }),
         MedianOfThree([&] { return s.sqlite.Lookup(s.sqlite.byName, probes); }),
         MedianOfThree([&] { return s.clustered.Lookup(s.clustered.byName, probes); }), 3);
  // SQLite's record address is the rowid; the clustered table's is its id.
  Report(line("get_direct"), MedianOfThree([&] { return s.ours.GetDirect(probes); }),
         MedianOfThree([&] { return s.sqlite.Lookup(s.sqlite.byRowid, probes); }),
         MedianOfThree([&] { return s.clustered.Lookup(s.clustered.byId, probes); }), 4);
  Report(line("get_next_scan"), MedianOfThree([&] { return s.ours.Scan(s.records, true); }),
         MedianOfThree([&] { return s.sqlite.Scan(true, nullptr, &rows); }),
         MedianOfThree([&] { return s.clustered.Scan(true, nullptr, &rows); }), 3);
  Report(line("step_next_scan"), MedianOfThree([&] { return s.ours.Scan(s.records, false); }),
         MedianOfThree([&] { return s.sqlite.Scan(false, nullptr, &rows); }), 0, 0);
  Report(line("extended_block_read"),
         MedianOfThree([&] { return OursExtendedScan(s.ours.e, s.records, nullptr); }),
         MedianOfThree([&] { return s.sqlite.Scan(false, nullptr, &rows); }), 0, aged ? 5 : 0);
  if (!aged) return;
  // The updates wrote 'a'..'z' into the first rest byte of their records: 'q' is about
  // one record in 26 of those, a selective term on a field no key covers.
  const uint8_t match = 'q';
  double peer = MedianOfThree([&] { return s.sqlite.Scan(false, &match, &rows); });
  Report(line("extended_filtered_scan"),
         MedianOfThree([&] { return OursExtendedScan(s.ours.e, rows, &match); }), peer, 0, 0);
  std::printf("filtered_rows=%zu\n", rows);
}

// 15,000 random updates and 15,000 single inserts, each in three measured batches.
void Age(Sides& s, std::mt19937& rng) {
  std::vector<uint32_t> updates(kAgingUpdates);
  std::uniform_int_distribution<uint32_t> any(0, uint32_t(s.records - 1));
  for (uint32_t& id : updates) id = any(rng);
  std::vector<uint32_t> inserts(kAgingInserts);
  for (size_t i = 0; i < kAgingInserts; ++i) inserts[i] = uint32_t(s.records + i);
  std::shuffle(inserts.begin(), inserts.end(), rng);
  double rates[2][3][kBatches];
  for (size_t b = 0; b < kBatches; ++b) {
    size_t n = kAgingUpdates / kBatches;
    std::vector<uint32_t> ub(updates.begin() + long(b * n), updates.begin() + long((b + 1) * n));
    rates[0][0][b] = s.ours.Update(ub, b);
    rates[0][1][b] = s.sqlite.Update(ub, b);
    rates[0][2][b] = s.clustered.Update(ub, b);
    n = kAgingInserts / kBatches;
    std::vector<uint32_t> ib(inserts.begin() + long(b * n), inserts.begin() + long((b + 1) * n));
    rates[1][0][b] = s.ours.Insert(ib);
    rates[1][1][b] = s.sqlite.Insert(ib);
    rates[1][2][b] = s.clustered.Insert(ib);
  }
  for (auto& workload : rates) {
    for (auto& side : workload) std::sort(side, side + kBatches);
  }
  s.records += kAgingInserts;
  Report("update_in_place", rates[0][0][1], rates[0][1][1], rates[0][2][1], 0);
  Report("single_insert", rates[1][0][1], rates[1][1][1], rates[1][2][1], 0);
}

}  // namespace

int main(int argc, char** argv) {
  size_t records = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;
  std::string dir;
  if (argc > 2) {
    dir = argv[2];
    if (dir.empty() || !std::filesystem::is_directory(dir)) {
      std::fprintf(stderr, "usage: engine_vs_sqlite [RECORDS [EXISTING_DIR [BLOB_MIB]]]\n");
      return 2;
    }
  } else {
    char tmpl[] = "/tmp/engine-vs-sqlite-XXXXXX";
    if (!mkdtemp(tmpl)) Fail("mkdtemp", 0);
    dir = tmpl;
  }
  std::mt19937 rng(12345);
  std::vector<uint32_t> ids(records);
  for (size_t i = 0; i < records; ++i) ids[i] = uint32_t(i);
  std::shuffle(ids.begin(), ids.end(), rng);
  std::vector<uint32_t> probes(ids.begin(), ids.begin() + long(std::min(records, kProbes)));
  std::shuffle(probes.begin(), probes.end(), rng);

  std::printf("records=%zu record_bytes=%u runs=median_of_3\n", records, kRecordLength);
  long anonBefore = StatusKb("RssAnon");
  Sides sides;
  Load(sides, dir, ids);
  long oursAnon = StatusKb("RssAnon") - anonBefore;
  Reads(sides, probes, "fresh");
  Age(sides, rng);
  Reads(sides, probes, "aged");
  double sqliteKeyOrder = MedianOfThree([&] {
    size_t rows = 0;
    return sides.sqlite.Scan(true, nullptr, &rows);
  });
  double sqliteScan = MedianOfThree([&] {
    size_t rows = 0;
    return sides.sqlite.Scan(false, nullptr, &rows);
  });
  // With the engine's handle closed: one environment per file in a process.
  sides.ours.e.Close();
  lmdb_alone::ScanRates alone = lmdb_alone::Scan(dir + "/ours.dat", sides.records, kRecordLength);
  Report("get_next_scan_aged_lmdb_alone", alone.keyOrder, sqliteKeyOrder, "lmdb");
  Report("extended_block_read_aged_lmdb_alone", alone.blockRead, sqliteScan, "lmdb");
  sides.sqlite.Close();
  sides.clustered.Close();
  size_t blobMib = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 64;
  BlobRates ours = OursBlob(dir + "/blob.dat", blobMib << 20);
  BlobRates peer = SqliteBlob(dir + "/blob.sqlite", blobMib << 20);
  std::printf("blob_mib=%zu piece_bytes=%zu\n", blobMib, kPiece);
  Report("blob_chunk_write", ours.write, peer.write);
  Report("blob_chunk_read", ours.read, peer.read);
  std::printf("peak_rss_kb whole_run=%ld\n", PeakRssKb());
  std::printf(
      "load_private_memory_kb=%ld (resident anonymous memory the three bulk loads added;"
      " the engine's data file is memory-mapped besides)\n",
      oursAnon);
  std::printf(
      "bulk_transaction_write_set_kb=%ld (held until End: a transaction's changes stay"
      " in memory)\n",
      sides.ours.bulkTransactionKb);
  if (argc <= 2) std::filesystem::remove_all(dir);
  return 0;
}
