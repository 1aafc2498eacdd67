// How a post writes a record with BLOB data, seen in the operations the engine gets:
// one Insert of the whole record below 4096 bytes, else the fixed part and then chunks.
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
      std::unique_ptr<TStream> notes(
          table->CreateBlobStream(table->FieldByName("Notes"), bmWrite));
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

}  // namespace
}  // namespace btrv::testing
