#include "schema/btrv_data_types.h"

namespace btrv {

using namespace data;

namespace {

#ifdef BTRV_NO_LARGEINT
// This framework generation has no large-integer field: unsigned 32-bit values pass
// as (signed) integers, 64-bit ones as floats.
constexpr TFieldType kCardinalFieldType = ftInteger;
constexpr TFieldType kInt64FieldType = ftFloat;
#else
constexpr TFieldType kCardinalFieldType = ftLargeint;
constexpr TFieldType kInt64FieldType = ftLargeint;
#endif

constexpr TFieldTypeByte Byte(TFieldType Type) {
  return TFieldTypeByte{static_cast<std::uint8_t>(Type)};
}

// The engine's extended key types.
enum EngineKeyType : std::int32_t {
  kString = 0,
  kInteger = 1,
  kFloat = 2,
  kDate = 3,
  kTime = 4,
  kDecimal = 5,
  kLogical = 7,
  kLString = 10,
  kZString = 11,
  kUnsignedBinary = 14,
  kAutoIncrement = 15,
  kBit = 16,
  kCurrency = 19,
  kTimeStamp = 20,
  kBlob = 21,
};

}  // namespace

const TFieldTypeByte BTRVDataTypeToFieldType[kBTRVDataTypeCount] = {
    Byte(ftSmallint),          // btTinyInt
    Byte(ftSmallint),          // btSmallInt
    Byte(ftInteger),           // btInteger
    Byte(ftWord),              // btWord
    Byte(kCardinalFieldType),  // btCardinal
    Byte(ftFloat),             // btSingle
    Byte(ftFloat),             // btReal48
    Byte(ftFloat),             // btDouble
    Byte(ftString),            // btString
    Byte(ftString),            // btLString
    Byte(ftString),            // btZString
    Byte(ftDate),              // btDate
    Byte(ftTime),              // btTime
    Byte(ftDateTime),          // btTimeStamp
    Byte(ftAutoInc),           // btAutoInc
    Byte(ftCurrency),          // btCurrency
    Byte(ftBoolean),           // btBit
    Byte(ftBlob),              // btBLOB
    Byte(ftMemo),              // btMemo
    Byte(ftWord),              // btByte
    Byte(kInt64FieldType),     // btInt64
    Byte(ftFloat),             // btBCD
    Byte(ftAutoInc),           // btAutoIncSmall
    Byte(ftBoolean),           // btSmallBool
    Byte(ftBoolean),           // btLongBool
};

const std::int32_t BTRVDataTypeToBTRVExtendedType[kBTRVDataTypeCount] = {
    kInteger,          // btTinyInt
    kInteger,          // btSmallInt
    kInteger,          // btInteger
    kUnsignedBinary,   // btWord
    kUnsignedBinary,   // btCardinal
    kFloat,            // btSingle
    kNoEngineKeyType,  // btReal48
    kFloat,            // btDouble
    kString,           // btString
    kLString,          // btLString
    kZString,          // btZString
    kDate,             // btDate
    kTime,             // btTime
    kTimeStamp,        // btTimeStamp
    kAutoIncrement,    // btAutoInc
    kCurrency,         // btCurrency
    kBit,              // btBit
    kBlob,             // btBLOB
    kBlob,             // btMemo
    kUnsignedBinary,   // btByte
    kUnsignedBinary,   // btInt64
    kDecimal,          // btBCD
    kAutoIncrement,    // btAutoIncSmall
    kLogical,          // btSmallBool
    kLogical,          // btLongBool
};

}  // namespace btrv
