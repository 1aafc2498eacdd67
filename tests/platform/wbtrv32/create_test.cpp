// Create (14) validates the whole request; Stat (15) gives it back with the counts.
#include <unistd.h>

#include <fstream>

#include "tests/platform/wbtrv32/engine_fixture.h"

namespace wbtrv_test {
namespace {

using CreateTest = EngineTest;

// The collating table shared by the requests below that carry a sequence. It maps a byte to
// itself, so entry 65 holds 65.
uint8_t kIdentity[256];
// The constructor of the global object below fills the table during static initialization, before
// main starts the tests that read it.
struct InitIdentity {
  InitIdentity() {
    for (int i = 0; i < 256; ++i) kIdentity[i] = uint8_t(i);
  }
} initIdentity;

// Takes its own copy, so the caller's request stays whole. The bytes are cut from the end while
// the counts in the header still promise them.
Bytes Truncated(Bytes b, size_t n) {
  b.resize(n);
  return b;
}

// The signature is the first byte of a collating block, and the blocks end the request, so
// stepping back one block size from the end finds it. The request must hold at least one block, or
// the index would land outside the collating data.
Bytes WithAcsSignature(Bytes b, uint8_t signature) {
  b[b.size() - BTR_ACS_BLOCK_SIZE] = signature;
  return b;
}

// A key with a collating sequence, and n collating sequences.
Bytes WithAcsTables(int n) {
  // The single key keeps the segment count constant, so the number of tables is what decides the
  // status. A one-byte number tells 256 tables apart, 0 to 255, which makes 257 the first count
  // refused.
  SpecBuilder b(20);
  b.Key(1, 4, BTR_TYPE_STRING, BTR_KEY_ALTERNATE);
  for (int i = 0; i < n; ++i) b.Acs(kIdentity);
  return b.Build();
}

TEST_F(CreateTest, RefusesBadRequestsWithTheRecordManagersStatus) {
  // The brace form of Key passes flags as given, so those rows add this one to make their type
  // count. The row with flags 0 and type 99 is accepted for want of it.
  const uint16_t ext = BTR_KEY_EXTENDED;
  // One request and the status it must get; what names the row in a failure message. Key positions
  // count from 1: a key at 18 of length 4 ends at byte 21 of a 20-byte record, and segments of 200
  // and 100 bytes make a key of 300, over 255.
  struct Case {
    const char* what;
    Bytes request;
    int16_t status;
  } cases[] = {
      {"valid", SpecBuilder(20).Key(1, 4, BTR_TYPE_INTEGER).Build(), 0},
      {"no keys", SpecBuilder(20).Build(), 0},
      {"shorter than a file description", Truncated(SpecBuilder(20).Build(), 10), 22},
      {"key descriptions past the buffer",
       Truncated(SpecBuilder(20).Key(1, 4, BTR_TYPE_INTEGER).Build(), 20), 22},
      {"page size not a multiple of 512", SpecBuilder(20, 1000).Build(), 24},
      {"page size too large", SpecBuilder(20, 8192).Build(), 24},
      {"page size 0", SpecBuilder(20, 0).Build(), 24},
      {"record length too short", SpecBuilder(2).Build(), 28},
      {"record longer than a page", SpecBuilder(600, 512).Build(), 28},
      {"duplicate pointers count against the page",
       SpecBuilder(497, 512).Key(1, 4, BTR_TYPE_INTEGER, BTR_KEY_DUPLICATES).Build(), 28},
      {"a record that just fits with its duplicate pointer",
       SpecBuilder(496, 512).Key(1, 4, BTR_TYPE_INTEGER, BTR_KEY_DUPLICATES).Build(), 0},
      {"key position 0", SpecBuilder(20).Key(0, 4, BTR_TYPE_INTEGER).Build(), 27},
      {"key past the record", SpecBuilder(20).Key(18, 4, BTR_TYPE_INTEGER).Build(), 27},
      {"key length 0", SpecBuilder(20).Key(1, 0, BTR_TYPE_STRING).Build(), 29},
      {"integer of 3 bytes", SpecBuilder(20).Key(1, 3, BTR_TYPE_INTEGER).Build(), 29},
      {"float of 2 bytes", SpecBuilder(20).Key(1, 2, BTR_TYPE_FLOAT).Build(), 29},
      {"date of 8 bytes", SpecBuilder(20).Key(1, 8, BTR_TYPE_DATE).Build(), 29},
      {"key longer than 255",
       SpecBuilder(400).Key({{1, 200, ext, BTR_TYPE_STRING}, {201, 100, ext, BTR_TYPE_STRING}})
           .Build(),
       29},
      {"unknown key type", SpecBuilder(20).Key(1, 4, 99).Build(), 49},
      {"key type without an engine type", SpecBuilder(20).Key(1, 6, 255).Build(), 49},
      {"BLOB key type", SpecBuilder(20).Key(1, 8, 21).Build(), 49},
      {"type ignored without the extended flag", SpecBuilder(20).Key({{1, 3, 0, 99}}).Build(), 0},
      {"null and null-any-segment together",
       SpecBuilder(20).Key(1, 4, BTR_TYPE_INTEGER, BTR_KEY_NULL | BTR_KEY_NULL_ANY_SEGMENT).Build(),
       45},
      {"collating sequence missing",
       SpecBuilder(20).Key(1, 4, BTR_TYPE_STRING, BTR_KEY_ALTERNATE).Build(), 48},
      {"collating sequence with a bad signature",
       WithAcsSignature(
           SpecBuilder(20).Key(1, 4, BTR_TYPE_STRING, BTR_KEY_ALTERNATE).Acs(kIdentity).Build(),
           0x12),
       48},
      {"collating sequence present",
       SpecBuilder(20).Key(1, 4, BTR_TYPE_STRING, BTR_KEY_ALTERNATE).Acs(kIdentity).Build(), 0},
      {"256 collating sequences, as many as a segment's number names", WithAcsTables(256), 0},
      {"257 collating sequences, more than a segment's number names", WithAcsTables(257), 48},
      {"nine segments on a 512-byte page",
       [] {
         SpecBuilder b(40, 512);
         // The keys start at 1, 5 and so on up to 33, and the last ends at byte 36 of 40, so they
         // all lie inside the record and the count is what gets refused.
         for (int i = 0; i < 9; ++i) b.Key(uint16_t(1 + 4 * i), 4, BTR_TYPE_INTEGER);
         return b.Build();
       }(),
       26},
      {"more than 119 keys",
       [] {
         Bytes b = SpecBuilder(20).Build();
         // Overwrites the key count at offset 4 without adding descriptions. The answer must be 26
         // rather than 22, so the count has to be judged before the buffer's length.
         PutLe16(b.data() + 4, 120);
         return b;
       }(),
       26},
      {"assigned key numbers repeat",
       SpecBuilder(20, 4096, BTR_FILE_SPECIFY_KEY_NUMS)
           .Key({{1, 4, ext, BTR_TYPE_INTEGER, 0, 0, 3}})
           .Key({{5, 4, ext, BTR_TYPE_INTEGER, 0, 0, 3}})
           .Build(),
       6},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A fresh name per row keeps a file made by an accepted request from influencing the next one.
    std::string path = Path("f" + std::to_string(n++));
    EXPECT_EQ(CreateFile(path, c.request), c.status) << c.what;
    // A refusal must also leave no file behind, not just return its status.
    EXPECT_EQ(std::filesystem::exists(path), c.status == 0) << c.what;
  }
}

TEST_F(CreateTest, ExistingFilesAndNames) {
  std::string path = Path("a.dat");
  Bytes spec = SpecBuilder(20).Key(1, 4, BTR_TYPE_INTEGER).Build();
  ASSERT_EQ(CreateFile(path, spec, -1), 0);
  EXPECT_EQ(CreateFile(path, spec, -1), 59) << "key number -1 refuses an existing file";
  {
    File f;
    ASSERT_EQ(f.Open(path), 0);
    // Gives the old file a record, so that finding none after the replacement proves the contents
    // were discarded.
    ASSERT_EQ(f.Insert(Record(20, 0, "abcd")), 0);
    EXPECT_EQ(CreateFile(path, spec, 0), 85) << "an open file is not replaced";
  }
  EXPECT_EQ(CreateFile(path, spec, 0), 0) << "key number 0 replaces a closed file";
  File f;
  ASSERT_EQ(f.Open(path), 0);
  Bytes rec;
  EXPECT_EQ(f.Get(BTR_OP_GET_FIRST, rec, 0), 9) << "the replacement is empty";

  std::string foreign = Path("notes.txt");
  // The stream is a temporary: it is flushed and closed at the end of this statement, before
  // Create looks at the file.
  std::ofstream(foreign) << "not a record file";
  EXPECT_EQ(CreateFile(foreign, spec, 0), 59) << "a file that is not ours is never replaced";
  std::ifstream in(foreign);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "not a record file");
  EXPECT_EQ(CreateFile(Path("no/such/dir/x.dat"), spec), 25);
  EXPECT_EQ(CreateFile("", spec), 11);
}

// A final component may use the whole length the file system allows for a name, less
// the "-lock" of the lock file beside it. The key buffer holds at most 254 bytes of
// path, so the names are given relative to the test's directory.
TEST_F(CreateTest, LongFinalComponents) {
  // The limit depends on the file system holding the test directory. pathconf gives -1 on error or
  // when there is no limit, which the assertion below stops before the conversion to size_t.
  const long nameMax = pathconf(dir_.c_str(), _PC_NAME_MAX);
  ASSERT_GT(nameMax, 16);
  // 5 is the length of "-lock". With a limit of 255 the longest name is 250, whose lock file takes
  // exactly 255; 251 would need 256 and is refused.
  const size_t longest = size_t(nameMax) - 5;
  // The working directory belongs to the whole process, so it is remembered here and set back at
  // the end.
  std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  const Bytes spec = SpecBuilder(20).Key(1, 4, BTR_TYPE_INTEGER).Build();
  struct Case {
    size_t length;
    int16_t status;
  } cases[] = {{200, 0}, {225, 0}, {240, 0}, {longest, 0}, {longest + 1, 11}, {254, 11}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::string name(c.length, 'n');
    EXPECT_EQ(CreateFile(name, spec), c.status);
    EXPECT_EQ(std::filesystem::exists(name), c.status == 0);
    if (c.status != 0) continue;
    EXPECT_EQ(CreateFile(name, spec, 0), 0) << "replaced";
    // Opening makes the lock file beside the data file, which proves that the longer name fits too
    // and supplies half of the entries counted below.
    File f;
    ASSERT_EQ(f.Open(name), 0);
    EXPECT_EQ(f.Insert(Record(20, 0, "abcd")), 0);
  }
  size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(".")) {
    // rfind with position 0 can match just at the start of the name, so npos means the name lacks
    // this prefix.
    EXPECT_EQ(e.path().filename().string().rfind(".wbtrv-", 0), std::string::npos)
        << "no temporary file is left behind";
    ++entries;
  }
  // Four lengths are accepted, and each leaves a data file and a lock file, 8 entries; the refused
  // names add nothing.
  EXPECT_EQ(entries, 2u * 4) << "the files and their lock files";
  std::filesystem::current_path(before);
}

TEST_F(CreateTest, StatReturnsTheDescriptionWithCounts) {
  std::string path = Path("s.dat");
  Bytes spec = SpecBuilder(32, 1024, BTR_FILE_VAR_RECS)
                   .Key(1, 4, BTR_TYPE_INTEGER)
                   .Key({{5, 2, BTR_KEY_EXTENDED | BTR_KEY_DUPLICATES, BTR_TYPE_STRING},
                         {7, 2, BTR_KEY_EXTENDED | BTR_KEY_DUPLICATES, BTR_TYPE_STRING}})
                   .Build();
  ASSERT_EQ(CreateFile(path, spec), 0);
  File f;
  ASSERT_EQ(f.Open(path), 0);
  // Written at offset 4, the text covers both segments of key 1, "aa" then "bb" or "cc". Three
  // records thus give key 1 two distinct values, while the integer in front gives key 0 three.
  const char* names[] = {"aabb", "aabb", "aacc"};
  for (int i = 0; i < 3; ++i) {
    Bytes rec = Record(32, 4, names[i]);
    PutLe32(rec.data(), uint32_t(i));
    ASSERT_EQ(f.Insert(rec), 0);
  }
  int16_t status;
  Bytes stat = f.Stat(4096, &status);
  ASSERT_EQ(status, 0);
  // Descriptions are returned per segment, not per key: 16 bytes for the file and 16 for each of
  // three segments, 64 in all, although the key count below is 2.
  ASSERT_EQ(stat.size(), 16u + 3 * 16);
  EXPECT_EQ(GetLe16(stat.data()), 32);
  EXPECT_EQ(GetLe16(stat.data() + 2), 1024);
  EXPECT_EQ(stat[4], 2) << "number of keys";
  EXPECT_EQ(GetLe32(stat.data() + 6), 3u) << "number of records";
  EXPECT_EQ(GetLe16(stat.data() + 10), BTR_FILE_VAR_RECS);
  EXPECT_EQ(GetLe32(stat.data() + 16 + 6), 3u) << "unique values of key 0";
  // Key 1 starts at offset 32, after the file description and key 0's single segment.
  EXPECT_EQ(GetLe32(stat.data() + 32 + 6), 2u) << "unique values of key 1";
  EXPECT_EQ(stat[32 + 14], 1) << "key number";
  // Compares the second description with the request at chosen offsets. The unique count at 6 and
  // the key number at 14 are left out, because Stat fills those in itself.
  for (size_t at : {size_t(0), size_t(2), size_t(4), size_t(10), size_t(11)}) {
    EXPECT_EQ(stat[16 + 16 + at], spec[16 + 16 + at]) << "key description byte " << at;
  }

  // 20 bytes hold the file description and the first 4 bytes of key 0's. Nothing is written
  // between the two calls, so the cut reply must equal the start of the full one.
  Bytes cut = f.Stat(20, &status);
  EXPECT_EQ(status, 22);
  ASSERT_EQ(cut.size(), 20u);
  EXPECT_TRUE(std::equal(cut.begin(), cut.end(), stat.begin())) << "as much as fits";
}

TEST_F(CreateTest, AssignedKeyNumbersNameTheKeys) {
  std::string path = Path("k.dat");
  // The last value of the segment is the assigned number, 7, which counts because the file flag
  // asks for it.
  ASSERT_EQ(CreateFile(path, SpecBuilder(20, 4096, BTR_FILE_SPECIFY_KEY_NUMS)
                                 .Key({{1, 4, BTR_KEY_EXTENDED, BTR_TYPE_INTEGER, 0, 0, 7}})
                                 .Build()),
            0);
  File f;
  ASSERT_EQ(f.Open(path), 0);
  Bytes rec = Record(20);
  PutLe32(rec.data(), 5);
  ASSERT_EQ(f.Insert(rec, 7), 0);
  Bytes out;
  // The file's one key answers to 7 and not to its place in the request, so asking for key 0 gives
  // 6, an invalid key number.
  EXPECT_EQ(f.Get(BTR_OP_GET_FIRST, out, 0), 6);
  EXPECT_EQ(f.Get(BTR_OP_GET_FIRST, out, 7), 0);
  EXPECT_EQ(f.Stat()[16 + 14], 7);
}

}  // namespace
}  // namespace wbtrv_test
