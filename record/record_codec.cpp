/*
 * Translates field values between their stored bytes in a record and the native buffers of the
 * data framework, and decides whether a field is null. A read checks the bounds, then the
 * indicator byte in front of the field, then forms a preliminary answer that FieldDecoder may
 * overrule when it meets a type's null marker. A write runs the other way: FieldEncoder works on a
 * copy of the stored bytes, and the record is touched only once that has succeeded. Calculated
 * fields have a simpler pair of functions that keep the native form and use markers alone.
 */
#include "record/record_codec.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "engine/protocol.h"
#include "platform/data/fields.h"
#include "platform/rtl/currency.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/exceptions.h"
#include "record/bcd.h"
#include "record/real48.h"
#include "schema/data_type_traits.h"

namespace btrv {
namespace {

// Stored null forms of dates and times.
constexpr uint8_t kNullDateDay = 31;
constexpr uint8_t kNullDateMonth = 12;
constexpr uint16_t kNullDateYear = 2100;
constexpr uint8_t kNullTime[4] = {99, 59, 59, 23};  // hundredths, seconds, minutes, hours

// Byte positions of the stored date and time.
constexpr int kDateDay = 0;
constexpr int kDateMonth = 1;
constexpr int kDateYear = 2;
constexpr int kTimeHundredths = 0;
constexpr int kTimeSeconds = 1;
constexpr int kTimeMinutes = 2;
constexpr int kTimeHours = 3;

// The part of a BLOB descriptor that the null test reads: the data length.
constexpr int kBlobLengthBytes = 4;
// An indicator byte of any other value counts as not null.
constexpr uint8_t kIndicatorNull = 1;
constexpr double kTimeStampUnitsPerMSec = 10000.0;
constexpr uint16_t kBooleanTrue = 0xFFFF;

// The native type and sizes of a field (NativeFieldType and its kin), inline here, so
// that the decoders' hot paths make no call for them.
[[gnu::always_inline]] inline TFieldType NativeTypeOf(const TBTRVField& Field) {
  return FieldTypeOf(Field.GetDataType());
}
[[gnu::always_inline]] inline int StringSizeOf(const TBTRVField& Field) {
  // The length byte of a btLString takes one byte of the field, so the text has one less; the
  // maximum keeps a field of size 0 from giving -1.
  return Field.GetDataType() == btLString ? std::max(Field.GetSize() - 1, 0) : Field.GetSize();
}
[[gnu::always_inline]] inline int DataSizeOf(const TBTRVField& Field) {
  return data::NativeDataSize(NativeTypeOf(Field), StringSizeOf(Field));
}

// Bytes of the record the field's value occupies (a bit field reads one shared byte).
int StoredSize(const TBTRVField& Field) {
  return Field.GetDataType() == btBit ? 1 : Field.GetSize();
}

[[noreturn]] void OutOfBounds(const TBTRVField& Field, size_t RecordSize);

// Raises unless the field's bytes, and its indicator, lie inside a record of RecordSize.
inline void CheckBounds(const TBTRVField& Field, size_t RecordSize) {
  // The null indicator is the byte just before the field, so it counts as part of the range. A
  // 4-byte field at offset 10 with an indicator covers bytes 9 to 13 and needs a record of at
  // least 14 bytes; one at offset 0 with an indicator is refused.
  const long first = long{Field.GetOffset()} - (Field.GetTrueNull() ? 1 : 0);
  const long end = long{Field.GetOffset()} + StoredSize(Field);
  if (first >= 0 && end <= static_cast<long>(RecordSize)) [[likely]]
    return;
  OutOfBounds(Field, RecordSize);
}

void OutOfBounds(const TBTRVField& Field, size_t RecordSize) {
  throw Exception("Field " + Field.GetFieldName() + " lies outside the record (offset " +
                  std::to_string(Field.GetOffset()) + ", size " + std::to_string(Field.GetSize()) +
                  ", record length " + std::to_string(RecordSize) + ")");
}

bool AnyNonZero(const uint8_t* P, int Count) {
  return std::any_of(P, P + Count, [](uint8_t b) { return b != 0; });
}

template <typename T>
T Load(const void* P) {
  // Copying through memcpy lets P have any alignment, which fields at arbitrary record offsets
  // need.
  T value;
  std::memcpy(&value, P, sizeof value);
  return value;
}

template <typename T>
void Store(void* P, T Value) {
  std::memcpy(P, &Value, sizeof Value);
}

// The framework types whose preliminary result is True; all others start from "some
// stored byte is non-zero".
bool AlwaysPresentType(TFieldType Type) {
  switch (Type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftBoolean:
    case ftFloat:
    case ftCurrency:
    case ftAutoInc:
      return true;
    default:
      return false;
  }
}

// The text of at most Count bytes at P, ending at the first zero byte.
std::string_view TextUpToZero(const uint8_t* P, int Count) {
  const auto* begin = reinterpret_cast<const char*>(P);
  // A negative Count is treated as 0 and gives an empty view.
  const size_t size = Count > 0 ? static_cast<size_t>(Count) : 0;
  const void* zero = std::memchr(begin, '\0', size);
  return std::string_view(
      begin, zero ? static_cast<size_t>(static_cast<const char*>(zero) - begin) : size);
}

// Writes S zero-terminated into the BufferSize bytes at Out, cut to fit.
void PutText(void* Out, int BufferSize, std::string_view S) {
  if (BufferSize <= 0) return;
  // One byte is kept for the terminator: a buffer of 5 bytes takes at most 4 characters.
  const size_t count = std::min(S.size(), static_cast<size_t>(BufferSize - 1));
  std::memcpy(Out, S.data(), count);
  static_cast<char*>(Out)[count] = '\0';
}

// Drops trailing spaces and control bytes. The cast to an unsigned byte matters: where char is
// signed, characters from 0x80 up would be negative and would be trimmed as well.
std::string_view TrimTrailingControls(std::string_view S) {
  while (!S.empty() && static_cast<uint8_t>(S.back()) <= ' ') S.remove_suffix(1);
  return S;
}

// The text of the text field Field whose stored bytes start at P, before conversion.
std::string_view StoredTextAt(const TBTRVField& Field, const uint8_t* P) {
  // The view returned points into the record itself, so it is valid only while those bytes stay in
  // place and unchanged.
  switch (Field.GetDataType()) {
    case btString:
      return TrimTrailingControls(TextUpToZero(P, Field.GetSize()));
    case btLString: {
      const int available = std::max(Field.GetSize() - 1, 0);
      // The length byte is capped at the bytes that follow it, so a damaged length cannot lead
      // outside the field; a zero byte within that length still ends the text.
      return TextUpToZero(P + 1, std::min<int>(P[0], available));
    }
    default:
      return TextUpToZero(P, Field.GetSize());
  }
}

int64_t RoundToInt64(double Value) {
  // NaN has to be caught here, because both range comparisons below are false for it and the cast
  // would be undefined.
  if (std::isnan(Value)) throw EInvalidOp();
  const double rounded = std::nearbyint(Value);
  // 2^63 is exactly representable; every double below it in magnitude converts.
  if (rounded >= 9223372036854775808.0 || rounded < -9223372036854775808.0) throw EOverflow();
  return static_cast<int64_t>(rounded);
}

// ---- reading ----------------------------------------------------------------------

// Decodes the stored bytes P of Field into the zeroed native buffer Out (OutSize bytes),
// adjusting Result where the type has a marker test of its own.
class FieldDecoder {
 public:
  // Keeps references and pointers and copies nothing, so the field, the record, the buffer and the
  // converter must outlive the decoder.
  FieldDecoder(const TBTRVField& Field, const uint8_t* P, void* Out, int OutSize,
               const TCodePageConverter& Converter)
      : field_(Field), p_(P), out_(Out), out_size_(OutSize), converter_(Converter) {}

  // Result arrives holding the preliminary answer of ReadFieldValue. A case that does not assign
  // it leaves that answer standing.
  void Decode(bool& Result) {
    const TBTRVDataType type = field_.GetDataType();
    if (IsIntegerType(type)) return Integer(Result);
    switch (type) {
      case btSingle: {
        const float value = Load<float>(p_);
        Store<double>(out_, value);
        // The marker is narrowed to float before the comparison because the encoder stored it
        // narrowed; against the double constant, a value that float cannot hold exactly would
        // never match.
        Result = value != static_cast<float>(MErrorSingle);
        return;
      }
      case btReal48: {
        const double value = Real48ToDouble(p_);
        Store<double>(out_, value);
        // The marker's bytes are decoded in the same way as the value, so the two compare as
        // doubles.
        Result = value != Real48ToDouble(MErrorRealD.data());
        return;
      }
      case btDouble: {
        const double value = Load<double>(p_);
        Store<double>(out_, value);
        Result = value != MErrorDouble;
        return;
      }
      case btCurrency: {
        const int64_t raw = Load<int64_t>(p_);
        Store<double>(out_, Currency::FromRaw(raw).ToDouble());
        // The test uses the raw integer, since the conversion to double may round large amounts.
        Result = raw != MErrorCurr;
        return;
      }
      case btBCD:
        Store<double>(out_, BCDBufToCurr(p_, field_.GetSize(), field_.GetDecimals()).ToDouble());
        // A packed decimal has no marker: the encoder stores null as zero, so only the indicator
        // byte can make such a field null.
        Result = true;
        return;
      case btString:
      case btLString:
      case btZString:
        return Text(StoredTextAt(field_, p_));
      case btDate:
        return Date(Result);
      case btTime:
        return Time(Result);
      case btTimeStamp:
        Store<double>(out_, TimeStampCountToMSecs(Load<uint64_t>(p_)));
        return;
      case btBit:
        // GetOffsetBit serves as a mask, not as a bit number: with mask 4, a stored byte of 6
        // gives 1.
        Store<uint16_t>(out_, (p_[0] & field_.GetOffsetBit()) != 0 ? 1 : 0);
        return;
      case btSmallBool:
      case btLongBool:
        // The first stored byte alone decides, whatever the size of the field.
        Store<uint16_t>(out_, p_[0] != 0 ? kBooleanTrue : 0);
        return;
      default:  // BLOB and memo contents go through streams
        return;
    }
  }

 private:
  void Integer(bool& Result) {
    const int size = field_.GetSize();
    if (NativeTypeOf(field_) == ftFloat) {
      // The generation without large integers hands a 64-bit integer over as a double;
      // zero bytes still mean null there.
      Store<double>(out_, static_cast<double>(Load<int64_t>(p_)));
      Result = AnyNonZero(p_, size);
      return;
    }
    // Copies no more than the smaller of the two sizes; native bytes beyond the stored ones keep
    // the zeros set by ReadFieldValue.
    std::memcpy(out_, p_, std::min(size, out_size_));
    // Of the integers copied this way, those of four bytes alone have a marker value; the other
    // sizes keep the preliminary answer.
    if (size == 4) Result = protocol::ReadU32(p_) != static_cast<uint32_t>(MErrorLong);
  }

  // Without a conversion the stored bytes go straight into the native buffer.
  void Text(std::string_view Stored) {
    if (converter_.PassesUnchanged())
      PutText(out_, out_size_, Stored);
    else
      PutText(out_, out_size_, converter_.DoConvertCP(false, std::string(Stored)));
  }

  void Date(bool& Result) {
    const int day = p_[kDateDay];
    const int month = p_[kDateMonth];
    const int year = protocol::ReadU16(p_ + kDateYear);
    // The day is left out of the marker test, so any day of December 2100 reads as null. Four zero
    // bytes are null too.
    if (!AnyNonZero(p_, 4) || (month == kNullDateMonth && year == kNullDateYear)) {
      Result = false;
      return;
    }
    int32_t number = 0;
    // A date that does not exist in the calendar also reads as null, and the native buffer keeps
    // its zeros.
    if (!TryEncodeDayNumber(year, month, day, number)) {
      Result = false;
      return;
    }
    Store<int32_t>(out_, number);
  }

  void Time(bool& Result) {
    // Null has two stored forms here: four zero bytes and the marker that the encoder writes.
    if (!AnyNonZero(p_, 4) || std::memcmp(p_, kNullTime, 4) == 0) {
      Result = false;
      return;
    }
    const int hours = p_[kTimeHours];
    const int minutes = p_[kTimeMinutes];
    const int seconds = p_[kTimeSeconds];
    const int hundredths = p_[kTimeHundredths];
    // An invalid stored time reads as midnight.
    if (hours > 23 || minutes > 59 || seconds > 59 || hundredths > 99) return;
    // For 13:45:30.25 this gives 49530 seconds, and then 49530000 + 250 = 49530250 milliseconds.
    Store<int32_t>(out_, ((hours * 60 + minutes) * 60 + seconds) * 1000 + hundredths * 10);
  }

  const TBTRVField& field_;
  const uint8_t* p_;
  void* out_;
  int out_size_;
  const TCodePageConverter& converter_;
};

// ---- writing ----------------------------------------------------------------------

// Encodes the native value Value (nullptr = null) of Field into Stored, a copy of the
// field's current bytes.
class FieldEncoder {
 public:
  FieldEncoder(const TBTRVField& Field, uint8_t* Stored, const TCodePageConverter& Converter)
      : field_(Field), p_(Stored), size_(Field.GetSize()), converter_(Converter) {}

  // How null is stored depends on the type: a marker value, zero bytes or fill characters. For a
  // bit field, or a type not handled here, the bytes stay as they were.
  void Encode(const void* Value) {
    const TBTRVDataType type = field_.GetDataType();
    if (IsIntegerType(type)) return Integer(Value);
    switch (type) {
      case btSingle:
        return Single(Value);
      case btReal48:
        if (Value == nullptr)
          std::memcpy(p_, MErrorRealD.data(), kReal48Size);
        else
          DoubleToReal48(Load<double>(Value), p_);
        return;
      case btDouble:
        Store<double>(p_, Value == nullptr ? MErrorDouble : Load<double>(Value));
        return;
      case btCurrency:
        Store<int64_t>(
            p_, Value == nullptr ? MErrorCurr : Currency::FromDouble(Load<double>(Value)).Raw());
        return;
      case btBCD:
        // Null is written as the amount zero, as the format has no marker.
        CurrToBCDBuf(Value == nullptr ? Currency() : Currency::FromDouble(Load<double>(Value)), p_,
                     size_, field_.GetDecimals());
        return;
      case btString:
        return FixedText(Value, ' ');
      case btZString:
        return FixedText(Value, '\0');
      case btLString:
        return LengthText(Value);
      case btDate:
        return Date(Value);
      case btTime:
        return Time(Value);
      case btTimeStamp:
        Store<uint64_t>(p_, Value == nullptr ? 0 : MSecsToTimeStampCount(Load<double>(Value)));
        return;
      case btBit:
        // The byte is shared with other bit fields, so one bit is changed and the rest kept; this
        // relies on Stored starting out as a copy of the record. With mask 2, true turns 5 into 7
        // and false turns 7 into 5. Null changes nothing here.
        if (Value == nullptr) return;
        if (Load<uint16_t>(Value) != 0)
          p_[0] = static_cast<uint8_t>(p_[0] | field_.GetOffsetBit());
        else
          p_[0] = static_cast<uint8_t>(p_[0] & ~field_.GetOffsetBit());
        return;
      case btSmallBool:
      case btLongBool:
        // The native Boolean has two bytes; a wider field gets zeros after them, a narrower one
        // the low byte.
        Bytes(Value, sizeof(uint16_t));
        return;
      default:  // BLOB and memo data go through streams
        return;
    }
  }

 private:
  // The size low-order bytes of the native value of NativeSize bytes; zeros for null.
  void Bytes(const void* Value, int NativeSize) {
    std::memset(p_, 0, size_);
    if (Value != nullptr) std::memcpy(p_, Value, std::min(size_, NativeSize));
  }

  void Integer(const void* Value) {
    // Only four-byte integers have a null marker. Null in any other size falls through to Bytes,
    // which writes zeros.
    if (Value == nullptr && size_ == 4) {
      Store<int32_t>(p_, MErrorLong);
      return;
    }
    if (Value != nullptr && NativeTypeOf(field_) == ftFloat) {
      // A 64-bit integer handed over as a double is rounded to a whole number first, and one
      // outside the 64-bit range raises an exception instead of wrapping.
      const int64_t whole = RoundToInt64(Load<double>(Value));
      Bytes(&whole, sizeof whole);
      return;
    }
    Bytes(Value, DataSizeOf(field_));
  }

  void Single(const void* Value) {
    if (Value == nullptr) {
      Store<float>(p_, static_cast<float>(MErrorSingle));
      return;
    }
    const double value = Load<double>(Value);
    const auto single = static_cast<float>(value);
    // A finite double too large for float, such as 1e39, turns into infinity on narrowing and is
    // refused; a value that was infinite already is stored as it is.
    if (std::isinf(single) && std::isfinite(value)) throw EOverflow();
    Store<float>(p_, single);
  }

  // The text to store: the native text itself when nothing converts it, else its
  // conversion, held in Storage.
  std::string_view Converted(const void* Value, std::string& Storage) const {
    const char* text = static_cast<const char*>(Value);
    // The result points either at the caller's text or into Storage, so Storage has to live as
    // long as the view is used.
    if (converter_.PassesUnchanged()) return text;
    Storage = converter_.DoConvertCP(true, text);
    return Storage;
  }

  void FixedText(const void* Value, char Fill) {
    // The whole field is filled first, which pads a short text and erases the rest of a longer old
    // one. For null the fill is all that is stored.
    std::memset(p_, Fill, size_);
    if (Value == nullptr) return;
    std::string storage;
    const std::string_view text = Converted(Value, storage);
    // No room is kept for a terminator: a text as long as the field fills it, and readers stop at
    // the field's end.
    std::memcpy(p_, text.data(), std::min(text.size(), static_cast<size_t>(size_)));
  }

  void LengthText(const void* Value) {
    if (Value == nullptr) {
      std::memset(p_, 0, size_);
      return;
    }
    if (size_ < 1) return;
    std::string storage;
    const std::string_view text = Converted(Value, storage);
    // A text longer than the room after the length byte is cut, and the length stored is that of
    // the cut text. In a field of 5 bytes, "ABCDEF" is stored as 4 and "ABCD".
    const size_t length = std::min(text.size(), static_cast<size_t>(size_ - 1));
    p_[0] = static_cast<uint8_t>(length);
    std::memcpy(p_ + 1, text.data(), length);
  }

  void Date(const void* Value) {
    if (Value == nullptr) {
      p_[kDateDay] = kNullDateDay;
      p_[kDateMonth] = kNullDateMonth;
      protocol::WriteU16(p_ + kDateYear, kNullDateYear);
      return;
    }
    const int32_t dayNumber = Load<int32_t>(Value);
    int year = 0, month = 0, day = 0;
    // Day number 0 skips the decoding and is stored as four zero bytes, which the decoder reads as
    // null.
    if (dayNumber != 0) {
      if (dayNumber < 1 || dayNumber > MaxDayNumber())
        throw EConvertError(std::to_string(dayNumber) + " is not a valid day number");
      DecodeDayNumber(dayNumber, year, month, day);
    }
    p_[kDateDay] = static_cast<uint8_t>(day);
    p_[kDateMonth] = static_cast<uint8_t>(month);
    protocol::WriteU16(p_ + kDateYear, static_cast<uint16_t>(year));
  }

  static int32_t MaxDayNumber() {
    // Computed on the first call and kept; 31 December 9999 is the last day accepted.
    static const int32_t last = DateTimeToTimeStamp(EncodeDate(9999, 12, 31)).Date;
    return last;
  }

  void Time(const void* Value) {
    if (Value == nullptr) {
      std::memcpy(p_, kNullTime, 4);
      return;
    }
    const int32_t msecs = Load<int32_t>(Value);
    // Exactly 24 hours is already refused, so the hour byte never exceeds 23.
    if (msecs < 0 || msecs >= MSecsPerDay)
      throw EConvertError(std::to_string(msecs) + " is not a valid time of day in milliseconds");
    p_[kTimeHours] = static_cast<uint8_t>(msecs / 3600000);
    p_[kTimeMinutes] = static_cast<uint8_t>(msecs / 60000 % 60);
    p_[kTimeSeconds] = static_cast<uint8_t>(msecs / 1000 % 60);
    // Milliseconds are cut to hundredths, not rounded: 49530257 is stored as 13:45:30.25, and the
    // last 7 milliseconds are lost.
    p_[kTimeHundredths] = static_cast<uint8_t>(msecs % 1000 / 10);
  }

  const TBTRVField& field_;
  uint8_t* p_;
  int size_;
  const TCodePageConverter& converter_;
};

}  // namespace

TFieldType NativeFieldType(const TBTRVField& Field) {
  return NativeTypeOf(Field);
}

int NativeStringSize(const TBTRVField& Field) {
  return StringSizeOf(Field);
}

// ReadFieldValue clears this many bytes of the caller's buffer before decoding, so for a field
// that is not a BLOB the buffer must be at least this large.
int NativeDataSize(const TBTRVField& Field) {
  return DataSizeOf(Field);
}

bool ReadFieldValue(const TBTRVField& Field, std::span<const uint8_t> Record, void* Buffer,
                    const TCodePageConverter& Converter, bool BlobDataPending) {
  // Must come first: the indicator is read at p[-1], which is inside the record only if this check
  // passes.
  CheckBounds(Field, Record.size());
  const uint8_t* p = Record.data() + Field.GetOffset();
  const TBTRVDataType type = Field.GetDataType();
  if (Field.GetTrueNull()) {
    const bool nullByIndicator = p[-1] == kIndicatorNull;
    // For a BLOB with an indicator, the indicator and the pending data settle the answer; the
    // stored descriptor is not looked at.
    if (IsBlobType(type)) return !nullByIndicator || BlobDataPending;
    if (nullByIndicator) return false;
  }
  if (IsBlobType(type))
    return BlobDataPending || AnyNonZero(p, std::min<int>(kBlobLengthBytes, Field.GetSize()));

  const int size = DataSizeOf(Field);
  std::vector<uint8_t> scratch;
  // A null Buffer asks only whether the field has a value. Decoding still has to run, because the
  // marker tests are part of it, so it writes into a scratch buffer.
  if (Buffer == nullptr) {
    scratch.resize(static_cast<size_t>(std::max(size, 1)));
    Buffer = scratch.data();
  }
  bool result = AlwaysPresentType(NativeTypeOf(Field)) || AnyNonZero(p, StoredSize(Field));
  // The decoder relies on this: it returns early for null dates and invalid times without writing
  // anything, and the buffer must then hold zeros.
  std::memset(Buffer, 0, static_cast<size_t>(size));
  FieldDecoder(Field, p, Buffer, size, Converter).Decode(result);
  return result;
}

bool ReadStoredText(const TBTRVField& Field, std::span<const uint8_t> Record,
                    std::string_view& Text) {
  CheckBounds(Field, Record.size());
  const uint8_t* p = Record.data() + Field.GetOffset();
  Text = {};
  if (Field.GetTrueNull() && p[-1] == kIndicatorNull) return false;
  // A field of zero bytes counts as null. A btString of blanks does not: it returns true with an
  // empty Text. The text is handed out unconverted, as a view into the record.
  if (!AnyNonZero(p, Field.GetSize())) return false;
  Text = StoredTextAt(Field, p);
  return true;
}

void WriteFieldValue(const TBTRVField& Field, std::span<uint8_t> Record, const void* Buffer,
                     const TCodePageConverter& Converter) {
  CheckBounds(Field, Record.size());
  uint8_t* p = Record.data() + Field.GetOffset();
  // Encode into a copy, so that a value that cannot be stored changes nothing; the copy
  // of a field of common size stays on the stack.
  constexpr size_t kStackField = 256;
  const size_t size = static_cast<size_t>(StoredSize(Field));
  uint8_t local[kStackField];
  std::vector<uint8_t> large;
  uint8_t* stored = local;
  if (size > kStackField) {
    large.resize(size);
    stored = large.data();
  }
  // The copy starts from the current bytes because the encoder does not overwrite all of them: a
  // bit field keeps its neighbours' bits, and a btLString keeps the bytes after its text.
  std::memcpy(stored, p, size);
  // This is the step that can raise, so it has to stay ahead of both writes to the record;
  // otherwise the indicator could change without the value.
  FieldEncoder(Field, stored, Converter).Encode(Buffer);
  if (Field.GetTrueNull()) p[-1] = Buffer == nullptr ? kIndicatorNull : 0;
  std::memcpy(p, stored, size);
}

bool ReadCalcFieldValue(TFieldType FieldType, std::span<const uint8_t> Place, void* Buffer) {
  // The whole of Place is copied, null or not, so Buffer must hold at least Place.size() bytes.
  if (Buffer != nullptr) std::memcpy(Buffer, Place.data(), Place.size());
  auto fits = [&](size_t Width) { return Place.size() >= Width; };
  switch (FieldType) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
      return fits(1) && Place[0] != 0;
    case ftInteger:
    case ftAutoInc:
      // A place too small to hold the marker cannot contain it and counts as having a value; the
      // width test also keeps Load within Place.
      return !fits(4) || Load<int32_t>(Place.data()) != MErrorLong;
    case ftFloat:
      return !fits(8) || Load<double>(Place.data()) != MErrorDouble;
    case ftCurrency:
      return !fits(8) || Load<int64_t>(Place.data()) != MErrorCurr;
    default:
      return true;
  }
}

void WriteCalcFieldValue(TFieldType FieldType, std::span<uint8_t> Place, const void* Buffer) {
  if (Buffer != nullptr) {
    std::memcpy(Place.data(), Buffer, Place.size());
    return;
  }
  // Zeros are the null form for types without a marker below; for the text types,
  // ReadCalcFieldValue recognises it by the zero first byte.
  std::fill(Place.begin(), Place.end(), uint8_t{0});
  auto mark = [&](auto Marker) {
    // The marker's own type sets how many bytes are written, and a place smaller than that keeps
    // just the zeros.
    if (Place.size() >= sizeof Marker) Store(Place.data(), Marker);
  };
  switch (FieldType) {
    case ftInteger:
    case ftAutoInc:
      mark(MErrorLong);
      return;
    case ftFloat:
      mark(MErrorDouble);
      return;
    case ftCurrency:
      mark(MErrorCurr);
      return;
    default:
      return;
  }
}

double TimeStampCountToMSecs(uint64_t Count) {
  // Counts run from the origin in steps of a ten-thousandth of a millisecond: 15000 is 1.5
  // milliseconds after it.
  return static_cast<double>(Count) / kTimeStampUnitsPerMSec + kTimeStampOriginMSecs;
}

uint64_t MSecsToTimeStampCount(double MSecs) {
  // Rounds to whole milliseconds before scaling, so what is stored is always a multiple of 10000.
  const int64_t whole = RoundToInt64(MSecs - kTimeStampOriginMSecs);
  // The limit is 922337203685477 milliseconds, the largest count whose product with 10000 still
  // fits a signed 64-bit integer.
  constexpr int64_t kLimit = std::numeric_limits<int64_t>::max() / 10000;
  if (whole > kLimit || whole < -kLimit) throw EOverflow();
  return static_cast<uint64_t>(whole * 10000);
}

}  // namespace btrv
