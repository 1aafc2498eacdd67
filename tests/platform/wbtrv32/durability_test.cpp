// A writer process killed at a random moment loses no acknowledged write, and the file
// opens consistent afterwards.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "tests/platform/wbtrv32/engine_fixture.h"
#include "tests/support/test_seed.h"

namespace wbtrv_test {
namespace {

using DurabilityTest = EngineTest;

// Blocks until the writer on the other end of fd has acknowledged its first write (or
// has ended). The tests wait so while nothing is acknowledged yet: on a machine slow
// enough that opening the files outlasts the random delay, every kill would otherwise
// land before the first write and prove nothing. Later rounds keep the pure random
// delay, so kills during Open and its recovery still happen.
std::vector<uint32_t> FirstAcknowledged(int fd) {
  uint32_t id;
  if (read(fd, &id, sizeof id) == sizeof id) return {id};
  return {};
}

// The child inserts records with increasing ids and reports each id on the pipe after
// the Insert returned 0; every tenth acknowledged record is then updated (its byte 4
// set) and reported again with the top bit set.
[[noreturn]] void Writer(const std::string& path, uint32_t firstId, int out) {
  File f;
  if (f.Open(path) != 0) _exit(2);
  for (uint32_t id = firstId;; ++id) {
    Bytes rec(64, uint8_t(id));
    PutLe32(rec.data(), id);
    rec[4] = 0;
    if (f.Insert(rec) != 0) _exit(3);
    if (write(out, &id, sizeof id) != sizeof id) _exit(4);
    if (id % 10 == 0) {
      rec[4] = 1;
      if (f.Update(rec) != 0) _exit(5);
      uint32_t tagged = id | 0x80000000u;
      if (write(out, &tagged, sizeof tagged) != sizeof tagged) _exit(4);
    }
  }
}

TEST_F(DurabilityTest, KilledWriterLosesNoAcknowledgedWrite) {
  const btrv::testing::TestSeed seed;
  std::mt19937 rng(static_cast<uint32_t>(seed.Value()));
  std::string path = Path("dur.dat");
  ASSERT_EQ(CreateFile(path, SpecBuilder(64)
                                 .Key(1, 4, BTR_TYPE_INTEGER)
                                 .Key(5, 1, BTR_TYPE_UNSIGNED_BINARY,
                                      BTR_KEY_DUPLICATES | BTR_KEY_MODIFIABLE)
                                 .Build()),
            0);
  std::set<uint32_t> inserted, updated;
  uint32_t nextId = 1;
  for (int round = 0; round < 5; ++round) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      Writer(path, nextId, fds[1]);
    }
    close(fds[1]);
    std::vector<uint32_t> reported;
    if (inserted.empty()) reported = FirstAcknowledged(fds[0]);
    usleep(useconds_t(2000 + rng() % 30000));
    kill(pid, SIGKILL);
    int status;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << status;
    for (uint32_t id; read(fds[0], &id, sizeof id) == sizeof id;) reported.push_back(id);
    for (uint32_t id : reported) {
      if (id & 0x80000000u) {
        updated.insert(id & ~0x80000000u);
      } else {
        inserted.insert(id);
        nextId = std::max(nextId, id + 1);
      }
    }
    close(fds[0]);
    nextId += 1000;  // ids the killed writer may have written without acknowledging

    File f;
    ASSERT_EQ(f.Open(path), 0) << "round " << round;
    for (uint32_t want : inserted) {
      Bytes key(4), rec;
      PutLe32(key.data(), want);
      ASSERT_EQ(f.Get(BTR_OP_GET_EQUAL, rec, 0, key), 0) << "acknowledged insert " << want;
      if (updated.count(want)) {
        ASSERT_EQ(rec[4], 1) << "acknowledged update " << want;
      } else if (want % 10 != 0) {
        ASSERT_EQ(rec[4], 0) << "a record that was never updated " << want;
      }  // else updated or not: the writer may have died before it could say
    }
    int steps = 0, keyed = 0;
    Bytes rec;
    for (int16_t s = f.Get(BTR_OP_STEP_FIRST, rec, -1); s == 0; s = f.Get(BTR_OP_STEP_NEXT, rec, -1)) {
      ++steps;
    }
    for (int16_t s = f.Get(BTR_OP_GET_FIRST, rec, 1); s == 0; s = f.Get(BTR_OP_GET_NEXT, rec, 1)) {
      ++keyed;
    }
    EXPECT_EQ(steps, keyed) << "every record in the second key";
    EXPECT_EQ(GetLe32(f.Stat().data() + 6), uint32_t(steps));
    EXPECT_GE(size_t(steps), inserted.size());
    EXPECT_LE(size_t(steps), inserted.size() + size_t(round) + 1) << "at most one unreported insert per kill";
  }
  EXPECT_GT(inserted.size(), 0u);
}

// Writers that mix single inserts into one file with transactions over two files are
// killed at random moments, some of them inside the commit protocol. Afterwards every
// acknowledged insert and transaction is there, and every transaction is in both files
// or in neither. WBTRV32_LONG_CRASH_TEST=1 runs many more rounds.
constexpr uint8_t kSingle = 1, kTransaction = 2;

[[noreturn]] void MixedWriter(const std::string& a, const std::string& b, uint32_t firstId,
                              int crashPoint, int out) {
  if (crashPoint) setenv("WBTRV32_CRASH_POINT", std::to_string(crashPoint).c_str(), 1);
  File fa, fb;
  if (fa.Open(a) != 0 || fb.Open(b) != 0) _exit(2);
  uint8_t scratch[BTR_POS_BLOCK_SIZE] = {};
  uint32_t len = 0;
  for (uint32_t id = firstId;; id += 3) {
    Bytes rec(12, 0);
    PutLe32(rec.data(), id);
    rec[4] = kSingle;
    if (fa.Insert(rec) != 0) _exit(3);
    if (write(out, &id, sizeof id) != sizeof id) _exit(4);
    if (BTRCALL(BTR_OP_BEGIN_TRANSACTION, scratch, scratch, &len, scratch, 0, 0) != 0) _exit(5);
    uint32_t txn = id + 1;
    PutLe32(rec.data(), txn);
    rec[4] = kTransaction;
    if (fa.Insert(rec) != 0 || fb.Insert(rec) != 0) _exit(6);
    if (BTRCALL(BTR_OP_END_TRANSACTION, scratch, scratch, &len, scratch, 0, 0) != 0) _exit(7);
    if (write(out, &txn, sizeof txn) != sizeof txn) _exit(4);
  }
}

std::map<uint32_t, uint8_t> Contents(const std::string& path) {
  std::map<uint32_t, uint8_t> ids;
  File f;
  EXPECT_EQ(f.Open(path), 0);
  Bytes rec;
  for (int16_t s = f.Get(BTR_OP_GET_FIRST, rec, 0); s == 0; s = f.Get(BTR_OP_GET_NEXT, rec, 0)) {
    ids[GetLe32(rec.data())] = rec[4];
  }
  return ids;
}

TEST_F(DurabilityTest, KilledWritersKeepTransactionsWholeAcrossFiles) {
  const btrv::testing::TestSeed seed;
  std::mt19937 rng(static_cast<uint32_t>(seed.Value()));
  const char* longRun = std::getenv("WBTRV32_LONG_CRASH_TEST");
  const int rounds = longRun && *longRun == '1' ? 200 : 8;
  std::string a = Path("a.dat"), b = Path("b.dat");
  for (const std::string& path : {a, b}) {
    ASSERT_EQ(CreateFile(path, SpecBuilder(12).Key(1, 4, BTR_TYPE_INTEGER).Build()), 0);
  }
  std::set<uint32_t> acked;
  uint32_t nextId = 1;
  for (int round = 0; round < rounds; ++round) {
    int crashPoint = (rng() % 2) ? int(1 + rng() % 4) : 0;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      MixedWriter(a, b, nextId, crashPoint, fds[1]);
    }
    close(fds[1]);
    if (acked.empty()) {
      for (uint32_t id : FirstAcknowledged(fds[0])) acked.insert(id);
    }
    usleep(useconds_t(1000 + rng() % 20000));
    kill(pid, SIGKILL);
    int status;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << status;
    for (uint32_t id; read(fds[0], &id, sizeof id) == sizeof id;) acked.insert(id);
    close(fds[0]);
    nextId += 3000;

    std::map<uint32_t, uint8_t> inA = Contents(a), inB = Contents(b);
    for (uint32_t want : acked) {
      ASSERT_TRUE(inA.count(want)) << "acknowledged write " << want << " in round " << round;
      if (inA[want] == kTransaction) {
        ASSERT_TRUE(inB.count(want)) << "acknowledged transaction " << want;
      }
    }
    for (const auto& [got, kind] : inA) {
      if (kind == kTransaction) {
        ASSERT_TRUE(inB.count(got)) << "half a transaction " << got;
      }
    }
    for (const auto& [got, kind] : inB) {
      ASSERT_TRUE(inA.count(got)) << "half a transaction " << got << " (crash point "
                                  << crashPoint << ")";
    }
  }
  EXPECT_FALSE(acked.empty());
}

}  // namespace
}  // namespace wbtrv_test
