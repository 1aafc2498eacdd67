// Data sources, data links, the master link and linked-dataset chains.
#include <gtest/gtest.h>

#include "platform/data/data_set.h"
#include "platform/data/data_source.h"
#include "tests/platform/data/recorder.h"

#include <utility>

namespace btrv::test {
namespace {

using Calls = std::vector<std::string>;

TEST(DataSource, PassesEventsToLinksAndFiresItsOwnEvents) {
  auto ds = MakeNumbered(3);
  // The dataset is closed before the wiring, so the source and the link see the opening from its
  // start.
  ds->Close();
  TDataSource source(nullptr);
  RecordingLink link;
  std::vector<std::string> events;
  source.SetOnStateChange([&](TObject*) { events.push_back("StateChange"); });
  source.SetOnDataChange([&](TObject*, TField* Field) {
    events.push_back(Field == nullptr ? "DataChange" : "DataChange:" + Field->GetFieldName());
  });
  source.SetOnUpdateData([&](TObject*) { events.push_back("UpdateData"); });
  source.SetDataSet(ds.get());
  link.SetDataSource(&source);
  EXPECT_FALSE(link.GetActive());

  // The link hears of the opening once, while the source fires two events of its own, the state
  // change before the data change.
  ds->Open();
  EXPECT_EQ(source.GetState(), dsBrowse);
  EXPECT_EQ(link.Take(), (Calls{"Active"}));
  EXPECT_EQ(events, (std::vector<std::string>{"StateChange", "DataChange"}));
  events.clear();

  ds->Next();
  ds->Edit();
  ds->FieldByName("NAME")->SetAsString("x");
  ds->FieldByName("NAME")->FocusControl();
  ds->Post();
  // Next gives the first two calls. Edit gives CheckBrowseMode, Editing and a RecordChanged, the
  // assignment gives the second RecordChanged, and Post gives the last four, starting with
  // UpdateData so that controls can hand over pending input before the record is stored.
  EXPECT_EQ(link.Take(), (Calls{"CheckBrowseMode", "DataSetScrolled", "CheckBrowseMode", "Editing",
                                "RecordChanged", "RecordChanged", "FocusControl", "UpdateData",
                                "CheckBrowseMode", "NotEditing", "DataSetChanged"}));
  ASSERT_EQ(link.ChangedFields.size(), 3u);
  EXPECT_EQ(link.ChangedFields[0], nullptr) << "entering edit is a record change";
  EXPECT_EQ(link.ChangedFields[1], ds->FieldByName("NAME"));
  // The same steps seen from the source: one DataChange for Next, a StateChange and DataChange for
  // Edit, DataChange:NAME for the assignment, and the last three for Post. FocusControl fires no
  // event here.
  EXPECT_EQ(events,
            (std::vector<std::string>{"DataChange", "StateChange", "DataChange", "DataChange:NAME",
                                      "UpdateData", "StateChange", "DataChange"}));

  // To its links a disabled source looks like a closed dataset. The dataset itself stays open and
  // can move, but the link hears nothing of it.
  source.SetEnabled(false);
  EXPECT_EQ(source.GetState(), dsInactive);
  EXPECT_EQ(link.Take(), (Calls{"Inactive"}));
  ds->Next();
  EXPECT_TRUE(link.Take().empty());
  source.SetEnabled(true);
  EXPECT_EQ(link.Take(), (Calls{"Active"}));

  ds->Close();
  EXPECT_EQ(link.Take(), (Calls{"Inactive"}));
  link.SetDataSource(nullptr);
}

// A link that only draws records, as a plain control does.
class RecordOnlyLink : public TDataLink {
 public:
  // One entry for each call; a null entry stands for the whole record and not for a single field.
  std::vector<TField*> Changes;

 protected:
  void RecordChanged(TField* Field) override { Changes.push_back(Field); }
};

TEST(DataSource, LayoutChangeReachesLinksAsLayoutChanged) {
  auto ds = MakeNumbered<EventDataSet>(2);
  TDataSource source(nullptr);
  RecordingLink link;
  RecordOnlyLink plain;
  source.SetDataSet(ds.get());
  link.SetDataSource(&source);
  plain.SetDataSource(&source);
  int data_changes = 0;
  source.SetOnDataChange([&](TObject*, TField* Field) {
    // A layout change concerns no single field, so the handler gets null.
    EXPECT_EQ(Field, nullptr);
    ++data_changes;
  });
  // Attaching the link has already recorded calls; they are dropped so that the next Take shows
  // the layout change alone.
  link.Take();

  ds->DataEvent(deLayoutChange, 0);
  EXPECT_EQ(link.Take(), (Calls{"LayoutChanged"}));
  EXPECT_EQ(data_changes, 1);
  // This list was not cleared after attaching, so its single entry also shows that attaching did
  // not call RecordChanged.
  EXPECT_EQ(plain.Changes, (std::vector<TField*>{nullptr}))
      << "a link without layout handling redraws the whole record";
}

TEST(DataSource, EitherSideMayBeDestroyedFirst) {
  // The dataset and the source are held by pointers so that each can be destroyed at a chosen
  // moment while its partner still refers to it.
  auto ds = std::make_unique<TMemoryDataSet>();
  ds->GetFieldDefs()->Add("ID", ftInteger);
  ds->Open();
  auto source = std::make_unique<TDataSource>(nullptr);
  RecordingLink link;
  source->SetDataSet(ds.get());
  link.SetDataSource(source.get());
  link.Take();

  // The destroyed dataset has to clear the source's pointer to it, and the link is told just as it
  // is for a close.
  ds.reset();
  EXPECT_EQ(source->GetDataSet(), nullptr);
  EXPECT_EQ(source->GetState(), dsInactive);
  EXPECT_EQ(link.Take(), (Calls{"Inactive"}));

  // The source goes while the link is still attached, so the link must lose its pointer too.
  source.reset();
  EXPECT_EQ(link.GetDataSource(), nullptr);
}

TEST(DataSource, FixedSourceRefusesAChangeAndReadOnlyLinkDoesNotEdit) {
  TDataSource first(nullptr);
  TDataSource second(nullptr);
  RecordingLink link;
  link.SetDataSource(&first);
  link.SetDataSourceFixed(true);
  try {
    link.SetDataSource(&second);
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "DataSource cannot be changed");
  }
  // The refused change leaves the link attached to the first source.
  EXPECT_EQ(link.GetDataSource(), &first);
  // The lock is lifted again because the end of the test detaches the link.
  link.SetDataSourceFixed(false);

  auto ds = MakeNumbered(2);
  first.SetDataSet(ds.get());
  // A read-only link answers false and does not touch the dataset, which stays in browse state.
  link.SetReadOnly(true);
  EXPECT_FALSE(link.Edit());
  EXPECT_EQ(ds->GetState(), dsBrowse);
  link.SetReadOnly(false);
  EXPECT_TRUE(link.Edit()) << "AutoEdit puts the dataset into dsEdit";
  EXPECT_EQ(ds->GetState(), dsEdit);
  // Back in browse state, the false below is due to AutoEdit alone and not to an edit that is
  // already running.
  ds->Cancel();
  first.SetAutoEdit(false);
  EXPECT_FALSE(link.Edit());
  link.SetDataSource(nullptr);
}

// A dataset that takes its master values from a data source, as detail datasets do.
class DetailDataSet : public TMemoryDataSet {
 public:
  TDataSource* Master = nullptr;
  // IsLinkedTo walks from dataset to dataset through this method; a null Master ends the walk.
  TDataSource* GetDataSource() override { return Master; }
};

TEST(DataSetLinks, IsLinkedToFollowsMasterChainsAndSourcesRefuseLoops) {
  DetailDataSet a;
  DetailDataSet b;
  DetailDataSet c;
  TDataSource sa(nullptr);
  TDataSource sb(nullptr);
  TDataSource sc(nullptr);
  sa.SetName("SA");
  sa.SetDataSet(&a);
  sb.SetDataSet(&b);
  sc.SetDataSet(&c);
  // The chain is built through Master and not through the sources, so each source still shows its
  // own dataset.
  b.Master = &sa;  // b follows a
  c.Master = &sb;  // c follows b

  EXPECT_TRUE(a.IsLinkedTo(&sa));
  // The walk starts at the source: sa shows a, a has no master, and b is never met.
  EXPECT_FALSE(b.IsLinkedTo(&sa));
  EXPECT_FALSE(c.IsLinkedTo(&sa));
  EXPECT_TRUE(a.IsLinkedTo(&sc)) << "a is reached through c -> b -> a";
  EXPECT_TRUE(b.IsLinkedTo(&sc));
  // From sb the walk meets b and then a. It runs only towards the masters, so c, which follows b,
  // is not found.
  EXPECT_FALSE(c.IsLinkedTo(&sb));
  EXPECT_FALSE(a.IsLinkedTo(nullptr));

  // Asked of a source, the question runs the other way: does this dataset depend on the source? c
  // does, through sb, b and sa; a has no master at all.
  EXPECT_TRUE(sa.IsLinkedTo(&c));
  EXPECT_FALSE(sc.IsLinkedTo(&a));
  try {
    sa.SetDataSet(&c);  // a's source would show c, which follows a
    FAIL();
  } catch (const EDatabaseError& e) {
    // The message starts with the component's name, which is why sa was given one.
    EXPECT_STREQ(e.what(), "SA: Circular data link");
  }
  // The loop is refused before the assignment, so sa keeps showing a.
  EXPECT_EQ(sa.GetDataSet(), &a);
}

class MasterLink : public ::testing::Test {
 protected:
  void SetUp() override {
    master = MakeNumbered(3);
    detail = MakeNumbered(1);
    source.SetDataSet(master.get());
    link = std::make_unique<TMasterDataLink>(detail.get());
    // Both handlers are set before the link gets its source, so the notification caused by
    // attaching is counted as well.
    link->SetOnMasterChange([this](TObject* Sender) {
      EXPECT_EQ(Sender, link.get());
      ++changes;
    });
    link->SetOnMasterDisable([this](TObject*) { ++disables; });
    link->SetDataSource(&source);
  }
  // The link was built on detail and attached to source, so it goes first, while both still exist.
  void TearDown() override { link.reset(); }
  // Changes and disables since the last call.
  std::pair<int, int> Take() { return {std::exchange(changes, 0), std::exchange(disables, 0)}; }

  std::unique_ptr<TMemoryDataSet> master;
  std::unique_ptr<TMemoryDataSet> detail;
  TDataSource source{nullptr};
  std::unique_ptr<TMasterDataLink> link;
  int changes = 0;
  int disables = 0;
};

TEST_F(MasterLink, FieldNamesBuildFieldsAndMasterRecordChangesNotify) {
  // The pairs read changes first, then disables.
  EXPECT_EQ(Take(), std::make_pair(0, 1)) << "active without master fields: disabled";
  link->SetFieldNames("ID");
  EXPECT_EQ(Take(), std::make_pair(1, 0));
  ASSERT_EQ(link->GetFields().size(), 1u);
  EXPECT_EQ(link->GetFields()[0], master->FieldByName("ID"));
  link->SetFieldNames("ID");
  EXPECT_EQ(Take(), std::make_pair(0, 0)) << "the same names change nothing";

  master->Next();
  EXPECT_EQ(Take(), std::make_pair(1, 0));
  master->Edit();
  // Entering edit may notify as well; that count is dropped so that the next one belongs to the
  // assignment alone.
  Take();
  // Only fields named in SetFieldNames count: NAME is not among them, while the assignment to ID
  // below gives one change.
  master->FieldByName("NAME")->SetAsString("not a master field");
  EXPECT_EQ(Take(), std::make_pair(0, 0));
  master->FieldByName("ID")->SetAsInteger(20);
  EXPECT_EQ(Take(), std::make_pair(1, 0));
  master->Cancel();
  Take();

  master->SetKey();
  // The values typed in key state are a search key, not the master record, so even the master
  // field ID gives no notification.
  master->FieldByName("ID")->SetAsInteger(1);
  EXPECT_EQ(Take(), std::make_pair(0, 0)) << "key editing of the master is no change";
  master->Cancel();
  Take();

  master->Close();
  EXPECT_EQ(Take(), std::make_pair(0, 1));
  EXPECT_TRUE(link->GetFields().empty());
  // With the detail closed neither handler runs, yet the link still rebuilds its field list when
  // the master opens.
  detail->Close();
  master->Open();
  EXPECT_EQ(Take(), std::make_pair(0, 0)) << "an inactive detail is not told";
  EXPECT_EQ(link->GetFields().size(), 1u);
}

TEST_F(MasterLink, LayoutChangeRebuildsFieldsAndNotifiesTheDetail) {
  link->SetFieldNames("ID");
  Take();
  // Reopened with its controls disabled, the master has new field objects; the layout
  // change EnableControls sends is all the link hears of it.
  master->DisableControls();
  master->Close();
  master->Open();
  // Nothing arrives while the controls are disabled, although the master was closed and opened in
  // between.
  EXPECT_EQ(Take(), std::make_pair(0, 0));
  master->EnableControls();
  EXPECT_EQ(Take(), std::make_pair(1, 0));
  ASSERT_EQ(link->GetFields().size(), 1u);
  // Pointers are compared, so a link that still held the field object from before the close would
  // fail here.
  EXPECT_EQ(link->GetFields()[0], master->FieldByName("ID"));
}

TEST_F(MasterLink, MasterMovesPostTheDetailFirstAndUnknownFieldsRaise) {
  link->SetFieldNames("ID;NAME");
  EXPECT_EQ(link->GetFields().size(), 2u);
  detail->Edit();
  detail->FieldByName("NAME")->SetAsString("detail edit");
  // The detail has an unsaved edit when the master moves. It must end in browse state with the new
  // text kept, so the edit was posted and not cancelled.
  master->Next();
  EXPECT_EQ(detail->GetState(), dsBrowse);
  EXPECT_EQ(detail->FieldByName("NAME")->GetAsString(), "detail edit");

  master->SetName("Master");
  try {
    // ID is valid, but one unknown name empties the whole list, so the link is never left with
    // part of its fields.
    link->SetFieldNames("ID;NOPE");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Master: Field 'NOPE' not found");
  }
  EXPECT_TRUE(link->GetFields().empty());
}

}  // namespace
}  // namespace btrv::test
