// What each field data type means: one row per TBTRVDataType, the single place where a
// type's size, signedness, framework field type, engine key type, key form, filter
// kinds, null marker and BLOB nature are written down.
//
// Every table that maps a data type to something else is read from these rows: the
// exported mapping tables (btrv_data_types.h), the fixed sizes and TrueNull rule of the
// field definitions, the record codec, the key-segment encoders and comparator, the
// extended filter builder and the filter analysis. To add a data type, add its
// enumerator and its row here (the static assertions below refuse a missing or
// misplaced row) and its cases in the record codec.
//
// Internal to the library: not installed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/protocol.h"
#include "platform/data/db_types.h"
#include "schema/btrv_data_types.h"

namespace btrv {

// How a text type lays its characters out; kNone for every other type.
enum class TTextForm : std::uint8_t {
  kNone,
  kBlankPadded,  // btString: the characters, then blanks
  kLengthByte,   // btLString: a length byte, then the characters
  kZeroEnded,    // btZString: the characters, then zero bytes
};

// The value a null numeric field holds (btrv_data_types.h); kNone for types whose null
// is all zero bytes or that have no null form.
enum class TNullMarker : std::uint8_t { kNone, kLong, kSingle, kRealD, kDouble, kCurrency };

struct TDataTypeTraits {
  TBTRVDataType Type;
  const char* Name;
  // Bytes of the stored form; 0 for the types whose size the user sets, up to MaxSize.
  std::uint16_t FixedSize;
  std::uint16_t MaxSize;
  // Stored as a plain little-endian integer of Size bytes; read signed or unsigned by
  // the record codec and the filter builder (the engine's key order follows KeyType).
  bool Integer;
  bool Signed;
  TTextForm Text;
  // The dataset field type in the current framework generation, and in the one without
  // a large-integer type (BTRV_NO_LARGEINT).
  data::TFieldType FieldType;
  data::TFieldType LegacyFieldType;
  // The engine's extended key type (protocol::kKeyNone: the engine has none).
  protocol::TKeyType KeyType;
  // Key images, key searches and ranges can hold the type.
  bool KeyForm;
  // The client filter compares it (through its framework field type); the engine's
  // extended filter compares it.
  bool ClientFilter;
  bool ExtendedFilter;
  // A null indicator byte may precede it (ffTrueNull).
  bool TrueNull;
  TNullMarker Null;
  // Variable-length data behind an 8-byte descriptor, read and written by chunks.
  bool Blob;
};

namespace data_type_rows {
using namespace data;
using namespace protocol;
constexpr TTextForm kNo = TTextForm::kNone, kBlankPadded = TTextForm::kBlankPadded,
                    kLengthByte = TTextForm::kLengthByte, kZeroEnded = TTextForm::kZeroEnded;
constexpr TNullMarker kZero = TNullMarker::kNone, kLong = TNullMarker::kLong,
                      kSingle = TNullMarker::kSingle, kRealD = TNullMarker::kRealD,
                      kDouble = TNullMarker::kDouble, kCurrency = TNullMarker::kCurrency;

// clang-format off
inline constexpr TDataTypeTraits kRows[] = {
//  type            name              fixed max  int    signed text          field type    legacy type   key type             key    client ext.   TrueNull null     BLOB
  {btTinyInt,      "btTinyInt",      1,    0,   true,  false, kNo,          ftSmallint,   ftSmallint,   kKeyInteger,         true,  true,  true,  true,  kZero,    false},
  {btSmallInt,     "btSmallInt",     2,    0,   true,  true,  kNo,          ftSmallint,   ftSmallint,   kKeyInteger,         true,  true,  true,  true,  kZero,    false},
  {btInteger,      "btInteger",      4,    0,   true,  true,  kNo,          ftInteger,    ftInteger,    kKeyInteger,         true,  true,  true,  true,  kLong,    false},
  {btWord,         "btWord",         2,    0,   true,  false, kNo,          ftWord,       ftWord,       kKeyUnsignedBinary,  true,  true,  true,  true,  kZero,    false},
  {btCardinal,     "btCardinal",     4,    0,   true,  false, kNo,          ftLargeint,   ftInteger,    kKeyUnsignedBinary,  true,  true,  true,  true,  kLong,    false},
  {btSingle,       "btSingle",       4,    0,   false, false,  kNo,          ftFloat,      ftFloat,      kKeyFloat,           true,  true,  true,  true,  kSingle,  false},
  {btReal48,       "btReal48",       6,    0,   false, false,  kNo,          ftFloat,      ftFloat,      kKeyNone,            false, true,  false, true,  kRealD,   false},
  {btDouble,       "btDouble",       8,    0,   false, false,  kNo,          ftFloat,      ftFloat,      kKeyFloat,           true,  true,  true,  true,  kDouble,  false},
  {btString,       "btString",       0,    255, false, false, kBlankPadded, ftString,     ftString,     kKeyString,          true,  true,  true,  true,  kZero,    false},
  {btLString,      "btLString",      0,    255, false, false, kLengthByte,  ftString,     ftString,     kKeyLString,         true,  true,  true,  true,  kZero,    false},
  {btZString,      "btZString",      0,    255, false, false, kZeroEnded,   ftString,     ftString,     kKeyZString,         true,  true,  true,  true,  kZero,    false},
  {btDate,         "btDate",         4,    0,   false, false, kNo,          ftDate,       ftDate,       kKeyDate,            true,  true,  true,  true,  kZero,    false},
  {btTime,         "btTime",         4,    0,   false, false, kNo,          ftTime,       ftTime,       kKeyTime,            true,  true,  true,  true,  kZero,    false},
  {btTimeStamp,    "btTimeStamp",    8,    0,   false, false, kNo,          ftDateTime,   ftDateTime,   kKeyTimeStamp,       true,  true,  true,  true,  kZero,    false},
  {btAutoInc,      "btAutoInc",      4,    0,   true,  true,  kNo,          ftAutoInc,    ftAutoInc,    kKeyAutoIncrement,   true,  true,  true,  false, kLong,    false},
  {btCurrency,     "btCurrency",     8,    0,   false, false,  kNo,          ftCurrency,   ftCurrency,   kKeyCurrency,        true,  true,  true,  true,  kCurrency,false},
  {btBit,          "btBit",          1,    0,   false, false, kNo,          ftBoolean,    ftBoolean,    kKeyBit,             false, true,  false, false, kZero,    false},
  {btBLOB,         "btBLOB",         8,    0,   false, false, kNo,          ftBlob,       ftBlob,       kKeyBlob,            false, false, false, true,  kZero,    true },
  {btMemo,         "btMemo",         8,    0,   false, false, kNo,          ftMemo,       ftMemo,       kKeyBlob,            false, true,  false, true,  kZero,    true },
  {btByte,         "btByte",         1,    0,   true,  false, kNo,          ftWord,       ftWord,       kKeyUnsignedBinary,  true,  true,  true,  true,  kZero,    false},
  {btInt64,        "btInt64",        8,    0,   true,  true,  kNo,          ftLargeint,   ftFloat,      kKeyUnsignedBinary,  true,  true,  true,  true,  kZero,    false},
  {btBCD,          "btBCD",          0,    64,  false, false,  kNo,          ftFloat,      ftFloat,      kKeyDecimal,         true,  true,  true,  true,  kZero,    false},
  {btAutoIncSmall, "btAutoIncSmall", 2,    0,   true,  false, kNo,          ftAutoInc,    ftAutoInc,    kKeyAutoIncrement,   true,  true,  true,  false, kZero,    false},
  {btSmallBool,    "btSmallBool",    1,    0,   false, false, kNo,          ftBoolean,    ftBoolean,    kKeyLogical,         true,  true,  true,  true,  kZero,    false},
  {btLongBool,     "btLongBool",     2,    0,   false, false, kNo,          ftBoolean,    ftBoolean,    kKeyLogical,         true,  true,  true,  true,  kZero,    false},
};
// clang-format on

constexpr bool EveryRowInItsPlace() {
  for (std::size_t i = 0; i < std::size(kRows); ++i)
    if (static_cast<std::size_t>(kRows[i].Type) != i) return false;
  return true;
}
static_assert(std::size(kRows) == kBTRVDataTypeCount,
              "one traits row per TBTRVDataType: add the row of the new type");
static_assert(EveryRowInItsPlace(), "traits rows in the order of TBTRVDataType");
static_assert(kRows[kBTRVDataTypeCount - 1].Type == btLongBool,
              "kBTRVDataTypeCount follows the last enumerator");
}  // namespace data_type_rows

// The row of Type. Type must be a TBTRVDataType (ordinal below kBTRVDataTypeCount).
constexpr const TDataTypeTraits& TraitsOf(TBTRVDataType Type) {
  return data_type_rows::kRows[Type];
}
// Whether Ordinal names a data type at all (a stored ordinal may come from a file).
constexpr bool IsDataType(int Ordinal) {
  return Ordinal >= 0 && Ordinal < kBTRVDataTypeCount;
}

constexpr bool IsTextType(TBTRVDataType Type) {
  return TraitsOf(Type).Text != TTextForm::kNone;
}
constexpr bool IsBlobType(TBTRVDataType Type) {
  return TraitsOf(Type).Blob;
}
constexpr bool IsIntegerType(TBTRVDataType Type) {
  return TraitsOf(Type).Integer;
}

// The dataset field type of Type in the generation being built.
constexpr data::TFieldType FieldTypeOf(TBTRVDataType Type) {
#ifdef BTRV_NO_LARGEINT
  return TraitsOf(Type).LegacyFieldType;
#else
  return TraitsOf(Type).FieldType;
#endif
}

}  // namespace btrv
