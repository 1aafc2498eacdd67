// TBTRVTable: ranges and master-detail links.
//
// A range is not a feature of the engine: the first and last moves position on the
// bounds with a keyed get (navigation.cpp), and every record a move brings is checked
// against the bounds here, segment by segment; a record beyond a bound ends the move
// with status 9 (end of file). Each segment is compared in the order the key sorts it
// (record/key_segment.h: bytes for texts, descending reversed, case-insensitive and
// collating-sequence segments as the key compares them), so the range test agrees with
// the order the engine walks.
//
// Written with the table core because navigation and the master link need them:
// CheckRangeCompliance, ApplyRange, CancelRange, UpdateRange, MasterChanged,
// MasterDisabled, SetKeyExclusive and the MasterSource/MasterFields properties.
#include <cstring>

#include "engine/protocol.h"
#include "filter/extended_filter.h"
#include "record/key_segment.h"
#include "table/btrv_table.h"

namespace btrv {

using namespace protocol;

const uint8_t* TBTRVTable::CollationOf(const TBTRVIndex& Index, TBTIIndexFlags Flags) const {
  if (!Flags.Contains(BAlternate) || Index.GetACS() >= collations_.size()) return nullptr;
  return collations_[Index.GetACS()].data();
}

int16_t TBTRVTable::CheckRangeCompliance(bool Forward, TRecordBuffer Buffer) {
  int16_t result = status_;
  if (result != kStatusOk) return result;
  TBTRVIndex* index = CurrentIndex();
  if (!index) return result;
  const TBTRVSegments& segments = *index->GetSegments();
  // Records handed out from a read-ahead block do not own the key buffer: their key is
  // taken from the record image, where it stands as the engine compares it.
  bool fromReadAhead =
      GetState() == dsBlockRead || (!extended_filter_->GetFilter().empty() && GetFiltered());
  if (index != range_segments_of_ || range_segments_.size() != static_cast<size_t>(segments.GetCount()))
    PrepareRangeSegments(index);
  // A plain move compares the key buffer as the engine left it, without a copy.
  const uint8_t* recordKey = key_buffer_.data();
  KeyImage fromRecord;
  if (fromReadAhead) {
    int position = 0;
    for (int i = 0; i < segments.GetCount(); ++i) {
      const TBTRVField& field = *btrv_fields_->GetItem(range_segments_[i]);
      int size = std::min<int>(field.GetSize(), kKeyBufferSize - position);
      if (size <= 0 || field.GetOffset() + size > record_size_) break;
      std::memcpy(fromRecord.data() + position, Buffer + field.GetOffset(), size);
      position += size;
    }
    std::memset(fromRecord.data() + position, 0, kKeyBufferSize - position);
    recordKey = fromRecord.data();
  }
  TKeyIndex bound = Forward ? kiRangeEnd : kiRangeStart;
  const KeyImage& boundKey = range_keys_[bound];
  int position = 0;
  for (int i = 0; i <= range_last_segment_[bound] && i < segments.GetCount(); ++i) {
    const TBTRVField& field = *btrv_fields_->GetItem(range_segments_[i]);
    if (position + field.GetSize() > kKeyBufferSize) break;
    const key_segment::TSegmentOrder order{segments.GetItem(i)->GetFlags(),
                                           CollationOf(*index, segments.GetItem(i)->GetFlags())};
    int compared = key_segment::CompareSegment(field, order, recordKey + position,
                                               boundKey.data() + position);
    if ((Forward && compared == 1) || (!Forward && compared == -1) ||
        (key_exclusive_ && compared == 0))
      result = kStatusEndOfFile;
    position += field.GetSize();
  }
  return result;
}

void TBTRVTable::PrepareRangeSegments(const TBTRVIndex* Index) {
  range_segments_.clear();
  range_segments_of_ = Index;
  const TBTRVSegments& segments = *Index->GetSegments();
  for (int i = 0; i < segments.GetCount(); ++i)
    range_segments_.push_back(btrv_fields_->FieldByName(segments.GetItem(i)->GetField())->GetIndex());
}

void TBTRVTable::ApplyRange() {
  CheckBrowseMode();
  range_in_force_ = true;
  range_segments_of_ = nullptr;  // the definitions are looked up again for the new bounds
  FillRangeKeyBuffer(range_keys_[kiRangeStart].data(), range_records_[kiRangeStart],
                     range_last_segment_[kiRangeStart], 0x00);
  FillRangeKeyBuffer(range_keys_[kiRangeEnd].data(), range_records_[kiRangeEnd],
                     range_last_segment_[kiRangeEnd], 0x00);
  First();
}

void TBTRVTable::CancelRange() {
  CheckBrowseMode();
  UpdateCursorPos();
  range_in_force_ = false;
  Resync(TResyncMode{});
}

void TBTRVTable::SetKeyExclusive(bool Value) {
  if (Value == key_exclusive_) return;
  key_exclusive_ = Value;
  // A closed table keeps its range flag but has no bounds to apply until it opens.
  if (range_in_force_ && GetActive()) ApplyRange();
}

void TBTRVTable::UpdateRange() {
  const std::vector<TField*>& masterFields = master_link_->GetFields();
  TDataSetState saved = SetTempState(dsSetKey);
  try {
    for (TKeyIndex bound : {kiRangeStart, kiRangeEnd}) {
      key_record_ = range_records_[bound];
      range_last_segment_[bound] = static_cast<int32_t>(masterFields.size()) - 1;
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
    range_in_force_ = false;
    return;
  }
  CancelRange();
}

TDataSource* TBTRVTable::GetDataSource() {
  return master_link_->GetDataSource();
}

TDataSource* TBTRVTable::GetMasterSource() const {
  return master_link_->GetDataSource();
}

void TBTRVTable::SetDataSource(TDataSource* Value) {
  if (Value && IsLinkedTo(Value)) DatabaseError(messages::kCircularDataLink, this);
  master_link_->SetDataSource(Value);
}

std::string TBTRVTable::GetMasterFields() const {
  return master_link_->GetFieldNames();
}

void TBTRVTable::SetMasterFields(const std::string& Value) {
  master_link_->SetFieldNames(Value);
}

}  // namespace btrv
