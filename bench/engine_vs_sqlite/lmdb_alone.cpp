/*
 * Opens the engine's data file directly with LMDB and times two ways of reading every record,
 * giving rates for the storage layout without the engine's own calls. Scan builds one Reader,
 * whose read-only transaction, table handles and slots-per-page value serve both measurements.
 * KeyOrder goes from the key table through a page lookup to each record, while BlockRead walks the
 * pages in page-number order and packs records into a reply buffer. Both copy the bytes out and
 * compare their row count with the caller's, and a mismatch or LMDB error ends the process.
 */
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

// The file's layout as the engine keeps it (platform/wbtrv32/records.h): "pages" maps a
// native u32 page number (position / slots per page, meta "slots") to a data page: an
// 8-byte header, 8 bytes of directory per record (slot, end of its value, checksum),
// then the values, each a 4-byte version followed by the record; "k0" maps key 0's
// normalized form to the position. The checksums are the engine's work: not checked
// here.
constexpr size_t kVersionBytes = 4;
constexpr size_t kPageHeader = 8;
constexpr size_t kEntry = 8;

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// The value of the record in slot of page (n records), or null.
const uint8_t* InPage(const uint8_t* page, uint32_t slot) {
  size_t lo = 0, hi = Le16(page + 4);
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (Le16(page + kPageHeader + mid * kEntry) < slot) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (Le16(page + kPageHeader + lo * kEntry) != slot) return nullptr;
  // An entry stores only where its value ends, so a value starts at the previous entry's end. The
  // first starts right after the directory: with 3 records, at 8 + 3 * 8 = 32.
  size_t start = lo == 0 ? kPageHeader + Le16(page + 4) * kEntry
                         : Le16(page + kPageHeader + (lo - 1) * kEntry + 2);
  return page + start;
}
constexpr size_t kReplyBytes = 4096;
constexpr size_t kReplyEntryHeader = 6;  // length (2) and position (4)

// mdb_strerror also explains positive errno values, which lets the constructor pass ENOENT through
// here.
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
  uint32_t slots = 0;

  explicit Reader(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) Check(ENOENT, path.c_str());
    Check(mdb_env_create(&env), "env");
    // LMDB accepts the limit on named tables only before the environment is opened.
    Check(mdb_env_set_maxdbs(env, 8), "maxdbs");
    Check(mdb_env_set_mapsize(env, size_t(st.st_size) * 2 + (1 << 20)), "mapsize");
    Check(mdb_env_open(env, path.c_str(), MDB_NOSUBDIR | MDB_RDONLY | MDB_NOTLS, 0644), "open");
    Check(mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn), "txn");
    Check(mdb_dbi_open(txn, "pages", MDB_INTEGERKEY, &records), "pages");
    Check(mdb_dbi_open(txn, "k0", 0, &key0), "k0");
    MDB_dbi meta = 0;
    Check(mdb_dbi_open(txn, "meta", 0, &meta), "meta");
    // The key is the five letters without a terminating zero, as LMDB compares keys by exact
    // length.
    MDB_val k{5, const_cast<char*>("slots")}, v;
    Check(mdb_get(txn, meta, &k, &v), "slots");
    std::memcpy(&slots, v.mv_data, sizeof slots);
  }
  ~Reader() {
    // The transaction must end before its environment is closed.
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
    // With 37 slots per page, position 100 is page 2, slot 26. BlockRead reverses this as 2 * 37 +
    // 26.
    uint32_t page = pos / r.slots;
    MDB_val pk{sizeof page, &page}, value;
    Check(mdb_get(r.txn, r.records, &pk, &value), "get");
    const uint8_t* at = InPage(static_cast<const uint8_t*>(value.mv_data), pos % r.slots);
    if (!at) Check(MDB_NOTFOUND, "record in its page");
    std::memcpy(rec.data(), at + kVersionBytes, recordLength);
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
  // Two bytes at the front of each reply stay reserved, so filling starts at 2.
  size_t n = 0, used = 2;
  MDB_val k, v;
  for (int rc = mdb_cursor_get(c, &k, &v, MDB_FIRST); rc == 0;
       rc = mdb_cursor_get(c, &k, &v, MDB_NEXT)) {
    const auto* page = static_cast<const uint8_t*>(v.mv_data);
    uint32_t number;
    std::memcpy(&number, k.mv_data, sizeof number);
    const size_t count = Le16(page + 4);
    size_t start = kPageHeader + count * kEntry;
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* entry = page + kPageHeader + i * kEntry;
      // A 100-byte record takes 106 bytes, so 38 fit (2 + 38 * 106 = 4030) and the 39th starts the
      // buffer over.
      if (used + kReplyEntryHeader + recordLength > kReplyBytes) {
        benchmark::DoNotOptimize(reply[used - 1]);
        used = 2;
      }
      uint8_t* p = reply.data() + used;
      uint32_t pos = number * r.slots + Le16(entry);
      std::memcpy(p, &recordLength, 2);
      std::memcpy(p + 2, &pos, 4);
      std::memcpy(p + kReplyEntryHeader, page + start + kVersionBytes, recordLength);
      used += kReplyEntryHeader + recordLength;
      // This value's end is the next one's start, so a sequential walk needs no search.
      start = Le16(entry + 2);
      ++n;
    }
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
