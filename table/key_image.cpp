// TBTRVTable: key images of the current index.
//
// A key image is the kKeyBufferSize-byte buffer the engine compares: all bytes first set
// to a fill byte (0x00 or 0xFF), then the first n segments of the current index laid end
// to end from byte 0, each in its field's stored form, with no separators, length prefix
// or null indicator. Segments not written keep the fill byte, which decides where a
// search with a partial key lands. Segment encodings:
//
//   integer types        the Size low bytes of the 64-bit value, little-endian
//   btSingle, btDouble   IEEE single / double
//   btCurrency           the value times 10,000 as a 64-bit integer
//   btBCD                packed decimal (CurrToBCDBuf) of the value as a currency amount
//   texts, dates, times, time stamps, Booleans
//                        the record form (record_codec.h); texts converted towards the
//                        data code page; btLString leaves the bytes after its text at
//                        the fill byte
//   btReal48, btBit, btBLOB, btMemo
//                        not allowed in a key image
//
// Written here (with the navigation) because positioning on the first and last record
// uses them: FillKeyBuffer and FillRangeKeyBuffer.
#include <charconv>
#include <cmath>
#include <cstring>
#include <span>

#include "engine/protocol.h"
#include "table/bcd.h"
#include "table/btrv_table.h"
#include "table/engine_internal.h"
#include "table/record_codec.h"

namespace btrv {

using table_engine::RaiseUnsupportedKeyType;

namespace {

bool IsTextType(TBTRVDataType Type) {
  return Type == btString || Type == btLString || Type == btZString;
}

void RefuseUnsupported(TBTRVDataType Type) {
  switch (Type) {
    case btReal48:
    case btBit:
    case btBLOB:
    case btMemo:
      RaiseUnsupportedKeyType(static_cast<int>(Type));
    default:
      if (static_cast<int>(Type) > btLongBool) RaiseUnsupportedKeyType(static_cast<int>(Type));
  }
}

// A decimal 64-bit integer; a text that is none gives 0 (the error is not reported).
int64_t ParseInteger(const std::string& Text) {
  int64_t value = 0;
  const char* first = Text.data();
  const char* last = Text.data() + Text.size();
  while (first < last && (*first == ' ' || *first == '\t')) ++first;
  if (first < last && *first == '+') ++first;
  auto [end, error] = std::from_chars(first, last, value);
  (void)end;
  return error == std::errc() ? value : 0;
}

int64_t IntegerOf(const TVarRec& Value) {
  if (Value.VType() == vtInteger) return Value.VInteger();
  if (Value.VType() == vtInt64) return Value.VInt64();
  return ParseInteger(VarToStr(Value.ToVariant()));
}

std::string TextOf(const TVarRec& Value) {
  switch (Value.VType()) {
    case vtChar:
      return std::string(1, Value.VChar());
    case vtString:
    case vtPChar:
    case vtAnsiString:
      return Value.VText();
    default:
      return VarToStr(Value.ToVariant());
  }
}

void WriteLowBytes(uint8_t* Segment, int64_t Value, int Size) {
  for (int i = 0; i < Size && i < 8; ++i) Segment[i] = static_cast<uint8_t>(Value >> (8 * i));
}

// The stored form of a native value written through the record codec into Segment
// (Field's Size bytes), as if the field stood at offset 0 without a null indicator.
void WriteRecordForm(const TBTRVField& Field, uint8_t* Segment, const void* Native,
                     const TCodePageConverter& Converter) {
  TBTRVField scratch(nullptr);
  scratch.Assign(const_cast<TBTRVField*>(&Field));
  scratch.SetOffset(0);
  scratch.SetFlags(TBTRVFieldFlags{});
  WriteFieldValue(scratch, std::span<uint8_t>(Segment, Field.GetSize()), Native, Converter);
}

// Encodes a date-time (or its parts) in the native form of Field's type, then its
// record form.
void WriteDateTimeSegment(const TBTRVField& Field, uint8_t* Segment, TDateTime Value,
                          const TCodePageConverter& Converter) {
  TTimeStamp stamp = DateTimeToTimeStamp(Value);
  if (Field.GetDataType() == btDate) {
    int32_t day = stamp.Date;
    WriteRecordForm(Field, Segment, &day, Converter);
  } else if (Field.GetDataType() == btTime) {
    int32_t msecs = stamp.Time;
    WriteRecordForm(Field, Segment, &msecs, Converter);
  } else {
    double msecs = TimeStampToMSecs(stamp);
    WriteRecordForm(Field, Segment, &msecs, Converter);
  }
}

void WriteTextSegment(const TBTRVField& Field, uint8_t* Segment, const std::string& Text,
                      const TCodePageConverter& Converter) {
  WriteRecordForm(Field, Segment, Text.c_str(), Converter);
}

void WriteNumberSegment(const TBTRVField& Field, uint8_t* Segment, double Value) {
  if (Field.GetDataType() == btSingle) {
    auto single = static_cast<float>(Value);
    std::memcpy(Segment, &single, sizeof single);
  } else {
    std::memcpy(Segment, &Value, sizeof Value);
  }
}

void WriteCurrencySegment(const TBTRVField& Field, uint8_t* Segment, Currency Value) {
  if (Field.GetDataType() == btBCD)
    CurrToBCDBuf(Value, Segment, Field.GetSize(), Field.GetDecimals());
  else
    WriteLowBytes(Segment, Value.Raw(), 8);
}

void WriteBooleanSegment(const TBTRVField& Field, uint8_t* Segment, bool Value,
                         const TCodePageConverter& Converter) {
  int16_t native = Value ? -1 : 0;
  WriteRecordForm(Field, Segment, &native, Converter);
}

// The definition of segment Segment of Index, refused when its type has no key form
// or when it would end beyond the key image (it starts at Position).
const TBTRVField& SegmentField(const TBTRVFields& Fields, const TBTRVIndex& Index, int Segment,
                               int Position) {
  const TBTRVField& field = *Fields.FieldByName(Index.GetSegments()->GetItem(Segment)->GetField());
  RefuseUnsupported(field.GetDataType());
  if (Position + field.GetSize() > TBTRVTable::kKeyBufferSize)
    throw Exception("The key of index " + Index.GetName() + " is longer than " +
                    std::to_string(TBTRVTable::kKeyBufferSize) + " bytes");
  return field;
}

}  // namespace

namespace table_engine {

void RaiseUnsupportedKeyType(int Type) {
  throw Exception(
      "FillKeyBuffer na tipu polja, ki \xC5\xA1"
      "e ni podprt. Tip polja: " +
      std::to_string(Type));
}

}  // namespace table_engine

void TBTRVTable::FillKeyBuffer(uint8_t* Buffer, const ArrayOfConst& Values, uint8_t Fill) {
  std::memset(Buffer, Fill, kKeyBufferSize);
  TBTRVIndex* index = CurrentIndex();
  if (!index) return;
  int count = std::min(Values.Count(), index->GetSegments()->GetCount());
  int position = 0;
  for (int i = 0; i < count; ++i) {
    const TBTRVField& field = SegmentField(*FBTRVFields, *index, i, position);
    TBTRVDataType type = field.GetDataType();
    int size = field.GetSize();
    uint8_t* segment = Buffer + position;
    const TVarRec& value = Values[i];
    if (IsIntegerDataType(type)) {
      WriteLowBytes(segment, IntegerOf(value), size);
    } else if (IsTextType(type)) {
      WriteTextSegment(field, segment, TextOf(value), FConverter);
    } else if (type == btSingle || type == btDouble) {
      WriteNumberSegment(field, segment, value.ToVariant().AsDouble());
    } else if (type == btDate || type == btTime || type == btTimeStamp) {
      WriteDateTimeSegment(field, segment, TDateTime(value.ToVariant().AsDouble()), FConverter);
    } else if (type == btCurrency || type == btBCD) {
      WriteCurrencySegment(field, segment, value.ToVariant().AsCurrency());
    } else {
      WriteBooleanSegment(field, segment, value.ToVariant().AsBoolean(), FConverter);
    }
    position += size;
  }
}

void TBTRVTable::FillRangeKeyBuffer(uint8_t* Buffer, TRecordBuffer KeyRecord, int LastSegment,
                                    uint8_t Fill) {
  std::memset(Buffer, Fill, kKeyBufferSize);
  FKeyRecord = KeyRecord;
  TDataSetState saved = SetTempState(dsSetKey);
  try {
    TBTRVIndex* index = CurrentIndex();
    int position = 0;
    for (int i = 0; index && i <= LastSegment; ++i) {
      const std::string& name = index->GetSegments()->GetItem(i)->GetField();
      TField* dataField = FieldByName(name);
      const TBTRVField& field = SegmentField(*FBTRVFields, *index, i, position);
      TBTRVDataType type = field.GetDataType();
      int size = field.GetSize();
      uint8_t* segment = Buffer + position;
      if (type == btInt64) {
#ifdef BTRV_NO_LARGEINT
        // That generation hands 64-bit integers to the framework as doubles.
        int64_t native = std::llround(dataField->GetAsFloat());
#else
        int64_t native = 0;
        dataField->GetData(&native);
#endif
        WriteLowBytes(segment, native, size);
      } else if (IsIntegerDataType(type)) {
        WriteLowBytes(segment, dataField->GetAsLargeInt(), size);
      } else if (IsTextType(type)) {
        WriteTextSegment(field, segment, dataField->GetAsString(), FConverter);
      } else if (type == btSingle || type == btDouble) {
        WriteNumberSegment(field, segment, dataField->GetAsFloat());
      } else if (type == btDate || type == btTime || type == btTimeStamp) {
        WriteDateTimeSegment(field, segment, dataField->GetAsDateTime(), FConverter);
      } else if (type == btCurrency || type == btBCD) {
        WriteCurrencySegment(field, segment,
                             Currency::FromRaw(Round(dataField->GetAsFloat() * 10000.0)));
      } else {
        WriteBooleanSegment(field, segment, dataField->GetAsBoolean(), FConverter);
      }
      position += size;
    }
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
}

TBTRVIndex* TBTRVTable::CurrentIndex() const {
  if (FCurrentKeyNum == -1) return nullptr;
  for (int i = 0; i < FIndexDefs->GetCount(); ++i)
    if (FIndexDefs->GetItem(i)->GetNumber() == FCurrentKeyNum) return FIndexDefs->GetItem(i);
  return nullptr;
}

}  // namespace btrv
