// TBTRVTable: key images of the current index.
//
// A key image is the kKeyBufferSize-byte buffer the engine compares: all bytes first set
// to a fill byte (0x00 or 0xFF), then the first n segments of the current index laid end
// to end from byte 0, each in its field's stored form (record/key_segment.h). Segments
// not written keep the fill byte, which decides where a search with a partial key lands.
//
// Written here (with the navigation) because positioning on the first and last record
// uses them: FillKeyBuffer and FillRangeKeyBuffer.
#include <charconv>
#include <cmath>
#include <cstring>
#include <span>

#include "engine/protocol.h"
#include "record/key_segment.h"
#include "schema/data_type_traits.h"
#include "table/btrv_table.h"

namespace btrv {

namespace {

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

// The definition of segment Segment of Index, refused when its type has no key form
// or when it would end beyond the key image (it starts at Position).
const TBTRVField& SegmentField(const TBTRVFields& Fields, const TBTRVIndex& Index, int Segment,
                               int Position) {
  const TBTRVField& field = *Fields.FieldByName(Index.GetSegments()->GetItem(Segment)->GetField());
  key_segment::RequireKeyForm(field.GetDataType());
  if (Position + field.GetSize() > TBTRVTable::kKeyBufferSize)
    throw Exception("The key of index " + Index.GetName() + " is longer than " +
                    std::to_string(TBTRVTable::kKeyBufferSize) + " bytes");
  return field;
}

}  // namespace

void TBTRVTable::FillKeyBuffer(uint8_t* Buffer, const ArrayOfConst& Values, uint8_t Fill) {
  std::memset(Buffer, Fill, kKeyBufferSize);
  TBTRVIndex* index = CurrentIndex();
  if (!index) return;
  int count = std::min(Values.Count(), index->GetSegments()->GetCount());
  int position = 0;
  for (int i = 0; i < count; ++i) {
    const TBTRVField& field = SegmentField(*btrv_fields_, *index, i, position);
    TBTRVDataType type = field.GetDataType();
    int size = field.GetSize();
    uint8_t* segment = Buffer + position;
    const TVarRec& value = Values[i];
    if (IsIntegerType(type)) {
      key_segment::WriteInteger(field, segment, IntegerOf(value));
    } else if (IsTextType(type)) {
      key_segment::WriteText(field, segment, TextOf(value), converter_);
    } else if (type == btSingle || type == btDouble) {
      key_segment::WriteNumber(field, segment, value.ToVariant().AsDouble());
    } else if (type == btDate || type == btTime || type == btTimeStamp) {
      key_segment::WriteDateTime(field, segment, TDateTime(value.ToVariant().AsDouble()),
                                 converter_);
    } else if (type == btCurrency || type == btBCD) {
      key_segment::WriteCurrency(field, segment, value.ToVariant().AsCurrency());
    } else {
      key_segment::WriteBoolean(field, segment, value.ToVariant().AsBoolean(), converter_);
    }
    position += size;
  }
}

void TBTRVTable::FillRangeKeyBuffer(uint8_t* Buffer, TRecordBuffer KeyRecord, int LastSegment,
                                    uint8_t Fill) {
  std::memset(Buffer, Fill, kKeyBufferSize);
  key_record_ = KeyRecord;
  TDataSetState saved = SetTempState(dsSetKey);
  try {
    TBTRVIndex* index = CurrentIndex();
    int position = 0;
    for (int i = 0; index && i <= LastSegment; ++i) {
      const std::string& name = index->GetSegments()->GetItem(i)->GetField();
      TField* dataField = FieldByName(name);
      const TBTRVField& field = SegmentField(*btrv_fields_, *index, i, position);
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
        key_segment::WriteInteger(field, segment, native);
      } else if (IsIntegerType(type)) {
        key_segment::WriteInteger(field, segment, dataField->GetAsLargeInt());
      } else if (IsTextType(type)) {
        key_segment::WriteText(field, segment, dataField->GetAsString(), converter_);
      } else if (type == btSingle || type == btDouble) {
        key_segment::WriteNumber(field, segment, dataField->GetAsFloat());
      } else if (type == btDate || type == btTime || type == btTimeStamp) {
        key_segment::WriteDateTime(field, segment, dataField->GetAsDateTime(), converter_);
      } else if (type == btCurrency || type == btBCD) {
        key_segment::WriteCurrency(field, segment,
                                   Currency::FromRaw(Round(dataField->GetAsFloat() * 10000.0)));
      } else {
        key_segment::WriteBoolean(field, segment, dataField->GetAsBoolean(), converter_);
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
  if (current_key_num_ == -1) return nullptr;
  for (int i = 0; i < index_defs_->GetCount(); ++i)
    if (index_defs_->GetItem(i)->GetNumber() == current_key_num_) return index_defs_->GetItem(i);
  return nullptr;
}

}  // namespace btrv
