/*
 * Passes a dataset's state and events down a chain, from source to links to the links' virtual
 * handlers. The source caches the state in state_, and links derive active_ and editing_ from that
 * cache, so it has to be current before they are told. Requests run the other way: a link's Edit
 * goes through the source to the dataset, and the outcome returns as a deUpdateState event. Links
 * also view the dataset's record buffers through a window that starts at first_record_.
 */
#include "platform/data/data_source.h"

#include <algorithm>

#include "platform/data/data_set.h"
#include "platform/data/db_error.h"
#include "platform/rtl/properties.h"

namespace btrv::data {

namespace {

const rtl::TRegisterClass<TDataSource, rtl::TComponent> kRegisterDataSource(
    "TDataSource", [](rtl::TClassRegistrar<TDataSource>& c) {
      c.Property("AutoEdit", &TDataSource::GetAutoEdit, &TDataSource::SetAutoEdit).Default(true);
      c.Property("DataSet", &TDataSource::GetDataSet, &TDataSource::SetDataSet);
      c.Property("Enabled", &TDataSource::GetEnabled, &TDataSource::SetEnabled).Default(true);
      c.Event("OnStateChange", "TNotifyEvent", &TDataSource::GetOnStateChange,
              &TDataSource::SetOnStateChange);
      c.Event("OnDataChange", "TDataChangeEvent", &TDataSource::GetOnDataChange,
              &TDataSource::SetOnDataChange);
      c.Event("OnUpdateData", "TNotifyEvent", &TDataSource::GetOnUpdateData,
              &TDataSource::SetOnUpdateData);
    });

// Key entry in dsSetKey counts as editing too, so links report Editing in that state.
bool IsEditMode(TDataSetState State) {
  return State == dsEdit || State == dsInsert || State == dsSetKey;
}

}  // namespace

// ---- TDataSource ------------------------------------------------------------------------------

TDataSource::TDataSource(rtl::TComponent* AOwner) : rtl::TComponent(AOwner) {}

TDataSource::~TDataSource() {
  // Cleared first so that the state change caused by SetDataSet(nullptr) reaches no user handler.
  on_state_change_ = nullptr;
  on_data_change_ = nullptr;
  on_update_data_ = nullptr;
  SetDataSet(nullptr);
  for (TDataLink* link : std::vector<TDataLink*>(links_)) {
    // Written directly because SetDataSource would raise for a link with source_fixed_ set and
    // would call back into this source.
    link->source_ = nullptr;
    link->UpdateState();
  }
}

void TDataSource::SetDataSet(TDataSet* Value) {
  if (Value == dataset_) return;
  // Checked before anything changes, so the old dataset stays attached when this raises. A null
  // Value passes.
  if (IsLinkedTo(Value)) DatabaseError(messages::kCircularDataLink, this);
  if (dataset_ != nullptr) {
    dataset_->RemoveDataSource(this);
    dataset_->RemoveFreeNotification(this);
  }
  dataset_ = Value;
  if (dataset_ != nullptr) {
    dataset_->AddDataSource(this);
    dataset_->FreeNotification(this);
  }
  UpdateState();
}

void TDataSource::DetachDataSet() {
  dataset_ = nullptr;
  UpdateState();
}

void TDataSource::Notification(rtl::TComponent* AComponent, rtl::TOperation Operation) {
  rtl::TComponent::Notification(AComponent, Operation);
  // The dataset is being destroyed: forget it without calling into it.
  if (Operation == rtl::opRemove && AComponent == dataset_) DetachDataSet();
}

// Needs no comparison of its own: UpdateState returns early when the effective state stays the
// same.
void TDataSource::SetEnabled(bool Value) {
  enabled_ = Value;
  UpdateState();
}

void TDataSource::Edit() {
  if (auto_edit_ && state_ == dsBrowse && dataset_ != nullptr) dataset_->Edit();
}

// Climbs from dataset to source to dataset. If DataSet reads from another source whose dataset
// reads from this one, the second round returns true.
bool TDataSource::IsLinkedTo(TDataSet* DataSet) const {
  while (DataSet != nullptr) {
    const TDataSource* source = DataSet->GetDataSource();
    if (source == nullptr) return false;
    if (source == this) return true;
    DataSet = source->GetDataSet();
  }
  return false;
}

void TDataSource::UpdateState() {
  const TDataSetState state = enabled_ && dataset_ != nullptr ? dataset_->GetState() : dsInactive;
  if (state == state_) return;
  const TDataSetState prior = state_;
  // Stored before the links are notified, because TDataLink::UpdateState reads it back through
  // GetState.
  state_ = state;
  NotifyDataLinks(deUpdateState, 0);
  if (GetComponentState().Contains(rtl::csDestroying)) return;
  if (on_state_change_) on_state_change_(this);
  if (prior == dsInactive && on_data_change_) on_data_change_(this, nullptr);
}

void TDataSource::DataEvent(TDataEvent Event, intptr_t Info) {
  // Handled ahead of the dsInactive test below, since otherwise an inactive source could never
  // become active.
  if (Event == deUpdateState) {
    UpdateState();
    return;
  }
  if (state_ == dsInactive) return;
  NotifyDataLinks(Event, Info);
  switch (Event) {
    case deFieldChange:
      if (on_data_change_) on_data_change_(this, reinterpret_cast<TField*>(Info));
      break;
    case deRecordChange:
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange:
      if (on_data_change_) on_data_change_(this, nullptr);
      break;
    case deUpdateRecord:
      if (on_update_data_) on_update_data_(this);
      break;
    default:
      break;
  }
}

void TDataSource::NotifyDataLinks(TDataEvent Event, intptr_t Info) {
  // Loops over a copy, so a handler that attaches or detaches links does not invalidate the
  // iteration.
  for (TDataLink* link : std::vector<TDataLink*>(links_)) link->DataEvent(Event, Info);
}

void TDataSource::AddDataLink(TDataLink* Link) {
  links_.push_back(Link);
  if (dataset_ != nullptr) dataset_->UpdateBufferCount();
}

void TDataSource::RemoveDataLink(TDataLink* Link) {
  links_.erase(std::remove(links_.begin(), links_.end(), Link), links_.end());
  if (dataset_ != nullptr) dataset_->UpdateBufferCount();
}

// ---- TDataLink -------------------------------------------------------------------------------

TDataLink::TDataLink() = default;

TDataLink::~TDataLink() {
  // Lets SetDataSource detach without raising, as an exception leaving this destructor would end
  // the program.
  source_fixed_ = false;
  SetDataSource(nullptr);
}

void TDataLink::SetDataSource(TDataSource* Value) {
  if (Value == source_) return;
  if (source_fixed_) DatabaseError(messages::kDataSourceChange);
  if (source_ != nullptr) source_->RemoveDataLink(this);
  source_ = Value;
  if (source_ != nullptr) source_->AddDataLink(this);
  UpdateState();
}

TDataSet* TDataLink::GetDataSet() const {
  return source_ == nullptr ? nullptr : source_->GetDataSet();
}

void TDataLink::SetReadOnly(bool Value) {
  if (read_only_ == Value) return;
  read_only_ = Value;
  UpdateState();
}

void TDataLink::SetBufferCount(int Value) {
  Value = std::max(1, Value);
  if (Value == buffer_count_) return;
  buffer_count_ = Value;
  // Comes before UpdateRange, which reads the dataset's buffer_count_.
  if (TDataSet* dataset = GetDataSet()) dataset->UpdateBufferCount();
  if (active_) UpdateRange();
}

void TDataLink::UpdateState() {
  const TDataSetState state = source_ == nullptr ? dsInactive : source_->GetState();
  SetActive(state != dsInactive);
  SetEditing(IsEditMode(state) && !read_only_);
}

void TDataLink::SetActive(bool Value) {
  if (active_ == Value) return;
  active_ = Value;
  if (active_) {
    UpdateRange();
  } else {
    first_record_ = 0;
  }
  ActiveChanged();
}

void TDataLink::SetEditing(bool Value) {
  if (editing_ == Value) return;
  editing_ = Value;
  EditingChanged();
}

// Moves first_record_ no further than needed. With 5 buffers here, 10 in the dataset and active
// record 7, low is 3 and high is 5, so a first_record_ of 0 becomes 3 and the active record lands
// on the last row, 4. The outer max keeps high from dropping below low, which std::clamp requires.
void TDataLink::UpdateRange() {
  const TDataSet* dataset = GetDataSet();
  if (dataset == nullptr) return;
  const int active = dataset->active_record_;
  const int low = std::max(0, active - buffer_count_ + 1);
  const int high = std::max(low, std::min(active, dataset->buffer_count_ - buffer_count_));
  first_record_ = std::clamp(first_record_, low, high);
}

int TDataLink::GetActiveRecord() const {
  if (!active_) return 0;
  return GetDataSet()->active_record_ - first_record_;
}

void TDataLink::SetActiveRecord(int Value) {
  if (!active_) return;
  TDataSet* dataset = GetDataSet();
  // With no records the upper bound would be -1, below the lower bound of 0.
  if (dataset->record_count_ == 0) return;
  dataset->active_record_ = std::clamp(Value + first_record_, 0, dataset->record_count_ - 1);
}

int TDataLink::GetRecordCount() const {
  if (!active_) return 0;
  // With first_record_ 3 and 5 buffers, 10 records give 5, 6 give 3 and 2 give 0.
  return std::clamp(GetDataSet()->record_count_ - first_record_, 0, buffer_count_);
}

bool TDataLink::Edit() {
  // The result is not returned directly: editing_ changes when the dataset's new state arrives
  // through UpdateState.
  if (!read_only_ && !editing_ && source_ != nullptr) source_->Edit();
  return editing_;
}

// While updating_ is set, field changes made by UpdateData do not come back as RecordChanged. The
// flag is also reset when UpdateData throws.
void TDataLink::UpdateRecord() {
  updating_ = true;
  try {
    UpdateData();
  } catch (...) {
    updating_ = false;
    throw;
  }
  updating_ = false;
}

void TDataLink::DataEvent(TDataEvent Event, intptr_t Info) {
  if (Event == deUpdateState) {
    UpdateState();
    return;
  }
  if (!active_) return;
  switch (Event) {
    case deFieldChange:
    case deRecordChange:
      if (!updating_) RecordChanged(reinterpret_cast<TField*>(Info));
      break;
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange: {
      int scrolled = 0;
      if (source_->GetState() != dsSetKey) {
        // Follow the records the window moved by, then keep the active one in view.
        const int shifted = first_record_ + (Event == deDataSetScroll ? static_cast<int>(Info) : 0);
        first_record_ = shifted;
        UpdateRange();
        // Only the correction made by UpdateRange counts as scrolling. If first_record_ is 3, Info
        // is -1 and the lowest allowed start is 3, shifted is 2, UpdateRange restores 3 and the
        // handler receives 1.
        scrolled = first_record_ - shifted;
      }
      if (Event == deDataSetChange) {
        DataSetChanged();
      } else if (Event == deDataSetScroll) {
        DataSetScrolled(scrolled);
      } else {
        LayoutChanged();
      }
      break;
    }
    case deUpdateRecord:
      UpdateRecord();
      break;
    case deCheckBrowseMode:
      CheckBrowseMode();
      break;
    case deFocusControl:
      FocusControl(reinterpret_cast<TField*>(Info));
      break;
    default:
      break;
  }
}

// ---- TMasterDataLink --------------------------------------------------------------------------

void TMasterDataLink::SetFieldNames(const std::string& Value) {
  if (Value == field_names_) return;
  field_names_ = Value;
  ActiveChanged();
}

// Old field pointers are dropped before anything else, and a failed lookup leaves the list empty
// rather than half filled. An active link with no fields takes the same path as an inactive one
// and fires on_master_disable_.
void TMasterDataLink::ActiveChanged() {
  fields_.clear();
  if (GetActive()) {
    try {
      GetDataSet()->GetFieldList(fields_, field_names_);
    } catch (...) {
      fields_.clear();
      throw;
    }
  }
  if (detail_ == nullptr || !detail_->GetActive() ||
      detail_->GetComponentState().Contains(rtl::csDestroying)) {
    return;
  }
  if (GetActive() && !fields_.empty()) {
    if (on_master_change_) on_master_change_(this);
  } else if (on_master_disable_) {
    on_master_disable_(this);
  }
}

void TMasterDataLink::CheckBrowseMode() {
  if (detail_ != nullptr && detail_->GetActive()) detail_->CheckBrowseMode();
}

// Looks the names up again, so fields_ keeps no pointers from before the layout change.
void TMasterDataLink::LayoutChanged() {
  ActiveChanged();
}

// A null Field means the whole record may differ. Dataset changes and scrolls also arrive this
// way, through the base class handlers, so moving to another master record fires
// on_master_change_.
void TMasterDataLink::RecordChanged(TField* Field) {
  if (GetDataSource()->GetState() == dsSetKey || detail_ == nullptr || !detail_->GetActive() ||
      fields_.empty()) {
    return;
  }
  const bool relevant =
      Field == nullptr || std::find(fields_.begin(), fields_.end(), Field) != fields_.end();
  if (relevant && on_master_change_) on_master_change_(this);
}

}  // namespace btrv::data
