// Record locks: single and multiple, Unlock, between handles and between processes.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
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

// Another process's handle on the file, driven through a pipe: each request runs a
// get of a record with a lock bias, or an Unlock, there, and answers its status.
class OtherProcess {
 public:
  explicit OtherProcess(const std::string& path) {
    int ask[2], tell[2];
    if (pipe(ask) != 0 || pipe(tell) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ask[1]);
      close(tell[0]);
      File f;
      int16_t status = f.Open(path);
      Request req;
      while (write(tell[1], &status, sizeof status) == sizeof status &&
             read(ask[0], &req, sizeof req) == sizeof req) {
        Bytes key(4), rec;
        PutLe32(key.data(), req.id);
        Bytes data(4);
        status = req.unlock ? f.Op(BTR_OP_UNLOCK, data, 0)
                            : f.Get(uint16_t(BTR_OP_GET_EQUAL + req.bias), rec, 0, key);
      }
      _exit(0);
    }
    close(ask[0]);
    close(tell[1]);
    ask_ = ask[1];
    tell_ = tell[0];
    opened_ = Answer();
  }
  ~OtherProcess() {
    close(ask_);
    close(tell_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  int16_t opened() const { return opened_; }
  int16_t Read(uint32_t id, int bias) { return Ask({id, bias, false}); }
  int16_t UnlockSingle() { return Ask({0, 0, true}); }

 private:
  struct Request {
    uint32_t id;
    int bias;
    bool unlock;
  };
  int16_t Ask(Request req) {
    return write(ask_, &req, sizeof req) == sizeof req ? Answer() : int16_t(-1);
  }
  int16_t Answer() {
    int16_t status = -1;
    return read(tell_, &status, sizeof status) == sizeof status ? status : int16_t(-1);
  }
  pid_t pid_ = -1;
  int ask_ = -1, tell_ = -1;
  int16_t opened_ = -1;
};

int16_t Transaction(uint16_t op) {
  uint8_t scratch[BTR_POS_BLOCK_SIZE] = {};
  uint32_t len = 0;
  return BTRCALL(op, scratch, scratch, &len, scratch, 0, 0);
}

// A transaction's writes answer 84 for a record another handle holds locked, here or in
// another process, as any write does, also for locks let go or kept while the
// transaction runs, and however many records the other process holds; another process's
// locked read of a record the transaction holds answers 85.
TEST_F(LocksTest, TransactionWritesMeetTheLocksOthersHold) {
  for (uint32_t id = 4; id <= 601; ++id) ASSERT_EQ(a_.Insert(Rec(id)), 0);
  // Few locks, then more (every other record) than a census of them keeps.
  for (uint32_t locked : {2u, 300u}) {
    SCOPED_TRACE(std::to_string(locked) + " records locked by the other process");
    OtherProcess other(path_);
    ASSERT_EQ(other.opened(), 0);
    ASSERT_EQ(other.Read(2, BTR_BIAS_SINGLE_NOWAIT), 0);
    for (uint32_t i = 1; i < locked; ++i) {
      ASSERT_EQ(other.Read(1 + 2 * i, BTR_BIAS_MULTI_NOWAIT), 0);
    }
    ASSERT_EQ(other.Read(4, BTR_BIAS_MULTI_NOWAIT), 0) << "beside 3: the kernel joins them";
    ASSERT_EQ(Read(b_, 6, BTR_BIAS_SINGLE_NOWAIT), 0) << "another handle of this process";
    ASSERT_EQ(Transaction(BTR_OP_BEGIN_TRANSACTION), 0);
    ASSERT_EQ(Read(a_, 1, 0), 0);
    ASSERT_EQ(a_.Update(Rec(1, 1)), 0) << "the first write takes the file";
    for (uint32_t id : {2u, 3u, 4u, 6u, 1 + 2 * (locked - 1)}) {
      ASSERT_EQ(Read(a_, id, 0), 0);
      EXPECT_EQ(a_.Update(Rec(id, 1)), 84) << "record " << id;
    }
    ASSERT_EQ(Read(a_, 8, 0), 0);
    EXPECT_EQ(a_.Update(Rec(8, 1)), 0);
    EXPECT_EQ(other.Read(8, BTR_BIAS_SINGLE_NOWAIT), 85) << "a record the transaction changed";
    ASSERT_EQ(other.UnlockSingle(), 0);
    ASSERT_EQ(Read(a_, 2, 0), 0);
    EXPECT_EQ(a_.Update(Rec(2, 1)), 0) << "let go while the transaction runs";
    ASSERT_EQ(Transaction(BTR_OP_END_TRANSACTION), 0);
    ASSERT_EQ(Read(a_, 3, 0), 0);
    EXPECT_EQ(a_.Update(Rec(3, 2)), 84) << "still held after End";
    for (uint32_t id : {1u, 2u, 3u, 8u}) {
      Bytes key(4), rec;
      PutLe32(key.data(), id);
      ASSERT_EQ(a_.Get(BTR_OP_GET_EQUAL, rec, 0, key), 0);
      EXPECT_EQ(rec[4], id == 3 ? 0 : 1) << "record " << id;
      ASSERT_EQ(a_.Update(Rec(id, 0)), id == 3 ? 84 : 0);
    }
    ASSERT_EQ(Unlock(b_, 0), 0);
  }
}

// Another client's transaction that changed a record changes it at End, whatever locks
// others took since: a locked read answers 85 while the transaction holds the file (a
// waiting one waits for the End and returns the record as the transaction left it),
// and a plain read returns the record as committed.
TEST_F(LocksTest, ALockedReadWaitsForAnotherClientsTransaction) {
  static const uint8_t client[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'T', 'X', 1, 0};
  File c(client);
  ASSERT_EQ(c.Open(path_), 0);
  uint8_t scratch[BTR_POS_BLOCK_SIZE] = {};
  uint32_t len = 0;
  ASSERT_EQ(BTRCALLID(BTR_OP_BEGIN_TRANSACTION, scratch, scratch, &len, scratch, 0, 0,
                      const_cast<uint8_t*>(client)),
            0);
  ASSERT_EQ(Read(c, 1, 0), 0);
  ASSERT_EQ(c.Update(Rec(1, 5)), 0);
  EXPECT_EQ(Read(a_, 1, BTR_BIAS_SINGLE_NOWAIT), 85);
  EXPECT_EQ(Read(a_, 2, BTR_BIAS_MULTI_NOWAIT), 85) << "the transaction holds the whole file";
  Bytes key(4), rec;
  PutLe32(key.data(), 1);
  ASSERT_EQ(a_.Get(BTR_OP_GET_EQUAL, rec, 0, key), 0);
  EXPECT_EQ(rec[5], 0) << "a plain read sees the record as committed";
  int16_t waited = -1;
  Bytes seen;
  std::thread waiter([&] {
    Bytes k(4);
    PutLe32(k.data(), 1);
    waited = b_.Get(uint16_t(BTR_OP_GET_EQUAL + int(BTR_BIAS_SINGLE_WAIT)), seen, 0, k);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(BTRCALLID(BTR_OP_END_TRANSACTION, scratch, scratch, &len, scratch, 0, 0,
                      const_cast<uint8_t*>(client)),
            0);
  waiter.join();
  ASSERT_EQ(waited, 0);
  EXPECT_EQ(seen[5], 5) << "the record as the transaction left it";
  EXPECT_EQ(c.Update(Rec(1, 6)), 84) << "and it is locked";
}

// A locked read that answers 0 returns the record as it stands under the lock: an
// Update right after it never meets 80 (changed since read) or 8 (gone), while another
// writer hammers the same record, from another process or from another client of this
// process. A record that was deleted answers 4, never 0.
class LockedReadRaceTest : public LocksTest {
 protected:
  static constexpr uint32_t kId = 9;
  static constexpr int kReads = 1000;  // locked reads that answer 0, per race
  // Between two writes: the writer still commits thousands of times a second, and the
  // reader is not shut out by the writer's record lock (84) all the time.
  static constexpr useconds_t kWriterPause = 20;

  static int16_t GetRecord(File& f, int bias, Bytes& rec) {
    Bytes key(4);
    PutLe32(key.data(), kId);
    return f.Get(uint16_t(BTR_OP_GET_EQUAL + bias), rec, 0, key);
  }

  // Runs writer (on a handle of its own) beside body, in another process or on a thread
  // of another client, until body returns.
  using Clock = std::chrono::steady_clock;
  // How long a race may run to reach kReads: a loaded machine may leave the writer
  // unscheduled for a while.
  static Clock::time_point Deadline() { return Clock::now() + std::chrono::seconds(3); }

  // writerStep returns 0, or a status no write of the race may answer, which ends the
  // writer: its exit code, or the writer thread's last word.
  void WithWriter(bool otherProcess, const std::function<int(File&)>& writerStep,
                  const std::function<void()>& body) {
    if (otherProcess) {
      // The writer stops between two steps when the pipe closes: a kill could land
      // inside its commit.
      int done[2];
      ASSERT_EQ(pipe(done), 0);
      pid_t pid = fork();
      if (pid == 0) {
        close(done[1]);
        fcntl(done[0], F_SETFL, O_NONBLOCK);
        File w;
        if (w.Open(path_) != 0) _exit(100);
        char c;
        while (read(done[0], &c, 1) < 0) {
          if (int bad = writerStep(w)) _exit(bad);
          usleep(kWriterPause);
        }
        _exit(0);
      }
      close(done[0]);
      body();
      close(done[1]);
      int status = 0;
      waitpid(pid, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
          << "the writer's last status " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
      return;
    }
    std::atomic<bool> stop{false};
    int failed = 0;
    static const uint8_t client[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'W', 'R', 7, 0};
    std::thread writer([&] {
      File w(client);
      if (w.Open(path_) != 0) return;
      while (!stop && !failed) {
        failed = writerStep(w);
        usleep(kWriterPause);
      }
    });
    body();
    stop = true;
    writer.join();
    EXPECT_EQ(failed, 0) << "the writer's last status";
  }
};

TEST_F(LockedReadRaceTest, UpdatesAndDeletesRacingLockedReads) {
  for (bool otherProcess : {true, false}) {
    SCOPED_TRACE(otherProcess ? "writer in another process" : "writer on another client");
    // Update race: both sides add one to the record's counter.
    ASSERT_EQ(a_.Insert(Rec(kId, 0)), 0);
    int okReads = 0, badWrites = 0, lastBad = 0;
    WithWriter(
        otherProcess,
        [](File& w) {
          Bytes rec;
          if (GetRecord(w, 0, rec) == 0) {
            rec[4] = uint8_t(rec[4] + 1);
            int16_t s = w.Update(rec);
            if (s != 0 && s != 80 && s != 84) return int(s);
          }
          return 0;
        },
        [&] {
          for (auto end = Deadline(); okReads < kReads && Clock::now() < end;) {
            Bytes rec;
            // 84 while the writer holds the record for its write (85 while its open
            // recovers the file).
            if (GetRecord(a_, BTR_BIAS_SINGLE_NOWAIT, rec) != 0) continue;
            ++okReads;
            rec[4] = uint8_t(rec[4] + 1);
            if (int16_t s = a_.Update(rec)) {
              ++badWrites;
              lastBad = s;
            }
          }
        });
    EXPECT_GT(okReads, 20) << "the reads raced the writer often enough";
    EXPECT_EQ(badWrites, 0) << "last status " << lastBad;

    // Delete race: the writer deletes the record and puts it back, again and again.
    okReads = badWrites = 0;
    WithWriter(
        otherProcess,
        [](File& w) {
          Bytes rec;
          int16_t s = GetRecord(w, 0, rec) == 0 ? w.Delete() : w.Insert(Rec(kId, 1));
          return s != 0 && s != 80 && s != 84 ? int(s) : 0;
        },
        [&] {
          for (auto end = Deadline(); okReads < kReads && Clock::now() < end;) {
            Bytes rec;
            int16_t s = GetRecord(a_, BTR_BIAS_SINGLE_NOWAIT, rec);
            // 4: gone; 84: the writer holds it for its write; 85: the writer's open
            // holds the file while it recovers it.
            if (s == 4 || s == 84 || s == 85) continue;
            ASSERT_EQ(s, 0);
            ++okReads;
            // Still there and unchanged while locked.
            if (int16_t u = a_.Update(rec)) {
              ++badWrites;
              lastBad = u;
            }
          }
        });
    EXPECT_GT(okReads, 20) << "the record was there and locked often enough";
    EXPECT_EQ(badWrites, 0) << "last status " << lastBad;
    Bytes rec;
    int16_t left = GetRecord(a_, 0, rec);
    ASSERT_TRUE(left == 0 || left == 4) << left;
    if (left == 0) {
      ASSERT_EQ(a_.Delete(), 0);
    }
  }
}

}  // namespace
}  // namespace wbtrv_test
