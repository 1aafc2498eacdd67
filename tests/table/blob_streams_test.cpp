// BLOB streams of a table: the one-stream-per-field rule, writing only while editing,
// edited copies in memory and, beyond 128 MiB, in a temporary file deleted with them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "table/blob_streams.h"
#include "tests/table/table_fixture.h"

namespace btrv::testing {
namespace {

class BlobStreams : public ::testing::Test {
 protected:
  void SetUp() override {
    table_ = CreateFile(dir_.File("notes.dat"), {{"Id", btInteger}, {"Notes", btMemo}},
                        {{"ById", 0, {BExtended}, {"Id"}}});
    table_->Open();
    table_->AppendRecord({1});
    notes_ = table_->FieldByName("Notes");
  }

  std::unique_ptr<TStream> Open(TBlobStreamMode Mode) {
    return std::unique_ptr<TStream>(table_->CreateBlobStream(notes_, Mode));
  }

  TempDir dir_;
  std::unique_ptr<TBTRVTable> table_;
  TField* notes_ = nullptr;
};

TEST_F(BlobStreams, WritingNeedsTheEditOrInsertState) {
  EXPECT_EQ(MessageOf([&] { Open(bmWrite); }), "Dataset not in Edit or insert Mode");
  EXPECT_EQ(MessageOf([&] { Open(bmReadWrite); }), "Dataset not in Edit or insert Mode");
  // Reading an empty BLOB in browse state delivers nothing, also past its end.
  std::unique_ptr<TStream> read = Open(bmRead);
  EXPECT_EQ(read->GetSize(), 0);
  char byte = 0;
  EXPECT_EQ(read->Read(&byte, 1), 0);
  EXPECT_EQ(read->Seek(10, soBeginning), 10);  // a read stream does not grow
  EXPECT_EQ(read->GetSize(), 0);
}

TEST_F(BlobStreams, OneOpenStreamPerField) {
  {
    std::unique_ptr<TStream> first = Open(bmRead);
    EXPECT_EQ(MessageOf([&] { Open(bmRead); }), "Only one BLOB stream per field is allowed");
  }
  // Freed, the field takes a stream again; CloseBlob closes every open stream.
  table_->Edit();
  std::unique_ptr<TStream> write = Open(bmWrite);
  EXPECT_TRUE(table_->GetModified());
  EXPECT_EQ(MessageOf([&] { Open(bmReadWrite); }), "Only one BLOB stream per field is allowed");
  table_->CloseBlob(notes_);
  EXPECT_EQ(MessageOf([&] { write->Write("x", 1); }), "BLOB stream is closed");
  EXPECT_NO_THROW(Open(bmReadWrite));
  table_->Cancel();
}

TEST_F(BlobStreams, AnEditedCopyKeepsItsDataUntilThePost) {
  table_->Edit();
  {
    std::unique_ptr<TStream> write = Open(bmWrite);
    write->WriteBuffer("abc", 3);
  }
  // A later stream of the same edit starts with the edited data, whatever its mode.
  for (TBlobStreamMode mode : {bmRead, bmReadWrite, bmWrite}) {
    std::unique_ptr<TStream> again = Open(mode);
    EXPECT_EQ(again->GetSize(), 3) << int(mode);
    EXPECT_EQ(again->GetPosition(), 0);
  }
  EXPECT_FALSE(notes_->GetIsNull());
  table_->Cancel();
  EXPECT_TRUE(notes_->GetIsNull());
}

// Beyond 128 MiB the edited copy moves to a temporary file named "BTR..." in the system
// temporary directory, which goes with the stream's data.
TEST_F(BlobStreams, LargeEditsMoveToATemporaryFile) {
  TempDir temp;
  const char* saved = std::getenv("TMPDIR");
  std::string previous = saved ? saved : "";
  setenv("TMPDIR", temp.Path().c_str(), 1);
  auto temporaryFiles = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(temp.Path()))
      names.push_back(entry.path().filename().string());
    return names;
  };
  table_->Edit();
  {
    std::unique_ptr<TStream> write = Open(bmWrite);
    std::vector<char> piece(1 << 20, 'x');
    for (int i = 0; i < 128; ++i) write->WriteBuffer(piece.data(), static_cast<int32_t>(piece.size()));
    EXPECT_TRUE(temporaryFiles().empty());
    write->WriteBuffer("end", 3);
    std::vector<std::string> files = temporaryFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].rfind("BTR", 0), 0u) << files[0];
    EXPECT_EQ(write->GetSize(), int64_t{128} * (1 << 20) + 3);
    char tail[3];
    write->Seek(-3, soEnd);
    write->ReadBuffer(tail, 3);
    EXPECT_EQ(std::string(tail, 3), "end");
  }
  // The data stays with the edit until it is posted or, here, cancelled.
  EXPECT_EQ(temporaryFiles().size(), 1u);
  table_->Cancel();
  EXPECT_TRUE(temporaryFiles().empty());
  if (saved)
    setenv("TMPDIR", previous.c_str(), 1);
  else
    unsetenv("TMPDIR");
}

}  // namespace
}  // namespace btrv::testing
