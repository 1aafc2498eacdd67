// The work a transaction's writes cost in its write set, counted as the write set's key
// comparisons: an insert once scanned every entry of its value in a key with duplicates,
// so that a load of many records sharing one value grew with the square of their number.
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
  // The write set's comparisons per record of one transaction that inserts n records with
  // the same value of key 1 and then deletes every other one of them.
  double WorkPerRecord(size_t n) {
    std::string path = Path("work" + std::to_string(n) + ".dat");
    EXPECT_EQ(wbtrv_test::CreateFile(path, SpecBuilder(16)
                                               .Key(1, 4, BTR_TYPE_INTEGER)
                                               .Key(5, 8, BTR_TYPE_STRING, BTR_KEY_DUPLICATES)
                                               .Build()),
              0);
    wbtrv_test::File f;
    EXPECT_EQ(f.Open(path), 0);
    uint32_t len = 0;
    uint8_t none[BTR_POS_BLOCK_SIZE] = {};
    EXPECT_EQ(BTRCALL(BTR_OP_BEGIN_TRANSACTION, none, nullptr, &len, nullptr, 0, 0), 0);
    for (size_t i = 0; i < n; ++i) {
      Bytes rec = wbtrv_test::Record(16, 4, "same");
      wbtrv_test::PutLe32(rec.data(), uint32_t(i));
      EXPECT_EQ(f.Insert(rec), 0);
    }
    for (size_t i = 0; i < n; i += 2) {
      Bytes rec, id(4, 0);
      wbtrv_test::PutLe32(id.data(), uint32_t(i));
      EXPECT_EQ(f.Get(BTR_OP_GET_EQUAL, rec, 0, id), 0);
      EXPECT_EQ(f.Delete(), 0);
    }
    uint64_t comparisons = 0;
    {
      HandleLease lease;
      EXPECT_EQ(HandleTable::Get().Lease(f.pos, ClientKey{}, &lease), 0);
      std::shared_ptr<Transaction> txn = Transactions::Get().Of(ClientKey{});
      WriteSet* ws = txn ? txn->Find(lease->file.get()) : nullptr;
      EXPECT_NE(ws, nullptr);
      if (ws) comparisons = ws->comparisons();
    }
    EXPECT_EQ(BTRCALL(BTR_OP_END_TRANSACTION, none, nullptr, &len, nullptr, 0, 0), 0);
    // One value, n / 2 records left.
    Bytes stat = f.Stat();
    EXPECT_EQ(wbtrv_test::GetLe32(stat.data() + 6), n / 2);
    EXPECT_EQ(wbtrv_test::GetLe32(stat.data() + 32 + 6), 1u);
    return double(comparisons) / double(n);
  }
};

TEST_F(WriteSetWorkTest, ARecordCostsLogarithmicWorkHoweverManyShareItsValue) {
  double small = WorkPerRecord(2000);
  double large = WorkPerRecord(20000);
  ASSERT_GT(small, 0);
  // Ten times the records: a few more comparisons per search, not ten times the work.
  EXPECT_LT(large, 2 * small) << "per record: " << small << " for 2,000, " << large
                              << " for 20,000";
}

}  // namespace
}  // namespace wbtrv
