// Ranges on a real file: bounds over one and two segments, exclusive bounds, partial
// bounds, the range test in both directions, cancelling.
#include <gtest/gtest.h>

#include "tests/table/table_fixture.h"

namespace btrv::testing {
namespace {

class Ranges : public ::testing::Test {
 protected:
  // A file of (A, B) pairs with a key on A alone (0) and a unique one on (A, B) (1),
  // ordered by value (A signed, B unsigned).
  void Fill(const std::vector<std::pair<int, int>>& Rows) {
    table_ = CreateFile(dir_.File("pairs.dat"), {{"A", btInteger}, {"B", btWord}},
                        {{"ByA", 0, {Duplicates, BExtended}, {"A"}},
                         {"ByAB", 1, {BExtended}, {"A", "B"}}});
    table_->Open();
    for (auto [a, b] : Rows) table_->AppendRecord({a, b});
  }

  // "A/B" of every record of the range, from the first forward.
  std::vector<std::string> Forward() {
    std::vector<std::string> rows;
    for (table_->First(); !table_->GetEof(); table_->Next()) rows.push_back(Row());
    return rows;
  }

  // The same from the last backward, in key order.
  std::vector<std::string> Backward() {
    std::vector<std::string> rows;
    for (table_->Last(); !table_->GetBof(); table_->Prior()) rows.insert(rows.begin(), Row());
    return rows;
  }

  // Where both directions agree.
  std::vector<std::string> Shown() {
    std::vector<std::string> rows = Forward();
    EXPECT_EQ(rows, Backward());
    return rows;
  }

  std::string Row() {
    return table_->FieldByName("A")->GetAsString() + "/" + table_->FieldByName("B")->GetAsString();
  }

  TempDir dir_;
  std::unique_ptr<TBTRVTable> table_;
};

TEST_F(Ranges, OneSegmentInclusiveAndExclusive) {
  std::vector<std::pair<int, int>> rows;
  for (int a = -7; a <= 12; ++a) rows.emplace_back(a, 0);
  Fill(rows);
  table_->SetIndexName("0");
  table_->SetRange({5}, {10});
  EXPECT_EQ(Shown(), (std::vector<std::string>{"5/0", "6/0", "7/0", "8/0", "9/0", "10/0"}));
  table_->SetKeyExclusive(true);  // applies the range again
  EXPECT_EQ(Shown(), (std::vector<std::string>{"6/0", "7/0", "8/0", "9/0"}));
  table_->SetKeyExclusive(false);
  // Signed keys: the negative ones belong to the range as well.
  table_->SetRange({-5}, {-3});
  EXPECT_EQ(Shown(), (std::vector<std::string>{"-5/0", "-4/0", "-3/0"}));
  // Bounds that hold no record show an empty table.
  table_->SetRange({100}, {200});
  EXPECT_TRUE(table_->IsEmpty());
}

TEST_F(Ranges, EachSegmentIsTestedOnItsOwn) {
  Fill({{1, 4}, {2, 1}, {2, 7}, {3, 1}, {3, 2}, {3, 3}, {4, 0}});
  table_->SetIndexName("1");
  // Moving forward from (1, 5), the record (2, 7) ends the range: its B lies beyond the
  // end's B, although the whole key lies between the bounds. Backward from (3, 2), the
  // first record's B already lies below the start's.
  table_->SetRange({1, 5}, {3, 2});
  EXPECT_EQ(Forward(), (std::vector<std::string>{"2/1"}));
  EXPECT_TRUE(Backward().empty());
  // One start value, two end values: the start bound covers A only, the end A and B.
  table_->SetRange({2}, {3, 2});
  EXPECT_EQ(Forward(), (std::vector<std::string>{"2/1"}));
  EXPECT_EQ(Backward(), (std::vector<std::string>{"2/1", "2/7", "3/1", "3/2"}));
  table_->SetRange({2}, {3});
  EXPECT_EQ(Shown(), (std::vector<std::string>{"2/1", "2/7", "3/1", "3/2", "3/3"}));
  // Exclusive bounds sharing their leading value: every record equals it there.
  table_->SetKeyExclusive(true);
  table_->SetRange({3, 1}, {3, 3});
  EXPECT_TRUE(table_->IsEmpty());
  table_->SetRange({1}, {4});
  EXPECT_EQ(Shown(), (std::vector<std::string>{"2/1", "2/7", "3/1", "3/2", "3/3"}));
}

TEST_F(Ranges, BoundsEditedFieldByField) {
  Fill({{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}});
  table_->SetIndexName("0");
  table_->SetRangeStart();
  table_->FieldByName("A")->SetAsInteger(2);
  table_->SetRangeEnd();
  table_->FieldByName("A")->SetAsInteger(3);
  // Nothing changes before ApplyRange.
  table_->CheckBrowseMode();
  EXPECT_EQ(Shown().size(), 5u);
  table_->ApplyRange();
  EXPECT_EQ(Shown(), (std::vector<std::string>{"2/2", "3/3"}));
  table_->EditRangeEnd();
  EXPECT_EQ(table_->FieldByName("A")->GetAsInteger(), 3);
  table_->FieldByName("A")->SetAsInteger(4);
  table_->ApplyRange();
  EXPECT_EQ(Shown(), (std::vector<std::string>{"2/2", "3/3", "4/4"}));
}

TEST_F(Ranges, CancelRangeKeepsTheCursor) {
  Fill({{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}});
  table_->SetIndexName("0");
  table_->SetRange({2}, {4});
  table_->Next();
  ASSERT_EQ(Row(), "3/3");
  table_->CancelRange();
  EXPECT_EQ(Row(), "3/3");
  EXPECT_EQ(Shown().size(), 5u);
}

}  // namespace
}  // namespace btrv::testing
