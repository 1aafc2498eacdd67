// The table and the database against an engine that answers chosen operations itself:
// statuses the real engine would not give at that point, extended replies cut at the
// reply's end, and the operation codes and key numbers the library sends.
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "database/btrv_database.h"
#include "tests/table/faulty_engine/faulty_engine.h"
#include "tests/table/table_fixture.h"

namespace btrv::testing {
namespace {

using ::testing::ElementsAre;

using namespace protocol;

// Id takes 4 bytes and Label 12, which gives the 16 bytes of kRecordSize; NumberRecord writes at
// the same offsets, so a change to the fields must be made in all three places.
const std::vector<FieldSpec> kNumbers = {{"Id", btInteger}, {"Label", btString, 12}};
const std::vector<IndexSpec> kNumbersIndex = {{"ById", 0, {BExtended}, {"Id"}}};
constexpr int kRecordSize = 16;

// Builds the stored image: Id in the first 4 bytes, then the label, blank-padded because the whole
// record starts out as blanks. A label longer than 12 characters is cut to 12, so the copy cannot
// run past the record.
std::vector<uint8_t> NumberRecord(int Id, const std::string& Label) {
  std::vector<uint8_t> record(kRecordSize, ' ');
  std::memcpy(record.data(), &Id, 4);
  std::memcpy(record.data() + 4, Label.data(), std::min<size_t>(Label.size(), 12));
  return record;
}

// An extended reply: the record count, then length, position and bytes per record.
struct ReplyEntry {
  // The physical address of the record, taken from the fixture's positions, so that the library
  // can find the real record in the file after a made-up reply.
  uint32_t Position;
  std::vector<uint8_t> Bytes;
  uint16_t Length;  // as stated in the reply (a cut entry states its full length)
};
// Lays the entries out without gaps behind a 2-byte count. One whole record makes 2 + 6 + 16 = 24
// bytes; a second one cut to 2 bytes adds 6 + 2, so 32 in all. An empty list gives two zero bytes,
// a valid reply with no records.
std::vector<uint8_t> ExtendedReply(const std::vector<ReplyEntry>& Entries) {
  std::vector<uint8_t> reply(2);
  auto count = static_cast<uint16_t>(Entries.size());
  std::memcpy(reply.data(), &count, 2);
  for (const ReplyEntry& e : Entries) {
    // An offset is kept rather than a pointer, because the resize may move the buffer.
    size_t at = reply.size();
    reply.resize(at + 6);
    std::memcpy(&reply[at], &e.Length, 2);
    std::memcpy(&reply[at + 2], &e.Position, 4);
    reply.insert(reply.end(), e.Bytes.begin(), e.Bytes.end());
  }
  return reply;
}

// The order of the members matters. The engine and the directory are constructed before the table
// and destroyed after it, so a table still open at the end of a test closes its file while both
// exist; file is initialized from dir and has to follow it.
class Faults : public ::testing::Test {
 protected:
  // Leaves the table closed over four records, Id 1 to 4 with labels "n1" to "n4". positions[i]
  // belongs to Id i + 1, so positions[1] is record 2.
  void SetUp() override {
    table = CreateFile(file, kNumbers, kNumbersIndex);
    RawFile raw(file);
    for (int id = 1; id <= 4; ++id)
      positions.push_back(raw.Insert(NumberRecord(id, "n" + std::to_string(id))));
  }

  FaultyEngine engine;
  TempDir dir;
  std::string file = dir.File("numbers.dat");
  std::unique_ptr<TBTRVTable> table;
  std::vector<uint32_t> positions;
};

// Status 9 ends a move quietly, but an open must not take it for success. It is reported in a
// shorter form that names neither operation nor table, unlike status 12.
TEST_F(Faults, AnOpenAnsweredWithAPassingStatusIsStillAFailure) {
  engine.Answer(kOpOpen, 9);
  EXPECT_EQ(MessageOf([&] { table->Open(); }), "Status : 9");
  EXPECT_FALSE(table->GetActive());
  engine.Answer(kOpOpen, 12);
  EXPECT_EQ(MessageOf([&] { table->Open(); }), "Open T (Status: 12)");
}

// By the time the statistics are asked for, the engine has already opened the file, so the failed
// open has to close it again or the file would stay open behind an inactive table.
TEST_F(Faults, AnOpenWhoseStatisticsFailClosesTheFileAndTheTableStaysUsable) {
  const int closes = engine.Calls(kOpClose);
  engine.Answer(kOpStat, 12);
  EXPECT_EQ(MessageOf([&] { table->Open(); }), "GetStatus T (Status: 12)");
  EXPECT_FALSE(table->GetActive());
  EXPECT_EQ(engine.Calls(kOpClose), closes + 1);
  EXPECT_TRUE(table->GetStatistics().empty());
  table->Open();
  EXPECT_EQ(table->FieldByName("Id")->GetAsInteger(), 1);
  // Queued while the table is still open: the close does not ask for statistics, so the answer is
  // left for the open that follows.
  engine.Answer(kOpStat, 12);
  table->Close();
  EXPECT_NE(MessageOf([&] { table->Open(); }), "");
  table.reset();
  // The three closes are the first failed open, the regular Close and the second failed open.
  // Destroying the table adds none, since nothing is open by then.
  EXPECT_EQ(engine.Calls(kOpClose), closes + 3);
}

TEST_F(Faults, ACloseAnsweredFileNotOpenRaisesNothing) {
  table->Open();
  engine.Answer(kOpClose, 3);
  EXPECT_EQ(MessageOf([&] { table->Close(); }), "");
  EXPECT_FALSE(table->GetActive());
  // The file still counts as open: its statistics are kept.
  EXPECT_FALSE(table->GetStatistics().empty());
  // Can be queued before the open because opening sends no Close; the status meets the Close two
  // lines below, and unlike status 3 it is raised.
  engine.Answer(kOpClose, 2);
  table->Open();
  EXPECT_EQ(MessageOf([&] { table->Close(); }), "Close T (Status: 2)");
}

TEST_F(Faults, TheOpenModeIsTheKeyNumberOfOpen) {
  struct Case {
    bool Exclusive, ReadOnly;
    int Mode;
  };
  for (Case c : {Case{false, false, kOpenNormal}, Case{false, true, kOpenReadOnly},
                 Case{true, false, kOpenExclusive}}) {
    table->SetExclusive(c.Exclusive);
    table->SetReadOnly(c.ReadOnly);
    table->Open();
    EXPECT_EQ(engine.LastKeyNumber(kOpOpen), c.Mode);
    table->Close();
  }
}

TEST_F(Faults, NamesTooLongAndMissingFilesNeverReachTheEngine) {
  // Pads the path to exactly 80 characters, which is already too long. The directory's own path
  // must be shorter than that, or the subtraction would wrap around.
  std::string longName = dir.Path() + std::string(80 - dir.Path().size(), 'x');
  ASSERT_EQ(longName.size(), 80u);
  // The long name is given a real file, so its length is the one reason left for the open to fail.
  std::filesystem::copy_file(file, longName);
  // Clears the calls counted while the fixture created its file, so that the zero expected below
  // covers just these two opens.
  engine.Reset();
  auto longer = MakeTable(longName, kNumbers);
  auto missing = MakeTable(dir.File("missing.dat"), kNumbers);
  EXPECT_NE(MessageOf([&] { longer->Open(); }), "");
  EXPECT_NE(MessageOf([&] { missing->Open(); }), "");
  EXPECT_EQ(engine.Calls(kOpOpen), 0);
}

TEST_F(Faults, StatusMessagesNameTheOperationAndTheComponent) {
  table->Open();
  TBookmark bookmark = table->GetBookmark();
  struct Case {
    uint16_t Op;
    int16_t Status;
    std::function<void()> Action;
    std::string Message;
  };
  const Case cases[] = {
      {kOpGetFirst, 2, [&] { table->First(); }, "First T (Status: 2)"},
      {6, 7, [&] { table->Next(); }, "Next T (Status: 7)"},
      {kOpStat, 2, [&] { table->BTRVGetStatus(); }, "GetStatus T (Status: 2)"},
      {kOpGetDirect, 18, [&] { table->GotoBookmark(bookmark); }, "GetDirect T (Status: 18)"},
  };
  // With an index the moves use the key operations (Get First, Get Next) that the cases answer;
  // without one they would be Step operations and the answers would not be met.
  table->SetIndexName("0");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Message);
    // Brings the table back to a good first record after the previous case's failure. It has to
    // come before the answer is queued, or this move would use up the status meant for the action.
    table->First();
    engine.Answer(c.Op, c.Status);
    EXPECT_EQ(MessageOf(c.Action), c.Message);
  }
  // Statuses that pass end the move instead.
  for (int16_t status : {4, 8, 9, 43, 59, 64}) {
    engine.Answer(kOpGetFirst, status);
    EXPECT_EQ(MessageOf([&] { table->First(); }), "") << status;
  }
  table->FreeBookmark(bookmark);
}

TEST_F(Faults, ARecordLongerThanTheBufferIsNoErrorWithBlobFields) {
  // The table is opened before the answer is queued, because opening itself steps to the first
  // record and would take the status.
  table->Open();
  engine.Answer(kOpStepFirst, 22);
  EXPECT_EQ(MessageOf([&] { table->First(); }), "First T (Status: 22)");
  table->Close();

  // A memo makes the record's length variable, so status 22 (data buffer too short) is an expected
  // result there and First accepts it.
  std::vector<FieldSpec> withMemo = {{"Id", btInteger}, {"Notes", btMemo}};
  auto memo = CreateFile(dir.File("memo.dat"), withMemo);
  memo->Open();
  engine.Answer(kOpStepFirst, 22);
  EXPECT_EQ(MessageOf([&] { memo->First(); }), "");
}

// A filter that bounds the first key field from below starts with a key search for the
// bound (Get Greater or Equal) instead of the first record.
TEST_F(Faults, AFilteredFirstSearchesFromTheFiltersLowerBound) {
  constexpr uint16_t kOpGetGreaterOrEqual = 9;
  table->Open();
  table->SetIndexName("0");
  // Counted after the open and the change of index, so that the differences below come from
  // setting the filter and Filtered alone.
  const int searches = engine.Calls(kOpGetGreaterOrEqual), firsts = engine.Calls(kOpGetFirst);
  table->SetFilter("Id >= 3 AND Id <= 100");
  // Switching the filter on moves to the first matching record by itself; the counts are checked
  // before any explicit First.
  table->SetFiltered(true);
  EXPECT_EQ(engine.Calls(kOpGetGreaterOrEqual), searches + 1);
  EXPECT_EQ(engine.Calls(kOpGetFirst), firsts);
  EXPECT_EQ(table->FieldByName("Id")->GetAsInteger(), 3);
  // The upper bound of 100 lies beyond the last Id, so this pass runs to the end of the file and
  // returns both remaining records.
  EXPECT_EQ(Column(*table, "Id"), (std::vector<std::string>{"3", "4"}));
}

TEST_F(Faults, TheLockBiasIsAddedToEveryGetOfAnOpenTable) {
  struct Case {
    TLockFlags Flags;
    uint16_t StepFirst;
  };
  // Waiting changes the kind of a lock but is none by itself: tfWait alone leaves the plain code.
  // When single and multiple locks are both set, the multiple one decides.
  const Case cases[] = {{{tfSingleLock}, kOpStepFirst + kSingleNoWaitLock},
                        {{tfSingleLock, tfWait}, kOpStepFirst + kSingleWaitLock},
                        {{tfMultiLock}, kOpStepFirst + kMultipleNoWaitLock},
                        {{tfSingleLock, tfMultiLock, tfWait}, kOpStepFirst + kMultipleWaitLock},
                        {{tfWait}, kOpStepFirst}};
  for (const Case& c : cases) {
    table->SetLockFlags(c.Flags);  // inactive: applied when the table opens
    // Only the biased code is answered with end of file. If the library sent another code, the
    // real engine would deliver record 1 and the table would not be empty. The count of -1 keeps
    // the answer in force however often the open steps; the 0 at the end of the loop withdraws it.
    engine.Answer(c.StepFirst, 9, -1);
    table->Open();
    EXPECT_GE(engine.Calls(c.StepFirst), 1) << c.StepFirst;
    EXPECT_TRUE(table->IsEmpty());
    table->Close();
    engine.Answer(c.StepFirst, 9, 0);
  }
  // Multiple-record locks take precedence over single-record ones.
  EXPECT_TRUE(table->GetLockFlags() == TLockFlags{tfWait});
  // The conflict is resolved when the flags are set, so the getter returns tfMultiLock without
  // tfSingleLock.
  table->SetLockFlags({tfSingleLock, tfMultiLock});
  EXPECT_TRUE(table->GetLockFlags() == TLockFlags{tfMultiLock});
}

// ---- Extended replies ------------------------------------------------------------------------

std::vector<std::string> Labels(TBTRVTable& Table, bool Backward = false) {
  return Column(Table, "Label", Backward);
}

TEST_F(Faults, ABlockReadDropsTheCutRecordAndFetchesItAgainFromTheCurrentOne) {
  table->Open();
  table->SetBlockReadSize(10);
  // The first reply holds record 1 and a cut record 2 (status 22); the next request of
  // that direction must start at the current record ("UC") and gets 2 to 4.
  engine.Reply(kOpStepNextExtended, 22,
               ExtendedReply({{positions[1], NumberRecord(2, "n2"), kRecordSize},
                              {positions[2], {1, 2}, kRecordSize}}));
  // Starts with record 3 again, the one that was cut in the first reply, so dropping it there
  // loses nothing. Status 9 comes together with two records: they are delivered before the table
  // reports the end.
  engine.Reply(kOpStepNextExtended, 9,
               ExtendedReply({{positions[2], NumberRecord(3, "n3"), kRecordSize},
                              {positions[3], NumberRecord(4, "n4"), kRecordSize}}));
  table->First();  // the first record comes by Step First, the rest by reading ahead
  std::vector<std::string> labels{table->FieldByName("Label")->GetAsString()};
  for (table->Next(); !table->GetEof(); table->Next())
    labels.push_back(table->FieldByName("Label")->GetAsString());
  EXPECT_THAT(labels, ElementsAre("n1", "n2", "n3", "n4"));
  std::vector<uint8_t> request = engine.LastData(kOpStepNextExtended, 16);
  ASSERT_EQ(request.size(), 16u);
  EXPECT_EQ(std::string(request.begin() + 2, request.begin() + 4), "UC");
  uint16_t wanted = 0;
  // Without a filter the request has an 8-byte header and no terms, so the number of records
  // wanted follows directly at offset 8.
  std::memcpy(&wanted, &request[8], 2);
  EXPECT_EQ(wanted, 10);  // the block read size
}

TEST_F(Faults, ABlockReadWhoseOnlyRecordIsCutStillDeliversThatRecord) {
  table->Open();
  table->SetBlockReadSize(5);
  // Nothing whole fits the reply: the record is read on its own, not lost, and no empty
  // record is reported.
  engine.Reply(kOpStepNextExtended, 22, ExtendedReply({{positions[1], {9, 9}, kRecordSize}}));
  // Record 2 has been read on its own by now and is the current one, so this request must start
  // after it ("EG"). Starting at it, as after a partly usable reply, would deliver it twice.
  engine.Reply(kOpStepNextExtended, 9, ExtendedReply({}));
  table->First();
  table->Next();
  EXPECT_FALSE(table->GetEof());
  EXPECT_EQ(table->FieldByName("Label")->GetAsString(), "n2");
  table->Next();
  EXPECT_TRUE(table->GetEof());
  std::vector<uint8_t> request = engine.LastData(kOpStepNextExtended, 16);
  ASSERT_EQ(request.size(), 16u);
  EXPECT_EQ(std::string(request.begin() + 2, request.begin() + 4), "EG");
}

// Status 60 means that the engine stopped after rejecting its limit of records, not that the file
// ended. An empty reply with it must lead to another request, and records that come with it are
// delivered. The first Next takes two replies to reach "n3"; status 64 then ends the read, three
// requests in all.
TEST_F(Faults, RejectLimitsMakeTheBlockReadAskAgain) {
  table->Open();
  table->SetBlockReadSize(5);
  engine.Reply(kOpStepNextExtended, 60, ExtendedReply({}));
  engine.Reply(kOpStepNextExtended, 60,
               ExtendedReply({{positions[2], NumberRecord(3, "n3"), kRecordSize}}));
  engine.Reply(kOpStepNextExtended, 64, ExtendedReply({}));
  table->First();
  table->Next();
  EXPECT_EQ(table->FieldByName("Label")->GetAsString(), "n3");
  table->Next();
  EXPECT_TRUE(table->GetEof());
  EXPECT_EQ(engine.Calls(kOpStepNextExtended), 3);
}

TEST_F(Faults, AReplyThatAnnouncesRecordsItDoesNotHoldIsAnError) {
  table->Open();
  table->SetBlockReadSize(5);
  // The two bytes are a count of 5 with no entries behind it. The count has to be checked against
  // the reply's size before entries are read. The error appears in Next because First fetches its
  // record by a plain Step First.
  engine.Reply(kOpStepNextExtended, 0, {5, 0});
  table->First();
  EXPECT_EQ(MessageOf([&] { table->Next(); }),
            "Malformed extended reply for T (5 records announced)");
}

TEST_F(Faults, BlockReadsWorkBackwardAndLeavingThemRepositions) {
  table->Open();
  table->SetBlockReadSize(3);
  table->Last();
  // Entries of a backward reply come in reading order, 3 before 2. The read-ahead has therefore
  // gone on to record 2 while record 3 is active, and leaving the block read must return to record
  // 3 for Next to give "n4".
  engine.Reply(kOpStepPrevExtended, 9,
               ExtendedReply({{positions[2], NumberRecord(3, "n3"), kRecordSize},
                              {positions[1], NumberRecord(2, "n2"), kRecordSize}}));
  table->Prior();
  EXPECT_EQ(table->FieldByName("Label")->GetAsString(), "n3");
  table->SetBlockReadSize(0);  // the cursor comes back to the active record
  table->Next();
  EXPECT_EQ(table->FieldByName("Label")->GetAsString(), "n4");
}

TEST_F(Faults, AnEngineFilterReadsOneRecordPerCallOutsideBlockReads) {
  table->Open();
  table->SetIndexName("0");
  table->SetFilter("Id > 2");
  // The moves to the first record that Filtered makes find nothing.
  engine.Answer(kOpGetNextExtended, 9, -1);
  table->SetFiltered(true);  // derives the engine-side filter "Id > 2"
  ASSERT_EQ(table->GetExtendedFilter(), "Id > 2");
  // Removes the standing end-of-file answer, which would otherwise keep the replies queued below
  // from being used.
  engine.Reset();
  engine.Reply(kOpGetNextExtended, 0,
               ExtendedReply({{positions[2], NumberRecord(3, "n3"), kRecordSize}}));
  engine.Reply(kOpGetNextExtended, 0,
               ExtendedReply({{positions[3], NumberRecord(4, "n4"), kRecordSize}}));
  engine.Reply(kOpGetNextExtended, 9, ExtendedReply({}));
  EXPECT_THAT(Labels(*table), ElementsAre("n3", "n4"));
  std::vector<uint8_t> request = engine.LastData(kOpGetNextExtended, 64);
  uint16_t length = 0;
  std::memcpy(&length, request.data(), 2);
  ASSERT_GE(request.size(), length);
  uint16_t records = 0;
  // The request ends with an extractor for one field: record count, field count, field length and
  // offset, 2 bytes each. The count is thus found 8 bytes before the end, whatever the length of
  // the filter terms in front.
  std::memcpy(&records, &request[length - 8], 2);  // the extractor's record count
  EXPECT_EQ(records, 1);
}

// ---- Transactions and the end of the process ----------------------------------------------

TEST(DatabaseFaults, TransactionsSendTheirOperationCodes) {
  FaultyEngine engine;
  struct Case {
    TTransactionType Type;
    TLockFlags Flags;
    uint16_t Begin;
  };
  constexpr uint16_t kConcurrent = kOpBeginTransaction + kConcurrentTransaction;
  // An exclusive transaction ignores the lock flags, even tfMultiLock with tfWait. A concurrent
  // one adds the lock bias to its code, and again tfWait alone adds nothing.
  const Case cases[] = {{ttExclusive, {tfMultiLock, tfWait}, kOpBeginTransaction},
                        {ttConcurent, {}, kConcurrent},
                        {ttConcurent, {tfWait}, kConcurrent},
                        {ttConcurent, {tfSingleLock}, kConcurrent + kSingleNoWaitLock},
                        {ttConcurent, {tfSingleLock, tfWait}, kConcurrent + kSingleWaitLock},
                        {ttConcurent, {tfMultiLock}, kConcurrent + kMultipleNoWaitLock},
                        {ttConcurent, {tfMultiLock, tfWait}, kConcurrent + kMultipleWaitLock}};
  TBTRVDatabase database(nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Begin);
    database.SetTransactionType(c.Type);
    database.SetFlags(c.Flags);
    engine.Answer(c.Begin, 0);
    database.StartTransaction();
    EXPECT_EQ(engine.Calls(c.Begin), 1);
    EXPECT_TRUE(database.GetInTransaction());
    engine.Answer(kOpEndTransaction, 0);
    database.Commit();
    EXPECT_FALSE(database.GetInTransaction());
    // Clears the call counts: the second and third cases send the same code, so without this the
    // third would count 2 calls instead of 1.
    engine.Reset();
  }
}

// Failures are read from GetStatus, and the transaction flag changes on success alone. A refused
// begin leaves it false; a refused abort leaves it true, so Rollback can be tried again.
TEST(DatabaseFaults, AFailedTransactionOperationIsStoredNotRaised) {
  FaultyEngine engine;
  TBTRVDatabase database(nullptr);
  engine.Answer(kOpBeginTransaction, kStatusTransactionActive);
  database.StartTransaction();
  EXPECT_EQ(database.GetStatus(), 37);
  EXPECT_FALSE(database.GetInTransaction());
  engine.Answer(kOpBeginTransaction, 0);
  database.StartTransaction();
  engine.Answer(kOpAbortTransaction, kStatusTransactionError);
  database.Rollback();
  EXPECT_EQ(database.GetStatus(), 39);
  EXPECT_TRUE(database.GetInTransaction());
  engine.Answer(kOpAbortTransaction, 0);
  database.Rollback();
  EXPECT_FALSE(database.GetInTransaction());
}

// Stop is sent while a process shuts down, too late for a test in that process to check, so a
// forked child ends and leaves files as marks for the parent.
TEST(DatabaseFaults, TheEngineIsStoppedWhenTheProcessEnds) {
  TempDir dir;
  std::string stopped = dir.File("stopped");
  std::string used = dir.File("used");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child answers Stop itself and leaves a mark, then ends normally (its exit code
    // may be a sanitizer's verdict on what the engine keeps to the end).
    FaultyEngine engine;
    engine.Answer(kOpStop, 0, -1);
    engine.MarkOnCall(kOpStop, stopped);
    TBTRVTable table(nullptr);  // the library is in use: the database list exists
    if (table.GetDatabase()) std::fclose(std::fopen(used.c_str(), "w"));
    // Runs the exit handlers and static destructors, which _exit would skip. Local objects are not
    // destroyed, so the engine is still there to answer Stop, and dir leaves the marks in place
    // for the parent.
    std::exit(0);
  }
  int status = 0;
  // The child must have ended before the marks are looked for, since the one for Stop is written
  // during its exit.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_TRUE(std::filesystem::exists(used));
  EXPECT_TRUE(std::filesystem::exists(stopped));
}

}  // namespace
}  // namespace btrv::testing
