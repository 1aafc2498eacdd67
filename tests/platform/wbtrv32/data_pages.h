// The engine's data pages as the tests read and write them with LMDB alone, to craft
// what a writer that knows the layout (platform/wbtrv32/records.h) could leave in a
// file: a page's directory, its record values and their CRC-32C checksums.
#pragma once

#include <lmdb.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "tests/platform/wbtrv32/engine_fixture.h"

namespace wbtrv_test {

inline uint32_t Crc32c(const uint8_t* p, size_t n) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ ((c & 1) ? 0x82F63B78u : 0);
      t[i] = c;
    }
    return t;
  }();
  uint32_t crc = ~0u;
  for (size_t i = 0; i < n; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// One record of a page: its slot and value (empty: kept out of the page).
struct PageRecord {
  uint16_t slot = 0;
  Bytes value;
};

inline std::vector<PageRecord> DecodePage(const MDB_val& v) {
  const auto* p = static_cast<const uint8_t*>(v.mv_data);
  const size_t count = GetLe16(p + 4);
  std::vector<PageRecord> out;
  size_t start = 8 + 8 * count;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* e = p + 8 + 8 * i;
    size_t end = GetLe16(e + 2);
    out.push_back({GetLe16(e), Bytes(p + start, p + end)});
    start = end;
  }
  return out;
}

// The page with every checksum as the engine writes it.
inline Bytes EncodePage(const std::vector<PageRecord>& records) {
  Bytes page(8 + 8 * records.size());
  PutLe16(page.data() + 4, uint16_t(records.size()));
  for (size_t i = 0; i < records.size(); ++i) {
    const PageRecord& r = records[i];
    page.insert(page.end(), r.value.begin(), r.value.end());
    uint8_t* e = page.data() + 8 + 8 * i;
    PutLe16(e, r.slot);
    PutLe16(e + 2, uint16_t(page.size()));
    PutLe32(e + 4, r.value.empty() ? 0 : Crc32c(r.value.data(), r.value.size()));
  }
  PutLe32(page.data(), Crc32c(page.data() + 4, 4 + 8 * records.size()));
  return page;
}

// Edits the file with LMDB directly, as a crafted file would be made: runs edit in a
// write transaction, committed afterwards. The engine must not have the file open in this
// process meanwhile (two environments in one process on one file would share its locks).
inline void EditWithLmdb(const std::string& path, const std::function<void(MDB_txn*)>& edit) {
  MDB_env* env = nullptr;
  ASSERT_EQ(mdb_env_create(&env), 0);
  mdb_env_set_maxdbs(env, 200);
  mdb_env_set_mapsize(env, size_t(256) << 20);
  ASSERT_EQ(mdb_env_open(env, path.c_str(), MDB_NOSUBDIR, 0644), 0);
  MDB_txn* txn = nullptr;
  ASSERT_EQ(mdb_txn_begin(env, nullptr, 0, &txn), 0);
  edit(txn);
  ASSERT_EQ(mdb_txn_commit(txn), 0);
  mdb_env_close(env);
}

// The same, edit given the file's data pages and meta sub-databases.
inline void EditPages(const std::string& path,
                      const std::function<void(MDB_txn*, MDB_dbi pages, MDB_dbi meta)>& edit) {
  EditWithLmdb(path, [&](MDB_txn* txn) {
    MDB_dbi pages = 0, meta = 0;
    ASSERT_EQ(mdb_dbi_open(txn, "pages", MDB_INTEGERKEY, &pages), 0);
    ASSERT_EQ(mdb_dbi_open(txn, "meta", 0, &meta), 0);
    edit(txn, pages, meta);
  });
}

// Rewrites, checksums and all, every record value in the file's pages that change
// changes (returns true for).
inline void RewriteRecords(const std::string& path, const std::function<bool(Bytes&)>& change) {
  EditPages(path, [&](MDB_txn* txn, MDB_dbi pages, MDB_dbi) {
    MDB_cursor* c = nullptr;
    ASSERT_EQ(mdb_cursor_open(txn, pages, &c), 0);
    MDB_val k, v;
    std::vector<std::pair<uint32_t, Bytes>> changed;
    for (int rc = mdb_cursor_get(c, &k, &v, MDB_FIRST); rc == 0;
         rc = mdb_cursor_get(c, &k, &v, MDB_NEXT)) {
      std::vector<PageRecord> records = DecodePage(v);
      bool any = false;
      for (PageRecord& r : records) any = (!r.value.empty() && change(r.value)) || any;
      uint32_t number;
      std::memcpy(&number, k.mv_data, 4);
      if (any) changed.emplace_back(number, EncodePage(records));
    }
    mdb_cursor_close(c);
    for (auto& [number, page] : changed) {
      MDB_val key{4, &number}, value{page.size(), page.data()};
      ASSERT_EQ(mdb_put(txn, pages, &key, &value, 0), 0);
    }
  });
}

// Puts value as the record value of position pos (a record there is replaced), inside
// an EditPages transaction.
inline void PutRecordValue(MDB_txn* txn, MDB_dbi pages, MDB_dbi meta, uint32_t pos,
                           const Bytes& value) {
  MDB_val sk{5, const_cast<char*>("slots")}, sv;
  ASSERT_EQ(mdb_get(txn, meta, &sk, &sv), 0);
  const uint32_t slots = GetLe32(static_cast<const uint8_t*>(sv.mv_data));
  uint32_t number = pos / slots;
  const uint16_t slot = uint16_t(pos % slots);
  MDB_val k{4, &number}, v;
  std::vector<PageRecord> records;
  if (mdb_get(txn, pages, &k, &v) == 0) records = DecodePage(v);
  auto at = records.begin();
  while (at != records.end() && at->slot < slot) ++at;
  if (at != records.end() && at->slot == slot) {
    at->value = value;
  } else {
    records.insert(at, PageRecord{slot, value});
  }
  Bytes page = EncodePage(records);
  MDB_val out{page.size(), page.data()};
  ASSERT_EQ(mdb_put(txn, pages, &k, &out, 0), 0);
}

// The file's slots per data page.
inline uint32_t SlotsPerPage(const std::string& path) {
  uint32_t slots = 0;
  EditPages(path, [&](MDB_txn* txn, MDB_dbi, MDB_dbi meta) {
    MDB_val k{5, const_cast<char*>("slots")}, v;
    ASSERT_EQ(mdb_get(txn, meta, &k, &v), 0);
    slots = GetLe32(static_cast<const uint8_t*>(v.mv_data));
  });
  return slots;
}

}  // namespace wbtrv_test
