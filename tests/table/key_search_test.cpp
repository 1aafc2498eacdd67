// Key searches, key editing and the choice of the current index, on a real file.
#include <gtest/gtest.h>

#include "platform/rtl/strings.h"
#include "tests/table/table_fixture.h"

namespace btrv::testing {
namespace {

// People by number (unique) and by group and name (duplicates allowed).
class KeySearch : public ::testing::Test {
 protected:
  void SetUp() override {
    table_ = CreateFile(
        dir_.File("people.dat"), {{"Id", btInteger}, {"Name", btString, 8}, {"Grp", btSmallInt}},
        {{"ById", 0, {BExtended}, {"Id"}}, {"ByGrp", 1, {Duplicates, BExtended}, {"Grp", "Name"}}});
    // The names survive the rebuild of the index definitions at open.
    table_->GetIndexDefs()->SetIndexName(0, "ById");
    table_->GetIndexDefs()->SetIndexName(1, "ByGrp");
    table_->Open();
    for (auto [id, name, grp] : std::initializer_list<std::tuple<int, const char*, int>>{
             {10, "Ann", 1}, {20, "Bob", 2}, {30, "Cid", 2}, {40, "Dan", 3}, {50, "Eve", 3}})
      table_->AppendRecord({id, name, grp});
    table_->SetIndexName("ById");
    table_->First();
  }

  int Id() { return table_->FieldByName("Id")->GetAsInteger(); }

  TempDir dir_;
  std::unique_ptr<TBTRVTable> table_;
};

TEST_F(KeySearch, SearchesByValue) {
  struct Case {
    const char* Name;
    bool (TBTRVTable::*Search)(const ArrayOfConst&);
    int Key;
    bool Found;
    int Id;  // where the cursor ends
  };
  const Case cases[] = {
      {"GetEqual", &TBTRVTable::GetEqual, 30, true, 30},
      {"FindKeyMissing", &TBTRVTable::FindKey, 35, false, 10},
      {"GetGreater", &TBTRVTable::GetGreater, 30, true, 40},
      {"GetGreaterOrEqual", &TBTRVTable::GetGreaterOrEqual, 30, true, 30},
      {"FindNearestBetween", &TBTRVTable::FindNearest, 35, true, 40},
      {"FindNearestBeyond", &TBTRVTable::FindNearest, 99, false, 10},
      {"GetLess", &TBTRVTable::GetLess, 30, true, 20},
      {"GetLessOrEqual", &TBTRVTable::GetLessOrEqual, 30, true, 30},
      {"GetLessBelowFirst", &TBTRVTable::GetLess, 10, false, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    table_->First();
    EXPECT_EQ((table_.get()->*c.Search)({c.Key}), c.Found);
    // A search that finds nothing leaves the record where it was.
    EXPECT_EQ(Id(), c.Id);
  }
}

TEST_F(KeySearch, PartialKeysLandByTheirFillByte) {
  table_->SetIndexName("ByGrp");
  // Get Equal pads with 0x00: only a name of all zero bytes would match.
  EXPECT_FALSE(table_->FindKey({2}));
  // Get Less or Equal pads with 0xFF: the last record of group 2.
  EXPECT_TRUE(table_->GetLessOrEqual({2}));
  EXPECT_EQ(table_->FieldByName("Name")->GetAsString(), "Cid");
  // Get Greater or Equal pads with 0x00: the first of group 3.
  EXPECT_TRUE(table_->FindNearest({3}));
  EXPECT_EQ(table_->FieldByName("Name")->GetAsString(), "Dan");
  // The browse goes on in key order from the found record.
  table_->Next();
  EXPECT_EQ(table_->FieldByName("Name")->GetAsString(), "Eve");
}

TEST_F(KeySearch, WithoutAnIndexSearchesRefuse) {
  table_->SetIndexName("");
  EXPECT_EQ(MessageOf([&] { table_->GetEqual({10}); }),
            "Can't use GetEqual if IndexName not assigned.");
  EXPECT_EQ(MessageOf([&] { table_->GetLess({10}); }),
            "Can't use GetEqual if IndexName not assigned.");
  EXPECT_EQ(MessageOf([&] { table_->GotoKey(); }), "Can't use GotoKey if IndexName not assigned.");
  EXPECT_EQ(MessageOf([&] { table_->SetRange({1}, {2}); }),
            "Can't use Range if IndexName not assigned.");
}

TEST_F(KeySearch, GotoKeyAndGotoNearestAtAndBeyondTheEnds) {
  struct Case {
    bool Nearest;
    int Key;
    bool Found;
    int Id;  // where the cursor ends
  };
  // The searches start on the second record, so that a miss shows it stays there.
  // GotoKey finds only the exact key; GotoNearest takes the first key at or after the
  // one sought, and the last record when every key is below it.
  const Case cases[] = {{false, 30, true, 30},  {false, 35, false, 20}, {false, 5, false, 20},
                        {false, 99, false, 20}, {true, 35, true, 40},   {true, 5, true, 10},
                        {true, 99, true, 50},   {true, 50, true, 50}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.Nearest << " " << c.Key);
    table_->First();
    table_->Next();
    ASSERT_EQ(Id(), 20);
    table_->SetKey();
    EXPECT_EQ(table_->GetState(), dsSetKey);
    table_->FieldByName("Id")->SetAsInteger(c.Key);
    EXPECT_EQ(c.Nearest ? table_->GotoNearest() : table_->GotoKey(), c.Found);
    EXPECT_EQ(table_->GetState(), dsBrowse);
    EXPECT_EQ(Id(), c.Id);
    // The browse goes on from where the search left the cursor.
    if (c.Id < 50) {
      table_->Next();
      EXPECT_EQ(Id(), c.Id + 10);
    }
  }
}

TEST_F(KeySearch, EditKeyKeepsTheKeyRecordAndSetKeyClearsIt) {
  table_->SetIndexName("ByGrp");
  table_->SetKey();
  table_->FieldByName("Grp")->SetAsInteger(3);
  table_->FieldByName("Name")->SetAsString("Eve");
  ASSERT_TRUE(table_->GotoKey());
  EXPECT_EQ(Id(), 50);
  table_->EditKey();
  EXPECT_EQ(table_->FieldByName("Name")->GetAsString(), "Eve");
  table_->FieldByName("Name")->SetAsString("Dan");
  ASSERT_TRUE(table_->GotoKey());
  EXPECT_EQ(Id(), 40);
  table_->SetKey();
  EXPECT_TRUE(table_->FieldByName("Name")->GetIsNull() ||
              table_->FieldByName("Name")->GetAsString().empty());
  table_->Cancel();
}

// Unsigned 32-bit keys above the signed range travel through the key records as large
// integers: the key record path must not read them as (signed) integers.
TEST(UnsignedKeys, KeyRecordsCarryValuesAboveTheSignedRange) {
  TempDir dir;
  auto table = CreateFile(dir.File("counters.dat"), {{"Counter", btCardinal}, {"Tag", btSmallInt}},
                          {{"ByCounter", 0, {BExtended}, {"Counter"}}});
  table->Open();
  for (auto [counter, tag] : std::initializer_list<std::pair<int64_t, int>>{
           {1, 1}, {2147483648LL, 2}, {3000000000LL, 3}, {4000000000LL, 4}})
    table->AppendRecord({counter, tag});
  table->SetIndexName("0");
  auto tag = [&] { return table->FieldByName("Tag")->GetAsInteger(); };

  table->SetKey();
  table->FieldByName("Counter")->SetAsLargeInt(3000000000LL);
  ASSERT_TRUE(table->GotoKey());
  EXPECT_EQ(tag(), 3);
  EXPECT_EQ(table->FieldByName("Counter")->GetAsLargeInt(), 3000000000LL);

  table->SetRangeStart();
  table->FieldByName("Counter")->SetAsLargeInt(2147483648LL);
  table->SetRangeEnd();
  table->FieldByName("Counter")->SetAsLargeInt(3000000000LL);
  table->ApplyRange();
  std::vector<int> tags;
  for (table->First(); !table->GetEof(); table->Next()) tags.push_back(tag());
  EXPECT_EQ(tags, (std::vector<int>{2, 3}));
}

TEST(GotoKeyOnEmptyFile, FindsNothing) {
  TempDir dir;
  auto table = CreateFile(dir.File("empty.dat"), {{"Id", btInteger}}, {{"K", 0, {}, {"Id"}}});
  table->Open();
  table->SetIndexName("0");
  table->SetKey();
  table->FieldByName("Id")->SetAsInteger(1);
  EXPECT_FALSE(table->GotoNearest());
  EXPECT_TRUE(table->IsEmpty());
}

TEST_F(KeySearch, IndexChangesKeepTheCursor) {
  ASSERT_TRUE(table_->FindKey({40}));
  for (const char* index : {"ByGrp", "", "ById"}) {
    SCOPED_TRACE(index);
    table_->SetIndexName(index);
    EXPECT_EQ(Id(), 40);
  }
  // The browse follows the new order from there: by group and name 40 (Dan) precedes 50.
  table_->SetIndexName("ByGrp");
  table_->Next();
  EXPECT_EQ(Id(), 50);
  table_->Prior();
  table_->Prior();
  EXPECT_EQ(Id(), 30);
}

TEST_F(KeySearch, IndexNamesAndFieldNames) {
  EXPECT_EQ(table_->GetIndexFieldNames(), "Id");
  table_->SetIndexFieldNames("grp;NAME");
  EXPECT_EQ(table_->GetIndexName(), "ByGrp");
  EXPECT_EQ(table_->GetIndexFieldNames(), "Grp;Name");
  EXPECT_EQ(table_->GetIndexFieldCount(), 2);
  EXPECT_EQ(table_->GetIndexFields(1), table_->FieldByName("Name"));
  EXPECT_EQ(table_->GetIndexField(0), table_->FieldByName("Grp"));
  // An empty list changes nothing; an unknown index name is refused and changes nothing.
  table_->SetIndexFieldNames("");
  EXPECT_EQ(table_->GetIndexName(), "ByGrp");
  EXPECT_EQ(MessageOf([&] { table_->SetIndexName("Nope"); }), "Can't find index with name Nope.");
  EXPECT_EQ(table_->GetIndexName(), "ByGrp");
  table_->SetIndexName("");
  EXPECT_EQ(table_->GetIndexFieldCount(), 0);
  EXPECT_EQ(table_->GetIndexFields(0), nullptr);

  TStringList names;
  names.Add("kept");
  table_->GetIndexNames(&names);
  EXPECT_EQ(names.GetText(), "kept\nById\nByGrp\n");
}

TEST(IndexFieldNames, AnIndexWinsOnlyByMatchingMoreNames) {
  auto table =
      MakeTable("unused", {{"A", btInteger}, {"B", btInteger}, {"X", btInteger}},
                {{"AB", 0, {}, {"A", "B"}}, {"A", 1, {}, {"A"}}, {"AX", 2, {}, {"A", "X"}}});
  table->SetIndexFieldNames("A;X");
  EXPECT_EQ(table->GetIndexName(), "AX");
  table->SetIndexFieldNames("A;Q");
  EXPECT_EQ(table->GetIndexName(), "AB");
  table->SetIndexFieldNames("Q");
  EXPECT_EQ(table->GetIndexName(), "AB");
}

}  // namespace
}  // namespace btrv::testing
