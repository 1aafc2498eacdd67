#include "schema/btrv_data_types.h"

#include "engine/protocol.h"

namespace btrv {

using namespace data;
using namespace protocol;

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
    kKeyInteger,         // btTinyInt
    kKeyInteger,         // btSmallInt
    kKeyInteger,         // btInteger
    kKeyUnsignedBinary,  // btWord
    kKeyUnsignedBinary,  // btCardinal
    kKeyFloat,           // btSingle
    kNoEngineKeyType,    // btReal48
    kKeyFloat,           // btDouble
    kKeyString,          // btString
    kKeyLString,         // btLString
    kKeyZString,         // btZString
    kKeyDate,            // btDate
    kKeyTime,            // btTime
    kKeyTimeStamp,       // btTimeStamp
    kKeyAutoIncrement,   // btAutoInc
    kKeyCurrency,        // btCurrency
    kKeyBit,             // btBit
    kKeyBlob,            // btBLOB
    kKeyBlob,            // btMemo
    kKeyUnsignedBinary,  // btByte
    kKeyUnsignedBinary,  // btInt64
    kKeyDecimal,         // btBCD
    kKeyAutoIncrement,   // btAutoIncSmall
    kKeyLogical,         // btSmallBool
    kKeyLogical,         // btLongBool
};

}  // namespace btrv
