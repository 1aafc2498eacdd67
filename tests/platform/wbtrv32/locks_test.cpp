// Record locks: single and multiple, Unlock, between handles and between processes.
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "tests/platform/wbtrv32/engine_fixture.h"

namespace wbtrv_test {
namespace {

class LocksTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    path_ = Path("locks.dat");
    ASSERT_EQ(CreateFile(path_, SpecBuilder(8).Key(1, 4, BTR_TYPE_INTEGER).Build()), 0);
    ASSERT_EQ(a_.Open(path_), 0);
    ASSERT_EQ(b_.Open(path_), 0);
    for (uint32_t id : {1, 2, 3}) ASSERT_EQ(a_.Insert(Rec(id)), 0);
  }
  static Bytes Rec(uint32_t id, uint8_t tag = 0) {
    Bytes rec(8, tag);
    PutLe32(rec.data(), id);
    return rec;
  }
  static int16_t Read(File& f, uint32_t id, int bias) {
    Bytes key(4), rec;
    PutLe32(key.data(), id);
    return f.Get(uint16_t(BTR_OP_GET_EQUAL + bias), rec, 0, key);
  }
  static int16_t Unlock(File& f, int8_t keyNum, uint32_t pos = 0) {
    Bytes data(4);
    PutLe32(data.data(), pos);
    return f.Op(BTR_OP_UNLOCK, data, keyNum);
  }
  std::string path_;
  File a_, b_;
};

TEST_F(LocksTest, SingleRecordLock) {
  ASSERT_EQ(Read(a_, 1, BTR_BIAS_SINGLE_NOWAIT), 0);
  EXPECT_EQ(Read(b_, 1, BTR_BIAS_SINGLE_NOWAIT), 84);
  EXPECT_EQ(Read(b_, 1, BTR_BIAS_MULTI_NOWAIT), 84);
  EXPECT_EQ(Read(b_, 1, 0), 0) << "reading without a lock is not refused";
  EXPECT_EQ(b_.Update(Rec(1, 7)), 84);
  EXPECT_EQ(b_.Delete(), 84);
  EXPECT_EQ(Read(a_, 1, BTR_BIAS_SINGLE_NOWAIT), 0) << "the holder reads it again";
  ASSERT_EQ(Read(a_, 2, BTR_BIAS_SINGLE_NOWAIT), 0) << "moves the single lock";
  EXPECT_EQ(Read(b_, 1, BTR_BIAS_SINGLE_NOWAIT), 0);
  EXPECT_EQ(Read(b_, 2, BTR_BIAS_SINGLE_NOWAIT), 84);
  ASSERT_EQ(Unlock(a_, 0), 0);
  EXPECT_EQ(Read(b_, 2, BTR_BIAS_SINGLE_NOWAIT), 0);
  ASSERT_EQ(b_.Update(Rec(2, 9)), 0) << "the holder may write";
  EXPECT_EQ(Read(a_, 2, BTR_BIAS_SINGLE_NOWAIT), 0) << "an update ends the single lock";
}

TEST_F(LocksTest, MultipleRecordLocksAndUnlock) {
  ASSERT_EQ(Read(a_, 1, BTR_BIAS_MULTI_NOWAIT), 0);
  uint32_t pos1 = a_.Position();
  ASSERT_EQ(Read(a_, 2, BTR_BIAS_MULTI_NOWAIT), 0);
  EXPECT_EQ(Read(b_, 1, BTR_BIAS_SINGLE_NOWAIT), 84);
  EXPECT_EQ(Read(b_, 2, BTR_BIAS_SINGLE_NOWAIT), 84);
  EXPECT_EQ(Unlock(a_, -1, 999), 81) << "not locked";
  ASSERT_EQ(Unlock(a_, -1, pos1), 0);
  EXPECT_EQ(Read(b_, 1, BTR_BIAS_SINGLE_NOWAIT), 0);
  EXPECT_EQ(Read(b_, 2, BTR_BIAS_SINGLE_NOWAIT), 84);
  ASSERT_EQ(Unlock(a_, -2), 0);
  EXPECT_EQ(Read(b_, 2, BTR_BIAS_SINGLE_NOWAIT), 0);
  EXPECT_EQ(Unlock(a_, 5), 6);
  Bytes none;
  EXPECT_EQ(a_.Op(BTR_OP_UNLOCK, none, -1), 22) << "no position given";
}

// One record under a handle's single and multiple locks stays locked until both end.
TEST_F(LocksTest, ARecordUnderBothKindsOfLockStaysLockedUntilBothEnd) {
  ASSERT_EQ(Read(a_, 1, BTR_BIAS_MULTI_NOWAIT), 0);
  ASSERT_EQ(Read(a_, 1, BTR_BIAS_SINGLE_NOWAIT), 0);
  ASSERT_EQ(Read(a_, 2, BTR_BIAS_SINGLE_NOWAIT), 0);  // the single lock moves on
  EXPECT_EQ(Read(b_, 1, BTR_BIAS_SINGLE_NOWAIT), 84) << "still under the multiple lock";
  ASSERT_EQ(Read(a_, 2, BTR_BIAS_MULTI_NOWAIT), 0);
  uint32_t len = 0;
  ASSERT_EQ(Call(BTR_OP_UNLOCK, a_.pos, nullptr, &len, a_.key, 255, 0), 0);  // single
  EXPECT_EQ(Read(b_, 2, BTR_BIAS_SINGLE_NOWAIT), 84) << "still under the multiple lock";
  ASSERT_EQ(Call(BTR_OP_UNLOCK, a_.pos, nullptr, &len, a_.key, 255, -2), 0);  // all multiple
  EXPECT_EQ(Read(b_, 1, BTR_BIAS_SINGLE_NOWAIT), 0);
  EXPECT_EQ(Read(b_, 2, BTR_BIAS_MULTI_NOWAIT), 0);
}

// A biased extended read locks what it returns: each record with a multiple-record
// bias, the last one with a single-record bias.
TEST_F(LocksTest, ABiasedExtendedReadLocksTheRecordsOfItsReply) {
  // "EG", no terms, up to Count whole records of 8 bytes.
  auto next = [&](uint16_t count, int bias) {
    Bytes request = {16, 0, 'E', 'G', 0, 0, 0, 0, uint8_t(count), 0, 1, 0, 8, 0, 0, 0};
    request.resize(256, 0);
    return a_.Op(uint16_t(BTR_OP_GET_NEXT_EXTENDED + bias), request, 0);
  };
  ASSERT_EQ(Read(a_, 1, 0), 0);
  ASSERT_EQ(next(2, BTR_BIAS_MULTI_NOWAIT), 0);  // 2 and 3
  EXPECT_EQ(Read(b_, 1, BTR_BIAS_SINGLE_NOWAIT), 0);
  ASSERT_EQ(Unlock(b_, 0), 0);
  EXPECT_EQ(Read(b_, 2, BTR_BIAS_SINGLE_NOWAIT), 84);
  EXPECT_EQ(Read(b_, 3, BTR_BIAS_SINGLE_NOWAIT), 84);
  ASSERT_EQ(Unlock(a_, -2), 0);

  ASSERT_EQ(Read(a_, 1, 0), 0);
  ASSERT_EQ(next(2, BTR_BIAS_SINGLE_NOWAIT), 0);
  EXPECT_EQ(Read(b_, 2, BTR_BIAS_SINGLE_NOWAIT), 0) << "only the last record";
  ASSERT_EQ(Unlock(b_, 0), 0);
  EXPECT_EQ(Read(b_, 3, BTR_BIAS_SINGLE_NOWAIT), 84);
  // A record another handle holds answers 84; the ones before it stay locked.
  ASSERT_EQ(Unlock(a_, 0), 0);
  ASSERT_EQ(Read(b_, 3, BTR_BIAS_SINGLE_NOWAIT), 0);
  ASSERT_EQ(Read(a_, 1, 0), 0);
  EXPECT_EQ(next(2, BTR_BIAS_MULTI_NOWAIT), 84);
  EXPECT_EQ(Read(b_, 2, BTR_BIAS_MULTI_NOWAIT), 84);
}

TEST_F(LocksTest, LocksEndWithTheirHandle) {
  ASSERT_EQ(Read(a_, 3, BTR_BIAS_MULTI_NOWAIT), 0);
  EXPECT_EQ(Read(b_, 3, BTR_BIAS_SINGLE_NOWAIT), 84);
  ASSERT_EQ(a_.Close(), 0);
  EXPECT_EQ(Read(b_, 3, BTR_BIAS_SINGLE_NOWAIT), 0);
}

TEST_F(LocksTest, AWaitingReadGetsTheLockOnceReleased) {
  ASSERT_EQ(Read(a_, 1, BTR_BIAS_SINGLE_NOWAIT), 0);
  int16_t waited = -1;
  std::thread waiter([&] { waited = Read(b_, 1, BTR_BIAS_SINGLE_WAIT); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(Unlock(a_, 0), 0);
  waiter.join();
  EXPECT_EQ(waited, 0);
  EXPECT_EQ(Read(a_, 1, BTR_BIAS_SINGLE_NOWAIT), 84) << "now the waiter holds it";
}

TEST_F(LocksTest, LocksHoldBetweenProcesses) {
  ASSERT_EQ(Read(a_, 2, BTR_BIAS_SINGLE_NOWAIT), 0);
  auto child = [&] {
    pid_t pid = fork();
    if (pid == 0) {
      File f;
      if (f.Open(path_) != 0) _exit(100);
      int16_t lock = Read(f, 2, BTR_BIAS_SINGLE_NOWAIT);
      if (lock != 0) {
        if (Read(f, 2, 0) != 0) _exit(101);
        _exit(f.Update(Rec(2, 5)) == 84 ? lock : 102);
      }
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(child(), 84) << "locked by this process: the child can neither lock nor write";
  ASSERT_EQ(Unlock(a_, 0), 0);
  EXPECT_EQ(child(), 0);
}

}  // namespace
}  // namespace wbtrv_test
