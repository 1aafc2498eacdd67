// Open modes, exclusivity within and across processes, position block validation,
// clients, and owner names.
#include <lmdb.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "tests/platform/wbtrv32/engine_fixture.h"

namespace wbtrv_test {
namespace {

class OpenTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    path_ = Path("o.dat");
    ASSERT_EQ(CreateFile(path_, SpecBuilder(8).Key(1, 4, BTR_TYPE_INTEGER).Build()), 0);
  }
  // Runs fn in a child process and returns its exit code.
  template <class Fn>
  int InChild(Fn fn) {
    // The child leaves through _exit, so no exit handler or test teardown inherited from the
    // parent runs in it. An exit code keeps only the low eight bits, which is enough for statuses
    // such as 85 and 88. A child ended by a signal gives -1.
    pid_t pid = fork();
    if (pid == 0) _exit(fn());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  Bytes Rec(uint32_t id) {
    Bytes rec(8, 0);
    PutLe32(rec.data(), id);
    return rec;
  }
  // Reads the file without the engine, to see what is really stored. A file that can't be opened
  // comes back as an empty string.
  static std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  // libsodium's interactive costs: 64 MiB, two passes.
  static constexpr const char* kArgon2id = "$argon2id$v=19$m=65536,t=2,p=1$";
  std::string path_;
};

TEST_F(OpenTest, PathsThatCannotBeOpened) {
  std::ofstream(Path("text.txt")) << "plain text, long enough to hold a page header or two";
  std::ofstream(Path("empty.dat"));
  // 12 is for a path with nothing there, 11 for a directory or an empty name, and 30 for a file in
  // another format. The last two rows name a good file: an unknown mode gives 1, and trailing
  // spaces in the path are ignored.
  struct Case {
    std::string path;
    int8_t mode;
    int16_t status;
  } cases[] = {
      {Path("missing.dat"), 0, 12}, {Path("no/dir/x.dat"), 0, 12}, {dir_, 0, 11},
      {"", 0, 11},                  {Path("text.txt"), 0, 30},      {Path("empty.dat"), 0, 30},
      {path_, 5, 1},                {path_ + "   ", 0, 0},
  };
  for (const Case& c : cases) {
    File f;
    EXPECT_EQ(f.Open(c.path, c.mode), c.status) << c.path << " mode " << int(c.mode);
  }
  // LMDB sets up an empty file as a new database when it opens it for writing. The byte count
  // shows that the engine turned the file away before that could happen.
  std::ifstream in(Path("empty.dat"), std::ios::binary);
  EXPECT_EQ(std::distance(std::istreambuf_iterator<char>(in), {}), 0)
      << "opening never writes into a file that is not ours";
}

TEST_F(OpenTest, ReadOnlyModeRefusesWrites) {
  {
    File writer;
    ASSERT_EQ(writer.Open(path_), 0);
    ASSERT_EQ(writer.Insert(Rec(1)), 0);
  }
  File f;
  ASSERT_EQ(f.Open(path_, BTR_MODE_READ_ONLY), 0);
  Bytes rec;
  // The read also gives the handle a current record, so the 46 from Update and Delete below comes
  // from the mode and not from a missing position.
  ASSERT_EQ(f.Get(BTR_OP_GET_FIRST, rec, 0), 0);
  EXPECT_EQ(f.Insert(Rec(2)), 46);
  EXPECT_EQ(f.Update(Rec(1)), 46);
  EXPECT_EQ(f.Delete(), 46);
  for (int8_t mode : {BTR_MODE_ACCELERATED, BTR_MODE_VERIFY}) {
    File other;
    ASSERT_EQ(other.Open(path_, mode), 0) << int(mode);
    EXPECT_EQ(other.Insert(Rec(uint32_t(10 - mode))), 0) << int(mode);
  }
}

TEST_F(OpenTest, ExclusiveOpenWithinTheProcess) {
  File first;
  ASSERT_EQ(first.Open(path_), 0);
  File second;
  // The two statuses tell the sides apart: 88 when the caller wants a file for itself that others
  // have open, 85 when someone else already holds it exclusively. The refused handle is used again
  // once first has closed.
  EXPECT_EQ(second.Open(path_, BTR_MODE_EXCLUSIVE), 88) << "others have it open";
  ASSERT_EQ(first.Close(), 0);
  ASSERT_EQ(second.Open(path_, BTR_MODE_EXCLUSIVE), 0);
  File third;
  EXPECT_EQ(third.Open(path_), 85) << "held exclusively";
  EXPECT_EQ(third.Open(path_, BTR_MODE_EXCLUSIVE), 85);
}

TEST_F(OpenTest, ExclusiveOpenAcrossProcesses) {
  // The ready pipe tells the parent that the child's Open is over; the done pipe keeps the child
  // and its lock alive until the parent has tried its own. Without them the result would depend on
  // scheduling.
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t pid = fork();
  if (pid == 0) {
    File f;
    char c = f.Open(path_, BTR_MODE_EXCLUSIVE) == 0 ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    (void)!read(done[0], &c, 1);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  {
    File f;
    EXPECT_EQ(f.Open(path_), 85) << "another process holds it exclusively";
  }
  ASSERT_EQ(write(done[1], &c, 1), 1);
  // The child exits without closing its handle, so its lock ends with the process. Only after this
  // wait is the next Open certain to find the file free.
  waitpid(pid, nullptr, 0);
  File mine;
  ASSERT_EQ(mine.Open(path_), 0) << "free again once that process let go";
  EXPECT_EQ(InChild([&] {
              File f;
              return int(f.Open(path_, BTR_MODE_EXCLUSIVE));
            }),
            88);
  EXPECT_EQ(InChild([&] {
              File f;
              return int(f.Open(path_));
            }),
            0)
      << "normal opens share the file";
}

TEST_F(OpenTest, AForkedChildDoesNotKeepTheParentsLocks) {
  File f;
  // Opened before the fork, so the child starts with copies of the parent's descriptors. A lock
  // tied to an open file description lasts until the last copy is closed, and this child outlives
  // the parent's Close.
  ASSERT_EQ(f.Open(path_, BTR_MODE_EXCLUSIVE), 0);
  int done[2], ready[2];
  ASSERT_EQ(pipe(done), 0);
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  if (pid == 0) {
    // fork() has returned here, so the engine's handler in the child has run: only then
    // may the parent close (under load the child may not have run at all yet).
    char c = 'r';
    (void)!write(ready[1], &c, 1);
    (void)!read(done[0], &c, 1);  // lives on while the parent closes and reopens
    _exit(0);
  }
  char r;
  ASSERT_EQ(read(ready[0], &r, 1), 1);
  ASSERT_EQ(f.Close(), 0);
  // The first child is still blocked on the done pipe here. A lock left with it would give 85, so
  // it may be released only after this check.
  EXPECT_EQ(InChild([&] {
              File other;
              return int(other.Open(path_, BTR_MODE_EXCLUSIVE));
            }),
            0)
      << "the exclusive lock ended with the parent's Close";
  char c = 'x';
  ASSERT_EQ(write(done[1], &c, 1), 1);
  waitpid(pid, nullptr, 0);
}

TEST_F(OpenTest, PositionBlocksThatAreNotOpenGiveStatus3) {
  File f;
  ASSERT_EQ(f.Open(path_), 0);
  Bytes rec(8, 0);
  uint32_t len = 8;
  uint8_t zeroed[BTR_POS_BLOCK_SIZE] = {};
  uint8_t garbage[BTR_POS_BLOCK_SIZE];
  for (size_t i = 0; i < sizeof garbage; ++i) garbage[i] = uint8_t(i * 37 + 11);
  uint8_t forged[BTR_POS_BLOCK_SIZE];
  std::memcpy(forged, f.pos, sizeof forged);
  forged[9] ^= 0x40;  // the token
  uint8_t copy[BTR_POS_BLOCK_SIZE];
  // Taken while the file is open, so the same bytes serve twice: first with another client's id,
  // then without one after Close, when the block no longer stands for an open file.
  std::memcpy(copy, f.pos, sizeof copy);
  for (uint8_t* block : {zeroed, garbage, forged}) {
    EXPECT_EQ(BTRCALL(BTR_OP_GET_FIRST, block, rec.data(), &len, f.key, 255, 0), 3);
    EXPECT_EQ(BTRCALL(BTR_OP_INSERT, block, rec.data(), &len, f.key, 255, 0), 3);
    EXPECT_EQ(BTRCALL(BTR_OP_CLOSE, block, rec.data(), &len, f.key, 255, 0), 3);
  }
  EXPECT_EQ(BTRCALL(BTR_OP_STEP_FIRST, nullptr, rec.data(), &len, f.key, 255, 0), 3);
  uint8_t other[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'A', 'A', 7, 0};
  EXPECT_EQ(BTRCALLID(BTR_OP_STEP_FIRST, copy, rec.data(), &len, f.key, 255, 0, other), 3)
      << "a block of another client";
  ASSERT_EQ(f.Close(), 0);
  EXPECT_EQ(BTRCALL(BTR_OP_STEP_FIRST, copy, rec.data(), &len, f.key, 255, 0), 3) << "closed";
  EXPECT_EQ(f.Close(), 3);
}

TEST_F(OpenTest, ClientsAreSeparateAndResetClosesTheirFiles) {
  uint8_t a[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'A', 'A', 1, 0};
  uint8_t b[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'A', 'A', 2, 0};
  // The ids a and b differ only in byte 14, and fd is given none. Reset for a must therefore leave
  // both of the other handles working.
  File fa(a), fb(b), fd;
  ASSERT_EQ(fa.Open(path_), 0);
  ASSERT_EQ(fb.Open(path_), 0);
  ASSERT_EQ(fd.Open(path_), 0);
  ASSERT_EQ(fa.Insert(Rec(1)), 0);
  uint32_t len = 0;
  uint8_t scratch[BTR_POS_BLOCK_SIZE] = {};
  ASSERT_EQ(BTRCALLID(BTR_OP_RESET, scratch, nullptr, &len, nullptr, 0, 0, a), 0);
  Bytes rec;
  EXPECT_EQ(fa.Get(BTR_OP_GET_FIRST, rec, 0), 3) << "reset closed client a's file";
  EXPECT_EQ(fb.Get(BTR_OP_GET_FIRST, rec, 0), 0);
  EXPECT_EQ(fd.Get(BTR_OP_GET_FIRST, rec, 0), 0);
  // Stop is sent without a client id and still closes fb, which belongs to client b.
  ASSERT_EQ(BTRCALL(BTR_OP_STOP, scratch, nullptr, &len, nullptr, 0, 0), 0);
  EXPECT_EQ(fb.Get(BTR_OP_GET_FIRST, rec, 0), 3) << "stop closed everything";
  EXPECT_EQ(fd.Get(BTR_OP_GET_FIRST, rec, 0), 3);
}

TEST_F(OpenTest, OwnerNames) {
  const std::string secret = "Sesame42";
  {
    File f;
    ASSERT_EQ(f.Open(path_), 0);
    ASSERT_EQ(f.Insert(Rec(1)), 0);
    File other;
    ASSERT_EQ(other.Open(path_), 0);
    Bytes name = Record(9, 0, secret);
    // Set Owner wants the name twice, in the data buffer and in the key buffer, and compares them.
    // The key buffer keeps this value for the mismatch check further down.
    std::memcpy(f.key, name.data(), 9);
    EXPECT_EQ(f.Op(BTR_OP_SET_OWNER, name, 0), 85) << "the file is shared";
    ASSERT_EQ(other.Close(), 0);
    Bytes mismatch = Record(9, 0, "Other");
    EXPECT_EQ(f.Op(BTR_OP_SET_OWNER, mismatch, 0), 51) << "data and key buffers differ";
    Bytes tooLong = Record(12, 0, "NineChars");
    std::memcpy(f.key, tooLong.data(), 12);
    EXPECT_EQ(f.Op(BTR_OP_SET_OWNER, tooLong, 0), 51);
    // The key buffer held the nine-character name and has to match the data buffer again. The last
    // argument of the next call, the key number, carries the restriction: 1 still lets the file be
    // read without the name.
    std::memcpy(f.key, name.data(), 9);
    ASSERT_EQ(f.Op(BTR_OP_SET_OWNER, name, 1), 0) << "read-only without the name";
    EXPECT_EQ(f.Op(BTR_OP_SET_OWNER, name, 1), 50);
  }
  std::string bytes = FileBytes(path_);
  EXPECT_EQ(bytes.find(secret), std::string::npos) << "the owner name is not in the file";
  EXPECT_NE(bytes.find(kArgon2id), std::string::npos) << "stored under a slow password hash";

  File wrong, none, right;
  // A wrong name is refused outright, although no name at all opens the file for reading.
  EXPECT_EQ(wrong.Open(path_, 0, "Wrong"), 51);
  ASSERT_EQ(none.Open(path_), 0);
  EXPECT_EQ(none.Insert(Rec(2)), 46) << "read-only without the owner name";
  Bytes rec;
  EXPECT_EQ(none.Get(BTR_OP_GET_FIRST, rec, 0), 0);
  Bytes clear;
  EXPECT_EQ(none.Op(BTR_OP_CLEAR_OWNER, clear, 0), 51);
  ASSERT_EQ(none.Close(), 0);
  ASSERT_EQ(right.Open(path_, 0, secret), 0);
  EXPECT_EQ(right.Insert(Rec(3)), 0);
  ASSERT_EQ(right.Op(BTR_OP_CLEAR_OWNER, clear, 0), 0);
  ASSERT_EQ(right.Close(), 0);
  File after;
  ASSERT_EQ(after.Open(path_), 0);
  EXPECT_EQ(after.Insert(Rec(4)), 0) << "no owner any more";
}

TEST_F(OpenTest, OwnerWithoutReadAccess) {
  {
    File f;
    ASSERT_EQ(f.Open(path_), 0);
    Bytes name = Record(9, 0, "Key");
    std::memcpy(f.key, name.data(), 9);
    ASSERT_EQ(f.Op(BTR_OP_SET_OWNER, name, 0), 0);
  }
  File none, right;
  // Under restriction 0 Open itself fails without the name; under 1 it succeeds and only writes
  // are refused.
  EXPECT_EQ(none.Open(path_), 51);
  EXPECT_EQ(right.Open(path_, 0, "Key"), 0);
}

// Files written before owner names were stored under Argon2id keep a salted SHA-256:
// a mode byte, 16 bytes of salt, SHA-256(salt || name). They still open with the name
// and refuse other names, and the first Open with the name that may write stores it
// in the current form.
TEST_F(OpenTest, LegacyOwnerHashesAreCheckedAndUpgraded) {
  ASSERT_GE(sodium_init(), 0);
  {
    File f;
    ASSERT_EQ(f.Open(path_), 0);
    ASSERT_EQ(f.Insert(Rec(1)), 0);
  }
  const std::string name = "Old";
  // 49 bytes in all: the mode at 0, the salt at 1 to 16 and the hash at 17 to 48.
  uint8_t value[1 + 16 + crypto_hash_sha256_BYTES];
  value[0] = 0;  // no access without the name
  randombytes_buf(value + 1, 16);
  std::string message(reinterpret_cast<char*>(value + 1), 16);
  message += name;
  crypto_hash_sha256(value + 17, reinterpret_cast<const uint8_t*>(message.data()),
                     message.size());
  {
    // The old form is put into the file with plain LMDB. The handle above is out of scope by now,
    // and env is closed before the engine's next Open, because LMDB does not allow a process to
    // have the same file open twice at once.
    MDB_env* env = nullptr;
    ASSERT_EQ(mdb_env_create(&env), 0);
    mdb_env_set_maxdbs(env, 16);
    ASSERT_EQ(mdb_env_open(env, path_.c_str(), MDB_NOSUBDIR, 0644), 0);
    MDB_txn* txn = nullptr;
    MDB_dbi meta;
    ASSERT_EQ(mdb_txn_begin(env, nullptr, 0, &txn), 0);
    // No MDB_CREATE here: the call fails unless the engine has already made this table, so the
    // value can't land in one of the test's own making.
    ASSERT_EQ(mdb_dbi_open(txn, "meta", 0, &meta), 0);
    MDB_val k{5, const_cast<char*>("owner")}, v{sizeof value, value};
    ASSERT_EQ(mdb_put(txn, meta, &k, &v, 0), 0);
    ASSERT_EQ(mdb_txn_commit(txn), 0);
    mdb_env_close(env);
  }
  {
    File none, wrong, readOnly;
    EXPECT_EQ(none.Open(path_), 51);
    EXPECT_EQ(wrong.Open(path_, 0, "Olf"), 51);
    ASSERT_EQ(readOnly.Open(path_, BTR_MODE_READ_ONLY, name), 0);
  }
  EXPECT_EQ(FileBytes(path_).find(kArgon2id), std::string::npos) << "a read-only open writes nothing";
  {
    File right;
    ASSERT_EQ(right.Open(path_, 0, name), 0);
    Bytes rec;
    EXPECT_EQ(right.Get(BTR_OP_GET_FIRST, rec, 0), 0);
  }
  EXPECT_NE(FileBytes(path_).find(kArgon2id), std::string::npos) << "upgraded";
  // The same names are tried again, now against the upgraded hash, to show that the upgrade kept
  // both the name and the restriction.
  File none, wrong, right;
  EXPECT_EQ(none.Open(path_), 51) << "the restriction stays";
  EXPECT_EQ(wrong.Open(path_, 0, "Olf"), 51);
  EXPECT_EQ(right.Open(path_, 0, name), 0);
}

// Create carries no owner name: replacing a protected file is refused, whatever the
// restriction, and the file keeps its records and its owner.
TEST_F(OpenTest, CreateDoesNotReplaceAFileWithAnOwnerName) {
  const Bytes spec = SpecBuilder(8).Key(1, 4, BTR_TYPE_INTEGER).Build();
  for (int8_t mode : {int8_t(0), int8_t(1), int8_t(2), int8_t(3)}) {
    SCOPED_TRACE(int(mode));
    // Each round replaces the file of the round before, which works only because that round
    // cleared its owner name at the end. The first round replaces the file from SetUp.
    ASSERT_EQ(CreateFile(path_, spec, 0), 0);
    {
      File f;
      ASSERT_EQ(f.Open(path_), 0);
      ASSERT_EQ(f.Insert(Rec(7)), 0);
      Bytes name = Record(9, 0, "Key");
      std::memcpy(f.key, name.data(), 9);
      ASSERT_EQ(f.Op(BTR_OP_SET_OWNER, name, mode), 0);
    }
    EXPECT_EQ(CreateFile(path_, spec, 0), 51);
    File f;
    ASSERT_EQ(f.Open(path_, 0, "Key"), 0);
    Bytes rec;
    ASSERT_EQ(f.Get(BTR_OP_GET_FIRST, rec, 0), 0) << "the record is still there";
    EXPECT_EQ(GetLe32(rec.data()), 7u);
    Bytes clear;
    ASSERT_EQ(f.Op(BTR_OP_CLEAR_OWNER, clear, 0), 0);
  }
  EXPECT_EQ(CreateFile(path_, spec, 0), 0) << "without an owner name it is replaced";
}

}  // namespace
}  // namespace wbtrv_test
