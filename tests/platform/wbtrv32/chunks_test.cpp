// Chunk operations through the entry points: Get Direct/Chunk and Update Chunk on
// records whose variable part spans many of the engine's chunks, truncation, index
// maintenance when a chunk touches the fixed part, and their statuses.
#include <algorithm>

#include "tests/platform/wbtrv32/engine_fixture.h"

namespace wbtrv_test {
namespace {

constexpr uint32_t kRandom = 0x80000000u;
constexpr uint32_t kTruncate = 0x80000004u;
// Fixed part: 0 id INTEGER 4 (key 0, modifiable), 4 code INTEGER 4 (key 1, not
// modifiable), 8..15 a BLOB descriptor the engine does not look into.
constexpr uint16_t kFixed = 16;

struct Piece {
  uint32_t offset;
  Bytes data;
};

Bytes Pattern(size_t n, uint32_t seed) {
  Bytes b(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& c : b) {
    x = x * 1103515245u + 12345u;
    c = uint8_t(x >> 16);
  }
  return b;
}

class ChunksTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_EQ(CreateFile(Path("blob.btr"), SpecBuilder(kFixed, 4096, BTR_FILE_VAR_RECS)
                                               .Key(1, 4, BTR_TYPE_INTEGER, BTR_KEY_MODIFIABLE)
                                               .Key(5, 4, BTR_TYPE_INTEGER)
                                               .Build()),
              0);
    ASSERT_EQ(file.Open(Path("blob.btr")), 0);
  }

  Bytes Fixed(int32_t id, int32_t code) {
    Bytes rec(kFixed, 0);
    PutLe32(rec.data(), uint32_t(id));
    PutLe32(rec.data() + 4, uint32_t(code));
    return rec;
  }

  // Inserts a record of the fixed part and var bytes; returns its position.
  uint32_t InsertRecord(int32_t id, const Bytes& var) {
    Bytes rec = Fixed(id, id);
    rec.insert(rec.end(), var.begin(), var.end());
    EXPECT_EQ(file.Insert(rec), 0);
    return file.Position();
  }

  // Get Direct/Chunk of the chunks (offset, length); the bytes returned in *out.
  int16_t GetChunks(uint32_t pos, const std::vector<std::pair<uint32_t, uint32_t>>& chunks,
                    Bytes* out, size_t cap = 0) {
    Bytes buf(12 + 12 * chunks.size(), 0);
    PutLe32(buf.data(), pos);
    PutLe32(buf.data() + 4, kRandom);
    PutLe32(buf.data() + 8, uint32_t(chunks.size()));
    size_t total = 0;
    for (size_t i = 0; i < chunks.size(); ++i) {
      PutLe32(buf.data() + 12 + 12 * i, chunks[i].first);
      PutLe32(buf.data() + 16 + 12 * i, chunks[i].second);
      total += chunks[i].second;
    }
    buf.resize(std::max({buf.size(), total, cap}));
    uint32_t len = uint32_t(cap ? cap : buf.size());
    int16_t status = Call(BTR_OP_GET_DIRECT, file.pos, buf.data(), &len, file.key, 255, -2);
    out->assign(buf.begin(), buf.begin() + std::min<size_t>(len, buf.size()));
    return status;
  }

  int16_t UpdateChunks(const std::vector<Piece>& pieces, int8_t keyNum = -2) {
    Bytes buf(8 + 12 * pieces.size(), 0);
    PutLe32(buf.data(), kRandom);
    PutLe32(buf.data() + 4, uint32_t(pieces.size()));
    for (size_t i = 0; i < pieces.size(); ++i) {
      PutLe32(buf.data() + 8 + 12 * i, pieces[i].offset);
      PutLe32(buf.data() + 12 + 12 * i, uint32_t(pieces[i].data.size()));
    }
    for (const Piece& p : pieces) buf.insert(buf.end(), p.data.begin(), p.data.end());
    return Raw(BTR_OP_UPDATE_CHUNK, buf, keyNum);
  }

  int16_t Truncate(uint32_t at) {
    Bytes buf(8);
    PutLe32(buf.data(), kTruncate);
    PutLe32(buf.data() + 4, at);
    return Raw(BTR_OP_UPDATE_CHUNK, buf, -2);
  }

  int16_t Raw(uint16_t op, Bytes buf, int8_t keyNum) {
    uint32_t len = uint32_t(buf.size());
    return Call(op, file.pos, buf.data(), &len, file.key, 255, keyNum);
  }

  // The whole record by Get Direct/Record.
  Bytes Whole(uint32_t pos, size_t cap = 1 << 21) {
    Bytes rec(cap, 0);
    PutLe32(rec.data(), pos);
    uint32_t len = uint32_t(cap);
    EXPECT_EQ(Call(BTR_OP_GET_DIRECT, file.pos, rec.data(), &len, file.key, 255, 0), 0);
    rec.resize(len);
    return rec;
  }

  File file;
};

TEST_F(ChunksTest, ChunkReadsAcrossChunkBoundariesAndSeveralPerRequest) {
  const Bytes var = Pattern(200000, 1);
  uint32_t pos = InsertRecord(7, var);
  Bytes record = Fixed(7, 7);
  record.insert(record.end(), var.begin(), var.end());
  // Ranges that start in the fixed part, cross the engine's internal chunk boundaries
  // (every few pages), end at the record's end and are asked for several at once.
  const std::vector<std::vector<std::pair<uint32_t, uint32_t>>> requests = {
      {{0, 4096}},
      {{10, 30000}},
      {{16360, 40}, {32730, 20}, {49100, 5000}},
      {{uint32_t(record.size()) - 100, 100}},
      {{4096, 4096}, {0, 8}, {199990, 26}},
  };
  for (const auto& chunks : requests) {
    Bytes got, want;
    ASSERT_EQ(GetChunks(pos, chunks, &got), 0);
    for (auto [off, len] : chunks) {
      want.insert(want.end(), record.begin() + off, record.begin() + off + len);
    }
    EXPECT_EQ(got, want);
  }
  // A chunk running past the end returns what there is; one starting past it, 103.
  Bytes got;
  ASSERT_EQ(GetChunks(pos, {{uint32_t(record.size()) - 5, 4096}}, &got), 0);
  EXPECT_EQ(got, Bytes(record.end() - 5, record.end()));
  EXPECT_EQ(GetChunks(pos, {{0, 4}, {uint32_t(record.size()), 1}}, &got),
            BTR_STATUS_CHUNK_OFFSET_TOO_BIG);
  // More than the buffer holds: as much as fits, 22.
  ASSERT_EQ(GetChunks(pos, {{100, 5000}}, &got, 4096), BTR_STATUS_DATA_BUFFER_LENGTH);
  EXPECT_EQ(got, Bytes(record.begin() + 100, record.begin() + 4196));
  // Positions that hold no record.
  EXPECT_EQ(GetChunks(0, {{0, 4}}, &got), BTR_STATUS_INVALID_RECORD_ADDRESS);
  EXPECT_EQ(GetChunks(pos + 1000, {{0, 4}}, &got), BTR_STATUS_INVALID_RECORD_ADDRESS);
}

TEST_F(ChunksTest, ChunkWritesOverwriteAndAppendAcrossChunkBoundaries) {
  for (size_t start : {size_t(0), size_t(600), size_t(50000)}) {
    SCOPED_TRACE(start);
    Bytes model = Fixed(int32_t(start), int32_t(start));
    Bytes initial = Pattern(start, 2);
    model.insert(model.end(), initial.begin(), initial.end());
    uint32_t pos = InsertRecord(int32_t(start), initial);
    // Appends in 4 KiB pieces as a BLOB stream writes, then overwrites that straddle
    // internal chunk boundaries, several pieces in one request.
    for (uint32_t i = 0; i < 20; ++i) {
      Bytes piece = Pattern(4056, 10 + i);
      ASSERT_EQ(UpdateChunks({{uint32_t(model.size()), piece}}), 0);
      model.insert(model.end(), piece.begin(), piece.end());
    }
    std::vector<Piece> pieces = {{16300, Pattern(200, 3)},
                                 {9, Pattern(3, 4)},
                                 {uint32_t(model.size()) - 10, Pattern(30, 5)}};
    ASSERT_EQ(UpdateChunks(pieces), 0);
    for (const Piece& p : pieces) {
      if (p.offset + p.data.size() > model.size()) model.resize(p.offset + p.data.size());
      std::copy(p.data.begin(), p.data.end(), model.begin() + p.offset);
    }
    EXPECT_EQ(Whole(pos), model);
    EXPECT_EQ(file.Position(), pos);
  }
}

TEST_F(ChunksTest, TruncationCutsTheRecordWhereverItEnds) {
  Bytes var = Pattern(100000, 6);
  uint32_t pos = InsertRecord(1, var);
  Bytes model = Fixed(1, 1);
  model.insert(model.end(), var.begin(), var.end());
  for (uint32_t at :
       {uint32_t(70000), uint32_t(16368 * 2 + kFixed), uint32_t(900), uint32_t(kFixed)}) {
    SCOPED_TRACE(at);
    ASSERT_EQ(Truncate(at), 0);
    model.resize(at);
    EXPECT_EQ(Whole(pos), model);
  }
  // Growing again after a cut reads back zero-free new data, not the old bytes.
  Bytes again = Pattern(40000, 7);
  ASSERT_EQ(UpdateChunks({{kFixed, again}}), 0);
  model.insert(model.end(), again.begin(), again.end());
  EXPECT_EQ(Whole(pos), model);
  EXPECT_EQ(Truncate(uint32_t(model.size()) + 1), BTR_STATUS_CHUNK_OFFSET_TOO_BIG);
  EXPECT_EQ(Truncate(kFixed - 1), BTR_STATUS_INCORRECT_DESCRIPTOR);
  EXPECT_EQ(Whole(pos), model);
}

TEST_F(ChunksTest, AChunkInTheFixedPartMaintainsTheIndexesLikeAnUpdate) {
  uint32_t pos = InsertRecord(1, Pattern(5000, 8));
  InsertRecord(2, {});
  Bytes rec;
  Bytes key(4);
  PutLe32(key.data(), 1);
  ASSERT_EQ(file.Get(BTR_OP_GET_EQUAL, rec, 0, key, 8192), 0);
  // The id (key 0) becomes 50, together with data in the variable part.
  Bytes id(4);
  PutLe32(id.data(), 50);
  ASSERT_EQ(UpdateChunks({{0, id}, {kFixed + 4000, Pattern(10, 9)}}, 0), 0);
  EXPECT_EQ(GetLe32(file.key), 50u);
  EXPECT_EQ(file.Get(BTR_OP_GET_EQUAL, rec, 0, key, 8192), BTR_STATUS_KEY_NOT_FOUND);
  PutLe32(key.data(), 50);
  ASSERT_EQ(file.Get(BTR_OP_GET_EQUAL, rec, 0, key, 8192), 0);
  EXPECT_EQ(file.Position(), pos);
  // Get Next goes on from the new key value: nothing after 50.
  EXPECT_EQ(file.Get(BTR_OP_GET_NEXT, rec, 0, {}, 8192), BTR_STATUS_END_OF_FILE);

  // Refusals leave the record as it was: a duplicate, a key that may not change.
  ASSERT_EQ(file.Get(BTR_OP_GET_EQUAL, rec, 0, key, 8192), 0);
  const Bytes before = Whole(pos);
  PutLe32(id.data(), 2);
  EXPECT_EQ(UpdateChunks({{kFixed, Pattern(8, 1)}, {0, id}}), BTR_STATUS_DUPLICATE_KEY);
  EXPECT_EQ(UpdateChunks({{4, id}}), BTR_STATUS_MODIFIABLE_KEY);
  EXPECT_EQ(Whole(pos), before);
}

TEST_F(ChunksTest, RefusedRequestsChangeNothing) {
  uint32_t pos = InsertRecord(1, Pattern(3000, 10));
  const Bytes before = Whole(pos);
  const uint32_t end = uint32_t(before.size());
  // A later chunk past the end refuses the whole request, also the earlier chunk.
  EXPECT_EQ(UpdateChunks({{20, Pattern(4, 1)}, {end + 1, Pattern(4, 2)}}),
            BTR_STATUS_CHUNK_OFFSET_TOO_BIG);
  struct Case {
    const char* what;
    Bytes request;
  };
  auto words = [](std::vector<uint32_t> w) {
    Bytes b(4 * w.size());
    for (size_t i = 0; i < w.size(); ++i) PutLe32(b.data() + 4 * i, w[i]);
    return b;
  };
  const Case cases[] = {
      {"pointer form", words({0, 1, 20, 4, 0, 0})},
      {"rectangle", words({0x80000001u, 1, 20, 4, 0, 0})},
      {"no chunks", words({kRandom, 0, 0, 0})},
      {"descriptors past the buffer", words({kRandom, 3, 20, 4, 0})},
      {"data past the buffer", words({kRandom, 1, 20, 400, 0, 0})},
      {"too short", Bytes(5, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Raw(BTR_OP_UPDATE_CHUNK, c.request, -2), BTR_STATUS_INCORRECT_DESCRIPTOR);
  }
  Bytes got;
  Bytes getPointer = words({pos, 0, 1, 0, 4, 0});
  EXPECT_EQ(Raw(BTR_OP_GET_DIRECT, getPointer, -2), BTR_STATUS_INCORRECT_DESCRIPTOR);
  EXPECT_EQ(Whole(pos), before);

  // Another handle changed the record since this one read it.
  File other;
  ASSERT_EQ(other.Open(Path("blob.btr")), 0);
  Bytes rec;
  ASSERT_EQ(other.Get(BTR_OP_GET_FIRST, rec, 0), 0);
  ASSERT_EQ(UpdateChunks({{20, Pattern(4, 3)}}), 0);
  std::swap(file.pos, other.pos);
  EXPECT_EQ(UpdateChunks({{20, Pattern(4, 4)}}), BTR_STATUS_CONFLICT);
  std::swap(file.pos, other.pos);
  // A record another handle has locked (84).
  ASSERT_EQ(file.Get(BTR_OP_GET_FIRST, rec, 0, {}, 8192), 0);
  ASSERT_EQ(other.Get(uint16_t(int(BTR_OP_GET_FIRST) + BTR_BIAS_SINGLE_NOWAIT), rec, 0, {}, 8192),
            0);
  EXPECT_EQ(UpdateChunks({{20, Pattern(4, 8)}}), BTR_STATUS_RECORD_IN_USE);

  // No current record; a read-only handle; a file without variable parts cannot grow.
  File fresh;
  ASSERT_EQ(fresh.Open(Path("blob.btr")), 0);
  std::swap(file.pos, fresh.pos);
  EXPECT_EQ(UpdateChunks({{20, Pattern(4, 5)}}), BTR_STATUS_INVALID_POSITIONING);
  std::swap(file.pos, fresh.pos);
  File readOnly;
  ASSERT_EQ(readOnly.Open(Path("blob.btr"), BTR_MODE_READ_ONLY), 0);
  ASSERT_EQ(readOnly.Get(BTR_OP_GET_FIRST, rec, 0), 0);
  std::swap(file.pos, readOnly.pos);
  EXPECT_EQ(UpdateChunks({{20, Pattern(4, 6)}}), BTR_STATUS_ACCESS_DENIED);
  std::swap(file.pos, readOnly.pos);

  ASSERT_EQ(CreateFile(Path("fixed.btr"), SpecBuilder(kFixed).Key(1, 4, BTR_TYPE_INTEGER).Build()),
            0);
  File fixed;
  ASSERT_EQ(fixed.Open(Path("fixed.btr")), 0);
  ASSERT_EQ(fixed.Insert(Fixed(1, 1)), 0);
  std::swap(file.pos, fixed.pos);
  EXPECT_EQ(UpdateChunks({{kFixed - 2, Pattern(4, 7)}}), BTR_STATUS_CHUNK_OFFSET_TOO_BIG);
  EXPECT_EQ(UpdateChunks({{kFixed - 4, Pattern(4, 7)}}), 0);
  std::swap(file.pos, fixed.pos);
}

TEST_F(ChunksTest, ChunkWritesInATransactionAreAllOrNothing) {
  uint32_t pos = InsertRecord(1, Pattern(30000, 11));
  Bytes model = Whole(pos);
  uint32_t len = 0;
  for (int op : {BTR_OP_ABORT_TRANSACTION, BTR_OP_END_TRANSACTION}) {
    SCOPED_TRACE(op);
    ASSERT_EQ(Call(BTR_OP_BEGIN_TRANSACTION, file.pos, nullptr, &len, nullptr, 0, 0), 0);
    Bytes piece = Pattern(5000, uint32_t(op));
    ASSERT_EQ(UpdateChunks({{20000, piece}, {uint32_t(model.size()), piece}}), 0);
    Bytes inside = model;
    std::copy(piece.begin(), piece.end(), inside.begin() + 20000);
    inside.insert(inside.end(), piece.begin(), piece.end());
    Bytes got;
    ASSERT_EQ(GetChunks(pos, {{20000, 5000}}, &got), 0);
    EXPECT_EQ(got, piece);
    ASSERT_EQ(Truncate(uint32_t(inside.size()) - 100), 0);
    inside.resize(inside.size() - 100);
    ASSERT_EQ(Call(uint16_t(op), file.pos, nullptr, &len, nullptr, 0, 0), 0);
    if (op == BTR_OP_END_TRANSACTION) model = inside;
    EXPECT_EQ(Whole(pos), model);
  }
}

// A variable part that goes from inline to chunks, back, or to fewer chunks inside a
// transaction: End replaces the stored record's chunks and leaves none behind.
TEST_F(ChunksTest, ATransactionsUpdateLeavesNoChunkOfTheRecordItReplaced) {
  struct Case {
    const char* name;
    size_t before, after;
  };
  const Case cases[] = {{"inline to chunks", 100, 30000},
                        {"chunks to inline", 30000, 100},
                        {"fewer chunks", 30000, 9000}};
  uint32_t len = 0;
  int32_t id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++id;
    uint32_t pos = InsertRecord(id, Pattern(c.before, uint32_t(id)));
    Whole(pos);  // the record is current
    Bytes rec = Fixed(id, id);
    Bytes var = Pattern(c.after, uint32_t(100 + id));
    rec.insert(rec.end(), var.begin(), var.end());
    ASSERT_EQ(Call(BTR_OP_BEGIN_TRANSACTION, file.pos, nullptr, &len, nullptr, 0, 0), 0);
    ASSERT_EQ(file.Update(rec), 0);
    ASSERT_EQ(Call(BTR_OP_END_TRANSACTION, file.pos, nullptr, &len, nullptr, 0, 0), 0);
    EXPECT_EQ(Whole(pos), rec);
  }
  ASSERT_EQ(file.Close(), 0);
  EXPECT_EQ(BTRCHECK(Path("blob.btr").c_str(), nullptr, nullptr, nullptr, nullptr), 0);
}

}  // namespace
}  // namespace wbtrv_test
