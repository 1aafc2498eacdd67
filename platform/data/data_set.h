// TDataSet: the framework's generic dataset, the base of every concrete dataset.
//
// The base class keeps a window of record buffers (the "ring"), the dataset state,
// fields and field definitions, the attached data sources, and the editing, bookmark,
// filter, calculated-field and control-notification protocols. A descendant supplies
// the record-level virtual operations (AllocRecordBuffer ... SetFieldData below): it
// owns the records and a cursor over them, and fills the buffers the base hands it.
//
// The buffer window. BufferCount buffers (the largest BufferCount any data link asks
// for, at least 1) hold up to BufferCount consecutive records, plus one spare buffer
// used to fetch. ActiveRecord is the index of the buffer of the current record. The
// descendant's cursor stands on one buffered record at a time; before fetching next or
// prior records the base moves it to the last or first buffered record through
// InternalSetToRecord (bfCurrent, bfInserted buffers), InternalFirst (bfBOF) or
// InternalLast (bfEOF). CursorPosChanged marks the cursor position unknown, so the
// next UpdateCursorPos repositions it on the active record.
//
// Behaviour (the framework's documented rules):
// - Open fetches from the crack before the first record: Bof is true after Open and
//   First, Eof after Last; a failed Next sets Eof, a failed Prior Bof; both are true on
//   an empty dataset. InternalFirst/InternalLast must put the cursor on the crack before
//   the first / after the last record.
// - First, Last, Next, Prior and MoveBy post or cancel pending changes first
//   (CheckBrowseMode), fire BeforeScroll before anything else and AfterScroll at the
//   end. MoveBy returns the distance moved and notifies a scroll (deDataSetScroll, the
//   number of buffers the window moved) or, when the number of buffered records
//   changed, a dataset change.
// - Resync re-reads the record the descendant's cursor stands on (callers put it there:
//   UpdateCursorPos, InternalGotoBookmark, or the write that just happened) and fills
//   the window around it, keeping its row unless rmCenter centres it. rmExact raises
//   "Record not found" when that record cannot be read; otherwise the next or prior
//   record is taken, and the dataset turns empty when there is none. A dataset change
//   event follows.
// - CheckBrowseMode raises on an inactive dataset; in dsEdit/dsInsert it runs
//   UpdateRecord and then Post when Modified, else Cancel; in dsSetKey it calls Post.
// - Edit on an empty dataset inserts. Post checks Required fields ("Field 'X' must
//   have a value") before BeforePost, calls InternalPost, returns to dsBrowse and
//   resyncs. Delete raises "Cannot perform this operation on an empty dataset"; after it
//   the window is resynced, so the next record (or the previous after the last) becomes
//   current. Cancel restores the record and resyncs.
// - InsertRecord/AppendRecord insert, assign the values to the fields in field order
//   (fewer values leave the other fields as OnNewRecord left them) and post through
//   InternalAddRecord.
// - RecordCount and RecNo of the base are -1.
// - DisableControls counts; while the count is above 0 no data source is notified;
//   the EnableControls that brings it to 0 notifies deUpdateState when the state
//   changed meanwhile, and then a dataset change (a layout change when one was
//   suppressed), unless the dataset is or was inactive.
// - BlockReadSize above 0 enters dsBlockRead, 0 leaves it; Edit, Insert, Append and
//   Delete leave it first. Data sources are not notified in dsBlockRead.
// - IsLinkedTo(Source) follows Source's dataset's GetDataSource up the chain and is
//   true when it reaches this dataset.
//
// Choices where the documentation is unclear:
// - Post in dsSetKey (and Cancel in dsSetKey) returns to dsBrowse and notifies a
//   dataset change, so controls show the record again instead of the key.
// - Leaving dsBlockRead notifies a dataset change, since controls missed the scrolls.
// - SetTempState saves Modified and RestoreState puts it back, so values assigned in a
//   temporary state (calculating fields, editing a key record) do not change whether a
//   pending edit is posted. Nothing is notified to data sources in temporary states.
// - OnPostError, OnEditError and OnDeleteError receive every rtl::Exception raised by
//   the operation (not only EDatabaseError), so a descendant's own errors reach them;
//   daFail re-raises, daAbort raises EAbort, daRetry runs the operation again.
// - The base FindRecord moves (First/Last when restarting, else Next/Prior) and then
//   steps on in the same direction until OnFilterRecord (when set) accepts the record
//   in browse state; the result and Found tell whether one was accepted.
// - The base Locate and Lookup scan from the first record. A record matches when each
//   key field matches its value: text fields compare as text (loCaseInsensitive
//   ignores case, loPartialKey matches a leading part), other fields compare by value
//   (Null matches only Null). Locate leaves the cursor on the match, or where it was
//   when there is none; Lookup always leaves it where it was. Both fire no scroll
//   events of their own besides Locate's BeforeScroll/AfterScroll around a move.
// - Calculated and lookup fields (and fkInternalCalc ones) each get a slot of
//   DataSize + 1 bytes in the calculated-field area (CalcFieldsSize in all), starting
//   at the field's Offset.
// - A descendant's destructor must close the dataset (SetActive(false)) while its own
//   overrides still exist; the base destructor cannot reach them.
//
// Ownership: the dataset owns its TFields and TFieldDefs objects, its default fields
// (destroyed on close) and every field still attached when it is destroyed, and the
// ring's buffers (through AllocRecordBuffer/FreeRecordBuffer). Data sources are not
// owned; they are detached when either side is destroyed. Bookmarks returned by
// GetBookmark belong to the caller until FreeBookmark. Not thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/data/db_error.h"
#include "platform/data/db_types.h"
#include "platform/data/field_defs.h"
#include "platform/data/fields.h"
#include "platform/rtl/classes.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/var_rec.h"
#include "platform/rtl/variant.h"

namespace btrv::data {

class TDataSet;
class TDataSource;
class TDataLink;

using TDataSetNotifyEvent = std::function<void(TDataSet* DataSet)>;
using TDataSetErrorEvent =
    std::function<void(TDataSet* DataSet, rtl::Exception& E, TDataAction& Action)>;
using TFilterRecordEvent = std::function<void(TDataSet* DataSet, bool& Accept)>;

class TDataSet : public rtl::TComponent {
 public:
  explicit TDataSet(rtl::TComponent* AOwner);
  ~TDataSet() override;
  std::string ClassName() const override { return "TDataSet"; }

  // ---- Opening and closing ----------------------------------------------------------

  bool GetActive() const { return state_ != dsInactive && state_ != dsOpening; }
  // While the component is being read from a stream the value is kept and applied by
  // Loaded. Opening: BeforeOpen, InternalOpen (the descendant creates and binds fields,
  // see CreateFields/BindFields), the window is filled, dsBrowse, AfterOpen, and
  // AfterScroll when there is a record. A failing open leaves the dataset inactive.
  // Closing: BeforeClose, dsInactive, InternalClose, AfterClose (the events are skipped
  // while the component is being destroyed).
  void SetActive(bool Value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  TDataSetState GetState() const { return state_; }
  bool GetModified() const { return modified_; }
  // "Cannot perform this operation on a closed dataset".
  void CheckActive() const;
  // "Cannot perform this operation on an open dataset".
  void CheckInactive() const;

  // ---- Fields -----------------------------------------------------------------------

  TFields* GetFields() const { return fields_.get(); }
  TFieldDefs* GetFieldDefs() const { return field_defs_.get(); }
  int GetFieldCount() const { return fields_->GetCount(); }
  // Case-insensitive. FieldByName raises "Field 'X' not found" (with this dataset's name).
  TField* FieldByName(const std::string& FieldName) const;
  TField* FindField(const std::string& FieldName) const;
  TField* FieldByNumber(int FieldNo) const { return fields_->FieldByNumber(FieldNo); }
  std::vector<std::string> GetFieldNames() const { return fields_->GetFieldNames(); }
  // The fields named in a ";"-separated list, in its order; raises for a missing one.
  void GetFieldList(std::vector<TField*>& List, const std::string& FieldNames) const;
  // One name: that field's value; several: a variant array of their values.
  rtl::Variant GetFieldValues(const std::string& FieldNames) const;
  void SetFieldValues(const std::string& FieldNames, const rtl::Variant& Value);
  // True while the open dataset uses fields it created from its definitions.
  bool GetDefaultFields() const { return default_fields_; }
  int GetBlobFieldCount() const { return blob_field_count_; }
  // Bytes of the calculated-field area of a record buffer (see the class comment).
  int GetCalcFieldsSize() const { return calc_fields_size_; }
  // Recalculate calculated fields whenever a data field changes during editing.
  bool GetAutoCalcFields() const { return auto_calc_fields_; }
  void SetAutoCalcFields(bool Value) { auto_calc_fields_ = Value; }

  // ---- Navigation -------------------------------------------------------------------

  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  int MoveBy(int Distance);
  bool GetBof() const { return bof_; }
  bool GetEof() const { return eof_; }
  bool IsEmpty() const { return record_count_ == 0; }
  // CheckBrowseMode, InternalRefresh, resync, AfterRefresh.
  void Refresh();
  void Resync(TResyncMode Mode);
  void CursorPosChanged() { current_record_ = -1; }
  void UpdateCursorPos();
  virtual int GetRecordCount() { return -1; }
  virtual int GetRecNo() { return -1; }
  virtual void SetRecNo(int Value) { (void)Value; }
  bool GetFound() const { return found_; }
  bool FindFirst() { return FindRecord(true, true); }
  bool FindNext() { return FindRecord(false, true); }
  bool FindLast() { return FindRecord(true, false); }
  bool FindPrior() { return FindRecord(false, false); }
  // KeyValues: the value for one key field, a variant array for several.
  virtual bool Locate(const std::string& KeyFields, const rtl::Variant& KeyValues,
                      TLocateOptions Options);
  // Null when no record matches.
  virtual rtl::Variant Lookup(const std::string& KeyFields, const rtl::Variant& KeyValues,
                              const std::string& ResultFields);

  // ---- Editing ----------------------------------------------------------------------

  void Edit();
  void Insert();
  void Append();
  virtual void Post();
  virtual void Cancel();
  void Delete();
  void InsertRecord(const rtl::ArrayOfConst& Values);
  void AppendRecord(const rtl::ArrayOfConst& Values);
  // Assigns Values to the fields in field order (the dataset must be editing; a nil
  // pointer value clears its field), with the controls disabled meanwhile.
  void SetFields(const rtl::ArrayOfConst& Values);
  // Clears every data field of the record being edited (keeping its bookmark).
  void ClearFields();
  // Lets the controls write their pending values (deUpdateRecord); raises "Dataset not
  // in edit or insert mode" outside dsEdit, dsInsert and dsSetKey.
  void UpdateRecord();
  void CheckBrowseMode();
  virtual bool GetCanModify() { return true; }

  // ---- Bookmarks --------------------------------------------------------------------

  // A copy of the active record's bookmark (BookmarkSize bytes) owned by the caller
  // until FreeBookmark; nullptr when no record is current.
  TBookmark GetBookmark();
  // CheckBrowseMode, BeforeScroll, InternalGotoBookmark, resync centred and exact,
  // AfterScroll. nullptr does nothing.
  void GotoBookmark(TBookmark Bookmark);
  void FreeBookmark(TBookmark Bookmark);
  // The base knows no bookmarks: false, and 0.
  virtual bool BookmarkValid(TBookmark Bookmark);
  virtual int CompareBookmarks(TBookmark Bookmark1, TBookmark Bookmark2);
  // The active record's bookmark bytes ("" when none); assigning goes there.
  TBookmarkStr GetBookmarkStr();
  void SetBookmarkStr(const TBookmarkStr& Value);
  int GetBookmarkSize() const { return bookmark_size_; }

  // ---- Filters ----------------------------------------------------------------------

  const std::string& GetFilter() const { return filter_text_; }
  void SetFilter(const std::string& Value) { SetFilterText(Value); }
  bool GetFiltered() const { return filtered_; }
  // The base stores the value; descendants apply it.
  virtual void SetFiltered(bool Value);
  TFilterOptions GetFilterOptions() const { return filter_options_; }
  virtual void SetFilterOptions(TFilterOptions Value);
  const TFilterRecordEvent& GetOnFilterRecord() const { return on_filter_record_; }
  virtual void SetOnFilterRecord(TFilterRecordEvent Value);

  // ---- Block reads ------------------------------------------------------------------

  int GetBlockReadSize() const { return block_read_size_; }
  // See the class comment; entering raises on an inactive dataset.
  virtual void SetBlockReadSize(int Value);

  // ---- Controls ---------------------------------------------------------------------

  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return disable_count_ > 0; }
  bool IsLinkedTo(TDataSource* DataSource);
  // The data source this dataset takes its master values from; none in the base.
  virtual TDataSource* GetDataSource() { return nullptr; }

  // ---- Field values and BLOBs (called by the fields) --------------------------------

  // The native value of Field in the buffer of the current state; false for null or
  // when there is no record. Buffer nullptr only asks.
  virtual bool GetFieldData(TField* Field, void* Buffer) = 0;
  // The text of a text field as it stands in the buffer of the current state, handed
  // over without a copy when the dataset can: Text is then valid until that buffer
  // changes. It must be the very text GetFieldData writes (before the field's own cut);
  // a descendant that changes what GetFieldData reads overrides this too. The base
  // answers tfUnavailable, and the field reads through GetFieldData.
  virtual TFieldTextRead GetFieldText(TField* Field, std::string_view& Text) {
    (void)Field, (void)Text;
    return TFieldTextRead::tfUnavailable;
  }
  // Stores the native value (nullptr = null) in the buffer of the current state and
  // notifies deFieldChange for Field.
  virtual void SetFieldData(TField* Field, const void* Buffer) = 0;
  // A stream over Field's content in the active record, owned by the caller. The base
  // has none and returns nullptr.
  virtual rtl::TStream* CreateBlobStream(TField* Field, TBlobStreamMode Mode);
  // Frees what a descendant keeps open for Field's streams; nothing in the base.
  virtual void CloseBlob(TField* Field) { (void)Field; }

  // ---- Events -----------------------------------------------------------------------

  void SetBeforeOpen(TDataSetNotifyEvent Value) { events_.BeforeOpen = std::move(Value); }
  const TDataSetNotifyEvent& GetBeforeOpen() const { return events_.BeforeOpen; }
  void SetAfterOpen(TDataSetNotifyEvent Value) { events_.AfterOpen = std::move(Value); }
  const TDataSetNotifyEvent& GetAfterOpen() const { return events_.AfterOpen; }
  void SetBeforeClose(TDataSetNotifyEvent Value) { events_.BeforeClose = std::move(Value); }
  const TDataSetNotifyEvent& GetBeforeClose() const { return events_.BeforeClose; }
  void SetAfterClose(TDataSetNotifyEvent Value) { events_.AfterClose = std::move(Value); }
  const TDataSetNotifyEvent& GetAfterClose() const { return events_.AfterClose; }
  void SetBeforeInsert(TDataSetNotifyEvent Value) { events_.BeforeInsert = std::move(Value); }
  const TDataSetNotifyEvent& GetBeforeInsert() const { return events_.BeforeInsert; }
  void SetAfterInsert(TDataSetNotifyEvent Value) { events_.AfterInsert = std::move(Value); }
  const TDataSetNotifyEvent& GetAfterInsert() const { return events_.AfterInsert; }
  void SetBeforeEdit(TDataSetNotifyEvent Value) { events_.BeforeEdit = std::move(Value); }
  const TDataSetNotifyEvent& GetBeforeEdit() const { return events_.BeforeEdit; }
  void SetAfterEdit(TDataSetNotifyEvent Value) { events_.AfterEdit = std::move(Value); }
  const TDataSetNotifyEvent& GetAfterEdit() const { return events_.AfterEdit; }
  void SetBeforePost(TDataSetNotifyEvent Value) { events_.BeforePost = std::move(Value); }
  const TDataSetNotifyEvent& GetBeforePost() const { return events_.BeforePost; }
  void SetAfterPost(TDataSetNotifyEvent Value) { events_.AfterPost = std::move(Value); }
  const TDataSetNotifyEvent& GetAfterPost() const { return events_.AfterPost; }
  void SetBeforeCancel(TDataSetNotifyEvent Value) { events_.BeforeCancel = std::move(Value); }
  const TDataSetNotifyEvent& GetBeforeCancel() const { return events_.BeforeCancel; }
  void SetAfterCancel(TDataSetNotifyEvent Value) { events_.AfterCancel = std::move(Value); }
  const TDataSetNotifyEvent& GetAfterCancel() const { return events_.AfterCancel; }
  void SetBeforeDelete(TDataSetNotifyEvent Value) { events_.BeforeDelete = std::move(Value); }
  const TDataSetNotifyEvent& GetBeforeDelete() const { return events_.BeforeDelete; }
  void SetAfterDelete(TDataSetNotifyEvent Value) { events_.AfterDelete = std::move(Value); }
  const TDataSetNotifyEvent& GetAfterDelete() const { return events_.AfterDelete; }
  void SetBeforeScroll(TDataSetNotifyEvent Value) { events_.BeforeScroll = std::move(Value); }
  const TDataSetNotifyEvent& GetBeforeScroll() const { return events_.BeforeScroll; }
  void SetAfterScroll(TDataSetNotifyEvent Value) { events_.AfterScroll = std::move(Value); }
  const TDataSetNotifyEvent& GetAfterScroll() const { return events_.AfterScroll; }
  void SetAfterRefresh(TDataSetNotifyEvent Value) { events_.AfterRefresh = std::move(Value); }
  const TDataSetNotifyEvent& GetAfterRefresh() const { return events_.AfterRefresh; }
  void SetOnCalcFields(TDataSetNotifyEvent Value) { events_.OnCalcFields = std::move(Value); }
  const TDataSetNotifyEvent& GetOnCalcFields() const { return events_.OnCalcFields; }
  void SetOnNewRecord(TDataSetNotifyEvent Value) { events_.OnNewRecord = std::move(Value); }
  const TDataSetNotifyEvent& GetOnNewRecord() const { return events_.OnNewRecord; }
  void SetOnDeleteError(TDataSetErrorEvent Value) { events_.OnDeleteError = std::move(Value); }
  const TDataSetErrorEvent& GetOnDeleteError() const { return events_.OnDeleteError; }
  void SetOnEditError(TDataSetErrorEvent Value) { events_.OnEditError = std::move(Value); }
  const TDataSetErrorEvent& GetOnEditError() const { return events_.OnEditError; }
  void SetOnPostError(TDataSetErrorEvent Value) { events_.OnPostError = std::move(Value); }
  const TDataSetErrorEvent& GetOnPostError() const { return events_.OnPostError; }

 protected:
  // ---- Record-level operations a descendant supplies --------------------------------

  // A new record buffer (uninitialised) and its release; FreeRecordBuffer sets the
  // reference to nullptr.
  virtual TRecordBuffer AllocRecordBuffer() = 0;
  virtual void FreeRecordBuffer(TRecordBuffer& Buffer) = 0;
  // Bookmark bytes (BookmarkSize) and flag of a buffer.
  virtual void GetBookmarkData(TRecordBuffer Buffer, void* Data) = 0;
  virtual void SetBookmarkData(TRecordBuffer Buffer, const void* Data) = 0;
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer Buffer) = 0;
  virtual void SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) = 0;
  // Fetches the record at, after or before the cursor into Buffer and moves the cursor
  // onto it; grBOF/grEOF at the ends. DoCheck asks errors to be raised rather than
  // reported as grError.
  virtual TGetResult GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) = 0;
  virtual int GetRecordSize() = 0;
  // Writes the record in Buffer as a new record (InsertRecord/AppendRecord).
  virtual void InternalAddRecord(TRecordBuffer Buffer, bool Append) = 0;
  virtual void InternalClose() = 0;
  // Deletes the cursor's record (the cursor stands on the active record).
  virtual void InternalDelete() = 0;
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual void InternalGotoBookmark(const void* Bookmark) = 0;
  virtual void InternalSetToRecord(TRecordBuffer Buffer) = 0;
  // Hands the exception being handled to the application (the base: Application's
  // HandleException).
  virtual void InternalHandleException();
  virtual void InternalInitFieldDefs() = 0;
  virtual void InternalInitRecord(TRecordBuffer Buffer) = 0;
  virtual void InternalOpen() = 0;
  // Writes the active buffer: a new record in dsInsert, the cursor's record in dsEdit;
  // afterwards the cursor stands on the written record.
  virtual void InternalPost() = 0;
  virtual bool IsCursorOpen() = 0;
  // Optional hooks; the base does nothing.
  virtual void InternalCancel() {}
  virtual void InternalEdit() {}
  virtual void InternalInsert() {}
  virtual void InternalRefresh() {}

  // ---- Hooks with base behaviour ----------------------------------------------------

  // Base: store the text.
  virtual void SetFilterText(const std::string& Value);
  // See the class comment.
  virtual bool FindRecord(bool Restart, bool GoForward);
  // Notifications: updates Modified and calculated fields for deFieldChange, then
  // passes the event to the data sources unless they are suspended.
  virtual void DataEvent(TDataEvent Event, intptr_t Info);
  // InternalInitRecord, ClearCalcFields, flag bfInserted.
  virtual void InitRecord(TRecordBuffer Buffer);
  // Clears the calculated-field area of Buffer; the base does nothing (it does not know
  // the buffer layout).
  virtual void ClearCalcFields(TRecordBuffer Buffer) { (void)Buffer; }
  // With calculated or lookup fields: in the temporary state dsCalcFields with
  // CalcBuffer = Buffer, CalculateFields. Descendants call it after each fetch.
  virtual void GetCalcFields(TRecordBuffer Buffer);
  // Fills the lookup fields from their lookup datasets, then OnCalcFields.
  virtual void CalculateFields(TRecordBuffer Buffer);
  virtual void DoOnNewRecord();
  // Opens the dataset when Active was read as true from a stream.
  void Loaded() override;

  // ---- Services for descendants -----------------------------------------------------

  // Changes the state and notifies deUpdateState; Modified becomes false.
  void SetState(TDataSetState Value);
  // A state for the caller's own duration, without notification; returns the state to
  // hand back to RestoreState (pair them, also on failure).
  TDataSetState SetTempState(TDataSetState Value);
  void RestoreState(TDataSetState Value);
  void SetModified(bool Value) { modified_ = Value; }
  void SetBookmarkSize(int Value) { bookmark_size_ = Value; }
  // Creates a field for every definition (the default fields, owned by this dataset).
  void CreateFields();
  // Binding: data fields to their definitions (FieldNo; a missing or incompatible
  // definition raises), offsets of the calculated area, CalcFieldsSize and
  // BlobFieldCount. Unbinding resets them.
  void BindFields(bool Binding);
  // Frees the default fields.
  void DestroyFields();
  void DoBeforeScroll();
  void DoAfterScroll();
  TRecordBuffer GetActiveBuffer() const {
    return buffers_.empty() ? nullptr : buffers_[static_cast<size_t>(active_record_)];
  }
  // The buffer whose calculated fields are being computed (valid in dsCalcFields).
  TRecordBuffer GetCalcBuffer() const { return calc_buffer_; }
  int GetBufferCount() const { return buffer_count_; }
  // The buffer of the current record within the window, 0-based.
  int GetActiveRecord() const { return active_record_; }
  // Buffered records in the window.
  int GetBufferedRecordCount() const { return record_count_; }
  TRecordBuffer GetBuffer(int Index) const;
  // True when a record is current in a state where it has a bookmark.
  bool BookmarkAvailable();

 private:
  friend class TField;
  friend class TFieldDefs;
  friend class TDataSource;
  friend class TDataLink;
  struct Events {
    TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose, BeforeInsert, AfterInsert,
        BeforeEdit, AfterEdit, BeforePost, AfterPost, BeforeCancel, AfterCancel, BeforeDelete,
        AfterDelete, BeforeScroll, AfterScroll, AfterRefresh, OnCalcFields, OnNewRecord;
    TDataSetErrorEvent OnDeleteError, OnEditError, OnPostError;
  };

  // Opening and closing.
  void UpdateFieldDefs();
  void OpenCursor();
  void CloseCursor();
  void Fire(const TDataSetNotifyEvent& Event);
  // The ring.
  void SetBufferCount(int Value);
  void UpdateBufferCount();
  void FreeBuffers();
  void ClearBuffers();
  void ActivateBuffers();
  void SetCurrentRecord(int Index);
  bool GetNextRecord();
  bool GetPriorRecord();
  int GetNextRecords();
  int GetPriorRecords();
  bool FetchCurrent(TRecordBuffer Buffer, bool DoCheck);
  // Moves the buffer at From to position To, shifting those between.
  void MoveBuffer(int From, int To);
  // Navigation bodies without the scroll events (also used by the scans).
  void DoFirst() { DoEnd(true); }
  void DoLast() { DoEnd(false); }
  // Clears the window and fills it from the first (Start) or the last record.
  void DoEnd(bool Start);
  int DoMoveBy(int Distance);
  // DoMoveBy unless the move would leave the end it stands at (Eof forward, Bof back).
  int StepBy(int Distance);
  // Editing.
  void BeginInsertAppend();
  void PrepareInsertBuffer();
  void PrepareAppendBuffer();
  void EndInsertAppend();
  void AddRecord(const rtl::ArrayOfConst& Values, bool Append);
  void CheckRequiredFields();
  void CheckCanModify();
  void LeaveBlockRead();
  void ReturnFromKeyState();
  void CheckOperation(const std::function<void()>& Operation, const TDataSetErrorEvent& ErrorEvent);
  void FinishEditing();
  // Notification.
  bool NotificationsSuspended() const;
  void NotifyDataSources(TDataEvent Event, intptr_t Info);
  void AddDataSource(TDataSource* Source);
  void RemoveDataSource(TDataSource* Source);
  // Scanning for Locate, Lookup and FindRecord.
  bool MatchesKeys(const std::vector<TField*>& Fields, const rtl::Variant& KeyValues,
                   TLocateOptions Options) const;
  bool ScanFor(const std::vector<TField*>& Fields, const rtl::Variant& KeyValues,
               TLocateOptions Options);
  void RestorePosition(TBookmark Bookmark);
  // RestorePosition ignoring its errors, then FreeBookmark.
  void RestoreAfterFailure(TBookmark Bookmark);
  // Runs Body with the controls disabled and a bookmark of the current record (nullptr
  // when there is none), which it frees afterwards; a failing Body is answered by going
  // back to the bookmark before the error passes on.
  void Scan(const std::function<void(TBookmark Start)>& Body);
  bool AcceptedByFilterEvent();

  std::unique_ptr<TFields> fields_;
  std::unique_ptr<TFieldDefs> field_defs_;
  std::vector<TDataSource*> data_sources_;
  Events events_;
  TFilterRecordEvent on_filter_record_;

  // The ring: buffer_count_ window buffers plus one spare while open.
  std::vector<TRecordBuffer> buffers_;
  int buffer_count_ = 0;
  int record_count_ = 0;
  int active_record_ = 0;
  int current_record_ = -1;
  bool bof_ = true;
  bool eof_ = true;
  TRecordBuffer calc_buffer_ = nullptr;

  TDataSetState state_ = dsInactive;
  bool cursor_open_ = false;  // between a successful InternalOpen and CloseCursor
  bool modified_ = false;
  std::vector<bool> saved_modified_;  // one per temporary state in force
  int temp_depth_ = 0;
  bool default_fields_ = false;
  bool streamed_active_ = false;
  bool auto_calc_fields_ = true;
  bool found_ = false;
  int calc_fields_size_ = 0;
  int blob_field_count_ = 0;
  int bookmark_size_ = 0;
  std::string filter_text_;
  bool filtered_ = false;
  TFilterOptions filter_options_;
  int block_read_size_ = 0;
  int disable_count_ = 0;
  TDataSetState disable_state_ = dsInactive;
  TDataEvent enable_event_ = deDataSetChange;
};

}  // namespace btrv::data

namespace btrv {
using namespace data;
}
