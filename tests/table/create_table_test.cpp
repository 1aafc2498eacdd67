// Creating files from the table's definitions: the page size the engine is given, the
// file flags, refusals, and the analysis report shown through the report window.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "create/file_layout.h"
#include "platform/designer/report_window.h"
#include "tests/table/table_fixture.h"

namespace btrv::testing {
namespace {

// These tests build tables from field and index definitions, create files through the engine, and
// check the result by reopening the file with a separate table object. That second object is given
// no definitions, so what it reports comes from the file itself. Refused calls are checked by
// their message text and, where it matters, by what is left on disk. The record shared by most
// tests is 4 bytes of integer plus 56 of text, 60 in all.
const std::vector<FieldSpec> kRecord60 = {{"Id", btInteger}, {"Text", btString, 56}};
const std::vector<IndexSpec> kUniqueId = {{"ById", 0, {BExtended}, {"Id"}}};

TFileSpec StatOf(const std::string& File) {
  TBTRVTable table(nullptr);
  table.SetTableName(File);
  table.Open();
  return TFileSpec::Read(table.GetStatistics().data());
}

class CreateTable : public ::testing::Test {
 protected:
  // Must stay declared before the path below, whose initialiser calls it.
  TempDir dir;
  std::string file = dir.File("t.dat");
};

TEST_F(CreateTable, TheSelectedOrForcedPageSizeReachesTheEngine) {
  auto table = MakeTable(file, kRecord60, kUniqueId);
  uint16_t selected = table->AnalyzeRecord(false).PageSize;
  // Stops here on 0, a size the engine refuses, as the next test shows.
  ASSERT_NE(selected, 0);
  table->CreateTable();
  TFileSpec spec = StatOf(file);
  EXPECT_EQ(spec.PageSize, selected);
  EXPECT_EQ(spec.RecordLength, 60);
  EXPECT_EQ(spec.KeyCount & 0xFF, 1);

  // Each forced size gets a file of its own, so no result can come from an earlier round.
  for (uint16_t forced : {512, 2048, 4096}) {
    auto other = MakeTable(dir.File("f" + std::to_string(forced) + ".dat"), kRecord60, kUniqueId);
    other->SetForcePageSize(true);
    other->SetPageSize(forced);
    other->CreateTable();
    EXPECT_EQ(StatOf(other->GetFileName()).PageSize, forced);
  }
}

TEST_F(CreateTable, RefusalsOfTheEngineAreReportedWithTheOperationName) {
  auto table = MakeTable(file, kRecord60, kUniqueId);
  // Forcing is what lets the 0 through to the engine; otherwise the analysis would select a usable
  // size.
  table->SetForcePageSize(true);
  table->SetPageSize(0);
  EXPECT_EQ(MessageOf([&] { table->CreateTable(); }), "CreateTable T (Status: 24)");
  EXPECT_FALSE(table->Exists());
}

TEST_F(CreateTable, AFileThatIsNoDataFileIsNotReplacedAndTheRefusalRaises) {
  {
    // The inner scope closes the stream, so the text is on disk before the table meets the file.
    std::ofstream other(file);
    other << "not a data file";
  }
  auto table = MakeTable(file, kRecord60, kUniqueId);
  EXPECT_EQ(MessageOf([&] { table->CreateTable(); }), "CreateTable T (Status: 59)");
  std::ifstream kept(file);
  std::string text;
  std::getline(kept, text);
  EXPECT_EQ(text, "not a data file");
  // A data file of the engine at the same place is replaced, as before.
  std::remove(file.c_str());
  // The first call finds the place empty after the removal; only the second has a data file to
  // replace.
  table->CreateTable();
  table->CreateTable();
  EXPECT_EQ(StatOf(file).RecordLength, 60);
}

TEST_F(CreateTable, DefinitionsAreCheckedBeforeAnythingIsCreated) {
  auto missingField = MakeTable(file, kRecord60, {{"ByName", 0, {}, {"Name"}}});
  EXPECT_EQ(MessageOf([&] { missingField->CreateTable(); }), "Field Name doesn't exists");
  // The index names a field the record lacks, and no file may be left behind by the refusal.
  EXPECT_FALSE(missingField->Exists());

  auto active = CreateFile(file, kRecord60, kUniqueId);
  active->Open();
  EXPECT_EQ(MessageOf([&] { active->CreateTable(); }), "Table is active.");
}

TEST_F(CreateTable, BlobFieldsMakeTheRecordsVariableWithoutChangingFileFlags) {
  auto table = MakeTable(file, {{"Id", btInteger}, {"Notes", btMemo}}, kUniqueId);
  table->SetFileFlags({BlankTrunc});
  table->CreateTable();
  EXPECT_TRUE(table->GetFileFlags() == TBTIFileFlags{BlankTrunc});
  TFileSpec spec = StatOf(file);
  // VarRecs was never set on the table: creation adds it for the memo field in the file alone,
  // while the property still holds just BlankTrunc.
  EXPECT_TRUE(TBTIFileFlags::FromWord(spec.FileFlags).Contains(VarRecs));
}

TEST_F(CreateTable, FileFlagsAreCheckedInTheDesignerOnly) {
  // Two indexes, so that the key-only flag breaks the one-index rule once designing is on.
  auto table = MakeTable(file, kRecord60,
                         {{"ById", 0, {BExtended}, {"Id"}}, {"ByText", 1, {Duplicates}, {"Text"}}});
  // At run time the flags are stored as they come.
  table->SetFileFlags({VarRecs, FKeyOnly});
  EXPECT_TRUE(table->GetFileFlags() == (TBTIFileFlags{VarRecs, FKeyOnly}));
  // Cleared before designing starts, so the final check proves that neither refused call stored
  // its flags.
  table->SetFileFlags({});
  table->SetDesigning(true);
  EXPECT_EQ(MessageOf([&] { table->SetFileFlags({VarRecs}); }), "Cannot set VarRecs flag maunally");
  EXPECT_EQ(MessageOf([&] { table->SetFileFlags({FKeyOnly}); }),
            "Cannot set KeyOnly flag if number of indexes is not 1");
  EXPECT_TRUE(table->GetFileFlags().Empty());
}

TEST_F(CreateTable, TheAnalysisReportIsShownOnlyWhenAsked) {
  std::vector<std::string> captions;
  std::vector<std::string> firstLines;
  designer::TReportPresenter previous =
      designer::SetReportPresenter([&](designer::TReportWindow& Window) {
        captions.push_back(Window.GetCaption());
        firstLines.push_back(Window.GetLines()->GetStrings(0));
        return designer::mrOk;
      });
  auto table = MakeTable(file, kRecord60, kUniqueId, "Orders");
  TAnalyzeResult quiet = table->AnalyzeRecord(false);
  EXPECT_TRUE(captions.empty());
  TAnalyzeResult shown = table->AnalyzeRecord(true);
  // The presenter outlives this test and captures local vectors by reference, so it is put back
  // before the ASSERT below, which can leave the function early.
  designer::SetReportPresenter(previous);
  EXPECT_EQ(quiet.PageSize, shown.PageSize);
  EXPECT_EQ(quiet.KeyOnly, shown.KeyOnly);
  ASSERT_EQ(captions.size(), 1u);
  EXPECT_EQ(captions[0], "Analisys of table Orders");
  EXPECT_EQ(firstLines[0], "Minimum page size because of number of segments   : 512");
}

}  // namespace
}  // namespace btrv::testing
