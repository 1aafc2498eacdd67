#include "platform/wbtrv32/records.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/wbtrv32/bytes.h"

namespace wbtrv {
namespace {

using namespace record_layout;

// Variable parts up to this size stay inline with the fixed part.
constexpr size_t kInlineLimit = 1024;

size_t HeaderSize(const FileEnv& file) { return file.spec().varRecs() ? kVarHeader : kFixedHeader; }

size_t ChunkCount(const FileEnv& file, uint32_t varLength) {
  return (size_t(varLength) + file.chunkSize() - 1) / file.chunkSize();
}

void DeleteChunks(MDB_txn* txn, const FileEnv& file, uint32_t pos, const RecordView& rec) {
  if (!rec.chunked) return;
  for (size_t n = 0; n < ChunkCount(file, rec.varLength); ++n) {
    size_t id = size_t(pos) << 32 | n;
    MDB_val key{sizeof id, &id};
    int rc = CheckedDel(txn, file.varDbi(), &key, nullptr);
    if (rc != MDB_NOTFOUND) CheckMdb(rc);
  }
}

}  // namespace

bool GetRecord(MDB_txn* txn, const FileEnv& file, uint32_t pos, RecordView* out) {
  MDB_val key{sizeof pos, &pos}, value;
  int rc = mdb_get(txn, file.recordsDbi(), &key, &value);
  if (rc == MDB_NOTFOUND) return false;
  CheckMdb(rc);
  if (!ParseRecordValue(file, value, out)) ThrowMdb(MDB_CORRUPTED);
  return true;
}

uint32_t LastRecordPosition(MDB_txn* txn, const FileEnv& file) {
  return LastPositionOf(txn, file.recordsDbi());
}

size_t RecordCount(MDB_txn* txn, const FileEnv& file) {
  MDB_stat st;
  CheckMdb(mdb_stat(txn, file.recordsDbi(), &st));
  return st.ms_entries;
}

bool RecordCursor::Get(MDB_cursor_op op, uint32_t* pos, MDB_val* value) {
  MDB_val key{sizeof *pos, pos};
  int rc = mdb_cursor_get(c_, &key, value, op);
  if (rc == MDB_NOTFOUND) return false;
  CheckMdb(rc);
  if (key.mv_size != sizeof *pos) ThrowMdb(MDB_CORRUPTED);
  std::memcpy(pos, key.mv_data, sizeof *pos);
  return true;
}

size_t CopyRecord(MDB_txn* txn, const FileEnv& file, uint32_t pos, const RecordView& rec,
                  uint8_t* out, size_t cap) {
  if (cap == 0) return 0;
  size_t fixed = std::min(cap, size_t(file.spec().recordLength));
  std::memcpy(out, rec.fixed, fixed);
  size_t var = std::min(cap - fixed, size_t(rec.varLength));
  if (var == 0) return fixed;
  if (!rec.chunked) {
    std::memcpy(out + fixed, rec.inlineVar, var);
    return fixed + var;
  }
  size_t done = 0;
  for (size_t n = 0; done < var; ++n) {
    size_t id = size_t(pos) << 32 | n;
    MDB_val key{sizeof id, &id}, value;
    CheckMdb(mdb_get(txn, file.varDbi(), &key, &value));
    size_t take = std::min(var - done, value.mv_size);
    std::memcpy(out + fixed + done, value.mv_data, take);
    done += take;
  }
  return fixed + var;
}

void PutRecord(MDB_txn* txn, const FileEnv& file, uint32_t pos, uint32_t version,
               const uint8_t* fixed, const uint8_t* var, size_t varLength, const RecordView* old,
               bool append) {
  if (old) DeleteChunks(txn, file, pos, *old);
  size_t fixedLength = file.spec().recordLength;
  size_t header = HeaderSize(file);
  bool chunked = varLength > kInlineLimit;
  size_t stored = header + fixedLength + (chunked ? 0 : varLength);
  MDB_val key{sizeof pos, &pos}, value{stored, nullptr};
  CheckMdb(CheckedPut(txn, file.recordsDbi(), &key, &value, MDB_RESERVE | (append ? MDB_APPEND : 0)));
  auto* p = static_cast<uint8_t*>(value.mv_data);
  StoreLe32(p + kVersionOffset, version);
  if (file.spec().varRecs()) {
    StoreLe32(p + kVarInfoOffset, uint32_t(varLength) | (chunked ? kChunkedBit : 0));
  }
  std::memcpy(p + header, fixed, fixedLength);
  if (!chunked) {
    if (varLength) std::memcpy(p + header + fixedLength, var, varLength);
    return;
  }
  for (size_t n = 0, at = 0; at < varLength; ++n, at += file.chunkSize()) {
    size_t id = size_t(pos) << 32 | n;
    MDB_val ckey{sizeof id, &id};
    MDB_val cval{std::min(size_t(file.chunkSize()), varLength - at), const_cast<uint8_t*>(var + at)};
    CheckMdb(CheckedPut(txn, file.varDbi(), &ckey, &cval, 0));
  }
}

void DeleteRecord(MDB_txn* txn, const FileEnv& file, uint32_t pos, const RecordView& old) {
  DeleteChunks(txn, file, pos, old);
  MDB_val key{sizeof pos, &pos};
  CheckMdb(CheckedDel(txn, file.recordsDbi(), &key, nullptr));
}

namespace {

uint64_t ChunkId(uint32_t pos, size_t n) { return uint64_t(pos) << 32 | n; }

// The chunk's bytes, appended to out; empty when the chunk is absent.
void LoadChunk(MDB_txn* txn, const FileEnv& file, uint32_t pos, size_t n,
               std::vector<uint8_t>* out) {
  uint64_t id = ChunkId(pos, n);
  MDB_val key{sizeof id, &id}, value;
  int rc = mdb_get(txn, file.varDbi(), &key, &value);
  if (rc == MDB_NOTFOUND) return;
  CheckMdb(rc);
  const auto* p = static_cast<const uint8_t*>(value.mv_data);
  out->insert(out->end(), p, p + value.mv_size);
}

void StoreChunk(MDB_txn* txn, const FileEnv& file, uint32_t pos, size_t n,
                const std::vector<uint8_t>& bytes) {
  uint64_t id = ChunkId(pos, n);
  MDB_val key{sizeof id, &id};
  MDB_val value{bytes.size(), const_cast<uint8_t*>(bytes.data())};
  CheckMdb(CheckedPut(txn, file.varDbi(), &key, &value, 0));
}

// The records value of a record whose variable part is kept in chunks.
void PutChunkedHeader(MDB_txn* txn, const FileEnv& file, uint32_t pos, uint32_t version,
                      const uint8_t* fixed, uint32_t varLength) {
  size_t fixedLength = file.spec().recordLength;
  MDB_val key{sizeof pos, &pos}, value{kVarHeader + fixedLength, nullptr};
  CheckMdb(CheckedPut(txn, file.recordsDbi(), &key, &value, MDB_RESERVE));
  auto* p = static_cast<uint8_t*>(value.mv_data);
  StoreLe32(p + kVersionOffset, version);
  StoreLe32(p + kVarInfoOffset, varLength | kChunkedBit);
  std::memcpy(p + kVarHeader, fixed, fixedLength);
}

// Writes one piece into the chunks of a chunked variable part of length *length.
void WriteChunks(MDB_txn* txn, const FileEnv& file, uint32_t pos, const VarPiece& piece,
                 uint32_t* length) {
  const size_t size = file.chunkSize();
  const size_t end = size_t(piece.offset) + piece.length;
  std::vector<uint8_t> chunk;
  for (size_t n = piece.offset / size; n * size < end; ++n) {
    size_t start = n * size;
    chunk.clear();
    if (start < *length) LoadChunk(txn, file, pos, n, &chunk);
    size_t from = std::max(start, size_t(piece.offset));
    size_t to = std::min(start + size, end);
    if (chunk.size() < to - start) chunk.resize(to - start);
    std::memcpy(chunk.data() + (from - start), piece.data + (from - piece.offset), to - from);
    StoreChunk(txn, file, pos, n, chunk);
  }
  *length = uint32_t(std::max(size_t(*length), end));
}

// Cuts a chunked variable part of length from down to `to` bytes.
void CutChunks(MDB_txn* txn, const FileEnv& file, uint32_t pos, uint32_t from, uint32_t to) {
  const size_t size = file.chunkSize();
  size_t keep = (size_t(to) + size - 1) / size;
  for (size_t n = keep; n < ChunkCount(file, from); ++n) {
    uint64_t id = ChunkId(pos, n);
    MDB_val key{sizeof id, &id};
    int rc = CheckedDel(txn, file.varDbi(), &key, nullptr);
    if (rc != MDB_NOTFOUND) CheckMdb(rc);
  }
  if (to % size == 0) return;
  std::vector<uint8_t> last;
  LoadChunk(txn, file, pos, keep - 1, &last);
  last.resize(to % size);
  StoreChunk(txn, file, pos, keep - 1, last);
}

}  // namespace

void ReadRecordRange(MDB_txn* txn, const FileEnv& file, uint32_t pos, const RecordView& rec,
                     size_t at, size_t n, uint8_t* out) {
  const size_t fixed = file.spec().recordLength;
  if (at < fixed) {
    size_t take = std::min(n, fixed - at);
    std::memcpy(out, rec.fixed + at, take);
    out += take;
    at += take;
    n -= take;
  }
  if (n == 0) return;
  size_t var = at - fixed;
  if (!rec.chunked) {
    std::memcpy(out, rec.inlineVar + var, n);
    return;
  }
  const size_t size = file.chunkSize();
  for (size_t c = var / size; n > 0; ++c) {
    uint64_t id = ChunkId(pos, c);
    MDB_val key{sizeof id, &id}, value;
    CheckMdb(mdb_get(txn, file.varDbi(), &key, &value));
    size_t skip = var - c * size;
    if (value.mv_size < skip) ThrowMdb(MDB_CORRUPTED);
    size_t take = std::min(n, value.mv_size - skip);
    if (take == 0) ThrowMdb(MDB_CORRUPTED);
    std::memcpy(out, static_cast<const uint8_t*>(value.mv_data) + skip, take);
    out += take;
    var += take;
    n -= take;
  }
}

void PatchRecord(MDB_txn* txn, const FileEnv& file, uint32_t pos, uint32_t version,
                 const uint8_t* fixed, const RecordView& old, const VarPiece* pieces,
                 size_t pieceCount, uint32_t varLength) {
  if (!old.chunked || varLength <= kInlineLimit) {
    // Small enough to rebuild: at most the inline limit is read back.
    std::vector<uint8_t> var(std::max(varLength, old.varLength));
    size_t kept = std::min(varLength, old.varLength);
    if (kept) ReadRecordRange(txn, file, pos, old, file.spec().recordLength, kept, var.data());
    for (size_t i = 0; i < pieceCount; ++i) {
      CopyBytes(var.data() + pieces[i].offset, pieces[i].data, pieces[i].length);
    }
    PutRecord(txn, file, pos, version, fixed, var.data(), varLength, &old, false);
    return;
  }
  uint32_t length = old.varLength;
  for (size_t i = 0; i < pieceCount; ++i) WriteChunks(txn, file, pos, pieces[i], &length);
  if (varLength < length) CutChunks(txn, file, pos, length, varLength);
  PutChunkedHeader(txn, file, pos, version, fixed, varLength);
}

}  // namespace wbtrv
