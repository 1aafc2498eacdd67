// Fuzz target: the chunk request parsers. Every request they accept must describe only
// bytes inside its buffer.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/wbtrv32/chunk_request.h"

namespace {

void Require(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The request in a buffer of exactly its size, so a read past it is caught.
  std::vector<uint8_t> buf(data, data + size);
  const uint8_t* begin = buf.data();
  const uint8_t* end = begin + buf.size();
  wbtrv::ChunkRequest get;
  if (wbtrv::ParseGetChunkRequest(begin, buf.size(), &get) == 0) {
    Require(!get.truncate && !get.chunks.empty());
    Require(get.chunks.size() <= (buf.size() - 12) / 12);
  }
  wbtrv::ChunkRequest update;
  if (wbtrv::ParseUpdateChunkRequest(begin, buf.size(), &update) == 0 && !update.truncate) {
    Require(!update.chunks.empty());
    const uint8_t* at = begin + 8 + 12 * update.chunks.size();
    for (const wbtrv::Chunk& c : update.chunks) {
      // Each chunk's data follows the one before it, inside the buffer.
      Require(c.data == at && c.length <= size_t(end - c.data));
      at += c.length;
    }
  }
  return 0;
}
