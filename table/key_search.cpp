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
  if (current_key_num_ == -1) throw Exception("Can't use GetEqual if IndexName not assigned.");
  DoBeforeScroll();
  CheckBrowseMode();
  CursorPosChanged();
  uint8_t fill = Operation == kOpGetLess || Operation == kOpGetLessOrEqual ? 0xFF : 0x00;
  FillKeyBuffer(key_buffer_.data(), Values, fill);
  // The record comes into a buffer of its own (kept from search to search), so that a
  // search that finds nothing leaves the dataset's buffers exactly as they were.
  TRecordBuffer scratch = search_result_;
  TRecordBuffer active = GetActiveBuffer();
  std::memcpy(scratch, active, buffer_size_);
  data_length_ = static_cast<uint16_t>(record_size_);
  Call(Biased(static_cast<uint16_t>(Operation)), scratch, data_length_,
       static_cast<int16_t>(current_key_num_));
  StoreBookmark(scratch, BTRVGetBookmark());
  CheckStatus(bstGetEqual);
  const bool found = status_ == kStatusOk;
  if (found) std::memcpy(active, scratch, buffer_size_);
  if (found) ResyncOnFoundRecord();
  DataEvent(deDataSetChange, 0);
  return found;
}

// ---- Key editing ---------------------------------------------------------------------------

void TBTRVTable::EditKey() {
  // Pending changes are posted first, as every framework state change out of editing.
  CheckBrowseMode();
  key_record_ = search_key_record_;
  SetState(dsSetKey);
}

void TBTRVTable::SetKey() {
  EditKey();
  InternalInitRecord(search_key_record_);
}

bool TBTRVTable::GotoKey() {
  return GotoKeyOrNearest(false);
}

bool TBTRVTable::GotoNearest() {
  return GotoKeyOrNearest(true);
}

bool TBTRVTable::GotoKeyOrNearest(bool Nearest) {
  TBTRVIndex* index = CurrentIndex();
  if (current_key_num_ == -1 || !index)
    throw Exception("Can't use GotoKey if IndexName not assigned.");
  DoBeforeScroll();
  CheckBrowseMode();
  CursorPosChanged();
  FillRangeKeyBuffer(key_buffer_.data(), key_record_ ? key_record_ : search_key_record_,
                     index->GetSegments()->GetCount() - 1, 0x00);
  TRecordBuffer scratch = AllocRecordBuffer();
  bool found = false;
  try {
    InternalInitRecord(scratch);
    auto key = static_cast<int16_t>(current_key_num_);
    data_length_ = static_cast<uint16_t>(record_size_);
    Call(Biased(Nearest ? kOpGetGreaterOrEqual : kOpGetEqual), scratch, data_length_, key);
    found = status_ == kStatusOk;
    if (Nearest && !found) {
      data_length_ = static_cast<uint16_t>(record_size_);
      found = Call(kOpGetLast, scratch, data_length_, key) == kStatusOk;
    }
    if (Nearest && !found) {
      // Nothing at or after the key: the nearest record is the last one. A GotoKey
      // that finds nothing reports so and leaves the record as it was, as every search.
      data_length_ = static_cast<uint16_t>(record_size_);
      found = Call(Biased(kOpGetLast), scratch, data_length_, key) == kStatusOk;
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
  if (current_key_num_ == -1) throw Exception("Can't use Range if IndexName not assigned.");
  TDataSetState saved = SetTempState(dsSetKey);
  try {
    key_record_ = range_records_[KeyIndex];
    range_last_segment_[KeyIndex] = Values.High();
    for (int i = 0; i < Values.Count(); ++i) GetIndexField(i)->AssignValue(Values[i]);
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
}

// ---- The current index by field list ----------------------------------------------------------

std::string TBTRVTable::GetIndexFieldNames() {
  for (int i = 0; i < index_defs_->GetCount(); ++i) {
    TBTRVIndex* index = index_defs_->GetItem(i);
    if (AnsiSameText(index->GetName(), index_name_)) return JoinSegmentFields(*index);
  }
  return {};
}

void TBTRVTable::SetIndexFieldNames(const std::string& Value) {
  std::vector<std::string> names = SplitFieldNames(Value);
  TBTRVIndex* best = nullptr;
  int bestDepth = -1;
  for (int i = 0; i < index_defs_->GetCount(); ++i) {
    TBTRVIndex* index = index_defs_->GetItem(i);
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
  TBTRVIndex* index = index_defs_->IndexByName(index_name_);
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
  for (int i = 0; i < index_defs_->GetCount(); ++i) List->Add(index_defs_->GetItem(i)->GetName());
}

void TBTRVTable::ResyncOnFoundRecord() {
  {
    TCurrentRecordBuffered buffered(*this);
    Resync(TResyncMode{rmExact, rmCenter});
  }
  DoAfterScroll();
}

}  // namespace btrv
