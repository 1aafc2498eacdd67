// TDataSet: opening and closing, fields, states, notifications, calculated fields,
// filter and block-read properties. The buffer window and navigation are in
// data_set_navigation.cpp, editing in data_set_editing.cpp, searches in
// data_set_search.cpp.
#include "platform/data/data_set.h"

#include <algorithm>

#include "platform/data/data_source.h"
#include "platform/rtl/application.h"
#include "platform/rtl/properties.h"

namespace btrv::data {

namespace {

// These two set types are registered when the program starts, before main runs. The element names
// are listed by position, so they must follow the order of the enumerators in TFilterOptions.
const rtl::PTypeInfo kFilterOptionsType = rtl::RegisterSetType<TFilterOptions>(
    "TFilterOptions", {"foCaseInsensitive", "foNoPartialCompare"});

// The framework's published dataset properties and events, in its order.
const rtl::TRegisterClass<TDataSet, rtl::TComponent> kRegisterDataSet(
    "TDataSet", [](rtl::TClassRegistrar<TDataSet>& c) {
      // Active is registered first, yet a streamed true does not open the dataset at once:
      // SetActive keeps it for Loaded, so the filter and the events listed below are in place
      // before the open.
      c.Property("Active", &TDataSet::GetActive, &TDataSet::SetActive).Default(false);
      c.Property("AutoCalcFields", &TDataSet::GetAutoCalcFields, &TDataSet::SetAutoCalcFields)
          .Default(true);
      c.Property("Filter", &TDataSet::GetFilter, &TDataSet::SetFilter);
      c.Property("Filtered", &TDataSet::GetFiltered, &TDataSet::SetFiltered).Default(false);
      c.Property("FilterOptions", &TDataSet::GetFilterOptions, &TDataSet::SetFilterOptions)
          .Default(TFilterOptions{});
      const char* notify = "TDataSetNotifyEvent";
      const char* error = "TDataSetErrorEvent";
      c.Event("BeforeOpen", notify, &TDataSet::GetBeforeOpen, &TDataSet::SetBeforeOpen);
      c.Event("AfterOpen", notify, &TDataSet::GetAfterOpen, &TDataSet::SetAfterOpen);
      c.Event("BeforeClose", notify, &TDataSet::GetBeforeClose, &TDataSet::SetBeforeClose);
      c.Event("AfterClose", notify, &TDataSet::GetAfterClose, &TDataSet::SetAfterClose);
      c.Event("BeforeInsert", notify, &TDataSet::GetBeforeInsert, &TDataSet::SetBeforeInsert);
      c.Event("AfterInsert", notify, &TDataSet::GetAfterInsert, &TDataSet::SetAfterInsert);
      c.Event("BeforeEdit", notify, &TDataSet::GetBeforeEdit, &TDataSet::SetBeforeEdit);
      c.Event("AfterEdit", notify, &TDataSet::GetAfterEdit, &TDataSet::SetAfterEdit);
      c.Event("BeforePost", notify, &TDataSet::GetBeforePost, &TDataSet::SetBeforePost);
      c.Event("AfterPost", notify, &TDataSet::GetAfterPost, &TDataSet::SetAfterPost);
      c.Event("BeforeCancel", notify, &TDataSet::GetBeforeCancel, &TDataSet::SetBeforeCancel);
      c.Event("AfterCancel", notify, &TDataSet::GetAfterCancel, &TDataSet::SetAfterCancel);
      c.Event("BeforeDelete", notify, &TDataSet::GetBeforeDelete, &TDataSet::SetBeforeDelete);
      c.Event("AfterDelete", notify, &TDataSet::GetAfterDelete, &TDataSet::SetAfterDelete);
      c.Event("BeforeScroll", notify, &TDataSet::GetBeforeScroll, &TDataSet::SetBeforeScroll);
      c.Event("AfterScroll", notify, &TDataSet::GetAfterScroll, &TDataSet::SetAfterScroll);
      c.Event("AfterRefresh", notify, &TDataSet::GetAfterRefresh, &TDataSet::SetAfterRefresh);
      c.Event("OnCalcFields", notify, &TDataSet::GetOnCalcFields, &TDataSet::SetOnCalcFields);
      c.Event("OnDeleteError", error, &TDataSet::GetOnDeleteError, &TDataSet::SetOnDeleteError);
      c.Event("OnEditError", error, &TDataSet::GetOnEditError, &TDataSet::SetOnEditError);
      c.Event("OnFilterRecord", "TFilterRecordEvent", &TDataSet::GetOnFilterRecord,
              &TDataSet::SetOnFilterRecord);
      c.Event("OnNewRecord", notify, &TDataSet::GetOnNewRecord, &TDataSet::SetOnNewRecord);
      c.Event("OnPostError", error, &TDataSet::GetOnPostError, &TDataSet::SetOnPostError);
    });

bool IsTextType(TFieldType Type) {
  return Type == ftString || Type == ftFixedChar;
}

bool IsBlobType(TFieldType Type) {
  // Relies on the declaration order of TFieldType: every enumerator from ftBlob to ftTypedBinary
  // counts as a BLOB, so one inserted between them becomes a BLOB type here and in BindFields.
  return Type >= ftBlob && Type <= ftTypedBinary;
}

// Whether a field of type FieldType can present a definition of type DefType.
bool CompatibleTypes(TFieldType FieldType, TFieldType DefType) {
  if (FieldType == DefType) return true;
  if (IsTextType(FieldType) && IsTextType(DefType)) return true;
  if (IsBlobType(FieldType) && IsBlobType(DefType)) return true;
  // Works in both directions: an ftInteger field binds to an ftAutoInc definition and the reverse.
  // An ftInteger field on an ftString definition fails all the tests, and BindFields raises.
  return (FieldType == ftInteger && DefType == ftAutoInc) ||
         (FieldType == ftAutoInc && DefType == ftInteger);
}

}  // namespace

TDataSet::TDataSet(rtl::TComponent* AOwner)
    : rtl::TComponent(AOwner),
      fields_(std::make_unique<TFields>(this)),
      field_defs_(std::make_unique<TFieldDefs>(this)) {}

TDataSet::~TDataSet() {
  // Free the owned components (default fields among them) and tell referring
  // components while the fields list still exists.
  BeforeDestruction();
  // Iterates over a copy, because detaching a source may remove it from data_sources_ during the
  // loop.
  for (TDataSource* source : std::vector<TDataSource*>(data_sources_)) source->DetachDataSet();
  // Descendants close in their own destructors; what is left cannot reach their
  // overrides any more, so only the state is reset.
  state_ = dsInactive;
  while (fields_->GetCount() > 0) delete fields_->fields_.back();
}

void TDataSet::Fire(const TDataSetNotifyEvent& Event) {
  if (Event) Event(this);
}

// ---- Opening and closing --------------------------------------------------------------------


void TDataSet::CheckActive() const {
  // GetActive is also false in dsOpening, so this raises while an open is still under way, not
  // just on a closed dataset.
  if (!GetActive()) DatabaseError(messages::kDataSetClosed, this);
}

void TDataSet::CheckInactive() const {
  if (GetActive()) DatabaseError(messages::kDataSetOpen, this);
}

void TDataSet::SetActive(bool Value) {
  const auto component_state = GetComponentState();
  // While streaming, the value is just remembered; a later false replaces an earlier true. Nothing
  // is opened and no event fires.
  if (component_state.Contains(rtl::csReading) || component_state.Contains(rtl::csLoading)) {
    streamed_active_ = Value;
    return;
  }
  if (Value == GetActive()) return;
  if (Value) {
    Fire(events_.BeforeOpen);
    // The cursor is opened before the state changes. If OpenCursor throws, dsBrowse is never
    // entered and AfterOpen does not fire.
    OpenCursor();
    SetState(dsBrowse);
    Fire(events_.AfterOpen);
    // An empty dataset has no current record to announce, so it gets AfterOpen without
    // AfterScroll.
    if (!IsEmpty()) DoAfterScroll();
    return;
  }
  const bool destroying = component_state.Contains(rtl::csDestroying);
  if (!destroying) Fire(events_.BeforeClose);
  // The state goes first: data sources hear of the closing while the buffers still exist, and
  // GetActive is already false when InternalClose runs.
  SetState(dsInactive);
  CloseCursor();
  if (!destroying) Fire(events_.AfterClose);
}

void TDataSet::OpenCursor() {
  try {
    // Must be decided before InternalOpen, which may create fields itself. Fields already present
    // at this point are the caller's own, and the dataset then does not count as using default
    // fields.
    default_fields_ = fields_->GetCount() == 0;
    InternalOpen();
    cursor_open_ = true;
    UpdateBufferCount();
    bof_ = true;
  } catch (...) {
    // Undo what the descendant managed to open; the original error is what matters.
    try {
      // Runs even when InternalOpen failed halfway, so a descendant's InternalClose must cope with
      // a partly opened dataset.
      CloseCursor();
    } catch (...) {
    }
    // Rethrows the error of the open: the inner handler has ended by now, so an error from
    // CloseCursor does not replace it.
    throw;
  }
}

void TDataSet::CloseCursor() {
  // Buffers are released through the descendant's FreeRecordBuffer, so this comes before
  // InternalClose, while the descendant is still open.
  FreeBuffers();
  cursor_open_ = false;
  InternalClose();
  // Reset after InternalClose, so a descendant can still ask GetDefaultFields there whether its
  // fields are to be destroyed.
  default_fields_ = false;
  calc_fields_size_ = 0;
  blob_field_count_ = 0;
}

void TDataSet::UpdateFieldDefs() {
  // An open dataset keeps the definitions its fields are bound to; they are just marked as
  // updated.
  if (!GetActive()) InternalInitFieldDefs();
  field_defs_->SetUpdated(true);
}

void TDataSet::Loaded() {
  // The inherited call has to come first: it ends the csLoading state, during which SetActive
  // would store the value again instead of opening.
  rtl::TComponent::Loaded();
  if (!streamed_active_) return;
  // Cleared before opening, so a failed open leaves no pending request behind.
  streamed_active_ = false;
  SetActive(true);
}

void TDataSet::InternalHandleException() {
  rtl::Application()->HandleException(this);
}

// ---- Fields ---------------------------------------------------------------------------------

TField* TDataSet::FieldByName(const std::string& FieldName) const {
  return fields_->FieldByName(FieldName);
}

TField* TDataSet::FindField(const std::string& FieldName) const {
  return fields_->FindField(FieldName);
}

void TDataSet::GetFieldList(std::vector<TField*>& List, const std::string& FieldNames) const {
  std::size_t pos = 0;
  while (pos < FieldNames.size()) {
    // ExtractFieldName advances pos past the name it returns, which is what ends the loop. Empty
    // names are skipped: "A;;B" yields the fields A and B. Results are appended, so entries
    // already in List stay.
    const std::string name = ExtractFieldName(FieldNames, pos);
    if (!name.empty()) List.push_back(FieldByName(name));
  }
}

rtl::Variant TDataSet::GetFieldValues(const std::string& FieldNames) const {
  std::vector<TField*> list;
  GetFieldList(list, FieldNames);
  // A single field gives its bare value rather than an array of one. Lookup and Locate expect key
  // values in this same form.
  if (list.size() == 1) return list[0]->GetAsVariant();
  std::vector<rtl::Variant> values;
  values.reserve(list.size());
  for (const TField* field : list) values.push_back(field->GetAsVariant());
  return rtl::VarArrayOf(values);
}

void TDataSet::SetFieldValues(const std::string& FieldNames, const rtl::Variant& Value) {
  std::vector<TField*> list;
  GetFieldList(list, FieldNames);
  if (list.size() == 1) {
    list[0]->SetAsVariant(Value);
    return;
  }
  // The array need not start at 0. With a low bound of 1 and three fields, elements 1, 2 and 3 are
  // read. The bound is not asked for when no field is named, since Value may then be no array at
  // all.
  const int low = list.empty() ? 0 : Value.ArrayLowBound();
  for (std::size_t i = 0; i < list.size(); ++i) {
    list[i]->SetAsVariant(Value[low + static_cast<int>(i)]);
  }
}

void TDataSet::CreateFields() {
  for (int i = 0; i < field_defs_->GetCount(); ++i) field_defs_->GetItem(i)->CreateField(this);
}

// Deletes every attached field, not just those made by CreateFields, so it suits a dataset whose
// GetDefaultFields is true. The loop ends because a deleted field leaves the list.
void TDataSet::DestroyFields() {
  while (fields_->GetCount() > 0) delete fields_->fields_.back();
}

void TDataSet::BindFields(bool Binding) {
  calc_fields_size_ = 0;
  blob_field_count_ = 0;
  for (TField* field : *fields_) {
    // Reset for every field, also when unbinding, so no number or offset from an earlier open
    // survives.
    field->field_no_ = 0;
    field->offset_ = 0;
    if (!Binding) continue;
    const std::string& name = field->GetFieldName();
    if (field->GetFieldKind() == fkData) {
      const TFieldDef* def = field_defs_->FindDef(name);
      if (def == nullptr) DatabaseError(FieldNotFoundMessage(field->GetDisplayName()), this);
      // A field created by hand may differ from its definition within the limits of
      // CompatibleTypes; anything else stops the open here, before data is read through the wrong
      // type.
      if (!CompatibleTypes(field->GetDataType(), def->GetDataType())) {
        DatabaseError(
            FieldTypeMismatchMessage(field->GetDisplayName(), FieldTypeName(field->GetDataType()),
                                     FieldTypeName(def->GetDataType())),
            this);
      }
      field->field_no_ = def->GetFieldNo();
      if (IsBlobType(field->GetDataType())) ++blob_field_count_;
      continue;
    }
    // Fields past this point live in the calculated area, where each has a slot of fixed size, so
    // BLOB types are refused.
    if (IsBlobType(field->GetDataType())) {
      DatabaseError(InvalidCalcTypeMessage(field->GetDisplayName()), this);
    }
    if (field->GetFieldKind() == fkLookup) {
      if (field->GetLookupDataSet() == nullptr || field->GetKeyFields().empty() ||
          field->GetLookupKeyFields().empty() || field->GetLookupResultField().empty()) {
        DatabaseError(LookupInfoMessage(field->GetDisplayName()), this);
      }
      // CalculateFields would otherwise run a Lookup on the very dataset whose record it is
      // computing.
      if (field->GetLookupDataSet() == this) DatabaseError(messages::kCircularDataLink, this);
    }
    // Slots follow one another in field order. For two calculated fields with data sizes 4 and 8,
    // the offsets are 0 and 5 and the area ends up 5 + 9 = 14 bytes long.
    field->offset_ = calc_fields_size_;
    calc_fields_size_ += field->GetDataSize() + 1;
  }
}

// ---- States ---------------------------------------------------------------------------------

void TDataSet::SetState(TDataSetState Value) {
  // Setting the current state again notifies nobody and leaves Modified as it is.
  if (state_ == Value) return;
  state_ = Value;
  modified_ = false;
  DataEvent(deUpdateState, 0);
}

TDataSetState TDataSet::SetTempState(TDataSetState Value) {
  const TDataSetState previous = state_;
  // A stack, because temporary states can nest. If an edit has Modified true when GetCalcFields
  // starts, true is saved here and RestoreState brings it back, whatever the calculation assigned.
  saved_modified_.push_back(modified_);
  ++temp_depth_;
  state_ = Value;
  modified_ = false;
  return previous;
}

void TDataSet::RestoreState(TDataSetState Value) {
  state_ = Value;
  // Without a matching SetTempState there is nothing to put back, and only the state is set.
  if (saved_modified_.empty()) return;
  modified_ = saved_modified_.back();
  saved_modified_.pop_back();
  --temp_depth_;
}

// ---- Notifications --------------------------------------------------------------------------

bool TDataSet::NotificationsSuspended() const {
  return disable_count_ > 0 || temp_depth_ > 0 || state_ == dsBlockRead;
}

void TDataSet::DataEvent(TDataEvent Event, intptr_t Info) {
  // For deFieldChange, Info carries a TField pointer. Changes in temporary states are ignored
  // here; otherwise an fkInternalCalc value assigned in OnCalcFields would start the calculation
  // again from within itself.
  if (Event == deFieldChange && temp_depth_ == 0) {
    const auto* field = reinterpret_cast<const TField*>(Info);
    const bool stored = field != nullptr && (field->GetFieldKind() == fkData ||
                                             field->GetFieldKind() == fkInternalCalc);
    if (stored) {
      // Reached for stored kinds only: assigning a calculated or lookup field does not make the
      // record count as changed.
      SetModified(true);
      const bool editing = state_ == dsEdit || state_ == dsInsert;
      // Recalculates before the data sources are notified below, so controls that react to the
      // change read up-to-date calculated values.
      if (editing && auto_calc_fields_ && calc_fields_size_ > 0) GetCalcFields(GetActiveBuffer());
    }
  }
  if (NotificationsSuspended()) {
    // Closing counts as a layout change, since the dataset may reopen with other fields. The
    // stronger event is remembered for EnableControls in place of the plain dataset change.
    const bool layout = Event == deLayoutChange || (Event == deUpdateState && state_ == dsInactive);
    if (disable_count_ > 0 && layout) enable_event_ = deLayoutChange;
    return;
  }
  NotifyDataSources(Event, Info);
}

void TDataSet::NotifyDataSources(TDataEvent Event, intptr_t Info) {
  if (data_sources_.empty()) return;
  // A copy: a handler may attach or detach data sources.
  for (TDataSource* source : std::vector<TDataSource*>(data_sources_)) {
    source->DataEvent(Event, Info);
  }
}

void TDataSet::AddDataSource(TDataSource* Source) {
  data_sources_.push_back(Source);
  // The window must fit the largest request of the attached links, so it is recomputed whenever a
  // source comes or goes.
  UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource* Source) {
  data_sources_.erase(std::remove(data_sources_.begin(), data_sources_.end(), Source),
                      data_sources_.end());
  UpdateBufferCount();
}

void TDataSet::DisableControls() {
  // Only the outermost call records the state; nested calls must not overwrite what EnableControls
  // compares against.
  if (disable_count_ == 0) {
    disable_state_ = state_;
    enable_event_ = deDataSetChange;
  }
  ++disable_count_;
}

void TDataSet::EnableControls() {
  // A surplus call is ignored, so the count never drops below 0.
  if (disable_count_ == 0) return;
  if (--disable_count_ > 0) return;
  if (disable_state_ != state_) DataEvent(deUpdateState, 0);
  // Example: disabled in dsBrowse, then closed and reopened. The states match again, so no
  // deUpdateState is sent, but the close left enable_event_ at deLayoutChange, and that is what
  // the sources receive.
  if (disable_state_ != dsInactive && state_ != dsInactive) DataEvent(enable_event_, 0);
}

bool TDataSet::IsLinkedTo(TDataSource* DataSource) {
  // Each round goes from a source to its dataset and on to that dataset's own master source. For a
  // detail whose master is this dataset, the first round sees the detail and the second returns
  // true.
  while (DataSource != nullptr) {
    TDataSet* dataset = DataSource->GetDataSet();
    if (dataset == nullptr) return false;
    if (dataset == this) return true;
    DataSource = dataset->GetDataSource();
  }
  return false;
}

// ---- Calculated fields ----------------------------------------------------------------------

void TDataSet::GetCalcFields(TRecordBuffer Buffer) {
  // With no calculated or lookup field the whole step is skipped, so OnCalcFields does not fire
  // either.
  if (calc_fields_size_ == 0) return;
  const TDataSetState previous = SetTempState(dsCalcFields);
  // Saved and restored like the state, so a nested calculation hands the outer one its buffer
  // back.
  const TRecordBuffer previous_buffer = calc_buffer_;
  calc_buffer_ = Buffer;
  try {
    CalculateFields(Buffer);
  } catch (...) {
    // State and buffer are restored on failure too; a temporary state left in force would keep
    // notifications suspended.
    calc_buffer_ = previous_buffer;
    RestoreState(previous);
    throw;
  }
  calc_buffer_ = previous_buffer;
  RestoreState(previous);
}

void TDataSet::CalculateFields(TRecordBuffer) {
  for (TField* field : *fields_) {
    if (field->GetFieldKind() != fkLookup) continue;
    TDataSet* lookup = field->GetLookupDataSet();
    if (lookup == nullptr || !lookup->GetActive()) {
      // A closed or missing lookup dataset gives an empty value instead of an error.
      field->Clear();
      continue;
    }
    // Read in dsCalcFields, so the keys come from the record being calculated, which need not be
    // the active one.
    const rtl::Variant keys = GetFieldValues(field->GetKeyFields());
    field->SetAsVariant(
        lookup->Lookup(field->GetLookupKeyFields(), keys, field->GetLookupResultField()));
  }
  // Fired after the lookup fields are filled, so a handler can build on their values.
  Fire(events_.OnCalcFields);
}

void TDataSet::InitRecord(TRecordBuffer Buffer) {
  InternalInitRecord(Buffer);
  ClearCalcFields(Buffer);
  // Set last, after InternalInitRecord has prepared the buffer, so that the flag is not
  // overwritten.
  SetBookmarkFlag(Buffer, bfInserted);
}

void TDataSet::DoOnNewRecord() {
  Fire(events_.OnNewRecord);
}

// ---- Filters, block reads, BLOBs ------------------------------------------------------------

void TDataSet::SetFiltered(bool Value) {
  filtered_ = Value;
}

void TDataSet::SetFilterText(const std::string& Value) {
  filter_text_ = Value;
}

void TDataSet::SetFilterOptions(TFilterOptions Value) {
  filter_options_ = Value;
}

void TDataSet::SetOnFilterRecord(TFilterRecordEvent Value) {
  on_filter_record_ = std::move(Value);
}

void TDataSet::SetBlockReadSize(int Value) {
  if (Value > 0) {
    CheckActive();
    // Pending edits are settled before entering. When already in dsBlockRead this is skipped, and
    // the call merely changes the size, since SetState then does nothing.
    if (state_ != dsBlockRead) CheckBrowseMode();
    block_read_size_ = Value;
    SetState(dsBlockRead);
    return;
  }
  block_read_size_ = 0;
  if (state_ != dsBlockRead) return;
  // The state must change before the event below: in dsBlockRead, DataEvent would drop it as
  // suspended.
  SetState(dsBrowse);
  DataEvent(deDataSetChange, 0);
}

void TDataSet::LeaveBlockRead() {
  if (state_ == dsBlockRead) SetBlockReadSize(0);
}

rtl::TStream* TDataSet::CreateBlobStream(TField*, TBlobStreamMode) {
  return nullptr;
}

}  // namespace btrv::data
