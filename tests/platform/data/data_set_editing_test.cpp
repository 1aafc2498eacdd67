// Editing: event order, error events, CheckBrowseMode in every state, key and
// temporary states, InsertRecord/AppendRecord, Delete.
#include <gtest/gtest.h>

#include "platform/data/data_set.h"
#include "platform/data/data_source.h"
#include "tests/platform/data/recorder.h"

namespace btrv::test {
namespace {

using Events = std::vector<std::string>;

// Reads the records in stored order by restarting at First, and leaves the dataset on its last
// record at Eof, so the caller's position is lost. An empty dataset is at Eof straight after First
// and gives an empty vector.
std::vector<int> AllIds(TDataSet& DataSet) {
  std::vector<int> ids;
  DataSet.First();
  // Eof turns true when a Next finds no record to move to, not on reaching the last one. With
  // records 1, 2, 3 the third Next fails, after 3 has been pushed, so the last record is not
  // dropped.
  while (!DataSet.GetEof()) {
    ids.push_back(CurrentId(DataSet));
    DataSet.Next();
  }
  return ids;
}

// Works on record 2 of 3 so that there is a neighbour on both sides. Take empties the log, so each
// expectation covers just the calls made since the Take before it.
TEST(DataSetEditing, EventOrderOfEveryEditingOperation) {
  auto ds = MakeNumbered(3);
  EventLog log;
  log.Attach(*ds);
  ds->Next();

  // The Next above fired its own scroll events, which would otherwise lead the list checked after
  // Post.
  log.Take();
  ds->Edit();
  EXPECT_EQ(ds->GetState(), dsEdit);
  ds->FieldByName("NAME")->SetAsString("edited");
  EXPECT_TRUE(ds->GetModified());
  ds->Post();
  EXPECT_EQ(log.Take(), (Events{"BeforeEdit", "AfterEdit", "BeforePost", "AfterPost"}));
  EXPECT_EQ(ds->GetState(), dsBrowse);
  EXPECT_EQ(ds->FieldByName("NAME")->GetAsString(), "edited");

  // An edit stays on its record and fires no scroll pair. An insert leaves record 2 for a new one,
  // so BeforeScroll and AfterScroll are mixed in with the insert events, and AfterScroll closes
  // the list. Cancel goes back to record 2 but reports no scroll.
  ds->Insert();
  EXPECT_EQ(log.Take(),
            (Events{"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll"}));
  EXPECT_TRUE(ds->FieldByName("ID")->GetIsNull());
  EXPECT_EQ(ds->GetRecNo(), -1) << "a record being inserted has no number";
  ds->Cancel();
  EXPECT_EQ(log.Take(), (Events{"BeforeCancel", "AfterCancel"}));
  EXPECT_EQ(CurrentId(*ds), 2) << "cancelling an insert returns to the record it stood before";

  // The scroll pair overlaps the delete pair instead of nesting in it: AfterDelete fires before
  // AfterScroll.
  ds->Delete();
  EXPECT_EQ(log.Take(), (Events{"BeforeDelete", "BeforeScroll", "AfterDelete", "AfterScroll"}));
  EXPECT_EQ(CurrentId(*ds), 3) << "after a delete the next record is current";
}

// Append fires the same five events as Insert, so the log cannot tell the two apart. Where the new
// record ends up is checked by the next test.
TEST(DataSetEditing, AppendFiresTheInsertEventsAroundAScroll) {
  auto ds = MakeNumbered(3);
  EventLog log;
  log.Attach(*ds);
  ds->Next();
  log.Take();
  ds->Append();
  EXPECT_EQ(log.Take(),
            (Events{"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll"}));
  EXPECT_EQ(ds->GetState(), dsInsert);
  ds->Cancel();
  EXPECT_EQ(log.Take(), (Events{"BeforeCancel", "AfterCancel"}));
}

// Traces the stored order: inserting 10 while on record 2 gives 1, 10, 2, 3, and appending 20
// while on record 10 still puts it last, giving 1, 10, 2, 3, 20. The ID has to be set before each
// Post, which refuses a null one.
TEST(DataSetEditing, InsertPlacesTheRecordBeforeTheCurrentOneAppendAtTheEnd) {
  auto ds = MakeNumbered(3);
  ds->Next();
  ds->Insert();
  ds->FieldByName("ID")->SetAsInteger(10);
  ds->Post();
  EXPECT_EQ(CurrentId(*ds), 10);
  ds->Append();
  ds->FieldByName("ID")->SetAsInteger(20);
  ds->Post();
  EXPECT_EQ(CurrentId(*ds), 20);
  EXPECT_EQ(AllIds(*ds), (std::vector<int>{1, 10, 2, 3, 20}));

  // With no record to change, Edit turns into an insert. Code that calls Edit must therefore be
  // ready to find dsInsert afterwards and to fill in the required fields.
  auto empty = MakeNumbered(0);
  empty->Edit();  // an empty dataset inserts
  EXPECT_EQ(empty->GetState(), dsInsert);
  empty->FieldByName("ID")->SetAsInteger(7);
  empty->Post();
  EXPECT_EQ(AllIds(*empty), (std::vector<int>{7}));
}

TEST(DataSetEditing, InsertRecordAndAppendRecordPostThroughAddRecord) {
  auto ds = MakeNumbered(2);
  EventLog log;
  log.Attach(*ds);
  // This handler takes the place of the one log.Attach installed, which is why OnNewRecord is
  // missing from the events expected below. Attaching the log after this line would lose the
  // default name instead.
  ds->SetOnNewRecord([](TDataSet* D) { D->FieldByName("NAME")->SetAsString("default"); });
  ds->Last();
  log.Take();
  // Values go to the fields by position, so 5 is the ID and NAME gets none. The record is posted
  // before the insert has finished its scroll: BeforePost and AfterPost come ahead of AfterScroll,
  // and AfterInsert does not fire. The dataset stood on record 2, so 5 lands between 1 and 2.
  ds->InsertRecord({5});
  EXPECT_EQ(log.Take(),
            (Events{"BeforeInsert", "BeforeScroll", "BeforePost", "AfterPost", "AfterScroll"}));
  EXPECT_EQ(CurrentId(*ds), 5);
  EXPECT_EQ(ds->FieldByName("NAME")->GetAsString(), "default")
      << "fields without a value keep what OnNewRecord gave them";
  // An explicit nullptr differs from a missing value: it overwrites the "default" that OnNewRecord
  // put in NAME.
  ds->AppendRecord({6, nullptr});
  EXPECT_TRUE(ds->FieldByName("NAME")->GetIsNull()) << "a nil value clears its field";
  EXPECT_EQ(AllIds(*ds), (std::vector<int>{1, 5, 2, 6}));

  // Unlike a refused Post after Insert, which stays in dsInsert, a refused AppendRecord drops its
  // half-made record and returns to dsBrowse. The count stays at 4: the two original records plus
  // 5 and 6.
  EXPECT_THROW(ds->AppendRecord({nullptr}), EDatabaseError) << "ID is required";
  EXPECT_EQ(ds->GetState(), dsBrowse);
  EXPECT_EQ(ds->StoredCount(), 4);
}

TEST(DataSetEditing, RequiredAndReadOnlyChecks) {
  auto ds = MakeNumbered(1);
  ds->Insert();
  // The try block is used instead of EXPECT_THROW so that the message text can be checked too.
  // FAIL is reached when nothing was thrown, and it ends the test.
  try {
    ds->Post();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Field 'ID' must have a value");
  }
  EXPECT_EQ(ds->GetState(), dsInsert) << "a refused post keeps the edit";
  // Ends the pending insert so that the read-only check starts from dsBrowse.
  ds->Cancel();

  ds->SetReadOnly(true);
  try {
    ds->Edit();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Cannot modify a read-only dataset");
  }
  EXPECT_EQ(ds->GetState(), dsBrowse);

  // The dataset is still read-only here, yet the expected message is the one about the state:
  // writing a field outside an editing state is refused for that reason first.
  try {
    ds->FieldByName("NAME")->SetAsString("x");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Dataset not in edit or insert mode");
  }
}

// A null Required field stops the write before BeforePost runs.
struct RequiredCase {
  // Becomes the last part of the test's name, so it must be unique in the suite and made of
  // letters, digits or underscores.
  const char* Name;
  // Runs before the log is emptied, so its events do not belong in Expected.
  std::function<void(TMemoryDataSet&)> Prepare;
  std::function<void(TMemoryDataSet&)> Write;
  Events Expected;  // fired by Write
  // Post keeps the editing state it was called in, while AppendRecord goes back to dsBrowse.
  TDataSetState StateAfter;
  // googletest finds this by argument-dependent lookup and prints the case name instead of the
  // bytes of the struct.
  friend void PrintTo(const RequiredCase& C, std::ostream* Out) { *Out << C.Name; }
};

class DataSetRequiredFields : public ::testing::TestWithParam<RequiredCase> {};

// The absence of BeforePost from every Expected list is what proves the order of the checks. The
// stored count stays at 2 in all cases, since nothing may be written before the check has passed.
TEST_P(DataSetRequiredFields, CheckedBeforeBeforePost) {
  const RequiredCase& c = GetParam();
  auto ds = MakeNumbered(2);
  EventLog log;
  log.Attach(*ds);
  c.Prepare(*ds);
  log.Take();
  try {
    c.Write(*ds);
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Field 'ID' must have a value");
  }
  EXPECT_EQ(log.Take(), c.Expected);
  EXPECT_EQ(ds->GetState(), c.StateAfter);
  EXPECT_EQ(ds->StoredCount(), 2);
}

// In the two Post rows the insert or edit is opened by Prepare, so Write fires nothing.
// AppendRecord opens its own insert inside Write, so its events up to OnNewRecord show, then the
// null ID stops it.
INSTANTIATE_TEST_SUITE_P(Writes, DataSetRequiredFields,
                         ::testing::Values(RequiredCase{"PostInsert",
                                                        [](TMemoryDataSet& D) {
                                                          D.Insert();
                                                          // Gives the record a change while leaving ID null,
                                                          // so the refusal can come from nothing but the ID.
                                                          D.FieldByName("NAME")->SetAsString("x");
                                                        },
                                                        [](TMemoryDataSet& D) { D.Post(); },
                                                        {},
                                                        dsInsert},
                                           RequiredCase{"PostEdit",
                                                        [](TMemoryDataSet& D) {
                                                          D.Edit();
                                                          // Takes the value away from a stored record, which
                                                          // shows that the check covers edits as well as
                                                          // inserts.
                                                          D.FieldByName("ID")->Clear();
                                                        },
                                                        [](TMemoryDataSet& D) { D.Post(); },
                                                        {},
                                                        dsEdit},
                                           RequiredCase{
                                               "AppendRecord",
                                               [](TMemoryDataSet&) {},
                                               [](TMemoryDataSet& D) {
                                                 D.AppendRecord({nullptr, "x"});
                                               },
                                               {"BeforeInsert", "BeforeScroll", "OnNewRecord"},
                                               dsBrowse}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Record 2 has no successor, so deleting it falls back to record 1. Deleting that one empties the
// dataset, and the third Delete has nothing to work on. The name set here is the prefix of the
// expected message.
TEST(DataSetEditing, DeleteOfLastRecordMovesToThePreviousAndEmptyDeleteRaises) {
  auto ds = MakeNumbered(2);
  ds->SetName("T");
  ds->Last();
  ds->Delete();
  EXPECT_EQ(CurrentId(*ds), 1);
  ds->Delete();
  EXPECT_TRUE(ds->IsEmpty());
  try {
    ds->Delete();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "T: Cannot perform this operation on an empty dataset");
  }
}

// One failing operation paired with one answer of the error handler; the table below holds all
// nine pairs.
struct ErrorEventCase {
  const char* Name;
  // Selects both the operation that is made to fail and the calls that run makes to reach it.
  TMemoryDataSet::Operation Kind;
  TDataAction Action;
};

class DataSetErrorEvents : public ::testing::TestWithParam<ErrorEventCase> {};

// The handler's answer decides how a failed operation ends: daFail passes the error on as
// EDatabaseError, daAbort raises EAbort in its place, and daRetry tries again, so the caller sees
// no exception if the second attempt works.
TEST_P(DataSetErrorEvents, HandlerDecidesBetweenFailAbortAndRetry) {
  const ErrorEventCase c = GetParam();
  auto ds = MakeNumbered(3);
  ds->Next();
  int calls = 0;
  std::string seen;
  TDataSetErrorEvent handler = [&](TDataSet*, rtl::Exception& E, TDataAction& Action) {
    ++calls;
    seen = E.Message();
    // Action is a reference, and the value left in it is the answer the dataset acts on.
    Action = c.Action;
  };
  // The same handler sits on all three events. In the Post case Edit runs too, but it is not set
  // to fail, so a count of one shows that just the chosen operation reported an error.
  ds->SetOnEditError(handler);
  ds->SetOnPostError(handler);
  ds->SetOnDeleteError(handler);
  // One failure is used up by the first attempt. That lets the daRetry cases succeed on the second
  // attempt and keeps calls at 1.
  ds->FailNext(c.Kind, 1);

  // Kept in a lambda so that the same steps can run under each of the three expectations below.
  // Post needs an open edit with a change before it can be reached.
  auto run = [&] {
    switch (c.Kind) {
      case TMemoryDataSet::Operation::Edit:
        ds->Edit();
        break;
      case TMemoryDataSet::Operation::Post:
        ds->Edit();
        ds->FieldByName("NAME")->SetAsString("p");
        ds->Post();
        break;
      case TMemoryDataSet::Operation::Delete:
        ds->Delete();
        break;
    }
  };
  switch (c.Action) {
    case daFail:
      EXPECT_THROW(run(), EDatabaseError);
      break;
    case daAbort:
      EXPECT_THROW(run(), rtl::EAbort);
      break;
    case daRetry:
      EXPECT_NO_THROW(run());
      break;
  }
  EXPECT_EQ(calls, 1);
  EXPECT_NE(seen.find("Simulated"), std::string::npos) << seen;
  // An operation that failed or was aborted has no result to look at; the checks below are for the
  // retried one, which must have taken full effect.
  if (c.Action != daRetry) return;
  switch (c.Kind) {
    case TMemoryDataSet::Operation::Edit:
      EXPECT_EQ(ds->GetState(), dsEdit);
      break;
    case TMemoryDataSet::Operation::Post:
      EXPECT_EQ(ds->FieldByName("NAME")->GetAsString(), "p");
      EXPECT_EQ(ds->GetState(), dsBrowse);
      break;
    case TMemoryDataSet::Operation::Delete:
      EXPECT_EQ(ds->StoredCount(), 2);
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    AllOperations, DataSetErrorEvents,
    ::testing::Values(ErrorEventCase{"EditFail", TMemoryDataSet::Operation::Edit, daFail},
                      ErrorEventCase{"EditAbort", TMemoryDataSet::Operation::Edit, daAbort},
                      ErrorEventCase{"EditRetry", TMemoryDataSet::Operation::Edit, daRetry},
                      ErrorEventCase{"PostFail", TMemoryDataSet::Operation::Post, daFail},
                      ErrorEventCase{"PostAbort", TMemoryDataSet::Operation::Post, daAbort},
                      ErrorEventCase{"PostRetry", TMemoryDataSet::Operation::Post, daRetry},
                      ErrorEventCase{"DeleteFail", TMemoryDataSet::Operation::Delete, daFail},
                      ErrorEventCase{"DeleteAbort", TMemoryDataSet::Operation::Delete, daAbort},
                      ErrorEventCase{"DeleteRetry", TMemoryDataSet::Operation::Delete, daRetry}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// With no error handler set, the failure reaches the caller, but the state and the typed value
// survive it. The second Post therefore works without another Edit or another assignment.
TEST(DataSetEditing, FailedPostKeepsTheEditAndAValueCanBeCorrected) {
  auto ds = MakeNumbered(2);
  ds->Edit();
  ds->FieldByName("NAME")->SetAsString("kept");
  ds->FailNext(TMemoryDataSet::Operation::Post, 1);
  EXPECT_THROW(ds->Post(), EDatabaseError);
  EXPECT_EQ(ds->GetState(), dsEdit);
  EXPECT_EQ(ds->FieldByName("NAME")->GetAsString(), "kept");
  ds->Post();
  // The edit was made on record 1, so First leads back to it and shows that the value outlasts the
  // move.
  ds->First();
  EXPECT_EQ(ds->FieldByName("NAME")->GetAsString(), "kept");
}

// CheckBrowseMode in every state it distinguishes.
struct BrowseModeCase {
  const char* Name;
  // Brings the freshly opened dataset, standing on record 1, into the state under test; its events
  // are dropped before CheckBrowseMode runs.
  std::function<void(TMemoryDataSet&)> Prepare;
  Events Expected;
  // 3 where a modified insert gets posted, otherwise the 2 records the test began with.
  int StoredAfter;
  const char* NameAfter;  // NAME of the current record afterwards
};

class DataSetCheckBrowseMode : public ::testing::TestWithParam<BrowseModeCase> {};

// CheckBrowseMode settles pending work by the modified flag: a changed edit or insert is posted,
// an unchanged one is cancelled, and a key record is left without any dataset event. In each of
// these cases the dataset ends in dsBrowse.
TEST_P(DataSetCheckBrowseMode, EndsEveryEditingState) {
  const BrowseModeCase& c = GetParam();
  auto ds = MakeNumbered(2);
  EventLog log;
  log.Attach(*ds);
  c.Prepare(*ds);
  log.Take();
  ds->CheckBrowseMode();
  EXPECT_EQ(ds->GetState(), dsBrowse);
  EXPECT_EQ(log.Take(), c.Expected);
  EXPECT_EQ(ds->StoredCount(), c.StoredAfter);
  EXPECT_EQ(ds->FieldByName("NAME")->GetAsString(), c.NameAfter);
}

INSTANTIATE_TEST_SUITE_P(
    States, DataSetCheckBrowseMode,
    ::testing::Values(BrowseModeCase{"Browse", [](TMemoryDataSet&) {}, {}, 2, "N1"},
                      BrowseModeCase{"EditModified",
                                     [](TMemoryDataSet& D) {
                                       D.Edit();
                                       D.FieldByName("NAME")->SetAsString("posted");
                                     },
                                     {"BeforePost", "AfterPost"},
                                     2,
                                     "posted"},
                      BrowseModeCase{"EditUnmodified",
                                     [](TMemoryDataSet& D) { D.Edit(); },
                                     {"BeforeCancel", "AfterCancel"},
                                     2,
                                     "N1"},
                      BrowseModeCase{"InsertModified",
                                     [](TMemoryDataSet& D) {
                                       D.Insert();
                                       // CheckBrowseMode will post this insert, and Post refuses a
                                       // null ID, so leaving this out would make the case raise
                                       // instead of storing a third record.
                                       D.FieldByName("ID")->SetAsInteger(9);
                                       D.FieldByName("NAME")->SetAsString("new");
                                     },
                                     {"BeforePost", "AfterPost"},
                                     3,
                                     "new"},
                      BrowseModeCase{"InsertUnmodified",
                                     [](TMemoryDataSet& D) { D.Insert(); },
                                     {"BeforeCancel", "AfterCancel"},
                                     2,
                                     "N1"},
                      BrowseModeCase{"SetKey",
                                     [](TMemoryDataSet& D) {
                                       D.SetKey();
                                       // This write goes to the key record, not to record 1, so
                                       // NAME reads "N1" again once the key state ends.
                                       D.FieldByName("NAME")->SetAsString("key");
                                     },
                                     {},
                                     2,
                                     "N1"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// Block read is the exception to the rule above: the state, its size and the position on record 2
// are all kept. This plain test runs apart from the parameterised ones, whose suite name carries
// the "States/" prefix.
TEST(DataSetCheckBrowseMode, BlockReadStaysAndNoControlIsTold) {
  LinkedDataSet<> linked(4);
  auto& ds = linked.ds;
  RecordingLink& link = linked.link;
  ds->SetBlockReadSize(2);
  ds->Next();
  EventLog log;
  log.Attach(*ds);
  // Entering the block-read state notifies the link, so that has to be cleared before the silence
  // of CheckBrowseMode can be checked.
  link.Take();

  ds->CheckBrowseMode();
  EXPECT_EQ(ds->GetState(), dsBlockRead);
  EXPECT_EQ(ds->GetBlockReadSize(), 2);
  EXPECT_EQ(CurrentId(*ds), 2);
  EXPECT_TRUE(log.Take().empty());
  EXPECT_TRUE(link.Take().empty());
}

// A dataset that was constructed but not opened has no browse state to return to, so the call
// raises instead of doing nothing.
TEST(DataSetCheckBrowseMode, RaisesOnAClosedDataSet) {
  TMemoryDataSet ds;
  EXPECT_THROW(ds.CheckBrowseMode(), EDatabaseError);
}

// SetKey lends the fields a separate, empty record to write to. Field reads and writes go there
// until Post or Cancel, while the dataset keeps its place on record 2.
TEST(DataSetKeyState, SetKeyEditsAKeyRecordAndReturnsToTheRecord) {
  LinkedDataSet<> linked(3);
  auto& ds = linked.ds;
  RecordingLink& link = linked.link;
  ds->Next();
  link.Take();

  ds->SetKey();
  EXPECT_EQ(ds->GetState(), dsSetKey);
  // The source follows into dsSetKey and the link counts as editing, so controls can be used to
  // fill in the key.
  EXPECT_EQ(linked.source.GetState(), dsSetKey);
  EXPECT_TRUE(link.GetEditing());
  EXPECT_TRUE(ds->FieldByName("ID")->GetIsNull()) << "the key record starts empty";
  ds->FieldByName("ID")->SetAsInteger(42);
  EXPECT_EQ(CurrentId(*ds), 42) << "fields read the key record in dsSetKey";

  ds->Post();
  EXPECT_EQ(ds->GetState(), dsBrowse);
  EXPECT_EQ(CurrentId(*ds), 2) << "the record itself is untouched";
  // Nothing was taken since SetKey, so the list covers the whole key session. UpdateData comes
  // before NotEditing: a control is asked for its value while the key record can still receive it.
  EXPECT_EQ(link.Take(), (Events{"CheckBrowseMode", "Editing", "RecordChanged", "UpdateData",
                                 "NotEditing", "DataSetChanged"}));

  ds->SetKey();
  ds->Cancel();
  EXPECT_EQ(ds->GetState(), dsBrowse);
  link.SetDataSource(nullptr);
}

// Exposes the temporary-state services to the test.
class TempStateDataSet : public TMemoryDataSet {
 public:
  using TDataSet::RestoreState;
  using TDataSet::SetTempState;
};

// A temporary state may be entered in the middle of an edit, and may be nested. The source must
// not hear of it, and the edit must come back with its modified flag intact.
TEST(DataSetTempState, TemporaryStatesNotifyNothingAndRestoreModified) {
  TempStateDataSet ds;
  ds.GetFieldDefs()->Add("ID", ftInteger);
  ds.Open();
  ds.AppendRecord({1});
  TDataSource source(nullptr);
  int state_changes = 0;
  source.SetOnStateChange([&](TObject*) { ++state_changes; });
  source.SetDataSet(&ds);
  ds.Edit();
  ds.FieldByName("ID")->SetAsInteger(2);
  ASSERT_TRUE(ds.GetModified());
  // Attaching the source and starting the edit may already have raised state changes, so counting
  // starts over here.
  state_changes = 0;

  // SetTempState returns the state it replaces, and the caller must hand that back to
  // RestoreState. Here outer holds dsEdit and inner holds dsCalcFields, so they have to be
  // restored in reverse order. Modified reads false in between, which keeps the pending edit's
  // flag apart from the temporary state.
  const TDataSetState outer = ds.SetTempState(dsCalcFields);
  EXPECT_EQ(ds.GetState(), dsCalcFields);
  EXPECT_FALSE(ds.GetModified());
  const TDataSetState inner = ds.SetTempState(dsFilter);
  EXPECT_EQ(inner, dsCalcFields);
  ds.RestoreState(inner);
  ds.RestoreState(outer);
  EXPECT_EQ(ds.GetState(), dsEdit);
  // If the flag were lost, CheckBrowseMode would take the edit for an unchanged one and cancel it,
  // dropping the new ID.
  EXPECT_TRUE(ds.GetModified()) << "the pending edit is still to be posted";
  EXPECT_EQ(state_changes, 0);
  EXPECT_EQ(source.GetState(), dsEdit);
  ds.Post();
  EXPECT_EQ(CurrentId(ds), 2);
}

// Opens the same dataset twice, first empty and then with one stored record. AfterScroll fires on
// the second Open alone, because just then there is a record to arrive at.
TEST(DataSetOpenClose, OpenAndCloseEventsAndDefaultFieldsLifetime) {
  TMemoryDataSet ds;
  ds.GetFieldDefs()->Add("ID", ftInteger);
  EventLog log;
  log.Attach(ds);
  ds.Open();
  EXPECT_EQ(log.Take(), (Events{"BeforeOpen", "AfterOpen"})) << "no record, no AfterScroll";
  // No field objects were created here, so Open makes them from the field definitions and Close
  // frees them. A TField pointer obtained from such a dataset must not be kept across a Close.
  EXPECT_TRUE(ds.GetDefaultFields());
  EXPECT_EQ(ds.GetFieldCount(), 1);
  ds.AppendRecord({1});
  ds.Close();
  EXPECT_EQ(log.Take(), (Events{"BeforeInsert", "BeforeScroll", "OnNewRecord", "BeforePost",
                                "AfterPost", "AfterScroll", "BeforeClose", "AfterClose"}));
  EXPECT_EQ(ds.GetFieldCount(), 0) << "default fields go with the close";
  ds.Open();
  EXPECT_EQ(log.Take(), (Events{"BeforeOpen", "AfterOpen", "AfterScroll"}));
  EXPECT_EQ(CurrentId(ds), 1);
}

}  // namespace
}  // namespace btrv::test

namespace btrv::test {
namespace {

// Reads components the way a stream does: values arrive while csLoading is set.
class LoadedDataSet : public TMemoryDataSet {
 public:
  using TComponent::SetComponentStateItem;
  using TDataSet::Loaded;
};

// While csLoading is set, SetActive(true) is merely remembered. Loaded clears the flag and carries
// out the delayed open, so a component created this way stays closed until Loaded has been called.
TEST(DataSetOpenClose, ActiveReadFromAStreamOpensInLoaded) {
  LoadedDataSet ds;
  ds.GetFieldDefs()->Add("ID", ftInteger);
  ds.SetComponentStateItem(csLoading, true);
  ds.SetActive(true);
  EXPECT_FALSE(ds.GetActive()) << "the other properties may not be read yet";
  ds.Loaded();
  EXPECT_TRUE(ds.GetActive());
  EXPECT_FALSE(ds.GetComponentState().Contains(csLoading));
}

// Field and dataset share one owner and also refer to each other, so whichever is destroyed first
// must detach from the other. Swapping the order of creation changes the order in which the owner
// holds them.
TEST(DataSetOpenClose, AnOwnerFreesItsDataSetAndFieldsInEitherOrder) {
  for (bool fields_first : {false, true}) {
    auto form = std::make_unique<TComponent>(nullptr);
    TField* id = nullptr;
    TMemoryDataSet* ds = nullptr;
    if (fields_first) id = new TIntegerField(form.get());
    ds = new TMemoryDataSet(form.get());
    if (!fields_first) id = new TIntegerField(form.get());
    id->SetFieldName("ID");
    id->SetDataSet(ds);
    ds->Open();
    ds->AppendRecord({1});
    // The source has no owner and outlives the form, so it shows whether a dying dataset clears
    // the references others hold to it.
    TDataSource source(nullptr);
    source.SetDataSet(ds);
    // This frees both id and ds, which must not be used or deleted from here on.
    form.reset();
    EXPECT_EQ(source.GetDataSet(), nullptr);
  }
}

}  // namespace
}  // namespace btrv::test
