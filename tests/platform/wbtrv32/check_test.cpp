// The check and salvage entry point (BTRCHECK) on whole files and on files damaged on
// disk: bytes overwritten in place, and an entry or a chunk taken out through LMDB.
#include <lmdb.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <random>

#include "tests/platform/wbtrv32/data_pages.h"
#include "tests/platform/wbtrv32/engine_fixture.h"

namespace wbtrv_test {
namespace {

// Builds a 50-record file with a unique id key and a name key that allows duplicates, damages it
// in a chosen way, and compares what BTRCHECK reports with that damage. The fixture notes each
// record's position at insert, because the expected messages name records by position. Damage goes
// in through raw bytes, through rewritten records or through LMDB, according to whether a
// checksum, an index or a chunk should give it away. Most salvage tests then check the copy in
// turn, which must pass, and read records back from it.
constexpr int kRecords = 50;
constexpr uint32_t kBig = 20;         // the id of the record with a long variable part
constexpr size_t kBigVar = 40000;     // kept in several chunks

// The same id gives the same bytes, so tests rebuild a row to search for it or compare it instead
// of keeping it. Id 17 gives "name117" at offset 4 and 17 % 7 = 3 variable bytes of 'r'; an id
// divisible by 7 has no variable part. Adding 100 keeps names at seven characters, so the eighth
// key byte stays zero.
Bytes Row(uint32_t id) {
  Bytes rec(16, 0);
  PutLe32(rec.data(), id);
  std::string name = "name" + std::to_string(100 + id);
  std::memcpy(rec.data() + 4, name.data(), name.size());
  rec.resize(16 + (id == kBig ? kBigVar : id % 7), uint8_t('a' + id % 26));
  return rec;
}

// Callback for BTRCHECK: the context pointer must be a vector of strings, and each line is copied
// into it.
void Collect(void* lines, const char* line) {
  static_cast<std::vector<std::string>*>(lines)->push_back(line);
}

// Matches part of a line, so a test can name just the words and position it cares about.
bool Mentions(const std::vector<std::string>& lines, const std::string& what) {
  for (const std::string& line : lines) {
    if (line.find(what) != std::string::npos) return true;
  }
  return false;
}

class CheckTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    path_ = Path("check.dat");
    // Key offsets count from 1: key 0 is the id at byte 0, and key 1 is the eight name bytes at
    // byte 4. Only key 1 accepts duplicates, which the repeated value test depends on.
    ASSERT_EQ(CreateFile(path_, SpecBuilder(16, 4096, BTR_FILE_VAR_RECS)
                                    .Key(1, 4, BTR_TYPE_INTEGER)
                                    .Key(5, 8, BTR_TYPE_STRING, BTR_KEY_DUPLICATES)
                                    .Build()),
              0);
    File f;
    ASSERT_EQ(f.Open(path_), 0);
    for (uint32_t id = 1; id <= kRecords; ++id) {
      ASSERT_EQ(f.Insert(Row(id)), 0);
      positions_.push_back(f.Position());
    }
  }

  // Lines and summary are cleared first, so they describe the latest call only; expectations on
  // one check must come before the next. Without a salvage path the file is checked and no copy is
  // asked for.
  int16_t Check(const std::string& path, const char* salvage = nullptr) {
    lines_.clear();
    summary_ = {};
    return BTRCHECK(path.c_str(), salvage, Collect, &lines_, &summary_);
  }

  // Overwrites, in the file's bytes, the record's id and name wherever they stand (the
  // live record, and older copies in pages LMDB has freed).
  void Overwrite(uint32_t id, uint32_t newId, const std::string& newName) {
    std::fstream io(path_, std::ios::in | std::ios::out | std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(io)), std::istreambuf_iterator<char>());
    Bytes row = Row(id);
    // Id and name together make the search specific to this row. The replacement is also 12 bytes,
    // so nothing else in the file moves; a shorter name is padded with zeros.
    std::string pattern(row.begin(), row.begin() + 12);
    Bytes repl(12, 0);
    PutLe32(repl.data(), newId);
    std::memcpy(repl.data() + 4, newName.data(), std::min<size_t>(8, newName.size()));
    size_t found = 0;
    for (size_t at = bytes.find(pattern); at != std::string::npos;
         at = bytes.find(pattern, at + 1), ++found) {
      io.seekp(std::streamoff(at));
      io.write(reinterpret_cast<const char*>(repl.data()), 12);
    }
    ASSERT_GT(found, 0u);
  }

  // Changes the record's id and name as a writer that knows the layout would, with
  // checksums that match: only the indexes can show it.
  void Rewrite(uint32_t id, uint32_t newId, const std::string& newName) {
    const Bytes row = Row(id);
    size_t found = 0;
    RewriteRecords(path_, [&](Bytes& value) {
      // The value: version, variable info, then the fixed part.
      if (value.size() < 8 + 12 || !std::equal(row.begin(), row.begin() + 12, value.begin() + 8)) {
        return false;
      }
      PutLe32(value.data() + 8, newId);
      std::memset(value.data() + 12, 0, 8);
      std::memcpy(value.data() + 12, newName.data(), std::min<size_t>(8, newName.size()));
      ++found;
      return true;
    });
    // Ids are unique, so exactly one stored record may match; any other count means the damage was
    // not what the test intended.
    ASSERT_EQ(found, 1u);
  }

  // Deletes one key from a sub-database, as damage would leave the file.
  void DeleteThroughLmdb(const char* db, const void* key, size_t size) {
    MDB_env* env;
    ASSERT_EQ(mdb_env_create(&env), 0);
    // LMDB takes the limit on named sub-databases only before the environment is opened, and
    // without it opening one by name fails.
    mdb_env_set_maxdbs(env, 200);
    ASSERT_EQ(mdb_env_open(env, path_.c_str(), MDB_NOSUBDIR, 0644), 0);
    MDB_txn* txn;
    MDB_dbi dbi;
    ASSERT_EQ(mdb_txn_begin(env, nullptr, 0, &txn), 0);
    ASSERT_EQ(mdb_dbi_open(txn, db, 0, &dbi), 0);
    MDB_val k{size, const_cast<void*>(key)};
    EXPECT_EQ(mdb_del(txn, dbi, &k, nullptr), 0);
    ASSERT_EQ(mdb_txn_commit(txn), 0);
    mdb_env_close(env);
  }

  // Ids start at 1 and were inserted in order, so id 1 is at index 0; id 0 has no position.
  uint32_t PositionOf(uint32_t id) const { return positions_[id - 1]; }
  static Bytes IdKey(uint32_t id) {
    Bytes key(4);
    PutLe32(key.data(), id);
    return key;
  }

  std::string path_;
  std::vector<uint32_t> positions_;
  std::vector<std::string> lines_;
  BTR_CHECK_SUMMARY summary_{};
};

TEST_F(CheckTest, AWholeFilePassesAlsoWhileOpenAndEverythingIsCounted) {
  File f;
  ASSERT_EQ(f.Open(path_), 0);
  EXPECT_EQ(Check(path_), 0);
  EXPECT_TRUE(lines_.empty());
  EXPECT_EQ(summary_.records, uint32_t(kRecords));
  EXPECT_EQ(summary_.damaged, 0u);
  // One entry per key for each record: 2 * 50 = 100.
  EXPECT_EQ(summary_.indexEntries, uint64_t(2 * kRecords));
  EXPECT_EQ(summary_.problems, 0u);
  ASSERT_EQ(f.Insert(Row(kRecords + 1)), 0);  // the file stays usable
}

// A byte changed on disk fails the checksum of the record's page entry: the record is
// damaged, the copy has every other one.
TEST_F(CheckTest, ARecordChangedInPlaceFailsItsChecksumAndIsLeftOutOfTheCopy) {
  Overwrite(17, 17, "zzzz");
  EXPECT_EQ(Check(path_), 2);
  const std::string pos = std::to_string(PositionOf(17));
  EXPECT_TRUE(Mentions(lines_, "record at position " + pos + ": its checksum does not match"));
  // The index entry for id 17 is still intact, so the same damage shows a second time, from the
  // index side.
  EXPECT_TRUE(Mentions(lines_, "key 0: an entry names position " + pos +
                                   ", which holds no readable record"));
  EXPECT_EQ(summary_.damaged, 1u);
  EXPECT_EQ(summary_.records, uint32_t(kRecords - 1));
  const std::string copy = Path("copy.dat");
  EXPECT_EQ(Check(path_, copy.c_str()), 2);
  EXPECT_EQ(summary_.salvaged, uint32_t(kRecords - 1));
  EXPECT_EQ(Check(copy), 0) << (lines_.empty() ? "" : lines_[0]);
  File f;
  ASSERT_EQ(f.Open(copy), 0);
  Bytes rec;
  EXPECT_EQ(f.Get(BTR_OP_GET_EQUAL, rec, 0, IdKey(17)), BTR_STATUS_KEY_NOT_FOUND);
  EXPECT_EQ(f.Get(BTR_OP_GET_EQUAL, rec, 0, IdKey(18)), 0);
}

TEST_F(CheckTest, AKeyChangedOnDiskIsFoundAndTheCopyIsWhole) {
  Rewrite(17, 17, "zzzz");
  EXPECT_EQ(Check(path_), 2);
  const std::string pos = std::to_string(PositionOf(17));
  // One changed name gives two findings: the old entry "name117" no longer fits the record, and no
  // entry exists for "zzzz".
  EXPECT_TRUE(Mentions(lines_, "key 1: the entry for position " + pos + " is not the record's key"));
  EXPECT_TRUE(Mentions(lines_, "record at position " + pos + " is missing from key 1"));
  EXPECT_EQ(summary_.problems, uint32_t(lines_.size()));

  const std::string copy = Path("copy.dat");
  EXPECT_EQ(Check(path_, copy.c_str()), 2);
  EXPECT_EQ(summary_.salvaged, uint32_t(kRecords));
  EXPECT_EQ(Check(copy), 0) << (lines_.empty() ? "" : lines_[0]);
  File f;
  ASSERT_EQ(f.Open(copy), 0);
  Bytes rec;
  // Finding the record under its changed name shows that the copy's index follows the records, not
  // the old entries.
  ASSERT_EQ(f.Get(BTR_OP_GET_EQUAL, rec, 1, Record(8, 0, "zzzz")), 0);
  EXPECT_EQ(GetLe32(rec.data()), 17u);
  EXPECT_EQ(f.Position(), PositionOf(17));
  // The buffer must hold the whole record of 16 + 40000 bytes.
  ASSERT_EQ(f.Get(BTR_OP_GET_EQUAL, rec, 0, IdKey(kBig), 70000), 0);
  EXPECT_EQ(rec, Row(kBig));
  // Positions and counters carry over: the next insert gets a new position.
  ASSERT_EQ(f.Insert(Row(kRecords + 1)), 0);
  EXPECT_GT(f.Position(), PositionOf(kRecords));
  EXPECT_EQ(GetLe32(f.Stat().data() + 6), uint32_t(kRecords + 1));
}

TEST_F(CheckTest, ARepeatedUniqueValueIsLeftOutOfTheCopy) {
  // Record 20 now carries the id and name of record 19. The shared name is allowed in key 1, but
  // id 19 may occur only once in key 0, so the copy can hold just one of the two.
  Rewrite(20, 19, "name119");
  EXPECT_EQ(Check(path_), 2);
  const std::string pos = std::to_string(PositionOf(20));
  EXPECT_TRUE(Mentions(lines_, "key 0: the entry for position " + pos + " is not the record's key"));
  EXPECT_TRUE(Mentions(lines_, "record at position " + pos + ": its entry in key 0 names position " +
                                   std::to_string(PositionOf(19))));
  const std::string copy = Path("copy.dat");
  EXPECT_EQ(Check(path_, copy.c_str()), 2);
  EXPECT_TRUE(Mentions(lines_, "record at position " + pos + " is left out of the copy"));
  EXPECT_EQ(summary_.salvaged, uint32_t(kRecords - 1));
  EXPECT_EQ(Check(copy), 0);
  EXPECT_EQ(summary_.records, uint32_t(kRecords - 1));
}

TEST_F(CheckTest, AMissingEntryAndAMissingChunkAreFound) {
  uint8_t entry[8 + 4];
  Bytes name = Row(5);
  std::memcpy(entry, name.data() + 4, 8);
  const uint32_t pos5 = PositionOf(5);
  // An entry in key 1 is the name followed by the position, high byte first: position 0x0105 is
  // stored as 00 00 01 05.
  for (int i = 0; i < 4; ++i) entry[8 + i] = uint8_t(pos5 >> (24 - 8 * i));
  DeleteThroughLmdb("k1", entry, sizeof entry);
  // A chunk's key has the record's position in the upper 32 bits and the chunk number in the
  // lower. Number 1 is not the first chunk, so the part before it survives for the salvage.
  const uint64_t chunk = uint64_t(PositionOf(kBig)) << 32 | 1;
  DeleteThroughLmdb("var", &chunk, sizeof chunk);

  EXPECT_EQ(Check(path_), 2);
  EXPECT_TRUE(Mentions(lines_, "record at position " + std::to_string(pos5) +
                                   " is missing from key 1"));
  EXPECT_TRUE(Mentions(lines_, "record at position " + std::to_string(PositionOf(kBig)) +
                                   ": chunk 1 of its variable part is missing"));
  // All 50 names differ, so removing the entry for "name105" takes away a whole unique value while
  // the stored count stays at 50.
  EXPECT_TRUE(Mentions(lines_, "the count of unique values is 50, the index holds 49"));
  // Only the record with the missing chunk counts as damaged; record 5 is intact and merely lacks
  // an index entry.
  EXPECT_EQ(summary_.damaged, 1u);
  EXPECT_EQ(summary_.records, uint32_t(kRecords - 1));

  // The copy keeps the long record with the part before the missing chunk.
  const std::string copy = Path("copy.dat");
  EXPECT_EQ(Check(path_, copy.c_str()), 2);
  EXPECT_TRUE(Mentions(lines_, "copied with its variable part cut to"));
  EXPECT_EQ(summary_.salvaged, uint32_t(kRecords));
  EXPECT_EQ(Check(copy), 0);
  File f;
  ASSERT_EQ(f.Open(copy), 0);
  Bytes rec;
  ASSERT_EQ(f.Get(BTR_OP_GET_EQUAL, rec, 0, IdKey(kBig), 70000), 0);
  Bytes big = Row(kBig);
  ASSERT_GT(rec.size(), 16u);
  ASSERT_LT(rec.size(), big.size());
  EXPECT_TRUE(std::equal(rec.begin(), rec.end(), big.begin()));
  // The entry deleted from the source is present again in the copy.
  ASSERT_EQ(f.Get(BTR_OP_GET_EQUAL, rec, 1, Record(8, 0, "name105")), 0);
}

// Copies with random bytes changed past LMDB's two meta pages, each checked and salvaged
// in a child process: the check answers a status and never ends the process, and a copy
// it writes passes its own check. WBTRV32_DAMAGE_SEED=n replays one copy.
TEST_F(CheckTest, DamagedCopiesAreCheckedAndSalvagedWithoutEndingTheProcess) {
  std::string whole;
  {
    std::ifstream in(path_, std::ios::binary);
    whole.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const char* one = std::getenv("WBTRV32_DAMAGE_SEED");
  const uint32_t first = one ? uint32_t(std::strtoul(one, nullptr, 10)) : 1;
  const uint32_t count = one ? 1 : 60;
  const std::string damaged = Path("damaged.dat"), copy = Path("salvaged.dat");
  int problems = 0;
  for (uint32_t seed = first; seed < first + count; ++seed) {
    std::mt19937 random(seed);
    std::string bytes = whole;
    // The generator's sequence is fixed by the C++ standard, so a seed reproduces the same 1 to 32
    // changes as long as the source file is the same. Offsets start at 8192, after two pages of
    // 4096 bytes.
    for (size_t i = 0, n = 1 + random() % 32; i < n; ++i) {
      bytes[8192 + random() % (bytes.size() - 8192)] = char(random());
    }
    std::ofstream(damaged, std::ios::binary | std::ios::trunc) << bytes;
    pid_t pid = fork();
    // The child reports by exit code: 0 for no problem or a file refused with 30, 2 for problems
    // found, 10 for an unexpected status, 11 for a copy that fails its check. _exit keeps it from
    // running the parent's test cleanup.
    if (pid == 0) {
      int16_t status = Check(damaged, copy.c_str());
      if (status != 0 && status != 2 && status != 30) _exit(10);
      if (status == 30) _exit(0);
      if (Check(copy) != 0) _exit(11);
      _exit(status == 2 ? 2 : 0);
    }
    int wait = 0;
    waitpid(pid, &wait, 0);
    ASSERT_TRUE(WIFEXITED(wait) && (WEXITSTATUS(wait) == 0 || WEXITSTATUS(wait) == 2))
        << "replay with WBTRV32_DAMAGE_SEED=" << seed << ": "
        << (WIFEXITED(wait) ? WEXITSTATUS(wait) : -WTERMSIG(wait));
    problems += WEXITSTATUS(wait) == 2;
    // The next round needs the copy's name free, because salvaging onto an existing file answers
    // 59.
    for (const std::string& p : {damaged, copy}) {
      unlink(p.c_str());
      unlink((p + "-lock").c_str());
    }
  }
  // A changed byte may land in unused space or keep its old value, so a single seed may show
  // nothing; only the full run must find problems.
  if (!one) {
    EXPECT_GT(problems, 0) << "some changed bytes must show";
  }
}

TEST_F(CheckTest, FilesThatCannotBeCheckedAnswerAsOpenWould) {
  std::ofstream(Path("plain.txt")) << "not a data file, but long enough to look at its head";
  const std::string copy = Path("copy.dat");
  std::ofstream(copy) << "already here";
  EXPECT_EQ(BTRCHECK(nullptr, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(Check(""), 1);
  EXPECT_EQ(Check(Path("missing.dat")), 12);
  EXPECT_EQ(Check(Path("plain.txt")), 30);
  // The source is whole, so 59 comes from the existing copy alone.
  EXPECT_EQ(Check(path_, copy.c_str()), 59);
  // The callback, its context and the summary are optional; the status is still returned.
  EXPECT_EQ(BTRCHECK(path_.c_str(), nullptr, nullptr, nullptr, nullptr), 0);
}

}  // namespace
}  // namespace wbtrv_test
