// Gets on keys, steps in physical order, Get Direct, Get Position and percentages.
#include "tests/platform/wbtrv32/engine_fixture.h"

namespace wbtrv_test {
namespace {

// Records of 16 bytes: a 4-byte integer key 0 at offset 0 (unique), an 8-byte string
// key 1 at offset 4 with duplicates.
class NavigationTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    path_ = Path("nav.dat");
    // Key takes a 1-based position, so Key(5, 8) covers offsets 4 to 11, right behind the id.
    // Bytes 12 to 15 belong to no key.
    ASSERT_EQ(CreateFile(path_, SpecBuilder(16)
                                    .Key(1, 4, BTR_TYPE_INTEGER)
                                    .Key(5, 8, BTR_TYPE_STRING, BTR_KEY_DUPLICATES)
                                    .Build()),
              0);
    ASSERT_EQ(file_.Open(path_), 0);
  }
  Bytes Rec(int32_t id, const std::string& name) {
    Bytes rec = Record(16, 4, name);
    PutLe32(rec.data(), uint32_t(id));
    return rec;
  }
  Bytes IdKey(int32_t id) {
    Bytes k(4);
    PutLe32(k.data(), uint32_t(id));
    return k;
  }
  int32_t IdOf(const Bytes& rec) { return int32_t(GetLe32(rec.data())); }

  std::string path_;
  File file_;
};

TEST_F(NavigationTest, KeySearchesLandWhereTheRecordManagerDocuments) {
  // The gaps of ten let the table search for values no record has: 19, 21 and 25 fall between
  // records, so each operation has to pick a side or fail.
  for (int id : {10, 20, 30}) ASSERT_EQ(file_.Insert(Rec(id, "n")), 0);
  // In rows with a failing status, found is a filler and isn't compared. An equal search that
  // misses gives 4; a search that runs off either end of the key gives 9, as Greater than 30 and
  // Less than 10 do.
  struct Case {
    uint16_t op;
    int32_t key;
    int16_t status;
    int32_t found;
  } cases[] = {
      {BTR_OP_GET_EQUAL, 20, 0, 20},
      {BTR_OP_GET_EQUAL, 25, 4, 0},
      {BTR_OP_GET_GREATER, 20, 0, 30},
      {BTR_OP_GET_GREATER, 30, 9, 0},
      {BTR_OP_GET_GREATER_OR_EQUAL, 20, 0, 20},
      {BTR_OP_GET_GREATER_OR_EQUAL, 21, 0, 30},
      {BTR_OP_GET_LESS, 20, 0, 10},
      {BTR_OP_GET_LESS, 10, 9, 0},
      {BTR_OP_GET_LESS_OR_EQUAL, 20, 0, 20},
      {BTR_OP_GET_LESS_OR_EQUAL, 19, 0, 10},
      {BTR_OP_GET_FIRST, 0, 0, 10},
      {BTR_OP_GET_LAST, 0, 0, 30},
  };
  for (const Case& c : cases) {
    Bytes rec;
    EXPECT_EQ(file_.Get(c.op, rec, 0, IdKey(c.key)), c.status) << c.op << " " << c.key;
    if (c.status == 0) {
      ASSERT_EQ(rec.size(), 16u);
      EXPECT_EQ(IdOf(rec), c.found) << c.op << " " << c.key;
      // After a hit the key buffer no longer holds what was searched for: Greater than 20 must
      // leave 30 there.
      EXPECT_EQ(GetLe32(file_.key), uint32_t(c.found)) << "key buffer holds the record's key";
    }
  }
}

TEST_F(NavigationTest, NextAndPreviousWalkTheKeyAndStopAtItsEnds) {
  for (int id : {3, 1, 2}) ASSERT_EQ(file_.Insert(Rec(id, "x")), 0);
  Bytes rec;
  ASSERT_EQ(file_.Get(BTR_OP_GET_FIRST, rec, 0), 0);
  std::vector<int32_t> seen{IdOf(rec)};
  while (file_.Get(BTR_OP_GET_NEXT, rec, 0) == 0) seen.push_back(IdOf(rec));
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 2, 3}));
  // The loop already ended on a failed Get Next. A second one must give 9 again, not 8: reaching
  // the end keeps the position, so Get Previous can go from 3 back to 2.
  EXPECT_EQ(file_.Get(BTR_OP_GET_NEXT, rec, 0), 9) << "stays at the end";
  ASSERT_EQ(file_.Get(BTR_OP_GET_PREVIOUS, rec, 0), 0);
  EXPECT_EQ(IdOf(rec), 2) << "end of file leaves the last record current";
}

TEST_F(NavigationTest, DuplicatesComeInInsertionOrder) {
  const char* names[] = {"bb", "aa", "bb", "cc", "bb"};
  for (int i = 0; i < 5; ++i) ASSERT_EQ(file_.Insert(Rec(i, names[i]), 1), 0);
  Bytes rec;
  // The ids follow the insertion order: bb has 0, 2 and 4, aa has 1, cc has 3. Get Equal lands on
  // the first bb and Get Next runs through the others and on into cc; aa sorts before them and is
  // not met.
  ASSERT_EQ(file_.Get(BTR_OP_GET_EQUAL, rec, 1, Record(8, 0, "bb")), 0);
  std::vector<int32_t> ids{IdOf(rec)};
  while (file_.Get(BTR_OP_GET_NEXT, rec, 1) == 0) ids.push_back(IdOf(rec));
  EXPECT_EQ(ids, (std::vector<int32_t>{0, 2, 4, 3}));
  ASSERT_EQ(file_.Get(BTR_OP_GET_LESS_OR_EQUAL, rec, 1, Record(8, 0, "bb")), 0);
  EXPECT_EQ(IdOf(rec), 4) << "the last of equal keys";
  ASSERT_EQ(file_.Get(BTR_OP_GET_GREATER, rec, 1, Record(8, 0, "bb")), 0);
  EXPECT_EQ(IdOf(rec), 3);
}

TEST_F(NavigationTest, CurrencyRules) {
  Bytes rec;
  EXPECT_EQ(file_.Get(BTR_OP_GET_NEXT, rec, 0), 8) << "no position yet";
  EXPECT_EQ(file_.Get(BTR_OP_GET_FIRST, rec, 0), 9) << "empty file";
  for (int id : {1, 2}) ASSERT_EQ(file_.Insert(Rec(id, "x")), 0);
  ASSERT_EQ(file_.Get(BTR_OP_GET_FIRST, rec, 0), 0);
  EXPECT_EQ(file_.Get(BTR_OP_GET_NEXT, rec, 1), 7) << "key changed";
  // The handle still stands on key 0, yet a key number the file lacks gives 6 and not 7, so that
  // check takes precedence.
  EXPECT_EQ(file_.Get(BTR_OP_GET_NEXT, rec, 5), 6) << "no such key";
  EXPECT_EQ(file_.Get(BTR_OP_GET_EQUAL, rec, 0, IdKey(7)), 4);
  EXPECT_EQ(file_.Get(BTR_OP_GET_NEXT, rec, 0), 8) << "a failed search loses the position";
}

TEST_F(NavigationTest, StepsFollowPhysicalOrder) {
  for (int id : {30, 10, 20}) ASSERT_EQ(file_.Insert(Rec(id, "x")), 0);
  Bytes rec;
  ASSERT_EQ(file_.Get(BTR_OP_STEP_FIRST, rec, -1), 0);
  std::vector<int32_t> seen{IdOf(rec)};
  while (file_.Get(BTR_OP_STEP_NEXT, rec, -1) == 0) seen.push_back(IdOf(rec));
  EXPECT_EQ(seen, (std::vector<int32_t>{30, 10, 20}));
  ASSERT_EQ(file_.Get(BTR_OP_STEP_LAST, rec, -1), 0);
  ASSERT_EQ(file_.Get(BTR_OP_STEP_PREVIOUS, rec, -1), 0);
  EXPECT_EQ(IdOf(rec), 10);
  EXPECT_EQ(file_.Get(BTR_OP_GET_NEXT, rec, 0), 8) << "a step sets no key position";
}

TEST_F(NavigationTest, GetDirectReadsByPositionAndSetsTheKeyPosition) {
  std::vector<uint32_t> positions;
  for (int id : {5, 6, 7}) {
    ASSERT_EQ(file_.Insert(Rec(id, "x")), 0);
    positions.push_back(file_.Position());
  }
  EXPECT_LT(positions[0], positions[1]);
  EXPECT_LT(positions[1], positions[2]);
  Bytes rec(16, 0);
  // Get Direct takes the position from the first four bytes of the data buffer and then puts the
  // record over it, so the buffer is sized for the record.
  PutLe32(rec.data(), positions[1]);
  ASSERT_EQ(file_.Op(BTR_OP_GET_DIRECT, rec, 0), 0);
  EXPECT_EQ(IdOf(rec), 6);
  EXPECT_EQ(file_.Position(), positions[1]);
  // This works because Get Direct was given key 0: the walk goes on from id 6 in that key. After a
  // step the same call gives 8.
  ASSERT_EQ(file_.Get(BTR_OP_GET_NEXT, rec, 0), 0);
  EXPECT_EQ(IdOf(rec), 7);

  Bytes where(4, 0);
  ASSERT_EQ(file_.Op(BTR_OP_GET_POSITION, where, 0), 0);
  EXPECT_EQ(GetLe32(where.data()), positions[2]);

  Bytes bad(16, 0);
  PutLe32(bad.data(), positions[2] + 100);
  EXPECT_EQ(file_.Op(BTR_OP_GET_DIRECT, bad, 0), 43);
}

TEST_F(NavigationTest, GetKeyPositionsWithoutReturningData) {
  ASSERT_EQ(file_.Insert(Rec(42, "x")), 0);
  Bytes rec(16, 0xEE);
  // Op, unlike Get, takes no key value, so the search key is put into the handle's key buffer by
  // hand.
  std::memcpy(file_.key, IdKey(42).data(), 4);
  ASSERT_EQ(file_.Op(BTR_OP_GET_EQUAL + BTR_OP_GET_KEY, rec, 0), 0);
  EXPECT_EQ(rec, Bytes(16, 0xEE)) << "data buffer untouched";
  EXPECT_NE(file_.Position(), 0u);
}

TEST_F(NavigationTest, ShortDataBufferGetsWhatFitsAndStatus22) {
  ASSERT_EQ(file_.Insert(Rec(1, "abcdefgh")), 0);
  Bytes rec;
  ASSERT_EQ(file_.Get(BTR_OP_GET_FIRST, rec, 0, {}, 6), 22);
  EXPECT_EQ(rec.size(), 6u);
  EXPECT_EQ(IdOf(rec), 1);
  // With a single record in the file, 9 means that the handle stood on it; without a position the
  // status would be 8.
  EXPECT_EQ(file_.Get(BTR_OP_GET_NEXT, rec, 0), 9) << "the short read still positioned";
}

TEST_F(NavigationTest, PercentagesRoundTripInKeyAndPhysicalOrder) {
  // Inserting downwards makes the physical order the reverse of the key order: id 100 lies first
  // and id 1 last. The two checks for id 1 after the loops depend on it.
  for (int id = 100; id > 0; --id) ASSERT_EQ(file_.Insert(Rec(id, "x")), 0);
  for (int8_t keyNum : {int8_t(0), int8_t(-1)}) {
    for (uint16_t percent : {0, 2500, 5000, 10000}) {
      Bytes rec(16, 0);
      PutLe16(rec.data(), percent);
      ASSERT_EQ(file_.Op(BTR_OP_GET_BY_PERCENTAGE, rec, keyNum), 0);
      int32_t id = IdOf(rec);
      Bytes answer(4, 0);
      PutLe32(answer.data(), file_.Position());
      ASSERT_EQ(file_.Op(BTR_OP_FIND_PERCENTAGE, answer, keyNum), 0);
      // Percentages are in hundredths, so 10000 is the far end and each of the 100 records is
      // worth about 100. The margin of 101 accepts an answer one record off.
      EXPECT_NEAR(GetLe32(answer.data()), percent, 101) << int(keyNum) << " " << id;
    }
  }
  Bytes rec(16, 0);
  PutLe16(rec.data(), 0);
  ASSERT_EQ(file_.Op(BTR_OP_GET_BY_PERCENTAGE, rec, 0), 0);
  EXPECT_EQ(IdOf(rec), 1) << "0 is the first record in key order";
  PutLe16(rec.data(), 10000);
  ASSERT_EQ(file_.Op(BTR_OP_GET_BY_PERCENTAGE, rec, -1), 0);
  EXPECT_EQ(IdOf(rec), 1) << "10000 is the last record in physical order";
  PutLe16(rec.data(), 10001);
  EXPECT_EQ(file_.Op(BTR_OP_GET_BY_PERCENTAGE, rec, 0), 43);
}

// Find Percentage of the current key after another handle deleted the current record:
// the key is looked up again (4 when no record has it any more), not an I/O error.
TEST_F(NavigationTest, FindPercentageOfARecordDeletedMeanwhile) {
  for (int id = 1; id <= 4; ++id) ASSERT_EQ(file_.Insert(Rec(id, "x")), 0);
  File other;
  ASSERT_EQ(other.Open(path_), 0);
  Bytes rec;
  // Each round puts file_ on a record before the other handle deletes it. Afterwards only 1 and 4
  // are left in the file.
  for (int id : {2, 3}) {
    ASSERT_EQ(file_.Get(BTR_OP_GET_EQUAL, rec, 0, IdKey(id)), 0);
    ASSERT_EQ(other.Get(BTR_OP_GET_EQUAL, rec, 0, IdKey(id)), 0);
    ASSERT_EQ(other.Delete(), 0);
  }
  // file_ stands on 3, deleted; its key buffer holds 3.
  Bytes answer(4, 0);
  EXPECT_EQ(file_.Op(BTR_OP_FIND_PERCENTAGE, answer, 0), BTR_STATUS_KEY_NOT_FOUND);
  ASSERT_EQ(other.Insert(Rec(3, "y")), 0);  // the key back, on another record
  answer.assign(4, 0);
  ASSERT_EQ(file_.Op(BTR_OP_FIND_PERCENTAGE, answer, 0), 0);
  EXPECT_EQ(GetLe32(answer.data()), 5000u);  // the middle one of three
}

}  // namespace
}  // namespace wbtrv_test
