/*
 * Exercises the file-name functions, the wildcard matcher and the calls that work on the disk.
 * Names and masks are checked against literal expectations without creating files, while the tests
 * built on the fixture fill a temporary directory through Touch and list it through Find. Two of
 * those tests change state of the whole process, the current directory and TMPDIR, and put it back
 * at their end. Expected failures take several forms: false, -1, an error code from the search
 * calls, or EInOutError.
 */
#include "platform/rtl/files.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <vector>

#include "platform/rtl/exceptions.h"
#include "tests/support/temp_dir.h"

namespace btrv {
namespace {

// One file name with the text each Extract function must return for it. The path keeps its final
// slash and the dir drops it, except at the root, where /CUST gives "/" for both.
struct NameCase {
  const char* file;
  const char* path;
  const char* dir;
  const char* name;
  const char* ext;
};

// The extension starts at the last dot of the last path part: b.tar.gz gives .gz, and
// /data.d/README gives none although its directory has a dot.
TEST(FileNameTest, PartsOfAName) {
  const NameCase cases[] = {
      {"/data/db/CUST.DAT", "/data/db/", "/data/db", "CUST.DAT", ".DAT"},
      {"CUST.DAT", "", "", "CUST.DAT", ".DAT"},
      {"/CUST", "/", "/", "CUST", ""},
      {"/data.d/README", "/data.d/", "/data.d", "README", ""},
      {"a/b.tar.gz", "a/", "a", "b.tar.gz", ".gz"},
      {"dir/", "dir/", "dir", "", ""},
      {"", "", "", "", ""},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(ExtractFilePath(c.file), c.path) << c.file;
    EXPECT_EQ(ExtractFileDir(c.file), c.dir) << c.file;
    EXPECT_EQ(ExtractFileName(c.file), c.name) << c.file;
    EXPECT_EQ(ExtractFileExt(c.file), c.ext) << c.file;
  }
  EXPECT_EQ(ChangeFileExt("/a.b/c.dat", ".idx"), "/a.b/c.idx");
  // The dot in a.b belongs to the directory; cutting at it would give /a.idx.
  EXPECT_EQ(ChangeFileExt("/a.b/c", ".idx"), "/a.b/c.idx");
  EXPECT_EQ(ChangeFileExt("c.dat", ""), "c");
}

TEST(FileNameTest, TrailingDelimiters) {
  EXPECT_EQ(IncludeTrailingPathDelimiter("/data"), "/data/");
  EXPECT_EQ(IncludeTrailingPathDelimiter("/data/"), "/data/");
  EXPECT_EQ(IncludeTrailingPathDelimiter(""), "");
  EXPECT_EQ(ExcludeTrailingPathDelimiter("/data/"), "/data");
  // The root's slash is the whole path, so it has to stay.
  EXPECT_EQ(ExcludeTrailingPathDelimiter("/"), "/");
  // Positions count from 1: the slash of a/b is at 2, and 4 lies past the end.
  EXPECT_TRUE(IsPathDelimiter("a/b", 2));
  EXPECT_FALSE(IsPathDelimiter("a/b", 1));
  EXPECT_FALSE(IsPathDelimiter("a/b", 4));
}

TEST(FileNameTest, ExpandAndRelate) {
  // A single dot and a doubled slash drop out, and .. cancels the part before it, here b.
  EXPECT_EQ(ExpandFileName("/a/./b/../c//d"), "/a/c/d");
  EXPECT_EQ(ExpandFileName("/a/b/"), "/a/b/");
  // There is nothing above the root, so the extra .. is dropped.
  EXPECT_EQ(ExpandFileName("/.."), "/");
  EXPECT_EQ(ExpandFileName("x/../y"), GetCurrentDir() + "/y");
  EXPECT_EQ(ExtractRelativePath("/data/db/", "/data/db/CUST.DAT"), "CUST.DAT");
  // Only the base's directory counts, so base.dat is ignored. /data/ is shared, one ../ leaves db,
  // and the rest of the target follows.
  EXPECT_EQ(ExtractRelativePath("/data/db/base.dat", "/data/other/x.dat"), "../other/x.dat");
  EXPECT_EQ(ExtractRelativePath("/a/b/c/", "/x.dat"), "../../../x.dat");
}

// A star may have to give back its first match: for a*bc against abcbc, stopping at the first bc
// would leave text over, so the matcher must go on to the second. Brackets also make a wildcard
// literal, as in a[*]b.
TEST(MaskTest, Wildcards) {
  struct Case {
    const char* name;
    const char* mask;
    bool ignore_case;
    bool matches;
  } cases[] = {
      {"FILE.DDF", "*.ddf", true, true},
      {"FILE.DDF", "*.ddf", false, false},
      {"file.ddf", "FILE.DDF", true, true},
      {"a.dat", "?.dat", true, true},
      {"ab.dat", "?.dat", true, false},
      {"abc", "a*c", true, true},
      {"abcbc", "a*bc", true, true},
      {"abcb", "a*bc", true, false},
      {"x1", "x[0-9]", true, true},
      {"xa", "x[!0-9]", true, true},
      {"x5", "x[!0-9]", true, false},
      {"", "*", true, true},
      {"a", "", true, false},
      {"a*b", "a[*]b", true, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchesMask(c.name, c.mask, c.ignore_case), c.matches) << c.name << " " << c.mask;
}

class FileSystemTest : public ::testing::Test {
 protected:
  // The stream is a temporary, so the file is written and closed when the statement ends and the
  // next line can already measure or find it.
  void Touch(const std::string& Name, const std::string& Text = "x") {
    std::ofstream(dir.File(Name)) << Text;
  }
  // Collects names into a set because a directory is listed in no particular order. FindClose also
  // runs when FindFirst finds nothing and the loop body is never entered.
  std::set<std::string> Find(const std::string& Mask, int Attr, bool IgnoreCase = false) {
    std::set<std::string> names;
    TSearchRec rec;
    for (int r = FindFirst(dir.File(Mask), Attr, rec, IgnoreCase); r == 0; r = FindNext(rec))
      names.insert(rec.Name);
    FindClose(rec);
    return names;
  }
  // Inside btrv, testing means btrv::testing, which is why the GoogleTest base class above is
  // written with a leading ::.
  testing::TempDir dir;
};

TEST_F(FileSystemTest, DirectoriesAndFiles) {
  std::string deep = dir.File("a/b/c");
  EXPECT_TRUE(ForceDirectories(deep + "/"));
  EXPECT_TRUE(DirectoryExists(deep));
  // A directory exists but does not count as a file.
  EXPECT_FALSE(FileExists(deep));
  EXPECT_TRUE(ForceDirectories(deep));  // already there
  EXPECT_THROW(ForceDirectories(""), EInOutError);
  Touch("a/f.txt", "hello");
  EXPECT_TRUE(FileExists(dir.File("a/f.txt")));
  EXPECT_EQ(FileSize(dir.File("a/f.txt")), 5);
  EXPECT_EQ(FileSize(dir.File("none")), -1);
  // CreateDir reports failure for an existing directory, whereas ForceDirectories above counts it
  // as success.
  EXPECT_FALSE(CreateDir(deep));
  EXPECT_FALSE(RemoveDir(dir.File("a")));  // not empty
  EXPECT_TRUE(RemoveDir(deep));
  EXPECT_TRUE(DeleteFile(dir.File("a/f.txt")));
  EXPECT_FALSE(DeleteFile(dir.File("a/f.txt")));
}

// POSIX rename silently replaces an existing target, so a plain call to it would fail here. The
// two files differ in length, and size 2 shows that the target kept its own text.
TEST_F(FileSystemTest, RenameNeverReplaces) {
  Touch("old", "1");
  Touch("taken", "22");
  EXPECT_FALSE(RenameFile(dir.File("old"), dir.File("taken")));
  EXPECT_EQ(FileSize(dir.File("taken")), 2);
  EXPECT_TRUE(RenameFile(dir.File("old"), dir.File("new")));
  EXPECT_FALSE(FileExists(dir.File("old")));
  EXPECT_TRUE(FileExists(dir.File("new")));
}

TEST_F(FileSystemTest, CurrentDirectory) {
  std::string saved = GetCurrentDir();
  ASSERT_TRUE(SetCurrentDir(dir.PathWithoutSlash()));
  // Read back instead of assuming the path just set, since the system may report a directory with
  // its symbolic links resolved.
  std::string here = GetCurrentDir();
  Touch("rel.txt");
  EXPECT_EQ(ExpandFileName("rel.txt"), here + "/rel.txt");
  EXPECT_TRUE(FileExists("rel.txt"));
  EXPECT_FALSE(SetCurrentDir(dir.File("missing")));
  EXPECT_EQ(GetCurrentDir(), here);
  // The current directory belongs to the process; left unrestored, it would affect the tests that
  // run later.
  ASSERT_TRUE(SetCurrentDir(saved));
}

TEST_F(FileSystemTest, TemporaryFilesAreNewPrivateAndUnique) {
  std::set<std::string> names;
  for (int i = 0; i < 20; ++i) {
    std::string name = GetTempFileName(dir.PathWithoutSlash(), "BTR");
    EXPECT_EQ(ExtractFilePath(name), dir.Path());
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(ExtractFileName(name).rfind("BTR", 0), 0u) << name;
    EXPECT_EQ(ExtractFileExt(name), ".tmp");
    struct stat st;
    ASSERT_EQ(::stat(name.c_str(), &st), 0) << name;
    // Only the owner may read or write the file, which already exists, empty, when the name is
    // returned.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 20u);
  // A prefix holding a slash could place the file outside the given directory, so it must be
  // refused.
  EXPECT_THROW(GetTempFileName(dir.PathWithoutSlash(), "../BTR"), EInOutError);
  EXPECT_THROW(GetTempFileName(dir.File("missing"), "BTR"), EInOutError);
}

TEST_F(FileSystemTest, TempPathFollowsTmpdir) {
  const char* saved = std::getenv("TMPDIR");
  // Copied before the first setenv, which may invalidate the text getenv returned. Afterwards the
  // pointer is only tested for null.
  std::string saved_value = saved ? saved : "";
  ::setenv("TMPDIR", dir.PathWithoutSlash().c_str(), 1);
  EXPECT_EQ(GetTempPath(), dir.Path());
  EXPECT_EQ(ExtractFilePath(GetTempFileName("", "X")), dir.Path());
  ::setenv("TMPDIR", dir.File("missing").c_str(), 1);
  EXPECT_EQ(GetTempPath(), "/tmp/");
  if (saved)
    ::setenv("TMPDIR", saved_value.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
}

// Needs a file system that tells case apart, as Field.ddf and FIELD.DDF must be two files. An
// exact name wins at once; with two candidates the result is FIELD.DDF, the first in byte order
// though created last; with none the name comes back unchanged.
TEST_F(FileSystemTest, CaseInsensitiveLookups) {
  Touch("file.ddf");
  Touch("Field.ddf");
  Touch("FIELD.DDF");
  TFilenameCaseMatch match;
  EXPECT_EQ(ExpandFileNameCase(dir.File("FILE.DDF"), match), dir.File("file.ddf"));
  EXPECT_EQ(match, mkSingleMatch);
  EXPECT_EQ(ExpandFileNameCase(dir.File("file.ddf"), match), dir.File("file.ddf"));
  EXPECT_EQ(match, mkExactMatch);
  EXPECT_EQ(ExpandFileNameCase(dir.File("field.DDF"), match), dir.File("FIELD.DDF"));
  EXPECT_EQ(match, mkAmbiguous);
  EXPECT_EQ(ExpandFileNameCase(dir.File("INDEX.DDF"), match), dir.File("INDEX.DDF"));
  EXPECT_EQ(match, mkNone);
}

TEST_F(FileSystemTest, FindFirstFiltersByMaskAndAttributes) {
  Touch("FILE.DDF");
  Touch("data.dat");
  Touch(".hidden.dat");
  ForceDirectories(dir.File("sub.dat"));
  EXPECT_EQ(Find("*.ddf", faAnyFile), std::set<std::string>{});
  EXPECT_EQ(Find("*.ddf", faAnyFile, true), std::set<std::string>{"FILE.DDF"});
  // Plain files are found even with no attribute bits. Hidden names, which start with a dot, and
  // directories appear only when their bit is given.
  EXPECT_EQ(Find("*.dat", 0), std::set<std::string>{"data.dat"});
  EXPECT_EQ(Find("*.dat", faHidden), (std::set<std::string>{"data.dat", ".hidden.dat"}));
  EXPECT_EQ(Find("*.*", faDirectory), (std::set<std::string>{"FILE.DDF", "data.dat", "sub.dat"}));

  TSearchRec rec;
  ASSERT_EQ(FindFirst(dir.File("sub.*"), faDirectory, rec), 0);
  EXPECT_EQ(rec.Attr & faDirectory, faDirectory);
  // ENOENT marks the end of the listing, and likewise a mask without matches and a missing
  // directory.
  EXPECT_EQ(FindNext(rec), ENOENT);
  EXPECT_EQ(FindFirst(dir.File("nothing*"), faAnyFile, rec), ENOENT);
  EXPECT_EQ(FindFirst(dir.File("missing/*"), faAnyFile, rec), ENOENT);
}

}  // namespace
}  // namespace btrv
