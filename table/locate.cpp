// TBTRVTable: Locate, Lookup and GetEqualEx.
//
// A search whose key fields are exactly the fields of an index goes to the engine with
// Get Equal on that index; any other search scans the table from its first record and
// compares the fields as texts. Either way the table is afterwards on the index it was
// on before: a search never changes the order the application browses in.
#include <cstring>
#include <vector>

#include "platform/rtl/text.h"
#include "table/btrv_table.h"
#include "engine/protocol.h"

namespace btrv {

using namespace protocol;

namespace {

// The value of KeyValues that belongs to key field Index of Count fields: with one
// field the value itself, with several element Index of the array.
const Variant& KeyValueOf(const Variant& KeyValues, int Index, int Count) {
  if (Count == 1 && !KeyValues.IsArray()) return KeyValues;
  return KeyValues[KeyValues.ArrayLowBound() + Index];
}

bool TextMatches(const TField& Field, const Variant& Wanted, TLocateOptions Options) {
  std::string text = VarToStr(Field.GetAsVariant());
  const std::string wanted = VarToStr(Wanted);
  if (Options.Contains(loPartialKey) && text.size() > wanted.size()) text.resize(wanted.size());
  return Options.Contains(loCaseInsensitive) ? AnsiCompareText(text, wanted) == 0
                                             : AnsiCompareStr(text, wanted) == 0;
}

bool RecordMatches(const std::vector<TField*>& Fields, const Variant& KeyValues,
                   TLocateOptions Options) {
  const int count = static_cast<int>(Fields.size());
  for (int i = 0; i < count; ++i)
    if (!TextMatches(*Fields[i], KeyValueOf(KeyValues, i, count), Options)) return false;
  return true;
}

// Puts the table back on the index it was on; false when that fails (the search then
// reports not found, since the cursor may no longer stand where the search left it).
bool RestoreIndex(TBTRVTable& Table, const std::string& IndexName) {
  try {
    Table.SetIndexName(IndexName);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

}  // namespace

bool TBTRVTable::GetEqualEx(int Operation, const Variant& Values) {
  TBTRVIndex* index = CurrentIndex();
  if (current_key_num_ == -1 || !index)
    throw Exception("Can't use GetEqualEx if IndexName not assigned.");
  CheckBrowseMode();
  CursorPosChanged();
  DisableControls();
  bool found = false;
  try {
    key_record_ = search_key_record_;
    TDataSetState saved = SetTempState(dsSetKey);
    try {
      if (!Values.IsArray()) {
        GetIndexField(0)->SetAsVariant(Values);
      } else {
        for (int i = Values.ArrayLowBound(); i <= Values.ArrayHighBound(); ++i)
          GetIndexField(i - Values.ArrayLowBound())->SetAsVariant(Values[i]);
      }
    } catch (...) {
      RestoreState(saved);
      throw;
    }
    RestoreState(saved);
    FillRangeKeyBuffer(key_buffer_.data(), search_key_record_,
                       index->GetSegments()->GetCount() - 1, 0x00);
    found = FetchByKey(static_cast<uint16_t>(Operation), bstGetEqualEx);
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
  return found;
}

bool TBTRVTable::FetchByKey(uint16_t Operation, TBtrieveStatusType StatusType) {
  // The record comes into a buffer of its own (kept from search to search), so that a
  // search that finds nothing leaves the active record as it was.
  TRecordBuffer scratch = search_result_;
  InternalInitRecord(scratch);
  data_length_ = static_cast<uint16_t>(record_size_);
  Call(Biased(Operation), scratch, data_length_, static_cast<int16_t>(current_key_num_));
  CheckStatus(StatusType);
  const bool found = status_ == kStatusOk;
  if (found) {
    // The found record carries its own bookmark, so that whatever repositions on the
    // active record next (an index change, a resync) finds this one.
    StoreBookmark(scratch, BTRVGetBookmark());
    TRecordBuffer active = GetActiveBuffer();
    std::memcpy(active, scratch, record_size_ + kBookmarkSize);
    ClearCalcFields(active);
    GetCalcFields(active);
  }
  return found;
}

bool TBTRVTable::LocateRecord(const std::string& KeyFields, const Variant& KeyValues,
                              TLocateOptions Options) {
  bool result = false;
  CheckBrowseMode();
  CursorPosChanged();
  DisableControls();
  const std::string previousIndex = index_name_;
  try {
    if (SelectIndexOfFields(KeyFields)) {
      result = GetEqualEx(kOpGetEqual, KeyValues);
    } else {
      std::vector<TField*> fields;
      std::size_t position = 0;
      while (position < KeyFields.size())
        fields.push_back(FieldByName(ExtractFieldName(KeyFields, position)));
      First();
      while (!GetEof()) {
        if (RecordMatches(fields, KeyValues, Options)) {
          result = true;
          break;
        }
        Next();
      }
    }
  } catch (...) {
    RestoreIndex(*this, previousIndex);
    EnableControls();
    throw;
  }
  if (!RestoreIndex(*this, previousIndex)) result = false;
  EnableControls();
  return result;
}

bool TBTRVTable::Locate(const std::string& KeyFields, const Variant& KeyValues,
                        TLocateOptions Options) {
  DoBeforeScroll();
  bool found = LocateRecord(KeyFields, KeyValues, Options);
  if (found) ResyncOnFoundRecord();
  return found;
}

Variant TBTRVTable::Lookup(const std::string& KeyFields, const Variant& KeyValues,
                           const std::string& ResultFields) {
  Variant result = Null();
  TBookmark bookmark = GetBookmark();
  try {
    bool found = false;
    const std::string previousIndex = index_name_;
    try {
      if (SelectIndexOfFields(KeyFields)) found = GetEqualEx(kOpGetEqual, KeyValues);
    } catch (...) {
      RestoreIndex(*this, previousIndex);
      throw;
    }
    if (!RestoreIndex(*this, previousIndex)) found = false;
    if (!found) found = LocateRecord(KeyFields, KeyValues, TLocateOptions{});
    if (found) result = GetFieldValues(ResultFields);
  } catch (...) {
    GotoBookmark(bookmark);
    FreeBookmark(bookmark);
    throw;
  }
  GotoBookmark(bookmark);
  FreeBookmark(bookmark);
  return result;
}

}  // namespace btrv
