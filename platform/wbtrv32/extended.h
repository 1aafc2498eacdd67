// Extended get/step operations 36-39: Get Next/Previous Extended (36, 37) walk the
// current key's order, Step Next/Previous Extended (38, 39) the physical order. Each
// call filters records by the request's terms, returns the extractor's fields of the
// records that pass, and leaves the handle on the last record it examined.
#pragma once

#include <cstdint>
#include <vector>

namespace wbtrv {

struct Request;
struct Handle;

// Runs one extended request (r.op 36..39). The data buffer holds the request on entry
// and the reply on return; *replied gets the positions of the reply's records, in
// order, for the locks of a lock bias (LockedRead). Statuses: 62 malformed request, 22
// the next record does not fit the reply (returned cut, made current), 60 reject count
// reached, 64 the current key proves no later record can match, 9 end of file, 8 no
// current record for a "UC" or "EG" start.
int OpExtended(Request& r, Handle& h, std::vector<uint32_t>* replied);

}  // namespace wbtrv
