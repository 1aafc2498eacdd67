// Several writer processes at once, each mixing single inserts with transactions over
// three files, are killed at random moments (some of them inside the commit protocol)
// while this process holds the files open, all with a 1 MiB starting map, so that the
// writers grow the maps under each other and under this process. After each round this
// process writes to every file (which repairs what the dead left behind) and checks:
// every acknowledged write is there, every transaction is in all three files or in
// none, every record is whole and both indexes hold the same records.
//
// WBTRV32_LONG_CRASH_TEST=1 runs the long form: 250 rounds of four writers, 1,000 kills.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <set>

#include "tests/platform/wbtrv32/engine_fixture.h"
#include "tests/support/test_seed.h"

namespace wbtrv_test {
namespace {

using KillTest = EngineTest;

constexpr size_t kRecordBytes = 3000;  // most of a page: the files soon outgrow 1 MiB
constexpr int kFiles = 3;
constexpr int kWriters = 4;
constexpr int kRoundsPerEpoch = 25;  // then the files start afresh, from a small map
constexpr uint8_t kSingle = 1, kTransaction = 2, kMarker = 3;

// A record: id, kind, the id inverted (the second key), and bytes that follow from the
// id, so that a torn or mixed-up record shows.
Bytes Rec(uint32_t id, uint8_t kind) {
  Bytes rec(kRecordBytes);
  for (size_t i = 0; i < rec.size(); ++i) rec[i] = uint8_t(id * 31 + i);
  PutLe32(rec.data(), id);
  rec[4] = kind;
  PutLe32(rec.data() + 8, ~id);
  return rec;
}

struct Ack {
  uint32_t id;
  uint32_t kindAndFile;  // kind << 8 | file (the file of a single insert)
};

void Send(int out, uint32_t id, uint8_t kind, int file) {
  Ack ack{id, uint32_t(kind) << 8 | uint32_t(file)};
  if (write(out, &ack, sizeof ack) != sizeof ack) _exit(4);
}

// Writes until killed. Another writer's transaction holding a file answers 85: the
// insert (or the whole transaction) is tried again with the next id. Any other
// unexpected status ends the writer with it as its exit code.
[[noreturn]] void Writer(const std::array<std::string, kFiles>& paths, uint32_t firstId,
                         int crashPoint, uint32_t seed, int out) {
  if (crashPoint) setenv("WBTRV32_CRASH_POINT", std::to_string(crashPoint).c_str(), 1);
  std::mt19937 rng(seed);
  std::array<std::unique_ptr<File>, kFiles> files;
  for (int f = 0; f < kFiles; ++f) {
    files[f] = std::make_unique<File>();
    if (int16_t s = files[f]->Open(paths[f])) _exit(s);
  }
  uint8_t scratch[BTR_POS_BLOCK_SIZE] = {};
  uint32_t len = 0;
  for (uint32_t id = firstId;; ++id) {
    if (rng() % 3) {
      int f = int(rng() % kFiles);
      int16_t s = files[f]->Insert(Rec(id, kSingle));
      if (s == 0) Send(out, id, kSingle, f);
      if (s != 0 && s != 85) _exit(s);
      continue;
    }
    if (int16_t s = BTRCALL(BTR_OP_BEGIN_TRANSACTION, scratch, scratch, &len, scratch, 0, 0)) {
      _exit(s);
    }
    int16_t s = 0;
    for (int f = 0; f < kFiles && s == 0; ++f) s = files[f]->Insert(Rec(id, kTransaction));
    if (s == 85) {
      if (int16_t a = BTRCALL(BTR_OP_ABORT_TRANSACTION, scratch, scratch, &len, scratch, 0, 0)) {
        _exit(a);
      }
      usleep(useconds_t(rng() % 300));  // lets the holder finish
      continue;
    }
    if (s == 0) s = BTRCALL(BTR_OP_END_TRANSACTION, scratch, scratch, &len, scratch, 0, 0);
    if (s != 0) _exit(s);
    Send(out, id, kTransaction, 0);
  }
}

// The records of one file by id (kind), read through both keys; false when the two
// disagree or a record is not whole.
bool Scan(File& f, std::map<uint32_t, uint8_t>* byId, std::string* why) {
  Bytes rec;
  std::set<uint32_t> byInverse;
  for (int16_t s = f.Get(BTR_OP_GET_FIRST, rec, 0, {}, kRecordBytes); s == 0;
       s = f.Get(BTR_OP_GET_NEXT, rec, 0, {}, kRecordBytes)) {
    uint32_t id = GetLe32(rec.data());
    if (rec != Rec(id, rec[4])) {
      *why = "record " + std::to_string(id) + " is not whole";
      return false;
    }
    (*byId)[id] = rec[4];
  }
  for (int16_t s = f.Get(BTR_OP_GET_FIRST, rec, 1, {}, kRecordBytes); s == 0;
       s = f.Get(BTR_OP_GET_NEXT, rec, 1, {}, kRecordBytes)) {
    byInverse.insert(GetLe32(rec.data()));
  }
  if (byInverse.size() != byId->size()) {
    *why = "the keys hold " + std::to_string(byId->size()) + " and " +
           std::to_string(byInverse.size()) + " records";
    return false;
  }
  return true;
}

TEST_F(KillTest, ConcurrentWritersKilledKeepEveryFileWholeWhileMapsGrow) {
  const btrv::testing::TestSeed seed;
  std::mt19937 rng(static_cast<uint32_t>(seed.Value()));
  const char* longRun = std::getenv("WBTRV32_LONG_CRASH_TEST");
  const int rounds = longRun && *longRun == '1' ? 250 : 5;
  setenv("WBTRV32_MAP_SIZE", "1048576", 1);
  std::array<std::string, kFiles> paths;
  std::array<std::unique_ptr<File>, kFiles> held;
  std::array<std::set<uint32_t>, kFiles> ackedSingles;
  std::set<uint32_t> ackedTransactions;
  uint32_t nextId = 1, kills = 0, marker = 0xF0000000u;
  for (int round = 0; round < rounds; ++round) {
    if (round % kRoundsPerEpoch == 0) {
      for (int f = 0; f < kFiles; ++f) {
        held[f].reset();
        paths[f] = Path("f" + std::to_string(f) + "-" + std::to_string(round) + ".dat");
        ASSERT_EQ(CreateFile(paths[f], SpecBuilder(kRecordBytes)
                                           .Key(1, 4, BTR_TYPE_INTEGER)
                                           .Key(9, 4, BTR_TYPE_INTEGER)
                                           .Build()),
                  0);
        held[f] = std::make_unique<File>();
        ASSERT_EQ(held[f]->Open(paths[f]), 0);
        ackedSingles[f].clear();
      }
      ackedTransactions.clear();
    }
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::array<pid_t, kWriters> pids;
    for (int w = 0; w < kWriters; ++w) {
      int crashPoint = (rng() % 3) ? 0 : int(1 + rng() % 4);
      uint32_t writerSeed = rng();
      pids[w] = fork();
      if (pids[w] == 0) {
        close(fds[0]);
        Writer(paths, nextId + uint32_t(w) * 1000000u, crashPoint, writerSeed, fds[1]);
      }
    }
    close(fds[1]);
    // Each writer dies at its own moment, 5 to 80 ms into the round.
    std::array<useconds_t, kWriters> deaths;
    for (useconds_t& at : deaths) at = useconds_t(5000 + rng() % 75000);
    std::sort(deaths.begin(), deaths.end());
    useconds_t now = 0;
    for (int w = 0; w < kWriters; ++w) {
      usleep(deaths[w] - now);
      now = deaths[w];
      kill(pids[w], SIGKILL);
    }
    for (int w = 0; w < kWriters; ++w) {
      int status;
      waitpid(pids[w], &status, 0);
      ASSERT_TRUE(WIFSIGNALED(status))
          << "writer " << w << " of round " << round << " stopped with status "
          << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
      ++kills;
    }
    Ack ack;
    while (read(fds[0], &ack, sizeof ack) == sizeof ack) {
      if (ack.kindAndFile >> 8 == kTransaction) {
        ackedTransactions.insert(ack.id);
      } else {
        ackedSingles[ack.kindAndFile & 0xFF].insert(ack.id);
      }
    }
    close(fds[0]);
    nextId += uint32_t(kWriters) * 1000000u;

    std::array<std::map<uint32_t, uint8_t>, kFiles> in;
    for (int f = 0; f < kFiles; ++f) {
      ASSERT_EQ(held[f]->Insert(Rec(marker++, kMarker)), 0)
          << "file " << f << " after round " << round;
      std::string why;
      ASSERT_TRUE(Scan(*held[f], &in[f], &why)) << why << " in file " << f << ", round " << round;
      for (uint32_t id : ackedSingles[f]) {
        ASSERT_TRUE(in[f].count(id)) << "acknowledged insert " << id << ", round " << round;
      }
    }
    for (uint32_t id : ackedTransactions) {
      for (int f = 0; f < kFiles; ++f) {
        ASSERT_TRUE(in[f].count(id)) << "acknowledged transaction " << id << " in file " << f;
      }
    }
    for (int f = 0; f < kFiles; ++f) {
      for (const auto& [id, kind] : in[f]) {
        if (kind != kTransaction) continue;
        for (int g = 0; g < kFiles; ++g) {
          ASSERT_TRUE(in[g].count(id) && in[g][id] == kTransaction)
              << "transaction " << id << " in file " << f << " but not in file " << g
              << ", round " << round;
        }
      }
    }
  }
  EXPECT_EQ(kills, uint32_t(rounds * kWriters));
  unsetenv("WBTRV32_MAP_SIZE");
}

}  // namespace
}  // namespace wbtrv_test
