// TDataSet: editing, posting, cancelling and deleting records.
#include "platform/data/data_set.h"

namespace btrv::data {

namespace {

bool IsEditMode(TDataSetState State) {
  return State == dsEdit || State == dsInsert || State == dsSetKey;
}

}  // namespace

void TDataSet::CheckCanModify() {
  if (!GetCanModify()) DatabaseError(messages::kDataSetReadOnly, this);
}

// Runs a storage operation until it succeeds or the error handler gives up. An action other than
// daFail or daAbort goes round the loop again, so Operation must be repeatable after a failure.
void TDataSet::CheckOperation(const std::function<void()>& Operation,
                              const TDataSetErrorEvent& ErrorEvent) {
  for (;;) {
    try {
      // Repeated on each attempt, since the failed operation or the handler may have moved the
      // cursor off the active record.
      UpdateCursorPos();
      Operation();
      return;
    } catch (rtl::EAbort&) {
      throw;
    } catch (rtl::Exception& error) {
      // With no handler, or one that leaves the action alone, the original error is rethrown.
      // daAbort replaces it with EAbort, which enclosing CheckOperation calls pass on without
      // asking their handlers.
      TDataAction action = daFail;
      if (ErrorEvent) ErrorEvent(this, error, action);
      if (action == daFail) throw;
      if (action == daAbort) throw rtl::EAbort();
    }
  }
}

void TDataSet::CheckRequiredFields() {
  for (TField* field : *fields_) {
    if (field->GetRequired() && !field->GetReadOnly() && field->GetFieldKind() == fkData &&
        field->GetIsNull()) {
      // Focus moves before the raise, so the user lands on the first empty required field; later
      // ones are not examined.
      field->FocusControl();
      DatabaseError(FieldRequiredMessage(field->GetDisplayName()));
    }
  }
}

void TDataSet::UpdateRecord() {
  if (!IsEditMode(state_)) DatabaseError(messages::kNotEditing, this);
  DataEvent(deUpdateRecord, 0);
}

// Settles pending work before navigation or a new edit. If Post raises, the exception also stops
// the caller, so the record being edited is not left behind.
void TDataSet::CheckBrowseMode() {
  CheckActive();
  DataEvent(deCheckBrowseMode, 0);
  switch (state_) {
    case dsEdit:
    case dsInsert:
      // Must run before modified_ is read: a change made during this event then leads to Post
      // instead of being cancelled.
      UpdateRecord();
      if (modified_) {
        Post();
      } else {
        Cancel();
      }
      break;
    case dsSetKey:
      Post();
      break;
    default:
      break;
  }
}

void TDataSet::ReturnFromKeyState() {
  SetState(dsBrowse);
  DataEvent(deDataSetChange, 0);
}

// ---- Edit -----------------------------------------------------------------------------------

void TDataSet::Edit() {
  // dsSetKey is not let through here; CheckBrowseMode below ends it first.
  if (state_ == dsEdit || state_ == dsInsert) return;
  CheckActive();
  LeaveBlockRead();
  CheckBrowseMode();
  if (record_count_ == 0) {
    Insert();
    return;
  }
  CheckCanModify();
  Fire(events_.BeforeEdit);
  // The state is still dsBrowse here, so a failure leaves the dataset browsing and AfterEdit does
  // not fire.
  CheckOperation([this] { InternalEdit(); }, events_.OnEditError);
  GetCalcFields(GetActiveBuffer());
  SetState(dsEdit);
  DataEvent(deRecordChange, 0);
  Fire(events_.AfterEdit);
}

// ---- Insert and append ----------------------------------------------------------------------

void TDataSet::BeginInsertAppend() {
  CheckActive();
  LeaveBlockRead();
  // A pending edit is posted or cancelled first, because the Prepare methods rearrange the window
  // that holds it.
  CheckBrowseMode();
  CheckCanModify();
  Fire(events_.BeforeInsert);
  DoBeforeScroll();
}

void TDataSet::PrepareInsertBuffer() {
  // Read before MoveBuffer, which puts a different buffer in the active slot.
  const TBookmarkStr before = GetBookmarkStr();
  // Brings the free buffer into the active slot and shifts later rows down: with A B C and B
  // active, the window becomes A, new, B, C. If only three rows fit, the count stays at 3 and C's
  // buffer becomes the spare.
  MoveBuffer(record_count_, active_record_);
  const TRecordBuffer buffer = GetActiveBuffer();
  InitRecord(buffer);
  if (record_count_ == 0 || before.empty()) {
    // With no bookmark to stand before, the flag makes SetCurrentRecord go to the start through
    // InternalFirst.
    SetBookmarkFlag(buffer, bfBOF);
  } else {
    // The new record stands before the current one: cancelling returns there.
    SetBookmarkData(buffer, before.data());
  }
  if (record_count_ < buffer_count_) ++record_count_;
  CursorPosChanged();
}

void TDataSet::PrepareAppendBuffer() {
  ClearBuffers();
  const TRecordBuffer buffer = buffers_[0];
  InitRecord(buffer);
  // The flag sends the cursor to the end through InternalLast, so GetPriorRecords fetches the last
  // existing records.
  SetBookmarkFlag(buffer, bfEOF);
  // Counting the new record first protects it: fetches go into buffers_[record_count_], which
  // would otherwise be its own buffer. With three rows and two earlier records found, it ends at
  // index 2.
  record_count_ = 1;
  bof_ = false;
  GetPriorRecords();
}

void TDataSet::EndInsertAppend() {
  SetState(dsInsert);
  try {
    DoOnNewRecord();
  } catch (...) {
    // The cursor must be back at the place the new record was opened from, because Resync rebuilds
    // the window around the cursor and so drops the new record.
    UpdateCursorPos();
    SetState(dsBrowse);
    Resync(TResyncMode{});
    throw;
  }
  // Cleared after DoOnNewRecord, so defaults filled in there do not count as edits.
  // CheckBrowseMode then cancels an untouched new record instead of posting it.
  modified_ = false;
  DataEvent(deDataSetChange, 0);
  Fire(events_.AfterInsert);
  DoAfterScroll();
}

void TDataSet::Insert() {
  BeginInsertAppend();
  PrepareInsertBuffer();
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::Append() {
  BeginInsertAppend();
  PrepareAppendBuffer();
  InternalInsert();
  EndInsertAppend();
}

// Inserts and stores in one call. Unlike Post, an error that leaves the try block discards the new
// record and returns to browsing.
void TDataSet::AddRecord(const rtl::ArrayOfConst& Values, bool Append) {
  BeginInsertAppend();
  if (Append) {
    PrepareAppendBuffer();
  } else {
    PrepareInsertBuffer();
  }
  InternalInsert();
  SetState(dsInsert);
  try {
    DoOnNewRecord();
    SetFields(Values);
    CheckRequiredFields();
    Fire(events_.BeforePost);
    const TRecordBuffer buffer = GetActiveBuffer();
    CheckOperation([this, buffer, Append] { InternalAddRecord(buffer, Append); },
                   events_.OnPostError);
  } catch (...) {
    UpdateCursorPos();
    SetState(dsBrowse);
    Resync(TResyncMode{});
    throw;
  }
  SetState(dsBrowse);
  Resync(TResyncMode{});
  Fire(events_.AfterPost);
  DoAfterScroll();
}

void TDataSet::InsertRecord(const rtl::ArrayOfConst& Values) {
  AddRecord(Values, false);
}

void TDataSet::AppendRecord(const rtl::ArrayOfConst& Values) {
  AddRecord(Values, true);
}

void TDataSet::SetFields(const rtl::ArrayOfConst& Values) {
  DisableControls();
  try {
    // Values go to fields by position; a shorter list leaves the remaining fields as they were.
    for (int i = 0; i < Values.Count(); ++i) fields_->GetField(i)->AssignValue(Values[i]);
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
}

void TDataSet::ClearFields() {
  if (!IsEditMode(state_)) DatabaseError(messages::kNotEditing, this);
  if (state_ == dsSetKey) {
    for (TField* field : *fields_) {
      if (field->GetFieldKind() == fkData) field->Clear();
    }
    return;
  }
  const TRecordBuffer buffer = GetActiveBuffer();
  // Bookmark and flag are saved around InternalInitRecord and written back, so that the blanked
  // buffer still identifies the same record.
  TBookmarkStr bookmark(static_cast<size_t>(bookmark_size_), '\0');
  const TBookmarkFlag flag = GetBookmarkFlag(buffer);
  GetBookmarkData(buffer, bookmark.data());
  InternalInitRecord(buffer);
  SetBookmarkData(buffer, bookmark.data());
  SetBookmarkFlag(buffer, flag);
  GetCalcFields(buffer);
  SetModified(true);
  DataEvent(deRecordChange, 0);
}

// ---- Post, cancel, delete -------------------------------------------------------------------

void TDataSet::Post() {
  // Also serves as the state check: it raises unless the dataset is in an edit mode.
  UpdateRecord();
  if (state_ == dsSetKey) {
    ReturnFromKeyState();
    return;
  }
  DataEvent(deCheckBrowseMode, 0);
  CheckRequiredFields();
  Fire(events_.BeforePost);
  // If this raises, FinishEditing is skipped and the record stays in edit or insert state with its
  // values, ready to be corrected.
  CheckOperation([this] { InternalPost(); }, events_.OnPostError);
  FinishEditing();
  Fire(events_.AfterPost);
}

void TDataSet::FinishEditing() {
  // Must precede Resync: in dsInsert, GetNextRecord may ask for the current record instead of the
  // next, which would put the same record in the window twice.
  SetState(dsBrowse);
  Resync(TResyncMode{});
}

void TDataSet::Cancel() {
  switch (state_) {
    case dsSetKey:
      ReturnFromKeyState();
      return;
    case dsEdit:
    case dsInsert:
      break;
    default:
      return;
  }
  DataEvent(deCheckBrowseMode, 0);
  Fire(events_.BeforeCancel);
  // Resync starts from the cursor, so this decides where the user lands. For an insert, that is
  // the record whose bookmark the new buffer carries.
  UpdateCursorPos();
  InternalCancel();
  FinishEditing();
  Fire(events_.AfterCancel);
}

void TDataSet::Delete() {
  CheckActive();
  // A new record is not stored yet, so deleting it means cancelling it.
  if (state_ == dsInsert || state_ == dsSetKey) {
    Cancel();
    return;
  }
  if (record_count_ == 0) DatabaseError(messages::kDataSetEmpty, this);
  LeaveBlockRead();
  DataEvent(deCheckBrowseMode, 0);
  Fire(events_.BeforeDelete);
  DoBeforeScroll();
  CheckOperation([this] { InternalDelete(); }, events_.OnDeleteError);
  // With the record gone, Resync settles on the next record, or on the prior one if there is none.
  FinishEditing();
  Fire(events_.AfterDelete);
  DoAfterScroll();
}

}  // namespace btrv::data
