/*
 * Encodes single field values into the bytes of an index key and orders two such segments as the
 * key does. The writers for texts, dates and Booleans turn their argument into the native type
 * that WriteFieldValue expects and let the record codec produce the bytes; integers, floats and
 * currency amounts bypass it. CompareSegment works on finished segments: it refuses types without
 * a key form, picks a comparison from the type's traits and applies the descending flag last.
 */
#include "record/key_segment.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "engine/protocol.h"
#include "platform/rtl/exceptions.h"
#include "record/bcd.h"
#include "record/record_codec.h"
#include "schema/data_type_traits.h"

namespace btrv::key_segment {

namespace {

// The stored form of a native value written through the record codec into Segment
// (Field's Size bytes), as if the field stood at offset 0 without a null indicator.
void WriteRecordForm(const TBTRVField& Field, std::uint8_t* Segment, const void* Native,
                     const TCodePageConverter& Converter) {
  TBTRVField scratch(nullptr);
  scratch.Assign(const_cast<TBTRVField*>(&Field));
  scratch.SetOffset(0);
  scratch.SetFlags(TBTRVFieldFlags{});
  WriteFieldValue(scratch, std::span<std::uint8_t>(Segment, Field.GetSize()), Native, Converter);
}

template <typename T>
int Compare(T A, T B) {
  return A < B ? -1 : A > B ? 1 : 0;
}

std::int64_t SignedOf(const std::uint8_t* Bytes, int Size) {
  const int width = std::min(Size, 8);
  std::uint64_t value = width > 0 ? protocol::ReadLE(Bytes, width) : 0;
  // An eight-byte value already fills the result, and a shift by 64 would be undefined, hence
  // width < 8. Bytes FE FF load as 0xFFFE; the top bit is set, so the upper 48 bits are filled
  // with ones and the result is -2.
  if (width > 0 && width < 8 && (Bytes[width - 1] & 0x80))
    value |= ~std::uint64_t{0} << (8 * width);
  return static_cast<std::int64_t>(value);
}

std::uint64_t UnsignedOf(const std::uint8_t* Bytes, int Size) {
  const int width = std::min(Size, 8);
  return width > 0 ? protocol::ReadLE(Bytes, width) : 0;
}

std::uint8_t FoldAscii(std::uint8_t C) {
  return C >= 'a' && C <= 'z' ? static_cast<std::uint8_t>(C - ('a' - 'A')) : C;
}

// Byte I of the Count bytes at P as the key compares it (zero beyond Count).
std::uint8_t KeyByte(const std::uint8_t* P, int Count, int I, const TSegmentOrder& Order,
                     bool Alternate, bool Fold) {
  // Padding is returned before the collating table is consulted, so it weighs 0 whatever the table
  // holds for byte 0.
  if (I >= Count) return 0;
  const std::uint8_t c = P[I];
  if (Alternate && Order.Collation) return Order.Collation[c];
  return Fold ? FoldAscii(c) : c;
}

// The Count bytes at A and at B, each padded with zero bytes to Width, compared byte by
// byte as the key compares them.
int CompareKeyTexts(const std::uint8_t* A, int CountA, const std::uint8_t* B, int CountB,
                    int Width, const TSegmentOrder& Order) {
  const bool alternate = Order.Flags.Contains(BAlternate);
  // The collating sequence takes precedence: with BAlternate set, case folding is off even when
  // the table is missing.
  const bool fold = !alternate && Order.Flags.Contains(CaseInsensitive);
  for (int i = 0; i < Width; ++i) {
    const std::uint8_t a = KeyByte(A, CountA, i, Order, alternate, fold);
    const std::uint8_t b = KeyByte(B, CountB, i, Order, alternate, fold);
    if (a != b) return a < b ? -1 : 1;
  }
  return 0;
}

int CompareText(TTextForm Form, const std::uint8_t* A, const std::uint8_t* B, int Size,
                const TSegmentOrder& Order) {
  auto length = [&](const std::uint8_t* P) {
    switch (Form) {
      case TTextForm::kZeroEnded:
        return static_cast<int>(std::find(P, P + Size, 0) - P);
      case TTextForm::kLengthByte:
        // The stored length is capped at the room after the length byte: with Size 5, a length
        // byte of 9 counts as 4, which keeps the comparison inside the segment.
        return std::min<int>(P[0], Size - 1);
      default:
        return Size;
    }
  };
  if (Form == TTextForm::kLengthByte) {
    if (Size < 1) return 0;
    const int text = Size - 1;
    const int result = CompareKeyTexts(A + 1, length(A), B + 1, length(B), text, Order);
    if (result != 0) return result;
    // Zero padding makes texts of lengths 2 and 3 compare equal when the third byte is zero; the
    // length byte then breaks the tie and the shorter comes first.
    return Compare(A[0], B[0]);
  }
  return CompareKeyTexts(A, length(A), B, length(B), Size, Order);
}

}  // namespace

void RaiseUnsupportedKeyType(int Type) {
  // The literal is split after the escape because a hex escape takes in every hex digit that
  // follows, and the next letter, e, would be one.
  throw Exception(
      "FillKeyBuffer na tipu polja, ki \xC5\xA1"
      "e ni podprt. Tip polja: " +
      std::to_string(Type));
}

void RequireKeyForm(int Type) {
  // The ordinal is tested first, so the traits lookup is reached only with a known enumeration
  // value.
  if (!IsDataType(Type) || !TraitsOf(static_cast<TBTRVDataType>(Type)).KeyForm)
    RaiseUnsupportedKeyType(Type);
}

void WriteInteger(const TBTRVField& Field, std::uint8_t* Segment, std::int64_t Value) {
  protocol::WriteLE(Segment, static_cast<std::uint64_t>(Value), std::min<int>(Field.GetSize(), 8));
}

void WriteText(const TBTRVField& Field, std::uint8_t* Segment, const std::string& Text,
               const TCodePageConverter& Converter) {
  // The codec reads the native text as zero-terminated, so anything after an embedded zero byte is
  // not stored.
  WriteRecordForm(Field, Segment, Text.c_str(), Converter);
}

void WriteNumber(const TBTRVField& Field, std::uint8_t* Segment, double Value) {
  if (Field.GetDataType() == btSingle) {
    auto single = static_cast<float>(Value);
    std::memcpy(Segment, &single, sizeof single);
  } else {
    std::memcpy(Segment, &Value, sizeof Value);
  }
}

void WriteDateTime(const TBTRVField& Field, std::uint8_t* Segment, TDateTime Value,
                   const TCodePageConverter& Converter) {
  // Each branch passes the native type that the codec's encoder loads for that data type: a 32-bit
  // day number, 32-bit milliseconds since midnight, or milliseconds as a double.
  TTimeStamp stamp = DateTimeToTimeStamp(Value);
  if (Field.GetDataType() == btDate) {
    std::int32_t day = stamp.Date;
    WriteRecordForm(Field, Segment, &day, Converter);
  } else if (Field.GetDataType() == btTime) {
    std::int32_t msecs = stamp.Time;
    WriteRecordForm(Field, Segment, &msecs, Converter);
  } else {
    double msecs = TimeStampToMSecs(stamp);
    WriteRecordForm(Field, Segment, &msecs, Converter);
  }
}

void WriteCurrency(const TBTRVField& Field, std::uint8_t* Segment, Currency Value) {
  if (Field.GetDataType() == btBCD)
    CurrToBCDBuf(Value, Segment, Field.GetSize(), Field.GetDecimals());
  else
    protocol::WriteU64(Segment, static_cast<std::uint64_t>(Value.Raw()));
}

void WriteBoolean(const TBTRVField& Field, std::uint8_t* Segment, bool Value,
                  const TCodePageConverter& Converter) {
  // The codec takes a 16-bit native Boolean; -1 sets both bytes to FF, and in a wider field the
  // bytes after them become zero.
  std::int16_t native = Value ? -1 : 0;
  WriteRecordForm(Field, Segment, &native, Converter);
}

namespace {

// The comparison by value of the type, in ascending order.
int CompareAscending(const TBTRVField& Field, const TSegmentOrder& Order, const std::uint8_t* A,
                     const std::uint8_t* B) {
  const TBTRVDataType type = Field.GetDataType();
  const TDataTypeTraits& traits = TraitsOf(type);
  const int size = Field.GetSize();
  if (traits.Text != TTextForm::kNone) return CompareText(traits.Text, A, B, size, Order);
  switch (traits.KeyType) {
    case protocol::kKeyInteger:
    case protocol::kKeyAutoIncrement:
      return Compare(SignedOf(A, size), SignedOf(B, size));
    case protocol::kKeyFloat:
      if (type == btSingle) {
        float a, b;
        std::memcpy(&a, A, sizeof a);
        std::memcpy(&b, B, sizeof b);
        return Compare(a, b);
      } else {
        double a, b;
        std::memcpy(&a, A, sizeof a);
        std::memcpy(&b, B, sizeof b);
        return Compare(a, b);
      }
    case protocol::kKeyCurrency:
      return Compare(SignedOf(A, 8), SignedOf(B, 8));
    case protocol::kKeyDecimal:
      return Compare(BCDBufToCurr(A, size, Field.GetDecimals()).Raw(),
                     BCDBufToCurr(B, size, Field.GetDecimals()).Raw());
    default:  // unsigned binary, dates, times, time stamps, Booleans: little-endian unsigned
      // Reading a date as one number works because the year is stored last and so weighs most: 31
      // December 2023 gives 0x07E70C1F, below 0x07E80101 for 1 January 2024.
      return Compare(UnsignedOf(A, size), UnsignedOf(B, size));
  }
}

}  // namespace

int CompareSegment(const TBTRVField& Field, const TSegmentOrder& Order, const std::uint8_t* A,
                   const std::uint8_t* B) {
  RequireKeyForm(Field.GetDataType());
  const int result = CompareAscending(Field, Order, A, B);
  return Order.Flags.Contains(Descending) ? -result : result;
}

}  // namespace btrv::key_segment
