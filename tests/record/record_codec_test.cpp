/*
 * Checks how field values pass between native buffers and the bytes stored in a record. CodecTest
 * places one field in a guarded record; its helpers write and read through the codec or put stored
 * bytes there directly. Define comes first in a test, since it makes the field and sizes the
 * record for it. Tables drive the round trips, the decoding of given bytes and the overflows,
 * while single tests cover shared bits, null indicators, blobs, bounds and text conversion.
 * Calculated fields and native sizes are tested without a record.
 */
#include "record/record_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/rtl/date_time.h"
#include "platform/rtl/exceptions.h"
#include "record/bcd.h"
#include "record/real48.h"
#include "schema/btrv_fields.h"

namespace btrv {
namespace {

using Bytes = std::vector<uint8_t>;

// Gives the bytes of a value as they lie in memory, which is the form the codec takes and returns.
// The stored bytes in the tables are written out low byte first.
template <typename T>
Bytes Native(T Value) {
  Bytes b(sizeof Value);
  std::memcpy(b.data(), &Value, sizeof Value);
  return b;
}
// Takes an int and keeps the low 16 bits, so 0xFFFF and 0xBEEF can be written without a cast.
Bytes N16(int Value) {
  return Native(static_cast<uint16_t>(Value));
}
Bytes N32(int32_t Value) {
  return Native(Value);
}
// The rows that use it drop out when BTRV_NO_LARGEINT is defined, and the attribute prevents a
// warning then.
[[maybe_unused]] Bytes N64(int64_t Value) {
  return Native(Value);
}
Bytes ND(double Value) {
  return Native(Value);
}
// A native text buffer of Size bytes (the text, then zeros).
Bytes NS(const std::string& Text, size_t Size) {
  // One byte must remain for the closing zero: three letters need a Size of at least 4. A table
  // row that breaks this raises an error instead of cutting its text unnoticed.
  if (Text.size() >= Size) throw std::length_error("native text buffer too small");
  Bytes b(Size, 0);
  std::memcpy(b.data(), Text.data(), Text.size());
  return b;
}

// The date part of a time stamp, a count of days, is the native form of a btDate field.
int32_t DayNumber(int Year, int Month, int Day) {
  return DateTimeToTimeStamp(EncodeDate(Year, Month, Day)).Date;
}

// The guard before the field lies where a null indicator would be. It differs from 1, so it would
// not read as null by accident.
constexpr uint8_t kGuard = 0xAA;

// One field at offset 1 of a record with a guard byte before and two after it.
class CodecTest : public ::testing::Test {
 protected:
  // The field starts at offset 1 and the record is filled anew: a 4-byte field gives 1 + 4 + 2 = 7
  // bytes. A second call in the same test wipes the first field's bytes.
  TBTRVField* Define(TBTRVDataType Type, uint16_t Size = 0, uint8_t Decimals = 0) {
    TBTRVField* f = fields_.Add("F", Type, Size, 1);
    f->SetDecimals(Decimals);
    record_.assign(1 + StoredSizeOf(*f) + 2, kGuard);
    return f;
  }
  // A bit field shares one byte of the record, so its own size is not used.
  static int StoredSizeOf(const TBTRVField& F) {
    return F.GetDataType() == btBit ? 1 : F.GetSize();
  }
  Bytes Stored(const TBTRVField& F) const {
    return Bytes(record_.begin() + F.GetOffset(),
                 record_.begin() + F.GetOffset() + StoredSizeOf(F));
  }
  // Goes round the codec and checks no bounds: a Value longer than the field would run over the
  // guards.
  void Put(const TBTRVField& F, const Bytes& Value) {
    std::copy(Value.begin(), Value.end(), record_.begin() + F.GetOffset());
  }
  // No value becomes a null pointer, which is how the codec is told to store null.
  void Write(const TBTRVField& F, const std::optional<Bytes>& Value) {
    WriteFieldValue(F, record_, Value ? Value->data() : nullptr, converter_);
  }
  // Reads into a fresh buffer; returns the null result and fills Out.
  bool Read(const TBTRVField& F, Bytes& Out) {
    // The filler makes bytes that the read leaves untouched visible in the comparison. A blob has
    // native size 0, so it passes a null pointer and asks about null alone.
    Out.assign(static_cast<size_t>(NativeDataSize(F)), 0x5A);
    return ReadFieldValue(F, record_, Out.empty() ? nullptr : Out.data(), converter_);
  }
  // Meant for fields without a null indicator, since writing one changes the first byte of the
  // record.
  void ExpectGuardsIntact(const TBTRVField& F) const {
    EXPECT_EQ(record_.front(), kGuard);
    for (size_t i = F.GetOffset() + StoredSizeOf(F); i < record_.size(); ++i)
      EXPECT_EQ(record_[i], kGuard) << "byte " << i;
  }

  TBTRVFields fields_{nullptr};
  Bytes record_;
  // Converts nothing until a test sets its mode or its handler.
  TCodePageConverter converter_;
};

// ---- writing then reading back, one row per stored-form rule -------------------------

struct RoundTripCase {
  const char* Name;
  TBTRVDataType Type;
  uint16_t Size;
  uint8_t Decimals;
  std::optional<Bytes> Value;  // nothing = null
  Bytes Stored;
  // May be false for a row that has a Value: some values share their stored bytes with null.
  bool ReadsPresent;
  Bytes ReadBack;  // the native buffer after reading (when present)
};

// clang-format off
std::vector<RoundTripCase> RoundTripCases() {
  // Stored as day 28, month 2 and the year 2001 = 0x07D1, low byte first.
  const int32_t feb28 = DayNumber(2001, 2, 28);
  // Three kinds of row matter here. Some types have a null marker, and a value equal to it reads
  // as null: the integer -2147483647 is stored as 01 00 00 80. Others have none, so a null small
  // integer comes back as 0. Some lose detail: 45296789 ms is 12:34:56.789, stored as 78
  // hundredths, 56, 34 and 12, and read as 45296780. A time stamp counts from 93600000 ms in steps
  // of 10,000 per millisecond, so 93600001 is stored as 0x2710.
  return {
      {"StringPaddedWithBlanks", btString, 5, 0, NS("AB", 6), {0x41, 0x42, 0x20, 0x20, 0x20},
       true, NS("AB", 6)},
      {"StringCutToSize", btString, 5, 0, NS("ABCDEFG", 8), {0x41, 0x42, 0x43, 0x44, 0x45}, true,
       NS("ABCDE", 6)},
      {"StringNullIsBlanksReadAsEmptyText", btString, 5, 0, std::nullopt,
       {0x20, 0x20, 0x20, 0x20, 0x20}, true, NS("", 6)},
      {"ZStringFillingTheField", btZString, 5, 0, NS("ABCDE", 6), {0x41, 0x42, 0x43, 0x44, 0x45},
       true, NS("ABCDE", 6)},
      {"ZStringShorter", btZString, 5, 0, NS("AB", 6), {0x41, 0x42, 0, 0, 0}, true, NS("AB", 6)},
      {"ZStringNull", btZString, 5, 0, std::nullopt, {0, 0, 0, 0, 0}, false, {}},
      {"LStringCutToSizeLessOne", btLString, 4, 0, NS("abcdef", 7), {3, 'a', 'b', 'c'}, true,
       NS("abc", 4)},
      {"LStringNull", btLString, 4, 0, std::nullopt, {0, 0, 0, 0}, false, {}},
      {"IntegerValue", btInteger, 4, 0, N32(-5), {0xFB, 0xFF, 0xFF, 0xFF}, true, N32(-5)},
      {"IntegerNullMarker", btInteger, 4, 0, std::nullopt, {0x01, 0x00, 0x00, 0x80}, false, {}},
      {"IntegerMarkerValueReadsNull", btInteger, 4, 0, N32(-2147483647), {0x01, 0x00, 0x00, 0x80},
       false, {}},
      {"AutoIncNull", btAutoInc, 4, 0, std::nullopt, {0x01, 0x00, 0x00, 0x80}, false, {}},
      {"SmallIntNullIsZeroNotNull", btSmallInt, 2, 0, std::nullopt, {0, 0}, true, N16(0)},
      {"TinyIntLowByte", btTinyInt, 1, 0, N16(0x1FF), {0xFF}, true, N16(255)},
      {"AutoIncSmallKeepsLowBytes", btAutoIncSmall, 2, 0, N32(0x12345), {0x45, 0x23}, true,
       N32(0x2345)},
      {"WordValue", btWord, 2, 0, N16(0xBEEF), {0xEF, 0xBE}, true, N16(0xBEEF)},
      {"ByteValue", btByte, 1, 0, N16(200), {200}, true, N16(200)},
      {"SingleValue", btSingle, 4, 0, ND(1.5), {0x00, 0x00, 0xC0, 0x3F}, true, ND(1.5)},
      {"SingleNullMarker", btSingle, 4, 0, std::nullopt, {0x00, 0x00, 0xFF, 0xCE}, false, {}},
      {"Real48Value", btReal48, 6, 0, ND(-1.5), {0x81, 0, 0, 0, 0, 0xC0}, true, ND(-1.5)},
      {"Real48NullMarker", btReal48, 6, 0, std::nullopt, {0x01, 0, 0, 0, 0, 0x80}, false, {}},
      {"DoubleNullMarker", btDouble, 8, 0, std::nullopt,
       {0xA0, 0xC8, 0xEB, 0x85, 0xF3, 0xCC, 0xE1, 0xFF}, false, {}},
      {"CurrencyRoundsToTenThousandths", btCurrency, 8, 0, ND(12.5), {0x48, 0xE8, 0x01, 0, 0, 0, 0, 0},
       true, ND(12.5)},
      {"CurrencyNullMarker", btCurrency, 8, 0, std::nullopt,
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, false, {}},
      {"BCDNegativeWithDecimals", btBCD, 4, 2, ND(-123.45), {0x00, 0x12, 0x34, 0x5D}, true,
       ND(-123.45)},
      {"BCDRescaleTruncates", btBCD, 3, 0, ND(12.7), {0x00, 0x01, 0x2F}, true, ND(12.0)},
      {"BCDHighDigitsDropped", btBCD, 3, 0, ND(123456), {0x23, 0x45, 0x6F}, true, ND(23456.0)},
      {"BCDNullIsZero", btBCD, 3, 0, std::nullopt, {0x00, 0x00, 0x0F}, true, ND(0.0)},
      {"DateValue", btDate, 4, 0, N32(feb28), {28, 2, 0xD1, 0x07}, true, N32(feb28)},
      {"DateNullMarker", btDate, 4, 0, std::nullopt, {0x1F, 0x0C, 0x34, 0x08}, false, {}},
      {"DateZeroDayNumberStoresZeros", btDate, 4, 0, N32(0), {0, 0, 0, 0}, false, {}},
      {"TimeKeepsHundredths", btTime, 4, 0, N32(45296789), {0x4E, 0x38, 0x22, 0x0C}, true,
       N32(45296780)},
      {"TimeMidnightReadsNull", btTime, 4, 0, N32(0), {0, 0, 0, 0}, false, {}},
      {"TimeNullMarker", btTime, 4, 0, std::nullopt, {0x63, 0x3B, 0x3B, 0x17}, false, {}},
      {"TimeStampOriginStoresZeroAndReadsNull", btTimeStamp, 8, 0, ND(93600000.0),
       {0, 0, 0, 0, 0, 0, 0, 0}, false, {}},
      {"TimeStampValue", btTimeStamp, 8, 0, ND(93600001.0), {0x10, 0x27, 0, 0, 0, 0, 0, 0}, true,
       ND(93600001.0)},
      {"TimeStampNull", btTimeStamp, 8, 0, std::nullopt, {0, 0, 0, 0, 0, 0, 0, 0}, false, {}},
      {"SmallBoolTrue", btSmallBool, 1, 0, N16(0xFFFF), {0xFF}, true, N16(0xFFFF)},
      {"SmallBoolNullIsFalse", btSmallBool, 1, 0, std::nullopt, {0}, true, N16(0)},
      {"LongBoolLowBytesOfTrue", btLongBool, 2, 0, N16(1), {0x01, 0x00}, true, N16(0xFFFF)},
#ifndef BTRV_NO_LARGEINT
      {"Int64ZeroReadsNull", btInt64, 8, 0, N64(0), {0, 0, 0, 0, 0, 0, 0, 0}, false, {}},
      {"Int64One", btInt64, 8, 0, N64(1), {1, 0, 0, 0, 0, 0, 0, 0}, true, N64(1)},
      {"CardinalUnsignedInLargeInt", btCardinal, 4, 0, N64(4294967295LL),
       {0xFF, 0xFF, 0xFF, 0xFF}, true, N64(4294967295LL)},
      {"CardinalNullMarker", btCardinal, 4, 0, std::nullopt, {0x01, 0x00, 0x00, 0x80}, false, {}},
      {"CardinalZeroIsAValue", btCardinal, 4, 0, N64(0), {0, 0, 0, 0}, true, N64(0)},
#else
      // Without a large-integer type: a double for btInt64, signed 32 bits for btCardinal.
      {"Int64AsDoubleRounded", btInt64, 8, 0, ND(2.5), {2, 0, 0, 0, 0, 0, 0, 0}, true, ND(2.0)},
      {"Int64ZeroReadsNull", btInt64, 8, 0, ND(0.0), {0, 0, 0, 0, 0, 0, 0, 0}, false, {}},
      {"Int64NullIsZeros", btInt64, 8, 0, std::nullopt, {0, 0, 0, 0, 0, 0, 0, 0}, false, {}},
      {"CardinalAsSignedInteger", btCardinal, 4, 0, N32(-1), {0xFF, 0xFF, 0xFF, 0xFF}, true,
       N32(-1)},
#endif
  };
}
// clang-format on

class RoundTripTest : public CodecTest, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(RoundTripTest, StoresAndReadsBack) {
  const RoundTripCase& c = GetParam();
  const TBTRVField* f = Define(c.Type, c.Size, c.Decimals);
  // The stored bytes are checked before anything is read, so two matching mistakes in writing and
  // reading cannot cancel out.
  Write(*f, c.Value);
  EXPECT_EQ(Stored(*f), c.Stored);
  ExpectGuardsIntact(*f);
  Bytes out;
  EXPECT_EQ(Read(*f, out), c.ReadsPresent);
  // For a null the content of the buffer is left open, so it is not compared.
  if (c.ReadsPresent) {
    EXPECT_EQ(out, c.ReadBack);
  }
  // Asking only for null gives the same answer.
  EXPECT_EQ(ReadFieldValue(*f, record_, nullptr, converter_), c.ReadsPresent);
}

// The row's name becomes part of the test's name, so it must be unique in the table and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(StoredForms, RoundTripTest, ::testing::ValuesIn(RoundTripCases()),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ---- reading stored bytes that no write of ours produces --------------------------------

struct ReadCase {
  const char* Name;
  TBTRVDataType Type;
  uint16_t Size;
  Bytes Stored;
  bool Present;
  Bytes Value;  // when present
};

// clang-format off
std::vector<ReadCase> ReadCases() {
  // A length byte of 200 in a 10-byte field is cut to the 9 bytes after it. Packed digits above
  // nine still count by their value: 0, 10 and 1 give 10 * 10 + 1 = 101. Any day of December 2100
  // is null, not just the 31st that a null writes. An impossible date reads as null, but an
  // impossible time reads as midnight and counts as present.
  return {
      {"LStringLengthByte", btLString, 10, {3, 'a', 'b', 'c', 'x', 'y', 0, 0, 0, 0}, true,
       NS("abc", 10)},
      {"LStringLengthAboveSizeTakesNine", btLString, 10,
       {200, '1', '2', '3', '4', '5', '6', '7', '8', '9'}, true, NS("123456789", 10)},
      {"StringEndsAtZeroByte", btString, 6, {'a', 'b', 0, ' ', ' ', ' '}, true, NS("ab", 7)},
      {"StringTrimsControls", btString, 6, {'a', 'b', '\t', ' ', ' ', ' '}, true, NS("ab", 7)},
      {"StringAllZerosIsNull", btString, 3, {0, 0, 0}, false, {}},
      {"DateAnyDayOfDecember2100IsNull", btDate, 4, {5, 12, 0x34, 0x08}, false, {}},
      {"DateInvalidIsNull", btDate, 4, {31, 2, 0xD1, 0x07}, false, {}},
      {"TimeInvalidReadsMidnight", btTime, 4, {0, 0, 0, 25}, true, N32(0)},
      {"AutoIncSmallUnsigned", btAutoIncSmall, 2, {0xFF, 0xFF}, true, N32(65535)},
      {"TinyIntUnsigned", btTinyInt, 1, {0xFF}, true, N16(255)},
      {"LongBoolOnlyFirstByte", btLongBool, 2, {0x00, 0x01}, true, N16(0)},
      {"BCDNibblesAboveNineCount", btBCD, 2, {0x0A, 0x1F}, true, ND(101.0)},
      {"BCDOtherSignNibbleIsPositive", btBCD, 2, {0x01, 0x2C}, true, ND(12.0)},
      {"TimeStampCount", btTimeStamp, 8, {0x10, 0x27, 0, 0, 0, 0, 0, 0}, true, ND(93600001.0)},
      {"Real48ZeroExponentIsZero", btReal48, 6, {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, true, ND(0.0)},
  };
}
// clang-format on

class ReadTest : public CodecTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadTest, DecodesStoredBytes) {
  const ReadCase& c = GetParam();
  const TBTRVField* f = Define(c.Type, c.Size);
  // The bytes are placed directly, so the result depends on the reading side alone.
  Put(*f, c.Stored);
  Bytes out;
  EXPECT_EQ(Read(*f, out), c.Present);
  if (c.Present) {
    EXPECT_EQ(out, c.Value);
  }
}

INSTANTIATE_TEST_SUITE_P(StoredBytes, ReadTest, ::testing::ValuesIn(ReadCases()),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ---- fields that share or keep bytes --------------------------------------------------

TEST_F(CodecTest, BitFieldTouchesOnlyItsBits) {
  TBTRVField* f = Define(btBit);
  // The argument is a mask, not a bit number: 4 is the third bit. It is clear in 0xF1, and setting
  // it gives 0xF5.
  f->SetOffsetBit(4);
  Put(*f, {0xF1});
  Write(*f, N16(0));
  EXPECT_EQ(Stored(*f), Bytes{0xF1 & ~4});
  Bytes out;
  EXPECT_TRUE(Read(*f, out));
  EXPECT_EQ(out, N16(0));
  Write(*f, N16(0xFFFF));
  EXPECT_EQ(Stored(*f), Bytes{0xF5});
  EXPECT_TRUE(Read(*f, out));
  // True is written as 0xFFFF but comes back as 1, unlike the SmallBool and LongBool rows, which
  // read 0xFFFF.
  EXPECT_EQ(out, N16(1));
  // A single bit has no room for a null, so writing one leaves the bit as it was, here still set.
  Write(*f, std::nullopt);
  EXPECT_EQ(Stored(*f), Bytes{0xF5});
  ExpectGuardsIntact(*f);
}

TEST_F(CodecTest, LStringKeepsBytesAfterTheText) {
  const TBTRVField* f = Define(btLString, 6);
  Put(*f, {5, 'v', 'w', 'x', 'y', 'z'});
  Write(*f, NS("ab", 3));
  // Just the length byte and the two letters are written; the old x, y and z stay in the record.
  EXPECT_EQ(Stored(*f), (Bytes{2, 'a', 'b', 'x', 'y', 'z'}));
  Bytes out;
  EXPECT_TRUE(Read(*f, out));
  // The read stops at length 2 and fills the rest of the 6-byte buffer with zeros, not with the
  // leftover letters.
  EXPECT_EQ(out, NS("ab", 6));
}

// ---- null indicator ---------------------------------------------------------------

TEST_F(CodecTest, NullIndicatorIsAnIndependentSourceOfNull) {
  TBTRVField* f = Define(btSmallInt, 2);
  // From here on the byte before the field, record_[0], is its null indicator.
  f->SetTrueNull(true);
  Write(*f, N16(7));
  // Storing a value also clears the indicator, which held the guard until now.
  EXPECT_EQ(record_[0], 0);
  Bytes out;
  EXPECT_TRUE(Read(*f, out));
  EXPECT_EQ(out, N16(7));

  Write(*f, std::nullopt);
  EXPECT_EQ(record_[0], 1);
  // The value bytes get the type's usual form for null as well, zeros for a small integer. Without
  // the indicator that would read as a present 0.
  EXPECT_EQ(Stored(*f), (Bytes{0, 0}));
  EXPECT_FALSE(Read(*f, out));

  // Only the exact value 1 means null; the value's bytes do not matter.
  Put(*f, {9, 0});
  EXPECT_FALSE(Read(*f, out));
  record_[0] = 2;
  EXPECT_TRUE(Read(*f, out));
  EXPECT_EQ(out, N16(9));
}

TEST_F(CodecTest, BlobNullness) {
  TBTRVField* f = Define(btMemo);
  // The two differ in the first byte alone, 0 against 3. The nonzero byte further on is in both,
  // so it must not decide whether the blob is null.
  const Bytes empty{0, 0, 0, 0, 0x10, 0, 0, 0};
  const Bytes filled{3, 0, 0, 0, 0x10, 0, 0, 0};
  Put(*f, empty);
  EXPECT_FALSE(ReadFieldValue(*f, record_, nullptr, converter_));
  // Pending data makes the blob present although the stored bytes still say it is empty.
  EXPECT_TRUE(ReadFieldValue(*f, record_, nullptr, converter_, /*BlobDataPending=*/true));
  Put(*f, filled);
  EXPECT_TRUE(ReadFieldValue(*f, record_, nullptr, converter_));

  f->SetTrueNull(true);
  record_[0] = 1;
  EXPECT_FALSE(ReadFieldValue(*f, record_, nullptr, converter_));
  // Pending data outweighs the indicator too.
  EXPECT_TRUE(ReadFieldValue(*f, record_, nullptr, converter_, true));
  record_[0] = 0;
  Put(*f, empty);
  // With an indicator, the indicator decides: the bytes that read as null above are now a present,
  // empty blob.
  EXPECT_TRUE(ReadFieldValue(*f, record_, nullptr, converter_));

  // Writing touches only the indicator.
  Put(*f, filled);
  Write(*f, std::nullopt);
  EXPECT_EQ(record_[0], 1);
  EXPECT_EQ(Stored(*f), filled);
}

// ---- failures leave the record as it was ---------------------------------------------

TEST_F(CodecTest, FieldOutsideTheRecordIsRefused) {
  TBTRVField* f = Define(btInteger, 4);
  const Bytes before = record_;
  f->SetOffset(4);  // bytes 4..7 of a 7-byte record
  EXPECT_THROW(Write(*f, N32(1)), Exception);
  Bytes out;
  EXPECT_THROW(Read(*f, out), Exception);
  f->SetOffset(0);
  f->SetTrueNull(true);  // the indicator would sit before the record
  EXPECT_THROW(Write(*f, N32(1)), Exception);
  // None of the refused writes changed a byte, neither the field past the end nor the one whose
  // indicator had no place.
  EXPECT_EQ(record_, before);
  f->SetOffset(4);
  std::string message;
  // Caught by hand because the wording is compared. If nothing were raised, the message would stay
  // empty and the check would fail.
  try {
    Write(*f, N32(1));
  } catch (const Exception& e) {
    message = e.Message();
  }
  EXPECT_EQ(message, "Field F lies outside the record (offset 4, size 4, record length 7)");
}

struct OverflowCase {
  const char* Name;
  TBTRVDataType Type;
  uint16_t Size;
  double Value;
};

class OverflowTest : public CodecTest, public ::testing::WithParamInterface<OverflowCase> {};

TEST_P(OverflowTest, RaisesAndWritesNothing) {
  const OverflowCase& c = GetParam();
  TBTRVField* f = Define(c.Type, c.Size);
  f->SetTrueNull(true);
  // The indicator starts as null. A write that cleared it before finding the overflow would show
  // in the comparison with the saved record.
  record_[0] = 1;
  const Bytes before = record_;
  EXPECT_THROW(Write(*f, ND(c.Value)), EOverflow);
  EXPECT_EQ(record_, before);
}

// Currency ends near 9.2e14, and 1e20 lies beyond it. The packed decimal case fails on the same
// limit: digits that merely exceed the field are dropped without an error, as the round trip table
// shows. Single and Real48 end near 3.4e38 and 1.7e38, both below 1e39.
INSTANTIATE_TEST_SUITE_P(TooLarge, OverflowTest,
                         ::testing::Values(OverflowCase{"Currency", btCurrency, 8, 1e20},
                                           OverflowCase{"Real48", btReal48, 6, 1e39},
                                           OverflowCase{"Single", btSingle, 4, 1e39},
                                           OverflowCase{"BCD", btBCD, 8, -1e19},
                                           OverflowCase{"TimeStamp", btTimeStamp, 8, 1e300}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(CodecTest, DayNumbersAndTimesOutOfRangeAreRefused) {
  const TBTRVField* date = Define(btDate, 4);
  const Bytes before = record_;
  // Day number 0 is accepted and stored as zeros, as in the round trip table, but a negative one
  // is refused.
  EXPECT_THROW(Write(*date, N32(-3)), EConvertError);
  // The first day after the year 9999.
  EXPECT_THROW(Write(*date, N32(DayNumber(9999, 12, 31) + 1)), EConvertError);
  EXPECT_EQ(record_, before);
  const TBTRVField* time = Define(btTime, 4);
  // The last valid time is one millisecond less, so this is the first value refused at the upper
  // end.
  EXPECT_THROW(Write(*time, N32(MSecsPerDay)), EConvertError);
  EXPECT_THROW(Write(*time, N32(-1)), EConvertError);
}

// ---- text conversion ----------------------------------------------------------------

TEST_F(CodecTest, NationalConversionBetweenFileAndUser) {
  const TBTRVField* f = Define(btString, 6);
  converter_.ConvertStrings = csConvertSVN;
  converter_.CPData = cp437;
  converter_.CPPresentation = cp1250;
  const Bytes stored{0x5E, 0x65, 0x76, 0x61, 0x70, 0x69};
  Put(*f, stored);
  Bytes out;
  ASSERT_TRUE(Read(*f, out));
  // Six letters and the closing zero: a btString buffer is one byte longer than the field. The
  // first code changes from the cp437 sign to the cp1250 letter, and writing the buffer back
  // reverses that.
  EXPECT_EQ(out, (Bytes{0xC8, 0x65, 0x76, 0x61, 0x70, 0x69, 0}));
  Write(*f, out);
  EXPECT_EQ(Stored(*f), stored);
}

TEST_F(CodecTest, ConvertedTextLongerThanTheBufferIsCut) {
  const TBTRVField* f = Define(btZString, 3);
  // The text grows from "ab" to "ababab", while the native buffer of a 3-byte field holds three
  // letters and a zero, so "aba" remains.
  converter_.OnConvertCP = [](TObject*, bool, const std::string& S) { return S + S + S; };
  Put(*f, {'a', 'b', 0});
  Bytes out;
  ASSERT_TRUE(Read(*f, out));
  EXPECT_EQ(out, NS("aba", 4));
}

// ---- calculated-field area ------------------------------------------------------------

struct CalcCase {
  const char* Name;
  TFieldType Type;
  size_t Size;
  // The bytes expected after a null is written. For a string these are zeros, so an empty
  // calculated text cannot be told from null.
  Bytes NullPlace;
};

class CalcFieldTest : public ::testing::TestWithParam<CalcCase> {};

TEST_P(CalcFieldTest, NullMarkerWrittenAndRecognised) {
  const CalcCase& c = GetParam();
  // The filler proves that writing null sets the whole place, not just its first byte.
  Bytes place(c.Size, 0x33);
  WriteCalcFieldValue(c.Type, place, nullptr);
  EXPECT_EQ(place, c.NullPlace);
  EXPECT_FALSE(ReadCalcFieldValue(c.Type, place, nullptr));
  Bytes value(c.Size, 0);
  // One nonzero byte is enough to make a value that differs from each marker in the table,
  // whatever the type makes of the number.
  value[0] = 'x';
  WriteCalcFieldValue(c.Type, place, value.data());
  Bytes out(c.Size, 0);
  EXPECT_TRUE(ReadCalcFieldValue(c.Type, place, out.data()));
  EXPECT_EQ(out, value);
}

INSTANTIATE_TEST_SUITE_P(
    Types, CalcFieldTest,
    ::testing::Values(
        CalcCase{"Integer", ftInteger, 4, {0x01, 0x00, 0x00, 0x80}},
        CalcCase{"AutoInc", ftAutoInc, 4, {0x01, 0x00, 0x00, 0x80}},
        CalcCase{"Float", ftFloat, 8, {0xA0, 0xC8, 0xEB, 0x85, 0xF3, 0xCC, 0xE1, 0xFF}},
        CalcCase{"Currency", ftCurrency, 8, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
        CalcCase{"String", ftString, 5, {0, 0, 0, 0, 0}}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(CalcField, OtherTypesAreNeverNull) {
  Bytes place(2, 0x33);
  WriteCalcFieldValue(ftSmallint, place, nullptr);
  // A small integer has no marker: null is stored as zeros, and the next line reads it back as a
  // present 0.
  EXPECT_EQ(place, (Bytes{0, 0}));
  EXPECT_TRUE(ReadCalcFieldValue(ftSmallint, place, nullptr));
}

// ---- native sizes -------------------------------------------------------------------

TEST(NativeSizes, FollowTheFrameworkForms) {
  TBTRVFields fields(nullptr);
  struct Row {
    TBTRVDataType Type;
    uint16_t Size;
    int DataSize;
  };
  // Text needs one byte more than the field for the closing zero, except btLString, whose length
  // byte already leaves that room. Small integers and booleans widen to 2 bytes, and a packed
  // decimal of any size becomes an 8-byte double. A memo has no native value here, hence 0.
  const Row rows[] = {
      {btString, 10, 11}, {btZString, 10, 11}, {btLString, 10, 10}, {btTinyInt, 0, 2},
      {btWord, 0, 2},     {btInteger, 0, 4},   {btDate, 0, 4},      {btTime, 0, 4},
      {btDouble, 0, 8},   {btTimeStamp, 0, 8}, {btBCD, 5, 8},       {btBit, 0, 2},
      {btMemo, 0, 0},
#ifndef BTRV_NO_LARGEINT
      {btCardinal, 0, 8},
#else
      {btCardinal, 0, 4},
#endif
  };
  for (const Row& r : rows) {
    // The name repeats in each row, so the list has to accept duplicates. A Size of 0 leaves the
    // width to the type.
    const TBTRVField* f = fields.Add("F", r.Type, r.Size);
    EXPECT_EQ(NativeDataSize(*f), r.DataSize) << "type " << int{r.Type};
  }
}

}  // namespace
}  // namespace btrv
