/*
 * Exercises memory, string and file streams through one shared model: a current position that
 * reads, writes and seeks move. The memory and string tests compare raw bytes, while the file
 * tests use a fixture that holds a temporary directory. Steps inside a test build on the position
 * the previous step left, so they can't be reordered freely. Failure cases check the exception
 * type and, where the wording matters to callers, the exact message.
 */
#include "platform/rtl/streams.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "platform/rtl/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_seed.h"

namespace btrv {
namespace {

// Builds the string from pointer and size, so embedded zero bytes are kept and the stream position
// plays no part.
std::string Contents(TMemoryStream& S) {
  return std::string(static_cast<const char*>(S.GetMemory()),
                     static_cast<std::size_t>(S.GetSize()));
}

TEST(MemoryStreamTest, SeekPastEndThenWriteFillsTheGapWithZeros) {
  TMemoryStream s;
  s.WriteString("abc");
  // Writing "abc" left the position at 3, so 2 forward gives 5. Seeking alone doesn't grow the
  // stream: the size stays 3 until the next write.
  EXPECT_EQ(s.Seek(2, soCurrent), 5);
  char buffer[4];
  EXPECT_EQ(s.Read(buffer, 4), 0);  // nothing beyond the end
  EXPECT_EQ(s.GetSize(), 3);
  s.WriteString("z");
  // The explicit length 6 is needed because a plain literal would end at its first zero byte.
  EXPECT_EQ(Contents(s), std::string("abc\0\0z", 6));
  // 6 - 2 = 4, which leaves the zero at offset 4 and the "z" at 5, so a request for four bytes
  // yields two.
  EXPECT_EQ(s.Seek(-2, soEnd), 4);
  EXPECT_EQ(s.Read(buffer, 4), 2);
  EXPECT_EQ(std::string(buffer, 2), std::string("\0z", 2));
}

TEST(MemoryStreamTest, SetSizeTruncatesExtendsAndClampsThePosition) {
  TMemoryStream s;
  s.WriteString("abcdef");
  s.SetSize(2);
  // The position was 6 after the write and is pulled back to the new end. Growing to 4 afterwards
  // doesn't move it again.
  EXPECT_EQ(s.GetPosition(), 2);
  s.SetSize(4);
  EXPECT_EQ(Contents(s), std::string("ab\0\0", 4));
  EXPECT_EQ(s.GetPosition(), 2);
  s.Clear();
  EXPECT_EQ(s.GetSize(), 0);
  EXPECT_EQ(s.GetPosition(), 0);
}

TEST(MemoryStreamTest, BadSeeksRaiseAndKeepThePosition) {
  TMemoryStream s;
  s.WriteString("abc");
  s.SetPosition(1);
  try {
    // From position 1 this would land on -1, before the start.
    s.Seek(-2, soCurrent);
    ADD_FAILURE() << "no exception";
  } catch (const EStreamError& e) {
    EXPECT_EQ(e.Message(), "Invalid stream position");
  }
  EXPECT_THROW(s.Seek(0, static_cast<TSeekOrigin>(7)), EStreamError);
  EXPECT_THROW(s.SetSize(-1), EStreamError);
  // Checked after all three refused calls, so none of them may move the position before it raises.
  EXPECT_EQ(s.GetPosition(), 1);
}

TEST(StreamTest, ReadBufferAndWriteBufferInsistOnTheWholeCount) {
  TMemoryStream s;
  s.WriteString("abc");
  s.SetPosition(1);
  char buffer[8];
  try {
    // Only "bc" is left after position 1, so a count of 3 can't be met.
    s.ReadBuffer(buffer, 3);
    ADD_FAILURE() << "no exception";
  } catch (const EReadError& e) {
    EXPECT_EQ(e.Message(), "Stream read error");
  }
  // Set explicitly, so the test doesn't depend on where the failed read left the position.
  s.SetPosition(0);
  s.ReadBuffer(buffer, 3);
  EXPECT_EQ(std::string(buffer, 3), "abc");

  // A stream that takes at most two bytes, then no more.
  class TTiny : public TMemoryStream {
   public:
    // The room left shrinks with the size: the first call for 3 bytes stores min(3, 2 - 0) = 2,
    // and a later one stores 0. WriteBuffer has to report that shortfall instead of accepting it.
    std::int32_t Write(const void* B, std::int32_t C) override {
      return TMemoryStream::Write(B, std::min<std::int32_t>(C, 2 - static_cast<int>(GetSize())));
    }
  } tiny;
  try {
    tiny.WriteBuffer("xyz", 3);
    ADD_FAILURE() << "no exception";
  } catch (const EWriteError& e) {
    EXPECT_EQ(e.Message(), "Stream write error");
  }
}

TEST(StreamTest, CopyFromCountsAndWholeStreams) {
  TStringStream source("0123456789");
  TMemoryStream dest;
  source.SetPosition(3);
  EXPECT_EQ(dest.CopyFrom(source, 4), 4);
  EXPECT_EQ(Contents(dest), "3456");
  EXPECT_EQ(source.GetPosition(), 7);
  EXPECT_EQ(dest.CopyFrom(source, 0), 10);  // 0: the whole source from its start
  // The copy lands at the destination's own position, after the first four bytes: 4 + 10 = 14
  // characters.
  EXPECT_EQ(Contents(dest), "34560123456789");
  source.SetPosition(8);
  // Only "89" remains from position 8, so an exact count of 5 raises.
  EXPECT_THROW(dest.CopyFrom(source, 5), EReadError);
}

TEST(StreamTest, LargeRandomCopiesArriveIntact) {
  const btrv::testing::TestSeed seed;
  std::mt19937 random(static_cast<std::uint32_t>(seed.Value()));
  // Length (300000 to 300999) and bytes come from the same generator, so an equal seed value
  // reproduces the same data.
  std::string data(300000 + random() % 1000, '\0');
  for (char& c : data) c = static_cast<char>(random());
  TStringStream source(data);
  TMemoryStream middle;
  middle.CopyFrom(source, 0);
  TStringStream dest;
  // The position of middle is at its end after the copy, so this passes only if SaveToStream
  // writes from the start regardless of it.
  middle.SaveToStream(dest);
  EXPECT_EQ(dest.GetDataString(), data);
}

TEST(StringStreamTest, StartsAtZeroAndGrows) {
  TStringStream s("hello");
  EXPECT_EQ(s.GetPosition(), 0);
  EXPECT_EQ(s.ReadString(3), "hel");
  // Reading "hel" moved the position to 3, so this overwrites "lo" and extends the text by one
  // character. The position then sits at the end, and the next read returns an empty string
  // without raising.
  s.WriteString("LO!");
  EXPECT_EQ(s.GetDataString(), "helLO!");
  EXPECT_EQ(s.ReadString(10), "");
}

// GoogleTest builds a new fixture object for each test, so files from one test are never seen by
// another.
class FileStreamTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
};

TEST_F(FileStreamTest, WritesAndReadsBack) {
  std::string name = dir.File("data.bin");
  {
    TFileStream out(name, fmCreate);
    out.WriteString("header");
    // "header" fills offsets 0 to 5. Seeking to 10 leaves a gap of four bytes that reads back as
    // zeros, and the size becomes 10 + 4 = 14.
    out.Seek(10, soBeginning);
    out.WriteString("tail");
    EXPECT_EQ(out.GetSize(), 14);
    EXPECT_EQ(out.GetFileName(), name);
  }
  TFileStream in(name, fmOpenRead);
  EXPECT_EQ(in.ReadString(100), std::string("header\0\0\0\0tail", 14));
  EXPECT_EQ(in.Write("x", 1), 0);  // read-only: nothing written
  TMemoryStream copy;
  copy.LoadFromFile(name);
  EXPECT_EQ(copy.GetSize(), 14);
}

TEST_F(FileStreamTest, SetSizeTruncatesTheFile) {
  std::string name = dir.File("t.bin");
  TFileStream f(name, fmCreate);
  f.WriteString("0123456789");
  f.SetSize(4);
  EXPECT_EQ(f.GetPosition(), 4);
  // Asks the file system by name while the stream is still open, so the truncation must have
  // reached the file itself.
  EXPECT_EQ(FileSize(name), 4);
  f.SetSize(6);
  f.SetPosition(0);
  EXPECT_EQ(f.ReadString(10), std::string("0123\0\0", 6));
}

TEST_F(FileStreamTest, OpenFailuresNameTheFileAndTheReason) {
  std::string missing = dir.File("missing.dat");
  try {
    TFileStream f(missing, fmOpenRead);
    ADD_FAILURE() << "no exception";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Message(), "Cannot open file \"" + missing + "\". No such file or directory");
  }
  std::string nowhere = dir.File("no/dir/x.dat");
  try {
    TFileStream f(nowhere, fmCreate);
    ADD_FAILURE() << "no exception";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.Message(), "Cannot create file \"" + nowhere + "\". No such file or directory");
  }
  // On POSIX systems a read-only open of a directory can succeed, so refusing it takes a check
  // beyond the open call.
  EXPECT_THROW(TFileStream(dir.PathWithoutSlash(), fmOpenRead), EFOpenError);  // a directory
}

struct ShareCase {
  std::uint16_t first;
  std::uint16_t second;
  bool second_opens;
};

TEST_F(FileStreamTest, ShareModesLockAgainstEachOther) {
  std::string name = dir.File("shared.dat");
  // The temporary stream is destroyed at the end of this statement, so it holds no lock when the
  // cases begin.
  TFileStream(name, fmCreate).WriteString("keep");
  // An exclusive open conflicts with both deny modes, two deny-write readers coexist, and a
  // deny-none opener gets in even against an exclusive holder.
  const ShareCase cases[] = {
      {fmOpenReadWrite | fmShareExclusive, fmOpenRead | fmShareDenyWrite, false},
      {fmOpenReadWrite | fmShareExclusive, fmOpenRead | fmShareExclusive, false},
      {fmOpenRead | fmShareDenyWrite, fmOpenRead | fmShareDenyWrite, true},
      {fmOpenRead | fmShareDenyWrite, fmOpenReadWrite | fmShareExclusive, false},
      {fmOpenReadWrite | fmShareExclusive, fmOpenRead | fmShareDenyNone, true},  // advisory
  };
  for (const ShareCase& c : cases) {
    // Both streams live in this one process, so locks must conflict between separate opens and not
    // just between processes, whatever the message says.
    TFileStream first(name, c.first);
    bool opened = true;
    try {
      TFileStream second(name, c.second);
    } catch (const EFOpenError& e) {
      opened = false;
      EXPECT_EQ(e.Message(),
                "Cannot open file \"" + name + "\". The file is in use by another process");
    }
    EXPECT_EQ(opened, c.second_opens) << std::hex << c.first << " then " << c.second;
  }
  // A create refused by a lock leaves the contents alone.
  {
    // Creating empties an existing file, so the lock must be obtained before truncation. Otherwise
    // the refused create would leave 0 bytes instead of the 4 of "keep".
    TFileStream holder(name, fmOpenRead | fmShareExclusive);
    EXPECT_THROW(TFileStream(name, fmCreate | fmShareExclusive), EFCreateError);
  }
  EXPECT_EQ(FileSize(name), 4);
}

}  // namespace
}  // namespace btrv
