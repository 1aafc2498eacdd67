// Opening and closing tables on real files: modes, file names, index definitions read
// back from the file, database binding and the status messages.
#include <cstring>
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "database/btrv_database.h"
#include "platform/rtl/files.h"
#include "platform/rtl/properties.h"
#include "tests/table/table_fixture.h"

namespace btrv::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// No field gives an offset, so each follows the one before it. ById lacks Duplicates, so the tests
// below cannot store the same Id twice in a file that has these indexes.
const std::vector<FieldSpec> kPeople = {
    {"Id", btInteger}, {"Name", btZString, 20}, {"Age", btSmallInt}};
const std::vector<IndexSpec> kPeopleIndexes = {
    {"ById", 0, {BExtended}, {"Id"}}, {"ByName", 1, {Duplicates, Modifiable, BExtended}, {"Name"}}};

// Leaves the table out of insert mode when Post fails, then passes the exception on so that the
// caller's MessageOf sees it. An exception from Append itself, before the try block, leaves
// without Cancel.
void AppendPerson(TBTRVTable& Table, int Id, const std::string& Name, int Age) {
  Table.Append();
  Table.FieldByName("Id")->SetAsInteger(Id);
  Table.FieldByName("Name")->SetAsString(Name);
  Table.FieldByName("Age")->SetAsInteger(Age);
  try {
    Table.Post();
  } catch (...) {
    Table.Cancel();
    throw;
  }
}

class TableOpen : public ::testing::Test {
 protected:
  TempDir dir;
  // Initialised from dir, so dir has to stay declared above it.
  std::string file = dir.File("people.dat");
};

// The three cases run one after another on the same file, so each has to leave it empty for the
// next. The tables get no index definitions of their own; the keys are those the file was created
// with.
TEST_F(TableOpen, OpensInEveryModeAndOnlyReadOnlyRefusesWrites) {
  CreateFile(file, kPeople, kPeopleIndexes);
  struct Case {
    const char* Mode;
    bool Exclusive, ReadOnly, Writable;
  };
  for (Case c : {Case{"normal", false, false, true}, Case{"read-only", false, true, false},
                 Case{"exclusive", true, false, true}}) {
    SCOPED_TRACE(c.Mode);
    auto table = MakeTable(file, kPeople);
    table->SetExclusive(c.Exclusive);
    table->SetReadOnly(c.ReadOnly);
    table->Open();
    ASSERT_TRUE(table->GetActive());
    std::string message = MessageOf([&] { AppendPerson(*table, 1, "Ann", 30); });
    if (c.Writable) {
      EXPECT_EQ(message, "");
      // Id is a unique key: without this Delete, the "exclusive" case would fail on the record
      // that "normal" stored, since both append Id 1.
      table->Delete();
    } else {
      EXPECT_EQ(message, "T: Cannot modify a read-only dataset");
    }
    table->Close();
    EXPECT_FALSE(table->GetActive());
  }
}

// The second table is tried twice, first while the exclusive opener holds the file and then after
// it has closed. The later success shows both that Close gives up the lock and that a refused open
// leaves the object fit for another try. Either of two engine statuses is accepted for the
// refusal.
TEST_F(TableOpen, ExclusiveOpenShutsOutOtherOpeners) {
  CreateFile(file, kPeople);
  auto first = MakeTable(file, kPeople, {}, "First");
  first->SetExclusive(true);
  first->Open();
  auto second = MakeTable(file, kPeople, {}, "Second");
  EXPECT_THAT(MessageOf([&] { second->Open(); }),
              MatchesRegex("Open Second \\(Status: (85|88)\\)"));
  EXPECT_FALSE(second->GetActive());
  first->Close();
  second->Open();
  EXPECT_TRUE(second->GetActive());
}

// Setting one property clears the other, so the last one set wins and the two are never both true
// here. GetCanModify follows ReadOnly, even though this table is not open.
TEST(TableProperties, ExclusiveAndReadOnlyExcludeEachOther) {
  TBTRVTable table(nullptr);
  table.SetExclusive(true);
  table.SetReadOnly(true);
  EXPECT_FALSE(table.GetExclusive());
  EXPECT_TRUE(table.GetReadOnly());
  EXPECT_FALSE(table.GetCanModify());
  table.SetExclusive(true);
  EXPECT_FALSE(table.GetReadOnly());
  EXPECT_TRUE(table.GetCanModify());
}

// Eight characters is the last accepted length. The setter checks before it stores, so the refused
// nine-character name leaves the earlier value in place.
TEST(TableProperties, OwnerNameLongerThanEightCharactersIsRefused) {
  TBTRVTable table(nullptr);
  table.SetFileOwner("12345678");
  EXPECT_EQ(table.GetFileOwner(), "12345678");
  EXPECT_EQ(MessageOf([&] { table.SetFileOwner("123456789"); }),
            "FileOwner can be up to 8 characters long.");
  EXPECT_EQ(table.GetFileOwner(), "12345678");
}

// The message is the table's own and carries no engine status, unlike the "Open T (Status: ...)"
// text of a refusal by the engine.
TEST_F(TableOpen, MissingFileIsReportedBeforeTheEngineIsAsked) {
  auto table = MakeTable(dir.File("none.dat"), kPeople);
  EXPECT_EQ(MessageOf([&] { table->Open(); }),
            "File : \"" + dir.File("none.dat") + "\" doesn't exists.");
  // The field definitions stay built after the failed open.
  EXPECT_EQ(table->GetFieldDefs()->GetCount(), 3);
}

// The file exists, so it passes the table's own existence check and the refusal has to come from
// the engine. The pattern accepts any status number, but the message must name the table and the
// operation.
TEST_F(TableOpen, AFileOfAnotherKindIsRefusedByTheEngine) {
  std::ofstream(file) << "not a data file, only text that happens to be here\n";
  auto table = MakeTable(file, kPeople);
  EXPECT_THAT(MessageOf([&] { table->Open(); }), MatchesRegex("Open T \\(Status: [0-9]+\\)"));
  EXPECT_FALSE(table->GetActive());
}

// The engine's key buffer carries the path with its terminator.
TEST_F(TableOpen, FileNamesUpTo79CharactersOpen) {
  std::string base = dir.Path();
  // The subtractions below use an unsigned type and would wrap for a long base. With at most 69
  // characters in base, 79 - 69 - 4 still leaves 6 for the filler. A base of 20 gets 55 filler
  // characters, and 20 + 55 + 4 gives 79.
  ASSERT_LT(base.size(), 70u);
  std::string name79 = base + std::string(79 - base.size() - 4, 'n') + ".dat";
  ASSERT_EQ(name79.size(), 79u);
  CreateFile(name79, kPeople);
  auto table = MakeTable(name79, kPeople);
  table->Open();
  EXPECT_TRUE(table->GetActive());
  table->Close();

  std::string name80 = base + std::string(80 - base.size() - 4, 'n') + ".dat";
  // Renaming the file makes sure that the 80-character name exists, so the failure can only come
  // from its length. With the terminator, 79 characters need 80 bytes and are accepted, while 80
  // characters need 81 and are refused, both for opening and for creating.
  std::filesystem::rename(name79, name80);
  auto longer = MakeTable(name80, kPeople);
  EXPECT_EQ(MessageOf([&] { longer->Open(); }),
            "TableName can be up to 80 characters long including terminator.");
  EXPECT_EQ(MessageOf([&] { MakeTable(name80, kPeople)->CreateTable(); }),
            "TableName can be up to 80 characters long including terminator.");
}

// The table starts without index definitions and gets them from the file's keys at Open. The file
// supplies numbers, fields and flags but not the names "ById" and "ByName" it was created with, so
// only the name recorded beforehand for key 1 appears.
TEST_F(TableOpen, IndexDefinitionsAreRebuiltFromTheFile) {
  CreateFile(file, kPeople, kPeopleIndexes);
  auto table = MakeTable(file, kPeople);
  table->GetIndexDefs()->SetIndexName(1, "Names");
  table->Open();
  TBTRVIndexes& indexes = *table->GetIndexDefs();
  ASSERT_EQ(indexes.GetCount(), 2);
  // A key without a recorded name is named by its number.
  EXPECT_EQ(indexes.GetItem(0)->GetName(), "0");
  EXPECT_EQ(indexes.GetItem(0)->GetFields(), "Id");
  EXPECT_EQ(indexes.GetItem(1)->GetName(), "Names");
  EXPECT_EQ(indexes.GetItem(1)->GetNumber(), 1);
  EXPECT_TRUE(indexes.GetItem(1)->GetIndexFlags().Contains(Duplicates));
  EXPECT_TRUE(indexes.GetItem(1)->GetSegments()->GetItem(0)->GetFlags().Contains(BExtended));
}

// The file is created with A at bytes 0 to 1, B at 2 to 3 and C at 4 to 7, and is then opened with
// AB over bytes 0 to 3. Key 1 starts at byte 4, where C starts, and so still finds its field.
TEST_F(TableOpen, AKeyStartingInsideAFieldGivesNoIndexDefinition) {
  CreateFile(file, {{"A", btSmallInt}, {"B", btSmallInt}, {"C", btInteger}},
             {{"ByB", 0, {BExtended}, {"B"}}, {"ByC", 1, {BExtended}, {"C"}}});
  // The same bytes seen as one 4-byte field and C: key 0 starts at byte 2 of "AB".
  auto table = MakeTable(file, {{"AB", btInteger}, {"C", btInteger}});
  table->Open();
  ASSERT_EQ(table->GetIndexDefs()->GetCount(), 1);
  // The one definition left is first in the list yet keeps the file's key number, 1. List position
  // and key number are therefore not interchangeable.
  EXPECT_EQ(table->GetIndexDefs()->GetItem(0)->GetNumber(), 1);
}

// The setter accepts any name, since the keys are known only after the file is open. Here "1" is
// the name key 1 gets when none is recorded for it, while "Nope" matches nothing and makes Open
// fail.
TEST_F(TableOpen, IndexNameIsResolvedAgainstTheFileAtOpen) {
  CreateFile(file, kPeople, kPeopleIndexes);
  auto table = MakeTable(file, kPeople);
  table->SetIndexName("1");
  table->Open();
  EXPECT_EQ(table->GetCurrentKeyNumber(), 1);
  EXPECT_EQ(table->GetIndexFieldNames(), "Name");

  auto unknown = MakeTable(file, kPeople);
  unknown->SetIndexName("Nope");
  EXPECT_EQ(MessageOf([&] { unknown->Open(); }), "Can't find index with name Nope.");
}

// Changing the file name or the read-only mode closes an open table, because both belong to the
// way the file was opened. Setting the same name again or changing the lock flags leaves it open.
// The name other.dat needs no file behind it, as nothing is opened under it.
TEST_F(TableOpen, ClosingAndChangingTheFileClosesTheTable) {
  CreateFile(file, kPeople);
  auto table = MakeTable(file, kPeople);
  table->Open();
  table->SetTableName(file);  // the same name: nothing happens
  EXPECT_TRUE(table->GetActive());
  table->SetTableName(dir.File("other.dat"));
  EXPECT_FALSE(table->GetActive());
  table->SetTableName(file);
  table->Open();
  table->SetReadOnly(true);
  EXPECT_FALSE(table->GetActive());
  table->Open();
  table->SetLockFlags({tfSingleLock});
  EXPECT_TRUE(table->GetActive());
}

TEST_F(TableOpen, FreeingAnOpenTableClosesItWithoutTheCloseEvents) {
  CreateFile(file, kPeople);
  // Declared before the table because the event handlers hold a reference to it and the table must
  // not outlive it.
  std::vector<std::string> events;
  auto table = MakeTable(file, kPeople);
  table->SetBeforeClose([&](TDataSet*) { events.push_back("BeforeClose"); });
  table->SetAfterClose([&](TDataSet*) { events.push_back("AfterClose"); });
  table->Open();
  table->Close();
  EXPECT_THAT(events, ElementsAre("BeforeClose", "AfterClose"));
  events.clear();
  // The first round proves that the handlers are attached and fire on an explicit Close; only then
  // does an empty list after the destructor mean anything.
  table->Open();
  table.reset();
  EXPECT_THAT(events, ::testing::IsEmpty());
  // The file was closed: an exclusive opener is let in.
  auto exclusive = MakeTable(file, kPeople, {}, "Exclusive");
  exclusive->SetExclusive(true);
  exclusive->Open();
  EXPECT_TRUE(exclusive->GetActive());
}

// The lasting effect to look for is a file still held by the engine, which the table's inactive
// state alone would not reveal. The exclusive open below would be refused in that case.
TEST_F(TableOpen, AnOpenThatFailsAfterTheEngineOpenedTheFileClosesItAgain) {
  CreateFile(file, kPeople, kPeopleIndexes);
  auto table = MakeTable(file, kPeople);
  // Known only once the file's keys are read, after the engine has opened the file.
  table->SetIndexName("NoSuchIndex");
  EXPECT_NE(MessageOf([&] { table->Open(); }), "");
  EXPECT_FALSE(table->GetActive());
  auto exclusive = MakeTable(file, kPeople, {}, "Exclusive");
  exclusive->SetExclusive(true);
  exclusive->Open();
  EXPECT_TRUE(exclusive->GetActive());
  exclusive->Close();
  // What the failed open built is freed with the table.
  table.reset();
}

// The answer depends on the disk and not on the table's state: it is true for a table that has
// created its file but not opened it, and stays true once it is open.
TEST_F(TableOpen, ExistsTellsWhetherTheResolvedFileExists) {
  auto table = MakeTable(file, kPeople);
  EXPECT_FALSE(table->Exists());
  table->CreateTable();
  EXPECT_TRUE(table->Exists());
  table->Open();
  EXPECT_TRUE(table->Exists());
}

// The memo field makes the created file variable-length. A new table over it does not show VarRecs
// from its definitions alone; the flag arrives with Open and then describes the file, so the
// setter cannot clear it while the table is open.
TEST_F(TableOpen, FileFlagsAreTheFilesOwnAfterOpen) {
  CreateFile(file, {{"Id", btInteger}, {"Notes", btMemo}});
  auto table = MakeTable(file, {{"Id", btInteger}, {"Notes", btMemo}});
  EXPECT_FALSE(table->GetFileFlags().Contains(VarRecs));
  table->Open();
  EXPECT_TRUE(table->GetFileFlags().Contains(VarRecs));
  // Changing the flags of an open table changes nothing.
  table->SetFileFlags({});
  EXPECT_TRUE(table->GetFileFlags().Contains(VarRecs));
}

// ---- Database binding and file-name resolution ---------------------------------------------

TEST(TableDatabase, ATableWithoutDatabaseUsesTheDefaultOneWithoutRegistering) {
  TBTRVDatabase* fallback = database_list::DefaultDatabase();
  ASSERT_NE(fallback, nullptr);
  EXPECT_EQ(fallback->GetName(), "DefaultDatabase");
  // The default database is shared by the whole process, so the count is compared with this
  // starting value and not with zero.
  int registered = fallback->GetDataSetCount();
  TBTRVTable table(nullptr);
  EXPECT_EQ(table.GetDatabase(), fallback);
  EXPECT_EQ(fallback->GetDataSetCount(), registered);
  EXPECT_TRUE(table.IsDatabaseStored());  // the reference itself is nil
  EXPECT_EQ(std::memcmp(table.GetClientID(), fallback->GetClientRec(), 16), 0);

  // Declared after the table and so destroyed before it; the table has let go of this database by
  // then.
  TBTRVDatabase own(nullptr);
  table.SetDatabase(&own);
  EXPECT_EQ(own.GetDataSetCount(), 1);
  EXPECT_EQ(std::memcmp(table.GetClientID(), own.GetClientRec(), 16), 0);
  // A nil reference and a database of one's own both count as stored. Only the default database
  // set explicitly does not, as the checks before and after this one show.
  EXPECT_TRUE(table.IsDatabaseStored());
  table.SetDatabase(fallback);
  EXPECT_EQ(own.GetDataSetCount(), 0);
  EXPECT_FALSE(table.IsDatabaseStored());
  table.SetDatabase(nullptr);
  // Binding to the default database and letting go again must leave its count where it started.
  EXPECT_EQ(fallback->GetDataSetCount(), registered);
}

TEST(TableDatabase, AFreedDatabaseIsForgottenWhileItsOpenTableKeepsWorking) {
  TempDir dir;
  CreateFile(dir.File("p.dat"), kPeople);
  auto database = std::make_unique<TBTRVDatabase>(nullptr);
  // Gives this database a client ID of its own, so the comparison with the default database's
  // record after reopening has something to tell apart.
  database->SetClientID(41);
  auto table = MakeTable(dir.File("p.dat"), kPeople);
  table->SetDatabase(database.get());
  table->Open();
  AppendPerson(*table, 1, "Ann", 30);
  // A database that is not connected does not close its tables when it goes.
  database.reset();
  EXPECT_TRUE(table->GetActive());
  EXPECT_EQ(table->GetDatabase(), database_list::DefaultDatabase());
  // Reading through the still open table shows that it does not need the freed database object for
  // its work.
  EXPECT_EQ(Column(*table, "Name"), std::vector<std::string>{"Ann"});
  table->Close();
  // Only a new open has to run under the default database's client; the comparison is made after
  // it.
  table->Open();
  EXPECT_EQ(std::memcmp(table->GetClientID(), database_list::DefaultDatabase()->GetClientRec(), 16),
            0);
}

TEST(TableDatabase, AConnectedDatabaseClosesItsTablesWhenItGoes) {
  TempDir dir;
  CreateFile(dir.File("p.dat"), kPeople);
  auto database = std::make_unique<TBTRVDatabase>(nullptr);
  database->SetDatabaseName(dir.Path());
  // The explicit connection is what differs from the test above: a connected database closes its
  // open tables as it is destroyed, while an unconnected one leaves them open.
  database->DoConnect();
  auto table = MakeTable(dir.File("p.dat"), kPeople);
  table->SetDatabase(database.get());
  table->Open();
  database.reset();
  EXPECT_FALSE(table->GetActive());
}

// Empty dictionary files, enough for a database to exist.
void MakeDictionary(const std::string& Directory) {
  // Directory must end with a path separator, because the file names are appended directly. Each
  // file gets a fresh table, which one of the structure functions fills with definitions before
  // CreateTable uses them.
  for (auto [name, define] :
       {std::pair{"FILE.DDF", &GetFileDDFStruct}, std::pair{"FIELD.DDF", &GetFieldDDFStruct},
        std::pair{"INDEX.DDF", &GetIndexDDFStruct}}) {
    TBTRVTable table(nullptr);
    define(&table);
    table.SetTableName(Directory + name);
    table.CreateTable();
  }
}

// Needs the files from MakeDictionary. Adds a row to FILE.DDF alone, which is enough for looking
// up a location but describes no fields. The local table is closed by its destructor, so the
// dictionary is free again on return.
void AddTableToDictionary(const std::string& Directory, int Id, const std::string& Name,
                          const std::string& Location) {
  TBTRVTable files(nullptr);
  GetFileDDFStruct(&files);
  files.SetTableName(Directory + "FILE.DDF");
  files.Open();
  files.Append();
  files.FieldByName("Xf$Id")->SetAsInteger(Id);
  files.FieldByName("Xf$Name")->SetAsString(Name);
  files.FieldByName("Xf$Loc")->SetAsString(Location);
  files.Post();
}

// The same table gives two answers for one name, before and after the dictionary appears, so the
// name is resolved at the time of the call and not when it is set. An absolute name ignores the
// database directory, and "sub/.." is folded away although no such directory exists.
TEST(TableFileName, ARelativeNameIsTakenInsideTheDatabaseDirectory) {
  TempDir dir;
  TBTRVDatabase database(nullptr);
  database.SetDatabaseName(dir.Path());
  TBTRVTable table(nullptr);
  table.SetDatabase(&database);
  table.SetTableName("people.dat");
  // Without a dictionary the database does not exist: the name is used as it is.
  EXPECT_EQ(table.GetFileName(), "people.dat");
  MakeDictionary(dir.Path());
  std::string before = GetCurrentDir();
  EXPECT_EQ(table.GetFileName(), dir.Path() + "people.dat");
  table.SetTableName("sub/../people.dat");
  EXPECT_EQ(table.GetFileName(), dir.Path() + "people.dat");
  table.SetTableName("/elsewhere/people.dat");
  EXPECT_EQ(table.GetFileName(), "/elsewhere/people.dat");
  EXPECT_EQ(GetCurrentDir(), before);
}

// The test's own current directory, restored when the test ends.
class WorkingDirectory {
 public:
  // The member initialiser reads the old directory before the body changes it. A failed change is
  // recorded as a test failure, but the object still exists and restores the old directory.
  explicit WorkingDirectory(const std::string& Dir) : saved_(GetCurrentDir()) {
    EXPECT_TRUE(SetCurrentDir(Dir));
  }
  ~WorkingDirectory() { SetCurrentDir(saved_); }

 private:
  std::string saved_;
};

TEST(TableFileName, ARelativeDatabaseDirectoryIsNotRepeated) {
  TempDir dir;
  ASSERT_TRUE(CreateDir(dir.File("sales")));
  // Declared after dir, so the old current directory is back before the temporary one is
  // destroyed.
  WorkingDirectory inside(dir.Path());
  // Read back after the change and not taken from dir.Path(), so the expected names use the
  // spelling GetCurrentDir gives.
  const std::string here = IncludeTrailingPathDelimiter(GetCurrentDir());
  MakeDictionary("sales/");
  TBTRVDatabase database(nullptr);
  database.SetDatabaseName("sales");
  TBTRVTable table(nullptr);
  table.SetDatabase(&database);
  struct Case {
    const char* TableName;
    std::string Expected;
  };
  // One leading "sales" that repeats the database directory is dropped before the directory is put
  // in front. So "sales/people.dat" ends in sales/people.dat, while "sales/sales/people.dat" loses
  // one of its two and keeps the other.
  const Case cases[] = {
      {"people.dat", here + "sales/people.dat"},
      {"sales/people.dat", here + "sales/people.dat"},
      {"./people.dat", here + "sales/people.dat"},
      // Only the whole directory name counts as repeated.
      {"salesmen.dat", here + "sales/salesmen.dat"},
      {"sales/sales/people.dat", here + "sales/sales/people.dat"},
      {"/elsewhere/people.dat", "/elsewhere/people.dat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.TableName);
    table.SetTableName(c.TableName);
    EXPECT_EQ(table.GetFileName(), c.Expected);
    EXPECT_EQ(IncludeTrailingPathDelimiter(GetCurrentDir()), here);
  }
  // This helper table has no database, so its name is taken from the current directory. Opening
  // through the database must reach that same file, which proves that the resolved name is usable
  // and not only well spelled.
  CreateFile("sales/people.dat", kPeople);
  table.SetTableName("sales/people.dat");
  Define(table, kPeople);
  table.Open();
  EXPECT_TRUE(table.GetActive());
}

TEST(TableFileName, TheDictionaryGivesTheLocationOfANamedTable) {
  TempDir dir;
  MakeDictionary(dir.Path());
  struct Case {
    const char* Location;
    std::string Expected;
  };
  // Locations written for other systems are the dictionary's business (its own tests).
  const Case cases[] = {
      {"data/people.dat", dir.Path() + "data/people.dat"},
      {"/srv/data/people.dat", "/srv/data/people.dat"},
  };
  int id = 0;
  for (const Case& c : cases) {
    ++id;
    AddTableToDictionary(dir.Path(), id, "T" + std::to_string(id), c.Location);
  }
  TBTRVDatabase database(nullptr);
  database.SetDatabaseName(dir.Path());
  TBTRVTable table(nullptr);
  table.SetDatabase(&database);
  // From here on TableName is looked up in the dictionary as a table's name and is no longer a
  // path.
  table.SetStructFromDDF(true);
  // Counting starts again so that each case meets the row stored for it: "t1" must find "T1", and
  // "t2" must find "T2".
  id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Location);
    // Names are found whatever their letter case.
    table.SetTableName("t" + std::to_string(++id));
    EXPECT_EQ(table.GetFileName(), c.Expected);
  }
  table.SetTableName("Nope");
  EXPECT_EQ(MessageOf([&] { table.GetFileName(); }), "Can't find record for Nope in File.ddf.");
}

// Without StructFromDDF a missing dictionary lets the plain name through, as an earlier test
// shows. With it the name is no path, so there is nothing to fall back on and the call raises.
TEST(TableFileName, TheDictionaryIsNeededToResolveThroughIt) {
  TempDir dir;
  TBTRVDatabase database(nullptr);
  database.SetDatabaseName(dir.Path());
  TBTRVTable table(nullptr);
  table.SetDatabase(&database);
  table.SetStructFromDDF(true);
  table.SetTableName("People");
  EXPECT_EQ(MessageOf([&] { table.GetFileName(); }),
            "Can't determine table file name from a database that does not exist!");
}

// ---- Records after open ------------------------------------------------------------------

TEST_F(TableOpen, ANewRecordStartsWithNullIndicatorsSetAndZeros) {
  // Id takes bytes 0 to 3 and Name bytes 5 to 12; the gap at byte 4 holds Name's null indicator,
  // and Age takes bytes 13 and 14, 15 bytes in all. The expected record is therefore 7 in the low
  // byte of Id, 1 at byte 4 and zeros elsewhere.
  std::vector<FieldSpec> fields = {
      {"Id", btInteger, 0, 0}, {"Name", btString, 8, 5, {ffTrueNull}}, {"Age", btSmallInt, 0, 13}};
  CreateFile(file, fields);
  auto table = MakeTable(file, fields);
  table->Open();
  table->Append();
  EXPECT_TRUE(table->FieldByName("Name")->GetIsNull());
  table->FieldByName("Id")->SetAsInteger(7);
  table->Post();
  RawFile raw(file);
  std::vector<std::vector<uint8_t>> records = raw.All(15);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_THAT(records[0], ElementsAre(7, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
}

}  // namespace
}  // namespace btrv::testing

namespace btrv::testing {
namespace {

TEST(TableAssign, ACopyTakesTheDefinitionsPropertiesEventsAndActiveState) {
  TempDir dir;
  CreateFile(dir.File("p.dat"), kPeople, kPeopleIndexes);
  TBTRVDatabase database(nullptr);
  auto source = MakeTable(dir.File("p.dat"), kPeople, {}, "Source");
  source->SetDatabase(&database);
  source->SetFileOwner("owner");
  source->SetPageSize(2048);
  source->SetForcePageSize(true);
  source->SetReadOnly(true);
  source->SetLockFlags({tfMultiLock});
  source->SetConvertStrings(csConvertSVN);
  source->SetCPPresentation(cp1250);
  source->SetFilter("NOT Age = 0");
  source->SetFiltered(true);
  int opened = 0;
  source->SetAfterOpen([&](TDataSet*) { ++opened; });
  source->Open();
  // Set after the open, so the copy has to take over the current key as well; key 1 is the one
  // over Name.
  source->SetIndexName("1");

  TBTRVTable copy(nullptr);
  copy.Assign(source.get());
  EXPECT_EQ(copy.GetBTRVFields()->GetCount(), 3);
  EXPECT_EQ(copy.GetDatabase(), &database);
  EXPECT_EQ(copy.GetTableName(), source->GetTableName());
  EXPECT_EQ(copy.GetFileOwner(), "owner");
  EXPECT_EQ(copy.GetPageSize(), 2048);
  EXPECT_TRUE(copy.GetForcePageSize());
  EXPECT_TRUE(copy.GetReadOnly());
  EXPECT_TRUE(copy.GetLockFlags() == TLockFlags{tfMultiLock});
  EXPECT_EQ(copy.GetConvertStrings(), csConvertSVN);
  EXPECT_EQ(copy.GetCPPresentation(), cp1250);
  EXPECT_EQ(copy.GetFilter(), "NOT Age = 0");
  EXPECT_TRUE(copy.GetFiltered());
  EXPECT_TRUE(copy.GetActive());
  // One open is the source's own and the second is the copy's, made inside Assign. The handler
  // must therefore be copied before the active state.
  EXPECT_EQ(opened, 2);  // the event came along and fired for the copy's open
  EXPECT_EQ(copy.GetIndexFieldNames(), "Name");

  // Anything else goes to the framework's rules.
  TStringList other;
  EXPECT_NE(MessageOf([&] { copy.Assign(&other); }), "");
}

// The comparison is exact in names and order, so a property that is added, moved or dropped needs
// the same change in this list. A class registered under another parent yields an empty list and
// fails too.
TEST(TablePublishing, TheTableRegistersItsPropertiesAfterTheDatasetsInDeclarationOrder) {
  TBTRVTable table(nullptr);
  EXPECT_EQ(table.ClassName(), "TBTRVTable");
  const TClassInfo* info = GetClassInfo(&table);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->ClassName(), "TBTRVTable");
  EXPECT_EQ(info->ClassParent(), ClassInfoOf<TDataSet>());
  const std::vector<std::string> own = {
      "ACS",           "BTRVFields",    "Database",        "ExtendedFilter", "FileOwner",
      "IndexDefs",     "IndexName",     "IndexFieldNames", "FileFlags",      "PageSize",
      "ForcePageSize", "StructFromDDF", "TableName",       "Exclusive",      "ReadOnly",
      "KeyExclusive",  "LockFlags",     "ConvertStrings",  "CPData",         "CPPresentation",
      "MasterFields",  "MasterSource",  "OnConvertCP"};
  EXPECT_EQ(OwnPublishedNames(&table), own);
}

TEST(TablePublishing, PropertiesOfTheTablesOwnTypesAreReadAndWrittenByName) {
  TBTRVTable table(nullptr);
  SetSetProp(&table, "LockFlags", "[tfSingleLock, tfWait]");
  EXPECT_TRUE(table.GetLockFlags() == (TLockFlags{tfSingleLock, tfWait}));
  SetEnumProp(&table, "ConvertStrings", "csConvertSVN");
  SetEnumProp(&table, "CPData", "cp852");
  EXPECT_EQ(table.GetConvertStrings(), csConvertSVN);
  EXPECT_EQ(table.GetCPData(), cp852);
  // This property was not set, so it still shows what a new table starts with; writing CPData must
  // not affect it.
  EXPECT_EQ(GetEnumProp(&table, "CPPresentation"), "cp437");
  SetSetProp(&table, "FileFlags", "[VarRecs]");
  EXPECT_EQ(GetSetProp(&table, "FileFlags", true), "[VarRecs]");
  // The setter's own rules still apply, and a value outside the type is refused.
  EXPECT_EQ(MessageOf([&] { SetStrProp(&table, "FileOwner", "far too long"); }),
            "FileOwner can be up to 8 characters long.");
  EXPECT_NE(MessageOf([&] { SetEnumProp(&table, "CPData", "cp999"); }), "");
  EXPECT_EQ(table.GetCPData(), cp852);
  EXPECT_EQ(GetObjectProp(&table, "BTRVFields"), table.GetBTRVFields());
  // Reading the property goes through the getter, which gives the default database for a table
  // that was not given one.
  EXPECT_EQ(GetObjectProp(&table, "Database"), database_list::DefaultDatabase());
}

}  // namespace
}  // namespace btrv::testing
