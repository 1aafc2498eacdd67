/*
 * Turns the raw data buffer of a chunk operation into a ChunkRequest. Each parser checks that its
 * header fits before loading it, and ReadChunks then bounds the descriptor array. Update chunks
 * point into the caller's buffer, which must outlive the request.
 */
#include "platform/wbtrv32/chunk_request.h"

#include "platform/wbtrv32/bytes.h"
#include "platform/wbtrv32/wbtrv32.h"

namespace wbtrv {
namespace {

using namespace chunk_layout;

constexpr int kBad = BTR_STATUS_INCORRECT_DESCRIPTOR;

// Reads count chunk descriptors at buf + at; false when they run past cap.
bool ReadChunks(const uint8_t* buf, size_t cap, size_t at, uint32_t count,
                std::vector<Chunk>* out) {
  // Dividing the room left avoids overflow in count * 12; callers ensure cap >= at. With cap 40
  // and at 12, 28 / 12 admits two chunks.
  if (count == 0 || count > (cap - at) / kChunkSize) return false;
  out->resize(count);
  for (Chunk& c : *out) {
    c.offset = LoadLe32(buf + at + kChunkOffset);
    c.length = LoadLe32(buf + at + kChunkLength);
    at += kChunkSize;
  }
  return true;
}

}  // namespace

int ParseGetChunkRequest(const uint8_t* buf, size_t cap, ChunkRequest* out) {
  if (!buf || cap < kGetChunks) return kBad;
  out->position = LoadLe32(buf + kGetPosition);
  out->truncate = false;
  if (LoadLe32(buf + kGetSubFunction) != kRandomInBuffer) return kBad;
  return ReadChunks(buf, cap, kGetChunks, LoadLe32(buf + kGetCount), &out->chunks) ? 0 : kBad;
}

int ParseUpdateChunkRequest(const uint8_t* buf, size_t cap, ChunkRequest* out) {
  // Eight bytes also cover the random-chunk header, so ReadChunks can subtract kUpdateChunks from
  // cap.
  if (!buf || cap < kTruncateSize) return kBad;
  uint32_t sub = LoadLe32(buf + kUpdateSubFunction);
  out->chunks.clear();
  if (sub == kTruncate || sub == kTruncateNoBuffer) {
    out->truncate = true;
    out->truncateAt = LoadLe32(buf + kTruncateOffset);
    return 0;
  }
  out->truncate = false;
  if (sub != kRandomInBuffer) return kBad;
  if (!ReadChunks(buf, cap, kUpdateChunks, LoadLe32(buf + kUpdateCount), &out->chunks)) {
    return kBad;
  }
  size_t at = kUpdateChunks + out->chunks.size() * kChunkSize;
  for (Chunk& c : out->chunks) {
    // ReadChunks leaves at <= cap and this check keeps it so, hence cap - at cannot wrap.
    if (c.length > cap - at) return kBad;
    c.data = buf + at;
    at += c.length;
  }
  return 0;
}

}  // namespace wbtrv
