/*
 * Moves whole records in and out of a data file through BTRVID. An EngineFile keeps one position
 * block from its opening call to its closing one, and the engine's current record lives there, so
 * a step, an insert or a direct get decides what the following chunk or delete call acts on. Step
 * hands over to ReadRest, and Insert to AppendRest, when a record exceeds one call. The free
 * functions need no open file: transactions run on the default database, whose client
 * identification the calls here carry, while the version and create calls use a throwaway position
 * block.
 */
#include "tools/btrv/engine_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "create/create_request.h"
#include "database/btrv_database.h"
#include "engine/btrv_api.h"
#include "engine/protocol.h"
#include "platform/rtl/files.h"
#include "tools/btrv/errors.h"

namespace btrv::tool {

using namespace protocol;

namespace {

// Every call carries the default database's client identification, so that these
// calls and the tables of the default database are one engine client.
std::uint8_t* DefaultClient() { return database_list::DefaultDatabase()->GetClientRec(); }

// The chunk requests this program makes: one chunk each, its data in the buffer.
//   Get Direct/Chunk: u32 position, u32 kDirectChunks, u32 1, then the chunk: u32
//   offset, u32 length, u32 0; the reply is the chunk's bytes from the buffer's start.
//   Update Chunk: u32 kDirectChunks, u32 1, the chunk (as above), then its bytes.
// Offsets count from the record's start (the fixed part, then the variable part).
constexpr std::size_t kGetPosition = 0;
constexpr std::size_t kGetSubFunction = 4;
constexpr std::size_t kGetCount = 8;
constexpr std::size_t kGetChunk = 12;
constexpr std::size_t kUpdateSubFunction = 0;
constexpr std::size_t kUpdateCount = 4;
constexpr std::size_t kUpdateChunk = 8;
// The data follows the 8 bytes of counts and the 12-byte chunk descriptor: 8 + 12 = 20.
constexpr std::size_t kUpdateData = 20;
constexpr std::size_t kChunkOffset = 0;
constexpr std::size_t kChunkLength = 4;
constexpr std::size_t kChunkUserData = 8;

void WriteChunk(std::uint8_t* At, std::size_t Offset, std::size_t Length) {
  WriteU32(At + kChunkOffset, static_cast<std::uint32_t>(Offset));
  WriteU32(At + kChunkLength, static_cast<std::uint32_t>(Length));
  WriteU32(At + kChunkUserData, 0);
}

}  // namespace

// The open call takes the file name from the key buffer; afterwards key_ is the ordinary key
// buffer of the later calls. The name has to fit its 256 bytes. When the open fails, StatusError
// throws out of the constructor, so the destructor doesn't run and no close is sent.
EngineFile::EngineFile(const std::string& Path, Mode OpenMode, const std::string& Label)
    : label_(Label.empty() ? Path : Label), buffer_(kCallLimit), chunk_(kCallLimit) {
  TFileNameKeyBuffer name = FileNameKeyBuffer(EngineName(Path));
  std::copy(name.begin(), name.end(), key_.begin());
  char owner[9] = {};
  std::uint16_t length = sizeof owner;
  std::int16_t mode = OpenMode == Mode::ReadOnly    ? kOpenReadOnly
                      : OpenMode == Mode::Exclusive ? kOpenExclusive
                                                    : kOpenNormal;
  std::int16_t status = Call(kOpOpen, owner, length, key_.data(), mode);
  if (status != kStatusOk) StatusError(label_, "open", status);
  open_ = true;
}

// The close status is dropped, because an exception leaving a destructor would end the program.
EngineFile::~EngineFile() {
  if (!open_) return;
  std::uint16_t length = 0;
  std::uint8_t none[1] = {};
  Call(kOpClose, none, length, key_.data(), 0);
}

// Length goes in as the bytes offered and comes back as the bytes returned, so callers set it
// afresh before each call.
std::int16_t EngineFile::Call(std::uint16_t Operation, void* Data, std::uint16_t& Length, void* Key,
                              std::int16_t KeyNumber) {
  return BTRVID(Operation, position_block_.data(), Data, Length, Key, KeyNumber, DefaultClient());
}

// Uses its own data and key buffers, leaving buffer_ and key_ as the last record call left them.
std::vector<std::uint8_t> EngineFile::Stat() {
  std::vector<std::uint8_t> buffer(kCallLimit);
  auto length = static_cast<std::uint16_t>(buffer.size());
  std::uint8_t key[kKeyBufferSize + 1] = {};
  std::int16_t status = Call(kOpStat, buffer.data(), length, key, kNoKeyNumber);
  if (status != kStatusOk) StatusError(label_, "stat", status);
  buffer.resize(length);
  return buffer;
}

bool EngineFile::Step(std::uint16_t Operation, std::vector<std::uint8_t>& Record) {
  auto length = static_cast<std::uint16_t>(buffer_.size());
  std::int16_t status = Call(Operation, buffer_.data(), length, key_.data(), kNoKeyNumber);
  if (status == kStatusEndOfFile) return false;
  // A record longer than the buffer: the step returned its first bytes and made it current.
  bool longer = status == kStatusDataBufferShort && length == buffer_.size();
  // A short-buffer status with fewer than 65535 bytes returned is not taken for a long record and
  // raises like any other failure.
  if (status != kStatusOk && !longer) StatusError(label_, "read", status);
  Record.assign(buffer_.begin(), buffer_.begin() + length);
  if (longer) ReadRest(Record);
  return true;
}

// Each request starts at Record.size(), so the record's own growth moves the read forward. For
// 150000 bytes the step gave 65535, the first chunk brings 131070, and the second returns 18930,
// which is short of a full chunk and ends the loop.
void EngineFile::ReadRest(std::vector<std::uint8_t>& Record) {
  const std::uint32_t position = CurrentPosition();
  for (;;) {
    // The reply overwrites the request in chunk_, so the whole request is built again on each
    // pass.
    WriteU32(chunk_.data() + kGetPosition, position);
    WriteU32(chunk_.data() + kGetSubFunction, kDirectChunks);
    WriteU32(chunk_.data() + kGetCount, 1);
    WriteChunk(chunk_.data() + kGetChunk, Record.size(), chunk_.size());
    // The length passed is the full buffer rather than the request's 24 bytes, since it also
    // limits the reply.
    auto length = static_cast<std::uint16_t>(chunk_.size());
    std::int16_t status = Call(kOpGetDirect, chunk_.data(), length, key_.data(), kChunkKeyNumber);
    // Reached when the length is an exact multiple of 65535: at 131070 bytes the last chunk came
    // back full, so only a further request shows the end.
    if (status == kStatusChunkOffsetTooBig) return;  // the record ended with the last piece
    if (status != kStatusOk)
      StatusError(label_, fmt::format("read (byte {} of the record at position {})", Record.size(), position), status);
    Record.insert(Record.end(), chunk_.begin(), chunk_.begin() + length);
    if (length < chunk_.size()) return;
  }
}

// Accepted applies to the insert call alone; a failure while appending always raises, whatever its
// status.
std::int16_t EngineFile::Insert(std::span<const std::uint8_t> Record,
                                std::span<const std::int16_t> Accepted) {
  std::size_t first = std::min(Record.size(), buffer_.size());
  std::copy(Record.begin(), Record.begin() + static_cast<std::ptrdiff_t>(first), buffer_.begin());
  auto length = static_cast<std::uint16_t>(first);
  std::int16_t status = Call(kOpInsert, buffer_.data(), length, key_.data(), kNoKeyNumber);
  if (status == kStatusOk && first < Record.size()) {
    std::int16_t appended = AppendRest(Record.subspan(first), first);
    if (appended != kStatusOk) {
      // The inserted part is still the current record here, so its position is the one to delete.
      // If the delete fails too, DeleteAt raises first and the caller sees that error instead of
      // the append's.
      DeleteAt(CurrentPosition());
      StatusError(label_, fmt::format("insert (appending byte {} of a record of {})", first, Record.size()),
                  appended);
    }
  }
  if (status == kStatusOk || std::find(Accepted.begin(), Accepted.end(), status) != Accepted.end())
    return status;
  StatusError(label_, "insert", status);
}

// Offset is where Rest begins in the whole record, and each piece is written at the current end. A
// piece holds at most 65535 - 20 = 65515 bytes, so header and data together fit the 16-bit length.
// A record of 150000 bytes leaves 84465 after the insert: 65515 at offset 65535, then 18950 at
// offset 131050.
std::int16_t EngineFile::AppendRest(std::span<const std::uint8_t> Rest, std::size_t Offset) {
  while (!Rest.empty()) {
    std::size_t piece = std::min(Rest.size(), chunk_.size() - kUpdateData);
    WriteU32(chunk_.data() + kUpdateSubFunction, kDirectChunks);
    WriteU32(chunk_.data() + kUpdateCount, 1);
    WriteChunk(chunk_.data() + kUpdateChunk, Offset, piece);
    std::copy(Rest.begin(), Rest.begin() + static_cast<std::ptrdiff_t>(piece), chunk_.begin() + kUpdateData);
    auto length = static_cast<std::uint16_t>(kUpdateData + piece);
    std::int16_t status = Call(kOpUpdateChunk, chunk_.data(), length, key_.data(), kChunkKeyNumber);
    if (status != kStatusOk) return status;
    Offset += piece;
    Rest = Rest.subspan(piece);
  }
  return kStatusOk;
}

// Makes no engine call; it reads the position block, so the value must be taken before another
// call changes the current record.
std::uint32_t EngineFile::CurrentPosition() const { return ReadU32(position_block_.data() + kPositionOffset); }

// Delete acts on the current record, so the record is first fetched by position to make it
// current. This overwrites buffer_.
void EngineFile::DeleteAt(std::uint32_t Position) {
  WriteU32(buffer_.data(), Position);
  auto length = static_cast<std::uint16_t>(buffer_.size());
  std::int16_t status = Call(kOpGetDirect, buffer_.data(), length, key_.data(), kNoKeyNumber);
  // A long record comes back cut (22), and is current all the same.
  if (status == kStatusOk || status == kStatusDataBufferShort) {
    length = 0;
    status = Call(kOpDelete, buffer_.data(), length, key_.data(), kNoKeyNumber);
  }
  if (status != kStatusOk) StatusError(label_, "delete", status);
}

void BeginTransaction() {
  TBTRVDatabase* database = database_list::DefaultDatabase();
  database->StartTransaction();
  if (database->GetStatus() != kStatusOk) StatusError("", "begin transaction", database->GetStatus());
}

void EndTransaction() {
  TBTRVDatabase* database = database_list::DefaultDatabase();
  database->Commit();
  if (database->GetStatus() != kStatusOk) StatusError("", "end transaction", database->GetStatus());
}

// Does nothing outside a transaction and doesn't check the rollback's status, so a cleanup path
// can call it without knowing whether a transaction began.
void AbortTransaction() {
  TBTRVDatabase* database = database_list::DefaultDatabase();
  if (database->GetInTransaction()) database->Rollback();
}

EngineFile::Version EngineVersion() {
  std::array<std::uint8_t, kPositionBlockSize> block{};
  std::uint8_t data[16] = {};
  std::uint8_t key[kKeyBufferSize + 1] = {};
  std::uint16_t length = sizeof data;
  std::int16_t status = BTRVID(kOpVersion, block.data(), data, length, key, 0, DefaultClient());
  if (status != kStatusOk) StatusError("engine", "version", status);
  return {ReadU16(data), ReadU16(data + 2), static_cast<char>(data[4])};
}

// Request must not exceed 65535 bytes, because its size is passed in 16 bits. The existing-file
// check is made here, before the engine is called; the create call itself is the same with or
// without Replace.
void CreateFile(const std::string& Path, std::span<const std::uint8_t> Request, bool Replace) {
  if (!Replace && FileExists(Path))
    throw ToolError(Path + ": create: the file exists (give --replace to overwrite it)");
  std::array<std::uint8_t, kPositionBlockSize> block{};
  TFileNameKeyBuffer name = FileNameKeyBuffer(EngineName(Path));
  std::vector<std::uint8_t> request(Request.begin(), Request.end());
  auto length = static_cast<std::uint16_t>(request.size());
  std::int16_t status =
      BTRVID(kOpCreate, block.data(), request.data(), length, name.data(), 0, DefaultClient());
  if (status != kStatusOk) StatusError(Path, "create", status);
}

}  // namespace btrv::tool
