/*
 * Checks how a page size is chosen from a record's shape: the smallest page allowed, the waste of
 * one given page, and the page with the least waste. A selection is built from a shape and a set
 * of flags; Evaluate measures one size and fills the statistics, while Select returns the winning
 * size and leaves the statistics describing it. The last tests derive a shape from field and index
 * definitions instead of filling it by hand.
 */
#include "create/page_size.h"

#include <gtest/gtest.h>

#include "schema/btrv_fields.h"
#include "schema/btrv_index.h"

namespace btrv {
namespace {

// The segment count is read before the vector is moved away, since its size cannot be relied on
// afterwards. Each index counts as one segment.
TRecordShape Shape(int RecordLength, std::vector<TIndexShape> Indexes = {}, bool Variable = false) {
  TRecordShape shape;
  shape.RecordLength = RecordLength;
  shape.Variable = Variable;
  shape.SegmentCount = static_cast<int>(Indexes.size());
  shape.Indexes = std::move(Indexes);
  return shape;
}

TIndexShape Unique(int KeyLength) {
  return TIndexShape{KeyLength, false, 8};
}
TIndexShape Linked(int KeyLength) {
  return TIndexShape{KeyLength, true, 12};
}

TEST(MinimumPageSize, FromTheNumberOfSegments) {
  // The pairs sit on both sides of each step: 8 and 9, 23 and 24, 24 and 25, 54 and 55.
  const std::pair<int, int> rows[] = {{0, 512},   {8, 512},   {9, 1024},  {23, 1024},
                                      {24, 1536}, {25, 2048}, {54, 2048}, {55, 4096}};
  for (auto [segments, minimum] : rows) {
    TRecordShape shape = Shape(10);
    // Replaces the zero that Shape counted. With no index in the shape, key lengths add no demand
    // and both minimums must agree.
    shape.SegmentCount = segments;
    TPageSizeSelection selection(shape, {});
    EXPECT_EQ(selection.SegmentMinimum(), minimum) << segments << " segments";
    EXPECT_EQ(selection.MinimumPageSize(), minimum) << segments << " segments";
  }
}

TEST(MinimumPageSize, FromTheStructureOfTheIndexes) {
  // (8 + 100) * 8 + 12 = 876 -> 1024, with a single segment.
  EXPECT_EQ(TPageSizeSelection(Shape(100, {Unique(100)}), {}).MinimumPageSize(), 1024);
  // Linked duplicates count 12: (12 + 51) * 8 + 12 = 516 against (8 + 51) * 8 + 12 = 484.
  EXPECT_EQ(TPageSizeSelection(Shape(60, {Linked(51)}), {}).MinimumPageSize(), 1024);
  EXPECT_EQ(TPageSizeSelection(Shape(60, {Unique(51)}), {}).MinimumPageSize(), 512);
}

TEST(Evaluate, DataPageOfAnOrdinaryFile) {
  TPageSizeSelection selection(Shape(60, {Unique(4)}), {});
  selection.Evaluate(512);
  const TPageStatistics& s = selection.Statistics();
  EXPECT_EQ(s.PageSize, 512);
  EXPECT_EQ(s.RecordsPerPage, 8);  // 506 div 62
  EXPECT_DOUBLE_EQ(s.DataWaste, 10.0 / 512 * 100);
}

TEST(Evaluate, RecordsPerPageAreCappedAt256) {
  TPageSizeSelection selection(Shape(10, {Unique(4)}), {});
  selection.Evaluate(4096);
  // 4090 div 12 would allow 340 records, so the cap decides. The room it leaves counts as waste:
  // 4090 - 256 * 12 = 1018.
  EXPECT_EQ(selection.Statistics().RecordsPerPage, 256);
  EXPECT_DOUBLE_EQ(selection.Statistics().DataWaste, 1018.0 / 4096 * 100);
}

TEST(Evaluate, RecordLengthCountsDuplicatePointersAndTheVariablePart) {
  // 60 + 2 + 8 + 4 = 74: 506 div 74 = 6, 62 bytes left.
  TPageSizeSelection selection(Shape(60, {Linked(4)}, true), {});
  selection.Evaluate(512);
  EXPECT_EQ(selection.Statistics().RecordsPerPage, 6);
  EXPECT_DOUBLE_EQ(selection.Statistics().DataWaste, 62.0 / 512 * 100);
}

TEST(Evaluate, UnusablePageLeavesTheStatistics) {
  TPageSizeSelection selection(Shape(5000), {});
  EXPECT_EQ(selection.Evaluate(4096), kUnusableWaste);
  EXPECT_EQ(selection.Statistics().PageSize, 0);
  EXPECT_EQ(selection.Statistics().RecordsPerPage, 0);
}

TEST(Evaluate, IndexStatisticsAndExactFits) {
  TPageSizeSelection selection(Shape(60, {Unique(10)}), {});
  selection.Evaluate(512);
  const TPageStatistics& s = selection.Statistics();
  EXPECT_EQ(s.KeysPerPage[0], 28);                      // 506 div 18
  // Waste is taken from 500 bytes, not from the 506 that give the key count: 28 entries of 18 need
  // 504, while 27 fill 486 and leave 14.
  EXPECT_DOUBLE_EQ(s.IndexWaste[0], 14.0 / 512 * 100);  // 500 mod 18
  // The two fits are the key lengths around 10 whose entries, key plus 8, divide 500 evenly:
  // entries of 10 and 20 bytes mean keys of 2 and 12.
  EXPECT_EQ(s.FitBelow[0], 2);                          // 500 = 50 * 10
  EXPECT_EQ(s.FitAbove[0], 12);                         // 500 = 25 * 20
}

TEST(Evaluate, OverallWasteOverAFileOfFullPages) {
  // n = 8, p = 42 (506 div 12): X = 336 records on 42 data and 8 index pages, with
  // 42 * 10 + 8 * 8 = 484 empty bytes.
  TPageSizeSelection selection(Shape(60, {Unique(4)}), {});
  EXPECT_DOUBLE_EQ(selection.Evaluate(512), 484.0 / 50 / 512 * 100);
  EXPECT_DOUBLE_EQ(selection.Statistics().IndexWaste[0], 8.0 / 512 * 100);
}

TEST(Select, OrdinaryFileTakesTheLeastWaste) {
  // Without indexes the waste is the data page's: 12 of 2560 bytes is the least.
  TPageSizeSelection selection(Shape(60), {});
  const TAnalyzeResult result = selection.Select();
  // 41 records of 62 bytes fill 2542 of 2554 bytes. A larger page is not better by itself: 4096
  // would leave 60 bytes empty.
  EXPECT_EQ(result.PageSize, 2560);
  EXPECT_FALSE(result.KeyOnly);
  EXPECT_EQ(selection.Statistics().PageSize, 2560);
  EXPECT_DOUBLE_EQ(selection.Statistics().OverallWaste, 12.0 / 2560 * 100);
}

TEST(Select, NeverBelowTheMinimum) {
  TPageSizeSelection selection(Shape(100, {Unique(100)}), {});
  EXPECT_GE(selection.Select().PageSize, 1024);
}

TEST(Select, RecordTooLongForAnyPageGivesZero) {
  TPageSizeSelection selection(Shape(5000, {Unique(4)}), {});
  EXPECT_EQ(selection.Select().PageSize, 0);
  // With no usable page the waste reads 0 too, so only the page size of 0 tells this case from a
  // perfect fit.
  EXPECT_EQ(selection.Statistics().OverallWaste, 0);
}

TEST(Select, KeyOnlyFile) {
  // L = 48: (P - 12) mod 48 is 4 at 1024, 2560 and 4096; 4 / 4096 is the least.
  TPageSizeSelection selection(Shape(40, {Unique(4)}), {FKeyOnly});
  ASSERT_TRUE(selection.KeyOnly());
  const TAnalyzeResult result = selection.Select();
  EXPECT_TRUE(result.KeyOnly);
  EXPECT_EQ(result.PageSize, 4096);
  EXPECT_EQ(selection.Statistics().RecordsPerPage, 85);
  EXPECT_DOUBLE_EQ(selection.Statistics().DataWaste, 4.0 / 4096 * 100);
  // The index entry holds the whole record plus 8 bytes, so the key count divides by 48 and
  // ignores the key length of 4.
  EXPECT_EQ(selection.Statistics().KeysPerPage[0], 4090 / 48);
}

TEST(Select, KeyOnlyOnlyWhenPossible) {
  struct Row {
    const char* Name;
    TRecordShape Shape;
    bool Possible;
  };
  // 253 is the longest record accepted here; one byte more rules the form out, as does a second
  // index, a variable part or no index.
  const Row rows[] = {{"OneIndex", Shape(253, {Unique(4)}), true},
                      {"RecordTooLong", Shape(254, {Unique(4)}), false},
                      {"TwoIndexes", Shape(40, {Unique(4), Unique(4)}), false},
                      {"VariablePart", Shape(40, {Unique(4)}, true), false},
                      {"NoIndex", Shape(40), false}};
  for (const Row& r : rows) {
    TPageSizeSelection selection(r.Shape, {FKeyOnly});
    EXPECT_EQ(selection.KeyOnlyPossible(), r.Possible) << r.Name;
    EXPECT_EQ(selection.Select().KeyOnly, r.Possible) << r.Name;
    EXPECT_FALSE(TPageSizeSelection(r.Shape, {}).Select().KeyOnly) << r.Name;
  }
}

TEST(RecordShapeOf, TakesLengthsAndDuplicatesFromTheDefinitions) {
  TBTRVFields fields(nullptr);
  fields.Add("Id", btInteger);
  fields.Add("Name", btString, 30);
  fields.Add("Notes", btMemo);
  fields.Add("Late", btDate, 0, 100);
  TBTRVIndexes indexes(nullptr);
  indexes.Add("ByName", 0, {Duplicates, Segmented}, "Name", 0, 0, false);
  indexes.Add("ByName", 0, {Duplicates}, "Id", 0, 0, false);
  indexes.Add("Repeat", 1, {Duplicates, RepeatDuplicates}, "Id", 0, 0, false);
  const TRecordShape shape = RecordShapeOf(fields, indexes);
  // The length is where the furthest field ends, not a sum of sizes: Late starts at 100 and takes
  // 4 bytes, with a gap before it.
  EXPECT_EQ(shape.RecordLength, 104);
  EXPECT_TRUE(shape.Variable);
  EXPECT_EQ(shape.SegmentCount, 3);
  ASSERT_EQ(shape.Indexes.size(), 2u);
  // Both ByName entries carry index number 0 and form one key, 30 + 4 = 34, so three segments make
  // two indexes.
  EXPECT_EQ(shape.Indexes[0].KeyLength, 34);
  EXPECT_TRUE(shape.Indexes[0].LinkedDuplicates);
  EXPECT_EQ(shape.Indexes[0].EntryOverhead, 12);
  // RepeatDuplicates turns linking off although Duplicates is set, so the overhead stays at 8.
  EXPECT_FALSE(shape.Indexes[1].LinkedDuplicates);
  EXPECT_EQ(shape.Indexes[1].EntryOverhead, 8);
}

TEST(RecordShapeOf, SegmentOnAMissingFieldRaises) {
  TBTRVFields fields(nullptr);
  fields.Add("Id", btInteger);
  TBTRVIndexes indexes(nullptr);
  indexes.Add("K", 0, {}, "Missing", 0, 0, false);
  try {
    RecordShapeOf(fields, indexes);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Field Missing doesn't exists");
  }
}

}  // namespace
}  // namespace btrv
