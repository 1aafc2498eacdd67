// The property editors and the registration, on real files of the embedded engine.
#include "design/btrv_editors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "database/btrv_database.h"
#include "platform/rtl/application.h"
#include "table/btrv_table.h"
#include "tests/support/temp_dir.h"

namespace btrv {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// The layout of the orders file: an integer key 0 on "Id", a text key 1 on "Name". An
// open table names only the keys that start at one of its fields.
void DefineOrders(TBTRVTable& Table, const std::string& Path) {
  // Fields are added in record order. The 4-byte Id comes first, which puts Name at offset 4;
  // ListsOnlyKeysTheTableDefines relies on that offset.
  Table.SetTableName(Path);
  Table.GetBTRVFields()->Add("Id", btInteger);
  Table.GetBTRVFields()->Add("Name", btString, 20);
  // The definition names "ById" and "ByName" are not what the editor lists. The listing tests get
  // "0" and "1" unless a name is recorded separately through SetIndexName.
  Table.GetIndexDefs()->Add("ById", 0, TBTIIndexFlags{Modifiable, BExtended}, "Id", 0, 0, false);
  Table.GetIndexDefs()->Add("ByName", 1, TBTIIndexFlags{Duplicates, Modifiable, BExtended}, "Name",
                            0, 0, false);
}

// Creates the orders file holding the given names with ids from 1.
void CreateOrders(const std::string& Path, const std::vector<std::string>& Names) {
  TBTRVTable table(nullptr);
  DefineOrders(table, Path);
  // The file has to be created from the definitions before it can be opened. With an empty Names
  // list the result is a valid file without records.
  table.CreateTable();
  table.Open();
  int id = 0;
  for (const std::string& name : Names) {
    table.Append();
    table.FieldByName("Id")->SetAsInteger(++id);
    table.FieldByName("Name")->SetAsString(name);
    table.Post();
  }
  table.Close();
}

// Creates the dictionary of Dir with one FILE.DDF record per table name.
void CreateDictionary(TBTRVDatabase& Database, const std::vector<std::string>& Tables) {
  // The dictionary files must exist before FILE.DDF can be opened and filled below.
  Database.CreateDDFs();
  TBTRVTable files(nullptr);
  // The directory and file name are joined without a separator, so the database name has to end
  // with one, as dir_.Path() does.
  files.SetTableName(Database.GetDatabaseName() + "FILE.DDF");
  // Supplies the record layout of FILE.DDF; the Xf$ fields used below are looked up by name in it.
  GetFileDDFStruct(&files);
  files.Open();
  int id = 0;
  for (const std::string& name : Tables) {
    files.Append();
    files.FieldByName("Xf$Id")->SetAsInteger(++id);
    files.FieldByName("Xf$Name")->SetAsString(name);
    files.FieldByName("Xf$Loc")->SetAsString(name + ".dat");
    files.Post();
  }
  files.Close();
}

// Gives each test a freshly filled editor registry, a temporary directory and a designer whose
// modification count shows whether an edit was reported. The registry and the dialog presenter are
// global state, so both are put back afterwards.
class EditorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clearing comes before registering, so entries left by earlier code cannot add to the palette
    // or editor lists that the tests compare exactly.
    ResetDesignRegistry();
    Register();
    // Installing a presenter returns the one it replaces, which TearDown needs. The empty one
    // stands until a dialog test installs its own.
    previous_presenter_ = SetOpenDialogPresenter({});
  }
  void TearDown() override {
    SetOpenDialogPresenter(previous_presenter_);
    ResetDesignRegistry();
  }

  // Builds an editor for a selection of one object. The caller owns the editor, and all editors of
  // a test share designer_, so their modifications add up in one count.
  std::unique_ptr<TPropertyEditor> EditorFor(TPersistent* Instance, const std::string& Property) {
    return CreatePropertyEditor(&designer_, {Instance}, Property);
  }
  // Collects the names in the order the editor reports them, so ElementsAre can check the order as
  // well as the content.
  static std::vector<std::string> Values(TPropertyEditor& Editor) {
    std::vector<std::string> values;
    Editor.GetValues([&](const std::string& S) { values.push_back(S); });
    return values;
  }

  testing::TempDir dir_;
  TDesigner designer_;
  TOpenDialogPresenter previous_presenter_;
};

// ---- Registration ---------------------------------------------------------------------------

TEST_F(EditorsTest, RegistryServesEachEditedProperty) {
  struct Case {
    const TClassInfo* Class;
    const char* Property;
    const char* Editor;
  };
  const TClassInfo* table = ClassInfoOf<TBTRVTable>();
  const TClassInfo* database = ClassInfoOf<TBTRVDatabase>();
  const TClassInfo* acs_item = ClassInfoOf<TACSItem>();
  // A class without type information would make the rows below meaningless, so the test stops here
  // instead of comparing null classes.
  ASSERT_NE(table, nullptr);
  ASSERT_NE(database, nullptr);
  ASSERT_NE(acs_item, nullptr);
  const Case cases[] = {
      {table, "IndexName", "TIndexNameProperty"},
      {table, "indexname", "TIndexNameProperty"},
      {table, "TableName", "TTableNameProperty"},
      {acs_item, "FileName", "TACSNameProperty"},
      // Other string properties keep the plain editor.
      {table, "FileOwner", "TStringProperty"},
      {database, "DatabaseName", "TStringProperty"},
  };
  // The second row, "indexname", shows that the property name is matched without regard to letter
  // case.
  for (const Case& c : cases)
    EXPECT_EQ(GetEditorClass(c.Class, c.Property).ClassName(), c.Editor) << c.Property;
}

// ElementsAre checks the order too: the database has to be registered before the table.
TEST_F(EditorsTest, PalettePageHoldsDatabaseThenTable) {
  EXPECT_THAT(GetPalettePages(), ElementsAre(kPalettePage));
  EXPECT_THAT(GetPaletteClasses("Data Access"),
              ElementsAre(ClassInfoOf<TBTRVDatabase>(), ClassInfoOf<TBTRVTable>()));
  EXPECT_EQ(FindPalettePage(ClassInfoOf<TBTRVTable>()), "Data Access");
}

TEST_F(EditorsTest, AttributesOfEachEditor) {
  TBTRVDatabase database(nullptr);
  TBTRVTable table(nullptr);
  TACSItem* item = table.GetACS()->Add();
  EXPECT_EQ(EditorFor(&table, "IndexName")->GetAttributes(),
            (TPropertyAttributes{paValueList, paSortList}));
  EXPECT_EQ(EditorFor(item, "FileName")->GetAttributes(),
            (TPropertyAttributes{paDialog, paRevertable}));
  // The table name is browsed for while the table works through the default database,
  // and chosen from the dictionary once it has a database of its own.
  EXPECT_EQ(EditorFor(&table, "TableName")->GetAttributes(),
            (TPropertyAttributes{paDialog, paRevertable}));
  // The same table now answers with other attributes, so they depend on the table's current state
  // and not just on the property. A new editor is created for each question.
  table.SetDatabase(&database);
  EXPECT_EQ(EditorFor(&table, "TableName")->GetAttributes(),
            (TPropertyAttributes{paValueList, paSortList}));
}

// ---- Index names ----------------------------------------------------------------------------

TEST_F(EditorsTest, ClosedTableIsOpenedForTheListingAndClosedAgain) {
  CreateOrders(dir_.File("orders.dat"), {"Smith"});
  TBTRVTable table(nullptr);
  DefineOrders(table, dir_.File("orders.dat"));
  // A name recorded for a key (as the dictionary records them) names its definition.
  table.GetIndexDefs()->SetIndexName(1, "ByName");
  auto editor = EditorFor(&table, "IndexName");
  std::vector<std::string> values;
  // The checks sit inside the callback because the table is open only while the names are being
  // delivered; after GetValues returns, that state is gone.
  editor->GetValues([&](const std::string& S) {
    EXPECT_TRUE(table.GetActive());
    EXPECT_TRUE(table.ControlsDisabled());
    values.push_back(S);
  });
  // Key 0 appears as its number although its definition is called "ById"; key 1 appears under its
  // recorded name.
  EXPECT_THAT(values, ElementsAre("0", "ByName"));
  EXPECT_FALSE(table.GetActive());
  EXPECT_FALSE(table.ControlsDisabled());
}

// Listing must leave a table the user already has open undisturbed: still active, on the same
// record and under the same index.
TEST_F(EditorsTest, OpenTableStaysOpenOnItsRecord) {
  CreateOrders(dir_.File("orders.dat"), {"Smith", "Jones", "Brown"});
  TBTRVTable table(nullptr);
  DefineOrders(table, dir_.File("orders.dat"));
  table.Open();
  // Key 0 orders by Id, so First and Next lead to id 2, "Jones". Under the name key the second
  // record would also be "Jones", so the index name is checked separately below.
  table.SetIndexName("0");
  table.First();
  table.Next();
  auto editor = EditorFor(&table, "IndexName");
  EXPECT_THAT(Values(*editor), ElementsAre("0", "1"));
  EXPECT_TRUE(table.GetActive());
  EXPECT_FALSE(table.ControlsDisabled());
  EXPECT_EQ(table.FieldByName("Name")->GetAsString(), "Jones");
  EXPECT_EQ(table.GetIndexName(), "0");
}

TEST_F(EditorsTest, ListsOnlyKeysTheTableDefines) {
  CreateOrders(dir_.File("orders.dat"), {"Smith"});
  // A layout that leaves key 0 (at offset 0) without a field: only key 1 is defined.
  TBTRVTable table(nullptr);
  table.SetTableName(dir_.File("orders.dat"));
  // Offset 4 skips the 4-byte Id of the real file. The field therefore starts where key 1 starts,
  // and nothing starts at key 0's offset.
  table.GetBTRVFields()->Add("Name", btString, 20)->SetOffset(4);
  auto editor = EditorFor(&table, "IndexName");
  const std::vector<std::string> values = Values(*editor);
  EXPECT_THAT(values, ElementsAre("1"));
  // Every listed name is one the property accepts.
  table.Open();
  // The listing closed the table again, so it is opened first; setting each name then applies to a
  // live table.
  for (const std::string& name : values) EXPECT_NO_THROW(editor->SetValue(name)) << name;
}

// The failure to open is passed on to the caller rather than shown as an empty list, but the table
// must come back closed with its controls enabled.
TEST_F(EditorsTest, TableThatCannotOpenRaisesAndIsRestored) {
  TBTRVTable table(nullptr);
  table.SetName("Orders");
  table.SetTableName(dir_.File("missing.dat"));
  auto editor = EditorFor(&table, "IndexName");
  std::vector<std::string> values;
  EXPECT_THROW(editor->GetValues([&](const std::string& S) { values.push_back(S); }), Exception);
  EXPECT_THAT(values, IsEmpty());
  EXPECT_FALSE(table.GetActive());
  EXPECT_FALSE(table.ControlsDisabled());
}

// The exception comes from the receiver of the names, after the table was opened. The file needs
// no records for this, since the listing delivers keys, not rows.
TEST_F(EditorsTest, ProcFailureStillClosesTheTable) {
  CreateOrders(dir_.File("orders.dat"), {});
  TBTRVTable table(nullptr);
  DefineOrders(table, dir_.File("orders.dat"));
  auto editor = EditorFor(&table, "IndexName");
  EXPECT_THROW(editor->GetValues([](const std::string&) { throw Exception("inspector gone"); }),
               Exception);
  EXPECT_FALSE(table.GetActive());
  EXPECT_FALSE(table.ControlsDisabled());
}

// ---- Table names ----------------------------------------------------------------------------

TEST_F(EditorsTest, TableNamesOfTheDictionary) {
  TBTRVDatabase database(nullptr);
  // The directory has to be set first, because CreateDictionary takes the place of the dictionary
  // files from the database name.
  database.SetDatabaseName(dir_.Path());
  CreateDictionary(database, {"Orders", "Customers", "Parts"});
  TBTRVTable table(nullptr);
  table.SetDatabase(&database);
  // The baseline for spotting a leftover: a temporary table still owned by the application after
  // the listing would raise this count.
  const int owned_before = Application()->GetComponentCount();
  auto editor = EditorFor(&table, "TableName");
  // The order of the dictionary's names is left open here; the editor's paSortList attribute is
  // checked in AttributesOfEachEditor.
  EXPECT_THAT(Values(*editor), UnorderedElementsAre("Orders", "Customers", "Parts"));
  // The temporary dictionary table is gone again.
  EXPECT_EQ(Application()->GetComponentCount(), owned_before);
  EXPECT_FALSE(table.GetActive());
}

// The dictionary is created under its usual upper-case names and then renamed, so its content is
// valid and only the spelling of the files differs.
TEST_F(EditorsTest, TableNamesOfADictionarySpeltInLowerCase) {
  TBTRVDatabase database(nullptr);
  database.SetDatabaseName(dir_.Path());
  CreateDictionary(database, {"Orders", "Parts"});
  for (const char* name : {"FILE.DDF", "FIELD.DDF", "INDEX.DDF"}) {
    std::string lower(name);
    // tolower is defined only for values of unsigned char and EOF, so a plain char, which may be
    // negative, is converted first.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    ASSERT_EQ(std::rename((dir_.Path() + name).c_str(), (dir_.Path() + lower).c_str()), 0);
  }
  TBTRVTable table(nullptr);
  table.SetDatabase(&database);
  EXPECT_THAT(Values(*EditorFor(&table, "TableName")), UnorderedElementsAre("Orders", "Parts"));
}

// A missing dictionary is an ordinary state, unlike the missing table file of the index listing:
// it gives no names, no exception and no leftover component.
TEST_F(EditorsTest, DirectoryWithoutDictionaryListsNothing) {
  TBTRVDatabase database(nullptr);
  database.SetDatabaseName(dir_.Path());
  TBTRVTable table(nullptr);
  table.SetDatabase(&database);
  const int owned_before = Application()->GetComponentCount();
  auto editor = EditorFor(&table, "TableName");
  std::vector<std::string> values;
  EXPECT_NO_THROW(values = Values(*editor));
  EXPECT_THAT(values, IsEmpty());
  EXPECT_EQ(Application()->GetComponentCount(), owned_before);
}

// ---- Dialogs --------------------------------------------------------------------------------

// Both dialog editors, each on its own instance and property.
struct DialogCase {
  const char* Name;
  const char* Property;
  const char* Filter;
  // Returns the object to edit, which is the table itself or an item added to its ACS collection.
  // An added item belongs to the table, so the table must outlive it.
  std::function<TPersistent*(TBTRVTable&)> Instance;
  // Reads the property back through the class's own getter. The pointer is cast without a check,
  // so it must be the object Instance returned in the same row.
  std::function<std::string(TPersistent*)> Read;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const DialogCase& Case, std::ostream* Out) {
  *Out << Case.Name;
}

// The filters are compared character for character. Each is a list of description and pattern
// pairs separated by bars.
const DialogCase kDialogCases[] = {
    {"TableName", "TableName", "Btrieve tables (*.dat)|*.dat|All Files (*.*)|*.*",
     [](TBTRVTable& t) -> TPersistent* { return &t; },
     [](TPersistent* p) { return static_cast<TBTRVTable*>(p)->GetTableName(); }},
    {"ACSFileName", "FileName", "Btrieve tables (*.alt)|*.alt|All Files (*.*)|*.*",
     [](TBTRVTable& t) -> TPersistent* { return t.GetACS()->Add(); },
     [](TPersistent* p) { return static_cast<TACSItem*>(p)->GetFileName(); }},
};

// Runs each dialog test once per row of kDialogCases. The installed presenter stands in for the
// user: it records what the dialog was given and returns the prepared answer.
class DialogEditorsTest : public EditorsTest, public ::testing::WithParamInterface<DialogCase> {
 protected:
  // Edits the property with a dialog that answers Answer and returns the property's text.
  std::string EditAnswering(std::optional<std::string> Answer) {
    // Answer is captured by value because the presenter stays installed after this method returns.
    // The captured this stays valid since the base TearDown replaces the presenter before the
    // fixture is destroyed.
    SetOpenDialogPresenter([this, Answer](const TOpenDialog& D) {
      seen_name_ = D.GetFileName();
      seen_filter_ = D.GetFilter();
      seen_options_ = D.GetOptions();
      seen_owner_ = D.GetOwner();
      return Answer;
    });
    // The editor is a temporary and is gone before the property is read back, so the result is
    // what was really stored in the object.
    EditorFor(instance_, GetParam().Property)->Edit();
    return GetParam().Read(instance_);
  }

  void SetUp() override {
    // The base setup comes first: it registers the editors and saves the previous presenter.
    EditorsTest::SetUp();
    instance_ = GetParam().Instance(table_);
    // The old value is set directly and not through an editor, so the designer's count is still 0
    // when the test begins.
    SetStrProp(instance_, GetParam().Property, "old.dat");
    // The dialog accepts only existing files, so the file to be chosen has to be there before the
    // first edit.
    std::ofstream(dir_.File("chosen.dat")) << "x";
  }

  TBTRVTable table_{nullptr};
  TPersistent* instance_ = nullptr;
  std::string seen_name_, seen_filter_;
  TOpenOptions seen_options_;
  TComponent* seen_owner_ = nullptr;
};

// Besides the new value, this checks what the dialog was handed: the old name, the filter, the
// options and the application as owner. The dialog is released afterwards, and the designer hears
// of exactly one change.
TEST_P(DialogEditorsTest, ConfirmedDialogSetsTheChosenFile) {
  const int owned_before = Application()->GetComponentCount();
  EXPECT_EQ(EditAnswering(dir_.File("chosen.dat")), dir_.File("chosen.dat"));
  EXPECT_EQ(seen_name_, "old.dat");
  EXPECT_EQ(seen_filter_, GetParam().Filter);
  EXPECT_EQ(seen_options_,
            (TOpenOptions{ofHideReadOnly, ofEnableSizing, ofPathMustExist, ofFileMustExist}));
  EXPECT_EQ(seen_owner_, Application());
  EXPECT_EQ(Application()->GetComponentCount(), owned_before);
  EXPECT_EQ(designer_.GetModifiedCount(), 1);
}

TEST_P(DialogEditorsTest, CancelledOrRefusedDialogChangesNothing) {
  EXPECT_EQ(EditAnswering(std::nullopt), "old.dat");
  // A file that does not exist is refused by the dialog itself.
  EXPECT_EQ(EditAnswering(dir_.File("missing.dat")), "old.dat");
  // Covers both attempts above, since the count would keep any change reported by either of them.
  EXPECT_EQ(designer_.GetModifiedCount(), 0);
}

// The row's name becomes part of the test name, so it may hold only letters, digits and
// underscores and must be unique among the rows.
INSTANTIATE_TEST_SUITE_P(Editors, DialogEditorsTest, ::testing::ValuesIn(kDialogCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace btrv
