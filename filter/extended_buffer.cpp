#include "filter/extended_buffer.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include "filter/filter_tokenizer.h"
#include "platform/data/fields.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/text.h"
#include "record/bcd.h"
#include "record/code_pages.h"
#include "record/record_codec.h"
#include "schema/data_type_traits.h"

namespace btrv::extended_buffer {

using namespace protocol::extended;

namespace {

[[noreturn]] void CannotHold(const TBTRVField& Field, const rtl::Variant& Value) {
  throw rtl::Exception("Field '" + Field.GetFieldName() + "' cannot hold the filter value " +
                       rtl::VarToStr(Value) + ".");
}

// The constant as a whole number; fractions and values beyond 64 bits are refused.
std::int64_t WholeNumber(const TBTRVField& Field, const rtl::Variant& Value) {
  const rtl::TVarType Type = Value.VarType();
  if (Type == rtl::varInteger || Type == rtl::varInt64) return Value.AsInt64();
  const double D = Value.AsDouble();
  // 2^63 is the first double beyond the range.
  if (!std::isfinite(D) || D != std::trunc(D) || D < -9223372036854775808.0 ||
      D >= 9223372036854775808.0)
    CannotHold(Field, Value);
  return static_cast<std::int64_t>(D);
}

void EncodeInteger(const TBTRVField& Field, const rtl::Variant& Value, std::uint8_t* Out) {
  const std::int64_t N = WholeNumber(Field, Value);
  const unsigned Bits = 8u * Field.GetSize();
  if (Bits < 64) {
    const std::int64_t Low =
        TraitsOf(Field.GetDataType()).Signed ? -(std::int64_t{1} << (Bits - 1)) : 0;
    const std::int64_t High = TraitsOf(Field.GetDataType()).Signed
                                  ? (std::int64_t{1} << (Bits - 1)) - 1
                                  : (std::int64_t{1} << Bits) - 1;
    if (N < Low || N > High) CannotHold(Field, Value);
  }
  protocol::WriteLE(Out, static_cast<std::uint64_t>(N), Field.GetSize());
}

void EncodeSingle(const TBTRVField& Field, const rtl::Variant& Value, std::uint8_t* Out) {
  const double D = Value.AsDouble();
  if (!std::isfinite(D) || std::fabs(D) > FLT_MAX) CannotHold(Field, Value);
  const float F = static_cast<float>(D);
  std::memcpy(Out, &F, sizeof F);
}

void EncodeDouble(const rtl::Variant& Value, std::uint8_t* Out) {
  const double D = Value.AsDouble();
  std::memcpy(Out, &D, sizeof D);
}

// The constant as Currency, refused when that rounds it.
rtl::Currency ExactCurrency(const TBTRVField& Field, const rtl::Variant& Value) {
  const rtl::Currency C = Value.AsCurrency();
  const rtl::TVarType Type = Value.VarType();
  if ((Type == rtl::varDouble || Type == rtl::varDate) && C.ToDouble() != Value.AsDouble())
    CannotHold(Field, Value);
  return C;
}

int DecimalDigits(std::uint64_t N) {
  int Digits = 1;
  while (N >= 10) {
    N /= 10;
    ++Digits;
  }
  return Digits;
}

void EncodeBCD(const TBTRVField& Field, const rtl::Variant& Value, std::uint8_t* Out) {
  const rtl::Currency C = ExactCurrency(Field, Value);
  const int Decimals = Field.GetDecimals();
  const std::int64_t Raw = C.Raw();
  std::uint64_t Magnitude =
      Raw < 0 ? 0 - static_cast<std::uint64_t>(Raw) : static_cast<std::uint64_t>(Raw);
  // Currency holds four decimals: fewer places must not drop any, more only add zeros.
  int ExtraZeros = 0;
  for (int d = 4; d > Decimals; --d) {
    if (Magnitude % 10 != 0) CannotHold(Field, Value);
    Magnitude /= 10;
  }
  if (Decimals > 4) ExtraZeros = Decimals - 4;
  const int Capacity = 2 * Field.GetSize() - 1;
  if (Magnitude != 0 && DecimalDigits(Magnitude) + ExtraZeros > Capacity) CannotHold(Field, Value);
  CurrToBCDBuf(C, Out, Field.GetSize(), Decimals);
}

void EncodeBoolean(const TBTRVField& Field, const rtl::Variant& Value, std::uint8_t* Out) {
  protocol::WriteLE(Out, Value.AsBoolean() ? 1 : 0, Field.GetSize());
}

// A stored True is any non-zero value (this library writes all bits set, other programs
// 1), so a Boolean term is sent as a comparison with 0 that means the same: the field is
// True (<> 0), False (= 0), either (>= 0) or neither (< 0, unsigned).
std::uint8_t BooleanAgainstZero(char Op, bool Constant) {
  const char IsTrue = opNotEqual, IsFalse = opEqual, Any = opGreaterEqual, None = opLess;
  switch (Op) {
    case opEqual:
      return Constant ? IsTrue : IsFalse;
    case opNotEqual:
      return Constant ? IsFalse : IsTrue;
    case opGreater:
      return Constant ? None : IsTrue;
    case opLess:
      return Constant ? IsFalse : None;
    case opGreaterEqual:
      return Constant ? IsTrue : Any;
    case opLessEqual:
      return Constant ? Any : IsFalse;
    default:
      return static_cast<std::uint8_t>(Op);
  }
}

// Dates, times and time stamps in the record codec's stored forms.
void WriteStored(TBTRVDataType Type, const void* Native, std::uint8_t* Out) {
  TBTRVField Scratch(nullptr);
  Scratch.SetDataType(Type);
  const TCodePageConverter NoConversion;
  WriteFieldValue(Scratch, std::span<std::uint8_t>(Out, Scratch.GetSize()), Native, NoConversion);
}

void EncodeDate(const TBTRVField& Field, const rtl::Variant& Value, std::uint8_t* Out) {
  const rtl::TDateTime T = Value.AsDateTime();
  // The stored date has no time of day: comparing with its midnight would move the bound.
  if (static_cast<double>(T) != std::floor(static_cast<double>(T))) CannotHold(Field, Value);
  int Year, Month, Day;
  rtl::DecodeDate(T, Year, Month, Day);
  if (Year == 0) CannotHold(Field, Value);
  const std::int32_t Days = data::native::DateToDays(T);
  WriteStored(btDate, &Days, Out);
}

void EncodeTime(const TBTRVField& Field, const rtl::Variant& Value, std::uint8_t* Out) {
  const rtl::TDateTime T = Value.AsDateTime();
  if (static_cast<double>(T) < 0.0 || static_cast<double>(T) >= 1.0) CannotHold(Field, Value);
  const std::int32_t MSecs = data::native::TimeToMSecs(T);
  // The stored time counts hundredths.
  if (MSecs % 10 != 0) CannotHold(Field, Value);
  WriteStored(btTime, &MSecs, Out);
}

void EncodeTimeStamp(const rtl::Variant& Value, std::uint8_t* Out) {
  const double MSecs = data::native::DateTimeToMSecs(Value.AsDateTime());
  WriteStored(btTimeStamp, &MSecs, Out);
}

// Non-string values: the Size bytes at Out.
void EncodeValue(const TBTRVField& Field, const rtl::Variant& Value, std::uint8_t* Out) {
  switch (Field.GetDataType()) {
    case btTinyInt:
    case btSmallInt:
    case btInteger:
    case btWord:
    case btCardinal:
    case btAutoInc:
    case btAutoIncSmall:
    case btByte:
    case btInt64:
      return EncodeInteger(Field, Value, Out);
    case btSingle:
      return EncodeSingle(Field, Value, Out);
    case btDouble:
      return EncodeDouble(Value, Out);
    case btCurrency:
      return protocol::WriteLE(Out, static_cast<std::uint64_t>(ExactCurrency(Field, Value).Raw()),
                               8);
    case btBCD:
      return EncodeBCD(Field, Value, Out);
    case btSmallBool:
    case btLongBool:
      return EncodeBoolean(Field, Value, Out);
    case btDate:
      return EncodeDate(Field, Value, Out);
    case btTime:
      return EncodeTime(Field, Value, Out);
    case btTimeStamp:
      return EncodeTimeStamp(Value, Out);
    default:
      throw rtl::Exception("Cannot filter by Real48, Bit, BLOB or Memo");
  }
}

// A term under construction: its header fields and where its value goes.
struct TermBytes {
  std::uint8_t DataType;
  std::uint16_t Length;
  std::uint16_t Offset;
  std::uint8_t Comparison;
};

// The string rules. Returns the final value length; Term's fields are adjusted.
std::size_t EncodeString(const TermContext& Context, const rtl::Variant& Value, TermBytes& Term,
                         std::uint8_t* Out) {
  if (!Context.Convert) throw rtl::Exception("TExtendedFilter: no code-page conversion handler");
  const TBTRVField& Field = Context.Field;
  const TBTRVDataType Type = Field.GetDataType();
  std::string T = Context.Convert(nullptr, true, rtl::VarToStr(Value));
  const bool Partial = !Context.NoPartialCompare;
  const bool Wildcards = T.find_first_of("?*") != std::string::npos;
  std::size_t n = Field.GetSize();

  if (Type == btLString && (!Partial || !Wildcards)) {
    // Compared as the engine stores it: the length byte, then the characters.
    const std::size_t Count = std::min(T.size(), n - 1);
    Out[0] = static_cast<std::uint8_t>(Count);
    std::memcpy(Out + 1, T.data(), Count);
    return n;
  }
  if (Type == btLString) {
    n -= 1;  // past the length byte
    Term.Offset = static_cast<std::uint16_t>(Term.Offset + 1);
    Term.DataType = protocol::kKeyString;
  }
  if (T.size() > n) T.resize(n);
  bool StarFound = false;
  if (Partial) {
    // Leading "?" match anything: compare from the first character they do not cover.
    std::size_t Lead = 0;
    while (Lead < T.size() && T[Lead] == '?') ++Lead;
    if (Lead > 0) {
      T.erase(0, Lead);
      Term.Offset = static_cast<std::uint16_t>(Term.Offset + Lead);
      n -= Lead;
      Term.DataType = protocol::kKeyString;
    }
    if (std::size_t Star = T.find('*'); Star != std::string::npos) {
      n = Star;
      StarFound = true;
    }
    if (std::size_t Question = T.find('?'); Question != std::string::npos && Question + 1 <= n)
      n = Question;
  }
  if (n > 0 && !T.empty()) {
    std::memset(Out, Type == btString ? ' ' : 0, n);
    std::memcpy(Out, T.data(), std::min(n, T.size()));
    // "< abc*" must let abc... through: the compared part itself is a lower bound.
    if (StarFound && (Term.Comparison & kCompareCodeMask) == 3)
      Term.Comparison = static_cast<std::uint8_t>((Term.Comparison & ~kCompareCodeMask) | 6);
  } else {
    // Nothing left to compare: a term every record passes.
    n = 1;
    Out[0] = 0;
    Term.Comparison = 5;
  }
  if (n != Term.Length) {
    Term.Length = static_cast<std::uint16_t>(n);
    Term.DataType = protocol::kKeyString;
  }
  return n;
}

}  // namespace

std::uint8_t TermKeyType(TBTRVDataType Type) {
  const protocol::TKeyType Key = TraitsOf(Type).KeyType;
  if (!IsIntegerType(Type)) return static_cast<std::uint8_t>(Key);
  const bool KeySigned = Key == protocol::kKeyInteger || Key == protocol::kKeyAutoIncrement;
  if (KeySigned == TraitsOf(Type).Signed) return static_cast<std::uint8_t>(Key);
  return TraitsOf(Type).Signed ? protocol::kKeyInteger : protocol::kKeyUnsignedBinary;
}

std::size_t MaxTermSize(const TBTRVField& Field) {
  return kTermHeaderSize + Field.GetSize();
}

std::size_t EncodeTerm(const TermContext& Context, char Op, const rtl::Variant& Value,
                       std::uint8_t Connector, std::uint8_t* Out) {
  const TBTRVField& Field = Context.Field;
  const TBTRVDataType Type = Field.GetDataType();
  if (Field.GetSize() == 0)
    throw rtl::Exception("Cannot filter by field '" + Field.GetFieldName() +
                         "': it has no bytes (Size 0).");
  TermBytes Term{TermKeyType(Type), Field.GetSize(), Field.GetOffset(),
                 static_cast<std::uint8_t>(Op)};
  if (Context.CaseInsensitive && IsTextType(Type)) Term.Comparison |= kCompareCaseInsensitive;
  if (Context.Alternate) Term.Comparison |= kCompareAlternate;

  std::uint8_t* ValueBytes = Out + kTermValue;
  std::memset(ValueBytes, 0, Field.GetSize());
  std::size_t Length = Field.GetSize();
  if (IsTextType(Type)) {
    Length = EncodeString(Context, Value, Term, ValueBytes);
  } else if ((Type == btSmallBool || Type == btLongBool) && Op >= opEqual && Op <= opLessEqual) {
    Term.Comparison = static_cast<std::uint8_t>((Term.Comparison & ~kCompareCodeMask) |
                                                BooleanAgainstZero(Op, Value.AsBoolean()));
    // A Boolean is read from its first byte alone (0x0100 is False), so only that byte
    // is compared.
    Term.Length = Length = 1;
  } else {
    EncodeValue(Field, Value, ValueBytes);
  }

  Out[kTermDataType] = Term.DataType;
  protocol::WriteU16(Out + kTermFieldLength, Term.Length);
  protocol::WriteU16(Out + kTermFieldOffset, Term.Offset);
  Out[kTermComparison] = Term.Comparison;
  Out[kTermConnector] = Connector;
  return kTermHeaderSize + Length;
}

}  // namespace btrv::extended_buffer
