// A writer process killed at a random moment loses no acknowledged write, and the file
// opens consistent afterwards.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <set>

#include "tests/platform/wbtrv32/engine_fixture.h"

namespace wbtrv_test {
namespace {

using DurabilityTest = EngineTest;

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
  uint32_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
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
    usleep(useconds_t(2000 + rng() % 30000));
    kill(pid, SIGKILL);
    int status;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << status;
    uint32_t id;
    while (read(fds[0], &id, sizeof id) == sizeof id) {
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
      ASSERT_EQ(rec[4], updated.count(want) ? 1 : 0) << "acknowledged update " << want;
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

}  // namespace
}  // namespace wbtrv_test
