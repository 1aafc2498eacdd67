// Ranges on a real file: bounds over one and two segments, exclusive bounds, partial
// bounds, the range test in both directions, cancelling, and ranges in the order of
// descending, byte-ordered text, case-insensitive and collating-sequence keys.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "tests/table/table_fixture.h"

namespace btrv::testing {
namespace {

class Ranges : public ::testing::Test {
 protected:
  // A file of (A, B) pairs with a key on A alone (0) and a unique one on (A, B) (1),
  // ordered by value (A signed, B unsigned).
  void Fill(const std::vector<std::pair<int, int>>& Rows) {
    table_ = CreateFile(
        dir_.File("pairs.dat"), {{"A", btInteger}, {"B", btWord}},
        {{"ByA", 0, {Duplicates, BExtended}, {"A"}}, {"ByAB", 1, {BExtended}, {"A", "B"}}});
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

// ---- Ranges in the key's order --------------------------------------------------------

// A collating sequence that orders the capital letters backwards (Z first) and leaves
// every other byte where it is.
std::string WriteReversedCapitals(const std::string& File) {
  std::string block(265, '\0');
  block[0] = '\xAC';
  block.replace(1, 8, "REVERSED");
  for (int c = 0; c < 256; ++c) block[9 + c] = static_cast<char>(c);
  for (int c = 'A'; c <= 'Z'; ++c) block[9 + c] = static_cast<char>('Z' - (c - 'A'));
  std::FILE* out = std::fopen(File.c_str(), "wb");
  std::fwrite(block.data(), 1, block.size(), out);
  std::fclose(out);
  return File;
}

const std::vector<std::string> kNames = {"Apple",  "Mango", "Zed",   "[bracket",
                                         "_under", "apple", "mango", "zed"};

struct KeyOrderCase {
  const char* Name;
  std::vector<FieldSpec> Fields;             // A and B
  std::vector<TBTIIndexFlags> SegmentFlags;  // one per key segment, over A (and B)
  std::vector<std::vector<TVarRec>> Rows;
  std::vector<TVarRec> Start, End;
  bool Exclusive;
  std::vector<std::string> Forward;   // "A/B" in key order
  std::vector<std::string> Backward;  // the same, read from the last record back
};

void PrintTo(const KeyOrderCase& Case, std::ostream* Out) {
  *Out << Case.Name;
}

std::vector<std::vector<TVarRec>> Numbered(const std::vector<std::string>& Texts) {
  std::vector<std::vector<TVarRec>> rows;
  for (size_t i = 0; i < Texts.size(); ++i) rows.push_back({Texts[i], static_cast<int>(i)});
  return rows;
}

std::vector<std::vector<TVarRec>> Grid(std::vector<int> As, std::vector<std::string> Bs) {
  std::vector<std::vector<TVarRec>> rows;
  for (int a : As)
    for (const std::string& b : Bs) rows.push_back({a, b});
  return rows;
}

std::vector<std::vector<TVarRec>> Counted(int From, int To) {
  std::vector<std::vector<TVarRec>> rows;
  for (int a = From; a <= To; ++a) rows.push_back({a, 0});
  return rows;
}

class KeyOrderRanges : public ::testing::TestWithParam<KeyOrderCase> {
 protected:
  void SetUp() override {
    const KeyOrderCase& c = GetParam();
    std::vector<std::string> keyFields = {"A", "B"};
    keyFields.resize(c.SegmentFlags.size());
    table_ =
        MakeTable(dir_.File("keys.dat"), c.Fields,
                  {{"K", 0, c.SegmentFlags[0] + TBTIIndexFlags{Duplicates, BExtended}, keyFields}});
    // Each segment with its own flags (the common ones stay the index's).
    TBTRVSegments& segments = *table_->GetIndexDefs()->GetItem(0)->GetSegments();
    for (int i = 0; i < segments.GetCount(); ++i) {
      TBTIIndexFlags flags = c.SegmentFlags[i] + TBTIIndexFlags{Duplicates, BExtended};
      if (i + 1 < segments.GetCount()) flags.Include(Segmented);
      segments.GetItem(i)->SetFlags(flags);
    }
    table_->GetACS()->Add()->SetFileName(WriteReversedCapitals(dir_.File("reversed.alt")));
    table_->CreateTable();
    table_->Open();
    for (const std::vector<TVarRec>& row : c.Rows) table_->AppendRecord(ArrayOfConst(row));
    table_->SetIndexName("0");
    table_->SetKeyExclusive(c.Exclusive);
    table_->SetRange(ArrayOfConst(c.Start), ArrayOfConst(c.End));
  }

  std::string Row() {
    return table_->FieldByName("A")->GetAsString() + "/" + table_->FieldByName("B")->GetAsString();
  }
  std::vector<std::string> Forward() {
    std::vector<std::string> rows;
    for (table_->First(); !table_->GetEof(); table_->Next()) rows.push_back(Row());
    return rows;
  }
  std::vector<std::string> Backward() {
    std::vector<std::string> rows;
    for (table_->Last(); !table_->GetBof(); table_->Prior()) rows.insert(rows.begin(), Row());
    return rows;
  }

  TempDir dir_;
  std::unique_ptr<TBTRVTable> table_;
};

TEST_P(KeyOrderRanges, GiveTheRecordsOfTheRangeInEveryDirectionAndBlockSize) {
  const KeyOrderCase& c = GetParam();
  for (int block : {0, 1, 3}) {
    SCOPED_TRACE("block " + std::to_string(block));
    table_->SetBlockReadSize(block);
    EXPECT_EQ(Forward(), c.Forward);
    EXPECT_EQ(Backward(), c.Backward);
  }
}

const TBTIIndexFlags kPlain{};
const TBTIIndexFlags kDescending{Descending};
const TBTIIndexFlags kCaseless{CaseInsensitive};

INSTANTIATE_TEST_SUITE_P(
    Cases, KeyOrderRanges,
    ::testing::Values(
        // Descending: the start is the larger value; the other way round is empty.
        KeyOrderCase{"DescendingInclusive",
                     {{"A", btInteger}, {"B", btInteger}},
                     {kDescending},
                     Counted(1, 10),
                     {8},
                     {3},
                     false,
                     {"8/0", "7/0", "6/0", "5/0", "4/0", "3/0"},
                     {"8/0", "7/0", "6/0", "5/0", "4/0", "3/0"}},
        KeyOrderCase{"DescendingExclusive",
                     {{"A", btInteger}, {"B", btInteger}},
                     {kDescending},
                     Counted(1, 10),
                     {8},
                     {3},
                     true,
                     {"7/0", "6/0", "5/0", "4/0"},
                     {"7/0", "6/0", "5/0", "4/0"}},
        KeyOrderCase{"DescendingBoundsReversed",
                     {{"A", btInteger}, {"B", btInteger}},
                     {kDescending},
                     Counted(1, 10),
                     {3},
                     {8},
                     false,
                     {},
                     {}},
        // Texts ordered by their bytes: capitals, then punctuation, then small letters.
        KeyOrderCase{"StringByBytes",
                     {{"A", btString, 8}, {"B", btInteger}},
                     {kPlain},
                     Numbered(kNames),
                     {"A"},
                     {"Zz"},
                     false,
                     {"Apple/0", "Mango/1", "Zed/2"},
                     {"Apple/0", "Mango/1", "Zed/2"}},
        KeyOrderCase{"StringByBytesExclusive",
                     {{"A", btString, 8}, {"B", btInteger}},
                     {kPlain},
                     Numbered(kNames),
                     {"Apple"},
                     {"mango"},
                     true,
                     {"Mango/1", "Zed/2", "[bracket/3", "_under/4", "apple/5"},
                     {"Mango/1", "Zed/2", "[bracket/3", "_under/4", "apple/5"}},
        KeyOrderCase{"ZStringByBytes",
                     {{"A", btZString, 9}, {"B", btInteger}},
                     {kPlain},
                     Numbered(kNames),
                     {"["},
                     {"b"},
                     false,
                     {"[bracket/3", "_under/4", "apple/5"},
                     {"[bracket/3", "_under/4", "apple/5"}},
        KeyOrderCase{"LStringByBytes",
                     {{"A", btLString, 9}, {"B", btInteger}},
                     {kPlain},
                     Numbered(kNames),
                     {"A"},
                     {"Zz"},
                     false,
                     {"Apple/0", "Mango/1", "Zed/2"},
                     {"Apple/0", "Mango/1", "Zed/2"}},
        // Case-insensitive: small and capital letters side by side.
        KeyOrderCase{"CaseInsensitive",
                     {{"A", btString, 8}, {"B", btInteger}},
                     {kCaseless},
                     Numbered(kNames),
                     {"a"},
                     {"zz"},
                     false,
                     {"Apple/0", "apple/5", "Mango/1", "mango/6", "Zed/2", "zed/7"},
                     {"Apple/0", "apple/5", "Mango/1", "mango/6", "Zed/2", "zed/7"}},
        KeyOrderCase{"CaseInsensitiveExclusive",
                     {{"A", btString, 8}, {"B", btInteger}},
                     {kCaseless},
                     Numbered(kNames),
                     {"apple"},
                     {"ZED"},
                     true,
                     {"Mango/1", "mango/6"},
                     {"Mango/1", "mango/6"}},
        // A collating sequence that puts Z first.
        KeyOrderCase{"CollatingSequence",
                     {{"A", btString, 4}, {"B", btInteger}},
                     {NumberedACS},
                     Numbered({"Ant", "Bee", "Cat", "Yak", "Zoo"}),
                     {"Yak"},
                     {"Bee"},
                     false,
                     {"Yak/3", "Cat/2", "Bee/1"},
                     {"Yak/3", "Cat/2", "Bee/1"}},
        KeyOrderCase{"CollatingSequenceExclusive",
                     {{"A", btString, 4}, {"B", btInteger}},
                     {NumberedACS},
                     Numbered({"Ant", "Bee", "Cat", "Yak", "Zoo"}),
                     {"Zoo"},
                     {"Ant"},
                     true,
                     {"Yak/3", "Cat/2", "Bee/1"},
                     {"Yak/3", "Cat/2", "Bee/1"}},
        // Two segments, a descending number and a case-insensitive text, each tested in
        // its own order.
        KeyOrderCase{"TwoSegments",
                     {{"A", btInteger}, {"B", btString, 4}},
                     {kDescending, kCaseless},
                     Grid({6, 5, 4, 3, 2}, {"a", "M", "z"}),
                     {5, "A"},
                     {3, "Z"},
                     false,
                     {"5/a", "5/M", "5/z", "4/a", "4/M", "4/z", "3/a", "3/M", "3/z"},
                     {"5/a", "5/M", "5/z", "4/a", "4/M", "4/z", "3/a", "3/M", "3/z"}},
        // Exclusive: forward stops at the first B equal to the end's, backward at the
        // first equal to the start's.
        KeyOrderCase{"TwoSegmentsExclusive",
                     {{"A", btInteger}, {"B", btString, 4}},
                     {kDescending, kCaseless},
                     Grid({6, 5, 4, 3, 2}, {"a", "M", "z"}),
                     {6, "a"},
                     {2, "z"},
                     true,
                     {"6/M"},
                     {"2/M"}}),
    [](const ::testing::TestParamInfo<KeyOrderCase>& Info) { return Info.param.Name; });

}  // namespace
}  // namespace btrv::testing
