// Transactions: visibility, abort, holding files against other clients and processes,
// statuses, and all-or-nothing commits over several files when the process dies inside
// the commit protocol.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "tests/platform/wbtrv32/engine_fixture.h"

namespace wbtrv_test {
namespace {

const uint8_t kClientA[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'A', 'A', 1, 0};
const uint8_t kClientB[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'A', 'A', 2, 0};

int16_t TxnOp(uint16_t op, const void* client) {
  uint8_t scratch[BTR_POS_BLOCK_SIZE] = {};
  uint32_t len = 0;
  return Call(op, scratch, scratch, &len, scratch, 0, 0, client);
}

class TransactionTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    for (const char* name : {"one.dat", "two.dat"}) {
      ASSERT_EQ(CreateFile(Path(name), SpecBuilder(12)
                                           .Key(1, 4, BTR_TYPE_INTEGER)
                                           .Key(5, 8, BTR_TYPE_STRING,
                                                BTR_KEY_DUPLICATES | BTR_KEY_MODIFIABLE)
                                           .Build()),
                0);
    }
  }
  static Bytes Rec(uint32_t id, const std::string& name) {
    Bytes rec = Record(12, 4, name);
    PutLe32(rec.data(), id);
    return rec;
  }
  static Bytes Key(uint32_t id) {
    Bytes k(4);
    PutLe32(k.data(), id);
    return k;
  }
  static bool Has(File& f, uint32_t id) {
    Bytes rec;
    return f.Get(BTR_OP_GET_EQUAL, rec, 0, Key(id)) == 0;
  }
  static uint32_t Count(File& f) { return GetLe32(f.Stat().data() + 6); }
  // A child process inserts id into both files in one transaction and is killed in its
  // End right after the commit point (the coordinator one.dat committed, the participant
  // two.dat still pending). True when the child died that way.
  // With growBy, the child first inserts that many records into one.dat, growing it
  // beyond the map of a process that opened it small.
  bool KilledAfterTheCommitPoint(uint32_t id, uint32_t growBy = 0) {
    pid_t pid = fork();
    if (pid == 0) {
      File one, two;
      if (one.Open(Path("one.dat")) != 0 || two.Open(Path("two.dat")) != 0) _exit(100);
      for (uint32_t i = 0; i < growBy; ++i) {
        if (one.Insert(Rec(1000000 + i, "growth")) != 0) _exit(104);
      }
      setenv("WBTRV32_CRASH_POINT", "3", 1);
      if (TxnOp(BTR_OP_BEGIN_TRANSACTION, nullptr) != 0) _exit(101);
      if (one.Insert(Rec(id, "one")) != 0 || two.Insert(Rec(id, "two")) != 0) _exit(102);
      _exit(TxnOp(BTR_OP_END_TRANSACTION, nullptr));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFSIGNALED(status);
  }
  // Records in key 1's order, by id.
  static std::vector<uint32_t> ByName(File& f) {
    std::vector<uint32_t> ids;
    Bytes rec;
    for (int16_t s = f.Get(BTR_OP_GET_FIRST, rec, 1); s == 0; s = f.Get(BTR_OP_GET_NEXT, rec, 1)) {
      ids.push_back(GetLe32(rec.data()));
    }
    return ids;
  }
};

TEST_F(TransactionTest, ChangesAreSeenByTheirClientOnlyUntilEnd) {
  File a(kClientA), b(kClientB);
  ASSERT_EQ(a.Open(Path("one.dat")), 0);
  ASSERT_EQ(b.Open(Path("one.dat")), 0);
  ASSERT_EQ(a.Insert(Rec(1, "m")), 0);
  ASSERT_EQ(a.Insert(Rec(2, "z")), 0);
  ASSERT_EQ(TxnOp(BTR_OP_BEGIN_TRANSACTION, kClientA), 0);
  ASSERT_EQ(a.Insert(Rec(3, "a")), 0);
  Bytes rec;
  ASSERT_EQ(a.Get(BTR_OP_GET_EQUAL, rec, 0, Key(2)), 0);
  ASSERT_EQ(a.Update(Rec(2, "b")), 0);
  ASSERT_EQ(a.Get(BTR_OP_GET_EQUAL, rec, 0, Key(1)), 0);
  ASSERT_EQ(a.Delete(), 0);

  EXPECT_EQ(ByName(a), (std::vector<uint32_t>{3, 2})) << "the client reads its own changes";
  EXPECT_EQ(Count(a), 2u);
  EXPECT_FALSE(Has(a, 1));
  EXPECT_EQ(ByName(b), (std::vector<uint32_t>{1, 2})) << "others see the file as it was";
  EXPECT_EQ(Count(b), 2u);
  EXPECT_FALSE(Has(b, 3));
  ASSERT_EQ(a.Get(BTR_OP_STEP_FIRST, rec, -1), 0);
  EXPECT_EQ(GetLe32(rec.data()), 2u);
  ASSERT_EQ(a.Get(BTR_OP_STEP_NEXT, rec, -1), 0);
  EXPECT_EQ(GetLe32(rec.data()), 3u);

  ASSERT_EQ(TxnOp(BTR_OP_END_TRANSACTION, kClientA), 0);
  EXPECT_EQ(ByName(b), (std::vector<uint32_t>{3, 2}));
  EXPECT_EQ(Count(b), 2u);
  EXPECT_EQ(GetLe32(b.Stat().data() + 32 + 6), 2u) << "unique names";
}

TEST_F(TransactionTest, AbortLeavesNoTrace) {
  File a(kClientA);
  ASSERT_EQ(a.Open(Path("one.dat")), 0);
  for (uint32_t id : {1, 2, 3}) ASSERT_EQ(a.Insert(Rec(id, "n" + std::to_string(id))), 0);
  Bytes before = a.Stat();
  ASSERT_EQ(TxnOp(BTR_OP_BEGIN_TRANSACTION, kClientA), 0);
  ASSERT_EQ(a.Insert(Rec(9, "n1")), 0);
  Bytes rec;
  ASSERT_EQ(a.Get(BTR_OP_GET_EQUAL, rec, 0, Key(2)), 0);
  ASSERT_EQ(a.Update(Rec(2, "changed")), 0);
  ASSERT_EQ(a.Get(BTR_OP_GET_EQUAL, rec, 0, Key(3)), 0);
  ASSERT_EQ(a.Delete(), 0);
  EXPECT_EQ(a.Insert(Rec(1, "dup")), 5) << "still a unique key inside";
  ASSERT_EQ(TxnOp(BTR_OP_ABORT_TRANSACTION, kClientA), 0);
  EXPECT_EQ(a.Stat(), before);
  EXPECT_EQ(ByName(a), (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_FALSE(Has(a, 9));
  ASSERT_EQ(a.Insert(Rec(9, "after")), 0) << "the file is free again";
}

TEST_F(TransactionTest, ARefusedWriteLeavesTheTransactionAsItWas) {
  File a(kClientA);
  ASSERT_EQ(a.Open(Path("one.dat")), 0);
  ASSERT_EQ(a.Insert(Rec(1, "x")), 0);
  ASSERT_EQ(TxnOp(BTR_OP_BEGIN_TRANSACTION, kClientA), 0);
  ASSERT_EQ(a.Insert(Rec(2, "y")), 0);
  EXPECT_EQ(a.Insert(Rec(2, "z")), 5);
  Bytes rec;
  ASSERT_EQ(a.Get(BTR_OP_GET_EQUAL, rec, 0, Key(1)), 0);
  EXPECT_EQ(a.Update(Rec(2, "x")), 10) << "key 0 is not modifiable";
  EXPECT_EQ(ByName(a), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(GetLe32(a.Stat().data() + 32 + 6), 2u);
  ASSERT_EQ(TxnOp(BTR_OP_END_TRANSACTION, kClientA), 0);
  EXPECT_EQ(ByName(a), (std::vector<uint32_t>{1, 2}));
}

TEST_F(TransactionTest, StatusesOfTheTransactionOperations) {
  EXPECT_EQ(TxnOp(BTR_OP_END_TRANSACTION, kClientA), 39);
  EXPECT_EQ(TxnOp(BTR_OP_ABORT_TRANSACTION, kClientA), 39);
  EXPECT_EQ(TxnOp(BTR_OP_BEGIN_TRANSACTION, kClientA), 0);
  EXPECT_EQ(TxnOp(BTR_OP_BEGIN_TRANSACTION, kClientA), 37);
  EXPECT_EQ(TxnOp(BTR_OP_BEGIN_TRANSACTION + BTR_OP_CONCURRENT + BTR_BIAS_SINGLE_NOWAIT, kClientB), 0);
  EXPECT_EQ(TxnOp(BTR_OP_END_TRANSACTION, kClientA), 0) << "a transaction that changed nothing";
  EXPECT_EQ(TxnOp(BTR_OP_ABORT_TRANSACTION, kClientB), 0);
  EXPECT_EQ(TxnOp(BTR_OP_BEGIN_TRANSACTION + 500, kClientA), 1);
}

TEST_F(TransactionTest, AHeldFileRefusesOtherWritersHereAndInOtherProcesses) {
  File a(kClientA), b(kClientB);
  ASSERT_EQ(a.Open(Path("one.dat")), 0);
  ASSERT_EQ(b.Open(Path("one.dat")), 0);
  ASSERT_EQ(TxnOp(BTR_OP_BEGIN_TRANSACTION, kClientA), 0);
  ASSERT_EQ(a.Insert(Rec(1, "a")), 0);
  EXPECT_EQ(b.Insert(Rec(2, "b")), 85) << "another client of this process";
  ASSERT_EQ(TxnOp(BTR_OP_BEGIN_TRANSACTION, kClientB), 0);
  EXPECT_EQ(b.Insert(Rec(2, "b")), 85) << "another client's transaction";
  ASSERT_EQ(TxnOp(BTR_OP_ABORT_TRANSACTION, kClientB), 0);
  Bytes rec;
  EXPECT_EQ(b.Get(BTR_OP_GET_FIRST, rec, 0), 9) << "reading is not refused";
  pid_t pid = fork();
  if (pid == 0) {
    File other;
    if (other.Open(Path("one.dat")) != 0) _exit(100);
    _exit(other.Insert(Rec(3, "c")));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 85) << "a writer in another process";
  ASSERT_EQ(TxnOp(BTR_OP_END_TRANSACTION, kClientA), 0);
  EXPECT_EQ(b.Insert(Rec(2, "b")), 0);
  pid = fork();
  if (pid == 0) {
    File other;
    if (other.Open(Path("one.dat")) != 0) _exit(100);
    _exit(other.Insert(Rec(3, "c")));
  }
  waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "free after End";
}

TEST_F(TransactionTest, ATransactionSpansFiles) {
  File one(kClientA), two(kClientA), watcher(kClientB);
  ASSERT_EQ(one.Open(Path("one.dat")), 0);
  ASSERT_EQ(two.Open(Path("two.dat")), 0);
  ASSERT_EQ(watcher.Open(Path("two.dat")), 0);
  ASSERT_EQ(TxnOp(BTR_OP_BEGIN_TRANSACTION, kClientA), 0);
  ASSERT_EQ(one.Insert(Rec(1, "a")), 0);
  ASSERT_EQ(two.Insert(Rec(2, "b")), 0);
  EXPECT_FALSE(Has(watcher, 2));
  ASSERT_EQ(TxnOp(BTR_OP_END_TRANSACTION, kClientA), 0);
  EXPECT_TRUE(Has(watcher, 2));
  EXPECT_TRUE(Has(one, 1));
}

// A child runs a two-file transaction and is killed at a step of the commit protocol;
// afterwards both files hold all of it or none of it.
TEST_F(TransactionTest, ACrashInsideTheCommitLeavesAllOrNothing) {
  struct Case {
    int point;
    bool committed;
  } cases[] = {{1, false}, {2, false}, {3, true}, {4, true}, {0, true}};
  uint32_t id = 100;
  for (const Case& c : cases) {
    ++id;
    pid_t pid = fork();
    if (pid == 0) {
      if (c.point) setenv("WBTRV32_CRASH_POINT", std::to_string(c.point).c_str(), 1);
      File one, two;
      if (one.Open(Path("one.dat")) != 0 || two.Open(Path("two.dat")) != 0) _exit(100);
      if (TxnOp(BTR_OP_BEGIN_TRANSACTION, nullptr) != 0) _exit(101);
      if (one.Insert(Rec(id, "one")) != 0 || two.Insert(Rec(id, "two")) != 0) _exit(102);
      Bytes rec;
      if (one.Get(BTR_OP_GET_EQUAL, rec, 0, Key(id)) != 0 || one.Update(Rec(id, "one2")) != 0) {
        _exit(103);
      }
      _exit(TxnOp(BTR_OP_END_TRANSACTION, nullptr));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (c.point) {
      ASSERT_TRUE(WIFSIGNALED(status)) << "crash point " << c.point << " status " << status;
    } else {
      ASSERT_EQ(WEXITSTATUS(status), 0);
    }
    File one, two;
    ASSERT_EQ(one.Open(Path("one.dat")), 0);
    ASSERT_EQ(two.Open(Path("two.dat")), 0);
    EXPECT_EQ(Has(one, id), c.committed) << "crash point " << c.point;
    EXPECT_EQ(Has(two, id), c.committed) << "crash point " << c.point;
    if (c.committed) {
      Bytes rec;
      ASSERT_EQ(one.Get(BTR_OP_GET_EQUAL, rec, 0, Key(id)), 0);
      EXPECT_EQ(rec[4], 'o');
      EXPECT_EQ(rec[7], '2') << "the update inside the transaction";
    }
    EXPECT_EQ(one.Insert(Rec(id + 1000, "free")), 0) << "no transaction holds the file";
  }
}

// A crash after the commit point, then the coordinator opened while the participant is
// out of reach: the coordinator keeps its decision, and the participant, back in place,
// still applies the committed change.
TEST_F(TransactionTest, ACoordinatorKeepsItsDecisionWhileAParticipantIsAway) {
  const uint32_t id = 300;
  ASSERT_TRUE(KilledAfterTheCommitPoint(id));
  for (const char* suffix : {"", "-lock"}) {
    ASSERT_EQ(std::rename((Path("two.dat") + suffix).c_str(), (Path("away.dat") + suffix).c_str()),
              0);
  }
  {
    File one;
    ASSERT_EQ(one.Open(Path("one.dat")), 0);
    EXPECT_TRUE(Has(one, id));
  }
  for (const char* suffix : {"", "-lock"}) {
    ASSERT_EQ(std::rename((Path("away.dat") + suffix).c_str(), (Path("two.dat") + suffix).c_str()),
              0);
  }
  File two;
  ASSERT_EQ(two.Open(Path("two.dat")), 0);
  EXPECT_TRUE(Has(two, id)) << "the participant applies the kept decision";
}

// A file that a transaction still holds after its handle closed cannot be opened
// exclusively (that would leave other processes out of the exclusive lock).
TEST_F(TransactionTest, AFileHeldOnlyByATransactionIsNotOpenedExclusively) {
  File writer;
  ASSERT_EQ(writer.Open(Path("one.dat")), 0);
  ASSERT_EQ(TxnOp(BTR_OP_BEGIN_TRANSACTION, nullptr), 0);
  ASSERT_EQ(writer.Insert(Rec(1, "a")), 0);
  ASSERT_EQ(writer.Close(), 0);
  File exclusive;
  EXPECT_EQ(exclusive.Open(Path("one.dat"), BTR_MODE_EXCLUSIVE), BTR_STATUS_INCOMPATIBLE_MODE);
  ASSERT_EQ(TxnOp(BTR_OP_END_TRANSACTION, nullptr), 0);
  EXPECT_EQ(exclusive.Open(Path("one.dat"), BTR_MODE_EXCLUSIVE), 0);
}

// The same crash after the commit point while this process keeps the participant open:
// the next write to it (here, or through a transaction) first finishes the dead
// process's commit, so nothing builds on half a transaction.
TEST_F(TransactionTest, AWriterFinishesTheCommitOfAProcessThatDiedAfterTheCommitPoint) {
  for (bool throughTransaction : {false, true}) {
    SCOPED_TRACE(throughTransaction ? "through a transaction" : "single write");
    const uint32_t id = throughTransaction ? 201 : 200, mine = id + 300;
    File kept;  // two.dat is the participant: the coordinator's path sorts first
    ASSERT_EQ(kept.Open(Path("two.dat")), 0);
    ASSERT_TRUE(KilledAfterTheCommitPoint(id));
    if (throughTransaction) {
      ASSERT_EQ(TxnOp(BTR_OP_BEGIN_TRANSACTION, nullptr), 0);
    }
    ASSERT_EQ(kept.Insert(Rec(mine, "mine")), 0);
    if (throughTransaction) {
      ASSERT_EQ(TxnOp(BTR_OP_END_TRANSACTION, nullptr), 0);
    }
    EXPECT_TRUE(Has(kept, id)) << "the dead process's committed change";
    EXPECT_TRUE(Has(kept, mine));
    const uint32_t count = Count(kept);
    ASSERT_EQ(kept.Close(), 0);
    File reopened;
    ASSERT_EQ(reopened.Open(Path("two.dat")), 0);
    EXPECT_EQ(Count(reopened), count);
    Bytes rec;
    ASSERT_EQ(reopened.Get(BTR_OP_GET_EQUAL, rec, 0, Key(mine)), 0);
    EXPECT_EQ(GetLe32(rec.data()), mine) << "the write was not overwritten";
    EXPECT_EQ(ByName(reopened).size(), count) << "one index entry per record";
  }
}

// The coordinator grown by another process beyond this process's map before that
// process died after the commit point: the repair of the participant must read the
// decision through a grown map, and never take "could not read it" for "not committed".
TEST_F(TransactionTest, ARepairReadsTheDecisionOfACoordinatorGrownBeyondTheMap) {
  setenv("WBTRV32_MAP_SIZE", "1048576", 1);
  File one, two;  // opened with a 1 MiB map
  ASSERT_EQ(one.Open(Path("one.dat")), 0);
  ASSERT_EQ(two.Open(Path("two.dat")), 0);
  const uint32_t id = 400, mine = 401;
  ASSERT_TRUE(KilledAfterTheCommitPoint(id, 14000));
  EXPECT_EQ(two.Insert(Rec(mine, "mine")), 0);
  EXPECT_TRUE(Has(one, id));
  EXPECT_TRUE(Has(two, id)) << "the participant's part of the committed transaction";
  unsetenv("WBTRV32_MAP_SIZE");
}

// The same crash, then the coordinator out of reach: the participant keeps the commit
// pending and answers 38 (to an open here, and to every call of a handle that had it
// open) until the decision can be read again; then it applies it.
TEST_F(TransactionTest, AParticipantWaitsForADecisionItCannotRead) {
  const uint32_t id = 500;
  File kept;
  ASSERT_EQ(kept.Open(Path("two.dat")), 0);
  ASSERT_TRUE(KilledAfterTheCommitPoint(id));
  auto move = [&](const char* from, const char* to) {
    for (const char* suffix : {"", "-lock"}) {
      ASSERT_EQ(std::rename((Path(from) + suffix).c_str(), (Path(to) + suffix).c_str()), 0);
    }
  };
  move("one.dat", "away.dat");
  EXPECT_EQ(kept.Insert(Rec(id + 1, "mine")), BTR_STATUS_TRANSACTION_CONTROL_IO);
  Bytes rec;
  EXPECT_EQ(kept.Get(BTR_OP_GET_FIRST, rec, 0), BTR_STATUS_TRANSACTION_CONTROL_IO);
  EXPECT_EQ(kept.Close(), 0);
  File two;
  EXPECT_EQ(two.Open(Path("two.dat")), BTR_STATUS_TRANSACTION_CONTROL_IO);
  pid_t pid = fork();
  if (pid == 0) {
    File other;
    _exit(other.Open(Path("two.dat")) == BTR_STATUS_TRANSACTION_CONTROL_IO ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "another process sees the pending commit too";
  move("away.dat", "one.dat");
  ASSERT_EQ(two.Open(Path("two.dat")), 0);
  EXPECT_TRUE(Has(two, id)) << "the decision, readable again, is applied";
  EXPECT_EQ(two.Insert(Rec(id + 1, "mine")), 0);
}

}  // namespace
}  // namespace wbtrv_test
