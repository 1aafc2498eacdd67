// Insert, Update and Delete: statuses, auto-increment, variable-length records,
// positions, and conflicts between handles.
#include "tests/platform/wbtrv32/engine_fixture.h"

namespace wbtrv_test {
namespace {

// 12-byte records: key 0 a unique integer at 0 (not modifiable), key 1 a modifiable
// string at 4 with duplicates.
class RecordsTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    path_ = Path("r.dat");
    // SpecBuilder counts key positions from 1, so Key(5, 8) covers bytes 4 to 11, the rest of the
    // record after the integer.
    ASSERT_EQ(
        CreateFile(path_, SpecBuilder(12)
                              .Key(1, 4, BTR_TYPE_INTEGER)
                              .Key(5, 8, BTR_TYPE_STRING, BTR_KEY_DUPLICATES | BTR_KEY_MODIFIABLE)
                              .Build()),
        0);
    ASSERT_EQ(f_.Open(path_), 0);
  }
  // Puts the id little-endian in bytes 0 to 3 and the name from byte 4, so Rec(1, "one") starts 1,
  // 0, 0, 0, 'o', 'n', 'e'.
  Bytes Rec(uint32_t id, const std::string& name) {
    Bytes rec = Record(12, 4, name);
    PutLe32(rec.data(), id);
    return rec;
  }
  Bytes Key0(uint32_t id) {
    Bytes k(4);
    PutLe32(k.data(), id);
    return k;
  }
  std::string path_;
  File f_;
};

TEST_F(RecordsTest, WriteStatuses) {
  ASSERT_EQ(f_.Insert(Rec(1, "one")), 0);
  EXPECT_EQ(f_.Insert(Rec(1, "again")), 5) << "duplicate on a unique key";
  Bytes rec;
  // Besides fetching the record for the check, this makes it the current one, which the updates
  // below act on.
  ASSERT_EQ(f_.Get(BTR_OP_GET_EQUAL, rec, 0, Key0(1)), 0);
  EXPECT_EQ(Bytes(rec.begin() + 4, rec.begin() + 7), Bytes({'o', 'n', 'e'}))
      << "the refused insert wrote nothing";
  EXPECT_EQ(f_.Update(Rec(2, "one")), 10) << "key 0 is not modifiable";
  EXPECT_EQ(f_.Update(Rec(1, "renamed")), 0) << "key 1 is";
  Bytes shortRec(11, 0), longRec(13, 0);
  EXPECT_EQ(f_.Insert(shortRec), 22);
  EXPECT_EQ(f_.Insert(longRec), 22) << "fixed-length records take exactly their length";
  EXPECT_EQ(f_.Update(shortRec), 22);
  EXPECT_EQ(f_.Op(BTR_OP_INSERT, rec = Rec(9, "x"), 3), 6);
  EXPECT_EQ(f_.Insert(Rec(7, "x"), -1), 0) << "no key: nothing returned, still inserted";
  ASSERT_EQ(f_.Get(BTR_OP_GET_EQUAL, rec, 0, Key0(7)), 0);
  ASSERT_EQ(f_.Delete(), 0);
  EXPECT_EQ(f_.Delete(), 8) << "deleted: no current record";
  EXPECT_EQ(f_.Update(Rec(7, "x")), 8);
  // A new handle has read nothing, so it has no current record even though record 1 is in the
  // file.
  File fresh;
  ASSERT_EQ(fresh.Open(path_), 0);
  EXPECT_EQ(fresh.Update(Rec(1, "x")), 8);
  EXPECT_EQ(fresh.Delete(), 8);
}

TEST_F(RecordsTest, InsertReturnsKeyAndPositionAndPositionsAreNeverReused) {
  ASSERT_EQ(f_.Insert(Rec(5, "a")), 0);
  uint32_t first = f_.Position();
  EXPECT_EQ(GetLe32(f_.key), 5u);
  ASSERT_EQ(f_.Insert(Rec(6, "b"), 1), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(f_.key), 1), "b");
  uint32_t second = f_.Position();
  ASSERT_EQ(f_.Delete(), 0);
  ASSERT_EQ(f_.Insert(Rec(6, "b")), 0);
  EXPECT_GT(f_.Position(), second);
  EXPECT_GT(second, first);
  // Get Direct takes the wanted position from the first four bytes of the data buffer.
  Bytes rec(12, 0);
  PutLe32(rec.data(), second);
  EXPECT_EQ(f_.Op(BTR_OP_GET_DIRECT, rec, 0), 43) << "the old position stays dead";
}

TEST_F(RecordsTest, DeleteKeepsThePlaceForNextAndPrevious) {
  for (uint32_t id : {1, 2, 3}) ASSERT_EQ(f_.Insert(Rec(id, "x")), 0);
  Bytes rec;
  ASSERT_EQ(f_.Get(BTR_OP_GET_EQUAL, rec, 0, Key0(2)), 0);
  ASSERT_EQ(f_.Delete(), 0);
  // Record 2 is gone, yet the handle still knows its place in key 0, so Next goes to 3 and does
  // not fail for want of a current record.
  ASSERT_EQ(f_.Get(BTR_OP_GET_NEXT, rec, 0), 0);
  EXPECT_EQ(GetLe32(rec.data()), 3u);
  ASSERT_EQ(f_.Get(BTR_OP_GET_EQUAL, rec, 0, Key0(3)), 0);
  ASSERT_EQ(f_.Delete(), 0);
  ASSERT_EQ(f_.Get(BTR_OP_GET_PREVIOUS, rec, 0), 0);
  EXPECT_EQ(GetLe32(rec.data()), 1u);
  ASSERT_EQ(f_.Get(BTR_OP_STEP_FIRST, rec, -1), 0);
  ASSERT_EQ(f_.Delete(), 0);
  EXPECT_EQ(f_.Get(BTR_OP_STEP_NEXT, rec, -1), 9) << "nothing after the last record";
}

TEST_F(RecordsTest, UpdateMovesTheRecordInItsKey) {
  for (auto [id, name] : {std::pair{1u, "b"}, {2u, "d"}, {3u, "f"}}) {
    ASSERT_EQ(f_.Insert(Rec(id, name)), 0);
  }
  Bytes rec;
  ASSERT_EQ(f_.Get(BTR_OP_GET_FIRST, rec, 1), 0);
  // Renaming b to e puts record 1 between d and f. Next must then give f, id 3; going on from the
  // old value would give d, id 2.
  ASSERT_EQ(f_.Update(Rec(1, "e"), 1), 0);
  EXPECT_EQ(f_.key[0], 'e') << "Update returns the new key";
  ASSERT_EQ(f_.Get(BTR_OP_GET_NEXT, rec, 1), 0);
  EXPECT_EQ(GetLe32(rec.data()), 3u) << "continues after the new key value";
  ASSERT_EQ(f_.Get(BTR_OP_GET_FIRST, rec, 1), 0);
  EXPECT_EQ(GetLe32(rec.data()), 2u);
}

TEST_F(RecordsTest, ConflictWhenAnotherHandleChangedTheRecord) {
  ASSERT_EQ(f_.Insert(Rec(1, "a")), 0);
  ASSERT_EQ(f_.Insert(Rec(2, "b")), 0);
  File other;
  ASSERT_EQ(other.Open(path_), 0);
  Bytes rec;
  ASSERT_EQ(f_.Get(BTR_OP_GET_EQUAL, rec, 0, Key0(1)), 0);
  ASSERT_EQ(other.Get(BTR_OP_GET_EQUAL, rec, 0, Key0(1)), 0);
  ASSERT_EQ(other.Update(Rec(1, "changed")), 0);
  EXPECT_EQ(f_.Update(Rec(1, "mine")), 80) << "no lost update";
  // The refused update did not renew what the handle knows of the record, so the delete is refused
  // too until the record is read again.
  EXPECT_EQ(f_.Delete(), 80);
  ASSERT_EQ(f_.Get(BTR_OP_GET_EQUAL, rec, 0, Key0(1)), 0);
  EXPECT_EQ(f_.Update(Rec(1, "mine")), 0) << "after reading it again";
  ASSERT_EQ(f_.Get(BTR_OP_GET_EQUAL, rec, 0, Key0(2)), 0);
  ASSERT_EQ(other.Get(BTR_OP_GET_EQUAL, rec, 0, Key0(2)), 0);
  ASSERT_EQ(other.Delete(), 0);
  // A record deleted by another handle also counts as a conflict, 80, and not as a missing current
  // record, 8.
  EXPECT_EQ(f_.Update(Rec(2, "gone")), 80);
}

TEST_F(EngineTest, AutoIncrementFillsZeroAndKeepsItsHighWaterMark) {
  std::string path = Path("auto.dat");
  ASSERT_EQ(CreateFile(path, SpecBuilder(8).Key(1, 4, BTR_TYPE_AUTOINCREMENT).Build()), 0);
  File f;
  ASSERT_EQ(f.Open(path), 0);
  // Calls the engine on a local buffer, because the assigned value is written back into the record
  // and has to be returned with the status.
  auto insert = [&](uint32_t value) {
    Bytes rec(8, 0);
    PutLe32(rec.data(), value);
    uint32_t len = 8;
    int16_t status = Call(BTR_OP_INSERT, f.pos, rec.data(), &len, f.key, 255, 0);
    return std::pair{status, GetLe32(rec.data())};
  };
  EXPECT_EQ(insert(0), std::pair(int16_t(0), 1u)) << "the new value comes back in the record";
  EXPECT_EQ(insert(0), std::pair(int16_t(0), 2u));
  EXPECT_EQ(insert(10), std::pair(int16_t(0), 10u));
  EXPECT_EQ(insert(0), std::pair(int16_t(0), 11u));
  EXPECT_EQ(insert(5), std::pair(int16_t(0), 5u)) << "a given value below the mark is kept";
  EXPECT_EQ(insert(10).first, 5);
  ASSERT_EQ(GetLe32(f.key), 5u) << "the key buffer holds the last inserted key";
  Bytes rec;
  // The last record is 11. With it deleted the highest key left is 10, so getting 12 shows that
  // the mark does not follow the records still present.
  ASSERT_EQ(f.Get(BTR_OP_GET_LAST, rec, 0), 0);
  ASSERT_EQ(f.Delete(), 0);
  EXPECT_EQ(insert(0), std::pair(int16_t(0), 12u)) << "values are not reused";
}

TEST_F(EngineTest, AnUpdatePastTheHighWaterMarkRaisesIt) {
  std::string path = Path("auto.dat");
  ASSERT_EQ(CreateFile(
                path, SpecBuilder(8).Key(1, 4, BTR_TYPE_AUTOINCREMENT, BTR_KEY_MODIFIABLE).Build()),
            0);
  File f;
  ASSERT_EQ(f.Open(path), 0);
  ASSERT_EQ(f.Insert(Bytes(8, 0)), 0);  // 1
  ASSERT_EQ(f.Insert(Bytes(8, 0)), 0);  // 2
  Bytes rec;
  // The first record holds 1 and becomes 3, one past the mark of 2. If the mark stayed at 2, the
  // next insert would be given 3 and fail as a duplicate.
  ASSERT_EQ(f.Get(BTR_OP_GET_FIRST, rec, 0), 0);
  PutLe32(rec.data(), 3);
  ASSERT_EQ(f.Update(rec), 0);
  ASSERT_EQ(f.Insert(Bytes(8, 0)), 0) << "the next value goes past the updated one";
  EXPECT_EQ(GetLe32(f.key), 4u);
}

TEST_F(EngineTest, VariableLengthRecordsKeepTheirVariablePart) {
  std::string path = Path("var.dat");
  ASSERT_EQ(
      CreateFile(path, SpecBuilder(8, 1024, BTR_FILE_VAR_RECS).Key(1, 4, BTR_TYPE_INTEGER).Build()),
      0);
  File f;
  ASSERT_EQ(f.Open(path), 0);
  // The fixed part is 8 bytes: size 8 has an empty variable part, 9 a single byte of it, and 1032
  // exactly 1024 bytes.
  const size_t sizes[] = {8, 9, 1000, 1032, 100000, 3 * 16368 + 7};
  for (size_t i = 0; i < std::size(sizes); ++i) {
    Bytes rec(sizes[i]);
    // Neighbouring bytes differ by 7 and the pattern repeats only every 256 bytes, which exposes
    // lost or shifted data; adding i tells the records apart. Byte 10 of record 2 is 72.
    for (size_t j = 0; j < rec.size(); ++j) rec[j] = uint8_t(j * 7 + i);
    PutLe32(rec.data(), uint32_t(i));
    ASSERT_EQ(f.Insert(rec), 0) << sizes[i];
  }
  for (size_t i = 0; i < std::size(sizes); ++i) {
    Bytes key(4);
    PutLe32(key.data(), uint32_t(i));
    Bytes rec;
    ASSERT_EQ(f.Get(BTR_OP_GET_EQUAL, rec, 0, key, 200000), 0) << sizes[i];
    ASSERT_EQ(rec.size(), sizes[i]);
    for (size_t j = 4; j < rec.size(); ++j) {
      ASSERT_EQ(rec[j], uint8_t(j * 7 + i)) << sizes[i] << " byte " << j;
    }
    Bytes cut;
    // An 8-byte buffer holds the whole of the first record only; the longer ones give 22 but still
    // deliver their first 8 bytes.
    EXPECT_EQ(f.Get(BTR_OP_GET_EQUAL, cut, 0, key, 8), sizes[i] > 8 ? 22 : 0);
    EXPECT_EQ(cut.size(), 8u) << "the fixed part fits";
  }
  Bytes key(4);
  // Key 4 is the 100000-byte record, cut below to 8 fixed and 12 variable bytes. Comparing whole
  // records afterwards would reveal a tail left from the old one.
  PutLe32(key.data(), 4);
  Bytes rec;
  ASSERT_EQ(f.Get(BTR_OP_GET_EQUAL, rec, 0, key, 200000), 0);
  Bytes smaller(rec.begin(), rec.begin() + 20);
  ASSERT_EQ(f.Update(smaller), 0) << "an update replaces the variable part";
  ASSERT_EQ(f.Get(BTR_OP_GET_EQUAL, rec, 0, key, 200000), 0);
  EXPECT_EQ(rec, smaller);
  EXPECT_EQ(f.Insert(Bytes(7, 0)), 22) << "shorter than the fixed part";
}

}  // namespace
}  // namespace wbtrv_test
