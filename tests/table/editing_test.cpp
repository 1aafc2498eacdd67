// Posting, deleting and lock flags on real files: engine refusals reach the user as
// CheckStatus messages without losing the edit, and BLOB data edited for one record
// never reaches another.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/table/table_fixture.h"

namespace btrv::testing {
namespace {

class Editing : public ::testing::Test {
 protected:
  void SetUp() override {
    table_ = CreateFile(dir_.File("items.dat"), {{"Id", btInteger}, {"Grp", btSmallInt}},
                        {{"ById", 0, {Modifiable, BExtended}, {"Id"}},
                         {"ByGrp", 1, {Duplicates, Modifiable, BExtended}, {"Grp"}}});
    table_->Open();
    for (int id : {1, 2, 3}) table_->AppendRecord({id, 7});
    table_->SetIndexName("0");
    table_->First();
  }

  int Field(const char* Name) { return table_->FieldByName(Name)->GetAsInteger(); }

  TempDir dir_;
  std::unique_ptr<TBTRVTable> table_;
};

TEST_F(Editing, DuplicateKeysAreRefusedWithoutLosingTheEdit) {
  // Duplicates are fine on the key that allows them.
  EXPECT_EQ(Column(*table_, "Grp"), (std::vector<std::string>{"7", "7", "7"}));

  table_->Append();
  table_->FieldByName("Id")->SetAsInteger(2);
  table_->FieldByName("Grp")->SetAsInteger(9);
  EXPECT_EQ(MessageOf([&] { table_->Post(); }), "Insert T (Status: 5)");
  EXPECT_EQ(table_->GetState(), dsInsert);
  EXPECT_EQ(Field("Id"), 2);
  EXPECT_EQ(Field("Grp"), 9);
  table_->FieldByName("Id")->SetAsInteger(4);
  table_->Post();
  EXPECT_EQ(table_->GetRecordCount(), 4);

  ASSERT_TRUE(table_->FindKey({3}));
  table_->Edit();
  table_->FieldByName("Id")->SetAsInteger(1);
  EXPECT_EQ(MessageOf([&] { table_->Post(); }), "Update T (Status: 5)");
  EXPECT_EQ(table_->GetState(), dsEdit);
  EXPECT_EQ(Field("Id"), 1);
  table_->Cancel();
  EXPECT_EQ(Field("Id"), 3);
  EXPECT_EQ(Column(*table_, "Id"), (std::vector<std::string>{"1", "2", "3", "4"}));
}

TEST_F(Editing, TheAppendedRecordIsTheCurrentOneAfterPost) {
  // The file's last record in key order is 3; the appended ones sort before it. What
  // follows the post must act on the posted record, not on the last one.
  for (bool byValues : {false, true}) {
    SCOPED_TRACE(byValues ? "AppendRecord" : "Append, setters, Post");
    int id = byValues ? -1 : 0;
    if (byValues) {
      table_->AppendRecord({id, 5});
    } else {
      table_->Append();
      table_->FieldByName("Id")->SetAsInteger(id);
      table_->FieldByName("Grp")->SetAsInteger(5);
      table_->Post();
    }
    EXPECT_EQ(Field("Id"), id);
    table_->Edit();
    table_->FieldByName("Grp")->SetAsInteger(6);
    table_->Post();
    EXPECT_EQ(Field("Id"), id);
    ASSERT_TRUE(table_->FindKey({3}));
    EXPECT_EQ(Field("Grp"), 7);
    ASSERT_TRUE(table_->FindKey({id}));
    EXPECT_EQ(Field("Grp"), 6);
  }
  table_->Append();
  table_->FieldByName("Id")->SetAsInteger(-2);
  table_->Post();
  table_->Delete();
  EXPECT_EQ(Column(*table_, "Id"), (std::vector<std::string>{"-1", "0", "1", "2", "3"}));
}

TEST_F(Editing, DeletingMovesOntoANeighbour) {
  table_->Next();
  table_->Delete();  // the middle one: the next takes its place
  EXPECT_EQ(Field("Id"), 3);
  table_->Last();
  table_->Delete();  // the last one while moving forward: the new last
  EXPECT_EQ(Field("Id"), 1);
  EXPECT_EQ(table_->GetRecordCount(), 1);
  table_->Delete();
  EXPECT_TRUE(table_->IsEmpty());
  EXPECT_EQ(MessageOf([&] { table_->Delete(); }),
            "T: Cannot perform this operation on an empty dataset");
}

TEST(LockFlags, GiveTheLockBias) {
  struct Case {
    TLockFlags Flags;
    int32_t Bias;
  };
  const Case cases[] = {{{}, 0},
                        {{tfWait}, 0},
                        {{tfSingleLock, tfWait}, 100},
                        {{tfSingleLock}, 200},
                        {{tfMultiLock, tfWait}, 300},
                        {{tfMultiLock}, 400},
                        {{tfSingleLock, tfMultiLock}, 400}};
  for (const Case& c : cases) EXPECT_EQ(LockBiasOf(c.Flags), c.Bias);
  TBTRVTable table(nullptr);
  table.SetLockFlags({tfSingleLock, tfMultiLock});
  EXPECT_EQ(table.GetLockFlags(), TLockFlags{tfMultiLock});
}

// A record of a file with a BLOB field, as the engine holds it.
class BlobPosting : public ::testing::Test {
 protected:
  static constexpr int kFixed = 12;  // Id (4) and the descriptor (8)

  void SetUp() override {
    file_ = dir_.File("notes.dat");
    table_ = CreateFile(file_, {{"Id", btInteger}, {"Notes", btBLOB}},
                        {{"ById", 0, {BExtended}, {"Id"}}});
    table_->Open();
    table_->SetIndexName("0");
  }

  void WriteNotes(const std::string& Text) {
    std::unique_ptr<TStream> stream(
        table_->CreateBlobStream(table_->FieldByName("Notes"), bmWrite));
    stream->WriteBuffer(Text.data(), static_cast<int32_t>(Text.size()));
  }

  // The whole record (fixed and variable part) of the record with this Id.
  std::vector<uint8_t> Stored(int Id) {
    RawFile raw(file_);
    std::vector<uint8_t> key(255, 0);
    std::memcpy(key.data(), &Id, 4);
    std::vector<uint8_t> data(8192);
    uint16_t length = static_cast<uint16_t>(data.size());
    EXPECT_EQ(raw.Call(protocol::kOpGetEqual, data.data(), length, key.data(), 0), 0);
    data.resize(length);
    return data;
  }

  static uint32_t U32(const std::vector<uint8_t>& Record, int Offset) {
    uint32_t value = 0;
    std::memcpy(&value, Record.data() + Offset, 4);
    return value;
  }

  TempDir dir_;
  std::string file_;
  std::unique_ptr<TBTRVTable> table_;
};

TEST_F(BlobPosting, AnInsertWithoutBlobDataHasEmptyDescriptors) {
  table_->AppendRecord({1});
  std::vector<uint8_t> record = Stored(1);
  ASSERT_EQ(record.size(), size_t{kFixed});
  EXPECT_EQ(U32(record, 4), 0u);      // size
  EXPECT_EQ(U32(record, 8), kFixed);  // offset: behind the fixed part
}

TEST_F(BlobPosting, ASmallRecordIsWrittenWholeWithItsBlobData) {
  table_->Append();
  table_->FieldByName("Id")->SetAsInteger(1);
  WriteNotes("hello");
  table_->Post();
  std::vector<uint8_t> record = Stored(1);
  ASSERT_EQ(record.size(), size_t{kFixed + 5});
  EXPECT_EQ(U32(record, 4), 5u);
  EXPECT_EQ(U32(record, 8), kFixed);
  EXPECT_EQ(std::string(record.begin() + kFixed, record.end()), "hello");
}

TEST_F(BlobPosting, DataEditedForADeletedRecordGoesNowhereElse) {
  table_->AppendRecord({1});
  table_->Edit();
  WriteNotes("meant for record 1");
  table_->Delete();  // while editing: neither posted nor cancelled
  table_->AppendRecord({2});
  std::vector<uint8_t> record = Stored(2);
  EXPECT_EQ(record.size(), size_t{kFixed});
  EXPECT_EQ(U32(record, 4), 0u);
}

TEST_F(BlobPosting, CancelDropsTheEditedData) {
  table_->Append();
  table_->FieldByName("Id")->SetAsInteger(1);
  WriteNotes("dropped");
  table_->Cancel();
  table_->AppendRecord({1});
  EXPECT_EQ(Stored(1).size(), size_t{kFixed});
}

TEST_F(BlobPosting, AFailedPostCanBePostedAgain) {
  table_->AppendRecord({1});
  table_->Append();
  table_->FieldByName("Id")->SetAsInteger(1);
  WriteNotes("second");
  EXPECT_EQ(MessageOf([&] { table_->Post(); }), "UpdateTotalBLOBRecord T (Status: 5)");
  EXPECT_EQ(table_->GetState(), dsInsert);
  table_->FieldByName("Id")->SetAsInteger(2);
  table_->Post();
  std::vector<uint8_t> record = Stored(2);
  EXPECT_EQ(std::string(record.begin() + kFixed, record.end()), "second");
}

// BLOB data written through the table in each way a post can write it, read back
// through the table's own streams from the real engine.
class BlobRoundTrip : public ::testing::Test {
 protected:
  static constexpr int kFixed = 16;  // Id (4), Qty (4) and the descriptor (8)

  void SetUp() override {
    table_ = CreateFile(dir_.File("docs.dat"),
                        {{"Id", btInteger}, {"Qty", btInteger}, {"Notes", btBLOB}},
                        {{"ById", 0, {BExtended}, {"Id"}}});
    table_->Open();
    table_->SetIndexName("0");
  }

  static std::string Pattern(size_t Size, char Seed) {
    std::string text(Size, ' ');
    for (size_t i = 0; i < Size; ++i) text[i] = static_cast<char>(Seed + i % 23);
    return text;
  }

  void WriteNotes(const std::string& Text) {
    std::unique_ptr<TStream> stream(
        table_->CreateBlobStream(table_->FieldByName("Notes"), bmWrite));
    stream->WriteBuffer(Text.data(), static_cast<int32_t>(Text.size()));
  }

  void Insert(int Id, const std::string& Notes) {
    table_->Append();
    table_->FieldByName("Id")->SetAsInteger(Id);
    table_->FieldByName("Qty")->SetAsInteger(0);
    WriteNotes(Notes);
    table_->Post();
  }

  // Edits record Id: a new Qty, and new notes unless Notes is null.
  void Edit(int Id, int Qty, const std::string* Notes) {
    ASSERT_TRUE(table_->FindKey({Id}));
    table_->Edit();
    table_->FieldByName("Qty")->SetAsInteger(Qty);
    if (Notes) WriteNotes(*Notes);
    table_->Post();
  }

  // The notes of record Id as a fresh read of the record gives them.
  std::string Notes(int Id) {
    table_->Refresh();
    EXPECT_TRUE(table_->FindKey({Id}));
    std::unique_ptr<TStream> stream(table_->CreateBlobStream(table_->FieldByName("Notes"), bmRead));
    std::string text(static_cast<size_t>(stream->GetSize()), '\0');
    stream->ReadBuffer(text.data(), static_cast<int64_t>(text.size()));
    return text;
  }

  TempDir dir_;
  std::unique_ptr<TBTRVTable> table_;
};

TEST_F(BlobRoundTrip, EveryWayOfPostingKeepsTheBlobData) {
  // Inserts: empty, on either side of the whole-record limit, and of many chunks.
  const std::string below = Pattern(4096 - kFixed - 1, 'a'), at = Pattern(4096 - kFixed, 'b'),
                    many = Pattern(50000, 'c');
  Insert(1, "");
  Insert(2, below);
  Insert(3, at);
  Insert(4, many);
  EXPECT_EQ(Notes(1), "");
  EXPECT_EQ(Notes(2), below);
  EXPECT_EQ(Notes(3), at);
  EXPECT_EQ(Notes(4), many);

  // Edits: the fixed portion only, shorter data by chunks, and a whole small record.
  Edit(4, 7, nullptr);
  EXPECT_EQ(Notes(4), many);
  EXPECT_EQ(table_->FieldByName("Qty")->GetAsInteger(), 7);
  const std::string shorter = Pattern(10000, 'd'), small = "abc";
  Edit(4, 8, &shorter);
  EXPECT_EQ(Notes(4), shorter);
  Edit(4, 9, &small);
  EXPECT_EQ(Notes(4), small);
  Edit(1, 1, &many);
  EXPECT_EQ(Notes(1), many);
  EXPECT_EQ(Notes(2), below);  // the neighbours are untouched
  EXPECT_EQ(Notes(3), at);
}

}  // namespace
}  // namespace btrv::testing
