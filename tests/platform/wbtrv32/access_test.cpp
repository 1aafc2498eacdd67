// Who may open a file: a user who may read a data file opens it read-only also where
// the lock file beside it cannot be written (a folder the user may not write, a lock
// file another user left), and a lock file is made with the data file's owner, group
// and mode. The tests need root, to act as another user in a child process.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "tests/platform/wbtrv32/engine_fixture.h"

namespace wbtrv_test {
namespace {

constexpr uid_t kNobody = 65534;

class AccessTest : public EngineTest {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to open files as another user";
    EngineTest::SetUp();
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  }
  // Runs fn as the unprivileged user in a child process; its exit code.
  static int AsNobody(const std::function<int()>& fn) {
    pid_t pid = fork();
    if (pid == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(99);
      _exit(fn());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // A file with three records, made by root in folder (created with mode).
  std::string MakeFile(const std::string& folder, mode_t mode) {
    std::string dir = Path(folder);
    EXPECT_EQ(mkdir(dir.c_str(), mode), 0);
    EXPECT_EQ(chmod(dir.c_str(), mode), 0);
    std::string path = dir + "/d.dat";
    EXPECT_EQ(CreateFile(path, SpecBuilder(8).Key(1, 4, BTR_TYPE_INTEGER).Build()), 0);
    File f;
    EXPECT_EQ(f.Open(path), 0);
    for (uint32_t id = 1; id <= 3; ++id) {
      Bytes rec(8, 0);
      PutLe32(rec.data(), id);
      EXPECT_EQ(f.Insert(rec), 0);
    }
    return path;
  }
  // Reads every record of path as a reader (mode) and tries a write: 0 when it reads
  // the three records and the write answers 46, else the step that went wrong.
  static int ReadOnly(const std::string& path, int8_t mode) {
    File f;
    int16_t open = f.Open(path, mode);
    if (open != 0) return open == 46 ? 46 : open == 85 ? 85 : 1;
    Bytes rec;
    int n = 0;
    for (int16_t s = f.Get(BTR_OP_GET_FIRST, rec, 0); s == 0; s = f.Get(BTR_OP_GET_NEXT, rec, 0)) {
      if (GetLe32(rec.data()) != uint32_t(++n)) return 2;
    }
    if (n != 3) return 3;
    return f.Insert(Bytes(8, 9)) == 46 ? 0 : 4;
  }
};

TEST_F(AccessTest, ReadersOpenFilesWhoseLockFileTheyCannotWrite) {
  struct Case {
    const char* what;
    mode_t folder;
    bool lockFileLeft;  // root opened the file before, leaving its lock file
  } cases[] = {
      {"a folder the user may not write, no lock file yet", 0755, false},
      {"a folder the user may not write, with root's lock file", 0755, true},
      {"a folder anyone may write, with root's lock file", 01777, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = MakeFile("f" + std::to_string(n++), c.folder);
    std::string lock = path + "-lock";
    if (!c.lockFileLeft) {
      ASSERT_EQ(unlink(lock.c_str()), 0);
    }
    struct stat st;
    ASSERT_EQ(stat(lock.c_str(), &st) == 0, c.lockFileLeft);
    EXPECT_EQ(AsNobody([&] { return ReadOnly(path, BTR_MODE_READ_ONLY); }), 0);
    EXPECT_EQ(AsNobody([&] { return ReadOnly(path, BTR_MODE_NORMAL); }), 0)
        << "a normal open reads too, and its writes answer 46";
    EXPECT_EQ(AsNobody([&] {
                File f;
                return int(f.Open(path, BTR_MODE_EXCLUSIVE));
              }),
              46);
    EXPECT_EQ(stat(lock.c_str(), &st) == 0, c.lockFileLeft) << "no lock file was made";
  }
}

TEST_F(AccessTest, ALockFileTakesTheDataFilesOwnerGroupAndMode) {
  std::string path = MakeFile("shared", 0755);
  std::string lock = path + "-lock";
  ASSERT_EQ(unlink(lock.c_str()), 0);
  ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  {
    File f;
    ASSERT_EQ(f.Open(path), 0);
  }
  struct stat st;
  ASSERT_EQ(stat(lock.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(st.st_gid, kNobody);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(AsNobody([&] {
              File f;
              if (f.Open(path) != 0) return 1;
              Bytes rec(8, 0);
              PutLe32(rec.data(), 4);
              return f.Insert(rec) == 0 ? 0 : 2;
            }),
            0)
      << "the data file's owner writes the file root opened first";
}

// A reader without the lock file has no place in LMDB's reader table, so no process may
// write the file while it reads: each side answers 85 while the other has it open.
TEST_F(AccessTest, WritersAndReadersWithoutTheLockFileExcludeEachOther) {
  std::string path = MakeFile("f", 0755);
  {
    File writer;
    ASSERT_EQ(writer.Open(path), 0);
    EXPECT_EQ(AsNobody([&] { return ReadOnly(path, BTR_MODE_READ_ONLY); }), 85);
  }
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(99);
    File f;
    char ok = f.Open(path, BTR_MODE_READ_ONLY) == 0 ? 1 : 0;
    if (write(ready[1], &ok, 1) != 1) _exit(2);
    close(done[1]);
    char c;
    (void)!read(done[0], &c, 1);
    _exit(0);
  }
  char ok = 0;
  bool opened = read(ready[0], &ok, 1) == 1 && ok == 1;
  File writer;
  int16_t whileOpen = opened ? writer.Open(path) : -1;
  for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);  // the child goes
  waitpid(pid, nullptr, 0);
  ASSERT_TRUE(opened) << "the reader opened the file";
  EXPECT_EQ(whileOpen, 85) << "while a reader without the lock file has it open";
  EXPECT_EQ(writer.Open(path), 0) << "once it has gone";
}

}  // namespace
}  // namespace wbtrv_test
