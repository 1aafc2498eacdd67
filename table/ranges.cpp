// TBTRVTable: ranges and master-detail links.
//
// A range is not a feature of the engine: the first and last moves position on the
// bounds with a keyed get (navigation.cpp), and every record a move brings is checked
// against the bounds here, segment by segment; a record beyond a bound ends the move
// with status 9 (end of file).
//
// Written with the table core because navigation and the master link need them:
// CheckRangeCompliance, ApplyRange, CancelRange, UpdateRange, MasterChanged,
// MasterDisabled, SetKeyExclusive and the MasterSource/MasterFields properties.
#include <cstring>

#include "engine/protocol.h"
#include "filter/extended_filter.h"
#include "platform/rtl/text.h"
#include "table/bcd.h"
#include "table/btrv_table.h"
#include "table/engine_internal.h"

namespace btrv {

using namespace protocol;
using table_engine::RaiseUnsupportedKeyType;

namespace {

int Sign(double Difference) {
  return Difference < 0 ? -1 : Difference > 0 ? 1 : 0;
}

int64_t SignedOf(const uint8_t* Bytes, int Size) {
  uint64_t value = 0;
  for (int i = 0; i < Size && i < 8; ++i) value |= static_cast<uint64_t>(Bytes[i]) << (8 * i);
  if (Size < 8 && Size > 0 && (Bytes[Size - 1] & 0x80)) value |= ~uint64_t{0} << (8 * Size);
  return static_cast<int64_t>(value);
}

uint64_t UnsignedOf(const uint8_t* Bytes, int Size) {
  uint64_t value = 0;
  for (int i = 0; i < Size && i < 8; ++i) value |= static_cast<uint64_t>(Bytes[i]) << (8 * i);
  return value;
}

int CompareChars(char A, char B) {
  int result = AnsiCompareStr(std::string(1, A), std::string(1, B));
  return result < 0 ? -1 : result > 0 ? 1 : 0;
}

// Character by character, each pair compared as one-character texts; stops after a pair
// holding a zero byte.
int CompareFixedText(const uint8_t* A, const uint8_t* B, int Size) {
  for (int i = 0; i < Size; ++i) {
    int result = CompareChars(static_cast<char>(A[i]), static_cast<char>(B[i]));
    if (result != 0) return result;
    if (A[i] == 0 || B[i] == 0) break;
  }
  return 0;
}

int CompareLengthText(const uint8_t* A, const uint8_t* B, int Size) {
  auto text = [Size](const uint8_t* P) {
    int length = std::min<int>(P[0], Size - 1);
    return std::string(reinterpret_cast<const char*>(P + 1), static_cast<size_t>(length));
  };
  int result = AnsiCompareStr(text(A), text(B));
  return result < 0 ? -1 : result > 0 ? 1 : 0;
}

// -1, 0 or 1 as the record's segment lies below, at or above the bound's segment.
int CompareSegment(const TBTRVField& Field, const uint8_t* Record, const uint8_t* Bound) {
  int size = Field.GetSize();
  switch (Field.GetDataType()) {
    case btString:
    case btZString:
      return CompareFixedText(Record, Bound, size);
    case btLString:
      return CompareLengthText(Record, Bound, size);
    case btTinyInt:
    case btSmallInt:
    case btInteger:
    case btInt64:
    case btAutoInc:
    case btAutoIncSmall: {
      int64_t a = SignedOf(Record, size), b = SignedOf(Bound, size);
      return a < b ? -1 : a > b ? 1 : 0;
    }
    case btWord:
    case btCardinal:
    case btByte:
    case btDate:
    case btTime:
    case btTimeStamp:
    case btSmallBool:
    case btLongBool: {
      uint64_t a = UnsignedOf(Record, size), b = UnsignedOf(Bound, size);
      return a < b ? -1 : a > b ? 1 : 0;
    }
    case btSingle: {
      float a, b;
      std::memcpy(&a, Record, sizeof a);
      std::memcpy(&b, Bound, sizeof b);
      return Sign(static_cast<double>(a) - static_cast<double>(b));
    }
    case btDouble: {
      double a, b;
      std::memcpy(&a, Record, sizeof a);
      std::memcpy(&b, Bound, sizeof b);
      return a < b ? -1 : a > b ? 1 : 0;
    }
    case btCurrency: {
      double a = static_cast<double>(SignedOf(Record, 8)) / 10000.0;
      double b = static_cast<double>(SignedOf(Bound, 8)) / 10000.0;
      return a < b ? -1 : a > b ? 1 : 0;
    }
    case btBCD: {
      Currency a = BCDBufToCurr(Record, size, Field.GetDecimals());
      Currency b = BCDBufToCurr(Bound, size, Field.GetDecimals());
      return a.Raw() < b.Raw() ? -1 : a.Raw() > b.Raw() ? 1 : 0;
    }
    default:
      RaiseUnsupportedKeyType(Field.GetDataType());
  }
}

}  // namespace

int16_t TBTRVTable::CheckRangeCompliance(bool Forward, TRecordBuffer Buffer) {
  int16_t result = FStatus;
  if (result != kStatusOk) return result;
  TBTRVIndex* index = CurrentIndex();
  if (!index) return result;
  const TBTRVSegments& segments = *index->GetSegments();
  // Records handed out from a read-ahead block do not own the key buffer: their key is
  // taken from the record image, where it stands as the engine compares it.
  bool fromReadAhead =
      GetState() == dsBlockRead || (!FExtendedFilter->GetFilter().empty() && GetFiltered());
  KeyImage recordKey{};
  if (fromReadAhead) {
    int position = 0;
    for (int i = 0; i < segments.GetCount(); ++i) {
      const TBTRVField& field = *FBTRVFields->FieldByName(segments.GetItem(i)->GetField());
      int size = std::min<int>(field.GetSize(), kKeyBufferSize - position);
      if (size <= 0 || field.GetOffset() + size > FRecordSize) break;
      std::memcpy(recordKey.data() + position, Buffer + field.GetOffset(), size);
      position += size;
    }
  } else {
    recordKey = FKeyBuffer;
  }
  TKeyIndex bound = Forward ? kiRangeEnd : kiRangeStart;
  const KeyImage& boundKey = FRangeKeys[bound];
  int position = 0;
  for (int i = 0; i <= FRangeLastSegment[bound] && i < segments.GetCount(); ++i) {
    const TBTRVField& field = *FBTRVFields->FieldByName(segments.GetItem(i)->GetField());
    if (position + field.GetSize() > kKeyBufferSize) break;
    int compared = CompareSegment(field, recordKey.data() + position, boundKey.data() + position);
    if ((Forward && compared == 1) || (!Forward && compared == -1) ||
        (FKeyExclusive && compared == 0))
      result = kStatusEndOfFile;
    position += field.GetSize();
  }
  return result;
}

void TBTRVTable::ApplyRange() {
  CheckBrowseMode();
  FRangeInForce = true;
  FillRangeKeyBuffer(FRangeKeys[kiRangeStart].data(), FRangeRecords[kiRangeStart],
                     FRangeLastSegment[kiRangeStart], 0x00);
  FillRangeKeyBuffer(FRangeKeys[kiRangeEnd].data(), FRangeRecords[kiRangeEnd],
                     FRangeLastSegment[kiRangeEnd], 0x00);
  First();
}

void TBTRVTable::CancelRange() {
  CheckBrowseMode();
  UpdateCursorPos();
  FRangeInForce = false;
  Resync(TResyncMode{});
}

void TBTRVTable::SetKeyExclusive(bool Value) {
  if (Value == FKeyExclusive) return;
  FKeyExclusive = Value;
  // A closed table keeps its range flag but has no bounds to apply until it opens.
  if (FRangeInForce && GetActive()) ApplyRange();
}

void TBTRVTable::UpdateRange() {
  const std::vector<TField*>& masterFields = FMasterLink->GetFields();
  TDataSetState saved = SetTempState(dsSetKey);
  try {
    for (TKeyIndex bound : {kiRangeStart, kiRangeEnd}) {
      FKeyRecord = FRangeRecords[bound];
      FRangeLastSegment[bound] = static_cast<int32_t>(masterFields.size()) - 1;
      for (size_t i = 0; i < masterFields.size(); ++i)
        GetIndexField(static_cast<int>(i))->SetAsVariant(masterFields[i]->GetAsVariant());
    }
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
}

void TBTRVTable::MasterChanged(TObject* /*Sender*/) {
  // A closed detail follows its master once it is open again.
  if (!GetActive()) return;
  CheckBrowseMode();
  UpdateRange();
  ApplyRange();
}

void TBTRVTable::MasterDisabled(TObject* /*Sender*/) {
  if (!GetActive()) {
    FRangeInForce = false;
    return;
  }
  CancelRange();
}

TDataSource* TBTRVTable::GetDataSource() {
  return FMasterLink->GetDataSource();
}

TDataSource* TBTRVTable::GetMasterSource() const {
  return FMasterLink->GetDataSource();
}

void TBTRVTable::SetDataSource(TDataSource* Value) {
  if (Value && IsLinkedTo(Value)) DatabaseError(messages::kCircularDataLink, this);
  FMasterLink->SetDataSource(Value);
}

std::string TBTRVTable::GetMasterFields() const {
  return FMasterLink->GetFieldNames();
}

void TBTRVTable::SetMasterFields(const std::string& Value) {
  FMasterLink->SetFieldNames(Value);
}

}  // namespace btrv
