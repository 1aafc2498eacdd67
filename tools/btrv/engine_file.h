// A data file through the engine call layer, as bytes: for the commands that move whole
// records (save, load, copy, rebuild, recover) and read a file's own statistics.
//
// Records go whole, the variable part included, whatever their length: the call layer's
// data length is 16 bits, so a record longer than 65535 bytes is read by a step and then
// Get Direct/Chunk requests, and written by an insert of its first 65535 bytes and then
// Update Chunk requests that append the rest.
//
// Every failing call raises ToolError naming the file, the operation and the status
// with its text (errors.h).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tools/btrv/engine_names.h"

namespace btrv::tool {

// The most bytes one call carries (the call layer's 16-bit data length).
inline constexpr std::size_t kCallLimit = 65535;

class EngineFile {
 public:
  enum class Mode { Normal, ReadOnly, Exclusive };
  // Opens Path; raises for any status but 0. Messages name the file by Label (Path
  // when empty).
  EngineFile(const std::string& Path, Mode OpenMode, const std::string& Label = "");
  ~EngineFile();
  EngineFile(const EngineFile&) = delete;
  EngineFile& operator=(const EngineFile&) = delete;

  const std::string& Path() const { return label_; }

  // Stat: the file description, the key descriptions and the collating sequences.
  std::vector<std::uint8_t> Stat();

  // Steps in physical order into Record (resized to the record); false at the end.
  bool StepFirst(std::vector<std::uint8_t>& Record) { return Step(33, Record); }
  bool StepNext(std::vector<std::uint8_t>& Record) { return Step(24, Record); }

  // Inserts Record; returns the status when it is one of Accepted (0 always passes),
  // raises for any other. A record longer than one call goes in whole or not at all:
  // when appending its rest fails, the part inserted is deleted again.
  std::int16_t Insert(std::span<const std::uint8_t> Record, std::span<const std::int16_t> Accepted = {});

  // The position of the current record (after a step or an insert).
  std::uint32_t CurrentPosition() const;
  // Deletes the record at Position; raises for any status but 0.
  void DeleteAt(std::uint32_t Position);

  // The engine's version: major, minor, platform letter.
  struct Version {
    int Major = 0;
    int Minor = 0;
    char Platform = '?';
  };

  // Raw call on this file's position block.
  std::int16_t Call(std::uint16_t Operation, void* Data, std::uint16_t& Length, void* Key,
                    std::int16_t KeyNumber);

 private:
  bool Step(std::uint16_t Operation, std::vector<std::uint8_t>& Record);
  // Appends to Record (the current record's first bytes) the rest of that record.
  void ReadRest(std::vector<std::uint8_t>& Record);
  // Appends Rest to the record just inserted, one Update Chunk per piece.
  std::int16_t AppendRest(std::span<const std::uint8_t> Rest, std::size_t Offset);

  std::string label_;
  std::array<std::uint8_t, 128> position_block_{};
  std::array<std::uint8_t, 256> key_{};
  std::vector<std::uint8_t> buffer_;
  std::vector<std::uint8_t> chunk_;  // chunk requests and replies
  bool open_ = false;
};

// Transactions of the default client (the one the call layer's plain entry point uses).
void BeginTransaction();
void EndTransaction();
void AbortTransaction();

// Version (26) without a file: the engine library's version.
EngineFile::Version EngineVersion();

// Creates a file from a create request (file_layout.h); Replace allows an existing file.
void CreateFile(const std::string& Path, std::span<const std::uint8_t> Request, bool Replace);

}  // namespace btrv::tool
