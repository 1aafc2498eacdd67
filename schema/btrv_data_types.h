// The data types of record fields, their two mapping tables, and the null markers.
//
// A record file keeps no description of its fields; TBTRVDataType says how the bytes
// of one field are to be read. The two tables are the library's one definition of
// what each type becomes: a field type of the dataset framework
// (BTRVDataTypeToFieldType) and an extended key type of the engine
// (BTRVDataTypeToBTRVExtendedType, 255 for a type the engine does not know).
//
// In the build without a large-integer field type (BTRV_NO_LARGEINT) btCardinal maps to
// ftInteger and btInt64 to ftFloat; every other entry is the same in all builds.
//
// The null markers are the values that stand for null in numeric fields; their bytes
// in memory (little-endian) are what the record codec writes and recognises:
//   MErrorSingle  int32      01 00 80 80                     (as a single: 00 00 FF CE)
//   MErrorRealD   6-byte real 01 00 00 00 00 80               -2^-128
//   MErrorDouble  double     A0 C8 EB 85 F3 CC E1 FF          -1e308
//   MErrorExtend  80-bit ext 8F FF 44 5E 2F 9C 67 8E FE C3    -1e308 (for applications)
//   MErrorCurr    int64      FF FF FF FF FF FF FF 7F          max currency
//   MErrorLong    int32      01 00 00 80                      -2,147,483,647
#pragma once

#include <array>
#include <cstdint>

#include "engine/export.h"
#include "engine/protocol.h"
#include "platform/data/db_types.h"

BTRV_PUBLIC_BEGIN

namespace btrv {

enum TBTRVDataType : std::uint8_t {
  btTinyInt = 0,        // 1-byte integer
  btSmallInt = 1,       // 2-byte signed integer
  btInteger = 2,        // 4-byte signed integer
  btWord = 3,           // 2-byte unsigned integer
  btCardinal = 4,       // 4-byte unsigned integer
  btSingle = 5,         // 4-byte IEEE single
  btReal48 = 6,         // 6-byte real
  btDouble = 7,         // 8-byte IEEE double
  btString = 8,         // fixed-length text, blank-padded
  btLString = 9,        // length byte followed by text
  btZString = 10,       // zero-terminated text
  btDate = 11,          // day, month, 2-byte year
  btTime = 12,          // hundredths, seconds, minutes, hours
  btTimeStamp = 13,     // 64-bit count of 100-nanosecond units
  btAutoInc = 14,       // 4-byte auto-increment
  btCurrency = 15,      // 8-byte integer in units of 1/10000
  btBit = 16,           // bit(s) of a byte, selected by OffsetBit
  btBLOB = 17,          // variable-length binary data
  btMemo = 18,          // variable-length text
  btByte = 19,          // 1-byte unsigned integer
  btInt64 = 20,         // 8-byte integer
  btBCD = 21,           // packed decimal with Decimals places
  btAutoIncSmall = 22,  // 2-byte auto-increment
  btSmallBool = 23,     // 1-byte Boolean
  btLongBool = 24,      // 2-byte Boolean
};
inline constexpr int kBTRVDataTypeCount = 25;

// A TFieldType held in one byte, as the mapping table stores it; reads as TFieldType.
struct TFieldTypeByte {
  std::uint8_t Value;
  constexpr operator data::TFieldType() const { return static_cast<data::TFieldType>(Value); }
};
static_assert(sizeof(TFieldTypeByte) == 1);

// Indexed by TBTRVDataType. Read-only. Columns of the data-type traits rows
// (schema/data_type_traits.h), which the library itself reads.
extern const std::array<TFieldTypeByte, kBTRVDataTypeCount> BTRVDataTypeToFieldType;
extern const std::array<std::int32_t, kBTRVDataTypeCount> BTRVDataTypeToBTRVExtendedType;

// The extended key type entry of a type the engine has no type for (btReal48).
inline constexpr std::int32_t kNoEngineKeyType = protocol::kKeyNone;

using TReal48Marker = std::array<std::uint8_t, 6>;
using TExtendedMarker = std::array<std::uint8_t, 10>;

inline constexpr std::int32_t MErrorSingle = -2139095039;
inline constexpr TReal48Marker MErrorRealD = {0x01, 0x00, 0x00, 0x00, 0x00, 0x80};
inline constexpr double MErrorDouble = -1e308;
inline constexpr TExtendedMarker MErrorExtend = {0x8F, 0xFF, 0x44, 0x5E, 0x2F,
                                                 0x9C, 0x67, 0x8E, 0xFE, 0xC3};
inline constexpr std::int64_t MErrorCurr = 9223372036854775807;
inline constexpr std::int32_t MErrorLong = -2147483647;

}  // namespace btrv

BTRV_PUBLIC_END
