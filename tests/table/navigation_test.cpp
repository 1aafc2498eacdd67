// Browsing real files: key and physical order both ways, with one record buffer and with
// a window of several, bookmarks, record count and number, the record filter hook, the
// client filter, searches by key, and the positioning after edits.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/data/data_source.h"
#include "tests/table/table_fixture.h"

namespace btrv::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

const std::vector<FieldSpec> kPeople = {
    {"Id", btInteger}, {"Name", btZString, 20}, {"Age", btSmallInt}};
const std::vector<IndexSpec> kPeopleIndexes = {
    {"ById", 0, {Modifiable, BExtended}, {"Id"}},
    {"ByName", 1, {Duplicates, Modifiable, BExtended}, {"Name"}}};

struct Person {
  int Id;
  const char* Name;
  int Age;
};
// Inserted in this order: physical order differs from both keys, and the name key has
// a duplicate.
constexpr Person kInserted[] = {
    {3, "Cid", 40}, {1, "Ann", 30}, {4, "Dan", 25}, {2, "Bob", 35}, {5, "Bob", 50}};

void AppendPerson(TBTRVTable& Table, const Person& P) {
  Table.Append();
  Table.FieldByName("Id")->SetAsInteger(P.Id);
  Table.FieldByName("Name")->SetAsString(P.Name);
  Table.FieldByName("Age")->SetAsInteger(P.Age);
  Table.Post();
}

class Navigation : public ::testing::Test {
 protected:
  void SetUp() override {
    table = CreateFile(dir.File("people.dat"), kPeople, kPeopleIndexes);
    table->Open();
    for (const Person& p : kInserted) AppendPerson(*table, p);
  }
  std::vector<std::string> Ids(bool Backward = false) { return Column(*table, "Id", Backward); }
  std::string Id() { return table->FieldByName("Id")->GetAsString(); }

  TempDir dir;
  std::unique_ptr<TBTRVTable> table;
};

TEST_F(Navigation, BrowsesBothWaysInKeyAndPhysicalOrder) {
  struct Case {
    const char* Index;
    std::vector<std::string> Forward;
  };
  const Case cases[] = {
      {"", {"3", "1", "4", "2", "5"}},
      {"0", {"1", "2", "3", "4", "5"}},
      {"1", {"1", "2", "5", "3", "4"}},  // Ann, Bob, Bob (insertion order), Cid, Dan
  };
  // One record buffer, then a window of three as a grid would ask for.
  TDataSource source(nullptr);
  TDataLink link;
  for (int buffers : {1, 3}) {
    if (buffers > 1) {
      source.SetDataSet(table.get());
      link.SetBufferCount(buffers);
      link.SetDataSource(&source);
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string("index '") + c.Index + "', buffers " + std::to_string(buffers));
      table->SetIndexName(c.Index);
      EXPECT_EQ(Ids(), c.Forward);
      std::vector<std::string> backward(c.Forward.rbegin(), c.Forward.rend());
      EXPECT_EQ(Ids(true), backward);
    }
  }
  link.SetDataSource(nullptr);
}

TEST_F(Navigation, MovesStopAtTheEndsAndLeaveTheRecord) {
  table->SetIndexName("0");
  table->Last();
  table->Next();
  EXPECT_TRUE(table->GetEof());
  EXPECT_EQ(Id(), "5");
  table->First();
  table->Prior();
  EXPECT_TRUE(table->GetBof());
  EXPECT_EQ(Id(), "1");
  EXPECT_EQ(table->MoveBy(10), 4);
  EXPECT_EQ(Id(), "5");
}

TEST_F(Navigation, AnEmptyFileIsBothAtItsBeginningAndItsEnd) {
  auto empty = CreateFile(dir.File("empty.dat"), kPeople, kPeopleIndexes);
  empty->Open();
  EXPECT_TRUE(empty->GetBof());
  EXPECT_TRUE(empty->GetEof());
  EXPECT_TRUE(empty->IsEmpty());
  EXPECT_EQ(empty->GetRecordCount(), 0);
  empty->SetRecNo(1);  // nothing to move to
  EXPECT_TRUE(empty->IsEmpty());
}

TEST_F(Navigation, BookmarksAreStablePositions) {
  table->SetIndexName("0");
  table->First();
  table->Next();
  table->Next();
  ASSERT_EQ(Id(), "3");
  TBookmarkStr mark = table->GetBookmarkStr();
  ASSERT_EQ(mark.size(), 5u);
  EXPECT_EQ(mark[4], 0);  // the flag of a current record
  TBookmark bookmark = table->GetBookmark();
  table->Last();
  table->SetIndexName("1");
  table->GotoBookmark(bookmark);
  EXPECT_EQ(Id(), "3");
  // The position is the file's: the same in every order.
  table->Next();
  EXPECT_EQ(Id(), "4");  // Dan follows Cid by name
  table->FreeBookmark(bookmark);
}

TEST_F(Navigation, ChangingTheIndexKeepsTheCurrentRecord) {
  table->SetIndexName("0");
  table->First();
  table->Next();
  table->Next();
  ASSERT_EQ(Id(), "3");
  table->SetIndexName("1");
  EXPECT_EQ(Id(), "3");
  table->Next();
  EXPECT_EQ(Id(), "4");
  table->SetIndexName("");
  EXPECT_EQ(Id(), "4");
  table->Next();
  EXPECT_EQ(Id(), "2");     // physical order: 3, 1, 4, 2, 5
  table->SetIndexName("");  // the same name on an open table does nothing
  EXPECT_EQ(Id(), "2");
}

TEST_F(Navigation, IndexFieldNamesChooseTheIndexThatMatchesMostNames) {
  table->SetIndexFieldNames("name");
  EXPECT_EQ(table->GetIndexName(), "1");
  EXPECT_EQ(table->GetIndexFieldNames(), "Name");
  table->SetIndexFieldNames("");  // changes nothing
  EXPECT_EQ(table->GetIndexName(), "1");
  table->SetIndexFieldNames("Id;Name");
  EXPECT_EQ(table->GetIndexName(), "0");
  table->SetIndexFieldNames("Age");  // no index: nothing changes
  EXPECT_EQ(table->GetIndexName(), "0");
}

TEST_F(Navigation, RecordCountAndRecordNumberFollowTheFile) {
  table->SetIndexName("0");
  EXPECT_EQ(table->GetRecordCount(), 5);
  std::vector<int> numbers;
  for (table->First(); !table->GetEof(); table->Next()) numbers.push_back(table->GetRecNo());
  EXPECT_EQ(table->GetRecNo(), 5);  // at the end: the record count
  EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
  for (int n : numbers) {
    EXPECT_GE(n, 0);
    EXPECT_LE(n, 5);
  }
  for (int n : numbers) {
    table->SetRecNo(n);
    EXPECT_EQ(table->GetRecNo(), n);
  }
  table->Append();
  EXPECT_EQ(table->GetRecNo(), -1);  // not in the file yet
  table->Cancel();
  table->First();
  table->Delete();
  EXPECT_EQ(table->GetRecordCount(), 4);
}

TEST_F(Navigation, TheRecordFilterHookSkipsRecordsInBothDirections) {
  table->SetIndexName("0");
  // Filtered needs a filter text while the table is open.
  table->SetFiltered(true);
  EXPECT_FALSE(table->GetFiltered());
  table->SetOnFilterRecord([](TDataSet* DataSet, bool& Accept) {
    Accept = DataSet->FieldByName("Id")->GetAsInteger() % 2 == 0;
  });
  // A negation the engine cannot evaluate: the table alone filters.
  table->SetFilter("NOT Age = 0");
  table->SetFiltered(true);
  EXPECT_EQ(Ids(), (std::vector<std::string>{"2", "4"}));
  EXPECT_EQ(Ids(true), (std::vector<std::string>{"4", "2"}));
  // The record count ignores filters, and so does the number at the end.
  EXPECT_EQ(table->GetRecordCount(), 5);
  table->Last();
  table->Next();
  EXPECT_EQ(table->GetRecNo(), 5);
}

TEST_F(Navigation, TheClientFilterSelectsRecords) {
  table->SetIndexName("0");
  table->SetFilter("NOT (Age <= 30 OR Name = 'Cid')");
  table->SetFiltered(true);
  EXPECT_EQ(Ids(), (std::vector<std::string>{"2", "5"}));
  EXPECT_EQ(Ids(true), (std::vector<std::string>{"5", "2"}));
  table->SetFiltered(false);
  EXPECT_EQ(Ids().size(), 5u);
}

// A filter text that does not compile reaches the user at every move instead of
// filtering by the part before the error; text after a complete expression is ignored.
TEST_F(Navigation, AnIncompleteClientFilterRaisesAtEveryMove) {
  table->SetIndexName("0");
  const std::pair<const char*, const char*> Cases[] = {
      {"(Age > 30", "TdsDBFilter.Factor: ) expected but '30 ' found."},
      {"(Age > 30) AND", "TdsDBFilter.Factor: Unexpected token 'AND '"},
  };
  for (const auto& [Filter, Message] : Cases) {
    SCOPED_TRACE(Filter);
    table->SetFiltered(false);
    table->SetFilter(Filter);
    EXPECT_EQ(MessageOf([&] { table->SetFiltered(true); }), Message);
    EXPECT_EQ(MessageOf([&] { table->First(); }), Message);
    EXPECT_EQ(MessageOf([&] { table->Last(); }), Message);
  }
  table->SetFiltered(false);
  table->SetFilter("(Age > 30) Id = 1");
  table->SetFiltered(true);
  EXPECT_EQ(Ids(), (std::vector<std::string>{"2", "3", "5"}));
}

// The engine-side filter derived from the client filter never drops a record the client
// filter accepts: it is derived again for a new filter text set while the table was
// closed and for a change of options, and a filter that ignores letter case does not
// start with a key search on a key that does not.
TEST_F(Navigation, TheDerivedEngineFilterFollowsTheClientFilter) {
  table->SetIndexName("0");
  table->SetFilter("Id > 3");
  table->SetFiltered(true);
  EXPECT_EQ(Ids(), (std::vector<std::string>{"4", "5"}));
  table->Close();
  table->SetFilter("Id < 3");
  table->Open();
  EXPECT_EQ(Ids(), (std::vector<std::string>{"1", "2"}));

  // Under exact comparison the name term goes to the engine as it stands; with
  // patterns again it may not.
  table->SetFilterOptions(TFilterOptions{foNoPartialCompare});
  table->SetFilter("Name <> 'B?'");
  EXPECT_EQ(Ids().size(), 5u);
  table->SetFilterOptions(TFilterOptions{});  // "Bob" is longer than the pattern
  EXPECT_EQ(Ids().size(), 5u);

  table->SetIndexName("1");  // the name key, which minds letter case
  table->SetFilterOptions(TFilterOptions{foCaseInsensitive});
  table->SetFilter("Name >= 'bob' AND Name <= 'z'");
  EXPECT_EQ(Ids(), (std::vector<std::string>{"2", "5", "3", "4"}));

  // A text the application set stays its own across an open.
  table->Close();
  table->SetExtendedFilter("Id > 1");
  table->Open();
  EXPECT_EQ(table->GetExtendedFilter(), "Id > 1");
}

// The framework's public operations stay public on the table's own type, and reach
// the table's overrides through it as through the dataset.
TEST_F(Navigation, TheFrameworksPublicOperationsWorkOnTheTablesOwnType) {
  TBTRVTable& people = *table;
  people.SetIndexName("0");
  EXPECT_EQ(people.GetRecordCount(), 5);
  people.SetRecNo(3);
  EXPECT_EQ(people.GetRecNo(), 3);
  EXPECT_TRUE(people.GetCanModify());
  people.SetFilter("Name = 'bob'");
  people.SetFilterOptions(TFilterOptions{foCaseInsensitive});
  people.SetFiltered(true);
  EXPECT_TRUE(people.GetFiltered());
  EXPECT_EQ(Ids(), (std::vector<std::string>{"2", "5"}));
  TDataSet& dataset = people;
  dataset.SetFilterOptions(TFilterOptions{});
  dataset.First();
  EXPECT_TRUE(dataset.GetEof());  // "bob" now differs from "Bob"
  dataset.SetFiltered(false);
  EXPECT_EQ(dataset.GetRecordCount(), 5);
}

TEST_F(Navigation, FindRecordMovesAndSwallowsFailures) {
  table->SetIndexName("0");
  EXPECT_TRUE(table->FindLast());
  EXPECT_EQ(Id(), "5");
  EXPECT_TRUE(table->FindPrior());
  EXPECT_EQ(Id(), "4");
  EXPECT_TRUE(table->FindFirst());
  EXPECT_EQ(Id(), "1");
  table->SetOnFilterRecord([](TDataSet* DataSet, bool& Accept) {
    if (DataSet->FieldByName("Id")->GetAsInteger() == 2) throw Exception("refused");
    Accept = true;
  });
  table->SetFilter("NOT Id = 0");
  table->SetFiltered(true);
  EXPECT_FALSE(table->FindNext());
}

TEST_F(Navigation, SearchesByKeyFindRecordsOrReportNotFound) {
  table->SetIndexName("1");
  EXPECT_TRUE(table->FindKey({"Cid"}));
  EXPECT_EQ(Id(), "3");
  EXPECT_FALSE(table->FindKey({"Zed"}));
  EXPECT_EQ(Id(), "3");  // a search that finds nothing leaves the record
  EXPECT_TRUE(table->FindNearest({"C"}));
  EXPECT_EQ(Id(), "3");
  EXPECT_TRUE(table->GetLess({"Cid"}));
  EXPECT_EQ(Id(), "5");  // the last Bob
  EXPECT_TRUE(table->GetGreater({"Bob"}));
  EXPECT_EQ(Id(), "3");
  table->SetIndexName("");
  EXPECT_EQ(MessageOf([&] { table->FindKey({"Cid"}); }),
            "Can't use GetEqual if IndexName not assigned.");
}

TEST_F(Navigation, KeyEditingGoesToTheKeyOrTheLastRecord) {
  table->SetIndexName("0");
  table->SetKey();
  table->FieldByName("Id")->SetAsInteger(4);
  EXPECT_TRUE(table->GotoKey());
  EXPECT_EQ(Id(), "4");
  table->SetKey();
  table->FieldByName("Id")->SetAsInteger(42);
  EXPECT_FALSE(table->GotoKey());  // not there: the record stays
  EXPECT_EQ(Id(), "4");
  table->EditKey();
  table->FieldByName("Id")->SetAsInteger(0);
  EXPECT_TRUE(table->GotoNearest());
  EXPECT_EQ(Id(), "1");
}

TEST_F(Navigation, EditsAndDeletesKeepTheCursorOnANeighbour) {
  table->SetIndexName("0");
  table->Last();
  table->Delete();  // the last record while moving forward: the new last one
  EXPECT_EQ(Id(), "4");
  table->First();
  table->Next();
  table->Delete();
  EXPECT_EQ(Id(), "3");
  table->Edit();
  table->FieldByName("Age")->SetAsInteger(41);
  table->Post();
  EXPECT_EQ(table->FieldByName("Age")->GetAsInteger(), 41);
  EXPECT_EQ(Ids(), (std::vector<std::string>{"1", "3", "4"}));
  table->First();
  EXPECT_EQ(MessageOf([&] {
              table->Edit();
              table->FieldByName("Id")->SetAsInteger(3);
              table->Post();
            }),
            "Update T (Status: 5)");
  table->Cancel();
  EXPECT_EQ(Ids(), (std::vector<std::string>{"1", "3", "4"}));
}

}  // namespace
}  // namespace btrv::testing

namespace btrv::testing {
namespace {

// Records of 1000 bytes: four fit one 4096-byte extended reply, so every block read of
// more than four records ends with a cut record that the next request fetches again.
class BlockReads : public ::testing::Test {
 protected:
  void SetUp() override {
    table = CreateFile(dir.File("wide.dat"),
                       {{"Id", btInteger},
                        {"A", btString, 255},
                        {"B", btString, 255},
                        {"C", btString, 255},
                        {"D", btString, 231}},
                       {{"ById", 0, {BExtended}, {"Id"}}});
    if (!EngineReadsExtended(dir.File("wide.dat"), 1000))
      GTEST_SKIP() << "the engine has no extended operations";
    table->Open();
    for (int i = 0; i < kCount; ++i) {
      table->Append();
      table->FieldByName("Id")->SetAsInteger((i * 7) % kCount);  // physical order differs
      table->FieldByName("D")->SetAsString("record " + std::to_string(i));
      table->Post();
    }
  }

  std::vector<int> Ids(bool Backward) {
    std::vector<int> ids;
    for (const std::string& id : Column(*table, "Id", Backward)) ids.push_back(std::stoi(id));
    return ids;
  }

  static constexpr int kCount = 23;
  TempDir dir;
  std::unique_ptr<TBTRVTable> table;
};

TEST_F(BlockReads, EveryRecordComesOnceInEveryOrderAndBlockSize) {
  std::vector<int> byKey(kCount), physical(kCount);
  for (int i = 0; i < kCount; ++i) {
    byKey[i] = i;
    physical[i] = (i * 7) % kCount;
  }
  for (const char* index : {"", "0"}) {
    table->SetIndexName(index);
    const std::vector<int>& expected = *index ? byKey : physical;
    std::vector<int> backward(expected.rbegin(), expected.rend());
    for (int block : {1, 3, 4, 5, 10, 50}) {
      SCOPED_TRACE(std::string("index '") + index + "', block " + std::to_string(block));
      table->SetBlockReadSize(block);
      EXPECT_EQ(Ids(false), expected);
      EXPECT_EQ(Ids(true), backward);
      table->SetBlockReadSize(0);
    }
  }
}

TEST_F(BlockReads, TheEngineFiltersWhatTheClientFilterCanExpress) {
  table->SetIndexName("0");
  table->SetFilter("Id >= 5 AND Id < 15");
  table->SetFiltered(true);
  EXPECT_EQ(table->GetExtendedFilter().empty(), false);
  std::vector<int> expected;
  for (int i = 5; i < 15; ++i) expected.push_back(i);
  EXPECT_EQ(Ids(false), expected);
  table->SetBlockReadSize(3);
  EXPECT_EQ(Ids(false), expected);
  table->SetBlockReadSize(0);
  EXPECT_EQ(Ids(true), std::vector<int>(expected.rbegin(), expected.rend()));
}

// A filter the engine can check only in part: the engine discards by the part it can
// express, the client filter checks the rest, and the records are those the client
// filter alone selects.
TEST_F(BlockReads, TheEngineDiscardsWhatItCanAndTheClientFilterChecksTheRest) {
  table->SetIndexName("0");
  table->SetFilter("Id >= 5 AND D = '*1'");
  table->SetFiltered(true);
  EXPECT_EQ(table->GetExtendedFilter(), "Id >= 5");  // the pattern stays with the client
  const std::vector<int> forward = Ids(false), backward = Ids(true);
  table->SetBlockReadSize(4);
  const std::vector<int> blocks = Ids(false);
  table->SetBlockReadSize(0);
  table->SetExtendedFilter("");  // the client filter alone
  const std::vector<int> clientOnly = Ids(false);
  EXPECT_EQ(clientOnly, (std::vector<int>{7, 8, 9}));  // records 1, 11 and 21
  EXPECT_EQ(forward, clientOnly);
  EXPECT_EQ(blocks, clientOnly);
  EXPECT_EQ(backward, std::vector<int>(clientOnly.rbegin(), clientOnly.rend()));
}

}  // namespace
}  // namespace btrv::testing
