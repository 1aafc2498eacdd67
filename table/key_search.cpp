// TBTRVTable: key searches, key editing, the current index by field list, and the
// fields of the current index.
//
// A search builds a key image of the current index (key_image.cpp) in the table's key
// buffer and sends the engine's get operation with the current key number; statuses 4
// and 9 are "not found", a result rather than an error.
#include <cstring>

#include "engine/protocol.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/text.h"
#include "table/btrv_table.h"

namespace btrv {

namespace {

// The names of a ";"-separated list, as the framework splits them.
std::vector<std::string> SplitFieldNames(const std::string& Names) {
  std::vector<std::string> result;
  // ExtractFieldName moves position on past each name, which is what ends the loop. An empty list
  // yields no names, and BestIndexOfFields then finds no index.
  std::size_t position = 0;
  while (position < Names.size()) result.push_back(ExtractFieldName(Names, position));
  return result;
}

// The index SetIndexFieldNames selects for Names: the first one whose leading segment
// fields match most of them (case-insensitive), or null when none matches the first.
const TBTRVIndex* BestIndexOfFields(const TBTRVIndexes& Indexes,
                                    const std::vector<std::string>& Names) {
  const TBTRVIndex* best = nullptr;
  // Depth is the zero-based position of the last matching segment, so it starts at -1 to let a
  // match on the first field alone (k = 0) count.
  int bestDepth = -1;
  for (int i = 0; i < Indexes.GetCount(); ++i) {
    const TBTRVIndex* index = Indexes.GetItem(i);
    const TBTRVSegments& segments = *index->GetSegments();
    for (int k = 0; k < static_cast<int>(Names.size()) && k < segments.GetCount(); ++k) {
      if (AnsiCompareText(Names[k], segments.GetItem(k)->GetField()) != 0) break;
      // The strict comparison keeps the earlier index on a tie. For "A;B" and the indexes (A),
      // (A;C), (A;B), the first sets depth 0, the second also reaches only 0 and is passed over,
      // and the third wins with depth 1.
      if (k > bestDepth) {
        best = index;
        bestDepth = k;
      }
    }
  }
  return best;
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
  // Records read ahead belong to the position the search is about to leave; kept, they would be
  // handed out by later block-read moves.
  ClearExtendedBuffers();
  if (current_key_num_ == -1) throw Exception("Can't use GetEqual if IndexName not assigned.");
  DoBeforeScroll();
  CheckBrowseMode();
  CursorPosChanged();
  // The filler stands for the key parts that Values leaves open. With only the first of two
  // segments given, 0xFF puts a less-or-equal search behind the records sharing that value, and
  // 0x00 puts a greater-or-equal search before them.
  uint8_t fill = Operation == kOpGetLess || Operation == kOpGetLessOrEqual ? 0xFF : 0x00;
  FillKeyBuffer(key_buffer_.data(), Values, fill);
  // The record comes into a buffer of its own (kept from search to search), so that a
  // search that finds nothing leaves the dataset's buffers exactly as they were.
  TRecordBuffer scratch = search_result_;
  TRecordBuffer active = GetActiveBuffer();
  // The copy back after a hit takes buffer_size_ bytes, more than the record the engine delivers,
  // so the rest of the buffer must hold the active record's content beforehand.
  std::memcpy(scratch, active, buffer_size_);
  // The engine call also returns the reply's length in this variable, so it has to be reset to the
  // full record size before each call.
  data_length_ = static_cast<uint16_t>(record_size_);
  Call(Biased(static_cast<uint16_t>(Operation)), scratch, data_length_,
       static_cast<int16_t>(current_key_num_));
  // The position goes behind the record data in scratch, so that the copy into the active buffer
  // brings the matching bookmark along.
  StoreBookmark(scratch, BTRVGetBookmark());
  CheckStatus(bstGetEqual);
  const bool found = status_ == kStatusOk;
  if (found) std::memcpy(active, scratch, buffer_size_);
  if (found) ResyncOnFoundRecord();
  // Sent for a failed search too, so the return value alone tells the caller whether a record was
  // found.
  DataEvent(deDataSetChange, 0);
  return found;
}

// ---- Key editing ---------------------------------------------------------------------------

void TBTRVTable::EditKey() {
  // Pending changes are posted first, as every framework state change out of editing.
  CheckBrowseMode();
  // This sets a pointer and copies nothing: field assignments now go to search_key_record_, whose
  // earlier values stay. SetKey differs only in blanking that record afterwards.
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
  // The segment argument is the zero-based number of the last segment to use, so an index of three
  // segments passes 2 and the whole key takes part.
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
    // The scratch buffer is owned here and has to be released on the exception path as well as on
    // the normal one.
    FreeRecordBuffer(scratch);
    throw;
  }
  FreeRecordBuffer(scratch);
  if (found) {
    // Unlike BTRVGet, nothing was copied into the active buffer; the resync fetches the record
    // again from the position the engine call left.
    Resync(TResyncMode{rmExact, rmCenter});
    DoAfterScroll();
  }
  DataEvent(deDataSetChange, 0);
  return found;
}

// Fills one bound of a range by making its record the key record and assigning the index fields in
// a temporary dsSetKey state. The state is restored on an exception too, or the table would stay
// in key editing.
void TBTRVTable::SetKeyFields(TKeyIndex KeyIndex, const ArrayOfConst& Values) {
  if (current_key_num_ == -1) throw Exception("Can't use Range if IndexName not assigned.");
  TDataSetState saved = SetTempState(dsSetKey);
  try {
    key_record_ = range_records_[KeyIndex];
    // PositionOnEnd later passes this on as the last segment to use: two values on an index of
    // three segments give 1, and the third segment is left to the filler.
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

// When no index starts with the first name, the current index stays and no error is raised.
void TBTRVTable::SetIndexFieldNames(const std::string& Value) {
  if (const TBTRVIndex* best = BestIndexOfFields(*index_defs_, SplitFieldNames(Value)))
    SetIndexName(best->GetName());
}

// The memo holds only while everything the choice depended on is unchanged: the field list, the
// starting index, the locale and code page that steer the text comparison, and the index
// definitions. Names are compared exactly here, so a change of letter case merely causes a new
// selection.
bool TBTRVTable::TIndexOfFields::Matches(const std::string& Fields, const std::string& Start,
                                         const TBTRVIndexes& Indexes) const {
  const TFormatSettings& settings = FormatSettings();
  if (!Valid || Fields != KeyFields || Start != StartIndex || settings.Locale != Locale ||
      settings.AnsiCodePage != CodePage ||
      static_cast<size_t>(Indexes.GetCount()) != Definitions.size())
    return false;
  for (size_t i = 0; i < Definitions.size(); ++i) {
    const TBTRVIndex& index = *Indexes.GetItem(static_cast<int>(i));
    const TBTRVSegments& segments = *index.GetSegments();
    const TDefinition& definition = Definitions[i];
    if (index.GetName() != definition.Name ||
        static_cast<size_t>(segments.GetCount()) != definition.Fields.size())
      return false;
    for (size_t k = 0; k < definition.Fields.size(); ++k)
      if (segments.GetItem(static_cast<int>(k))->GetField() != definition.Fields[k]) return false;
  }
  return true;
}

// Records the inputs of a selection as copies. Selects, Selected and Exact are not set here; the
// caller must fill them in right after.
void TBTRVTable::TIndexOfFields::Take(const std::string& Fields, const std::string& Start,
                                      const TBTRVIndexes& Indexes) {
  KeyFields = Fields;
  StartIndex = Start;
  Locale = FormatSettings().Locale;
  CodePage = FormatSettings().AnsiCodePage;
  Definitions.clear();
  for (int i = 0; i < Indexes.GetCount(); ++i) {
    const TBTRVIndex& index = *Indexes.GetItem(i);
    const TBTRVSegments& segments = *index.GetSegments();
    TDefinition definition{index.GetName(), {}};
    for (int k = 0; k < segments.GetCount(); ++k)
      definition.Fields.push_back(segments.GetItem(k)->GetField());
    Definitions.push_back(std::move(definition));
  }
  Valid = true;
}

// The result says whether the index fits the list exactly, but the index may have changed even
// when it is false. Callers therefore save index_name_ first and restore it afterwards.
bool TBTRVTable::SelectIndexOfFields(const std::string& KeyFields) {
  TIndexOfFields& memo = index_of_fields_;
  if (memo.Matches(KeyFields, index_name_, *index_defs_)) {
    if (memo.Selects) SetIndexName(memo.Selected);
    return current_key_num_ != -1 && memo.Exact;
  }
  // Cleared first, so that an exception during the selection leaves no half-updated memo in use.
  memo.Valid = false;
  // Taken before SetIndexName changes the current index, since the memo is keyed by the index the
  // search started from. Locate returns to that index, so a repeated search finds the memo valid.
  const std::string start = index_name_;
  const TBTRVIndex* best = BestIndexOfFields(*index_defs_, SplitFieldNames(KeyFields));
  const std::string selected = best ? best->GetName() : std::string();
  if (best) SetIndexName(selected);
  // The best index may share only leading fields with the list: "A;B" can select (A) or (A;B;C).
  // Only equal lists, ignoring case, count as exact.
  const bool exact = AnsiCompareText(GetIndexFieldNames(), KeyFields) == 0;
  memo.Take(KeyFields, start, *index_defs_);
  memo.Selects = best != nullptr;
  memo.Selected = selected;
  memo.Exact = exact;
  return current_key_num_ != -1 && exact;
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

// Names are appended; whatever List already holds stays.
void TBTRVTable::GetIndexNames(TStrings* List) {
  for (int i = 0; i < index_defs_->GetCount(); ++i) List->Add(index_defs_->GetItem(i)->GetName());
}

void TBTRVTable::ResyncOnFoundRecord() {
  {
    // While this guard lives, GetRecord copies the current record from the active buffer instead
    // of reading it again by bookmark. Its scope closes before DoAfterScroll, so that a handler
    // moving the cursor works without it.
    TCurrentRecordBuffered buffered(*this);
    Resync(TResyncMode{rmExact, rmCenter});
  }
  DoAfterScroll();
}

}  // namespace btrv
