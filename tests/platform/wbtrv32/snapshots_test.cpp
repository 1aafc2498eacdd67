// Open handles that are idle, in this process or another, or that read once and then
// only write, do not keep LMDB from reusing the pages that updates free: the file
// stays the size it has without them.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>

#include "tests/platform/wbtrv32/engine_fixture.h"

namespace wbtrv_test {
namespace {

using SnapshotTest = EngineTest;

constexpr uint32_t kRecords = 1000;
constexpr int kUpdates = 20000;
constexpr size_t kRecordBytes = 100;

Bytes Rec(uint32_t id, uint32_t value) {
  Bytes rec(kRecordBytes, uint8_t(value));
  PutLe32(rec.data(), id);
  PutLe32(rec.data() + 4, value);
  return rec;
}

Bytes IdKey(uint32_t id) {
  Bytes key(4);
  PutLe32(key.data(), id);
  return key;
}

enum class Idle { kNone, kHere, kOtherProcess };

// A child process that opens path, reads, and then sits idle until the parent closes
// the pipe.
struct IdleChild {
  IdleChild(const std::string& path) {
    int ready[2], done[2];
    if (pipe(ready) != 0 || pipe(done) != 0) return;
    pid = fork();
    if (pid == 0) {
      close(ready[0]);
      close(done[1]);
      File f;
      Bytes rec;
      char ok = f.Open(path) == 0 && f.Get(BTR_OP_GET_FIRST, rec, 0) == 0 ? 1 : 0;
      if (write(ready[1], &ok, 1) != 1) _exit(2);
      char c;
      while (read(done[0], &c, 1) > 0) {
      }
      _exit(0);
    }
    close(ready[1]);
    close(done[0]);
    release = done[1];
    char ok = 0;
    started = read(ready[0], &ok, 1) == 1 && ok == 1;
    close(ready[0]);
  }
  ~IdleChild() {
    if (release >= 0) close(release);
    if (pid > 0) waitpid(pid, nullptr, 0);
  }
  pid_t pid = -1;
  int release = -1;
  bool started = false;
};

// The size of the file after kUpdates updates of records picked at random (seeded),
// with idle handles open as idle says.
off_t SizeAfterUpdates(const std::string& path, Idle idle) {
  EXPECT_EQ(CreateFile(path, SpecBuilder(kRecordBytes)
                                 .Key(1, 4, BTR_TYPE_INTEGER)
                                 .Key(5, 4, BTR_TYPE_INTEGER, BTR_KEY_DUPLICATES | BTR_KEY_MODIFIABLE)
                                 .Build()),
            0);
  File writer;
  EXPECT_EQ(writer.Open(path), 0);
  for (uint32_t id = 0; id < kRecords; ++id) EXPECT_EQ(writer.Insert(Rec(id, 0)), 0);
  File idle1, idle2;
  std::unique_ptr<IdleChild> child;
  Bytes rec;
  switch (idle) {
    case Idle::kNone:
      break;
    case Idle::kHere:
      EXPECT_EQ(idle1.Open(path), 0);
      EXPECT_EQ(idle1.Get(BTR_OP_GET_FIRST, rec, 0), 0);
      EXPECT_EQ(idle2.Open(path), 0);
      EXPECT_EQ(idle2.Get(BTR_OP_GET_LAST, rec, 1), 0);
      break;
    case Idle::kOtherProcess:
      child = std::make_unique<IdleChild>(path);
      EXPECT_TRUE(child->started);
      break;
  }
  uint32_t seed = 12345;
  for (int i = 0; i < kUpdates; ++i) {
    seed = seed * 1103515245u + 12345u;
    uint32_t id = (seed >> 8) % kRecords;
    int16_t got = writer.Get(BTR_OP_GET_EQUAL, rec, 0, IdKey(id), kRecordBytes);
    int16_t updated = got == 0 ? writer.Update(Rec(id, uint32_t(i))) : got;
    if (updated != 0) {
      ADD_FAILURE() << "update " << i << ": " << got << " " << updated;
      break;
    }
  }
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0);
  return st.st_size;
}

// Inserts through a handle that read once before them (or never read).
off_t SizeAfterInserts(const std::string& path, bool readFirst) {
  EXPECT_EQ(CreateFile(path, SpecBuilder(kRecordBytes).Key(1, 4, BTR_TYPE_INTEGER).Build()), 0);
  File writer;
  EXPECT_EQ(writer.Open(path), 0);
  EXPECT_EQ(writer.Insert(Rec(0, 0)), 0);
  Bytes rec;
  if (readFirst) {
    EXPECT_EQ(writer.Get(BTR_OP_GET_FIRST, rec, 0), 0);
  }
  for (uint32_t id = 1; id < uint32_t(kUpdates); ++id) {
    if (int16_t status = writer.Insert(Rec(id, id))) {
      ADD_FAILURE() << "insert " << id << ": " << status;
      break;
    }
  }
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0);
  return st.st_size;
}

TEST_F(SnapshotTest, IdleHandlesDoNotMakeUpdatesGrowTheFile) {
  const off_t alone = SizeAfterUpdates(Path("alone.dat"), Idle::kNone);
  struct Case {
    const char* what;
    Idle idle;
  } cases[] = {
      {"two idle handles in this process", Idle::kHere},
      {"an idle handle in another process", Idle::kOtherProcess},
  };
  int n = 0;
  for (const Case& c : cases) {
    off_t size = SizeAfterUpdates(Path("f" + std::to_string(n++)), c.idle);
    EXPECT_LE(double(size), double(alone) * 1.05) << c.what << ": " << size << " against " << alone;
  }
}

TEST_F(SnapshotTest, AHandleThatReadOnceDoesNotHoldBackItsOwnInserts) {
  const off_t neverRead = SizeAfterInserts(Path("never.dat"), false);
  const off_t readOnce = SizeAfterInserts(Path("once.dat"), true);
  EXPECT_LE(double(readOnce), double(neverRead) * 1.05) << readOnce << " against " << neverRead;
}

}  // namespace
}  // namespace wbtrv_test
