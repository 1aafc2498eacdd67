// The dictionary's data-type conversion and the reading of its file names and locations.
#include "database/ddf_reader.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/rtl/text.h"
#include "tests/table/table_fixture.h"

namespace btrv {
namespace {

using testing::MessageOf;
using testing::TempDir;

// One row of the conversion table. The rows are brace-initialised, so the member order is also the
// column order: type code, size, flags, expected result.
struct TypeCase {
  int Type;
  int Size;
  int Flags;
  TBTRVDataType Expected;
};

// A known type code with a size it has no mapping for does not raise: it becomes btZString, as {1,
// 3} and {7, 4} show. For type 21 the 0x1000 bit alone decides: 0x1004 still gives btBLOB, while
// 0x0004 gives btMemo.
TEST(DDFTypeConversion, MapsEveryKnownTypeBySizeAndFlags) {
  const TypeCase cases[] = {
      {0, 30, 0, btString},    {1, 1, 0, btTinyInt},    {1, 2, 0, btSmallInt},
      {1, 4, 0, btInteger},    {1, 8, 0, btZString},    {1, 3, 0, btZString},
      {2, 4, 0, btSingle},     {2, 8, 0, btDouble},     {2, 6, 0, btZString},
      {3, 4, 0, btDate},       {4, 4, 0, btTime},       {5, 6, 0, btBCD},
      {6, 8, 0, btBCD},        {7, 1, 0, btSmallBool},  {7, 2, 0, btLongBool},
      {7, 4, 0, btZString},    {10, 21, 0, btLString},  {11, 21, 0, btZString},
      {14, 1, 0, btByte},      {14, 2, 0, btWord},      {14, 4, 0, btCardinal},
      {14, 8, 0, btInt64},     {14, 3, 0, btZString},   {15, 2, 0, btAutoIncSmall},
      {15, 4, 0, btAutoInc},   {15, 8, 0, btAutoInc},   {16, 1, 0, btBit},
      {19, 8, 0, btCurrency},  {20, 8, 0, btTimeStamp}, {21, 8, 0x1000, btBLOB},
      {21, 8, 0x1004, btBLOB}, {21, 8, 0, btMemo},      {21, 8, 0x0004, btMemo},
      {255, 6, 0, btReal48},
  };
  for (const TypeCase& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.Type) + " size " + std::to_string(c.Size));
    EXPECT_EQ(DDFTypeToBTRVDataType(c.Type, c.Size, c.Flags, "F"), c.Expected);
  }
}

// An unknown type code raises, unlike an unknown size of a known type. The whole message is
// compared once, CR LF breaks included; the loop then looks only for the type line.
TEST(DDFTypeConversion, RefusesTypesOutsideTheTableNamingTheField) {
  EXPECT_EQ(MessageOf([] { DDFTypeToBTRVDataType(8, 10, 0, "Amount"); }),
            "\r\nUnknown data type.\r\nField name   :Amount\r\nDDF data type:8\r\n"
            "DDF data size:10");
  for (int type : {9, 12, 13, 17, 18, 22, 100, 227, 254}) {
    SCOPED_TRACE(type);
    // The trailing line break in the searched text keeps a short code from matching the start of a
    // longer one, such as 22 inside 227.
    EXPECT_NE(MessageOf([&] {
                DDFTypeToBTRVDataType(type, 4, 0, "F");
              }).find("DDF data type:" + std::to_string(type) + "\r\n"),
              std::string::npos);
  }
}

// The stream is a temporary, so the file is closed, and visible to the code under test, when the
// statement ends. Missing parent directories are created first because ofstream does not create
// them.
void Touch(const std::string& File) {
  std::filesystem::create_directories(std::filesystem::path(File).parent_path());
  std::ofstream(File) << "x";
}

// The steps build on each other in one directory: no file, then a lower-case one, then both. This
// needs a file system that tells letter case apart.
TEST(DictionaryFiles, AreFoundByExactSpellingFirstThenWithoutRegardToCase) {
  TempDir dir;
  // With nothing to find, the requested spelling comes back instead of an empty name or an
  // exception.
  EXPECT_EQ(DictionaryFileName(dir.Path(), "FILE.DDF"), dir.File("FILE.DDF"));
  Touch(dir.File("file.ddf"));
  EXPECT_EQ(DictionaryFileName(dir.Path(), "FILE.DDF"), dir.File("file.ddf"));
  Touch(dir.File("FILE.DDF"));
  EXPECT_EQ(DictionaryFileName(dir.Path(), "FILE.DDF"), dir.File("FILE.DDF"));
  // Two other spellings and no exact one: neither is taken.
  Touch(dir.File("field.ddf"));
  Touch(dir.File("Field.ddf"));
  // The result is again the requested name, although no file of that spelling exists.
  EXPECT_EQ(DictionaryFileName(dir.Path(), "FIELD.DDF"), dir.File("FIELD.DDF"));
}

struct LocationCase {
  std::string Location;
  std::string Expected;  // relative to the database directory unless absolute
};

class DictionaryLocation : public ::testing::Test {
 protected:
  void Check(const std::vector<LocationCase>& Cases) {
    for (const LocationCase& c : Cases) {
      SCOPED_TRACE(c.Location);
      // A leading slash marks an expected path as absolute and leaves it as it is; anything else
      // is placed inside the temporary directory.
      std::string expected = c.Expected[0] == '/' ? c.Expected : dir.File(c.Expected);
      EXPECT_EQ(DictionaryLocationToFileName(dir.Path(), c.Location), expected);
    }
  }
  TempDir dir;
};

// The directory stays empty here, so each result comes from the text alone: backslashes become
// slashes, trailing blanks go, and a single leading backslash still means a place below the
// database directory. "ab:c.dat" stays whole because two letters before the colon are no drive.
TEST_F(DictionaryLocation, RelativeAndNativeLocationsWhenNoFileExists) {
  Check({
      {"people.dat", "people.dat"},
      {"data\\people.dat", "data/people.dat"},
      {"data/people.dat   ", "data/people.dat"},
      {"\\data\\people.dat", "data/people.dat"},
      {"/srv/data/people.dat", "/srv/data/people.dat"},
      {"ab:c.dat", "ab:c.dat"},
      // Another system's absolute places fall back to the name beside the dictionary.
      {"C:\\APPS\\DB\\PEOPLE.DAT", "PEOPLE.DAT"},
      {"c:people.dat", "people.dat"},
      {"\\\\server\\share\\db\\people.dat", "people.dat"},
  });
}

// The expected names carry the spelling found on disk, not the one in the location:
// "D:\old\ORDERS.DAT" has to yield orders.dat.
TEST_F(DictionaryLocation, ForeignAbsoluteLocationsFindTheCopiedFiles) {
  Touch(dir.File("db/PEOPLE.DAT"));
  Touch(dir.File("orders.dat"));
  Touch(dir.File("Data/Items.dat"));
  Touch(dir.File("root.dat"));
  // The temporary path written with backslashes. It is joined directly to "root.dat" below, so it
  // relies on Path() ending with a separator.
  std::string windowsDir = StringReplace(dir.Path(), "/", "\\", rfReplaceAll);
  Check({
      // The longest tail that exists inside the database directory wins.
      {"C:\\APPS\\DB\\PEOPLE.DAT", "db/PEOPLE.DAT"},
      {"\\\\server\\share\\db\\PEOPLE.DAT", "db/PEOPLE.DAT"},
      {"D:\\old\\ORDERS.DAT", "orders.dat"},
      // Letter case is matched component by component.
      {"data\\items.DAT", "Data/Items.dat"},
      {"E:\\x\\DATA\\ITEMS.DAT", "Data/Items.dat"},
      // A drive path whose tail exists from the root is that file.
      {"C:" + windowsDir + "root.dat", dir.File("root.dat")},
      // A network path has no root on this machine.
      {"\\\\server\\share" + windowsDir + "root.dat", "root.dat"},
  });
}

}  // namespace
}  // namespace btrv
