// The file description: the create request that Create (14) takes and Stat (15)
// returns, parsed and validated into the description every other unit works from.
//
// Byte layout (all multi-byte fields little-endian):
//
//   file description, 16 bytes
//     0  u16 record length (of the fixed part)     6  u32 number of records (Stat)
//     2  u16 page size                              10  u16 file flags
//     4  u16 number of keys                         12  u8  extra duplicate pointers
//                                                   13  u8  unused
//                                                   14  u16 pre-allocated pages
//   key description, 16 bytes per segment; a key's segments follow each other and
//   every segment but the last of a key carries BTR_KEY_SEGMENTED
//     0  u16 position in the record, counted from 1
//     2  u16 length
//     4  u16 key flags
//     6  u32 number of unique key values (Stat)
//    10  u8  extended key type (used with BTR_KEY_EXTENDED)
//    11  u8  null value
//    12  u16 reserved
//    14  u8  key number (assigned by the caller with BTR_FILE_SPECIFY_KEY_NUMS)
//    15  u8  alternate collating sequence number
//   collating sequence blocks, 265 bytes each: signature 0xAC, an 8-byte name and the
//   256-byte table that maps every byte to its sort weight.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/wbtrv32/wbtrv32.h"

namespace wbtrv {

namespace spec_layout {
constexpr size_t kRecordLength = 0;
constexpr size_t kPageSize = 2;
constexpr size_t kKeyCount = 4;
constexpr size_t kRecordCount = 6;
constexpr size_t kFileFlags = 10;
constexpr size_t kDupPointers = 12;
constexpr size_t kPreallocPages = 14;

constexpr size_t kSegPosition = 0;
constexpr size_t kSegLength = 2;
constexpr size_t kSegFlags = 4;
constexpr size_t kSegUniqueCount = 6;
constexpr size_t kSegType = 10;
constexpr size_t kSegNullValue = 11;
constexpr size_t kSegKeyNumber = 14;
constexpr size_t kSegAcs = 15;

constexpr size_t kAcsSignature = 0;
constexpr size_t kAcsTable = 9;
constexpr uint8_t kAcsSignatureByte = 0xAC;
}  // namespace spec_layout

// The key flags that belong to a whole key; taken from its first segment.
constexpr uint16_t kKeyWideFlags = BTR_KEY_DUPLICATES | BTR_KEY_MODIFIABLE | BTR_KEY_NULL |
                                   BTR_KEY_REPEAT_DUPLICATES | BTR_KEY_NULL_ANY_SEGMENT;

struct Segment {
  uint16_t offset = 0;  // in the record, counted from 0
  uint16_t length = 0;
  uint16_t flags = 0;
  uint8_t type = BTR_TYPE_STRING;  // effective type: the extended type, or STRING/UNSIGNED
  uint8_t nullValue = 0;
  int acs = -1;                // index of the collating table, -1 for none
  bool foldCase = false;       // case-insensitive without a collating table
  uint16_t keyOffset = 0;      // where the segment starts in the key image
  uint16_t normOffset = 0;     // where its normalized form starts
  uint16_t normLength = 0;

  bool descending() const { return flags & BTR_KEY_DESCENDING; }
};

struct Key {
  uint8_t number = 0;
  uint16_t flags = 0;  // the key-wide flags
  std::vector<Segment> segments;
  uint16_t length = 0;      // bytes of the key image
  uint16_t normLength = 0;  // bytes of the normalized key

  bool duplicates() const { return flags & BTR_KEY_DUPLICATES; }
  bool modifiable() const { return flags & BTR_KEY_MODIFIABLE; }
  bool hasAutoIncrement() const;
};

struct FileSpec {
  uint16_t recordLength = 0;
  uint16_t pageSize = 0;
  uint16_t fileFlags = 0;
  uint8_t dupPointers = 0;
  uint16_t preallocPages = 0;
  std::vector<Key> keys;  // in the order of the key descriptions
  std::vector<std::array<uint8_t, 256>> acsTables;
  std::vector<uint8_t> request;  // the validated request, counts zeroed; stored as is
  std::array<int8_t, 128> keyIndex{};  // key number -> index in keys, -1 when absent

  bool varRecs() const { return fileFlags & BTR_FILE_VAR_RECS; }
  const Key* keyByNumber(int number) const {
    if (number < 0 || number >= 128 || keyIndex[size_t(number)] < 0) return nullptr;
    return &keys[size_t(keyIndex[size_t(number)])];
  }
  size_t segmentCount() const;
};

// Validates a create request and fills *out. Returns 0, or the status that refuses it:
// 22 a request shorter than its counts, 24 page size, 26 number of keys or segments,
// 27 key position, 28 record length, 29 key length, 45 inconsistent key flags,
// 48 collating sequence, 49 key type, 6 a duplicate assigned key number.
int ParseCreateRequest(std::span<const uint8_t> request, FileSpec* out);

// Gives the keys of spec (in the order of its key descriptions) the key numbers in
// numbers, one per key. 6 when a number repeats or is out of range.
int ApplyKeyNumbers(std::span<const uint8_t> numbers, FileSpec* spec);

// The stored request of spec with one more key at the end. added holds the new key's
// descriptions (its segments, each but the last with BTR_KEY_SEGMENTED), optionally
// followed by one collating sequence block, which the new segments with BTR_KEY_ALTERNATE
// then use (the file's own block when it has an identical one, else a new block);
// without a block their byte 15 names one of the file's blocks. Every segment of the
// result carries its key's number (number for the new key) in byte 14. 22 when added
// holds no whole key.
int RequestWithKey(const FileSpec& spec, std::span<const uint8_t> added, uint8_t number,
                   std::vector<uint8_t>* out);
// The stored request of spec without the key at keyIndex; the collating sequence blocks
// stay as they are.
std::vector<uint8_t> RequestWithoutKey(const FileSpec& spec, size_t keyIndex);

// Writes the Stat reply into out: the stored request with the record count, the unique
// key counts (one per key, in key order) and the key numbers filled in. Returns the
// bytes the full reply needs; writes min(that, out.size()).
size_t EncodeStat(const FileSpec& spec, uint32_t recordCount,
                  std::span<const uint32_t> uniqueCounts, std::span<uint8_t> out);

}  // namespace wbtrv
