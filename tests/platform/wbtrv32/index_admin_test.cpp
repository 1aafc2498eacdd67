// Create Supplemental Index (31) and Drop Index (32) on files that hold records.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "tests/platform/wbtrv32/engine_fixture.h"

namespace wbtrv_test {
namespace {

// Records of 16 bytes: id (integer, key 0, unique), name (string, 8 bytes), group
// (integer).
constexpr uint16_t kLength = 16;

// The id fills bytes 0 to 3, the name starts at byte 4 and the group fills bytes 12 to 15. Key
// positions count from 1, so the keys over these fields lie at 1, 5 and 13. The group is written
// last, so a name longer than 8 bytes would lose its tail to it.
Bytes Row(int32_t id, const std::string& name, int32_t group) {
  Bytes rec = Record(kLength, 4, name);
  PutLe32(rec.data(), uint32_t(id));
  PutLe32(rec.data() + 12, uint32_t(group));
  return rec;
}

// The key descriptions of a one-segment key, as Create Supplemental Index takes them.
Bytes KeySpec(uint16_t position, uint16_t length, uint8_t type, uint16_t flags = 0) {
  // Builds a whole file description and cuts off the leading file part, since the request carries
  // key descriptions alone.
  Bytes spec = SpecBuilder(kLength).Key(position, length, type, flags).Build();
  return Bytes(spec.begin() + BTR_FILE_SPEC_SIZE, spec.end());
}

// One key as Stat reports it. The number is stored explicitly because it need not match the key's
// place in the list, and unique counts distinct values, not records.
struct StatKey {
  uint8_t number;
  uint32_t unique;
  uint16_t position;
};

// Stat's record count and its keys (first segments), in key description order.
std::vector<StatKey> StatKeys(File& f, uint32_t* records = nullptr) {
  Bytes stat = f.Stat();
  if (records) *records = GetLe32(stat.data() + 6);
  std::vector<StatKey> keys;
  size_t at = BTR_FILE_SPEC_SIZE;
  // The count at offset 4 is of keys, not segments. A key's segments follow one another, and each
  // but the last carries BTR_KEY_SEGMENTED, so the inner loop skips to the last segment and the
  // step after it reaches the next key.
  for (uint16_t k = 0; k < GetLe16(stat.data() + 4); ++k) {
    keys.push_back({stat[at + 14], GetLe32(stat.data() + at + 6), GetLe16(stat.data() + at)});
    while (GetLe16(stat.data() + at + 4) & BTR_KEY_SEGMENTED) at += BTR_KEY_SPEC_SIZE;
    at += BTR_KEY_SPEC_SIZE;
  }
  return keys;
}

class IndexAdminTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    path_ = Path("people.dat");
    ASSERT_EQ(CreateFile(path_, SpecBuilder(kLength).Key(1, 4, BTR_TYPE_INTEGER).Build()), 0);
    ASSERT_EQ(f_.Open(path_), 0);
    const char* names[] = {"dora", "bert", "carl", "anna", "bert", "emil"};
    // Ids run down from 10 to 5, so insertion order is the reverse of key 0 order. "bert" occurs
    // twice, for ids 9 and 6, and the groups alternate between 0 and 1; the expected lists below
    // rest on these values.
    for (int i = 0; i < 6; ++i) ASSERT_EQ(f_.Insert(Row(10 - i, names[i], i % 2)), 0);
  }

  // A keyNum of 0 asks for the lowest free number; kGiven combined with a number asks for that
  // number. The request goes out in a copy, so a caller can send the same spec again.
  int16_t CreateIndex(const Bytes& spec, int8_t keyNum = 0, File* f = nullptr) {
    Bytes buf = spec;
    return (f ? *f : f_).Op(BTR_OP_CREATE_INDEX, buf, keyNum);
  }
  // Drop takes no data buffer. A plain keyNum closes the gap in the numbering, while one combined
  // with kGiven leaves the other numbers alone.
  int16_t DropIndex(int8_t keyNum) {
    uint32_t len = 0;
    return Call(BTR_OP_DROP_INDEX, f_.pos, nullptr, &len, f_.key, 255, keyNum);
  }
  // The ids of the records in the order of key keyNum (Get First, then Get Next).
  std::vector<int32_t> IdsInOrder(int8_t keyNum) {
    std::vector<int32_t> ids;
    Bytes rec;
    // The walk ends at the first nonzero status, whatever its cause, so a failing read shows up as
    // a short or empty list. It also moves the position of f_.
    for (int16_t s = f_.Get(BTR_OP_GET_FIRST, rec, keyNum); s == 0;
         s = f_.Get(BTR_OP_GET_NEXT, rec, keyNum)) {
      ids.push_back(int32_t(GetLe32(rec.data())));
    }
    return ids;
  }

  std::string path_;
  File f_;
};

const uint8_t kGiven = BTR_KEY_NUMBER_GIVEN;

TEST_F(IndexAdminTest, AnIndexAddedToAFileWithRecordsHoldsThemAllAndStaysMaintained) {
  ASSERT_EQ(CreateIndex(KeySpec(5, 8, BTR_TYPE_STRING, BTR_KEY_DUPLICATES | BTR_KEY_MODIFIABLE)),
            0);
  // anna, bert (in insertion order), carl, dora, emil
  EXPECT_EQ(IdsInOrder(1), (std::vector<int32_t>{7, 9, 6, 8, 10, 5}));
  uint32_t records = 0;
  std::vector<StatKey> keys = StatKeys(f_, &records);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(records, 6u);
  EXPECT_EQ(keys[1].number, 1);
  EXPECT_EQ(keys[1].position, 5);
  // Six records but five distinct names, as the two "bert" records share one value.
  EXPECT_EQ(keys[1].unique, 5u);

  // Writes after the build keep the new index, and it survives a reopen.
  ASSERT_EQ(f_.Insert(Row(1, "aaron", 0)), 0);
  ASSERT_EQ(f_.Close(), 0);
  ASSERT_EQ(f_.Open(path_), 0);
  EXPECT_EQ(IdsInOrder(1), (std::vector<int32_t>{1, 7, 9, 6, 8, 10, 5}));
  EXPECT_EQ(StatKeys(f_)[1].unique, 6u);
  Bytes rec;
  // Get Equal makes the record current, which the Delete below needs. The search value is the
  // 8-byte key image alone, not a whole record.
  ASSERT_EQ(f_.Get(BTR_OP_GET_EQUAL, rec, 1, Record(8, 0, "emil")), 0);
  EXPECT_EQ(GetLe32(rec.data()), 5u);
  ASSERT_EQ(f_.Delete(), 0);
  EXPECT_EQ(IdsInOrder(1), (std::vector<int32_t>{1, 7, 9, 6, 8, 10}));
}

TEST_F(IndexAdminTest, AUniqueIndexOverRepeatedValuesIsRefusedAndTheFileStaysAsItWas) {
  Bytes before = f_.Stat();
  EXPECT_EQ(CreateIndex(KeySpec(5, 8, BTR_TYPE_STRING)), 5);
  // Stat must match byte for byte, first in the open file and then after a reopen, so that a
  // half-built key would show in memory or on disk.
  EXPECT_EQ(f_.Stat(), before);
  ASSERT_EQ(f_.Close(), 0);
  ASSERT_EQ(f_.Open(path_), 0);
  EXPECT_EQ(f_.Stat(), before);
  EXPECT_EQ(IdsInOrder(0), (std::vector<int32_t>{5, 6, 7, 8, 9, 10}));
  // A unique index over distinct values is built, and refuses a repeated one later.
  ASSERT_EQ(CreateIndex(KeySpec(1, 4, BTR_TYPE_UNSIGNED_BINARY)), 0);
  // Id 5 is already present, and both key 0 and the new key cover its four bytes.
  EXPECT_EQ(f_.Insert(Row(5, "zeno", 1)), 5);
  EXPECT_EQ(StatKeys(f_).size(), 2u);
}

TEST_F(IndexAdminTest, KeyNumbersAreTheLowestFreeOrTheOneGiven) {
  // Number 5 is free although 1 to 4 are unused, so gaps are allowed. Asking for 5 again, or for
  // 119, gives status 6.
  EXPECT_EQ(CreateIndex(KeySpec(13, 4, BTR_TYPE_INTEGER, BTR_KEY_DUPLICATES), int8_t(kGiven | 5)),
            0);
  EXPECT_EQ(CreateIndex(KeySpec(5, 8, BTR_TYPE_STRING, BTR_KEY_DUPLICATES), int8_t(kGiven | 5)),
            6);
  EXPECT_EQ(CreateIndex(KeySpec(5, 8, BTR_TYPE_STRING, BTR_KEY_DUPLICATES), int8_t(kGiven | 119)),
            6);
  EXPECT_EQ(CreateIndex(KeySpec(5, 8, BTR_TYPE_STRING, BTR_KEY_DUPLICATES)), 0);
  std::vector<StatKey> keys = StatKeys(f_);
  ASSERT_EQ(keys.size(), 3u);
  // Stat lists keys in the order they were created, not by number: 0, 5, 1. The last request named
  // no number and got 1, the lowest one free.
  EXPECT_EQ(keys[1].number, 5);
  EXPECT_EQ(keys[1].unique, 2u);
  EXPECT_EQ(keys[2].number, 1);
  EXPECT_EQ(IdsInOrder(5), (std::vector<int32_t>{10, 8, 6, 9, 7, 5}));
  Bytes rec;
  EXPECT_EQ(f_.Get(BTR_OP_GET_FIRST, rec, 2), 6);
}

TEST_F(IndexAdminTest, DropRenumbersTheKeysAboveUnlessAskedToKeepThem) {
  ASSERT_EQ(CreateIndex(KeySpec(5, 8, BTR_TYPE_STRING, BTR_KEY_DUPLICATES)), 0);
  ASSERT_EQ(CreateIndex(KeySpec(13, 4, BTR_TYPE_INTEGER, BTR_KEY_DUPLICATES)), 0);
  // Both orders are kept before any drop, so that each index can be recognised later under its new
  // number.
  const std::vector<int32_t> byGroup = IdsInOrder(2);
  const std::vector<int32_t> byName = IdsInOrder(1);

  EXPECT_EQ(DropIndex(7), 6);
  ASSERT_EQ(DropIndex(1), 0);
  std::vector<StatKey> keys = StatKeys(f_);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].number, 0);
  EXPECT_EQ(keys[1].number, 1);
  // Position 13 shows that the group key moved from 2 to 1 and that the name key is the one
  // removed.
  EXPECT_EQ(keys[1].position, 13);
  EXPECT_EQ(keys[1].unique, 2u);
  EXPECT_EQ(IdsInOrder(1), byGroup);
  Bytes rec;
  EXPECT_EQ(f_.Get(BTR_OP_GET_FIRST, rec, 2), 6);

  // Keeping numbers leaves a gap; the numbering survives a reopen.
  ASSERT_EQ(CreateIndex(KeySpec(5, 8, BTR_TYPE_STRING, BTR_KEY_DUPLICATES)), 0);
  // The name index was created again as 2, so dropping 0 with its number kept leaves the group key
  // as 1 and the name key as 2.
  ASSERT_EQ(DropIndex(int8_t(kGiven | 0)), 0);
  ASSERT_EQ(f_.Close(), 0);
  ASSERT_EQ(f_.Open(path_), 0);
  keys = StatKeys(f_);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].number, 1);
  EXPECT_EQ(keys[1].number, 2);
  EXPECT_EQ(IdsInOrder(2), byName);
  EXPECT_EQ(f_.Get(BTR_OP_GET_FIRST, rec, 0), 6);
  // Writes maintain the remaining indexes under their new numbers.
  ASSERT_EQ(f_.Insert(Row(3, "abel", 7), 1), 0);
  EXPECT_EQ(IdsInOrder(1).back(), 3);
  EXPECT_EQ(IdsInOrder(2).front(), 3);
}

TEST_F(IndexAdminTest, CurrencyOnADroppedKeyIsGoneAndOnAHigherKeyFollowsItsNumber) {
  ASSERT_EQ(CreateIndex(KeySpec(5, 8, BTR_TYPE_STRING, BTR_KEY_DUPLICATES)), 0);
  ASSERT_EQ(CreateIndex(KeySpec(13, 4, BTR_TYPE_INTEGER, BTR_KEY_DUPLICATES)), 0);
  Bytes rec;
  ASSERT_EQ(f_.Get(BTR_OP_GET_FIRST, rec, 2), 0);
  ASSERT_EQ(DropIndex(1), 0);
  ASSERT_EQ(f_.Get(BTR_OP_GET_NEXT, rec, 1), 0);  // the old key 2, now 1
  ASSERT_EQ(DropIndex(1), 0);
  // The position belonged to the dropped key. Number 1 now names no key, hence 6; key 0 exists but
  // nothing has positioned on it, hence 8.
  EXPECT_EQ(f_.Get(BTR_OP_GET_NEXT, rec, 1), 6);
  EXPECT_EQ(f_.Get(BTR_OP_GET_NEXT, rec, 0), 8);
}

TEST_F(IndexAdminTest, NullKeysAndCollatingSequencesApplyToTheBuild) {
  // Group 0 is the null value: those records stay out.
  Bytes nullable = KeySpec(13, 4, BTR_TYPE_INTEGER, BTR_KEY_DUPLICATES | BTR_KEY_NULL);
  ASSERT_EQ(CreateIndex(nullable), 0);
  EXPECT_EQ(IdsInOrder(1), (std::vector<int32_t>{9, 7, 5}));

  // A collating sequence that sorts 'e' first, given after the key description.
  uint8_t table[256];
  for (int i = 0; i < 256; ++i) table[i] = uint8_t(i);
  // Only 'e' changes weight, dropping below the other letters, so "emil" comes ahead of "anna".
  table['e'] = 1;
  Bytes withAcs = SpecBuilder(kLength)
                      .Key({{5, 8, BTR_KEY_DUPLICATES | BTR_KEY_ALTERNATE, BTR_TYPE_STRING}})
                      .Acs(table)
                      .Build();
  // What remains is the key description followed directly by the collating block.
  withAcs.erase(withAcs.begin(), withAcs.begin() + BTR_FILE_SPEC_SIZE);
  ASSERT_EQ(CreateIndex(withAcs), 0);
  EXPECT_EQ(IdsInOrder(2).front(), 5);  // emil
  // Without a block, byte 15 must name one of the file's: the one just added.
  Bytes reuse(withAcs.begin(), withAcs.begin() + BTR_KEY_SPEC_SIZE);
  ASSERT_EQ(CreateIndex(reuse), 0);
  EXPECT_EQ(IdsInOrder(3), IdsInOrder(2));
  reuse[15] = 1;
  EXPECT_EQ(CreateIndex(reuse), 48);
  Bytes stat = f_.Stat();
  // Four keys but a single block: the reused sequence is shared, and the refused request added
  // nothing.
  EXPECT_EQ(stat.size(), BTR_FILE_SPEC_SIZE + 4 * BTR_KEY_SPEC_SIZE + BTR_ACS_BLOCK_SIZE);
}

TEST_F(IndexAdminTest, RefusedWhenTheFileIsSharedReadOnlyOrInATransactionOrTheRequestIsBad) {
  const Bytes spec = KeySpec(5, 8, BTR_TYPE_STRING, BTR_KEY_DUPLICATES);
  {
    File other;
    ASSERT_EQ(other.Open(path_), 0);
    EXPECT_EQ(CreateIndex(spec), 85);
    EXPECT_EQ(DropIndex(0), 85);
  }
  {
    File reader;
    // With f_ closed, the reader is the only open of the file, so status 46 comes from the
    // read-only mode and not from sharing.
    ASSERT_EQ(f_.Close(), 0);
    ASSERT_EQ(reader.Open(path_, BTR_MODE_READ_ONLY), 0);
    EXPECT_EQ(CreateIndex(spec, 0, &reader), 46);
    ASSERT_EQ(reader.Close(), 0);
    ASSERT_EQ(f_.Open(path_), 0);
  }
  uint32_t len = 0;
  ASSERT_EQ(Call(BTR_OP_BEGIN_TRANSACTION, f_.pos, nullptr, &len, nullptr, 0, 0), 0);
  EXPECT_EQ(CreateIndex(spec), 41);
  EXPECT_EQ(DropIndex(0), 41);
  // The transaction has to end here, or the cases below could meet 41 instead of their own status.
  ASSERT_EQ(Call(BTR_OP_ABORT_TRANSACTION, f_.pos, nullptr, &len, nullptr, 0, 0), 0);

  // Each request breaks one rule. For example, position 15 with length 4 would need bytes 15 to 18
  // of a 16-byte record, and an integer cannot be 3 bytes long.
  struct Case {
    const char* what;
    Bytes request;
    int16_t status;
  } cases[] = {
      {"empty", {}, 22},
      {"a segment cut short", Bytes(spec.begin(), spec.begin() + 10), 22},
      {"segmented without a next segment",
       KeySpec(5, 8, BTR_TYPE_STRING, BTR_KEY_SEGMENTED | BTR_KEY_DUPLICATES), 22},
      {"key past the record", KeySpec(15, 4, BTR_TYPE_INTEGER), 27},
      {"key length", KeySpec(5, 3, BTR_TYPE_INTEGER), 29},
      {"key type", KeySpec(5, 4, 99), 49},
      {"alternate without a sequence", KeySpec(5, 8, BTR_TYPE_STRING, BTR_KEY_ALTERNATE), 48},
  };
  for (const Case& c : cases) EXPECT_EQ(CreateIndex(c.request), c.status) << c.what;
  EXPECT_EQ(StatKeys(f_).size(), 1u);
}

TEST_F(IndexAdminTest, AnotherProcessWithTheFileOpenRefusesAndNeverSeesHalfAChange) {
  const Bytes spec = KeySpec(5, 8, BTR_TYPE_STRING, BTR_KEY_DUPLICATES);
  // ready carries the child's report that it has the file open; done tells the child it may exit.
  // Together they keep the child's open in force while the parent tries both operations.
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t pid = fork();
  if (pid == 0) {
    File f;
    char c = f.Open(path_) == 0 ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    (void)!read(done[0], &c, 1);
    // _exit skips destructors and the test framework's own shutdown, which must run only in the
    // parent.
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  EXPECT_EQ(CreateIndex(spec), 85);
  EXPECT_EQ(DropIndex(0), 85);
  ASSERT_EQ(write(done[1], &c, 1), 1);
  // The child's open must be gone before the same request can succeed, so the parent waits for its
  // exit first.
  waitpid(pid, nullptr, 0);
  ASSERT_EQ(CreateIndex(spec), 0);
  // A process that opens the file afterwards sees the new key.
  pid = fork();
  if (pid == 0) {
    File f;
    Bytes rec;
    // A failed expectation in the child would not reach the parent, so the result travels as the
    // exit code. Id 7 is "anna", first in the name index.
    _exit(f.Open(path_) == 0 && f.Get(BTR_OP_GET_FIRST, rec, 1) == 0 &&
                  GetLe32(rec.data()) == 7
              ? 0
              : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace wbtrv_test
