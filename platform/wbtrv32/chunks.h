// Chunk operations: Get Direct/Chunk (23, key -2), Update Chunk (53). Both address the
// record at a position given in the data buffer, and read or write byte ranges of the
// whole record (fixed part followed by the variable part) without touching the rest.
#pragma once

namespace wbtrv {

struct Request;
struct Handle;

// Get Direct/Chunk: op 23 with key number -2. The data buffer holds the position and the
// chunk descriptor on entry and the chunk bytes on return.
int OpGetDirectChunk(Request& r, Handle& h);

// Update Chunk (53): writes the descriptor's chunks into the current record, or truncates
// it; a chunk that touches the fixed part maintains the indexes like an Update.
int OpUpdateChunk(Request& r, Handle& h);

}  // namespace wbtrv
