// Malformed requests at every operation: null pointers, lengths that lie, key numbers
// out of range, garbage position blocks. Buffers are allocated to their exact sizes so
// that the sanitizers see any access beyond them. The answer is always a status, and
// the file stays consistent.
#include <memory>
#include <thread>

#include "tests/platform/wbtrv32/engine_fixture.h"

namespace wbtrv_test {
namespace {

// Gives each test 20 records of different lengths, open in f_. The tests finish by walking the
// file through f_, so one that closes that handle has to open it again.
class RobustnessTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    path_ = Path("robust.dat");
    ASSERT_EQ(CreateFile(path_, SpecBuilder(16, 4096, BTR_FILE_VAR_RECS)
                                    .Key(1, 4, BTR_TYPE_INTEGER)
                                    .Key(5, 8, BTR_TYPE_LSTRING, BTR_KEY_DUPLICATES)
                                    .Build()),
              0);
    ASSERT_EQ(f_.Open(path_), 0);
    for (uint32_t i = 1; i <= 20; ++i) {
      // The literal is split because a, b and c are hex digits and would otherwise join the \x03
      // escape. The 3 is the string's length byte; the records run from 17 to 36 bytes.
      Bytes rec = Record(16 + i, 4, "\x03" "abc");
      PutLe32(rec.data(), i);
      ASSERT_EQ(f_.Insert(rec), 0);
    }
  }

  // Calls op with heap buffers of exactly the given sizes.
  int16_t CallExact(uint16_t op, uint8_t* pos, size_t dataSize, uint8_t keySize, int8_t keyNum,
                    uint8_t fill) {
    std::unique_ptr<uint8_t[]> data(dataSize ? new uint8_t[dataSize] : nullptr);
    std::unique_ptr<uint8_t[]> key(keySize ? new uint8_t[keySize] : nullptr);
    if (dataSize) std::memset(data.get(), fill, dataSize);
    if (keySize) {
      std::memset(key.get(), fill, keySize);
      // Open and Create read a file name from the key buffer: keep it inside the test's
      // directory whatever the fill.
      std::string name = Path("k" + std::to_string(fill));
      if (keySize > name.size()) std::memcpy(key.get(), name.c_str(), name.size() + 1);
    }
    uint32_t len = uint32_t(dataSize);
    int16_t status = BTRCALL(op, pos, data.get(), &len, key.get(), keySize, keyNum);
    EXPECT_LE(len, dataSize) << "op " << op << ": a reported length beyond the buffer";
    return status;
  }

  // Counts the records by physical steps, by the total in Stat and by a walk along key 0, and
  // expects the three to agree. The number is not fixed at 20, as the calls under test may insert
  // or delete records.
  void ExpectConsistent() {
    int steps = 0;
    Bytes rec;
    // Any status but 0 ends the walk, so an error halfway shows as a count below Stat's.
    for (int16_t s = f_.Get(BTR_OP_STEP_FIRST, rec, -1, {}, 70000); s == 0;
         s = f_.Get(BTR_OP_STEP_NEXT, rec, -1, {}, 70000)) {
      ++steps;
    }
    int16_t status;
    Bytes stat = f_.Stat(4096, &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(GetLe32(stat.data() + 6), uint32_t(steps));
    int keyed = 0;
    for (int16_t s = f_.Get(BTR_OP_GET_FIRST, rec, 0, {}, 70000); s == 0;
         s = f_.Get(BTR_OP_GET_NEXT, rec, 0, {}, 70000)) {
      ++keyed;
    }
    EXPECT_EQ(keyed, steps) << "every record is in the unique key";
  }

  std::string path_;
  File f_;
};

std::vector<uint16_t> Operations() {
  std::vector<uint16_t> ops;
  // Drop Index is left out: the consistency check needs the keys as created.
  for (uint16_t op = 0; op < 64; ++op) {
    // Stop and Reset are left out as well, since the loops open f_ again only after a Close.
    if (op != BTR_OP_STOP && op != BTR_OP_RESET && op != BTR_OP_DROP_INDEX) ops.push_back(op);
  }
  for (uint16_t op : {105, 206, 312, 424, 433, 450, 505, 555, 1019, 1419, 1020, 2019, 65535}) {
    ops.push_back(op);
  }
  return ops;
}

TEST_F(RobustnessTest, EveryOperationWithLyingLengthsAndOddKeyNumbers) {
  const size_t dataSizes[] = {0, 1, 3, 4, 9, 15, 16, 17, 300};
  const uint8_t keySizes[] = {0, 1, 4, 255};
  const int8_t keyNums[] = {-128, -4, -2, -1, 0, 1, 5, 127};
  uint8_t fill = 0;
  for (uint16_t op : Operations()) {
    for (int8_t keyNum : keyNums) {
      for (size_t dataSize : dataSizes) {
        for (uint8_t keySize : keySizes) {
          fill = uint8_t(fill * 31 + 7);
          uint8_t block[BTR_POS_BLOCK_SIZE];
          // The call works on a copy, so whatever it writes into the block leaves f_.pos as it
          // was. Both still name the same open handle, which is why a Close on the copy closes f_.
          std::memcpy(block, f_.pos, sizeof block);
          int16_t status = CallExact(op, block, dataSize, keySize, keyNum, fill);
          if (op == BTR_OP_CLOSE && status == 0) {
            ASSERT_EQ(f_.Open(path_), 0);  // the call closed our handle
          }
        }
      }
    }
  }
  ExpectConsistent();
}

TEST_F(RobustnessTest, NullPointersAndGarbageBlocksAtEveryOperation) {
  uint8_t garbage[BTR_POS_BLOCK_SIZE];
  for (size_t i = 0; i < sizeof garbage; ++i) garbage[i] = uint8_t(i * 13 + 5);
  uint8_t stale[BTR_POS_BLOCK_SIZE];
  {
    File gone;
    ASSERT_EQ(gone.Open(path_), 0);
    // Copied while the handle is open; the end of the scope closes it, leaving a block that was
    // valid once.
    std::memcpy(stale, gone.pos, sizeof stale);
  }
  for (uint16_t op : Operations()) {
    uint8_t data[32] = {};
    uint8_t key[255] = {};
    std::string name = Path("null-test");
    std::memcpy(key, name.c_str(), name.size() + 1);
    uint32_t len = sizeof data;
    uint8_t block[BTR_POS_BLOCK_SIZE];
    std::memcpy(block, f_.pos, sizeof block);
    BTRCALL(op, nullptr, data, &len, key, 255, 0);
    // A call may change len, so it is set again before the next call that takes it. The statuses
    // of these five calls are not checked; they only have to return.
    len = sizeof data;
    BTRCALL(op, block, nullptr, &len, key, 255, 0);
    BTRCALL(op, block, data, nullptr, key, 255, 0);
    len = sizeof data;
    BTRCALL(op, block, data, &len, nullptr, 255, 0);
    len = sizeof data;
    BTRCALLID(op, block, data, &len, key, 255, 0, nullptr);
    for (uint8_t* bad : {garbage, stale}) {
      len = sizeof data;
      int16_t status = BTRCALL(op, bad, data, &len, key, 255, 0);
      int base = op >= BTR_OP_CONCURRENT ? (op - BTR_OP_CONCURRENT) % 100 : op % 100;
      bool needsHandle = base != BTR_OP_OPEN && base != BTR_OP_CREATE && base != BTR_OP_VERSION &&
                         base != BTR_OP_BEGIN_TRANSACTION && base != BTR_OP_END_TRANSACTION &&
                         base != BTR_OP_ABORT_TRANSACTION;
      // An unknown operation may be refused before its block is looked at; one that is known and
      // needs a handle must answer 3.
      if (needsHandle && status != BTR_STATUS_INVALID_OPERATION) {
        EXPECT_EQ(status, 3) << "op " << op;
      }
    }
    if (op == BTR_OP_CLOSE) {
      ASSERT_EQ(f_.Open(path_), 0);
    }
  }
  ExpectConsistent();
}

TEST_F(RobustnessTest, ConcurrentCallsOnSharedAndSeparateBlocks) {
  // Several threads on one block and on blocks of their own: no crash, consistent file.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      File own;
      ASSERT_EQ(own.Open(path_), 0);
      for (uint32_t i = 0; i < 300; ++i) {
        Bytes rec = Record(20, 4, "\x03" "xyz");
        // Each thread has its own id range, 1000 to 1299 for the first and 4000 to 4299 for the
        // last, clear of the 20 records from SetUp, so no insert can meet a duplicate.
        PutLe32(rec.data(), 1000 + uint32_t(t) * 1000 + i);
        ASSERT_EQ(own.Insert(rec), 0);
        Bytes out;
        own.Get(BTR_OP_GET_FIRST, out, 1);
        uint32_t len = 16;
        uint8_t buf[16];
        // All four threads move the position of this one shared block. The status is ignored, as
        // every record is longer than the 16-byte buffer.
        BTRCALL(BTR_OP_STEP_NEXT, f_.pos, buf, &len, nullptr, 0, -1);
      }
    });
  }
  // The threads move f_'s position until they end, so the walk below has to wait for them.
  for (auto& th : threads) th.join();
  ExpectConsistent();
}

}  // namespace
}  // namespace wbtrv_test
