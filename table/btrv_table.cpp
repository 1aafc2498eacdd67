// TBTRVTable: construction, assignment, properties, database binding, record buffers,
// opening and closing, statistics, index definitions, the status check.
//
// Also here because opening and closing need them: SetIndexName,
// AllocKeyBuffers/FreeKeyBuffers, SetLockFlags.
#include "table/btrv_table.h"

#include <algorithm>
#include <cstring>

#include "create/analysis_report.h"
#include "create/create_request.h"
#include "create/file_layout.h"
#include "engine/btrv_api.h"
#include "engine/protocol.h"
#include "filter/db_filter.h"
#include "filter/extended_filter.h"
#include "platform/rtl/application.h"
#include "platform/rtl/files.h"
#include "platform/rtl/properties.h"
#include "record/record_codec.h"
#include "table/default_database.h"
#include "table/read_ahead.h"

namespace btrv {

using namespace protocol;

namespace {

// Indexed directly by TBtrieveStatusType, so the order here has to follow the enumeration.
// StatusMessage and BtrieveStatusTypeName both read it, and the texts reach the user in exception
// messages.
constexpr const char* kStatusTypeNames[] = {
    "Open",
    "Close",
    "SetPercent",
    "GetPercent",
    "Delete",
    "UpdateFixedPortion",
    "UpdateTotalBLOBRecord",
    "Insert",
    "Update",
    "Unlock",
    "GetDirect",
    "First",
    "Last",
    "Next",
    "NextExtended",
    "Prior",
    "PriorExtended",
    "GetStatus",
    "CreateTable",
    "GotoKey",
    "GetEqual",
    "GetEqualEx",
    "GetDirectChunk",
    "UpdateChunk",
    "Girst",
};
// Catches a status type added or removed at the end without its name here. It compares counts
// only, so two swapped entries would still compile and give wrong messages.
static_assert(std::size(kStatusTypeNames) == bstGirst + 1);

// Stat is asked for this much the first time; 22 (more keys than fit) is no error.
constexpr uint16_t kStatBufferSize = 1920;

// The framework events a table publishes.
void CopyPublishedEvents(const TDataSet& From, TDataSet& To) {
  // OnFilterRecord and OnConvertCP are not copied here; Assign sets them itself right after this
  // call.
  To.SetBeforeOpen(From.GetBeforeOpen());
  To.SetAfterOpen(From.GetAfterOpen());
  To.SetBeforeClose(From.GetBeforeClose());
  To.SetAfterClose(From.GetAfterClose());
  To.SetBeforeInsert(From.GetBeforeInsert());
  To.SetAfterInsert(From.GetAfterInsert());
  To.SetBeforeEdit(From.GetBeforeEdit());
  To.SetAfterEdit(From.GetAfterEdit());
  To.SetBeforePost(From.GetBeforePost());
  To.SetAfterPost(From.GetAfterPost());
  To.SetBeforeCancel(From.GetBeforeCancel());
  To.SetAfterCancel(From.GetAfterCancel());
  To.SetBeforeDelete(From.GetBeforeDelete());
  To.SetAfterDelete(From.GetAfterDelete());
  To.SetBeforeScroll(From.GetBeforeScroll());
  To.SetAfterScroll(From.GetAfterScroll());
  To.SetAfterRefresh(From.GetAfterRefresh());
  To.SetOnDeleteError(From.GetOnDeleteError());
  To.SetOnEditError(From.GetOnEditError());
  To.SetOnCalcFields(From.GetOnCalcFields());
  To.SetOnNewRecord(From.GetOnNewRecord());
  To.SetOnPostError(From.GetOnPostError());
}

// The message of a status that does not pass: "Open Table1 (Status: 12)".
std::string StatusMessage(TBtrieveStatusType StatusType, const std::string& Name, int16_t Status) {
  return std::string(kStatusTypeNames[StatusType]) + " " + Name +
         " (Status: " + std::to_string(Status) + ")";
}

// ---- Published properties ----------------------------------------------------------------
//
// Registered here, beside the constructor, so that every program that creates a table
// links the registration in (a registration object in a unit nothing references would
// be dropped by the linker).

const PTypeInfo kLockFlagsType =
    RegisterSetType<TLockFlags>("TLockFlags", {"tfSingleLock", "tfMultiLock", "tfWait"});
const PTypeInfo kConvertStringsType = RegisterEnumType<TConvertStrings>(
    "TConvertStrings", {"csNoConvert", "csConvertOEM", "csConvertSVN"});
const PTypeInfo kCodePageType =
    RegisterEnumType<TCodePage>("TCodePage", {"cp437", "cp852", "cp1250"});

// The table's own properties follow the dataset's (Active, Filter, the events). Only
// ForcePageSize has a default of its own; the other values are always stored.
void PublishTable(TClassRegistrar<TBTRVTable>& c) {
  using T = TBTRVTable;
  // ACS, BTRVFields and IndexDefs are registered with a getter only: the table creates these
  // objects in its constructor and keeps them, so their contents are edited in place and the
  // object is not replaced.
  c.Property("ACS", &T::GetACS);
  c.Property("BTRVFields", &T::GetBTRVFields);
  // The getter is EffectiveDatabase, so a table with no database of its own shows the default one
  // here. IsDatabaseStored looks at the table's own pointer instead.
  c.Property("Database", &T::EffectiveDatabase, &T::SetDatabase).Stored(&T::IsDatabaseStored);
  c.Property("ExtendedFilter", &T::GetExtendedFilter, &T::SetExtendedFilter);
  c.Property("FileOwner", &T::GetFileOwner, &T::SetFileOwner);
  c.Property("IndexDefs", &T::GetIndexDefs);
  c.Property("IndexName", &T::GetIndexName, &T::SetIndexName);
  c.Property("IndexFieldNames", &T::GetIndexFieldNames, &T::SetIndexFieldNames);
  c.Property("FileFlags", &T::GetFileFlags, &T::SetFileFlags);
  c.Property("PageSize", &T::GetPageSize, &T::SetPageSize);
  c.Property("ForcePageSize", &T::GetForcePageSize, &T::SetForcePageSize).Default(false);
  c.Property("StructFromDDF", &T::GetStructFromDDF, &T::SetStructFromDDF);
  c.Property("TableName", &T::GetTableName, &T::SetTableName);
  c.Property("Exclusive", &T::GetExclusive, &T::SetExclusive);
  c.Property("ReadOnly", &T::GetReadOnly, &T::SetReadOnly);
  c.Property("KeyExclusive", &T::GetKeyExclusive, &T::SetKeyExclusive);
  c.Property("LockFlags", &T::GetLockFlags, &T::SetLockFlags);
  c.Property("ConvertStrings", &T::GetConvertStrings, &T::SetConvertStrings);
  c.Property("CPData", &T::GetCPData, &T::SetCPData);
  c.Property("CPPresentation", &T::GetCPPresentation, &T::SetCPPresentation);
  c.Property("MasterFields", &T::GetMasterFields, &T::SetMasterFields);
  c.Property("MasterSource", &T::GetMasterSource, &T::SetDataSource);
  c.Event("OnConvertCP", "TConvertCPEvent", &T::GetOnConvertCP, &T::SetOnConvertCP);
}

// Constants of one source file are initialized in the order they are defined, so the set and
// enumeration types above are registered before the class whose properties use them. Keep this
// line below them.
const TRegisterClass<TBTRVTable, TDataSet> kRegisterTable("TBTRVTable", PublishTable);

}  // namespace

const char* BtrieveStatusTypeName(TBtrieveStatusType StatusType) {
  return kStatusTypeNames[StatusType];
}

// Turns the lock flags into the amount that Biased adds to an operation code. Multiple locks win
// over single ones, and tfWait only selects the variant: {tfSingleLock, tfWait} gives
// kSingleWaitLock, while {tfWait} alone gives kNoLockBias.
int32_t LockBiasOf(TLockFlags Flags) {
  const bool wait = Flags.Contains(tfWait);
  if (Flags.Contains(tfMultiLock)) return wait ? kMultipleWaitLock : kMultipleNoWaitLock;
  if (Flags.Contains(tfSingleLock)) return wait ? kSingleWaitLock : kSingleNoWaitLock;
  return kNoLockBias;
}

// ---- Construction and destruction ----------------------------------------------------

TBTRVTable::TBTRVTable(TComponent* AOwner)
    : TDataSet(AOwner),
      own_read_ahead_(std::make_unique<TReadAheadList>()),
      read_ahead_(*own_read_ahead_) {
  // The helpers created from here on keep the table's pointer, or callbacks that capture it, so
  // the table must not be moved and none of them may outlive it. The filter expression also gets
  // the address of converter_.
  index_defs_ = std::make_unique<TBTRVIndexes>(this);
  filter_expression_ = std::make_unique<TdsDBFilter>(this);
  filter_expression_->SetRecordLayout([this](const TField& Field) { return FieldLayout(Field); },
                                      &converter_);
  extended_filter_ = std::make_unique<TExtendedFilter>(this);
  extended_filter_->SetOnConvertCP([this](TObject* Sender, bool ToOEM, const std::string& S) {
    return ConvertCPFilter(Sender, ToOEM, S);
  });
  master_link_ = std::make_unique<TMasterDataLink>(this);
  master_link_->SetOnMasterChange([this](TObject* Sender) { MasterChanged(Sender); });
  master_link_->SetOnMasterDisable([this](TObject* Sender) { MasterDisabled(Sender); });
  acs_ = std::make_unique<TACS>(this);
  btrv_fields_ = std::make_unique<TBTRVFields>(this);
  converter_.Sender = this;
  // Goes through the setter although there is nothing to bind: its last step fills client_rec_
  // from the default database when one exists.
  SetDatabase(nullptr);
}

TBTRVTable::~TBTRVTable() {
  // Marked as being destroyed first, as the framework does, so that closing skips the
  // close events: their handlers must not see a table that is going away.
  Destroying();
  // Closing has to come before the buffers, the database link and the BLOB cache are taken down,
  // because InternalClose still calls the engine and works with all the helper objects.
  SetActive(false);
  // InternalClose has already freed these for a table that was open. The call matters when buffers
  // exist without an open table, for example after InternalInitRecord built the empty record;
  // freed pointers are null, so a second pass does nothing.
  FreeOwnBuffers();
  if (TTableDatabase* database = EffectiveDatabase()) database->UnRegisterDataset(this);
  if (database_) database_->RemoveFreeNotification(this);
  ClearBlobCache();
  read_ahead_.clear();
}

void TBTRVTable::FreeOwnBuffers() {
  FreeKeyBuffers();
  FreeRecordBuffer(empty_record_);
  FreeRecordBuffer(data_buffer_);
}

// Copies the whole configuration from another table; a source of another class is left to
// TDataSet. The table is closed first because the setters behave differently on an open one:
// SetFileFlags, for instance, ignores its value then.
void TBTRVTable::Assign(TPersistent* Source) {
  auto* source = dynamic_cast<TBTRVTable*>(Source);
  if (!source) {
    TDataSet::Assign(Source);
    return;
  }
  SetActive(false);
  btrv_fields_->Assign(source->GetBTRVFields());
  acs_->Assign(source->GetACS());
  index_defs_->Assign(source->GetIndexDefs());
  // Takes the source's own pointer, not its effective database, so a source that relies on the
  // default database gives a copy that relies on it too.
  SetDatabase(source->database_);
  SetFilter(source->GetFilter());
  SetFilterOptions(source->GetFilterOptions());
  SetFiltered(source->GetFiltered());
  SetExtendedFilter(source->GetExtendedFilter());
  // Must follow SetExtendedFilter, which clears this mark. Copied earlier, it would be lost, and
  // InternalOpen would treat a derived text as one the application had set.
  extended_filter_derived_ = source->extended_filter_derived_;
  file_owner_ = source->file_owner_;
  SetIndexFieldNames(source->GetIndexFieldNames());
  SetFileFlags(source->file_flags_);
  page_size_ = source->page_size_;
  force_page_size_ = source->force_page_size_;
  struct_from_ddf_ = source->struct_from_ddf_;
  SetTableName(source->table_name_);
  SetExclusive(source->exclusive_);
  SetReadOnly(source->read_only_);
  SetKeyExclusive(source->key_exclusive_);
  SetLockFlags(source->lock_flags_);
  converter_.ConvertStrings = source->converter_.ConvertStrings;
  converter_.CPData = source->converter_.CPData;
  converter_.CPPresentation = source->converter_.CPPresentation;
  SetDataSource(source->GetMasterSource());
  SetMasterFields(source->GetMasterFields());
  CopyPublishedEvents(*source, *this);
  SetOnFilterRecord(source->GetOnFilterRecord());
  converter_.OnConvertCP = source->converter_.OnConvertCP;
  // Comes last because opening uses nearly everything copied above: file name, open mode, owner,
  // index, lock flags and filters.
  SetActive(source->GetActive());
}

// Hands the work to the destination's Assign, so the list of copied properties exists in one
// place. Any other destination class goes to the framework.
void TBTRVTable::AssignTo(TPersistent* Dest) {
  if (auto* dest = dynamic_cast<TBTRVTable*>(Dest))
    dest->Assign(this);
  else
    TDataSet::AssignTo(Dest);
}

void TBTRVTable::Notification(TComponent* AComponent, TOperation Operation) {
  TDataSet::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == database_) {
    // An open file stays with the client it was opened by (the table keeps a copy of
    // the identification); the next open takes the default database's.
    database_ = nullptr;
  }
}

bool TBTRVTable::Exists() {
  // An open table counts as existing without a look at the disk. For a closed one the name is
  // resolved afresh, which raises an exception when the structure comes from a dictionary whose
  // database does not exist.
  if (GetActive()) return true;
  return FileExists(GetFileName());
}

// ---- Database binding ----------------------------------------------------------------

TTableDatabase* TBTRVTable::EffectiveDatabase() const {
  // May be null when neither an own nor a default database is there, so callers in this unit test
  // the result before using it.
  return database_ ? database_ : DefaultTableDatabase();
}

TBTRVDatabase* TBTRVTable::GetDatabase() const {
  TTableDatabase* database = EffectiveDatabase();
  return database ? database->GetBTRVDatabase() : nullptr;
}

bool TBTRVTable::IsDatabaseStored() const {
  return database_ != DefaultTableDatabase();
}

void TBTRVTable::SetDatabase(TTableDatabase* Value) {
  // Closes even when Value is the database already bound, since the open file belongs to the
  // client identification in client_rec_, which is replaced below.
  SetActive(false);
  if (database_) {
    // Registration and free notification are taken and given up as a pair. Through the
    // notification, Notification clears database_ when the database is destroyed; without it the
    // pointer would dangle.
    database_->UnRegisterDataset(this);
    database_->RemoveFreeNotification(this);
  }
  database_ = Value;
  if (Value) {
    Value->RegisterDataset(this);
    Value->FreeNotification(this);
  }
  TakeClientRec();
}

void TBTRVTable::TakeClientRec() {
  // Copies the bytes instead of keeping a pointer, so an open file does not depend on the database
  // object. Without an effective database the old contents stay. The source must supply at least
  // client_rec_.size() bytes.
  if (TTableDatabase* database = EffectiveDatabase())
    std::memcpy(client_rec_.data(), database->GetClientRec(), client_rec_.size());
}

// ---- Properties with behaviour -------------------------------------------------------

std::string TBTRVTable::GetExtendedFilter() const {
  return extended_filter_->GetFilter();
}

void TBTRVTable::SetExtendedFilter(const std::string& Value) {
  // The client filter's options are carried over before the text is set, so the extended filter
  // has them in place when it receives the text.
  TFilterOptions options = GetFilterOptions();
  extended_filter_->SetCaseInsensitive(options.Contains(foCaseInsensitive));
  extended_filter_->SetNoPartialCompare(options.Contains(foNoPartialCompare));
  extended_filter_->SetFilter(Value);
  // Marks the text as set by the application. InternalOpen then keeps it, unless it is empty,
  // instead of deriving a new one from the client filter.
  extended_filter_derived_ = false;
  // Only an open table can move to its first record.
  if (GetFiltered() && GetActive()) {
    // An edit in progress has to be settled before the cursor moves, since First leaves the
    // current record.
    CheckBrowseMode();
    First();
  }
}

void TBTRVTable::SetFileOwner(const std::string& Value) {
  // InternalOpen copies the owner name into a fixed array of kMaxOwnerLength + 1 bytes without
  // checking its length again, so this limit must hold for every value that reaches file_owner_.
  if (Value.size() > kMaxOwnerLength) throw Exception("FileOwner can be up to 8 characters long.");
  file_owner_ = Value;
}

void TBTRVTable::SetTableName(const std::string& Value) {
  if (Value == table_name_) return;
  // The new name can be stored ahead of the close because InternalClose addresses the file by its
  // position block, not by name. The next open resolves the new name.
  table_name_ = Value;
  if (GetActive()) Close();
}

void TBTRVTable::SetExclusive(bool Value) {
  if (Value == exclusive_) return;
  // The mode is only passed to the engine when the file is opened, so a change needs the file
  // closed. Exclusive and read-only exclude each other: switching one on clears the other, while
  // switching one off leaves the other alone.
  Close();
  exclusive_ = Value;
  if (Value) read_only_ = false;
}

void TBTRVTable::SetReadOnly(bool Value) {
  if (Value == read_only_) return;
  Close();
  read_only_ = Value;
  if (Value) exclusive_ = false;
}

bool TBTRVTable::GetCanModify() {
  return !read_only_;
}

void TBTRVTable::SetLockFlags(TLockFlags Value) {
  // Keeps at most one kind of lock in the stored flags; when both are given, the multiple lock
  // stays.
  if (Value.Contains(tfMultiLock)) Value.Exclude(tfSingleLock);
  lock_flags_ = Value;
  // The bias is zero while the table is closed. DataEvent therefore calls this method again with
  // the unchanged flags whenever the table becomes active or inactive.
  lock_bias_ = GetActive() ? LockBiasOf(Value) : 0;
}

// ---- Engine calls ----------------------------------------------------------------------

int16_t TBTRVTable::Call(uint16_t Operation, void* DataBuffer, uint16_t& DataLength,
                         int16_t KeyNumber) {
  // Every operation overwrites status_, so a caller has to run CheckStatus, or read the status,
  // before the next engine call. DataLength is passed by reference: it must be a variable holding
  // the size of DataBuffer.
  status_ = BTRVID(Operation, position_block_.data(), DataBuffer, DataLength, key_buffer_.data(),
                   KeyNumber, client_rec_.data());
  return status_;
}

uint16_t TBTRVTable::Biased(uint16_t Operation) const {
  return static_cast<uint16_t>(Operation + lock_bias_);
}

void TBTRVTable::CheckStatus(TBtrieveStatusType StatusType) {
  // Statuses that are ordinary outcomes of searching and moving return without an exception but
  // stay in status_. A caller for which one of them means failure must test for it, as
  // InternalOpen and CreateTable do.
  switch (status_) {
    case kStatusOk:
    case kStatusKeyNotFound:
    case kStatusInvalidPositioning:
    case kStatusEndOfFile:
    case kStatusInvalidRecordAddress:
    case kStatusFileExists:
    case kStatusFilterLimitReached:
      return;
    case kStatusDataBufferShort:
      // A record with BLOB data is longer than its fixed part: the engine reports the
      // part that fits, which is all the record buffer holds.
      if (GetBlobFieldCount() > 0) {
        // Rewritten to success so that callers which compare status_ with kStatusOk accept the
        // truncated record.
        status_ = kStatusOk;
        return;
      }
      break;
    default:
      break;
  }
  throw Exception(StatusMessage(StatusType, GetName(), status_));
}

// ---- Record buffers --------------------------------------------------------------------

TRecordBuffer TBTRVTable::AllocRecordBuffer() {
  // One block holds the record (record_size_ bytes), then the bookmark (kBookmarkSize), then the
  // calculated fields. buffer_size_ must be computed before the first allocation and stay
  // unchanged while buffers live, since InternalInitRecord copies that many bytes. The contents
  // are not initialized.
  return new char[buffer_size_];
}

void TBTRVTable::FreeRecordBuffer(TRecordBuffer& Buffer) {
  // Deleting a null pointer does nothing, and the caller's pointer is cleared below, so the same
  // buffer can pass through here twice.
  delete[] Buffer;
  Buffer = nullptr;
}

void TBTRVTable::CreateEmptyBuffer() {
  // The template is built once and kept until InternalClose or the destructor frees it. Field
  // definitions changed in between do not show in it.
  if (empty_record_) return;
  empty_record_ = AllocRecordBuffer();
  std::memset(empty_record_, 0, buffer_size_);
  // New records start with their TrueNull fields null: the byte just before such a field is set to
  // 1. A field at offset 5 sets byte 4; a field at offset 0 would need byte -1 and is passed over.
  for (int i = 0; i < btrv_fields_->GetCount(); ++i) {
    TBTRVField* field = btrv_fields_->GetItem(i);
    // An indicator outside the record cannot be set; the codec refuses such a field.
    int indicator = field->GetOffset() - 1;
    if (field->GetTrueNull() && indicator >= 0 && indicator < record_size_)
      empty_record_[indicator] = 1;
  }
}

void TBTRVTable::InternalInitRecord(TRecordBuffer Buffer) {
  CreateEmptyBuffer();
  // Copies the full buffer, not just the record, so the bookmark and the calculated fields behind
  // it start as zeros too.
  std::memcpy(Buffer, empty_record_, buffer_size_);
}

void TBTRVTable::ClearCalcFields(TRecordBuffer Buffer) {
  // The calculated fields begin behind the bookmark; the record and the bookmark must survive this
  // call.
  std::memset(Buffer + record_size_ + kBookmarkSize, 0, GetCalcFieldsSize());
}

int TBTRVTable::GetRecordSize() {
  return record_size_;
}

bool TBTRVTable::GetActiveRecordBuffer(TRecordBuffer& Buffer) {
  // Chooses the buffer that field access works on in the current state. Browsing an empty dataset
  // gives null, but editing and inserting do not ask IsEmpty, because the first record of an empty
  // table is typed into the active buffer. A false result means Buffer is null.
  switch (GetState()) {
    case dsBrowse:
    case dsBlockRead:
      Buffer = IsEmpty() ? nullptr : GetActiveBuffer();
      break;
    case dsEdit:
    case dsInsert:
      Buffer = GetActiveBuffer();
      break;
    case dsSetKey:
      Buffer = key_record_;
      break;
    case dsCalcFields:
      Buffer = GetCalcBuffer();
      break;
    case dsFilter:
      Buffer = filter_buffer_;
      break;
    default:
      Buffer = nullptr;
      break;
  }
  return Buffer != nullptr;
}

std::span<const uint8_t> TBTRVTable::GetRecordImage() {
  TRecordBuffer buffer = nullptr;
  if (!GetActive() || !GetActiveRecordBuffer(buffer)) return {};
  // A view into the dataset's own buffer, not a copy: it ends before the bookmark and must not be
  // used after the table moves, changes or closes.
  return {reinterpret_cast<const uint8_t*>(buffer), static_cast<size_t>(record_size_)};
}

void TBTRVTable::CalcBufferSize() {
  SetBookmarkSize(kBookmarkSize);
  // Reads the record length from the file's statistics, so BTRVGetStatus must have run first. The
  // length covers the fixed part of the record only.
  record_size_ = ReadU16(statistics_.data() + file_spec::kRecordLength);
  buffer_size_ = record_size_ + kBookmarkSize + GetCalcFieldsSize();
}

void TBTRVTable::CalcBufferSizeFromBTRVFields() {
  SetBookmarkSize(kBookmarkSize);
  // Used by CreateTable, when there is no file to ask yet. The record ends where the furthest
  // field ends, whatever the order or the gaps: fields at offset 0 with 4 bytes and at offset 10
  // with 20 bytes give max(4, 30) = 30.
  record_size_ = 0;
  for (int i = 0; i < btrv_fields_->GetCount(); ++i) {
    TBTRVField* field = btrv_fields_->GetItem(i);
    record_size_ = std::max<int32_t>(record_size_, field->GetOffset() + field->GetSize());
  }
  buffer_size_ = record_size_ + kBookmarkSize;
}

int TBTRVTable::BFC() {
  // Counts BLOB fields from the dataset's fields when it reports some, otherwise from the table's
  // own definitions. The second way serves a closed table, such as one about to be created.
  if (int count = GetBlobFieldCount()) return count;
  int count = 0;
  for (int i = 0; i < btrv_fields_->GetCount(); ++i) {
    TBTRVDataType type = btrv_fields_->GetItem(i)->GetDataType();
    if (type == btBLOB || type == btMemo) ++count;
  }
  return count;
}

void TBTRVTable::AllocKeyBuffers() {
  try {
    range_records_[kiRangeStart] = AllocRecordBuffer();
    range_records_[kiRangeEnd] = AllocRecordBuffer();
    search_key_record_ = AllocRecordBuffer();
    search_result_ = AllocRecordBuffer();
  } catch (...) {
    // A failed allocation must not leave the earlier buffers behind; those not reached yet are
    // null and are passed over.
    FreeKeyBuffers();
    throw;
  }
}

void TBTRVTable::FreeKeyBuffers() {
  FreeRecordBuffer(range_records_[kiRangeStart]);
  FreeRecordBuffer(range_records_[kiRangeEnd]);
  FreeRecordBuffer(search_key_record_);
  FreeRecordBuffer(search_result_);
  // Not freed, only cleared, so that GetActiveRecordBuffer cannot hand out a stale pointer in the
  // dsSetKey state.
  key_record_ = nullptr;
}

// ---- File name ---------------------------------------------------------------------------

namespace {

// TableName taken inside Directory (a database name with its trailing delimiter). The
// current directory is not changed for it: that is process-wide, and a relative
// Directory would then be taken from inside itself. An absolute name stays as it is; a
// relative name that already begins with (a relative) Directory names the file from the
// current directory, as Directory itself does, rather than repeating it; any other
// relative name is taken inside Directory.
std::string FileInsideDirectory(const std::string& Directory, const std::string& TableName) {
  if (!TableName.empty() && TableName.front() == PathDelim) return TableName;
  // With Directory "data/", both "cust.btr" and "data/cust.btr" end as the full path of
  // data/cust.btr. Without this test the second would become data/data/cust.btr.
  if (!Directory.empty() && TableName.starts_with(Directory)) return ExpandFileName(TableName);
  return ExpandFileName(Directory + TableName);
}

}  // namespace

std::string TBTRVTable::ResolveThroughDictionary() {
  // A dictionary lookup has nothing to fall back on, so a missing database is an error here,
  // whereas ResolveInsideDatabase then uses the table name as it stands.
  TTableDatabase* database = EffectiveDatabase();
  if (!database || !database->Exists())
    throw Exception("Can't determine table file name from a database that does not exist!");
  return database->TableFileName(table_name_);
}

std::string TBTRVTable::ResolveInsideDatabase() {
  TTableDatabase* database = EffectiveDatabase();
  if (!database || !database->Exists()) return table_name_;
  return FileInsideDirectory(database->GetDatabaseName(), table_name_);
}

const std::string& TBTRVTable::GetFileName() {
  // Resolved anew on each call, because the database or the table name may have changed. The
  // result is a reference to the member, which the next call overwrites.
  file_name_ = struct_from_ddf_ ? ResolveThroughDictionary() : ResolveInsideDatabase();
  return file_name_;
}

// ---- Field definitions --------------------------------------------------------------------

void TBTRVTable::InternalInitFieldDefs() {
  GetFieldDefs()->Clear();
  // Called for its effect on file_name_: InternalOpen and CreateTable read that member directly
  // after this method.
  GetFileName();
  if (struct_from_ddf_) {
    TTableDatabase* database = EffectiveDatabase();
    if (!database || !database->Exists())
      throw Exception("Can't init fields from DDF if Database is not assigned.");
    database->StructFromDDF(this);
  }
  InitFieldDefsFromBTRVFields();
}

void TBTRVTable::InitFieldDefsFromBTRVFields() {
  TFieldDefs* defs = GetFieldDefs();
  // The update bracket must be closed on both ways out; the catch block does it when a definition
  // cannot be added.
  defs->BeginUpdate();
  try {
    for (int i = 0; i < btrv_fields_->GetCount(); ++i) {
      TBTRVField* field = btrv_fields_->GetItem(i);
      TFieldType type = NativeFieldType(*field);
      // Only string definitions carry a size; the other types pass 0.
      int size = type == ftString ? NativeStringSize(*field) : 0;
      TFieldDef* def =
          defs->Add(field->GetFieldName(), type, size, field->GetFlags().Contains(ffRequired));
      if (field->GetFlags().Contains(ffReadOnly))
        def->SetAttributes(def->GetAttributes() + TFieldAttributes{faReadonly});
    }
  } catch (...) {
    defs->EndUpdate();
    throw;
  }
  defs->EndUpdate();
}

// ---- Statistics and index definitions -----------------------------------------------------

namespace {

// Bytes of the file and key descriptions that Stat returns. Counts the
// key descriptions until KeyCount keys have ended (a key ends at a key description
// without the segmented flag). Returns how many key descriptions that is, at most
// Available.
int CountKeySpecs(const uint8_t* Specs, int Available, int KeyCount) {
  // Segments of one key are separate descriptions, so there can be more descriptions than keys.
  // With KeyCount 2 and descriptions flagged segmented, plain, plain, the first two form key one,
  // the third ends key two, and the result is 3.
  int specs = 0;
  int keys = 0;
  while (keys < KeyCount && specs < Available) {
    uint16_t flags = ReadU16(Specs + specs * key_spec::kSize + key_spec::kFlags);
    ++specs;
    if ((flags & key_spec::kSegmentedFlag) == 0) ++keys;
  }
  return specs;
}

// The tables of the collating-sequence blocks in the Length bytes at Blocks, up to the
// first that is not one.
std::vector<std::array<uint8_t, 256>> CollationsOf(const uint8_t* Blocks, int Length) {
  std::vector<std::array<uint8_t, 256>> tables;
  // Only whole blocks are taken: a block cut off by the end of the buffer is left out, and a zero
  // or negative Length gives an empty list.
  for (int at = 0; at + kACSBlockSize <= Length; at += kACSBlockSize) {
    if (Blocks[at] != kACSSignature) break;
    std::array<uint8_t, 256>& table = tables.emplace_back();
    // The table is the last 256 bytes of its block; what precedes it is the block's header.
    std::memcpy(table.data(), Blocks + at + kACSBlockSize - 256, 256);
  }
  return tables;
}

}  // namespace

int16_t TBTRVTable::BTRVGetStatus() {
  // The first call after an open does not know how long the answer is, so it reads into a large
  // scratch buffer and keeps just the descriptions in use. Later calls refresh that trimmed copy
  // in place. Both use a local key buffer instead of Call, so the key in key_buffer_ is not
  // disturbed.
  if (statistics_.empty()) {
    std::vector<uint8_t> scratch(kStatBufferSize);
    uint8_t key[kKeyBufferSize + 1] = {};
    uint16_t length = kStatBufferSize;
    status_ =
        BTRVID(kOpStat, position_block_.data(), scratch.data(), length, key, -1, client_rec_.data());
    // Has to come before CheckStatus, which would raise an exception for this status in a table
    // without BLOB fields.
    if (status_ == kStatusDataBufferShort) status_ = kStatusOk;
    CheckStatus(bstGetStatus);
    int available = (kStatBufferSize - file_spec::kSize) / key_spec::kSize;
    int keys = scratch[file_spec::kKeyCount];
    int specs = CountKeySpecs(scratch.data() + file_spec::kSize, available, keys);
    statistics_length_ = static_cast<uint16_t>(file_spec::kSize + key_spec::kSize * specs);
    statistics_.assign(scratch.begin(), scratch.begin() + statistics_length_);
    // The collating sequences follow directly behind the last key description, so
    // statistics_length_ must be final here. They are sought only in the bytes actually received.
    collations_ = CollationsOf(scratch.data() + statistics_length_,
                               std::min<int>(length, kStatBufferSize) - statistics_length_);
    // From here on the flags are those of the file, replacing whatever was set in the FileFlags
    // property.
    file_flags_ = TBTIFileFlags::FromWord(ReadU16(statistics_.data() + file_spec::kFileFlags));
  } else {
    uint8_t key[kKeyBufferSize + 1] = {};
    uint16_t length = statistics_length_;
    status_ = BTRVID(kOpStat, position_block_.data(), statistics_.data(), length, key, -1,
                     client_rec_.data());
    // The buffer now has room for the descriptions only, so a file with collating sequences can
    // report a short buffer again; that is expected.
    if (status_ == kStatusDataBufferShort) status_ = kStatusOk;
    CheckStatus(bstGetStatus);
  }
  statistics_stale_ = false;
  return status_;
}

void TBTRVTable::BTRVBuildIndexDefs() {
  index_defs_->Clear();
  // Adds one definition per key description, so a segmented key gives several entries with the
  // same number, one for each segment's field.
  int specs = (statistics_length_ - file_spec::kSize) / key_spec::kSize;
  for (int i = 0; i < specs; ++i) {
    const uint8_t* spec = statistics_.data() + file_spec::kSize + i * key_spec::kSize;
    int number = spec[key_spec::kKeyNumber];
    int position = ReadU16(spec + key_spec::kPosition);
    TBTRVField* match = nullptr;
    for (int f = 0; f < btrv_fields_->GetCount(); ++f) {
      TBTRVField* field = btrv_fields_->GetItem(f);
      // Offsets count from 0 and key positions from 1: a segment at position 5 belongs to the
      // field at offset 4. The search stops at the first field at or beyond the position, which
      // relies on the fields being in ascending offset order. A segment that starts at no field's
      // beginning gets no definition.
      if (field->GetOffset() + 1 >= position) {
        match = field;
        break;
      }
    }
    if (!match || match->GetOffset() + 1 != position) continue;
    index_defs_->Add(index_defs_->GetIndexName(number), number,
                    IntToBTIIndexFlags(ReadU16(spec + key_spec::kFlags)), match->GetFieldName(),
                    spec[key_spec::kNullValue], spec[key_spec::kACS],
                    spec[key_spec::kExtendedType] == key_spec::kAutoIncrementType);
  }
}

// ---- Opening and closing ------------------------------------------------------------------

void TBTRVTable::InternalOpen() {
  // Comes first because it also resolves file_name_ and, with a dictionary, the table's structure,
  // which the steps below need.
  InternalInitFieldDefs();
  TakeClientRec();
  if (GetDefaultFields()) CreateFields();
  BindFields(true);
  if (!FileExists(file_name_)) throw Exception("File : \"" + file_name_ + "\" doesn't exists.");
  // The open call takes the owner name in the data buffer. The array is zero-filled and one byte
  // longer than the longest name, so the name always ends in a zero.
  std::array<char, kMaxOwnerLength + 1> owner{};
  std::memcpy(owner.data(), file_owner_.data(), file_owner_.size());
  TFileNameKeyBuffer path = FileNameKeyBuffer(file_name_);
  int16_t mode = exclusive_ ? kOpenExclusive : read_only_ ? kOpenReadOnly : kOpenNormal;
  uint16_t length = static_cast<uint16_t>(owner.size());
  status_ = BTRVID(kOpOpen, position_block_.data(), owner.data(), length, path.data(), mode,
                   client_rec_.data());
  CheckStatus(bstOpen);
  // CheckStatus lets through results such as "end of file" that are normal for reading; for an
  // open, anything but success is a failure.
  if (status_ != kStatusOk) throw Exception("Status : " + std::to_string(status_));

  cursor_open_ = true;
  // The order from here is fixed: the statistics give the record length, the length gives the
  // buffer size, and each allocation below uses that size. The index definitions also come from
  // the statistics.
  BTRVGetStatus();
  CalcBufferSize();
  data_length_ = static_cast<uint16_t>(record_size_);
  CreateEmptyBuffer();
  data_buffer_ = AllocRecordBuffer();
  InternalInitRecord(data_buffer_);
  AllocKeyBuffers();
  BTRVBuildIndexDefs();
  internal_move_ = imFirst;
  // The records fetched while the table opens are locked as the flags ask, too.
  lock_bias_ = LockBiasOf(lock_flags_);
  if (file_flags_.Contains(FKeyOnly) && index_defs_->GetCount() > 0)
    index_name_ = index_defs_->GetItem(0)->GetName();
  // Starts without a key and lets SetIndexName turn the stored name into a key number. The name
  // passed is the current one, so this counts on the table not being active yet: SetIndexName
  // returns at once for an unchanged name on an active table.
  current_key_num_ = -1;
  SetIndexName(index_name_);
  filter_expression_->SetFilter(GetFilter());
  // A text derived while the table was open before may stem from another client filter
  // or other options: it is derived again.
  if (extended_filter_->GetFilter().empty() || extended_filter_derived_) DeriveExtendedFilter();
}

void TBTRVTable::InternalClose() {
  range_segments_of_ = nullptr;  // the index definitions are rebuilt at the next open
  FreeKeyBuffers();
  FreeRecordBuffer(empty_record_);
  BindFields(false);
  if (GetDefaultFields()) DestroyFields();
  FreeRecordBuffer(data_buffer_);
  ClearExtendedBuffers();
  ClearBlobCache();
  uint16_t length = 0;
  uint8_t none[1] = {};
  Call(kOpClose, none, length, 0);
  // A file the engine no longer has open counts as no error here, as there is nothing left to
  // close.
  if (status_ != kStatusFileNotOpen) CheckStatus(bstClose);
  if (status_ == kStatusOk) {
    cursor_open_ = false;
    // An empty statistics_ makes BTRVGetStatus take its first-time path at the next open, which
    // matters because that file may have a different number of keys.
    statistics_.clear();
    collations_.clear();
    statistics_length_ = 0;
  }
}

bool TBTRVTable::IsCursorOpen() {
  return cursor_open_;
}

void TBTRVTable::DataEvent(TDataEvent Event, intptr_t Info) {
  if (Event == deUpdateState) {
    if (previous_state_ == dsBlockRead) {
      // The engine stands at the end of the last block, not on the active record.
      CursorPosChanged();
      UpdateCursorPos();
      ClearExtendedBuffers();
    }
    // Only a change between inactive and any other state affects the lock bias, so it is
    // recomputed just for those.
    if (previous_state_ == dsInactive || GetState() == dsInactive) SetLockFlags(lock_flags_);
    previous_state_ = GetState();
  }
  TDataSet::DataEvent(Event, Info);
}

// ---- Current index -----------------------------------------------------------------------

void TBTRVTable::SetIndexName(const std::string& Value) {
  if (Value == index_name_ && GetActive()) return;
  // A name can be resolved only once definitions exist. On a closed table without them it is
  // merely stored, and InternalOpen resolves it later.
  if (!Value.empty() && (GetActive() || index_defs_->GetCount() > 0)) {
    TBTRVIndex* index = index_defs_->IndexByName(Value);
    index_name_ = index->GetName();
    current_key_num_ = index->GetNumber();
  } else {
    if (Value.empty()) current_key_num_ = -1;
    index_name_ = Value;
  }
  if (!GetActive() || GetRecordCount() <= 0) return;
  // Keep the cursor on the same record, now in the new key's order.
  try {
    // The bookmark starts with the record's 4-byte position, which the engine can look up under
    // the new key. If that record cannot be reached or the rows cannot be refreshed, the catch
    // block moves to the first record.
    TBookmarkStr bookmark = GetBookmarkStr();
    if (!bookmark.empty())
      BTRVGotoBookmark(ReadU32(bookmark.data()), data_buffer_);
    else
      First();
    Resync(TResyncMode{});
  } catch (const std::exception&) {
    First();
  }
}

// ---- Table creation and analysis ----------------------------------------------------------

void TBTRVTable::SetFileFlags(TBTIFileFlags Value) {
  if (GetComponentState().Contains(csDesigning))
    CheckDesignFileFlags(file_flags_, Value, GetActive(), BFC(), index_defs_->GetCount());
  // An open table shows the flags of its file, so a new value is taken only while it is closed,
  // for use by CreateTable.
  if (!GetActive()) file_flags_ = Value;
}

void TBTRVTable::CreateTable() {
  if (GetActive()) throw Exception("Table is active.");
  // Resolves file_name_ and completes the field definitions; the record size, page size and create
  // request below are all computed from them.
  InternalInitFieldDefs();
  CalcBufferSizeFromBTRVFields();
  data_length_ = static_cast<uint16_t>(record_size_);
  uint16_t pageSize =
      CreatePageSize(*btrv_fields_, *index_defs_, file_flags_, force_page_size_, page_size_);
  std::vector<uint8_t> request =
      BuildCreateRequest(*btrv_fields_, *index_defs_, *acs_, file_flags_, BFC(), pageSize);
  TFileNameKeyBuffer path = FileNameKeyBuffer(file_name_);
  TakeClientRec();
  current_key_num_ = 0;
  auto length = static_cast<uint16_t>(request.size());
  status_ = BTRVID(kOpCreate, position_block_.data(), request.data(), length, path.data(), 0,
                   client_rec_.data());
  CheckStatus(bstCreateTable);
  // "File exists" passes the status check, but here it is the engine's refusal to
  // replace a file that is not one of its data files: nothing was created.
  if (status_ == kStatusFileExists)
    throw Exception(StatusMessage(bstCreateTable, GetName(), status_));
}

TAnalyzeResult TBTRVTable::AnalyzeRecord(bool ShowReport) {
  // Works from the definitions alone, so the table need not be open.
  return AnalyzeRecordLayout(GetName(), *btrv_fields_, *index_defs_, file_flags_, ShowReport);
}

}  // namespace btrv
