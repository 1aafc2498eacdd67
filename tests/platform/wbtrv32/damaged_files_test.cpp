// Damaged and crafted files: whatever a file holds, the engine answers a status and
// never crashes, overruns its memory or changes the file. Files are made by the engine
// and then edited with LMDB directly, or cut, or changed byte by byte.
#include <dirent.h>
#include <lmdb.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <set>

#include "tests/platform/wbtrv32/data_pages.h"
#include "tests/platform/wbtrv32/engine_fixture.h"

#if defined(__SANITIZE_ADDRESS__)
// LMDB asks for as much memory as a damaged free list says and answers ENOMEM when it
// does not get it: the sanitizer's allocator is to refuse such a request as malloc
// does, not end the program.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#endif

namespace wbtrv_test {
namespace {

constexpr uint16_t kFixed = 16;

Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The number of pages the file's newest meta page says it holds.
size_t PagesInUse(const std::string& path) {
  MDB_env* env = nullptr;
  EXPECT_EQ(mdb_env_create(&env), 0);
  EXPECT_EQ(mdb_env_open(env, path.c_str(), MDB_NOSUBDIR | MDB_RDONLY, 0644), 0);
  MDB_envinfo info;
  EXPECT_EQ(mdb_env_info(env, &info), 0);
  mdb_env_close(env);
  return info.me_last_pgno + 1;
}

MDB_dbi Dbi(MDB_txn* txn, const char* name, unsigned flags = 0) {
  MDB_dbi dbi = 0;
  EXPECT_EQ(mdb_dbi_open(txn, name, flags, &dbi), 0) << name;
  return dbi;
}

void Put(MDB_txn* txn, MDB_dbi dbi, const Bytes& key, const Bytes& value) {
  MDB_val k{key.size(), const_cast<uint8_t*>(key.data())};
  MDB_val v{value.size(), const_cast<uint8_t*>(value.data())};
  ASSERT_EQ(mdb_put(txn, dbi, &k, &v, 0), 0);
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes Le32(uint32_t v) {
  Bytes b(4);
  PutLe32(b.data(), v);
  return b;
}

Bytes Native32(uint32_t v) {
  Bytes b(4);
  std::memcpy(b.data(), &v, 4);
  return b;
}

// A small file of variable-length records: key 0 a unique integer, key 1 a string with
// duplicates; some records carry a variable part long enough to be kept in chunks.
class DamagedFilesTest : public EngineTest {
 protected:
  static Bytes Rec(uint32_t id, size_t varLength) {
    Bytes rec = Record(kFixed + varLength, 4, "name" + std::to_string(id % 7));
    PutLe32(rec.data(), id);
    for (size_t i = kFixed; i < rec.size(); ++i) rec[i] = uint8_t(id * 31 + i);
    return rec;
  }
  static Bytes Spec() {
    return SpecBuilder(kFixed, 4096, BTR_FILE_VAR_RECS)
        .Key(1, 4, BTR_TYPE_INTEGER)
        .Key(5, 12, BTR_TYPE_STRING, BTR_KEY_DUPLICATES)
        .Build();
  }
  std::string MakeFile(const std::string& name) {
    std::string path = Path(name);
    EXPECT_EQ(CreateFile(path, Spec()), 0);
    File f;
    EXPECT_EQ(f.Open(path), 0);
    for (uint32_t id = 1; id <= 60; ++id) {
      EXPECT_EQ(f.Insert(Rec(id, id % 10 == 0 ? 40000 : id * 3)), 0);
    }
    return path;
  }
  // Reads the whole file every way there is; the first status other than 0 and 9, or
  // kEndless when a scan does not end (a file holds far fewer records).
  static constexpr int16_t kEndless = -1;
  static int16_t Walk(const std::string& path) {
    File f;
    if (int16_t s = f.Open(path)) return s;
    Bytes rec;
    auto scan = [&](uint16_t first, uint16_t next, int8_t key) {
      int16_t s = f.Get(first, rec, key, {}, 50000);
      for (int n = 0; s == 0; ++n) {
        if (n > 10000) return kEndless;
        s = f.Get(next, rec, key, {}, 50000);
      }
      return s == BTR_STATUS_END_OF_FILE ? int16_t(0) : s;
    };
    for (int8_t key : {0, 1, -1}) {
      bool keyed = key >= 0;
      for (bool forward : {true, false}) {
        uint16_t first = keyed ? (forward ? BTR_OP_GET_FIRST : BTR_OP_GET_LAST)
                               : (forward ? BTR_OP_STEP_FIRST : BTR_OP_STEP_LAST);
        uint16_t next = keyed ? (forward ? BTR_OP_GET_NEXT : BTR_OP_GET_PREVIOUS)
                              : (forward ? BTR_OP_STEP_NEXT : BTR_OP_STEP_PREVIOUS);
        if (int16_t s = scan(first, next, key)) return s;
      }
    }
    return 0;
  }
};

// Entries and values no engine writes, put into the file with LMDB: each is refused
// with 2 (damaged) by the call that meets it, and the file stays as it was.
TEST_F(DamagedFilesTest, CraftedEntriesAnswerTwoAndLeaveTheFileAsItWas) {
  struct Case {
    const char* what;
    std::function<void(MDB_txn*)> edit;
  } cases[] = {
      {"an index entry longer than the key's entries (and than the handle's buffer)",
       [](MDB_txn* txn) { Put(txn, Dbi(txn, "k0"), Bytes(500, 0xFF), Native32(3)); }},
      {"an index entry shorter than the key's entries",
       [](MDB_txn* txn) { Put(txn, Dbi(txn, "k1"), Bytes(3, 0xFF), Native32(3)); }},
      {"an index entry whose value is no position",
       [](MDB_txn* txn) { Put(txn, Dbi(txn, "k0"), Bytes(4, 0xFF), Bytes(7, 1)); }},
      // Data pages whose checksums hold, as a writer that knew the layout could leave them.
      {"a record shorter than its fixed part",
       [](MDB_txn* txn) {
         PutRecordValue(txn, Dbi(txn, "pages", MDB_INTEGERKEY), Dbi(txn, "meta"), 5, Bytes(9, 1));
       }},
      {"a record whose variable part is longer than its value",
       [](MDB_txn* txn) {
         Bytes value(8 + kFixed + 10, 0);
         PutLe32(value.data() + 4, 5000);
         PutRecordValue(txn, Dbi(txn, "pages", MDB_INTEGERKEY), Dbi(txn, "meta"), 5, value);
       }},
      {"a chunked variable part with a chunk missing",
       [](MDB_txn* txn) {
         uint64_t id = uint64_t(10) << 32 | 1;
         MDB_val k{sizeof id, &id};
         ASSERT_EQ(mdb_del(txn, Dbi(txn, "var", MDB_INTEGERKEY), &k, nullptr), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = MakeFile("crafted.dat");
    EditWithLmdb(path, c.edit);
    Bytes before = ReadAll(path);
    EXPECT_EQ(Walk(path), BTR_STATUS_IO_ERROR);
    EXPECT_EQ(ReadAll(path), before);
    ASSERT_EQ(unlink(path.c_str()), 0);
  }
}

// The redo log a participant keeps for a multi-file commit, crafted with a record too
// short for the file and decided by a coordinator that holds the decision: applying it
// would copy a fixed part that is not there. The file answers 2 and keeps the log.
TEST_F(DamagedFilesTest, ACraftedPendingCommitAnswersTwo) {
  std::string coordinator = MakeFile("a.dat"), participant = MakeFile("b.dat");
  const std::string id = "00112233445566778899aabbccddeeff";
  EditWithLmdb(coordinator, [&](MDB_txn* txn) {
    Put(txn, Dbi(txn, "meta"), Text("committed:" + id), Bytes{2, 0, 'b', '!'});
  });
  std::string log;
  auto u32 = [&](uint32_t v) { log.append(reinterpret_cast<const char*>(Le32(v).data()), 4); };
  log += char(coordinator.size());
  log += char(coordinator.size() >> 8);
  log += coordinator;
  for (uint32_t v : {2u, 0u, 1u, 70u}) u32(v);  // keys, state size, one record change at 70
  log += '\0';                                  // flags: written, not deleted
  for (uint32_t v : {1u, 2u}) u32(v);           // version, length
  log += "xy";                                  // the record's two bytes
  for (int key = 0; key < 2; ++key) u32(0);     // no entry changes
  EditWithLmdb(participant, [&](MDB_txn* txn) {
    Put(txn, Dbi(txn, "meta"), Text("pending:" + id), Text(log));
  });
  Bytes before = ReadAll(participant);
  File f;
  EXPECT_EQ(f.Open(participant), BTR_STATUS_IO_ERROR);
  EXPECT_EQ(ReadAll(participant), before);
}

// Copies cut at 8 KiB, 12 KiB, 64 KiB, at every page boundary and inside pages. A cut
// copy is refused at Open, with 2 when it is cut short of the pages its meta pages name
// and with 30 when not even LMDB's magic is left; a copy that keeps every page in use
// reads whole. No cut kills the process or changes the copy.
TEST_F(DamagedFilesTest, TruncatedCopiesAnswerAStatus) {
  std::string original = MakeFile("whole.dat");
  const Bytes whole = ReadAll(original);
  const size_t page = 4096, used = PagesInUse(original) * page;
  ASSERT_GT(whole.size(), 64 * 1024u);
  std::vector<size_t> cuts = {0, 10, 19, 20, 100, page - 1, page + 100, 2 * page + 1,
                              8 * 1024, 12 * 1024, 64 * 1024, used - 1, whole.size()};
  for (size_t at = page; at < whole.size(); at += page) cuts.push_back(at);
  const std::string copy = Path("cut.dat");
  for (size_t cut : cuts) {
    SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(whole.size()));
    Bytes bytes(whole.begin(), whole.begin() + std::ptrdiff_t(cut));
    WriteAll(copy, bytes);
    int16_t expected = cut < 20       ? BTR_STATUS_NOT_A_RECORD_FILE
                       : cut < used   ? BTR_STATUS_IO_ERROR
                                      : BTR_STATUS_SUCCESS;
    EXPECT_EQ(Walk(copy), expected);
    EXPECT_EQ(ReadAll(copy), bytes);
    unlink(copy.c_str());
    unlink((copy + "-lock").c_str());
  }
}

// Runs body in a child process, so that a fault the engine does not survive fails the
// test instead of ending the test program; the child's exit code is body's result.
// Returns the wait status.
int InChild(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    alarm(20);  // a lock left held would hang the child
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

std::string Described(int wait) {
  if (WIFSIGNALED(wait)) return "killed by signal " + std::to_string(WTERMSIG(wait));
  return "exit code " + std::to_string(WEXITSTATUS(wait));
}

// Some writes through a handle, whatever they answer: an insert, an update of the first
// record and a delete of the last.
void Write(File& f) {
  Bytes rec;
  f.Insert(Bytes(kFixed + 5, 7));
  if (f.Get(BTR_OP_GET_FIRST, rec, 0, {}, 50000) == 0) f.Update(rec);
  if (f.Get(BTR_OP_GET_LAST, rec, 0, {}, 50000) == 0) f.Delete();
}

// The file is cut short while a handle has it mapped: the call that meets a missing
// page answers 2 instead of dying of SIGBUS, and so does every later call on the file
// until it is closed (also once it is whole again). The call let go of everything it
// held: other files work, and the file, whole and opened again, takes writes.
TEST_F(DamagedFilesTest, AFaultInAMappedFileEndsTheCallWithTwoUntilTheFileIsClosed) {
  const std::string path = MakeFile("cut-while-open.dat"), other = MakeFile("other.dat");
  const Bytes whole = ReadAll(path);
  for (bool faultInAWrite : {false, true}) {
    SCOPED_TRACE(faultInAWrite ? "the fault in a write" : "the fault in a read");
    const uint32_t id = faultInAWrite ? 2000 : 1000;
    int wait = InChild([&] {
      File f, o;
      Bytes rec;
      if (f.Open(path) != 0 || o.Open(other) != 0) return 10;
      if (truncate(path.c_str(), 8192) != 0) return 11;
      int16_t first = faultInAWrite ? f.Insert(Rec(id, 5))
                                    : f.Get(BTR_OP_GET_LAST, rec, 1, {}, 50000);
      if (first != BTR_STATUS_IO_ERROR) return 12;
      if (f.Get(BTR_OP_GET_FIRST, rec, 0, {}, 50000) != BTR_STATUS_IO_ERROR) return 13;
      if (f.Insert(Rec(id + 1, 5)) != BTR_STATUS_IO_ERROR) return 14;
      if (o.Insert(Rec(id + 2, 5)) != 0 || o.Get(BTR_OP_GET_LAST, rec, 1, {}, 50000) != 0) return 15;
      WriteAll(path, whole);
      if (f.Get(BTR_OP_GET_FIRST, rec, 0, {}, 50000) != BTR_STATUS_IO_ERROR) return 16;
      File second;  // the same file in this process: damaged until every handle closed
      if (second.Open(path) != BTR_STATUS_IO_ERROR) return 17;
      if (f.Close() != 0) return 18;
      // Opened again it works; but a write transaction cut by a fault keeps LMDB's writer
      // lock, and the file answers 2 here until the process ends.
      int16_t again = f.Open(path);
      if (again == BTR_STATUS_IO_ERROR && faultInAWrite) return 0;
      if (again != 0 || f.Insert(Rec(id + 3, 5)) != 0) return 19;
      if (Walk(path) != 0) return 20;
      return 0;
    });
    EXPECT_TRUE(WIFEXITED(wait) && WEXITSTATUS(wait) == 0) << Described(wait);
    File after;  // another process, after that one ended
    ASSERT_EQ(after.Open(path), 0);
    EXPECT_EQ(after.Insert(Rec(id + 4, 5)), 0);
    after.Close();
    EXPECT_EQ(Walk(path), 0);
    WriteAll(path, whole);
  }
}

// Copies with 1 to 64 random bytes changed past the first two pages, each checked, read
// every way and written to in a child process: every call answers a status, none ends the
// process. WBTRV32_DAMAGE_SEED=n replays one copy, WBTRV32_DAMAGE_COPIES=n makes more.
TEST_F(DamagedFilesTest, CopiesWithChangedBytesAnswerStatusesAndNeverCrash) {
  const std::string original = MakeFile("original.dat");
  const Bytes whole = ReadAll(original);
  const char* one = std::getenv("WBTRV32_DAMAGE_SEED");
  const char* copies = std::getenv("WBTRV32_DAMAGE_COPIES");
  const uint32_t first = one ? uint32_t(std::strtoul(one, nullptr, 10)) : 1;
  const uint32_t count = one ? 1 : copies ? uint32_t(std::strtoul(copies, nullptr, 10)) : 300;
  const std::string copy = Path("changed.dat");
  for (uint32_t seed = first; seed < first + count; ++seed) {
    std::mt19937 random(seed);
    Bytes bytes = whole;
    const size_t changes = 1 + random() % 64;
    for (size_t i = 0; i < changes; ++i) {
      bytes[8192 + random() % (bytes.size() - 8192)] = uint8_t(random());
    }
    WriteAll(copy, bytes);
    int wait = InChild([&] {
      BTRCHECK(copy.c_str(), nullptr, nullptr, nullptr, nullptr);
      bool endless = Walk(copy) == kEndless;
      File f;
      if (f.Open(copy) == 0) Write(f);
      endless = Walk(copy) == kEndless || endless;
      return endless ? 1 : 0;  // a scan that never ends
    });
    ASSERT_TRUE(WIFEXITED(wait) && WEXITSTATUS(wait) == 0)
        << Described(wait) << ": replay with WBTRV32_DAMAGE_SEED=" << seed;
    unlink(copy.c_str());
    unlink((copy + "-lock").c_str());
  }
}

// LMDB's pages in a copy of a file, as LMDB 0.9 lays them out on a 64-bit machine (see
// platform/wbtrv32/page_check.cpp), for crafting damage that only LMDB's write code meets.
class Pages {
 public:
  static constexpr size_t kSize = 4096;
  explicit Pages(Bytes& file) : file_(file) {}
  template <class T>
  T Get(size_t at) const {
    T v;
    std::memcpy(&v, file_.data() + at, sizeof v);
    return v;
  }
  template <class T>
  void Set(size_t at, T v) {
    std::memcpy(file_.data() + at, &v, sizeof v);
  }
  static size_t At(uint64_t page) { return page * kSize; }
  size_t Nodes(uint64_t page) const { return (Get<uint16_t>(At(page) + 12) - 16) / 2; }
  // The file offset of node i of page.
  size_t Node(uint64_t page, size_t i) const {
    return At(page) + Get<uint16_t>(At(page) + 16 + 2 * i);
  }
  uint64_t Child(uint64_t page, size_t i) const {
    size_t n = Node(page, i);
    return Get<uint16_t>(n) | uint64_t(Get<uint16_t>(n + 2)) << 16 |
           uint64_t(Get<uint16_t>(n + 4)) << 32;
  }
  bool Branch(uint64_t page) const { return Get<uint16_t>(At(page) + 10) == 1; }
  // The newest meta page's offset, past its page header.
  size_t Meta() const {
    size_t a = 16, b = kSize + 16;
    return Get<uint64_t>(a + 128) < Get<uint64_t>(b + 128) ? b : a;
  }
  size_t FreeDb() const { return Meta() + 24; }
  // The file offset of a named database's record (in the main database's one leaf).
  size_t Db(const std::string& name) const {
    uint64_t main = Get<uint64_t>(Meta() + 72 + 40);
    EXPECT_EQ(Get<uint16_t>(Meta() + 72 + 6), 1) << "the main database is one leaf";
    for (size_t i = 0; i < Nodes(main); ++i) {
      size_t n = Node(main, i);
      uint16_t keySize = Get<uint16_t>(n + 6);
      if (std::string(reinterpret_cast<const char*>(file_.data() + n + 8), keySize) == name) {
        return n + 8 + keySize;
      }
    }
    ADD_FAILURE() << "no database " << name;
    return 0;
  }
  uint64_t Root(size_t db) const { return Get<uint64_t>(db + 40); }
  uint16_t Depth(size_t db) const { return Get<uint16_t>(db + 6); }
  // The first leaf of a database and the first node of it with big data.
  uint64_t FirstLeaf(size_t db) const {
    uint64_t page = Root(db);
    while (Branch(page)) page = Child(page, 0);
    return page;
  }
  size_t FirstBigNode(uint64_t leaf) const {
    for (size_t i = 0; i < Nodes(leaf); ++i) {
      if (Get<uint16_t>(Node(leaf, i) + 4) & 1) return Node(leaf, i);
    }
    ADD_FAILURE() << "no big data in page " << leaf;
    return 0;
  }

 private:
  Bytes& file_;
};

// A copy of whole with damage done to its pages, written at path.
Bytes Damaged(const Bytes& whole, const std::function<void(Pages&)>& damage,
              const std::string& path) {
  Bytes bytes = whole;
  Pages pages(bytes);
  damage(pages);
  WriteAll(path, bytes);
  return bytes;
}

// A read cut by a fault in this process after it opened its cursors (the records tree's
// root made unreadable in the map): the call answers 2 and closes them (the sanitizer
// build's leak check at exit finds any left behind).
TEST_F(DamagedFilesTest, AReadCutByAFaultClosesItsCursors) {
  const std::string path = MakeFile("cut-read.dat");
  Bytes bytes = ReadAll(path);
  Pages pages(bytes);
  const uint64_t root = pages.Root(pages.Db("pages"));
  ASSERT_GT(root, 1u);
  File f;
  ASSERT_EQ(f.Open(path), 0);
  Bytes rec;
  ASSERT_EQ(f.Get(BTR_OP_GET_LAST, rec, 0, {}, 50000), 0);
  Bytes answer(4, 0);
  PutLe32(answer.data(), f.Position());
  // The file's map: the mapping of the data file at offset 0.
  uint8_t* map = nullptr;
  std::ifstream maps("/proc/self/maps");
  const std::string real = std::filesystem::canonical(path).string();
  for (std::string line; !map && std::getline(maps, line);) {
    unsigned long begin, end, offset;
    char perms[8], dev[16], file[4096] = "";
    unsigned long inode;
    if (std::sscanf(line.c_str(), "%lx-%lx %7s %lx %15s %lu %4095s", &begin, &end, perms,
                    &offset, dev, &inode, file) == 7 &&
        offset == 0 && real == file) {
      map = reinterpret_cast<uint8_t*>(begin);
    }
  }
  ASSERT_NE(map, nullptr);
  uint8_t* page = map + Pages::At(root);
  ASSERT_EQ(mprotect(page, Pages::kSize, PROT_NONE), 0);
  EXPECT_EQ(f.Op(BTR_OP_FIND_PERCENTAGE, answer, -1), BTR_STATUS_IO_ERROR);
  ASSERT_EQ(mprotect(page, Pages::kSize, PROT_READ), 0);
  EXPECT_EQ(f.Close(), 0);
  EXPECT_EQ(Walk(path), 0);
}

// Damage in the pages LMDB's write code copies and changes, where the reads of an insert
// do not meet it: the insert would make LMDB copy past its page buffers, give a page in
// use to a new one, or walk in circles. It answers 2 and changes nothing; the file then
// answers 2 until it is closed, and the first write after it is opened again answers 2.
TEST_F(DamagedFilesTest, WritesToDamagedPagesAnswerTwoAndLeaveTheFileAsItWas) {
  struct Case {
    const char* what;
    std::function<void(Pages&)> damage;
  } cases[] = {
      {"a records leaf whose free space ends past its page (a copy of it would run over)",
       [](Pages& p) {
         uint64_t leaf = p.FirstLeaf(p.Db("over"));
         p.Set<uint16_t>(Pages::At(leaf) + 14, 5000);
       }},
      {"an index leaf whose free space starts below the page header",
       [](Pages& p) { p.Set<uint16_t>(Pages::At(p.FirstLeaf(p.Db("k1"))) + 12, 4); }},
      {"a node whose key runs past its page",
       [](Pages& p) {
         uint64_t leaf = p.FirstLeaf(p.Db("k0"));
         p.Set<uint16_t>(p.Node(leaf, p.Nodes(leaf) - 1) + 6, 4000);
       }},
      {"a node whose data runs past its page",
       [](Pages& p) {
         uint64_t leaf = p.FirstLeaf(p.Db("over"));
         p.Set<uint16_t>(p.Node(leaf, 0), 0xF000);
       }},
      {"a node offset into the pointer array",
       [](Pages& p) { p.Set<uint16_t>(Pages::At(p.FirstLeaf(p.Db("k1"))) + 16, 18); }},
      {"a records branch whose child is a page of another database",
       [](Pages& p) {
         size_t records = p.Db("over");
         ASSERT_GE(p.Depth(records), 2);
         size_t n = p.Node(p.Root(records), 1);
         uint64_t other = p.FirstLeaf(p.Db("k0"));
         p.Set<uint16_t>(n, uint16_t(other));
         p.Set<uint16_t>(n + 2, uint16_t(other >> 16));
       }},
      {"a records branch whose child is the branch itself",
       [](Pages& p) {
         size_t records = p.Db("over");
         size_t n = p.Node(p.Root(records), 0);
         p.Set<uint16_t>(n, uint16_t(p.Root(records)));
         p.Set<uint16_t>(n + 2, uint16_t(p.Root(records) >> 16));
       }},
      {"a database deeper than its tree",
       [](Pages& p) { p.Set<uint16_t>(p.Db("over") + 6, p.Depth(p.Db("over")) + 1); }},
      {"a page whose header names another page",
       [](Pages& p) { p.Set<uint64_t>(Pages::At(p.FirstLeaf(p.Db("k0"))), 2); }},
      {"an overflow run longer than the file",
       [](Pages& p) {
         uint64_t first = p.Get<uint64_t>(p.FirstBigNode(p.FirstLeaf(p.Db("var"))) + 8 + 8);
         p.Set<uint32_t>(Pages::At(first) + 12, 1u << 30);
       }},
      {"a big-data node naming a page that is no overflow page",
       [](Pages& p) {
         size_t n = p.FirstBigNode(p.FirstLeaf(p.Db("var")));
         p.Set<uint64_t>(n + 8 + p.Get<uint16_t>(n + 6), p.FirstLeaf(p.Db("k0")));
       }},
      {"a free list that names a page in use",
       [](Pages& p) {
         size_t free = p.FreeDb();
         ASSERT_NE(p.Root(free), ~uint64_t(0)) << "the file has free pages";
         uint64_t leaf = p.FirstLeaf(free);
         size_t n = p.Node(leaf, 0);
         size_t list = n + 8 + p.Get<uint16_t>(n + 6);
         ASSERT_EQ(p.Get<uint16_t>(n + 4), 0) << "the free list is in its leaf";
         ASSERT_GE(p.Get<uint64_t>(list), 1u);
         p.Set<uint64_t>(list + 8, p.Root(p.Db("over")));
       }},
      {"a free list whose count is larger than its record",
       [](Pages& p) {
         uint64_t leaf = p.FirstLeaf(p.FreeDb());
         size_t n = p.Node(leaf, 0);
         p.Set<uint64_t>(n + 8 + p.Get<uint16_t>(n + 6), 1000);
       }},
  };
  const std::string original = MakeFile("sound.dat");
  {
    // Frees pages, so that the free-page database holds lists; before that, records
    // enough for the records kept out of their pages to need a branch page.
    File f;
    ASSERT_EQ(f.Open(original), 0);
    for (uint32_t id = 1000; id < 1400; ++id) ASSERT_EQ(f.Insert(Rec(id, 100)), 0);
    Bytes rec;
    for (int i = 0; i < 5; ++i) {
      ASSERT_EQ(f.Get(BTR_OP_GET_LAST, rec, 0, {}, 50000), 0);
      ASSERT_EQ(f.Delete(), 0);
    }
  }
  const Bytes whole = ReadAll(original);
  const std::string path = Path("damaged.dat");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes bytes = Damaged(whole, c.damage, path);
    if (HasFatalFailure()) return;
    for (int opened = 0; opened < 2; ++opened) {
      File f;
      ASSERT_EQ(f.Open(path), 0);
      Bytes rec;
      EXPECT_EQ(f.Insert(Rec(500 + opened, 20)), BTR_STATUS_IO_ERROR);
      EXPECT_EQ(f.Get(BTR_OP_GET_FIRST, rec, 0, {}, 50000), BTR_STATUS_IO_ERROR);
      EXPECT_EQ(f.Insert(Rec(510, 20)), BTR_STATUS_IO_ERROR);
      EXPECT_EQ(f.Close(), 0);
      EXPECT_EQ(ReadAll(path), bytes);
    }
    unlink(path.c_str());
    unlink((path + "-lock").c_str());
  }
}

// Damage in the records tree that key-order reads meet, inserted in random order so
// that in key order every record lies on another data page: the reads look ahead through
// the tree's branch pages themselves (platform/wbtrv32/lookahead.h), and whatever those
// pages hold, each read answers the right record or 2 and none ends the process, in
// either direction, record by record and in blocks.
TEST_F(DamagedFilesTest, KeyOrderReadsOverADamagedRecordsTreeAnswerTheRightRecordOrTwo) {
  constexpr uint32_t kRecords = 3000;
  auto rec = [](uint32_t id) { return Rec(id, id % 10); };
  const std::string original = Path("tree.dat");
  ASSERT_EQ(CreateFile(original, Spec()), 0);
  {
    std::vector<uint32_t> ids(kRecords);
    for (uint32_t i = 0; i < kRecords; ++i) ids[i] = i + 1;
    std::shuffle(ids.begin(), ids.end(), std::mt19937(7));
    File f;
    ASSERT_EQ(f.Open(original), 0);
    for (uint32_t id : ids) ASSERT_EQ(f.Insert(rec(id)), 0);
  }
  const Bytes whole = ReadAll(original);
  {
    Bytes copy = whole;
    Pages pages(copy);
    ASSERT_GE(pages.Depth(pages.Db("pages")), 2) << "the records tree has a branch";
  }
  // Child 1 of the records tree's root (a branch), and the leaf it leads to.
  auto node = [](Pages& p) { return p.Node(p.Root(p.Db("pages")), 1); };
  auto setChild = [](Pages& p, size_t n, uint64_t child) {
    p.Set<uint16_t>(n, uint16_t(child));
    p.Set<uint16_t>(n + 2, uint16_t(child >> 16));
    p.Set<uint16_t>(n + 4, uint16_t(child >> 32));
  };
  auto leaf = [](Pages& p) {
    uint64_t page = p.Child(p.Root(p.Db("pages")), 1);
    while (p.Branch(page)) page = p.Child(page, 0);
    return page;
  };
  struct Case {
    const char* what;
    std::function<void(Pages&)> damage;
  } cases[] = {
      {"a branch whose child lies past the file",
       [&](Pages& p) { setChild(p, node(p), uint64_t(p.Get<uint16_t>(node(p))) + 5000000); }},
      {"a branch whose child lies far past the map",
       [&](Pages& p) { setChild(p, node(p), uint64_t(1) << 40); }},
      {"a branch whose child is a meta page", [&](Pages& p) { setChild(p, node(p), 1); }},
      {"a branch whose child is a leaf of an index",
       [&](Pages& p) { setChild(p, node(p), p.FirstLeaf(p.Db("k0"))); }},
      {"a branch whose node lies past its page",
       [](Pages& p) { p.Set<uint16_t>(Pages::At(p.Root(p.Db("pages"))) + 18, 4094); }},
      {"a branch whose bounds are out of order",
       [](Pages& p) { p.Set<uint16_t>(Pages::At(p.Root(p.Db("pages"))) + 12, 4090); }},
      {"a branch whose keys are out of order",
       [&](Pages& p) { p.Set<uint32_t>(node(p) + 8, 0xFFFFFF00u); }},
      {"a branch whose key is longer than a page number",
       [&](Pages& p) { p.Set<uint16_t>(node(p) + 6, 4000); }},
      {"a branch that is marked a leaf",
       [](Pages& p) { p.Set<uint16_t>(Pages::At(p.Root(p.Db("pages"))) + 10, 2); }},
      {"a records tree deeper than it is",
       [](Pages& p) { p.Set<uint16_t>(p.Db("pages") + 6, p.Depth(p.Db("pages")) + 1); }},
      {"a records tree shallower than it is",
       [](Pages& p) { p.Set<uint16_t>(p.Db("pages") + 6, p.Depth(p.Db("pages")) - 1); }},
      {"a records tree whose root lies past the file",
       [](Pages& p) { p.Set<uint64_t>(p.Db("pages") + 40, uint64_t(1) << 33); }},
      {"a records leaf whose header names another page",
       [&](Pages& p) { p.Set<uint64_t>(Pages::At(leaf(p)), 2); }},
      {"a records leaf with more nodes than its page holds",
       [&](Pages& p) { p.Set<uint16_t>(Pages::At(leaf(p)) + 12, 4000); }},
      {"a records leaf whose node lies past its page",
       [&](Pages& p) { p.Set<uint16_t>(Pages::At(leaf(p)) + 16, 4094); }},
  };
  // Reads the whole file in key 0 order: 0 when every record came right and the read
  // ended with 9, or stopped with 2; else what went wrong.
  auto read = [&](const std::string& path, bool forward, bool blocks) {
    File f;
    if (f.Open(path) != 0) return 10;
    uint32_t seen = 0;
    // The next record in the order, whole or its fixed part (n bytes).
    auto expect = [&](const uint8_t* got, size_t n, bool whole) {
      if (++seen > kRecords) return false;
      const Bytes want = rec(forward ? seen : kRecords + 1 - seen);
      return (whole ? n == want.size() : n <= want.size()) &&
             std::equal(got, got + n, want.begin());
    };
    Bytes r;
    int16_t s = f.Get(forward ? BTR_OP_GET_FIRST : BTR_OP_GET_LAST, r, 0, {}, 50000);
    if (s == 0 && !expect(r.data(), r.size(), true)) return 20;
    while (s == 0) {
      if (!blocks) {
        s = f.Get(forward ? BTR_OP_GET_NEXT : BTR_OP_GET_PREVIOUS, r, 0, {}, 50000);
        if (s == 0 && !expect(r.data(), r.size(), true)) return 21;
        continue;
      }
      Bytes reply;
      s = GetRecordsAfter(f, forward, 0, 20, kFixed, &reply);
      if (s != 0 && s != BTR_STATUS_END_OF_FILE) break;
      if (reply.size() < 2) return 22;
      for (size_t i = 0, at = 2; i < GetLe16(reply.data()); ++i, at += 6 + kFixed) {
        if (at + 6 + kFixed > reply.size() || !expect(&reply[at + 6], kFixed, false)) return 23;
      }
    }
    if (s == BTR_STATUS_IO_ERROR || (s == BTR_STATUS_END_OF_FILE && seen == kRecords)) return 0;
    return 30 + s;
  };
  for (bool blocks : {false, true}) {
    for (bool forward : {true, false}) EXPECT_EQ(read(original, forward, blocks), 0);
  }
  const std::string path = Path("damaged-tree.dat");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes bytes = Damaged(whole, c.damage, path);
    if (HasFatalFailure()) return;
    for (bool blocks : {false, true}) {
      for (bool forward : {true, false}) {
        int wait = InChild([&] { return read(path, forward, blocks); });
        EXPECT_TRUE(WIFEXITED(wait) && WEXITSTATUS(wait) == 0)
            << Described(wait) << (forward ? ", forward" : ", backward")
            << (blocks ? " in blocks" : " record by record");
      }
    }
    EXPECT_EQ(ReadAll(path), bytes);
    unlink(path.c_str());
    unlink((path + "-lock").c_str());
  }
}

// The other side of the page check: files the engine changed much stay writable. Each
// round opens the file afresh (so that its first write checks every page again) and
// makes random inserts, updates to other sizes (some records on overflow pages, some
// with their variable part in chunks) and deletes, a third of the rounds in a
// transaction, some of those aborted: deep trees, long free lists, overflow runs
// reused. Any write answering 2 would be a sound page taken for a damaged one.
TEST_F(DamagedFilesTest, FilesChangedMuchPassThePageCheck) {
  const std::string path = MakeFile("churned.dat");
  std::mt19937 random(7);
  uint32_t next = 1000;
  {
    File f;  // enough records for trees three pages deep
    ASSERT_EQ(f.Open(path), 0);
    uint32_t len = 0;
    ASSERT_EQ(Call(BTR_OP_BEGIN_TRANSACTION, f.pos, nullptr, &len, f.key, 255, 0), 0);
    for (; next < 101000; ++next) ASSERT_EQ(f.Insert(Rec(next, next % 50)), 0);
    ASSERT_EQ(Call(BTR_OP_END_TRANSACTION, f.pos, nullptr, &len, f.key, 255, 0), 0);
  }
  {
    Bytes copy = ReadAll(path);
    Pages pages(copy);
    ASSERT_GE(pages.Depth(pages.Db("pages")), 3);
  }
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    File f;
    ASSERT_EQ(f.Open(path), 0);
    const bool transaction = round % 3 == 0;
    uint32_t len = 0;
    if (transaction) {
      ASSERT_EQ(Call(BTR_OP_BEGIN_TRANSACTION, f.pos, nullptr, &len, f.key, 255, 0), 0);
    }
    Bytes rec;
    for (int i = 0; i < 150; ++i) {
      const size_t varLength = random() % 4 == 0 ? random() % 50000 : random() % 400;
      const uint32_t what = random() % 4;
      if (what < 2) {
        ASSERT_EQ(f.Insert(Rec(next++, varLength)), 0);
        continue;
      }
      Bytes image(4);
      PutLe32(image.data(), 1 + random() % next);
      int16_t s = f.Get(BTR_OP_GET_GREATER_OR_EQUAL, rec, 0, image, 70000);
      if (s == BTR_STATUS_END_OF_FILE || s == BTR_STATUS_KEY_NOT_FOUND) continue;
      ASSERT_EQ(s, 0);
      if (what == 2) {
        Bytes changed = Rec(GetLe32(rec.data()), varLength);
        ASSERT_EQ(f.Update(changed), 0);
      } else {
        ASSERT_EQ(f.Delete(), 0);
      }
    }
    if (transaction) {
      const uint16_t end = round % 2 ? BTR_OP_ABORT_TRANSACTION : BTR_OP_END_TRANSACTION;
      ASSERT_EQ(Call(end, f.pos, nullptr, &len, f.key, 255, 0), 0);
    }
  }
}

std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') names.insert(e->d_name);
    }
    closedir(d);
  }
  return names;
}

// Writes a filler file until the file system is full.
void Fill(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "ab");
  ASSERT_NE(f, nullptr);
  std::setvbuf(f, nullptr, _IONBF, 0);
  const Bytes block(4096, 0xEE);
  while (std::fwrite(block.data(), 1, block.size(), f) == block.size()) {
  }
  std::fwrite(block.data(), 1, 1, f);  // the last bytes of a block
  std::fclose(f);
}

// A full file system (a small tmpfs, mounted when the tests run as root): Create, an
// Open that must make the lock file, and a write that does not fit answer 18 and leave
// neither stray files nor a changed file behind.
TEST_F(DamagedFilesTest, AFullDiskAnswersEighteenAndLeavesNothingBehind) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  const std::string disk = Path("disk");
  ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
  if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  struct Unmount {
    std::string at;
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{disk};
  const std::string file = disk + "/a.dat", lock = file + "-lock", filler = disk + "/filler";
  ASSERT_EQ(CreateFile(file, Spec()), 0);
  {
    File f;
    ASSERT_EQ(f.Open(file), 0);
    for (uint32_t id = 1; id <= 5; ++id) ASSERT_EQ(f.Insert(Rec(id, 100)), 0);
  }
  const Bytes before = ReadAll(file);
  Fill(filler);
  const std::set<std::string> present = Names(disk);

  EXPECT_EQ(CreateFile(disk + "/b.dat", Spec()), BTR_STATUS_DISK_FULL);
  EXPECT_EQ(Names(disk), present) << "Create leaves no stray files";

  ASSERT_EQ(unlink(lock.c_str()), 0);
  Fill(filler);  // the space the lock file held
  File f;
  EXPECT_EQ(f.Open(file), BTR_STATUS_DISK_FULL) << "the lock file cannot be made";
  EXPECT_EQ(Names(disk).count("a.dat-lock"), 0u);
  EXPECT_EQ(ReadAll(file), before);

  ASSERT_EQ(unlink(filler.c_str()), 0);
  ASSERT_EQ(f.Open(file), 0);
  Fill(filler);
  int16_t status = 0;
  uint32_t id = 100;
  while (status == 0 && id < 1000) status = f.Insert(Rec(id++, 30000));
  EXPECT_EQ(status, BTR_STATUS_DISK_FULL) << "a write that does not fit";
  ASSERT_EQ(f.Close(), 0);
  ASSERT_EQ(unlink(filler.c_str()), 0);
  EXPECT_EQ(Walk(file), 0) << "the file holds what was written before";
}

// An LMDB file that is not one of ours is refused with 30, also when it has a sub-
// database of the name ours keep their meta in.
TEST_F(DamagedFilesTest, AForeignLmdbFileIsNotOurs) {
  for (const char* dbName : {"other", "meta"}) {
    SCOPED_TRACE(dbName);
    std::string path = Path(std::string("foreign-") + dbName + ".mdb");
    EditWithLmdb(path, [&](MDB_txn* txn) {
      Put(txn, Dbi(txn, dbName, MDB_CREATE), Bytes{'k'}, Bytes{'v'});
    });
    Bytes before = ReadAll(path);
    File f;
    EXPECT_EQ(f.Open(path), BTR_STATUS_NOT_A_RECORD_FILE);
    EXPECT_EQ(ReadAll(path), before);
  }
}

}  // namespace
}  // namespace wbtrv_test
