#include "record/key_segment.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "engine/protocol.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/text.h"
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

int Sign(double Difference) {
  return Difference < 0 ? -1 : Difference > 0 ? 1 : 0;
}

template <typename T>
int Order(T A, T B) {
  return A < B ? -1 : A > B ? 1 : 0;
}

std::int64_t SignedOf(const std::uint8_t* Bytes, int Size) {
  const int width = std::min(Size, 8);
  std::uint64_t value = width > 0 ? protocol::ReadLE(Bytes, width) : 0;
  if (width > 0 && width < 8 && (Bytes[width - 1] & 0x80))
    value |= ~std::uint64_t{0} << (8 * width);
  return static_cast<std::int64_t>(value);
}

std::uint64_t UnsignedOf(const std::uint8_t* Bytes, int Size) {
  const int width = std::min(Size, 8);
  return width > 0 ? protocol::ReadLE(Bytes, width) : 0;
}

int CompareChars(char A, char B) {
  return Sign(AnsiCompareStr(std::string(1, A), std::string(1, B)));
}

// Character by character, each pair compared as one-character texts; stops after a pair
// holding a zero byte.
int CompareFixedText(const std::uint8_t* A, const std::uint8_t* B, int Size) {
  for (int i = 0; i < Size; ++i) {
    int result = CompareChars(static_cast<char>(A[i]), static_cast<char>(B[i]));
    if (result != 0) return result;
    if (A[i] == 0 || B[i] == 0) break;
  }
  return 0;
}

int CompareLengthText(const std::uint8_t* A, const std::uint8_t* B, int Size) {
  auto text = [Size](const std::uint8_t* P) {
    int length = std::min<int>(P[0], Size - 1);
    return std::string(reinterpret_cast<const char*>(P + 1), static_cast<size_t>(length));
  };
  return Sign(AnsiCompareStr(text(A), text(B)));
}

}  // namespace

void RaiseUnsupportedKeyType(int Type) {
  throw Exception(
      "FillKeyBuffer na tipu polja, ki \xC5\xA1"
      "e ni podprt. Tip polja: " +
      std::to_string(Type));
}

void RequireKeyForm(int Type) {
  if (!IsDataType(Type) || !TraitsOf(static_cast<TBTRVDataType>(Type)).KeyForm)
    RaiseUnsupportedKeyType(Type);
}

void WriteInteger(const TBTRVField& Field, std::uint8_t* Segment, std::int64_t Value) {
  protocol::WriteLE(Segment, static_cast<std::uint64_t>(Value), std::min<int>(Field.GetSize(), 8));
}

void WriteText(const TBTRVField& Field, std::uint8_t* Segment, const std::string& Text,
               const TCodePageConverter& Converter) {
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
  std::int16_t native = Value ? -1 : 0;
  WriteRecordForm(Field, Segment, &native, Converter);
}

int CompareSegment(const TBTRVField& Field, const std::uint8_t* A, const std::uint8_t* B) {
  const TBTRVDataType type = Field.GetDataType();
  RequireKeyForm(type);
  const TDataTypeTraits& traits = TraitsOf(type);
  const int size = Field.GetSize();
  switch (traits.Text) {
    case TTextForm::kBlankPadded:
    case TTextForm::kZeroEnded:
      return CompareFixedText(A, B, size);
    case TTextForm::kLengthByte:
      return CompareLengthText(A, B, size);
    case TTextForm::kNone:
      break;
  }
  switch (traits.KeyType) {
    case protocol::kKeyInteger:
    case protocol::kKeyAutoIncrement:
      return Order(SignedOf(A, size), SignedOf(B, size));
    case protocol::kKeyFloat:
      if (type == btSingle) {
        float a, b;
        std::memcpy(&a, A, sizeof a);
        std::memcpy(&b, B, sizeof b);
        return Sign(static_cast<double>(a) - static_cast<double>(b));
      } else {
        double a, b;
        std::memcpy(&a, A, sizeof a);
        std::memcpy(&b, B, sizeof b);
        return Order(a, b);
      }
    case protocol::kKeyCurrency:
      return Order(static_cast<double>(SignedOf(A, 8)) / 10000.0,
                   static_cast<double>(SignedOf(B, 8)) / 10000.0);
    case protocol::kKeyDecimal:
      return Order(BCDBufToCurr(A, size, Field.GetDecimals()).Raw(),
                   BCDBufToCurr(B, size, Field.GetDecimals()).Raw());
    default:  // unsigned binary, dates, times, time stamps, Booleans: little-endian unsigned
      if (type == btInt64) return Order(SignedOf(A, size), SignedOf(B, size));
      return Order(UnsignedOf(A, size), UnsignedOf(B, size));
  }
}

}  // namespace btrv::key_segment
