// How a post writes a record with BLOB data, seen in the operations the engine gets:
// one Insert of the whole record below 4096 bytes, else the fixed part and then chunks;
// and what a failed chunk leaves behind.
#include <gtest/gtest.h>

#include "table/blob_streams.h"
#include "tests/table/faulty_engine/faulty_engine.h"
#include "tests/table/table_fixture.h"

namespace btrv::testing {
namespace {

constexpr uint16_t kInsert = 2, kUpdateChunk = 53;

TEST(BlobPost, The4096ByteThresholdChoosesChunks) {
  struct Case {
    int BlobBytes;
    int Inserts;
    int Chunks;  // Update Chunk calls: the BLOB's pieces and the truncation
  };
  // 4000 bytes of fixed part: with 95 bytes of BLOB data the record stays below 4096.
  for (Case c : {Case{95, 1, 0}, Case{96, 1, 2}}) {
    SCOPED_TRACE(c.BlobBytes);
    TempDir dir;
    // Id, 3988 bytes of text in fields of at most 255, the BLOB descriptor.
    std::vector<FieldSpec> fields = {{"Id", btInteger}};
    for (int i = 0; i < 16; ++i)
      fields.push_back({"Pad" + std::to_string(i), btString, uint16_t(i < 15 ? 255 : 163)});
    fields.push_back({"Notes", btBLOB});
    auto table = CreateFile(dir.File("wide.dat"), fields, {{"ById", 0, {BExtended}, {"Id"}}});
    table->Open();
    FaultyEngine engine;
    // Chunk writes are answered by the stand-in, so only the choice is under test.
    engine.Answer(kUpdateChunk, 0, -1);
    table->Append();
    table->FieldByName("Id")->SetAsInteger(1);
    {
      std::unique_ptr<TStream> notes(table->CreateBlobStream(table->FieldByName("Notes"), bmWrite));
      std::string data(static_cast<size_t>(c.BlobBytes), 'b');
      notes->WriteBuffer(data.data(), c.BlobBytes);
    }
    table->Post();
    EXPECT_EQ(engine.Calls(kInsert), c.Inserts);
    EXPECT_EQ(engine.Calls(kUpdateChunk), c.Chunks);
    std::vector<uint8_t> inserted = engine.LastData(kInsert);
    EXPECT_EQ(inserted.size(), size_t(c.Chunks ? 4000 : 4000 + c.BlobBytes));
  }
}

// A new record whose BLOB chunks cannot be written is taken back: the file holds no
// half-written record, and the insert, still pending with its data, posts again.
TEST(BlobPost, ANewRecordWhoseChunksFailIsTakenBack) {
  TempDir dir;
  auto table = CreateFile(dir.File("notes.dat"), {{"Id", btInteger}, {"Notes", btBLOB}},
                          {{"ById", 0, {BExtended}, {"Id"}}});
  table->Open();
  table->SetIndexName("0");
  FaultyEngine engine;
  const std::string notes(5000, 'n');  // beyond the whole-record limit: chunks
  table->Append();
  table->FieldByName("Id")->SetAsInteger(1);
  {
    std::unique_ptr<TStream> stream(table->CreateBlobStream(table->FieldByName("Notes"), bmWrite));
    stream->WriteBuffer(notes.data(), static_cast<int32_t>(notes.size()));
  }
  engine.Answer(kUpdateChunk, 18);  // the disk is full
  EXPECT_EQ(MessageOf([&] { table->Post(); }), "UpdateChunk T (Status: 18)");
  EXPECT_EQ(table->GetState(), dsInsert);
  EXPECT_EQ(engine.Calls(kInsert), 1);
  EXPECT_TRUE(RawFile(dir.File("notes.dat")).All(12).empty());

  table->Post();
  ASSERT_EQ(RawFile(dir.File("notes.dat")).All(12).size(), 1u);
  ASSERT_TRUE(table->FindKey({1}));
  std::unique_ptr<TStream> stream(table->CreateBlobStream(table->FieldByName("Notes"), bmRead));
  std::string stored(static_cast<size_t>(stream->GetSize()), '\0');
  stream->ReadBuffer(stored.data(), static_cast<int64_t>(stored.size()));
  EXPECT_EQ(stored, notes);
}

}  // namespace
}  // namespace btrv::testing
