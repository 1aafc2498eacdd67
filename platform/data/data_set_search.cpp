// TDataSet: the base searches (FindRecord, Locate, Lookup), which scan the records.
#include "platform/data/data_set.h"
#include "platform/rtl/text.h"

namespace btrv::data {

namespace {

// Partial and case-insensitive matching apply to these types only; other types are compared as
// variants.
bool ComparesAsText(TFieldType Type) {
  return Type == ftString || Type == ftFixedChar || Type == ftMemo || Type == ftFmtMemo ||
         Type == ftWideString;
}

bool FieldMatches(const TField& Field, const rtl::Variant& Wanted, TLocateOptions Options) {
  // An empty wanted value matches null fields and nothing else; a null field matches no other
  // value.
  if (rtl::VarIsClear(Wanted)) return Field.GetIsNull();
  if (Field.GetIsNull()) return false;
  if (!ComparesAsText(Field.GetDataType())) {
    return rtl::VarCompare(Field.GetAsVariant(), Wanted) == 0;
  }
  std::string text = Field.GetAsString();
  const std::string wanted = rtl::VarToStr(Wanted);
  // Cutting the field to the key's length turns equality into a prefix test: "Smithson" sought
  // with "Smith" is compared as "Smith".
  if (Options.Contains(loPartialKey) && text.size() > wanted.size()) text.resize(wanted.size());
  return Options.Contains(loCaseInsensitive) ? rtl::AnsiSameText(text, wanted)
                                             : rtl::AnsiSameStr(text, wanted);
}

}  // namespace

bool TDataSet::MatchesKeys(const std::vector<TField*>& Fields, const rtl::Variant& KeyValues,
                           TLocateOptions Options) const {
  // A single field accepts a plain value or an array, of which the first element is used. Several
  // fields need an array with at least one element per field.
  if (Fields.size() == 1) {
    const rtl::Variant& wanted =
        KeyValues.IsArray() ? KeyValues[KeyValues.ArrayLowBound()] : KeyValues;
    return FieldMatches(*Fields[0], wanted, Options);
  }
  // Arrays need not start at 0: with a low bound of 1, field 0 is compared with element 1.
  const int low = KeyValues.ArrayLowBound();
  for (std::size_t i = 0; i < Fields.size(); ++i) {
    if (!FieldMatches(*Fields[i], KeyValues[low + static_cast<int>(i)], Options)) return false;
  }
  return true;
}

// Tests records one by one from the first. On success the match is the active record; on failure
// the position is at the end, and the caller must restore it.
bool TDataSet::ScanFor(const std::vector<TField*>& Fields, const rtl::Variant& KeyValues,
                       TLocateOptions Options) {
  DoFirst();
  while (!IsEmpty()) {
    if (MatchesKeys(Fields, KeyValues, Options)) return true;
    StepBy(1);
    // eof_ turns true only when the step finds no further record, so the last record has already
    // been tested.
    if (eof_) return false;
  }
  return false;
}

void TDataSet::RestorePosition(TBookmark Bookmark) {
  // Null means there was no bookmark when the scan began, so the first record is the fallback.
  if (Bookmark == nullptr) {
    DoFirst();
    return;
  }
  InternalGotoBookmark(Bookmark);
  Resync(TResyncMode{rmExact, rmCenter});
}

void TDataSet::RestoreAfterFailure(TBookmark Bookmark) {
  // The scan's own error is the one to report; the position is restored if it can be.
  try {
    RestorePosition(Bookmark);
  } catch (...) {
  }
  FreeBookmark(Bookmark);
}

bool TDataSet::AcceptedByFilterEvent() {
  if (!on_filter_record_) return true;
  // Accepting is the default, so a handler needs to act only to reject a record.
  bool accept = true;
  on_filter_record_(this, accept);
  return accept;
}

// Holds the starting bookmark and keeps controls disabled while Body moves about. Body must not
// free Start, and on a normal return it decides itself whether to go back; only an exception
// restores the position here.
void TDataSet::Scan(const std::function<void(TBookmark Start)>& Body) {
  TBookmark start = GetBookmark();
  DisableControls();
  try {
    Body(start);
  } catch (...) {
    RestoreAfterFailure(start);
    EnableControls();
    throw;
  }
  FreeBookmark(start);
  EnableControls();
}

bool TDataSet::FindRecord(bool Restart, bool GoForward) {
  CheckBrowseMode();
  DoBeforeScroll();
  // Cleared before the scan, so an exception leaves it false.
  found_ = false;
  const int step = GoForward ? 1 : -1;
  auto at_end = [this, GoForward] { return IsEmpty() || (GoForward ? eof_ : bof_); };
  Scan([&](TBookmark Start) {
    if (Restart) {
      GoForward ? DoFirst() : DoLast();
    } else {
      // Steps off the current record first, so repeated calls advance; a restart also tests the
      // end record it lands on.
      StepBy(step);
    }
    while (!at_end() && !AcceptedByFilterEvent()) StepBy(step);
    found_ = !at_end();
    // Without a match the scan has run to an end, so the user is returned to the starting record.
    if (!found_) RestorePosition(Start);
  });
  DoAfterScroll();
  return found_;
}

bool TDataSet::Locate(const std::string& KeyFields, const rtl::Variant& KeyValues,
                      TLocateOptions Options) {
  CheckBrowseMode();
  std::vector<TField*> fields;
  GetFieldList(fields, KeyFields);
  DoBeforeScroll();
  bool found = false;
  Scan([&](TBookmark Start) {
    found = ScanFor(fields, KeyValues, Options);
    if (!found) RestorePosition(Start);
  });
  // After a miss the user is back at the start, so AfterScroll is fired only for a match.
  if (found) DoAfterScroll();
  return found;
}

rtl::Variant TDataSet::Lookup(const std::string& KeyFields, const rtl::Variant& KeyValues,
                              const std::string& ResultFields) {
  CheckBrowseMode();
  std::vector<TField*> fields;
  GetFieldList(fields, KeyFields);
  rtl::Variant result = rtl::Null();
  Scan([&](TBookmark Start) {
    // Field values must be read while the match is still active, before RestorePosition leaves it.
    // The result stays Null when nothing matches.
    if (ScanFor(fields, KeyValues, TLocateOptions{})) result = GetFieldValues(ResultFields);
    RestorePosition(Start);
  });
  return result;
}

}  // namespace btrv::data
