// Records packed in data pages: positions that name a page and a slot for life, records
// that outgrow their page, checksums that turn any changed byte into status 2, the
// first format refused, and the size of a file under long insert/delete churn.
#include <lmdb.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>

#include "tests/platform/wbtrv32/data_pages.h"
#include "tests/platform/wbtrv32/engine_fixture.h"

namespace wbtrv_test {
namespace {

constexpr uint16_t kLength = 100;

// 100-byte records (the benchmark's shape): key 0 a unique integer at 0, key 1 a
// 20-byte name with duplicates at 4; a variable part after them when varRecs.
Bytes Row(uint32_t id, size_t varLength = 0) {
  Bytes rec(kLength + varLength, uint8_t('a' + id % 26));
  PutLe32(rec.data(), id);
  std::string name = "name" + std::to_string(id % 1000);
  std::memset(rec.data() + 4, ' ', 20);
  std::memcpy(rec.data() + 4, name.data(), name.size());
  return rec;
}

Bytes IdKey(uint32_t id) {
  Bytes key(4);
  PutLe32(key.data(), id);
  return key;
}

Bytes PositionBuffer(uint32_t pos, size_t capacity) {
  Bytes buf(capacity, 0);
  PutLe32(buf.data(), pos);
  return buf;
}

struct StoreStats {
  size_t dataPages = 0;  // data pages (LMDB values) of the records
  size_t lmdbPages = 0;  // LMDB pages they fill: what a scan of the records reads
  size_t filePages = 0;  // pages of the whole file up to the highest in use
};

StoreStats StatsOf(const std::string& path) {
  StoreStats out;
  EditPages(path, [&](MDB_txn* txn, MDB_dbi pages, MDB_dbi) {
    MDB_stat st;
    ASSERT_EQ(mdb_stat(txn, pages, &st), 0);
    out.dataPages = st.ms_entries;
    out.lmdbPages = st.ms_branch_pages + st.ms_leaf_pages + st.ms_overflow_pages;
    MDB_envinfo info;
    ASSERT_EQ(mdb_env_info(mdb_txn_env(txn), &info), 0);
    out.filePages = info.me_last_pgno + 1;
  });
  return out;
}

class DataPagesTest : public EngineTest {
 protected:
  std::string Make(const std::string& name, bool varRecs) {
    std::string path = Path(name);
    EXPECT_EQ(CreateFile(path, SpecBuilder(kLength, 4096, varRecs ? BTR_FILE_VAR_RECS : 0)
                                   .Key(1, 4, BTR_TYPE_INTEGER)
                                   .Key(5, 20, BTR_TYPE_STRING, BTR_KEY_DUPLICATES)
                                   .Build()),
              0);
    return path;
  }
  // Every record a physical scan meets, by position.
  static std::vector<uint32_t> Scan(File& f) {
    std::vector<uint32_t> seen;
    Bytes rec;
    for (int16_t s = f.Get(BTR_OP_STEP_FIRST, rec, 0, {}, 70000); s == 0;
         s = f.Get(BTR_OP_STEP_NEXT, rec, 0, {}, 70000)) {
      EXPECT_EQ(rec, Row(GetLe32(rec.data()), rec.size() - kLength));
      seen.push_back(f.Position());
    }
    return seen;
  }
};

TEST_F(DataPagesTest, PositionsNameAPageAndASlotForTheRecordsLife) {
  const std::string path = Make("pages.dat", true);
  File f;
  ASSERT_EQ(f.Open(path), 0);
  std::vector<uint32_t> positions;
  for (uint32_t id = 1; id <= 300; ++id) {
    ASSERT_EQ(f.Insert(Row(id)), 0);
    positions.push_back(f.Position());
  }
  ASSERT_TRUE(std::is_sorted(positions.begin(), positions.end()));
  // Every other record goes; the rest keep their positions, and a scan meets them all.
  std::vector<uint32_t> live;
  for (uint32_t id = 1; id <= 300; ++id) {
    Bytes rec;
    ASSERT_EQ(f.Get(BTR_OP_GET_EQUAL, rec, 0, IdKey(id)), 0);
    if (id % 2) {
      ASSERT_EQ(f.Delete(), 0);
    } else {
      live.push_back(positions[id - 1]);
    }
  }
  EXPECT_EQ(Scan(f), live);
  // Records grow past their page's room (into the overflow place), past the inline
  // limit (into chunks) and back, and keep their positions throughout.
  for (size_t varLength : {size_t(3000), size_t(5000), size_t(40000), size_t(10), size_t(0)}) {
    SCOPED_TRACE("variable part of " + std::to_string(varLength));
    for (uint32_t id : {2u, 4u, 150u, 300u}) {
      Bytes rec;
      ASSERT_EQ(f.Get(BTR_OP_GET_EQUAL, rec, 0, IdKey(id), 70000), 0);
      ASSERT_EQ(f.Update(Row(id, varLength)), 0);
      EXPECT_EQ(f.Position(), positions[id - 1]);
      Bytes direct = PositionBuffer(positions[id - 1], 70000);
      ASSERT_EQ(f.Op(BTR_OP_GET_DIRECT, direct, 0), 0);
      EXPECT_EQ(direct, Row(id, varLength));
    }
    EXPECT_EQ(Scan(f), live);
    EXPECT_EQ(GetLe32(f.Stat().data() + 6), uint32_t(live.size()));
  }
  // A position is never given again, also when its page emptied.
  for (uint32_t id = 2; id <= 300; id += 2) {
    Bytes rec;
    ASSERT_EQ(f.Get(BTR_OP_GET_EQUAL, rec, 0, IdKey(id)), 0);
    ASSERT_EQ(f.Delete(), 0);
  }
  EXPECT_TRUE(Scan(f).empty());
  ASSERT_EQ(f.Insert(Row(1)), 0);
  EXPECT_GT(f.Position(), positions.back());
  EXPECT_EQ(StatsOf(path).dataPages, 1u) << "emptied pages are removed";
}

// The number of records Stat gives, however the file keeps it: in meta when every key
// may leave records out, from the entries of a key that holds every record otherwise,
// and from the pages once that key is dropped.
TEST_F(DataPagesTest, TheRecordCountHoldsWhereverItIsKept) {
  struct Case {
    const char* what;
    uint16_t nameFlags;  // key 1 (the name); key 0 is the id
    uint16_t idFlags;
    bool dropId;
  } cases[] = {
      {"a key holds every record", BTR_KEY_DUPLICATES, 0, false},
      {"every key may leave records out", BTR_KEY_DUPLICATES | BTR_KEY_NULL, BTR_KEY_NULL, false},
      {"the key that held every record was dropped", BTR_KEY_DUPLICATES | BTR_KEY_NULL, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = Path("count.dat");
    ASSERT_EQ(CreateFile(path, SpecBuilder(kLength)
                                   .Key(1, 4, BTR_TYPE_INTEGER, c.idFlags)
                                   .Key(5, 20, BTR_TYPE_STRING, c.nameFlags)
                                   .Build()),
              0);
    File f;
    ASSERT_EQ(f.Open(path), 0);
    for (uint32_t id = 1; id <= 100; ++id) ASSERT_EQ(f.Insert(Row(id)), 0);
    for (uint32_t id = 1; id <= 100; id += 3) {
      Bytes rec;
      ASSERT_EQ(f.Get(BTR_OP_GET_EQUAL, rec, 0, IdKey(id)), 0);
      ASSERT_EQ(f.Delete(), 0);
    }
    if (c.dropId) {
      uint32_t len = 0;
      ASSERT_EQ(Call(BTR_OP_DROP_INDEX, f.pos, nullptr, &len, f.key, 255, 0), 0);
    }
    EXPECT_EQ(GetLe32(f.Stat().data() + 6), 66u);
    ASSERT_EQ(f.Insert(Row(500)), 0);
    EXPECT_EQ(GetLe32(f.Stat().data() + 6), 67u);
    f.Close();
    EXPECT_EQ(BTRCHECK(path.c_str(), nullptr, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(unlink(path.c_str()), 0);
  }
}

// End Transaction rewrites each data page once with all of its changes: deletes (of
// whole pages too), records that move to the overflow sub-database and back, variable
// parts that go into chunks and out of them, and new records, over many pages, must all
// land as single calls would leave them.
TEST_F(DataPagesTest, ATransactionsChangesLandOnEveryPageTheyTouch) {
  const std::string path = Make("run.dat", true);
  File f;
  ASSERT_EQ(f.Open(path), 0);
  // Inline and small, inline but too big to share a page with many, chunked.
  const size_t sizes[] = {0, 30, 900, 1000, 3000};
  auto sizeOf = [&](uint32_t id, int round) { return sizes[(id * 7 + round) % 5]; };
  std::map<uint32_t, size_t> model;
  for (uint32_t id = 1; id <= 300; ++id) {
    ASSERT_EQ(f.Insert(Row(id, sizeOf(id, 0))), 0);
    model[id] = sizeOf(id, 0);
  }
  uint32_t next = 301;
  uint32_t len = 0;
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(Call(BTR_OP_BEGIN_TRANSACTION, f.pos, nullptr, &len, f.key, 255, 0), 0);
    for (auto it = model.begin(); it != model.end();) {
      const uint32_t id = it->first;
      Bytes rec;
      ASSERT_EQ(f.Get(BTR_OP_GET_EQUAL, rec, 0, IdKey(id), 70000), 0);
      // In round 2 a run of records goes whole: pages between kept ones empty.
      if ((id * 3 + uint32_t(round)) % 7 == 0 || (round == 2 && id >= 40 && id < 90)) {
        ASSERT_EQ(f.Delete(), 0);
        it = model.erase(it);
        continue;
      }
      if ((id + uint32_t(round)) % 3 != 0) {
        ASSERT_EQ(f.Update(Row(id, sizeOf(id, round))), 0);
        it->second = sizeOf(id, round);
      }
      ++it;
    }
    for (int i = 0; i < 60; ++i, ++next) {
      ASSERT_EQ(f.Insert(Row(next, sizeOf(next, round))), 0);
      model[next] = sizeOf(next, round);
    }
    ASSERT_EQ(Call(BTR_OP_END_TRANSACTION, f.pos, nullptr, &len, f.key, 255, 0), 0);
    std::map<uint32_t, size_t> found;
    Bytes rec;
    for (int16_t s = f.Get(BTR_OP_STEP_FIRST, rec, 0, {}, 70000); s == 0;
         s = f.Get(BTR_OP_STEP_NEXT, rec, 0, {}, 70000)) {
      ASSERT_GE(rec.size(), kLength);
      const uint32_t id = GetLe32(rec.data());
      EXPECT_EQ(rec, Row(id, rec.size() - kLength));
      found[id] = rec.size() - kLength;
    }
    EXPECT_EQ(found, model);
    EXPECT_EQ(GetLe32(f.Stat().data() + 6), model.size());
    EXPECT_EQ(BTRCHECK(path.c_str(), nullptr, nullptr, nullptr, nullptr), 0);
  }
}

// Any byte of a page that is not as its checksums say answers 2 to every read that
// meets the record, and the record is never handed back; records of other pages read.
TEST_F(DataPagesTest, ADamagedDataPageAnswersTwoAndIsNeverHandedBack) {
  // Where the byte goes: in the victim's value, its directory entry, the page header,
  // or its value kept out of the page.
  enum Where { kValue, kEntry, kHeader, kOutside };
  struct Case {
    const char* what;
    Where where;
  } cases[] = {
      {"a byte of a record", kValue},
      {"a byte of the record's directory entry", kEntry},
      {"a byte of the page's header", kHeader},
      {"a byte of a record kept out of its page", kOutside},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto VarLength = [&](uint32_t id) -> size_t {
      return c.where != kOutside ? 0 : id == 100 ? 1024 : 1000;
    };
    const std::string path = Make("damaged.dat", true);
    uint32_t victim = 0, other = 0;
    {
      File f;
      ASSERT_EQ(f.Open(path), 0);
      for (uint32_t id = 1; id <= 200; ++id) {
        // For the last case records with variable parts fill the page past its room
        // before 100 comes, whose part stays inline: 100 is kept out of the page.
        ASSERT_EQ(f.Insert(Row(id, VarLength(id))), 0);
        if (id == 100) victim = f.Position();
        if (id == 1) other = f.Position();
      }
    }
    const uint32_t slots = SlotsPerPage(path);
    ASSERT_GT(slots, 2u);
    ASSERT_NE(victim / slots, other / slots);
    EditPages(path, [&](MDB_txn* txn, MDB_dbi pages, MDB_dbi) {
      MDB_dbi dbi = pages;
      uint32_t key = victim / slots;
      if (c.where == kOutside) {
        ASSERT_EQ(mdb_dbi_open(txn, "over", MDB_INTEGERKEY, &dbi), 0);
        key = victim;
      }
      MDB_val k{4, &key}, v;
      ASSERT_EQ(mdb_get(txn, dbi, &k, &v), 0);
      Bytes bytes(static_cast<uint8_t*>(v.mv_data), static_cast<uint8_t*>(v.mv_data) + v.mv_size);
      size_t at = bytes.size() - 10;
      if (c.where != kOutside) {
        std::vector<PageRecord> records = DecodePage(v);
        size_t i = 0, start = 8 + 8 * records.size();
        for (; records[i].slot != victim % slots; ++i) start += records[i].value.size();
        at = c.where == kValue ? start + 50 : c.where == kEntry ? 8 + 8 * i + 2 : 4;
      }
      bytes[at] ^= 0x5A;
      MDB_val out{bytes.size(), bytes.data()};
      ASSERT_EQ(mdb_put(txn, dbi, &k, &out, 0), 0);
    });
    File f;
    ASSERT_EQ(f.Open(path), 0);
    Bytes rec;
    EXPECT_EQ(f.Get(BTR_OP_GET_EQUAL, rec, 0, IdKey(100), 70000), BTR_STATUS_IO_ERROR);
    EXPECT_NE(rec, Row(100, VarLength(100)));
    Bytes direct = PositionBuffer(victim, 70000);
    EXPECT_EQ(f.Op(BTR_OP_GET_DIRECT, direct, -1), BTR_STATUS_IO_ERROR);
    // Key order is position order here: Get Next from the page before on meets it.
    const uint32_t before = victim / slots * slots - 1;
    ASSERT_EQ(f.Get(BTR_OP_GET_EQUAL, rec, 0, IdKey(before)), 0);
    int16_t next = 0;
    while (next == 0 && GetLe32(rec.data()) < 100) next = f.Get(BTR_OP_GET_NEXT, rec, 0, {}, 70000);
    EXPECT_EQ(next, BTR_STATUS_IO_ERROR);
    int16_t s = f.Get(BTR_OP_STEP_FIRST, rec, 0, {}, 70000);
    while (s == 0) s = f.Get(BTR_OP_STEP_NEXT, rec, 0, {}, 70000);
    EXPECT_EQ(s, BTR_STATUS_IO_ERROR) << "a physical scan meets it";
    // An extended step over the file meets it too.
    ASSERT_EQ(f.Get(BTR_OP_STEP_FIRST, rec, 0), 0);
    Bytes ext(64000, 0);
    const uint8_t request[] = {22, 0, 'E', 'G', 0xFF, 0x0F, 0, 0, 0xFF, 0x7F, 1, 0, 4, 0, 0, 0};
    std::memcpy(ext.data(), request, sizeof request);
    PutLe16(ext.data(), sizeof request);
    EXPECT_EQ(f.Op(BTR_OP_STEP_NEXT_EXTENDED, ext, 0), BTR_STATUS_IO_ERROR);
    ASSERT_EQ(f.Get(BTR_OP_GET_EQUAL, rec, 0, IdKey(1)), 0) << "another page reads";
    EXPECT_EQ(rec, Row(1, VarLength(1)));
    EXPECT_EQ(BTRCHECK(path.c_str(), nullptr, nullptr, nullptr, nullptr), BTR_STATUS_IO_ERROR);
    f.Close();
    ASSERT_EQ(unlink(path.c_str()), 0);
  }
}

// Rewrites a file in the first format, as the engine wrote files before data pages:
// one LMDB value per record ("records": native position -> record value), no slots or
// count in meta. The indexes and chunks are the same in both.
void ToFirstFormat(const std::string& path) {
  EditPages(path, [](MDB_txn* txn, MDB_dbi pages, MDB_dbi meta) {
    MDB_val sk{5, const_cast<char*>("slots")}, sv;
    ASSERT_EQ(mdb_get(txn, meta, &sk, &sv), 0);
    const uint32_t slots = GetLe32(static_cast<const uint8_t*>(sv.mv_data));
    MDB_dbi records = 0;
    ASSERT_EQ(mdb_dbi_open(txn, "records", MDB_CREATE | MDB_INTEGERKEY, &records), 0);
    MDB_cursor* c = nullptr;
    ASSERT_EQ(mdb_cursor_open(txn, pages, &c), 0);
    std::vector<std::pair<uint32_t, Bytes>> all;
    MDB_val k, v;
    for (int rc = mdb_cursor_get(c, &k, &v, MDB_FIRST); rc == 0;
         rc = mdb_cursor_get(c, &k, &v, MDB_NEXT)) {
      uint32_t number;
      std::memcpy(&number, k.mv_data, 4);
      for (PageRecord& r : DecodePage(v)) all.emplace_back(number * slots + r.slot, r.value);
    }
    mdb_cursor_close(c);
    for (auto& [pos, value] : all) {
      ASSERT_FALSE(value.empty()) << "no record is kept out of its page here";
      MDB_val key{4, &pos}, val{value.size(), value.data()};
      ASSERT_EQ(mdb_put(txn, records, &key, &val, 0), 0);
    }
    ASSERT_EQ(mdb_drop(txn, pages, 1), 0);
    MDB_dbi over = 0;
    ASSERT_EQ(mdb_dbi_open(txn, "over", MDB_INTEGERKEY, &over), 0);
    ASSERT_EQ(mdb_drop(txn, over, 1), 0);
    uint8_t one[4] = {1, 0, 0, 0};
    MDB_val fk{6, const_cast<char*>("format")}, fv{4, one};
    ASSERT_EQ(mdb_put(txn, meta, &fk, &fv, 0), 0);
    MDB_val slotsKey{5, const_cast<char*>("slots")};
    ASSERT_EQ(mdb_del(txn, meta, &slotsKey, nullptr), 0);
  });
}

void Collect(void* lines, const char* line) {
  static_cast<std::vector<std::string>*>(lines)->push_back(line);
}

// A file of the first format is refused at Open with 30; the check reads it, and its
// salvage writes every record into a file of the current format: `btrv recover old.dat
// new.dat` converts a file.
TEST_F(DataPagesTest, AFileOfTheFirstFormatIsRefusedAndItsSalvageConvertsIt) {
  const std::string path = Make("old.dat", true);
  {
    File f;
    ASSERT_EQ(f.Open(path), 0);
    for (uint32_t id = 1; id <= 120; ++id) {
      ASSERT_EQ(f.Insert(Row(id, id == 7 ? 40000 : id % 5)), 0);
      if (id % 3 == 0) {
        ASSERT_EQ(f.Delete(), 0);
      }
    }
  }
  ToFirstFormat(path);
  File f;
  EXPECT_EQ(f.Open(path), BTR_STATUS_NOT_A_RECORD_FILE);
  std::vector<std::string> lines;
  BTR_CHECK_SUMMARY summary{};
  const std::string copy = Path("new.dat");
  EXPECT_EQ(BTRCHECK(path.c_str(), copy.c_str(), Collect, &lines, &summary), BTR_STATUS_IO_ERROR);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("first format"), std::string::npos) << lines[0];
  EXPECT_EQ(summary.records, 80u);
  EXPECT_EQ(summary.salvaged, 80u);
  EXPECT_EQ(f.Open(path), BTR_STATUS_NOT_A_RECORD_FILE) << "the check did not open it for others";
  EXPECT_EQ(BTRCHECK(copy.c_str(), nullptr, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(f.Open(copy), 0);
  EXPECT_EQ(GetLe32(f.Stat().data() + 6), 80u);
  for (uint32_t id = 1; id <= 120; ++id) {
    Bytes rec;
    int16_t s = f.Get(BTR_OP_GET_EQUAL, rec, 0, IdKey(id), 70000);
    if (id % 3 == 0) {
      EXPECT_EQ(s, BTR_STATUS_KEY_NOT_FOUND);
    } else {
      ASSERT_EQ(s, 0) << id;
      EXPECT_EQ(rec, Row(id, id == 7 ? 40000 : id % 5));
    }
  }
  ASSERT_EQ(f.Insert(Row(500)), 0) << "the copy takes writes";
}

// 10^5 inserts and deletes in random order. A page keeps its live records only and an
// emptied page goes, so the records' pages hold at most one page per live record
// (what a physical scan reads is bounded by the live records, never by the history),
// and the file stays within twice the size of a fresh file of the same records, plus
// the part of the file LMDB keeps for pages freed by the last commits.
TEST_F(DataPagesTest, ChurnKeepsTheFileAndTheScanBoundedByTheLiveRecords) {
  const std::string path = Make("churn.dat", false);
  File f;
  ASSERT_EQ(f.Open(path), 0);
  std::mt19937 random(7);
  std::vector<uint32_t> live;
  uint32_t next = 1;
  constexpr int kOperations = 100000;
  for (int i = 0; i < kOperations; ++i) {
    // Inserts outweigh deletes a little: the file ends with some ten thousand records
    // spread over every part of its history.
    if (live.empty() || random() % 100 < 55) {
      ASSERT_EQ(f.Insert(Row(next)), 0);
      live.push_back(next++);
    } else {
      size_t at = random() % live.size();
      Bytes rec;
      ASSERT_EQ(f.Get(BTR_OP_GET_EQUAL, rec, 0, IdKey(live[at])), 0);
      ASSERT_EQ(f.Delete(), 0);
      live[at] = live.back();
      live.pop_back();
    }
  }
  EXPECT_EQ(Scan(f).size(), live.size());
  f.Close();
  const StoreStats churned = StatsOf(path);

  // The same records written afresh, one after the other.
  const std::string fresh = Make("fresh.dat", false);
  {
    File g;
    ASSERT_EQ(g.Open(fresh), 0);
    std::sort(live.begin(), live.end());
    for (uint32_t id : live) ASSERT_EQ(g.Insert(Row(id)), 0);
  }
  const StoreStats dense = StatsOf(fresh);
  // A data page's bytes: 8 of header, then per record 8 of directory and its value
  // (the version and the 100 bytes).
  const size_t liveBytes = churned.dataPages * 8 + live.size() * (8 + 4 + kLength);
  const size_t livePages = (liveBytes + 4095) / 4096;
  std::printf("live records %zu in %zu data pages (%zu pages' worth of bytes): %zu LMDB pages "
              "(fresh %zu), file %zu pages (fresh %zu)\n",
              live.size(), churned.dataPages, livePages, churned.lmdbPages, dense.lmdbPages,
              churned.filePages, dense.filePages);
  // A scan reads one data page per live record at most, never the pages of records long
  // deleted.
  EXPECT_LE(churned.dataPages, live.size());
  // A page holds its live records only, inside LMDB's leaf pages, which LMDB keeps at
  // least a quarter full: at most four times the live bytes, plus the branch pages.
  // (Measured: 2.6 times, against 1.0 for the fresh file.)
  EXPECT_LE(churned.lmdbPages, 4 * livePages + 16);
  // The file: the records' pages, the indexes and LMDB's free pages. (Measured: 2.0
  // times.)
  EXPECT_LE(churned.filePages, 2 * dense.filePages + 64);
}

}  // namespace
}  // namespace wbtrv_test
