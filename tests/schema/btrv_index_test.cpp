/*
 * Exercises indexes made of key segments, and the collection that finds, names and copies them.
 * Adding under an existing name appends a segment to that index instead of creating a second one.
 * Flags live on two levels: the index keeps those common to the whole key, while a segment
 * combines its own flags with the common ones its index has when the segment's flags are set.
 * Several tests check that a refused call leaves everything as it was. The last test covers a
 * small separate collection of file names.
 */
#include "schema/btrv_index.h"

#include <gtest/gtest.h>

#include "tests/support/raised.h"

namespace btrv {
namespace {

using testing::MessageOf;

// As the collection keeps the owner's address, the owner is declared first and so outlives it.
class IndexesTest : public ::testing::Test {
 protected:
  TComponent owner_{nullptr};
  TBTRVIndexes indexes_{&owner_};
};

// An index over several fields is built with one Add per field under the same name. Each call
// returns the same index, appends a segment and extends the field list, here from A to A;B.
TEST_F(IndexesTest, RepeatedAddBuildsOneMultiSegmentIndex) {
  TBTRVIndex* first = indexes_.Add("ByAB", 0, {Duplicates, Segmented}, "A", 0, 0, false);
  TBTRVIndex* again = indexes_.Add("ByAB", 0, {Duplicates}, "B", 0, 0, false);
  EXPECT_EQ(first, again);
  ASSERT_EQ(indexes_.GetCount(), 1);
  EXPECT_EQ(first->GetFields(), "A;B");
  // Segmented stays on the segment and is left out of the index's own flags.
  EXPECT_EQ(first->GetIndexFlags(), TBTIIndexFlags{Duplicates});
  TBTRVSegments* segments = first->GetSegments();
  ASSERT_EQ(segments->GetCount(), 2);
  EXPECT_EQ(segments->GetItem(0)->GetField(), "A");
  EXPECT_EQ(segments->GetItem(0)->GetFlags(), (TBTIIndexFlags{Segmented, Duplicates}));
  EXPECT_EQ(segments->GetItem(1)->GetField(), "B");
  EXPECT_EQ(segments->GetItem(1)->GetFlags(), TBTIIndexFlags{Duplicates});
}

// Number, index flags and ACS belong to the index, so the last call wins: 1 becomes 4 and 0
// becomes 2. Null value and auto-increment belong to the segment and stay as given for each field.
TEST_F(IndexesTest, AddTakesTheLatestNumberFlagsAndSequence) {
  indexes_.Add("K", 1, {Modifiable, Segmented}, "A", 0x20, 0, true);
  TBTRVIndex* index = indexes_.Add("K", 4, {Duplicates}, "B", 0, 2, false);
  EXPECT_EQ(index->GetName(), "K");
  EXPECT_EQ(index->GetNumber(), 4);
  EXPECT_EQ(index->GetIndexFlags(), TBTIIndexFlags{Duplicates});
  EXPECT_EQ(index->GetACS(), 2);
  // The first segment keeps the index flags it was given.
  const TBTRVSegment* a = index->GetSegments()->GetItem(0);
  EXPECT_EQ(a->GetFlags(), (TBTIIndexFlags{Modifiable, Segmented}));
  EXPECT_EQ(a->GetNullValue(), 0x20);
  EXPECT_TRUE(a->GetAutoIncrement());
  EXPECT_FALSE(index->GetSegments()->GetItem(1)->GetAutoIncrement());
  // Names compare exactly: another spelling is another index.
  indexes_.Add("k", 5, {}, "C", 0, 0, false);
  EXPECT_EQ(indexes_.GetCount(), 2);
}

// The segment keeps all the given flags, but the index keeps just the common ones. Descending,
// CaseInsensitive, BExtended and BAlternate describe a single segment and are filtered out.
TEST_F(IndexesTest, FlagsSplitBetweenIndexAndSegment) {
  const TBTIIndexFlags given{Modifiable,      BNull,     RepeatDuplicates, Descending,
                             CaseInsensitive, BExtended, BAlternate};
  TBTRVIndex* index = indexes_.Add("X", 0, given, "A", 0, 0, false);
  EXPECT_EQ(index->GetIndexFlags(), (TBTIIndexFlags{Modifiable, BNull, RepeatDuplicates}));
  EXPECT_EQ(index->GetSegments()->GetItem(0)->GetFlags(), given);
}

// Arguments have to be checked before anything is created or changed. Otherwise a refused Add
// could leave an empty index behind, or an existing one with a new number but no new segment.
TEST_F(IndexesTest, RefusedAddChangesNothing) {
  EXPECT_EQ(MessageOf([&] { indexes_.Add("X", 0, {}, "", 0, 0, false); }),
            "AField is empty string");
  EXPECT_EQ(MessageOf([&] {
              indexes_.Add("X", 0, {BNull, BNullAnySegment}, "A", 0, 0, false);
            }),
            "SetIndexFlags");
  EXPECT_EQ(indexes_.GetCount(), 0);

  // The same refusals against an existing index: the number stays 3 and not 7, ACS stays 1 and not
  // 2, and no segment is added.
  TBTRVIndex* index = indexes_.Add("X", 3, {Duplicates}, "A", 0, 1, false);
  EXPECT_EQ(MessageOf([&] {
              indexes_.Add("X", 7, {BNull, BNullAnySegment}, "B", 0, 2, false);
            }),
            "SetIndexFlags");
  EXPECT_EQ(MessageOf([&] { indexes_.Add("X", 7, {}, "", 0, 2, false); }),
            "AField is empty string");
  EXPECT_EQ(index->GetNumber(), 3);
  EXPECT_EQ(index->GetACS(), 1);
  EXPECT_EQ(index->GetIndexFlags(), TBTIIndexFlags{Duplicates});
  EXPECT_EQ(index->GetSegments()->GetCount(), 1);
  EXPECT_EQ(index->GetFields(), "A");
}

// BNull and BNullAnySegment exclude each other. Asking for both raises and keeps the old flags,
// while asking for one replaces the whole set, so moving from one to the other takes a single
// call.
TEST_F(IndexesTest, SetIndexFlagsKeepsCommonFlagsAndRefusesBothNullKinds) {
  TBTRVIndex* index = indexes_.Add();
  index->SetIndexFlags({Duplicates, Segmented, BNullAnySegment, KeyOnly});
  EXPECT_EQ(index->GetIndexFlags(), (TBTIIndexFlags{Duplicates, BNullAnySegment}));
  EXPECT_EQ(MessageOf([&] { index->SetIndexFlags({BNull, BNullAnySegment}); }), "SetIndexFlags");
  EXPECT_EQ(index->GetIndexFlags(), (TBTIIndexFlags{Duplicates, BNullAnySegment}));
  index->SetIndexFlags({BNull, Modifiable});
  EXPECT_EQ(index->GetIndexFlags(), (TBTIIndexFlags{BNull, Modifiable}));
}

TEST_F(IndexesTest, SegmentFlagsTakeTheIndexFlagsOfTheMomentTheyAreSet) {
  TBTRVIndex* index = indexes_.Add();
  index->SetIndexFlags({Modifiable});
  TBTRVSegment* segment = index->GetSegments()->Add();
  segment->SetFlags({Duplicates, Descending, Segmented});
  // The common flags in the argument are ignored in favour of the index's own: Duplicates is
  // dropped, Modifiable comes from the index, and Descending and Segmented are kept.
  EXPECT_EQ(segment->GetFlags(), (TBTIIndexFlags{Modifiable, Descending, Segmented}));
  EXPECT_EQ(segment->GetOwnerIndex(), index);

  // Changing the index does not reach into existing segments. They show the old common flags until
  // their own flags are set again.
  index->SetIndexFlags({Duplicates});
  EXPECT_EQ(segment->GetFlags(), (TBTIIndexFlags{Modifiable, Descending, Segmented}));
  // Looks like a no-op but refreshes the segment: Modifiable gives way to Duplicates, which the
  // index has now.
  segment->SetFlags(segment->GetFlags());
  EXPECT_EQ(segment->GetFlags(), (TBTIIndexFlags{Duplicates, Descending, Segmented}));

  TBTRVSegments loose(nullptr);
  TBTRVSegment* alone = loose.Add("F", {Duplicates, CaseInsensitive}, 0, false);
  // Without an owning index there are no common flags to take, so Duplicates is dropped and just
  // the segment's own flag remains.
  EXPECT_EQ(alone->GetFlags(), TBTIIndexFlags{CaseInsensitive});
  EXPECT_EQ(loose.GetOwner(), nullptr);
}

// Adding a bare segment leaves the field list alone. The next Add with a field name rebuilds the
// list from all segments, and the unnamed one in the middle becomes the empty entry in A;;C.
TEST_F(IndexesTest, SegmentAddRebuildsTheIndexFields) {
  TBTRVIndex* index = indexes_.Add("X", 0, {}, "A", 0, 0, false);
  index->GetSegments()->Add();
  EXPECT_EQ(index->GetFields(), "A");
  index->GetSegments()->Add("C", {}, 0, false);
  EXPECT_EQ(index->GetFields(), "A;;C");
  EXPECT_EQ(index->GetSegments()->GetOwner(), index);
  EXPECT_EQ(indexes_.GetOwner(), &owner_);
}

TEST_F(IndexesTest, NamesAreUniqueExactly) {
  TBTRVIndex* a = indexes_.Add("ByName", 0, {}, "A", 0, 0, false);
  TBTRVIndex* b = indexes_.Add("Other", 1, {}, "B", 0, 0, false);
  EXPECT_EQ(MessageOf([&] { b->SetName("ByName"); }), "Index with name ByName already exists.");
  EXPECT_EQ(b->GetName(), "Other");
  // Giving an index the name it already has is not a clash with itself.
  b->SetName("Other");
  b->SetName("BYNAME");
  EXPECT_EQ(b->GetName(), "BYNAME");
  // Uniqueness is exact but lookup ignores case, so byname matches both ByName and BYNAME, and the
  // first in the collection is returned.
  EXPECT_EQ(indexes_.IndexByName("byname"), a);
  EXPECT_EQ(indexes_.IndexByName("ByName"), a);
  EXPECT_EQ(MessageOf([&] { indexes_.IndexByName("Missing"); }),
            "Can't find index with name Missing.");

  // Unnamed indexes do not clash with each other.
  indexes_.Add();
  indexes_.Add()->SetName("");
  // The two named indexes and the two unnamed ones.
  EXPECT_EQ(indexes_.GetCount(), 4);
}

// A number is turned into a name in three steps: the name of an index with that number, then the
// entry in the name map, then the number itself as text. A number nobody knows, even -1, therefore
// still gives a result.
TEST_F(IndexesTest, IndexNamesComeFromTheIndexThenTheNameMapThenTheNumber) {
  EXPECT_EQ(indexes_.GetIndexName(3), "3");
  indexes_.SetIndexName(3, "ByDate");
  EXPECT_EQ(indexes_.GetIndexName(3), "ByDate");
  EXPECT_EQ(indexes_.GetIndexName(-1), "-1");

  TBTRVIndex* unnamed = indexes_.Add();
  unnamed->SetNumber(3);
  // An index without a name does not hide the map entry for its number.
  EXPECT_EQ(indexes_.GetIndexName(3), "ByDate");
  unnamed->SetName("Own");
  EXPECT_EQ(indexes_.GetIndexName(3), "Own");

  // Renames the index with the number and records the name.
  indexes_.SetIndexName(3, "Renamed");
  EXPECT_EQ(unnamed->GetName(), "Renamed");
  indexes_.Clear();
  // The map lives apart from the indexes, so the recorded name survives Clear.
  EXPECT_EQ(indexes_.GetIndexName(3), "Renamed");

  // An empty name drops the entry.
  indexes_.SetIndexName(3, "");
  EXPECT_EQ(indexes_.GetIndexName(3), "3");
}

// The index is renamed before the map is written. If the rename raises, the map must still hold
// the old name, which becomes visible once Clear has removed the indexes.
TEST_F(IndexesTest, RefusedRenameLeavesTheNameMapAlone) {
  indexes_.Add("First", 0, {}, "A", 0, 0, false);
  indexes_.Add("Second", 1, {}, "B", 0, 0, false);
  indexes_.SetIndexName(1, "Second");
  EXPECT_EQ(MessageOf([&] { indexes_.SetIndexName(1, "First"); }),
            "Index with name First already exists.");
  indexes_.Clear();
  EXPECT_EQ(indexes_.GetIndexName(1), "Second");
}

TEST_F(IndexesTest, NumberOfSegmentsCountsAllIndexes) {
  EXPECT_EQ(indexes_.NumberOfSegments(), 0);
  indexes_.Add("X", 0, {}, "A", 0, 0, false);
  indexes_.Add("X", 0, {}, "B", 0, 0, false);
  for (const char* f : {"C", "D", "E"}) indexes_.Add("Y", 1, {}, f, 0, 0, false);
  // Two segments in X and three in Y, although there are just two indexes.
  EXPECT_EQ(indexes_.NumberOfSegments(), 5);
}

TEST_F(IndexesTest, DisplayNamesAreTheNamesOrTheItemDefaults) {
  TBTRVIndex* index = indexes_.Add();
  EXPECT_EQ(index->GetDisplayName(), "TBTRVIndex");
  index->SetName("Primary");
  EXPECT_EQ(index->GetDisplayName(), "Primary");
  TBTRVSegment* segment = index->GetSegments()->Add();
  EXPECT_EQ(segment->GetDisplayName(), "TBTRVSegment");
  segment->SetField("CUSTNO");
  EXPECT_EQ(segment->GetDisplayName(), "CUSTNO");
}

// Two indexes: "Primary" (number 0, Modifiable, ACS 1) on ID, "ByName" (number 2) on
// LAST;FIRST.
void FillTwoIndexes(TBTRVIndexes& Indexes) {
  // Descending is a segment flag, so the index itself ends up with just Modifiable.
  Indexes.Add("Primary", 0, {Modifiable, Descending}, "ID", 0, 1, true);
  Indexes.Add("ByName", 2, {Duplicates, Segmented}, "LAST", 0x20, 0, false);
  Indexes.Add("ByName", 2, {Duplicates}, "FIRST", 0x20, 0, false);
}

// Copies into a separate collection, because the same name could not be used twice within one.
TEST_F(IndexesTest, IndexAssignIntoAnotherCollectionTakesTheNewIndexFlags) {
  FillTwoIndexes(indexes_);
  TBTRVIndexes other(nullptr);
  TBTRVIndex* copy = other.Add();
  copy->Assign(indexes_.GetItem(0));
  EXPECT_EQ(copy->GetName(), "Primary");
  EXPECT_EQ(copy->GetNumber(), 0);
  EXPECT_EQ(copy->GetACS(), 1);
  EXPECT_EQ(copy->GetFields(), "ID");
  EXPECT_EQ(copy->GetIndexFlags(), TBTIIndexFlags{Modifiable});
  ASSERT_EQ(copy->GetSegments()->GetCount(), 1);
  const TBTRVSegment* segment = copy->GetSegments()->GetItem(0);
  // Modifiable reaches the segment through its index, so the index flags have to be set before the
  // segments are copied.
  EXPECT_EQ(segment->GetFlags(), (TBTIIndexFlags{Modifiable, Descending}));
  EXPECT_EQ(segment->GetField(), "ID");
  EXPECT_TRUE(segment->GetAutoIncrement());

  TBTRVIndex* mirrored = other.Add();
  indexes_.GetItem(1)->AssignTo(mirrored);
  EXPECT_EQ(mirrored->GetFields(), "LAST;FIRST");
  EXPECT_EQ(mirrored->GetSegments()->GetItem(1)->GetNullValue(), 0x20);
}

// Here source and target share a collection, so taking over the name Primary would break
// uniqueness. The refusal has to come before the number, flags or segments are touched.
TEST_F(IndexesTest, IndexAssignWithAClashingNameChangesNothing) {
  FillTwoIndexes(indexes_);
  TBTRVIndex* by_name = indexes_.GetItem(1);
  EXPECT_EQ(MessageOf([&] { by_name->Assign(indexes_.GetItem(0)); }),
            "Index with name Primary already exists.");
  EXPECT_EQ(by_name->GetName(), "ByName");
  EXPECT_EQ(by_name->GetNumber(), 2);
  EXPECT_EQ(by_name->GetFields(), "LAST;FIRST");
  EXPECT_EQ(by_name->GetIndexFlags(), TBTIIndexFlags{Duplicates});
  EXPECT_EQ(by_name->GetSegments()->GetCount(), 2);

  // Assigning an index to itself must neither raise over its own name nor lose or double its two
  // segments.
  by_name->Assign(by_name);
  EXPECT_EQ(by_name->GetSegments()->GetCount(), 2);
}

TEST_F(IndexesTest, CollectionAssignCopiesIndexesButNotTheNameMap) {
  FillTwoIndexes(indexes_);
  indexes_.SetIndexName(7, "Mapped");
  TBTRVIndexes copy(nullptr);
  copy.Add("Stale", 9, {}, "Z", 0, 0, false);
  // The existing index Stale is replaced, not merged with the copied ones.
  copy.Assign(&indexes_);
  ASSERT_EQ(copy.GetCount(), 2);
  EXPECT_EQ(copy.GetItem(0)->GetName(), "Primary");
  EXPECT_EQ(copy.GetItem(1)->GetName(), "ByName");
  EXPECT_EQ(copy.GetItem(1)->GetSegments()->GetItem(0)->GetFlags(),
            (TBTIIndexFlags{Duplicates, Segmented}));
  // One segment from Primary and two from ByName.
  EXPECT_EQ(copy.NumberOfSegments(), 3);
  // The map entry stays with the source, so the copy falls back to the number as text.
  EXPECT_EQ(copy.GetIndexName(7), "7");

  TBTRVIndexes mirrored(nullptr);
  indexes_.AssignTo(&mirrored);
  EXPECT_EQ(mirrored.NumberOfSegments(), 3);

  // Self-assignment must not empty the collection before it is read.
  indexes_.Assign(&indexes_);
  EXPECT_EQ(indexes_.NumberOfSegments(), 3);

  // Unnamed indexes copy too.
  TBTRVIndexes unnamed(nullptr);
  unnamed.Add();
  unnamed.Add();
  copy.Assign(&unnamed);
  EXPECT_EQ(copy.GetCount(), 2);
}

// Copied segments adapt to the index they arrive in: Duplicates from the source index is replaced
// by BNull from the target, while Segmented travels with its segment.
TEST_F(IndexesTest, SegmentsAssignTakeTheTargetIndexFlags) {
  FillTwoIndexes(indexes_);
  TBTRVIndexes other(nullptr);
  TBTRVIndex* target = other.Add();
  target->SetIndexFlags({BNull});
  target->GetSegments()->Assign(indexes_.GetItem(1)->GetSegments());
  ASSERT_EQ(target->GetSegments()->GetCount(), 2);
  EXPECT_EQ(target->GetSegments()->GetItem(0)->GetFlags(), (TBTIIndexFlags{BNull, Segmented}));
  EXPECT_EQ(target->GetSegments()->GetItem(1)->GetFlags(), TBTIIndexFlags{BNull});
  EXPECT_EQ(target->GetSegments()->GetItem(1)->GetField(), "FIRST");
}

// Covers both ways of copying, the whole collection and a single item, and the refusal of an item
// of another class.
TEST(ACSTest, AssignCopiesTheFileNames) {
  TComponent owner(nullptr);
  TACS acs(&owner);
  acs.Add()->SetFileName("/data/upper.alt");
  acs.Add()->SetFileName("/data/sl.alt");
  EXPECT_EQ(acs.GetOwner(), &owner);

  TACS copy(nullptr);
  copy.Assign(&acs);
  ASSERT_EQ(copy.GetCount(), 2);
  EXPECT_EQ(copy.GetItem(1)->GetFileName(), "/data/sl.alt");

  TACSItem* item = copy.Add();
  acs.GetItem(0)->AssignTo(item);
  EXPECT_EQ(item->GetFileName(), "/data/upper.alt");

  TBTRVIndexes indexes(nullptr);
  EXPECT_EQ(MessageOf([&] { item->Assign(indexes.Add()); }),
            "Cannot assign a TBTRVIndex to a TACSItem");
  // The refused assignment leaves the file name copied earlier in place.
  EXPECT_EQ(item->GetFileName(), "/data/upper.alt");
}

}  // namespace
}  // namespace btrv
