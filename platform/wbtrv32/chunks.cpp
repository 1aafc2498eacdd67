// Get Direct/Chunk and Update Chunk: byte ranges of one record read and written without
// the rest of it. Outside a transaction an update costs the chunks it touches; inside
// one the client's write set holds whole records: the first write of a record there
// costs the record, later ones the bytes they write.
#include "platform/wbtrv32/chunks.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/wbtrv32/bytes.h"
#include "platform/wbtrv32/chunk_request.h"
#include "platform/wbtrv32/navigate.h"
#include "platform/wbtrv32/write_target.h"

namespace wbtrv {
namespace {

constexpr size_t kMaxFixed = 4096;

// What an Update Chunk does to the record: its new length, and the pieces of the
// request that fall into the variable part, offsets counted from its start.
struct Plan {
  uint32_t length = 0;
  std::vector<VarPiece> var;
};

// Checks the chunks against the record of length `length` as the earlier chunks leave
// it: a chunk may start at its end (appending) but not beyond (103), and a record of a
// file without variable parts cannot grow.
int PlanUpdate(const ChunkRequest& req, const FileSpec& spec, uint64_t length, Plan* plan) {
  const uint64_t fixed = spec.recordLength;
  if (req.truncate) {
    if (req.truncateAt > length) return BTR_STATUS_CHUNK_OFFSET_TOO_BIG;
    if (req.truncateAt < fixed) return BTR_STATUS_INCORRECT_DESCRIPTOR;  // the fixed part stays
    plan->length = req.truncateAt;
    return 0;
  }
  const uint64_t limit = spec.varRecs() ? fixed + record_layout::kMaxVarLength : fixed;
  for (const Chunk& c : req.chunks) {
    uint64_t end = uint64_t(c.offset) + c.length;
    if (c.offset > length || end > limit) return BTR_STATUS_CHUNK_OFFSET_TOO_BIG;
    length = std::max(length, end);
    if (end <= fixed) continue;
    uint64_t from = std::max<uint64_t>(c.offset, fixed);
    plan->var.push_back({uint32_t(from - fixed), uint32_t(end - from), c.data + (from - c.offset)});
  }
  plan->length = uint32_t(length);
  return 0;
}

// Lays the chunks' bytes that fall into the fixed part over it.
void PatchFixed(const ChunkRequest& req, size_t fixedLength, uint8_t* fixed) {
  for (const Chunk& c : req.chunks) {
    if (c.offset >= fixedLength) continue;
    size_t n = std::min<size_t>(c.length, fixedLength - c.offset);
    CopyBytes(fixed + c.offset, c.data, n);
  }
}

// The key an Update Chunk reports in the key buffer: none for a negative key number.
int KeyIndexFor(const Request& r, const Handle& h, int* keyIndex) {
  *keyIndex = -1;
  if (r.keyNum < 0) return 0;
  size_t index;
  if (int status = KeyOf(r, h, &index)) return status;
  *keyIndex = int(index);
  return 0;
}

}  // namespace

int OpGetDirectChunk(Request& r, Handle& h) {
  ChunkRequest req;
  if (int status = ParseGetChunkRequest(r.data, r.dataCap, &req)) return status;
  ClientView view = ViewFor(h);
  ReadScope scope(*h.file, h.snap);
  RecordView rec;
  if (req.position == 0 || !ViewRecord(h.snap, *h.file, view.ws, req.position, &rec)) {
    return BTR_STATUS_INVALID_RECORD_ADDRESS;
  }
  const uint64_t length = rec.length(*h.file);
  for (const Chunk& c : req.chunks) {
    if (c.offset >= length) return BTR_STATUS_CHUNK_OFFSET_TOO_BIG;
  }
  // The descriptors are parsed, so the reply may overwrite them.
  size_t out = 0;
  int status = 0;
  for (const Chunk& c : req.chunks) {
    size_t n = std::min<uint64_t>(c.length, length - c.offset);
    if (n > r.dataCap - out) {
      n = r.dataCap - out;
      status = BTR_STATUS_DATA_BUFFER_LENGTH;
    }
    ReadRecordRange(h.snap.txn, *h.file, req.position, rec, c.offset, n, r.data + out);
    out += n;
    if (status) break;
  }
  r.ReturnData(uint32_t(out));
  return status;
}

int OpUpdateChunk(Request& r, Handle& h) {
  if (h.readOnly) return BTR_STATUS_ACCESS_DENIED;
  const FileEnv& file = *h.file;
  const FileSpec& spec = file.spec();
  int keyIndex;
  if (int status = KeyIndexFor(r, h, &keyIndex)) return status;
  ChunkRequest req;
  if (int status = ParseUpdateChunkRequest(r.data, r.dataCap, &req)) return status;
  if (h.cur.physical != Currency::kOn) return BTR_STATUS_INVALID_POSITIONING;
  WriteLock writeLock;
  const uint32_t pos = h.cur.pos;
  uint32_t version = 0;
  uint8_t fixed[kMaxFixed];
  WriteTarget* target = nullptr;
  auto body = [&](MDB_txn*) -> int {
    WriteTarget& t = *target;
    RecordView old;
    if (!t.GetRecord(pos, &old) || old.version != h.cur.version) return BTR_STATUS_CONFLICT;
    Plan plan;
    if (int s = PlanUpdate(req, spec, old.length(file), &plan)) return s;
    uint8_t oldFixed[kMaxFixed];
    std::memcpy(oldFixed, old.fixed, spec.recordLength);
    std::memcpy(fixed, old.fixed, spec.recordLength);
    PatchFixed(req, spec.recordLength, fixed);
    FileState state = t.ReadState();
    const FileState unchanged = state;
    if (int s = ReplaceEntries(t, spec, pos, oldFixed, fixed, state)) return s;
    version = old.version + 1;
    if (spec.varRecs()) {
      t.PatchRecord(pos, version, fixed, old, plan.var.data(), plan.var.size(),
                    plan.length - spec.recordLength);
    } else {
      t.PutRecord(pos, version, fixed, nullptr, 0, &old, false);
    }
    if (!(state == unchanged)) t.WriteState(state);
    return 0;
  };
  if (int status = RunWrite(h, &writeLock, WriteBody(body), &target)) return status;
  Currency& cur = h.cur;
  cur.version = version;
  cur.keyCursorAt = false;
  cur.recordCursorAt = false;
  if (keyIndex >= 0 || cur.keyIndex >= 0) {
    int k = keyIndex >= 0 ? keyIndex : cur.keyIndex;
    const Key& key = spec.keys[size_t(k)];
    cur.keyIndex = k;
    BuildEntry(spec, key, fixed, pos, &cur.entry);
    cur.logical = cur.entry.present ? Currency::kOn : Currency::kNone;
    if (keyIndex >= 0) ExtractKey(key, fixed, r.key);
  }
  StorePosition(r, pos);
  AfterWriteLocks(h, pos, false);
  return 0;
}

}  // namespace wbtrv
