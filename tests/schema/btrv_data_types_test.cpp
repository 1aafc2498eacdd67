/*
 * Pins down the tables that map each data type to a field type and an engine key type, and the
 * constants that mark a null value. The table test walks one list of expected rows in enum order
 * and uses each row's type as the index into both tables. The marker tests look at the constants
 * first as bytes in memory and then as numbers, and the expected bytes are in little-endian order.
 */
#include "schema/btrv_data_types.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace btrv {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies the object's memory as it stands, so the result follows the host's byte order and T has
// to be trivially copyable.
template <typename T>
Bytes BytesOf(const T& Value) {
  Bytes b(sizeof(T));
  std::memcpy(b.data(), &Value, sizeof(T));
  return b;
}

struct Mapping {
  TBTRVDataType type;
  TFieldType field_type;
  std::int32_t key_type;
};

#ifdef BTRV_NO_LARGEINT
constexpr TFieldType kCardinal = ftInteger;
constexpr TFieldType kInt64 = ftFloat;
#else
constexpr TFieldType kCardinal = ftLargeint;
constexpr TFieldType kInt64 = ftLargeint;
#endif

TEST(DataTypeTables, MapEveryTypeToItsFieldTypeAndEngineKeyType) {
  const Mapping rows[] = {
      {btTinyInt, ftSmallint, 1},
      {btSmallInt, ftSmallint, 1},
      {btInteger, ftInteger, 1},
      {btWord, ftWord, 14},
      {btCardinal, kCardinal, 14},
      {btSingle, ftFloat, 2},
      {btReal48, ftFloat, 255},
      {btDouble, ftFloat, 2},
      {btString, ftString, 0},
      {btLString, ftString, 10},
      {btZString, ftString, 11},
      {btDate, ftDate, 3},
      {btTime, ftTime, 4},
      {btTimeStamp, ftDateTime, 20},
      {btAutoInc, ftAutoInc, 15},
      {btCurrency, ftCurrency, 19},
      {btBit, ftBoolean, 16},
      {btBLOB, ftBlob, 21},
      {btMemo, ftMemo, 21},
      {btByte, ftWord, 14},
      {btInt64, kInt64, 14},
      {btBCD, ftFloat, 5},
      {btAutoIncSmall, ftAutoInc, 15},
      {btSmallBool, ftBoolean, 7},
      {btLongBool, ftBoolean, 7},
  };
  // Ends the test before the loop if the counts differ, so no row indexes past the end of a table.
  ASSERT_EQ(std::size(rows), static_cast<std::size_t>(kBTRVDataTypeCount));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Mapping& r = rows[i];
    SCOPED_TRACE(static_cast<int>(r.type));
    // Enum values must run from 0 without gaps in this order, because they index the tables
    // directly.
    EXPECT_EQ(static_cast<std::size_t>(r.type), i);
    EXPECT_EQ(static_cast<int>(BTRVDataTypeToFieldType[r.type]), static_cast<int>(r.field_type));
    EXPECT_EQ(BTRVDataTypeToBTRVExtendedType[r.type], r.key_type);
  }
  // sizeof counts bytes, so it equals the number of types just when an entry takes one byte.
  EXPECT_EQ(sizeof(BTRVDataTypeToFieldType), static_cast<std::size_t>(kBTRVDataTypeCount));
  EXPECT_EQ(sizeof(TBTRVDataType), 1u);
}

TEST(NullMarkers, HaveTheirExactBytesInMemory) {
  EXPECT_EQ(BytesOf(MErrorSingle), (Bytes{0x01, 0x00, 0x80, 0x80}));
  EXPECT_EQ(BytesOf(MErrorLong), (Bytes{0x01, 0x00, 0x00, 0x80}));
  EXPECT_EQ(BytesOf(MErrorDouble), (Bytes{0xA0, 0xC8, 0xEB, 0x85, 0xF3, 0xCC, 0xE1, 0xFF}));
  EXPECT_EQ(BytesOf(MErrorCurr), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}));
  EXPECT_EQ(BytesOf(MErrorRealD), (Bytes{0x01, 0x00, 0x00, 0x00, 0x00, 0x80}));
  EXPECT_EQ(BytesOf(MErrorExtend),
            (Bytes{0x8F, 0xFF, 0x44, 0x5E, 0x2F, 0x9C, 0x67, 0x8E, 0xFE, 0xC3}));
}

TEST(NullMarkers, HaveTheirValues) {
  EXPECT_EQ(MErrorLong, -2147483647);
  EXPECT_EQ(MErrorCurr, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(MErrorDouble, -1e308);
  // A null single is the integer marker converted to single precision.
  const float single = static_cast<float>(MErrorSingle);
  // The marker is 0x80800001, or -2139095039 as a signed integer. Floats near that size are 128
  // apart, so the conversion rounds it to -2139095040.
  EXPECT_EQ(single, -2139095040.0f);
  EXPECT_EQ(BytesOf(single), (Bytes{0x00, 0x00, 0xFF, 0xCE}));
  if constexpr (std::numeric_limits<long double>::digits == 64) {
    // Starting from zero clears the padding, as the marker fills just the first 10 bytes of a long
    // double.
    long double extended = 0;
    std::memcpy(&extended, MErrorExtend.data(), MErrorExtend.size());
    EXPECT_EQ(extended, -1e308L);
  }
}

}  // namespace
}  // namespace btrv
