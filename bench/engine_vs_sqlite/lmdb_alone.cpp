#include "bench/engine_vs_sqlite/lmdb_alone.h"

#include <benchmark/benchmark.h>
#include <lmdb.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace lmdb_alone {
namespace {

using Clock = std::chrono::steady_clock;

// The file's layout as the engine keeps it: "records" maps a native u32 position to a
// 4-byte version followed by the record; "k0" maps key 0's normalized form to the
// position.
constexpr size_t kVersionBytes = 4;
constexpr size_t kReplyBytes = 4096;
constexpr size_t kReplyEntryHeader = 6;  // length (2) and position (4)

void Check(int rc, const char* what) {
  if (rc != 0) {
    std::fprintf(stderr, "lmdb %s: %s\n", what, mdb_strerror(rc));
    std::exit(1);
  }
}

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Reader {
  MDB_env* env = nullptr;
  MDB_txn* txn = nullptr;
  MDB_dbi records = 0, key0 = 0;

  explicit Reader(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) Check(ENOENT, path.c_str());
    Check(mdb_env_create(&env), "env");
    Check(mdb_env_set_maxdbs(env, 8), "maxdbs");
    Check(mdb_env_set_mapsize(env, size_t(st.st_size) * 2 + (1 << 20)), "mapsize");
    Check(mdb_env_open(env, path.c_str(), MDB_NOSUBDIR | MDB_RDONLY | MDB_NOTLS, 0644), "open");
    Check(mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn), "txn");
    Check(mdb_dbi_open(txn, "records", MDB_INTEGERKEY, &records), "records");
    Check(mdb_dbi_open(txn, "k0", 0, &key0), "k0");
  }
  ~Reader() {
    mdb_txn_abort(txn);
    mdb_env_close(env);
  }
};

double KeyOrder(Reader& r, size_t records, uint16_t recordLength) {
  std::vector<uint8_t> rec(recordLength);
  MDB_cursor* c = nullptr;
  Check(mdb_cursor_open(r.txn, r.key0, &c), "cursor");
  auto start = Clock::now();
  size_t n = 0;
  MDB_val k, v;
  for (int rc = mdb_cursor_get(c, &k, &v, MDB_FIRST); rc == 0;
       rc = mdb_cursor_get(c, &k, &v, MDB_NEXT)) {
    uint32_t pos;
    std::memcpy(&pos, v.mv_data, sizeof pos);
    MDB_val pk{sizeof pos, &pos}, value;
    Check(mdb_get(r.txn, r.records, &pk, &value), "get");
    std::memcpy(rec.data(), static_cast<const uint8_t*>(value.mv_data) + kVersionBytes,
                recordLength);
    benchmark::DoNotOptimize(rec[50]);
    ++n;
  }
  double rate = double(n) / Seconds(start);
  mdb_cursor_close(c);
  if (n != records) Check(MDB_CORRUPTED, "key order count");
  return rate;
}

double BlockRead(Reader& r, size_t records, uint16_t recordLength) {
  std::vector<uint8_t> reply(kReplyBytes);
  MDB_cursor* c = nullptr;
  Check(mdb_cursor_open(r.txn, r.records, &c), "cursor");
  auto start = Clock::now();
  size_t n = 0, used = 2;
  MDB_val k, v;
  for (int rc = mdb_cursor_get(c, &k, &v, MDB_FIRST); rc == 0;
       rc = mdb_cursor_get(c, &k, &v, MDB_NEXT)) {
    if (used + kReplyEntryHeader + recordLength > kReplyBytes) {
      benchmark::DoNotOptimize(reply[used - 1]);
      used = 2;
    }
    uint8_t* p = reply.data() + used;
    std::memcpy(p, &recordLength, 2);
    std::memcpy(p + 2, k.mv_data, 4);
    std::memcpy(p + kReplyEntryHeader, static_cast<const uint8_t*>(v.mv_data) + kVersionBytes,
                recordLength);
    used += kReplyEntryHeader + recordLength;
    ++n;
  }
  double rate = double(n) / Seconds(start);
  mdb_cursor_close(c);
  if (n != records) Check(MDB_CORRUPTED, "block read count");
  return rate;
}

}  // namespace

ScanRates Scan(const std::string& path, size_t records, uint16_t recordLength) {
  Reader reader(path);
  ScanRates rates;
  // Best of three, as the other scans are measured.
  for (int pass = 0; pass < 3; ++pass) {
    rates.keyOrder = std::max(rates.keyOrder, KeyOrder(reader, records, recordLength));
    rates.blockRead = std::max(rates.blockRead, BlockRead(reader, records, recordLength));
  }
  return rates;
}

}  // namespace lmdb_alone
