// The work a transaction costs in its write set, counted as the write set's key
// comparisons: an insert once scanned every entry of its value in a key with duplicates,
// so that a load of many records sharing one value grew with the square of their number;
// a search stepped over every stored entry the transaction had removed before it.
#include <gtest/gtest.h>

#include <string>

#include "platform/wbtrv32/handles.h"
#include "platform/wbtrv32/overlay.h"
#include "platform/wbtrv32/txn.h"
#include "tests/platform/wbtrv32/engine_fixture.h"

namespace wbtrv {
namespace {

using wbtrv_test::Bytes;
using wbtrv_test::SpecBuilder;

class WriteSetWorkTest : public wbtrv_test::EngineTest {
 protected:
  // A new file of records with a unique integer id (key 0) and a name with duplicates
  // (key 1), open in f.
  void Create(wbtrv_test::File& f) {
    std::string path = Path("work" + std::to_string(++files_) + ".dat");
    ASSERT_EQ(wbtrv_test::CreateFile(path, SpecBuilder(16)
                                               .Key(1, 4, BTR_TYPE_INTEGER)
                                               .Key(5, 8, BTR_TYPE_STRING, BTR_KEY_DUPLICATES)
                                               .Build()),
              0);
    ASSERT_EQ(f.Open(path), 0);
  }
  static Bytes Record(size_t id) {
    Bytes rec = wbtrv_test::Record(16, 4, "same");
    wbtrv_test::PutLe32(rec.data(), uint32_t(id));
    return rec;
  }
  static int16_t Txn(uint16_t op) {
    uint32_t len = 0;
    uint8_t none[BTR_POS_BLOCK_SIZE] = {};
    return BTRCALL(op, none, nullptr, &len, nullptr, 0, 0);
  }
  // The default client's write set of f's file, in its transaction.
  static const WriteSet* WriteSetOf(wbtrv_test::File& f) {
    HandleLease lease;
    EXPECT_EQ(HandleTable::Get().Lease(f.pos, ClientKey{}, &lease), 0);
    std::shared_ptr<Transaction> txn = Transactions::Get().Of(ClientKey{});
    WriteSet* ws = txn ? txn->Find(lease->file.get()) : nullptr;
    EXPECT_NE(ws, nullptr);
    return ws;
  }
  // Its key comparisons so far.
  static uint64_t Comparisons(wbtrv_test::File& f) {
    const WriteSet* ws = WriteSetOf(f);
    return ws ? ws->comparisons() : 0;
  }
  // A new file of records with a variable part and a unique integer id (key 0), open in
  // f, holding Record(1) with varLength bytes of variable part; the record made current
  // in a transaction begun. Returns the record.
  Bytes GrowingRecord(wbtrv_test::File& f, size_t varLength) {
    std::string path = Path("grow" + std::to_string(++files_) + ".dat");
    EXPECT_EQ(wbtrv_test::CreateFile(path, SpecBuilder(kFixed, 4096, BTR_FILE_VAR_RECS)
                                               .Key(1, 4, BTR_TYPE_INTEGER)
                                               .Build()),
              0);
    EXPECT_EQ(f.Open(path), 0);
    Bytes rec = Record(1);
    rec.resize(kFixed + varLength, 7);
    EXPECT_EQ(f.Insert(rec), 0);
    EXPECT_EQ(Txn(BTR_OP_BEGIN_TRANSACTION), 0);
    Bytes got;
    EXPECT_EQ(f.Get(BTR_OP_GET_EQUAL, got, 0, IdKey(1), rec.size()), 0);
    return rec;
  }
  static Bytes IdKey(uint32_t id) {
    Bytes key(4, 0);
    wbtrv_test::PutLe32(key.data(), id);
    return key;
  }
  static constexpr uint16_t kFixed = 16;
  // The bytes of records its writes have copied.
  static uint64_t CopiedBytes(wbtrv_test::File& f) {
    const WriteSet* ws = WriteSetOf(f);
    return ws ? ws->copiedBytes : 0;
  }
  // The bytes its arena has handed out.
  static size_t ArenaBytes(wbtrv_test::File& f) {
    const WriteSet* ws = WriteSetOf(f);
    return ws ? ws->arena.bytes() : 0;
  }

  // Per record, in one transaction: n inserts of records sharing one value of key 1,
  // then a Get Equal and Delete of every other one.
  double InsertWork(size_t n) {
    wbtrv_test::File f;
    Create(f);
    EXPECT_EQ(Txn(BTR_OP_BEGIN_TRANSACTION), 0);
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(f.Insert(Record(i)), 0);
    for (size_t i = 0; i < n; i += 2) {
      Bytes rec, id(4, 0);
      wbtrv_test::PutLe32(id.data(), uint32_t(i));
      EXPECT_EQ(f.Get(BTR_OP_GET_EQUAL, rec, 0, id), 0);
      EXPECT_EQ(f.Delete(), 0);
    }
    uint64_t work = Comparisons(f);
    EXPECT_EQ(Txn(BTR_OP_END_TRANSACTION), 0);
    // One value, n / 2 records left.
    Bytes stat = f.Stat();
    EXPECT_EQ(wbtrv_test::GetLe32(stat.data() + 6), n / 2);
    EXPECT_EQ(wbtrv_test::GetLe32(stat.data() + 32 + 6), 1u);
    return double(work) / double(n);
  }

  // Per record: n records stored, then deleted in one transaction by Get First and
  // Delete, over and over, in the order of key 0 or of key 1.
  double EmptyingWork(size_t n, int8_t keyNum) {
    wbtrv_test::File f;
    Create(f);
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(f.Insert(Record(i)), 0);
    EXPECT_EQ(Txn(BTR_OP_BEGIN_TRANSACTION), 0);
    Bytes rec;
    for (size_t i = 0; i < n; ++i) {
      EXPECT_EQ(f.Get(BTR_OP_GET_FIRST, rec, keyNum), 0);
      EXPECT_EQ(f.Delete(), 0);
    }
    EXPECT_EQ(f.Get(BTR_OP_GET_FIRST, rec, keyNum), BTR_STATUS_END_OF_FILE);
    uint64_t work = Comparisons(f);
    EXPECT_EQ(Txn(BTR_OP_END_TRANSACTION), 0);
    EXPECT_EQ(wbtrv_test::GetLe32(f.Stat().data() + 6), 0u);
    return double(work) / double(n);
  }

  int files_ = 0;
};

// Ten times the records: a few more comparisons per search, not ten times the work.
TEST_F(WriteSetWorkTest, ARecordCostsLogarithmicWorkHoweverManyShareItsValue) {
  double small = InsertWork(2000);
  double large = InsertWork(20000);
  ASSERT_GT(small, 0);
  EXPECT_LT(large, 2 * small) << "per record: " << small << " for 2,000, " << large
                              << " for 20,000";
}

TEST_F(WriteSetWorkTest, TakingTheFirstRecordDoesNotStepOverEveryEarlierDeletion) {
  for (int8_t keyNum : {0, 1}) {
    SCOPED_TRACE(keyNum);
    double small = EmptyingWork(2000, keyNum);
    double large = EmptyingWork(20000, keyNum);
    ASSERT_GT(small, 0);
    EXPECT_LT(large, 2 * small) << "per record: " << small << " for 2,000, " << large
                                << " for 20,000";
  }
}

// A record whose variable part grows update by update in one transaction: the write
// set's arena frees nothing, so each new length must not cost a whole new copy.
TEST_F(WriteSetWorkTest, ARecordGrowingInATransactionCostsRoomInProportionToItsLength) {
  wbtrv_test::File f;
  Bytes rec = GrowingRecord(f, 0);
  Bytes key = IdKey(1), got;
  constexpr size_t kStep = 1000, kSteps = 60;
  size_t before = 0;
  for (size_t i = 1; i <= kSteps; ++i) {
    rec.resize(kFixed + i * kStep, uint8_t(i));
    ASSERT_EQ(f.Update(rec), 0) << i;
    if (i == 1) before = ArenaBytes(f);  // the write set is made by the first write
  }
  const size_t grown = ArenaBytes(f) - before;
  ASSERT_EQ(Txn(BTR_OP_END_TRANSACTION), 0);
  // Exact room each time would be about kSteps / 2 times the final length.
  EXPECT_LT(grown, 4 * rec.size()) << "arena bytes for a record of " << rec.size();
  ASSERT_EQ(f.Get(BTR_OP_GET_EQUAL, got, 0, key, rec.size()), 0);
  EXPECT_EQ(got, rec);
}

// A variable part appended to chunk by chunk in one transaction (Update Chunk at the
// record's end), with an overwrite of its first bytes now and then: each write copies the
// bytes it writes, not the record, so the whole costs in proportion to the final length
// (appending with copies of the record would cost kSteps / 2 times it).
TEST_F(WriteSetWorkTest, AppendingChunksInATransactionCostsTheBytesTheyAdd) {
  wbtrv_test::File f;
  Bytes rec = GrowingRecord(f, 5000);  // stored with a variable part of its own
  Bytes key = IdKey(1), got;
  constexpr size_t kStep = 1000, kSteps = 200;
  auto updateChunk = [&](uint32_t offset, const Bytes& data) {
    Bytes req(8 + 12, 0);  // random chunks: one descriptor, then its bytes
    wbtrv_test::PutLe32(req.data(), 0x80000000u);
    wbtrv_test::PutLe32(req.data() + 4, 1);
    wbtrv_test::PutLe32(req.data() + 8, offset);
    wbtrv_test::PutLe32(req.data() + 12, uint32_t(data.size()));
    req.insert(req.end(), data.begin(), data.end());
    return f.Op(BTR_OP_UPDATE_CHUNK, req, -2);
  };
  for (size_t i = 1; i <= kSteps; ++i) {
    Bytes piece(kStep, uint8_t(i));
    ASSERT_EQ(updateChunk(uint32_t(rec.size()), piece), 0) << i;
    rec.insert(rec.end(), piece.begin(), piece.end());
    if (i % 50 == 0) {
      Bytes head(10, uint8_t(200 + i / 50));
      ASSERT_EQ(updateChunk(kFixed, head), 0) << i;
      std::copy(head.begin(), head.end(), rec.begin() + kFixed);
    }
  }
  const uint64_t copied = CopiedBytes(f);
  ASSERT_EQ(f.Get(BTR_OP_GET_EQUAL, got, 0, key, rec.size()), 0);
  EXPECT_EQ(got, rec) << "as the transaction sees it";
  ASSERT_EQ(Txn(BTR_OP_END_TRANSACTION), 0);
  EXPECT_LT(copied, 4 * rec.size()) << "bytes copied for a record of " << rec.size();
  ASSERT_EQ(f.Get(BTR_OP_GET_EQUAL, got, 0, key, rec.size()), 0);
  EXPECT_EQ(got, rec);
}

}  // namespace
}  // namespace wbtrv
