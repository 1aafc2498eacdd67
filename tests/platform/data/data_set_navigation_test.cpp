// The buffer window, navigation, Resync, bookmarks, block reads and control disabling.
#include <gtest/gtest.h>

#include <functional>

#include "platform/data/data_set.h"
#include "platform/data/data_source.h"
#include "tests/platform/data/recorder.h"

namespace btrv::test {
namespace {

// The IDs the link's rows show, read as a grid draws them.
std::vector<int> VisibleIds(TDataSet& DataSet, TDataLink& Link) {
  std::vector<int> ids;
  // Reading a row means making it the active one, so the active row is saved here and put back at
  // the end. Without that, later field reads would come from the last row of the window.
  const int active = Link.GetActiveRecord();
  for (int row = 0; row < Link.GetRecordCount(); ++row) {
    Link.SetActiveRecord(row);
    ids.push_back(CurrentId(DataSet));
  }
  Link.SetActiveRecord(active);
  return ids;
}

// Bof and Eof do not simply mean "on the first or last record". They are set by opening, First and
// Last, or by a move that finds nothing further. That is why both loops visit the record at the
// far end before they stop.
TEST(DataSetNavigation, SingleBufferWalksBothWaysWithBofEofRules) {
  auto ds = MakeNumbered(3);
  EXPECT_TRUE(ds->GetBof());
  EXPECT_FALSE(ds->GetEof());
  EXPECT_EQ(CurrentId(*ds), 1);

  std::vector<int> forward;
  while (!ds->GetEof()) {
    forward.push_back(CurrentId(*ds));
    ds->Next();
  }
  EXPECT_EQ(forward, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(CurrentId(*ds), 3) << "a failed Next stays on the last record";
  EXPECT_FALSE(ds->GetBof());

  std::vector<int> backward;
  ds->Last();
  EXPECT_TRUE(ds->GetEof());
  while (!ds->GetBof()) {
    backward.push_back(CurrentId(*ds));
    ds->Prior();
  }
  EXPECT_EQ(backward, (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(CurrentId(*ds), 1);
}

// The result is signed and counts the records really passed. From record 5 a request for 100 makes
// 5 steps to record 10; from record 7 a request for -100 makes 6 steps back to record 1 and
// returns -6.
TEST(DataSetNavigation, MoveByReturnsTheDistanceMoved) {
  auto ds = MakeNumbered(10);
  EXPECT_EQ(ds->MoveBy(4), 4);
  EXPECT_EQ(CurrentId(*ds), 5);
  EXPECT_EQ(ds->MoveBy(100), 5);
  EXPECT_TRUE(ds->GetEof());
  EXPECT_EQ(CurrentId(*ds), 10);
  EXPECT_EQ(ds->MoveBy(1), 0) << "nothing moves past the end";
  EXPECT_EQ(ds->MoveBy(-3), -3);
  EXPECT_EQ(CurrentId(*ds), 7);
  EXPECT_EQ(ds->MoveBy(-100), -6);
  EXPECT_TRUE(ds->GetBof());
}

TEST(DataSetNavigation, EmptyDataSetIsAtBothEnds) {
  auto ds = MakeNumbered(0);
  EXPECT_TRUE(ds->IsEmpty());
  EXPECT_TRUE(ds->GetBof());
  EXPECT_TRUE(ds->GetEof());
  // Moving in an empty dataset is allowed and changes nothing, and its fields read as null instead
  // of raising.
  ds->Next();
  ds->Last();
  EXPECT_TRUE(ds->GetBof() && ds->GetEof());
  EXPECT_TRUE(ds->FieldByName("ID")->GetIsNull());
}

TEST(DataSetNavigation, ScrollEventsSurroundEveryMoveAndCheckBrowseModeComesFirst) {
  auto ds = MakeNumbered(3);
  EventLog log;
  log.Attach(*ds);
  ds->Edit();
  ds->FieldByName("NAME")->SetAsString("changed");
  log.Take();
  // Leaving a changed record posts it first, so the post events come ahead of the scroll pair.
  ds->Next();
  EXPECT_EQ(log.Take(),
            (std::vector<std::string>{"BeforePost", "AfterPost", "BeforeScroll", "AfterScroll"}));
  ds->First();
  EXPECT_EQ(ds->FieldByName("NAME")->GetAsString(), "changed");
  // Drops the events of First, which also left the dataset at Bof, so the Prior below has nowhere
  // to go and AfterScroll must not follow.
  log.Take();
  ds->Prior();  // already at Bof: BeforeScroll only, the move is not attempted
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"BeforeScroll"}));
}

// A link showing 5 rows over 10 records, the way a grid would. Each test starts on record 1 at row
// 0 with an empty link log.
class GridWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ds = MakeNumbered(10);
    source.SetDataSet(ds.get());
    link.SetBufferCount(5);
    link.SetDataSource(&source);
    ds->First();
    link.Take();
  }
  // Members are destroyed in reverse order, link first and ds last, so the link is detached here
  // while the source and dataset still exist.
  void TearDown() override { link.SetDataSource(nullptr); }

  std::unique_ptr<TMemoryDataSet> ds;
  TDataSource source{nullptr};
  RecordingLink link;
};

TEST_F(GridWindow, LinkSeesAWindowOfBuffersAndMovesInsideItWithoutFetching) {
  EXPECT_EQ(link.GetRecordCount(), 5);
  EXPECT_EQ(VisibleIds(*ds, link), (std::vector<int>{1, 2, 3, 4, 5}));
  // The window holds records 1 to 5, so four Next calls just move the active row from 0 to 4. The
  // fifth has to read record 6, which shifts the window by one and keeps the active row at 4.
  const int fetches = ds->FetchCount();
  for (int i = 0; i < 4; ++i) ds->Next();
  EXPECT_EQ(ds->FetchCount(), fetches) << "records 2..5 are already buffered";
  EXPECT_EQ(link.GetActiveRecord(), 4);
  EXPECT_EQ(CurrentId(*ds), 5);

  link.Take();
  ds->Next();
  EXPECT_EQ(link.Take(), (std::vector<std::string>{"CheckBrowseMode", "DataSetScrolled"}));
  EXPECT_EQ(link.LastScroll, 1);
  EXPECT_EQ(link.GetActiveRecord(), 4);
  EXPECT_EQ(VisibleIds(*ds, link), (std::vector<int>{2, 3, 4, 5, 6}));

  ds->Last();
  EXPECT_EQ(VisibleIds(*ds, link), (std::vector<int>{6, 7, 8, 9, 10}));
  EXPECT_EQ(link.GetActiveRecord(), 4);
  // Last left the window on 6 to 10 with row 4 active. Four steps back reach record 6 on row 0
  // inside the window; the next one scrolls it the other way and brings in record 5.
  for (int i = 0; i < 4; ++i) ds->Prior();
  EXPECT_EQ(link.GetActiveRecord(), 0);
  ds->Prior();
  EXPECT_EQ(link.LastScroll, -1);
  EXPECT_EQ(VisibleIds(*ds, link), (std::vector<int>{5, 6, 7, 8, 9}));
}

TEST_F(GridWindow, ShrinkingAndGrowingTheWindowKeepsTheActiveRecord) {
  ds->MoveBy(4);
  // Record 5 is on row 4, which a window of two rows does not have, so the window must slide to
  // keep that record active instead of cutting off its end.
  link.SetBufferCount(2);
  EXPECT_EQ(CurrentId(*ds), 5);
  EXPECT_EQ(link.GetRecordCount(), 2);
  link.SetBufferCount(8);
  EXPECT_EQ(CurrentId(*ds), 5);
  EXPECT_EQ(link.GetRecordCount(), 8);
  // These steps check that the cursor and the resized buffers still agree: 5 to 6, then back over
  // 5 to 4.
  ds->Next();
  EXPECT_EQ(CurrentId(*ds), 6);
  ds->Prior();
  ds->Prior();
  EXPECT_EQ(CurrentId(*ds), 4);
}

TEST_F(GridWindow, ResyncCentresOnlyWhenAsked) {
  ds->MoveBy(7);  // record 8, shown on the last row
  ASSERT_EQ(link.GetActiveRecord(), 4);
  // Resync reads the record the cursor stands on; callers put it there first.
  ds->UpdateCursorPos();
  ds->Resync(TResyncMode{});
  EXPECT_EQ(CurrentId(*ds), 8);
  EXPECT_EQ(link.GetActiveRecord(), 4);
  ds->UpdateCursorPos();
  // The middle of five rows is row 2. With record 8 there, two rows go before it and two after,
  // giving 6 to 10.
  ds->Resync(TResyncMode{rmCenter});
  EXPECT_EQ(CurrentId(*ds), 8);
  EXPECT_EQ(link.GetActiveRecord(), 2);
  EXPECT_EQ(VisibleIds(*ds, link), (std::vector<int>{6, 7, 8, 9, 10}));
}

TEST(DataSetResync, ExactModeRaisesWhenTheRecordIsGoneOtherwiseTakesItsNeighbour) {
  auto ds = MakeNumbered(4);
  ds->SetName("People");
  ds->MoveBy(1);  // record 2
  // RemoveStored counts from zero, so 1 is record 2, the current one. It goes without the dataset
  // being told, and its buffer still shows it until a Resync.
  ds->RemoveStored(1);
  try {
    ds->Resync(TResyncMode{rmExact});
    FAIL() << "expected Record not found";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "People: Record not found");
  }
  // Without rmExact the next record stands in for the missing one, so 3 becomes current. The
  // failed exact attempt did not prevent this second one.
  ds->Resync(TResyncMode{});
  EXPECT_EQ(CurrentId(*ds), 3);

  ds->Last();
  // The store now holds 1, 3, 4, and index 2 is record 4. It has no successor, so Resync falls
  // back to the previous record, 3.
  ds->RemoveStored(2);  // the last record
  ds->Resync(TResyncMode{});
  EXPECT_EQ(CurrentId(*ds), 3);
  // Removing index 0 twice takes out records 1 and 3. A Resync that finds nothing at all leaves an
  // empty dataset and does not raise.
  ds->RemoveStored(0);
  ds->RemoveStored(0);
  ds->Resync(TResyncMode{});
  EXPECT_TRUE(ds->IsEmpty());
}

struct ResyncCase {
  const char* Name;
  TResyncMode Mode;
  bool RemoveAll;  // every record disappears behind the framework's back first
  friend void PrintTo(const ResyncCase& C, std::ostream* Out) { *Out << C.Name; }
};

class DataSetResyncNotifies : public ::testing::TestWithParam<ResyncCase> {};

// Whatever the mode, the link gets a single DataSetChanged and no scroll event, even when the
// dataset turns out to be empty.
TEST_P(DataSetResyncNotifies, LinksHearADataSetChange) {
  const ResyncCase& c = GetParam();
  LinkedDataSet<> linked(3);
  auto& ds = linked.ds;
  RecordingLink& link = linked.link;
  ds->Next();
  // Puts the cursor on record 2 before anything is removed, since Resync starts from where the
  // cursor stands.
  ds->UpdateCursorPos();
  if (c.RemoveAll) {
    while (ds->StoredCount() > 0) ds->RemoveStored(0);
  }
  link.Take();
  ds->Resync(c.Mode);
  EXPECT_EQ(link.Take(), (std::vector<std::string>{"DataSetChanged"}));
  EXPECT_EQ(ds->IsEmpty(), c.RemoveAll);
}

INSTANTIATE_TEST_SUITE_P(Modes, DataSetResyncNotifies,
                         ::testing::Values(ResyncCase{"KeepRow", TResyncMode{}, false},
                                           ResyncCase{"Centre", TResyncMode{rmCenter}, false},
                                           ResyncCase{"Exact", TResyncMode{rmExact, rmCenter},
                                                      false},
                                           ResyncCase{"TurnsEmpty", TResyncMode{}, true}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Checks both forms of bookmark. A TBookmark must be handed to FreeBookmark, while a TBookmarkStr
// is an ordinary value.
TEST(DataSetBookmarks, BookmarksReturnToTheirRecordUntilItIsDeleted) {
  auto ds = MakeNumbered(5);
  ds->MoveBy(2);
  TBookmark third = ds->GetBookmark();
  const TBookmarkStr third_text = ds->GetBookmarkStr();
  ds->Last();
  TBookmark fifth = ds->GetBookmark();
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(third_text.size(), 4u);

  ds->GotoBookmark(third);
  EXPECT_EQ(CurrentId(*ds), 3);
  ds->First();
  ds->SetBookmarkStr(third_text);
  EXPECT_EQ(CurrentId(*ds), 3);
  EXPECT_LT(ds->CompareBookmarks(third, fifth), 0);
  EXPECT_GT(ds->CompareBookmarks(fifth, third), 0);
  EXPECT_EQ(ds->CompareBookmarks(third, third), 0);

  // SetBookmarkStr above made record 3 current, so that is the one deleted. The bookmark of record
  // 5 stays valid although the record is now fourth: a bookmark follows its record, not its
  // position.
  ds->Delete();  // record 3
  EXPECT_FALSE(ds->BookmarkValid(third));
  EXPECT_TRUE(ds->BookmarkValid(fifth));
  EXPECT_THROW(ds->GotoBookmark(third), EDatabaseError);
  // A bookmark whose record is gone still has to be freed.
  ds->FreeBookmark(third);
  ds->FreeBookmark(fifth);

  // There is no record to mark here, so GetBookmark returns nullptr, which callers must expect.
  auto empty = MakeNumbered(0);
  EXPECT_EQ(empty->GetBookmark(), nullptr);
  EXPECT_EQ(empty->GetBookmarkStr(), "");
}

TEST(DataSetBlockRead, EnteringSuspendsNotificationsLeavingResumesThem) {
  LinkedDataSet<> linked(6);
  auto& ds = linked.ds;
  RecordingLink& link = linked.link;
  link.Take();

  // The link hears CheckBrowseMode on entry, then nothing of the moves. Leaving sends one
  // DataSetChanged to make up for them all.
  ds->SetBlockReadSize(3);
  EXPECT_EQ(link.Take(), (std::vector<std::string>{"CheckBrowseMode"}));
  EXPECT_EQ(ds->GetState(), dsBlockRead);
  EXPECT_EQ(linked.source.GetState(), dsBrowse) << "controls do not see the block-read state";
  ds->Next();
  ds->Next();
  EXPECT_EQ(CurrentId(*ds), 3);
  EXPECT_TRUE(link.Take().empty());

  ds->SetBlockReadSize(0);
  EXPECT_EQ(ds->GetState(), dsBrowse);
  EXPECT_EQ(link.Take(), (std::vector<std::string>{"DataSetChanged"}));

  ds->SetBlockReadSize(2);
  // Edit ends the block read by itself, and the size drops to 0, so the caller has to set it again
  // to go on reading in blocks.
  ds->Edit();
  EXPECT_EQ(ds->GetState(), dsEdit);
  EXPECT_EQ(ds->GetBlockReadSize(), 0) << "editing leaves the block-read state";
  ds->Cancel();
  link.SetDataSource(nullptr);

  ds->Close();
  try {
    ds->SetBlockReadSize(1);
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Cannot perform this operation on a closed dataset");
  }
}

// DisableControls nests: events are held back until EnableControls has been called as many times.
TEST(DataSetControls, DisabledControlsHearNothingUntilTheLastEnable) {
  LinkedDataSet<> linked(5);
  auto& ds = linked.ds;
  RecordingLink& link = linked.link;
  link.Take();

  ds->DisableControls();
  ds->DisableControls();
  EXPECT_TRUE(ds->ControlsDisabled());
  ds->Next();
  ds->Edit();
  ds->FieldByName("NAME")->SetAsString("x");
  ds->EnableControls();
  EXPECT_TRUE(link.Take().empty()) << "one DisableControls is still in force";
  EXPECT_EQ(linked.source.GetState(), dsBrowse);
  ds->EnableControls();
  EXPECT_FALSE(ds->ControlsDisabled());
  // The edit began while the controls were disabled, so the source catches up with the state
  // first, giving Editing, and a single DataSetChanged then covers both the move and the new
  // value.
  EXPECT_EQ(link.Take(), (std::vector<std::string>{"Editing", "DataSetChanged"}));
  EXPECT_EQ(linked.source.GetState(), dsEdit);
  ds->EnableControls();  // unbalanced: ignored
  EXPECT_FALSE(ds->ControlsDisabled());
  ds->Cancel();
  link.SetDataSource(nullptr);
}

// What the last EnableControls sends for a change made while the controls were disabled.
struct DisabledChangeCase {
  const char* Name;
  // Takes an EventDataSet because some of the cases send a DataEvent directly.
  std::function<void(EventDataSet&)> Change;
  std::vector<std::string> Expected;
  friend void PrintTo(const DisabledChangeCase& C, std::ostream* Out) { *Out << C.Name; }
};

class DataSetEnableControls : public ::testing::TestWithParam<DisabledChangeCase> {};

// The last EnableControls sends one event that sums up what was held back, so a link does not get
// a replay of the single changes.
TEST_P(DataSetEnableControls, SendsTheKindOfChangeThatWasSuppressed) {
  const DisabledChangeCase& c = GetParam();
  LinkedDataSet<EventDataSet> linked(3);
  auto& ds = linked.ds;
  RecordingLink& link = linked.link;
  link.Take();

  ds->DisableControls();
  c.Change(*ds);
  EXPECT_TRUE(link.Take().empty());
  ds->EnableControls();
  EXPECT_EQ(link.Take(), c.Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, DataSetEnableControls,
    ::testing::Values(
        DisabledChangeCase{"Scroll", [](EventDataSet& D) { D.Next(); }, {"DataSetChanged"}},
        DisabledChangeCase{
            "Layout", [](EventDataSet& D) { D.DataEvent(deLayoutChange, 0); }, {"LayoutChanged"}},
        DisabledChangeCase{"LayoutThenScroll",
                           [](EventDataSet& D) {
                             // A layout change outranks the scroll that follows it: the link is
                             // told LayoutChanged alone, not DataSetChanged as well.
                             D.DataEvent(deLayoutChange, 0);
                             D.Next();
                           },
                           {"LayoutChanged"}},
        DisabledChangeCase{"Reopen",
                           [](EventDataSet& D) {
                             // The dataset is open again by the time controls are enabled, so the
                             // link hears of a new layout and not of the close in between. A Close
                             // without an Open is reported as Inactive.
                             D.Close();
                             D.Open();
                           },
                           {"LayoutChanged"}},
        DisabledChangeCase{"Close", [](EventDataSet& D) { D.Close(); }, {"Inactive"}}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(DataSetControls, RefreshRereadsTheRecordAndFiresAfterRefresh) {
  auto ds = MakeNumbered(3);
  EventLog log;
  log.Attach(*ds);
  ds->Next();
  log.Take();
  // The position on record 2 is kept, so AfterRefresh fires without any scroll events.
  ds->Refresh();
  EXPECT_EQ(CurrentId(*ds), 2);
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"AfterRefresh"}));
}

}  // namespace
}  // namespace btrv::test
