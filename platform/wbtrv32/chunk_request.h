// The requests of the chunk operations, parsed and validated before any record is
// touched. All integers little-endian; offsets count from the start of the record (its
// fixed part, then its variable part).
//
//   Get Direct/Chunk (23, key number -2)
//     0  u32 position of the record
//     4  u32 sub-function: 0x80000000 random chunks, returned in the data buffer
//     8  u32 number of chunks
//    12  per chunk, 12 bytes: u32 offset, u32 length, u32 user data (unused)
//   The reply is the chunks' bytes end to end from the start of the buffer.
//
//   Update Chunk (53)
//     0  u32 sub-function: 0x80000000 random chunks, their data in the data buffer
//     4  u32 number of chunks
//     8  per chunk, 12 bytes: u32 offset, u32 length, u32 user data (unused)
//        then the chunks' data, end to end, in chunk order
//   or, to truncate:
//     0  u32 0x80000004 (or 4)
//     4  u32 the offset at which the record ends from now on
//
// The forms that pass memory addresses in the user data, and the rectangle and
// next-in-record forms, are refused: an address taken from a request would let any
// caller make the engine read or write wherever it names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace wbtrv {

namespace chunk_layout {
constexpr size_t kGetPosition = 0;
constexpr size_t kGetSubFunction = 4;
constexpr size_t kGetCount = 8;
constexpr size_t kGetChunks = 12;

constexpr size_t kUpdateSubFunction = 0;
constexpr size_t kUpdateCount = 4;
constexpr size_t kUpdateChunks = 8;
constexpr size_t kTruncateOffset = 4;
constexpr size_t kTruncateSize = 8;

constexpr size_t kChunkOffset = 0;
constexpr size_t kChunkLength = 4;
constexpr size_t kChunkSize = 12;

constexpr uint32_t kRandomInBuffer = 0x80000000u;
constexpr uint32_t kTruncate = 0x80000004u;
constexpr uint32_t kTruncateNoBuffer = 0x00000004u;
}  // namespace chunk_layout

struct Chunk {
  uint32_t offset = 0;
  uint32_t length = 0;
  const uint8_t* data = nullptr;  // Update Chunk: into the caller's buffer
};

struct ChunkRequest {
  uint32_t position = 0;  // Get Direct/Chunk
  bool truncate = false;
  uint32_t truncateAt = 0;
  std::vector<Chunk> chunks;
};

// Both return 0, or 62 for a request that is malformed, of a refused form, or longer
// than the cap bytes of the buffer; neither reads beyond cap.
int ParseGetChunkRequest(const uint8_t* buf, size_t cap, ChunkRequest* out);
int ParseUpdateChunkRequest(const uint8_t* buf, size_t cap, ChunkRequest* out);

}  // namespace wbtrv
