// The engine's file description: the create request of Create (14), and the same
// layout as the engine's Stat (15) returns it.
//
// A request is the 16-byte file description, then one 16-byte key description per
// key segment (keys in order, each key's segments in order), then for Create one
// 265-byte collating-sequence block per alternate collating sequence. All multi-byte
// fields are little-endian.
//
// File description (offsets from the start of the request):
//   0  2  record length                    (Stat: record length)
//   2  2  page size                        (Stat: page size)
//   4  2  number of keys                   (Stat: the low byte is the number of keys)
//   6  4  0 on Create                      (Stat: number of records)
//  10  2  file flags (TBTIFileFlags word)  (Stat: file flags)
//  12  1  extra duplicate pointers, 0
//  13  1  reserved, 0
//  14  2  pre-allocated pages, 0
//
// Key description (offsets from the start of the key description):
//   0  2  key position, counted from 1
//   2  2  key length
//   4  2  key flags (TBTIIndexFlags word); Segmented (0x10) = the key continues
//   6  4  reserved, 0                      (Stat: number of unique key values)
//  10  1  extended key type (BTRVDataTypeToBTRVExtendedType; 15 = auto-increment)
//  11  1  null value
//  12  2  reserved, 0
//  14  1  key number
//  15  1  alternate collating sequence number
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/protocol.h"

namespace btrv {

namespace file_spec {
inline constexpr int kRecordLength = 0;
inline constexpr int kPageSize = 2;
inline constexpr int kKeyCount = 4;
inline constexpr int kRecordCount = 6;
inline constexpr int kFileFlags = 10;
inline constexpr int kDuplicatePointers = 12;
inline constexpr int kReserved = 13;
inline constexpr int kPreallocatedPages = 14;
inline constexpr int kSize = 16;
}  // namespace file_spec

namespace key_spec {
inline constexpr int kPosition = 0;
inline constexpr int kLength = 2;
inline constexpr int kFlags = 4;
inline constexpr int kUniqueValues = 6;
inline constexpr int kExtendedType = 10;
inline constexpr int kNullValue = 11;
inline constexpr int kReserved = 12;
inline constexpr int kKeyNumber = 14;
inline constexpr int kACS = 15;
inline constexpr int kSize = 16;
// Flag bit telling that the key goes on in the next key description.
inline constexpr std::uint16_t kSegmentedFlag = 0x0010;
// Extended key type of an auto-increment key.
inline constexpr std::uint8_t kAutoIncrementType = protocol::kKeyAutoIncrement;
}  // namespace key_spec

// Bytes of one collating-sequence block of a create request: the signature byte, an
// 8-byte name, the 256-byte table.
inline constexpr int kACSBlockSize = 265;
inline constexpr std::uint8_t kACSSignature = 0xAC;

// The fields of a file description.
struct TFileSpec {
  std::uint16_t RecordLength = 0;
  std::uint16_t PageSize = 0;
  std::uint16_t KeyCount = 0;
  std::uint32_t RecordCount = 0;
  std::uint16_t FileFlags = 0;

  // Reads the 16 bytes at P. Stat gives the number of keys in the low byte only.
  static TFileSpec Read(const std::uint8_t* P);
  // Writes the 16 bytes at P, the fields without a member as 0.
  void Write(std::uint8_t* P) const;
};

// The fields of a key description.
struct TKeySpec {
  std::uint16_t Position = 0;  // counted from 1
  std::uint16_t Length = 0;
  std::uint16_t Flags = 0;
  std::uint8_t ExtendedType = 0;
  std::uint8_t NullValue = 0;
  std::uint8_t KeyNumber = 0;
  std::uint8_t ACS = 0;

  static TKeySpec Read(const std::uint8_t* P);
  void Write(std::uint8_t* P) const;
  // Whether the key goes on in the next key description.
  bool Segmented() const { return (Flags & key_spec::kSegmentedFlag) != 0; }
};

}  // namespace btrv
