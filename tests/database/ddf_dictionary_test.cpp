// The dictionary on real files: creating it, writing its records through tables, opening
// tables by their dictionary names with the layout it gives, FIELDEXT.DDF, its errors.
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "database/btrv_database.h"
#include "database/ddf_reader.h"
#include "platform/rtl/strings.h"
#include "platform/rtl/text.h"
#include "tests/table/table_fixture.h"

namespace btrv {
namespace {

using testing::MessageOf;
using testing::TempDir;

// FIELD.DDF codes used below.
constexpr int kString = 0, kInteger = 1, kFloat = 2, kUnsigned = 14, kBit = 16, kBlob = 21;
// Rows with 227 yield no field. Rows with 255 are not fields either: they give an index its name.
constexpr int kSkipped = 227, kIndexName = 255;

struct FieldRow {
  int Id;
  const char* Name;
  int Type;
  int Offset;  // the key number for an index name
  int Size;
  int Dec = 0;
  // The meaning depends on the type: the mask of a bit field within its byte (0x02 for Vip),
  // 0x0004 for a string with a true null, 0x1000 for a BLOB that is binary and not a memo.
  int Flags = 0;
};

// Starts each test with an empty dictionary in a directory of its own. The helpers write rows
// straight into the dictionary files; the tests then read them back with StructFromDDF or through
// a table from Named.
class Dictionary : public ::testing::Test {
 protected:
  void SetUp() override {
    database.SetDatabaseName(dir.Path());
    database.CreateDDFs();
  }

  // Appends one record to the dictionary file Name with these field values.
  void Append(const char* Name, void (*Define)(TBTRVTable*),
              const std::map<std::string, Variant>& Values) {
    // The table lives for one record, so it no longer holds the file when a test renames or
    // deletes it. Its layout comes from Define, not from the dictionary being written. Fields
    // missing from Values keep what Append gave them.
    TBTRVTable table(nullptr);
    Define(&table);
    table.SetTableName(DictionaryFileName(dir.Path(), Name));
    table.Open();
    table.Append();
    for (const auto& [field, value] : Values) table.FieldByName(field)->SetAsVariant(value);
    table.Post();
  }
  void AddTable(int Id, const std::string& Name, const std::string& Location) {
    Append("FILE.DDF", &GetFileDDFStruct, {{"Xf$Id", Id}, {"Xf$Name", Name}, {"Xf$Loc", Location}});
  }
  void AddFields(int File, const std::vector<FieldRow>& Rows) {
    // Rows are written in the order given, which may follow neither field number nor offset.
    for (const FieldRow& r : Rows)
      Append("FIELD.DDF", &GetFieldDDFStruct,
             {{"Xe$Id", r.Id},
              {"Xe$File", File},
              {"Xe$Name", r.Name},
              {"Xe$DataType", r.Type},
              {"Xe$Offset", r.Offset},
              {"Xe$Size", r.Size},
              {"Xe$Dec", r.Dec},
              {"Xe$Flags", r.Flags}});
  }
  void CreateFieldExt() {
    // CreateDDFs leaves FIELDEXT.DDF out, so a test has to create it here before AddExtension can
    // open it.
    TBTRVTable table(nullptr);
    GetFieldExtDDFStruct(&table);
    table.SetTableName(dir.File("FIELDEXT.DDF"));
    table.CreateTable();
  }
  void AddExtension(int File, int Field, int Type) {
    Append("FIELDEXT.DDF", &GetFieldExtDDFStruct,
           {{"XX$File", File}, {"XX$Field", Field}, {"XX$DataType", Type}});
  }
  // A table of the database that takes its layout from the dictionary.
  std::unique_ptr<TBTRVTable> Named(const std::string& Name) {
    // Name is the table's name in FILE.DDF, not a file name. Opening the table looks up both its
    // fields and its location.
    auto table = std::make_unique<TBTRVTable>(nullptr);
    table->SetName("T");
    table->SetDatabase(&database);
    table->SetStructFromDDF(true);
    table->SetTableName(Name);
    return table;
  }

  TempDir dir;
  TBTRVDatabase database{nullptr};
};

// The record length of an open table's file, from its statistics.
int RecordLength(const TBTRVTable& Table) {
  std::span<const uint8_t> stat = Table.GetStatistics();
  // Low byte first: 0x20 0x00 gives 32. Fewer than two bytes of statistics give 0, which matches
  // no expected length.
  return stat.size() < 2 ? 0 : stat[0] | stat[1] << 8;
}

// People: Id @0, a null indicator @4 and Nick @5, Name @15, two bit fields sharing @35,
// a memo and a binary BLOB. The field numbers are not in offset order.
const std::vector<FieldRow> kPeople = {
    {7, "Vip", kBit, 35, 1, 0x02},
    {1, "Name", kString, 15, 20},
    {9, "Photo", kBlob, 44, 8, 0, 0x1000},
    {4, "Id", kInteger, 0, 4},
    {5, "Old", kSkipped, 0, 4},
    {6, "Active", kBit, 35, 1, 0x01},
    {3, "Nick", kString, 5, 10, 0, 0x0004},
    {8, "Note", kBlob, 36, 8},
    {2, "Score", kFloat, 52, 8, 2},
};

TEST_F(Dictionary, GivesATableItsFieldsInOffsetOrderAndItsFileName) {
  AddTable(1, "People", "data\\people.dat");
  AddTable(2, "Other", "other.dat");
  AddFields(1, kPeople);
  // A field of another table, to show that rows are picked by Xe$File; otherwise it would come up
  // as an extra field at offset 0.
  AddFields(2, {{10, "Stray", kInteger, 0, 4}});
  TBTRVTable table(nullptr);
  table.SetTableName("PEOPLE");
  // Must be gone afterwards: the dictionary's fields replace those already defined and are not
  // added to them.
  table.GetBTRVFields()->Add("Leftover", btInteger);
  database.StructFromDDF(&table);

  struct Expected {
    const char* Name;
    TBTRVDataType Type;
    int Offset, Size, Decimals, OffsetBit;
    bool TrueNull;
  };
  const Expected expected[] = {
      {"Id", btInteger, 0, 4, 0, 0, false},    {"Nick", btString, 5, 10, 0, 0, true},
      {"Name", btString, 15, 20, 0, 0, false}, {"Active", btBit, 35, 1, 0, 0x01, false},
      {"Vip", btBit, 35, 1, 0, 0x02, false},   {"Note", btMemo, 36, 8, 0, 0, false},
      {"Photo", btBLOB, 44, 8, 0, 0, false},   {"Score", btDouble, 52, 8, 2, 0, false},
  };
  TBTRVFields* fields = table.GetBTRVFields();
  // Nine rows give eight fields, because Old has the skipped type.
  ASSERT_EQ(fields->GetCount(), static_cast<int>(std::size(expected)));
  for (int i = 0; i < fields->GetCount(); ++i) {
    const Expected& e = expected[i];
    TBTRVField* f = fields->GetItem(i);
    SCOPED_TRACE(e.Name);
    EXPECT_EQ(f->GetFieldName(), e.Name);
    EXPECT_EQ(f->GetDataType(), e.Type);
    EXPECT_EQ(f->GetOffset(), e.Offset);
    EXPECT_EQ(f->GetSize(), e.Size);
    EXPECT_EQ(f->GetDecimals(), e.Decimals);
    EXPECT_EQ(f->GetOffsetBit(), e.OffsetBit);
    EXPECT_EQ(f->GetFlags().Contains(ffTrueNull), e.TrueNull);
  }
  table.SetStructFromDDF(true);
  table.SetDatabase(&database);
  // The stored location is relative and uses a backslash; it comes out below the database
  // directory with a forward slash.
  EXPECT_EQ(table.GetFileName(), dir.File("data/people.dat"));
}

TEST_F(Dictionary, RoundTripThroughATableOpenedByItsDictionaryName) {
  AddTable(3, "Scores", "scores.dat");
  AddFields(3, {{1, "Id", kInteger, 0, 4},
                {2, "Name", kString, 4, 20},
                {3, "Points", kUnsigned, 24, 8},
                {4, "ByName", kIndexName, 1, 0},
                {5, "ById", kIndexName, 0, 0}});
  {
    auto creator = Named("Scores");
    // The dictionary rows name the keys but give no segments, so the indexes are defined here
    // before the file is created.
    TBTRVIndexes* indexes = creator->GetIndexDefs();
    indexes->Add("ById", 0, {BExtended}, "Id", 0, 0, false);
    indexes->Add("ByName", 1, {Duplicates, BExtended}, "Name", 0, 0, false);
    creator->CreateTable();
  }
  {
    auto writer = Named("scores");
    writer->Open();
    // Id 4 + Name 20 + Points 8; the rows that name keys add nothing.
    EXPECT_EQ(RecordLength(*writer), 32);
    struct Row {
      int Id;
      const char* Name;
      int64_t Points;
    };
    for (const Row& row : {Row{1, "Zoe", 10}, Row{2, "Adam", 30}, Row{3, "Mia", 20}}) {
      writer->Append();
      writer->FieldByName("Id")->SetAsInteger(row.Id);
      writer->FieldByName("Name")->SetAsString(row.Name);
      // Scaled past 32 bits (10 becomes 10,000,000,000), so a value cut to four bytes would show.
      writer->FieldByName("Points")->SetAsLargeInt(row.Points * 1'000'000'000LL);
      writer->Post();
    }
  }
  auto reader = Named("SCORES");
  reader->Open();
  // The key names recorded from FIELD.DDF survive the rebuild of the index definitions.
  reader->SetIndexName("ByName");
  // Alphabetical order differs from the order of entry, which proves that the name led to key 1.
  EXPECT_EQ(testing::Column(*reader, "Name"), (std::vector<std::string>{"Adam", "Mia", "Zoe"}));
  reader->SetIndexName("ById");
  reader->First();
  EXPECT_EQ(reader->FieldByName("Name")->GetAsString(), "Zoe");
  EXPECT_EQ(reader->FieldByName("Points")->GetAsLargeInt(), 10'000'000'000LL);

  database.Open();
  TStringList names;
  names.Add("Before");
  database.GetTablesList(&names);
  // The name appears as stored in FILE.DDF, although the tables were opened as scores and SCORES.
  EXPECT_EQ(names.GetText(), "Before\nScores\n");
}

TEST_F(Dictionary, FieldExtGivesFieldsTypesOfTheLibrarysOwn) {
  AddTable(2, "Legacy", "legacy.dat");
  AddTable(3, "Neighbour", "neighbour.dat");
  AddFields(
      2, {{1, "Amount", kFloat, 0, 6}, {2, "Paid", kUnsigned, 6, 1}, {3, "Code", kInteger, 7, 2}});
  AddFields(3, {{4, "Amount", kFloat, 0, 6}});
  // Builds a new table for each call, so fields from an earlier call cannot mix with the result.
  auto types = [&](const std::string& Name) {
    TBTRVTable table(nullptr);
    table.SetTableName(Name);
    database.StructFromDDF(&table);
    std::vector<TBTRVDataType> result;
    for (int i = 0; i < table.GetBTRVFields()->GetCount(); ++i)
      result.push_back(table.GetBTRVFields()->GetItem(i)->GetDataType());
    return result;
  };
  // Without the extension, a float of 6 bytes comes out as btZString.
  EXPECT_EQ(types("Legacy"), (std::vector<TBTRVDataType>{btZString, btByte, btSmallInt}));

  database.SetUseExtFieldTypes(true);
  EXPECT_EQ(MessageOf([&] { types("Legacy"); }),
            "File : \"" + dir.File("FIELDEXT.DDF") + "\" doesn't exists.");
  CreateFieldExt();
  // Here 255 is a data type and gives btReal48, while in FIELD.DDF the same number marks an index
  // name. Field 3 gets no extension record and keeps btSmallInt.
  AddExtension(2, 1, 255);
  AddExtension(2, 2, 7);
  EXPECT_EQ(types("Legacy"), (std::vector<TBTRVDataType>{btReal48, btSmallBool, btSmallInt}));
  // Extension records belong to one table: the neighbour's field keeps its own type.
  AddExtension(2, 4, 255);
  // Table and field number must both match: the record just added names field 4, which belongs to
  // table 3, but gives table 2.
  EXPECT_EQ(types("Neighbour"), std::vector<TBTRVDataType>{btZString});
  // The error names the replacing type.
  AddExtension(3, 4, 9);
  // The type shown is the 9 of the extension, while the size of 6 still comes from FIELD.DDF.
  EXPECT_EQ(MessageOf([&] { types("Neighbour"); }),
            "\r\nUnknown data type.\r\nField name   :Amount\r\nDDF data type:9\r\n"
            "DDF data size:6");
}

TEST_F(Dictionary, ErrorsNameTheirCauseAndKeepWhatWasRead) {
  AddTable(1, "TwentyCharacterName1", "a.dat");
  AddTable(2, "Odd", "odd.dat");
  AddTable(3, "Twice", "twice.dat");
  // Amount, with type 8 and size 10, is the row that fails. It stands between two good fields so
  // that the test can tell what was read before the error.
  AddFields(2,
            {{1, "First", kInteger, 0, 4}, {2, "Amount", 8, 4, 10}, {3, "Last", kInteger, 14, 4}});
  AddFields(3, {{4, "Alpha", kIndexName, 1, 0}});

  EXPECT_EQ(MessageOf([&] { Named("Nope")->Open(); }), "Can't find record for Nope in File.ddf.");
  // A name longer than Xf$Name is not the record that holds its first 20 characters.
  EXPECT_EQ(MessageOf([&] { Named("TwentyCharacterName1X")->Open(); }),
            "Can't find record for TwentyCharacterName1X in File.ddf.");

  auto odd = Named("Odd");
  EXPECT_EQ(MessageOf([&] { odd->Open(); }),
            "\r\nUnknown data type.\r\nField name   :Amount\r\nDDF data type:8\r\n"
            "DDF data size:10");
  // First was added before the error and stays; Last, which lies behind Amount, is not there.
  ASSERT_EQ(odd->GetBTRVFields()->GetCount(), 1);
  EXPECT_EQ(odd->GetBTRVFields()->GetItem(0)->GetFieldName(), "First");

  // A key name that another index of the table bears already.
  TBTRVTable twice(nullptr);
  twice.SetTableName("Twice");
  twice.GetIndexDefs()->Add("Alpha", 0, {BExtended}, "A", 0, 0, false);
  twice.GetIndexDefs()->Add("Beta", 1, {BExtended}, "B", 0, 0, false);
  // The row names key 1 Alpha, but key 0 already bears that name, so Beta cannot take it.
  EXPECT_EQ(MessageOf([&] { database.StructFromDDF(&twice); }),
            "Index with name Alpha already exists.");

  // The same missing file gives two messages: StructFromDDF names the file, whereas opening a
  // table stops earlier, at the question whether the database exists.
  std::filesystem::remove(dir.File("FIELD.DDF"));
  EXPECT_EQ(MessageOf([&] { database.StructFromDDF(&twice); }),
            "File : \"" + dir.File("FIELD.DDF") + "\" doesn't exists.");
  // Through a table the missing file makes the database not exist.
  EXPECT_EQ(MessageOf([&] { Named("Odd")->Open(); }),
            "Can't determine table file name from a database that does not exist!");

  TBTRVDatabase nowhere(nullptr);
  nowhere.SetDatabaseName(dir.File("missing"));
  EXPECT_THROW(nowhere.StructFromDDF(&twice), EInOutError);
}

TEST_F(Dictionary, CreateDDFsMakesThreeFilesAndNeverEmptiesOne) {
  struct Expected {
    const char* File;
    void (*Define)(TBTRVTable*);
    int RecordSize;
    std::vector<std::string> Keys;  // index names after open: the key numbers
  };
  const Expected expected[] = {
      {"FILE.DDF", &GetFileDDFStruct, 97, {"0", "1"}},
      {"FIELD.DDF", &GetFieldDDFStruct, 32, {"0", "1", "2", "3", "4"}},
      {"INDEX.DDF", &GetIndexDDFStruct, 10, {"0", "1", "2"}},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.File);
    TBTRVTable table(nullptr);
    e.Define(&table);
    table.SetTableName(dir.File(e.File));
    table.Open();
    EXPECT_EQ(RecordLength(table), e.RecordSize);
    std::vector<std::string> keys;
    for (int i = 0; i < table.GetIndexDefs()->GetCount(); ++i)
      keys.push_back(table.GetIndexDefs()->GetItem(i)->GetName());
    EXPECT_EQ(keys, e.Keys);
  }
  EXPECT_FALSE(std::filesystem::exists(dir.File("FIELDEXT.DDF")));

  AddTable(1, "Kept", "kept.dat");
  std::filesystem::rename(dir.File("INDEX.DDF"), dir.File("index.ddf"));
  EXPECT_EQ(MessageOf([&] { database.CreateDDFs(); }),
            "Dictionary file " + dir.File("FILE.DDF") + " already exists.");
  std::filesystem::remove(dir.File("FILE.DDF"));
  std::filesystem::remove(dir.File("FIELD.DDF"));
  // Another spelling counts too: nothing is created while one file is there.
  EXPECT_EQ(MessageOf([&] { database.CreateDDFs(); }),
            "Dictionary file " + dir.File("index.ddf") + " already exists.");
  // Its name was free, so its absence shows that the check for existing files comes before the
  // first one is created.
  EXPECT_FALSE(std::filesystem::exists(dir.File("FILE.DDF")));
}

TEST_F(Dictionary, ADictionaryCopiedFromAnotherSystemOpensItsTables) {
  AddTable(1, "People", "C:\\APPS\\DATA\\PEOPLE.DAT");
  AddFields(1, {{1, "Id", kInteger, 0, 4}, {2, "Name", kString, 4, 12}});
  for (const char* name : {"FILE.DDF", "FIELD.DDF", "INDEX.DDF"})
    std::filesystem::rename(dir.File(name), dir.File(LowerCase(name)));
  std::filesystem::create_directory(dir.File("data"));
  // Made without the dictionary, so its fields must agree with the rows above: Id at 0, then Name
  // at 4 with 12 bytes.
  testing::CreateFile(dir.File("data/people.dat"), {{"Id", btInteger}, {"Name", btString, 12}},
                      {{"Id", 0, {BExtended}, {"Id"}}});
  // The three dictionary files now have lower-case names and must be found all the same.
  EXPECT_TRUE(database.Exists());
  auto people = Named("people");
  people->Open();
  people->Append();
  people->FieldByName("Id")->SetAsInteger(5);
  people->FieldByName("Name")->SetAsString("Ann");
  people->Post();
  // The drive and APPS of the stored location have no counterpart here; its last directory and
  // file name are matched, regardless of case, to data/people.dat below the database directory.
  EXPECT_EQ(people->GetFileName(), dir.File("data/people.dat"));
  EXPECT_EQ(testing::Column(*people, "Name"), std::vector<std::string>{"Ann"});

  database.Open();
  TStringList names;
  database.GetTablesList(&names);
  EXPECT_EQ(names.GetText(), "People\n");
}

}  // namespace
}  // namespace btrv
