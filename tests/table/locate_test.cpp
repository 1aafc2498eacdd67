// Locate, Lookup and GetEqualEx through an index and by scan; master-detail links.
#include <gtest/gtest.h>

#include "platform/data/data_source.h"
#include "tests/table/table_fixture.h"

namespace btrv::testing {
namespace {

// Customers by number (key 0) and by name (key 1).
class Locate : public ::testing::Test {
 protected:
  void SetUp() override {
    table_ = CreateFile(dir_.File("customers.dat"), {{"Id", btInteger}, {"Name", btString, 12}},
                        {{"ById", 0, {BExtended}, {"Id"}}, {"ByName", 1, {Duplicates}, {"Name"}}});
    table_->Open();
    for (auto [id, name] : std::initializer_list<std::pair<int, const char*>>{
             {3, "Smith"}, {1, "Jones"}, {2, "Brown"}, {4, "Smithers"}})
      table_->AppendRecord({id, name});
    table_->SetIndexName("0");
    table_->First();
  }

  int Id() { return table_->FieldByName("Id")->GetAsInteger(); }

  TempDir dir_;
  std::unique_ptr<TBTRVTable> table_;
};

TEST_F(Locate, ThroughTheIndexOfTheKeyFields) {
  EXPECT_TRUE(table_->Locate("Name", Variant("Brown"), {}));
  EXPECT_EQ(Id(), 2);
  // The table stays on its own index: the browse goes on in number order.
  EXPECT_EQ(table_->GetIndexName(), "0");
  table_->Next();
  EXPECT_EQ(Id(), 3);
  // Options play no part on this path: the exact key is needed.
  EXPECT_FALSE(table_->Locate("Name", Variant("brown"), {loCaseInsensitive}));
  EXPECT_FALSE(table_->Locate("Name", Variant("Bro"), {loPartialKey}));
  EXPECT_EQ(Id(), 3);
  EXPECT_TRUE(table_->Locate("id", Variant(4), {}));
  EXPECT_EQ(table_->FieldByName("Name")->GetAsString(), "Smithers");
}

// Which index a list of key fields selects is found again whenever the definitions it
// was found in change. A keyed search ignores the options, a scan honours them.
TEST_F(Locate, TheIndexOfTheKeyFieldsFollowsTheDefinitions) {
  auto keyed = [&] { return !table_->Locate("Name", Variant("brown"), {loCaseInsensitive}); };
  EXPECT_TRUE(keyed());
  EXPECT_TRUE(keyed());
  TBTRVSegment* segment = table_->GetIndexDefs()->GetItem(1)->GetSegments()->GetItem(0);
  segment->SetField("Id");
  EXPECT_FALSE(keyed());  // no index has these fields now: scanned
  EXPECT_EQ(Id(), 2);
  segment->SetField("Name");
  EXPECT_TRUE(keyed());
  // A renamed index is selected by its new name.
  table_->GetIndexDefs()->SetIndexName(1, "Names");
  EXPECT_TRUE(table_->Locate("Name", Variant("Brown"), {}));
  EXPECT_EQ(Id(), 2);
  // From another index the same index is selected, and the table goes back to its own.
  table_->SetIndexName("Names");
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(table_->Locate("Id", Variant(4), {}));
    EXPECT_EQ(Id(), 4);
    EXPECT_EQ(table_->GetIndexName(), "Names");
  }
}

TEST_F(Locate, ByScanWithBothOptions) {
  // Name and Id together match no index's field list: the table is scanned, comparing
  // texts.
  struct Case {
    const char* Name;
    const char* Id;
    TLocateOptions Options;
    bool Found;
    int EndsOn;
  };
  const Case cases[] = {{"Sm", "3", {loPartialKey}, true, 3},
                        {"Sm", "3", {}, false, 4},
                        {"smithers", "4", {loCaseInsensitive}, true, 4},
                        {"JON", "1", {loCaseInsensitive, loPartialKey}, true, 1},
                        {"JON", "1", {loPartialKey}, false, 4},
                        {"Smith", "4", {loPartialKey}, true, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.Name << " " << c.Id);
    table_->First();
    EXPECT_EQ(table_->Locate("Name;Id", VarArrayOf({Variant(c.Name), Variant(c.Id)}), c.Options),
              c.Found);
    // A scan that finds nothing leaves the cursor on the last record.
    EXPECT_EQ(Id(), c.EndsOn);
    EXPECT_EQ(table_->GetIndexName(), "0");
  }
}

TEST_F(Locate, LookupLeavesTheCursorWhereItWas) {
  table_->Next();
  ASSERT_EQ(Id(), 2);
  EXPECT_EQ(VarToStr(table_->Lookup("Name", Variant("Smith"), "Id")), "3");
  EXPECT_EQ(Id(), 2);
  Variant both = table_->Lookup("Id", Variant(4), "Name;Id");
  ASSERT_TRUE(both.IsArray());
  EXPECT_EQ(VarToStr(both[0]), "Smithers");
  EXPECT_EQ(VarToStr(both[1]), "4");
  EXPECT_TRUE(VarIsNull(table_->Lookup("Name", Variant("Nobody"), "Id")));
  EXPECT_EQ(Id(), 2);
}

TEST_F(Locate, GetEqualExNeedsAnIndex) {
  table_->SetIndexName("1");
  EXPECT_TRUE(table_->GetEqualEx(5, Variant("Jones")));
  EXPECT_EQ(table_->FieldByName("Id")->GetAsInteger(), 1);
  table_->SetIndexName("");
  EXPECT_EQ(MessageOf([&] { table_->GetEqualEx(5, Variant("Jones")); }),
            "Can't use GetEqualEx if IndexName not assigned.");
}

// Orders (detail) of customers (master), keyed by customer and line.
class MasterDetail : public Locate {
 protected:
  void SetUp() override {
    Locate::SetUp();
    orders_ = CreateFile(dir_.File("orders.dat"), {{"Customer", btInteger}, {"Line", btInteger}},
                         {{"ByCustomer", 0, {BExtended}, {"Customer", "Line"}}}, "Orders");
    orders_->Open();
    for (auto [customer, line] : std::initializer_list<std::pair<int, int>>{
             {1, 1}, {1, 2}, {3, 1}, {3, 2}, {3, 3}, {4, 1}})
      orders_->AppendRecord({customer, line});
    orders_->SetIndexName("0");
    customers_.SetDataSet(table_.get());
    orders_source_.SetDataSet(orders_.get());
  }

  std::vector<std::string> Lines() { return Column(*orders_, "Line"); }

  TDataSource customers_{nullptr};
  TDataSource orders_source_{nullptr};
  std::unique_ptr<TBTRVTable> orders_;
};

TEST_F(MasterDetail, TheDetailFollowsItsMaster) {
  orders_->SetMasterFields("Id");
  orders_->SetDataSource(&customers_);
  EXPECT_EQ(orders_->GetMasterSource(), &customers_);
  ASSERT_EQ(Id(), 1);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"1", "2"}));
  table_->Next();  // customer 2 has no orders
  EXPECT_TRUE(orders_->IsEmpty());
  table_->Next();  // customer 3
  EXPECT_EQ(orders_->FieldByName("Customer")->GetAsInteger(), 3);
  EXPECT_EQ(orders_->FieldByName("Line")->GetAsInteger(), 1);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"1", "2", "3"}));
  // Closing the master cancels the range.
  table_->Close();
  EXPECT_EQ(Lines().size(), 6u);
}

TEST_F(MasterDetail, ALoopOfLinksIsRefused) {
  orders_->SetDataSource(&customers_);
  EXPECT_THROW(table_->SetDataSource(&orders_source_), EDatabaseError);
  EXPECT_EQ(MessageOf([&] { table_->SetDataSource(&orders_source_); }), "T: Circular data link");
  EXPECT_EQ(table_->GetMasterSource(), nullptr);
}

}  // namespace
}  // namespace btrv::testing
