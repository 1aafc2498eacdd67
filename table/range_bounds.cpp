// TBTRVTable: setting the bounds of a range.
//
// A bound is a key record (a record buffer holding field values) and the number of its
// last segment; ApplyRange (ranges.cpp) makes key images of both and moves to the
// first record of the range. Editing a bound changes nothing until the next
// ApplyRange.
#include "table/btrv_table.h"

namespace btrv {

void TBTRVTable::SetRange(const ArrayOfConst& StartValues, const ArrayOfConst& EndValues) {
  CheckBrowseMode();
  SetKeyFields(kiRangeStart, StartValues);
  SetKeyFields(kiRangeEnd, EndValues);
  ApplyRange();
}

void TBTRVTable::EditRangeBound(TKeyIndex Bound) {
  // Pending changes are posted first, as on every way into the key-editing state. A
  // bound edited field by field covers every segment of the current index.
  CheckBrowseMode();
  range_last_segment_[Bound] = GetIndexFieldCount() - 1;
  key_record_ = range_records_[Bound];
  SetState(dsSetKey);
}

void TBTRVTable::EditRangeStart() { EditRangeBound(kiRangeStart); }

void TBTRVTable::EditRangeEnd() { EditRangeBound(kiRangeEnd); }

void TBTRVTable::SetRangeStart() {
  EditRangeStart();
  InternalInitRecord(key_record_);
}

void TBTRVTable::SetRangeEnd() {
  EditRangeEnd();
  InternalInitRecord(key_record_);
}

}  // namespace btrv
