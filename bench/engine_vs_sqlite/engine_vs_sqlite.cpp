// The same workloads through the engine's entry points and through SQLite (WAL,
// synchronous=NORMAL, prepared statements, the same two indexes, one transaction for
// the bulk load), in one process. Prints one line per workload:
//   <workload> ours=<ops/s> sqlite=<ops/s> ratio=<ours/sqlite>
// and the peak resident memory.
//
// Two more lines put the key-ordered scan and the block read beside the same reads done
// on our file with LMDB alone (lmdb_alone.h), the ceiling of the storage layout:
//   <workload>_lmdb_alone lmdb=<ops/s> sqlite=<ops/s> ratio=<lmdb/sqlite>
//
// Records are 100 bytes: a unique 4-byte integer id (key 0) at offset 0, a 20-byte
// name (key 1, duplicates allowed) at 4, filler after. Ids are inserted in a random
// order, so key order and physical order differ.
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

// The best rate of three runs: the first pass of a scan also pays for mapping (resp.
// reading) the file into memory, and the machine may be shared.
template <typename Run>
double BestOfThree(Run run) {
  double rate = 0;
  for (int pass = 0; pass < 3; ++pass) rate = std::max(rate, run());
  return rate;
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

struct Rates {
  double insert = 0, lookup = 0, next = 0, step = 0, update = 0;
  long bulkTransactionKb = 0;  // resident anonymous memory just before the bulk End
};

// ---- our engine ----

struct Engine {
  uint8_t pos[BTR_POS_BLOCK_SIZE] = {};
  uint8_t key[255] = {};
  uint8_t rec[kRecordLength] = {};

  int16_t Call(uint16_t op, int8_t keyNum, uint32_t len = kRecordLength) {
    return BTRCALL(op, pos, rec, &len, key, 255, keyNum);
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

Rates RunOurs(const std::string& path, const std::vector<uint32_t>& ids,
              const std::vector<uint32_t>& probes, size_t updates) {
  Rates rates;
  uint8_t spec[16 + 2 * 16] = {};
  uint16_t words[] = {kRecordLength, 4096, 2};
  std::memcpy(spec, words, sizeof words);
  uint16_t key0[] = {1, 4, BTR_KEY_EXTENDED};
  std::memcpy(spec + 16, key0, sizeof key0);
  spec[16 + 10] = BTR_TYPE_INTEGER;
  uint16_t key1[] = {kNameOffset + 1, kNameLength, BTR_KEY_EXTENDED | BTR_KEY_DUPLICATES};
  std::memcpy(spec + 32, key1, sizeof key1);
  spec[32 + 10] = BTR_TYPE_STRING;
  Engine e;
  CreateAndOpen(e, path, spec, sizeof spec);
  uint32_t len = 0;

  // The bulk load is one transaction, as SQLite's is.
  auto start = Clock::now();
  long anonBefore = StatusKb("RssAnon");
  if (int16_t s = e.Call(BTR_OP_BEGIN_TRANSACTION, 0, 0)) Fail("begin", s);
  for (uint32_t id : ids) {
    MakeRecord(id, e.rec);
    if (int16_t s = e.Call(BTR_OP_INSERT, 0)) Fail("insert", s);
  }
  rates.bulkTransactionKb = StatusKb("RssAnon") - anonBefore;
  if (int16_t s = e.Call(BTR_OP_END_TRANSACTION, 0, 0)) Fail("end", s);
  rates.insert = double(ids.size()) / Seconds(start);

  start = Clock::now();
  for (uint32_t id : probes) {
    std::memcpy(e.key, &id, 4);
    if (int16_t s = e.Call(BTR_OP_GET_EQUAL, 0)) Fail("get equal", s);
    benchmark::DoNotOptimize(e.rec[50]);
  }
  rates.lookup = double(probes.size()) / Seconds(start);

  rates.next = BestOfThree([&] {
    auto t0 = Clock::now();
    size_t n = 0;
    for (int16_t s = e.Call(BTR_OP_GET_FIRST, 0); s == 0; s = e.Call(BTR_OP_GET_NEXT, 0)) {
      benchmark::DoNotOptimize(e.rec[50]);
      ++n;
    }
    if (n != ids.size()) Fail("get next scan count", int(n));
    return double(n) / Seconds(t0);
  });
  rates.step = BestOfThree([&] {
    auto t0 = Clock::now();
    size_t n = 0;
    for (int16_t s = e.Call(BTR_OP_STEP_FIRST, -1); s == 0; s = e.Call(BTR_OP_STEP_NEXT, -1)) {
      benchmark::DoNotOptimize(e.rec[50]);
      ++n;
    }
    if (n != ids.size()) Fail("step next scan count", int(n));
    return double(n) / Seconds(t0);
  });

  start = Clock::now();
  for (size_t i = 0; i < updates; ++i) {
    std::memcpy(e.key, &probes[i], 4);
    if (int16_t s = e.Call(BTR_OP_GET_EQUAL, 0)) Fail("get for update", s);
    e.rec[kRestOffset] = uint8_t('a' + i % 26);
    if (int16_t s = e.Call(BTR_OP_UPDATE, 0)) Fail("update", s);
  }
  rates.update = double(updates) / Seconds(start);
  len = 0;
  BTRCALL(BTR_OP_CLOSE, e.pos, nullptr, &len, e.key, 255, 0);
  return rates;
}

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

Rates RunSqlite(const std::string& path, const std::vector<uint32_t>& ids,
                const std::vector<uint32_t>& probes, size_t updates) {
  Rates rates;
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) Fail("sqlite open", 0);
  Exec(db,
       "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
       "CREATE TABLE t(id INTEGER NOT NULL, name BLOB NOT NULL, rest BLOB NOT NULL);"
       "CREATE UNIQUE INDEX t_id ON t(id); CREATE INDEX t_name ON t(name);");
  uint8_t rec[kRecordLength];

  sqlite3_stmt* insert = Prepare(db, "INSERT INTO t(id, name, rest) VALUES(?, ?, ?)");
  auto start = Clock::now();
  Exec(db, "BEGIN");
  for (uint32_t id : ids) {
    MakeRecord(id, rec);
    sqlite3_bind_int(insert, 1, int(id));
    sqlite3_bind_blob(insert, 2, rec + kNameOffset, kNameLength, SQLITE_STATIC);
    sqlite3_bind_blob(insert, 3, rec + kRestOffset, kRecordLength - kRestOffset, SQLITE_STATIC);
    if (sqlite3_step(insert) != SQLITE_DONE) Fail("sqlite insert", 0);
    sqlite3_reset(insert);
  }
  Exec(db, "COMMIT");
  rates.insert = double(ids.size()) / Seconds(start);

  sqlite3_stmt* lookup = Prepare(db, "SELECT id, name, rest FROM t WHERE id = ?");
  start = Clock::now();
  for (uint32_t id : probes) {
    sqlite3_bind_int(lookup, 1, int(id));
    if (sqlite3_step(lookup) != SQLITE_ROW) Fail("sqlite lookup", 0);
    ReadRow(lookup, rec);
    benchmark::DoNotOptimize(rec[50]);
    sqlite3_reset(lookup);
  }
  rates.lookup = double(probes.size()) / Seconds(start);

  auto scan = [&](const char* sql) {
    sqlite3_stmt* stmt = Prepare(db, sql);
    auto t0 = Clock::now();
    size_t n = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      ReadRow(stmt, rec);
      benchmark::DoNotOptimize(rec[50]);
      ++n;
    }
    sqlite3_finalize(stmt);
    if (n != ids.size()) Fail("sqlite scan count", int(n));
    return double(n) / Seconds(t0);
  };
  rates.next = BestOfThree([&] { return scan("SELECT id, name, rest FROM t ORDER BY id"); });
  rates.step = BestOfThree([&] { return scan("SELECT id, name, rest FROM t"); });

  sqlite3_stmt* update = Prepare(db, "UPDATE t SET rest = ? WHERE id = ?");
  start = Clock::now();
  for (size_t i = 0; i < updates; ++i) {
    MakeRecord(probes[i], rec);
    rec[kRestOffset] = uint8_t('a' + i % 26);
    sqlite3_bind_blob(update, 1, rec + kRestOffset, kRecordLength - kRestOffset, SQLITE_STATIC);
    sqlite3_bind_int(update, 2, int(probes[i]));
    if (sqlite3_step(update) != SQLITE_DONE) Fail("sqlite update", 0);
    sqlite3_reset(update);
  }
  rates.update = double(updates) / Seconds(start);
  sqlite3_finalize(insert);
  sqlite3_finalize(lookup);
  sqlite3_finalize(update);
  sqlite3_close(db);
  return rates;
}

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

// Rows per second of a SQLite scan that reads every row, or those whose first rest byte
// is `match`; *count receives the rows read.
double SqliteScan(const std::string& path, const uint8_t* match, size_t* count) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) Fail("sqlite open", 0);
  sqlite3_stmt* stmt =
      Prepare(db, match ? "SELECT id, name, rest FROM t WHERE substr(rest, 1, 1) = ?"
                        : "SELECT id, name, rest FROM t");
  if (match) sqlite3_bind_blob(stmt, 1, match, 1, SQLITE_STATIC);
  uint8_t rec[kRecordLength];
  auto start = Clock::now();
  size_t n = 0;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    ReadRow(stmt, rec);
    benchmark::DoNotOptimize(rec[50]);
    ++n;
  }
  double rate = double(n) / Seconds(start);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  *count = n;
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
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) Fail("sqlite open", 0);
  Exec(db,
       "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
       "CREATE TABLE b(id INTEGER PRIMARY KEY, data BLOB)");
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

// sqliteKeyOrder: SQLite's rate for the key-ordered scan.
void RunExtendedAndBlobs(const std::string& dir, size_t records, size_t blobBytes,
                         double sqliteKeyOrder) {
  size_t rows = 0;
  double sqliteScan = BestOfThree([&] { return SqliteScan(dir + "/peer.sqlite", nullptr, &rows); });
  // Our file stays open across the passes, as an application keeps its tables open:
  // only the first pass maps the file (SQLite reads it through its own page cache on
  // every pass either way).
  Engine e;
  OpenFile(e, dir + "/ours.dat");
  double oursScan = BestOfThree([&] { return OursExtendedScan(e, records, nullptr); });
  Report("extended_block_read", oursScan, sqliteScan);
  // The update workload wrote 'a'..'z' into the first rest byte of its records: 'q' is
  // about one record in 26 of those, a selective term on a field no key covers.
  const uint8_t match = 'q';
  double sqliteFiltered =
      BestOfThree([&] { return SqliteScan(dir + "/peer.sqlite", &match, &rows); });
  double oursFiltered = BestOfThree([&] { return OursExtendedScan(e, rows, &match); });
  uint32_t len = 0;
  BTRCALL(BTR_OP_CLOSE, e.pos, nullptr, &len, e.key, 255, 0);
  Report("extended_filtered_scan", oursFiltered, sqliteFiltered);
  std::printf("filtered_rows=%zu\n", rows);
  // With the engine's handle closed: one environment per file in a process.
  lmdb_alone::ScanRates alone = lmdb_alone::Scan(dir + "/ours.dat", records, kRecordLength);
  Report("get_next_scan_lmdb_alone", alone.keyOrder, sqliteKeyOrder, "lmdb");
  Report("extended_block_read_lmdb_alone", alone.blockRead, sqliteScan, "lmdb");
  BlobRates ours = OursBlob(dir + "/blob.dat", blobBytes);
  BlobRates peer = SqliteBlob(dir + "/blob.sqlite", blobBytes);
  std::printf("blob_mib=%zu piece_bytes=%zu\n", blobBytes >> 20, kPiece);
  Report("blob_chunk_write", ours.write, peer.write);
  Report("blob_chunk_read", ours.read, peer.read);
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
  std::vector<uint32_t> probes = ids;
  std::shuffle(probes.begin(), probes.end(), rng);
  size_t updates = std::min<size_t>(records, 100000);

  std::printf("records=%zu record_bytes=%u\n", records, kRecordLength);
  long anonBefore = StatusKb("RssAnon");
  Rates ours = RunOurs(dir + "/ours.dat", ids, probes, updates);
  long oursRss = PeakRssKb();
  long oursAnon = StatusKb("RssAnon") - anonBefore;

  Rates sqlite = RunSqlite(dir + "/peer.sqlite", ids, probes, updates);
  Report("bulk_insert", ours.insert, sqlite.insert);
  Report("get_equal_random", ours.lookup, sqlite.lookup);
  Report("get_next_scan", ours.next, sqlite.next);
  Report("step_next_scan", ours.step, sqlite.step);
  Report("update_in_place", ours.update, sqlite.update);
  size_t blobMib = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 64;
  RunExtendedAndBlobs(dir, records, blobMib << 20, sqlite.next);
  std::printf("peak_rss_kb ours_phase=%ld whole_run=%ld\n", oursRss, PeakRssKb());
  std::printf(
      "engine_private_memory_kb=%ld (resident anonymous memory the engine phase added;"
      " the rest of its peak is the memory-mapped data file)\n",
      oursAnon);
  std::printf(
      "bulk_transaction_write_set_kb=%ld (held until End: a transaction's changes stay"
      " in memory)\n",
      ours.bulkTransactionKb);
  if (argc <= 2) std::filesystem::remove_all(dir);
  return 0;
}
