// TBTRVTable: key searches, key editing, the current index by field list, and the
// fields of the current index.
//
// A search builds a key image of the current index (key_image.cpp) in the table's key
// buffer and sends the engine's get operation with the current key number; statuses 4
// and 9 are "not found", a result rather than an error.
#include <cstring>

#include "engine/protocol.h"
#include "platform/rtl/text.h"
#include "table/btrv_table.h"

namespace btrv {

namespace {

// The names of a ";"-separated list, as the framework splits them.
std::vector<std::string> SplitFieldNames(const std::string& Names) {
  std::vector<std::string> result;
  std::size_t position = 0;
  while (position < Names.size()) result.push_back(ExtractFieldName(Names, position));
  return result;
}

std::string JoinSegmentFields(const TBTRVIndex& Index) {
  std::string result;
  const TBTRVSegments& segments = *Index.GetSegments();
  for (int i = 0; i < segments.GetCount(); ++i) {
    if (i > 0) result += ';';
    result += segments.GetItem(i)->GetField();
  }
  return result;
}

}  // namespace

using namespace protocol;

// ---- Searches by value ---------------------------------------------------------------------

bool TBTRVTable::GetEqual(const ArrayOfConst& Values) {
  return BTRVGet(kOpGetEqual, Values);
}
bool TBTRVTable::FindKey(const ArrayOfConst& Values) {
  return BTRVGet(kOpGetEqual, Values);
}
bool TBTRVTable::GetGreater(const ArrayOfConst& Values) {
  return BTRVGet(kOpGetGreater, Values);
}
bool TBTRVTable::GetGreaterOrEqual(const ArrayOfConst& Values) {
  return BTRVGet(kOpGetGreaterOrEqual, Values);
}
bool TBTRVTable::FindNearest(const ArrayOfConst& Values) {
  return BTRVGet(kOpGetGreaterOrEqual, Values);
}
bool TBTRVTable::GetLess(const ArrayOfConst& Values) {
  return BTRVGet(kOpGetLess, Values);
}
bool TBTRVTable::GetLessOrEqual(const ArrayOfConst& Values) {
  return BTRVGet(kOpGetLessOrEqual, Values);
}

bool TBTRVTable::BTRVGet(int Operation, const ArrayOfConst& Values) {
  ClearExtendedBuffers();
  if (FCurrentKeyNum == -1) throw Exception("Can't use GetEqual if IndexName not assigned.");
  DoBeforeScroll();
  CheckBrowseMode();
  CursorPosChanged();
  uint8_t fill = Operation == kOpGetLess || Operation == kOpGetLessOrEqual ? 0xFF : 0x00;
  FillKeyBuffer(FKeyBuffer.data(), Values, fill);
  // The record comes into a scratch buffer, so that a search that finds nothing leaves
  // the dataset's buffers exactly as they were.
  TRecordBuffer scratch = AllocRecordBuffer();
  bool found = false;
  try {
    TRecordBuffer active = GetActiveBuffer();
    std::memcpy(scratch, active, FBufferSize);
    FDataLength = static_cast<uint16_t>(FRecordSize);
    Call(Biased(static_cast<uint16_t>(Operation)), scratch, FDataLength,
         static_cast<int16_t>(FCurrentKeyNum));
    StoreBookmark(scratch, BTRVGetBookmark());
    CheckStatus(bstGetEqual);
    found = FStatus == kStatusOk;
    if (found) std::memcpy(active, scratch, FBufferSize);
  } catch (...) {
    FreeRecordBuffer(scratch);
    throw;
  }
  FreeRecordBuffer(scratch);
  if (found) ResyncOnFoundRecord();
  DataEvent(deDataSetChange, 0);
  return found;
}

// ---- Key editing ---------------------------------------------------------------------------

void TBTRVTable::EditKey() {
  // Pending changes are posted first, as every framework state change out of editing.
  CheckBrowseMode();
  FKeyRecord = FSearchKeyRecord;
  SetState(dsSetKey);
}

void TBTRVTable::SetKey() {
  EditKey();
  InternalInitRecord(FSearchKeyRecord);
}

bool TBTRVTable::GotoKey() {
  return GotoKeyOrNearest(false);
}

bool TBTRVTable::GotoNearest() {
  return GotoKeyOrNearest(true);
}

bool TBTRVTable::GotoKeyOrNearest(bool Nearest) {
  TBTRVIndex* index = CurrentIndex();
  if (FCurrentKeyNum == -1 || !index)
    throw Exception("Can't use GotoKey if IndexName not assigned.");
  DoBeforeScroll();
  CheckBrowseMode();
  CursorPosChanged();
  FillRangeKeyBuffer(FKeyBuffer.data(), FKeyRecord ? FKeyRecord : FSearchKeyRecord,
                     index->GetSegments()->GetCount() - 1, 0x00);
  TRecordBuffer scratch = AllocRecordBuffer();
  bool found = false;
  try {
    InternalInitRecord(scratch);
    auto key = static_cast<int16_t>(FCurrentKeyNum);
    FDataLength = static_cast<uint16_t>(FRecordSize);
    Call(Biased(Nearest ? kOpGetGreaterOrEqual : kOpGetEqual), scratch, FDataLength, key);
    found = FStatus == kStatusOk;
    if (Nearest && !found) {
      FDataLength = static_cast<uint16_t>(FRecordSize);
      found = Call(kOpGetLast, scratch, FDataLength, key) == kStatusOk;
    }
    if (Nearest && !found) {
      // Nothing at or after the key: the nearest record is the last one. A GotoKey
      // that finds nothing reports so and leaves the record as it was, as every search.
      FDataLength = static_cast<uint16_t>(FRecordSize);
      found = Call(Biased(kOpGetLast), scratch, FDataLength, key) == kStatusOk;
    }
    CheckStatus(bstGotoKey);
  } catch (...) {
    FreeRecordBuffer(scratch);
    throw;
  }
  FreeRecordBuffer(scratch);
  if (found) {
    Resync(TResyncMode{rmExact, rmCenter});
    DoAfterScroll();
  }
  DataEvent(deDataSetChange, 0);
  return found;
}

void TBTRVTable::SetKeyFields(TKeyIndex KeyIndex, const ArrayOfConst& Values) {
  if (FCurrentKeyNum == -1) throw Exception("Can't use Range if IndexName not assigned.");
  TDataSetState saved = SetTempState(dsSetKey);
  try {
    FKeyRecord = FRangeRecords[KeyIndex];
    FRangeLastSegment[KeyIndex] = Values.High();
    for (int i = 0; i < Values.Count(); ++i) GetIndexField(i)->AssignValue(Values[i]);
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
}

// ---- The current index by field list ----------------------------------------------------------

std::string TBTRVTable::GetIndexFieldNames() {
  for (int i = 0; i < FIndexDefs->GetCount(); ++i) {
    TBTRVIndex* index = FIndexDefs->GetItem(i);
    if (AnsiSameText(index->GetName(), FIndexName)) return JoinSegmentFields(*index);
  }
  return {};
}

void TBTRVTable::SetIndexFieldNames(const std::string& Value) {
  std::vector<std::string> names = SplitFieldNames(Value);
  TBTRVIndex* best = nullptr;
  int bestDepth = -1;
  for (int i = 0; i < FIndexDefs->GetCount(); ++i) {
    TBTRVIndex* index = FIndexDefs->GetItem(i);
    const TBTRVSegments& segments = *index->GetSegments();
    for (int k = 0; k < static_cast<int>(names.size()) && k < segments.GetCount(); ++k) {
      if (AnsiCompareText(names[k], segments.GetItem(k)->GetField()) != 0) break;
      if (k > bestDepth) {
        best = index;
        bestDepth = k;
      }
    }
  }
  if (best) SetIndexName(best->GetName());
}

TField* TBTRVTable::GetIndexField(int i) {
  TBTRVIndex* index = FIndexDefs->IndexByName(FIndexName);
  return FieldByName(index->GetSegments()->GetItem(i)->GetField());
}

int TBTRVTable::GetIndexFieldCount() {
  TBTRVIndex* index = CurrentIndex();
  return index ? index->GetSegments()->GetCount() : 0;
}

TField* TBTRVTable::GetIndexFields(int i) {
  TBTRVIndex* index = CurrentIndex();
  if (!index) return nullptr;
  return FieldByName(index->GetSegments()->GetItem(i)->GetField());
}

void TBTRVTable::GetIndexNames(TStrings* List) {
  for (int i = 0; i < FIndexDefs->GetCount(); ++i) List->Add(FIndexDefs->GetItem(i)->GetName());
}

void TBTRVTable::ResyncOnFoundRecord() {
  {
    TCurrentRecordBuffered buffered(*this);
    Resync(TResyncMode{rmExact, rmCenter});
  }
  DoAfterScroll();
}

}  // namespace btrv
