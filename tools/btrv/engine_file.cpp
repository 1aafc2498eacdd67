#include "tools/btrv/engine_file.h"

#include <unistd.h>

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

}  // namespace

std::string EngineName(const std::string& Path) {
  if (Path.size() <= static_cast<std::size_t>(kMaxFileNameLength)) return Path;
  std::string directory = ExtractFilePath(Path);
  std::string name = ExtractFileName(Path);
  if (name.size() > static_cast<std::size_t>(kMaxFileNameLength))
    throw ToolError(Path + ": the file's own name is longer than the engine's 79 characters");
  if (!directory.empty() && chdir(directory.c_str()) != 0)
    throw ToolError(Path + ": cannot enter its directory " + directory);
  return name;
}

EngineFile::EngineFile(const std::string& Path, Mode OpenMode, const std::string& Label)
    : label_(Label.empty() ? Path : Label), buffer_(kLongestRecord) {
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

EngineFile::~EngineFile() {
  if (!open_) return;
  std::uint16_t length = 0;
  std::uint8_t none[1] = {};
  Call(kOpClose, none, length, key_.data(), 0);
}

std::int16_t EngineFile::Call(std::uint16_t Operation, void* Data, std::uint16_t& Length, void* Key,
                              std::int16_t KeyNumber) {
  return BTRVID(Operation, position_block_.data(), Data, Length, Key, KeyNumber, DefaultClient());
}

std::vector<std::uint8_t> EngineFile::Stat() {
  std::vector<std::uint8_t> buffer(kLongestRecord);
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
  if (status == kStatusDataBufferShort)
    throw ToolError(label_ + ": read: a record is longer than the " + std::to_string(kLongestRecord) +
                    " bytes this program moves whole");
  if (status != kStatusOk) StatusError(label_, "read", status);
  Record.assign(buffer_.begin(), buffer_.begin() + length);
  return true;
}

std::int16_t EngineFile::Insert(std::span<const std::uint8_t> Record,
                                std::span<const std::int16_t> Accepted) {
  if (Record.size() > kLongestRecord)
    throw ToolError(label_ + ": insert: a record of " + std::to_string(Record.size()) +
                    " bytes is longer than the " + std::to_string(kLongestRecord) +
                    " bytes this program moves whole");
  std::copy(Record.begin(), Record.end(), buffer_.begin());
  auto length = static_cast<std::uint16_t>(Record.size());
  std::int16_t status = Call(kOpInsert, buffer_.data(), length, key_.data(), kNoKeyNumber);
  if (status == kStatusOk || std::find(Accepted.begin(), Accepted.end(), status) != Accepted.end())
    return status;
  StatusError(label_, "insert", status);
}

std::uint32_t EngineFile::CurrentPosition() const { return ReadU32(position_block_.data() + kPositionOffset); }

void EngineFile::DeleteAt(std::uint32_t Position) {
  WriteU32(buffer_.data(), Position);
  auto length = static_cast<std::uint16_t>(buffer_.size());
  std::int16_t status = Call(kOpGetDirect, buffer_.data(), length, key_.data(), kNoKeyNumber);
  if (status == kStatusOk) {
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
