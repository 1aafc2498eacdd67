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
#include "database/btrv_database.h"
#include "database/ddf_reader.h"
#include "engine/btrv_api.h"
#include "engine/protocol.h"
#include "filter/db_filter.h"
#include "filter/extended_filter.h"
#include "platform/rtl/application.h"
#include "platform/rtl/files.h"
#include "platform/rtl/properties.h"
#include "record/record_codec.h"

namespace btrv {

using namespace protocol;

namespace {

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
static_assert(std::size(kStatusTypeNames) == bstGirst + 1);

// Stat is asked for this much the first time; 22 (more keys than fit) is no error.
constexpr uint16_t kStatBufferSize = 1920;

// The framework events a table publishes.
void CopyPublishedEvents(const TDataSet& From, TDataSet& To) {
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
  c.Property("ACS", &T::GetACS);
  c.Property("BTRVFields", &T::GetBTRVFields);
  c.Property("Database", &T::GetDatabase, &T::SetDatabase).Stored(&T::IsDatabaseStored);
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

const TRegisterClass<TBTRVTable, TDataSet> kRegisterTable("TBTRVTable", PublishTable);

}  // namespace

const char* BtrieveStatusTypeName(TBtrieveStatusType StatusType) {
  return kStatusTypeNames[StatusType];
}

int32_t LockBiasOf(TLockFlags Flags) {
  const bool wait = Flags.Contains(tfWait);
  if (Flags.Contains(tfMultiLock)) return wait ? kMultipleWaitLock : kMultipleNoWaitLock;
  if (Flags.Contains(tfSingleLock)) return wait ? kSingleWaitLock : kSingleNoWaitLock;
  return kNoLockBias;
}

// ---- Construction and destruction ----------------------------------------------------

TBTRVTable::TBTRVTable(TComponent* AOwner) : TDataSet(AOwner) {
  FIndexDefs = std::make_unique<TBTRVIndexes>(this);
  FFilterExpression = std::make_unique<TdsDBFilter>(this);
  FExtendedFilter = std::make_unique<TExtendedFilter>(this);
  FExtendedFilter->SetOnConvertCP([this](TObject* Sender, bool ToOEM, const std::string& S) {
    return ConvertCPFilter(Sender, ToOEM, S);
  });
  FMasterLink = std::make_unique<TMasterDataLink>(this);
  FMasterLink->SetOnMasterChange([this](TObject* Sender) { MasterChanged(Sender); });
  FMasterLink->SetOnMasterDisable([this](TObject* Sender) { MasterDisabled(Sender); });
  FACS = std::make_unique<TACS>(this);
  FBTRVFields = std::make_unique<TBTRVFields>(this);
  FConverter.Sender = this;
  SetDatabase(nullptr);
}

TBTRVTable::~TBTRVTable() {
  // Marked as being destroyed first, as the framework does, so that closing skips the
  // close events: their handlers must not see a table that is going away.
  Destroying();
  SetActive(false);
  FreeOwnBuffers();
  if (TBTRVDatabase* database = GetDatabase()) database->UnRegisterDataset(this);
  if (FDatabase) FDatabase->RemoveFreeNotification(this);
  ClearBlobCache();
  FReadAhead.clear();
}

void TBTRVTable::FreeOwnBuffers() {
  FreeKeyBuffers();
  FreeRecordBuffer(FEmptyRecord);
  FreeRecordBuffer(FDataBuffer);
}

void TBTRVTable::Assign(TPersistent* Source) {
  auto* source = dynamic_cast<TBTRVTable*>(Source);
  if (!source) {
    TDataSet::Assign(Source);
    return;
  }
  SetActive(false);
  FBTRVFields->Assign(source->GetBTRVFields());
  FACS->Assign(source->GetACS());
  FIndexDefs->Assign(source->GetIndexDefs());
  SetDatabase(source->FDatabase);
  SetFilter(source->GetFilter());
  SetFilterOptions(source->GetFilterOptions());
  SetFiltered(source->GetFiltered());
  SetExtendedFilter(source->GetExtendedFilter());
  FExtendedFilterDerived = source->FExtendedFilterDerived;
  FFileOwner = source->FFileOwner;
  SetIndexFieldNames(source->GetIndexFieldNames());
  SetFileFlags(source->FFileFlags);
  FPageSize = source->FPageSize;
  FForcePageSize = source->FForcePageSize;
  FStructFromDDF = source->FStructFromDDF;
  SetTableName(source->FTableName);
  SetExclusive(source->FExclusive);
  SetReadOnly(source->FReadOnly);
  SetKeyExclusive(source->FKeyExclusive);
  SetLockFlags(source->FLockFlags);
  FConverter.ConvertStrings = source->FConverter.ConvertStrings;
  FConverter.CPData = source->FConverter.CPData;
  FConverter.CPPresentation = source->FConverter.CPPresentation;
  SetDataSource(source->GetMasterSource());
  SetMasterFields(source->GetMasterFields());
  CopyPublishedEvents(*source, *this);
  SetOnFilterRecord(source->GetOnFilterRecord());
  FConverter.OnConvertCP = source->FConverter.OnConvertCP;
  SetActive(source->GetActive());
}

void TBTRVTable::AssignTo(TPersistent* Dest) {
  if (auto* dest = dynamic_cast<TBTRVTable*>(Dest))
    dest->Assign(this);
  else
    TDataSet::AssignTo(Dest);
}

void TBTRVTable::Notification(TComponent* AComponent, TOperation Operation) {
  TDataSet::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FDatabase) {
    // An open file stays with the client it was opened by (the table keeps a copy of
    // the identification); the next open takes the default database's.
    FDatabase = nullptr;
  }
}

bool TBTRVTable::Exists() {
  if (GetActive()) return true;
  return FileExists(GetFileName());
}

// ---- Database binding ----------------------------------------------------------------

TBTRVDatabase* TBTRVTable::GetDatabase() const {
  return FDatabase ? FDatabase : database_list::DefaultDatabase();
}

bool TBTRVTable::IsDatabaseStored() const {
  return FDatabase != database_list::DefaultDatabase();
}

void TBTRVTable::SetDatabase(TBTRVDatabase* Value) {
  SetActive(false);
  if (FDatabase) {
    FDatabase->UnRegisterDataset(this);
    FDatabase->RemoveFreeNotification(this);
  }
  FDatabase = Value;
  if (Value) {
    Value->RegisterDataset(this);
    Value->FreeNotification(this);
  }
  TakeClientRec();
}

void TBTRVTable::TakeClientRec() {
  if (TBTRVDatabase* database = GetDatabase())
    std::memcpy(FClientRec.data(), database->GetClientRec(), FClientRec.size());
}

// ---- Properties with behaviour -------------------------------------------------------

std::string TBTRVTable::GetExtendedFilter() const {
  return FExtendedFilter->GetFilter();
}

void TBTRVTable::SetExtendedFilter(const std::string& Value) {
  TFilterOptions options = GetFilterOptions();
  FExtendedFilter->SetCaseInsensitive(options.Contains(foCaseInsensitive));
  FExtendedFilter->SetNoPartialCompare(options.Contains(foNoPartialCompare));
  FExtendedFilter->SetFilter(Value);
  FExtendedFilterDerived = false;
  // Only an open table can move to its first record.
  if (GetFiltered() && GetActive()) {
    CheckBrowseMode();
    First();
  }
}

void TBTRVTable::SetFileOwner(const std::string& Value) {
  if (Value.size() > kMaxOwnerLength) throw Exception("FileOwner can be up to 8 characters long.");
  FFileOwner = Value;
}

void TBTRVTable::SetTableName(const std::string& Value) {
  if (Value == FTableName) return;
  FTableName = Value;
  if (GetActive()) Close();
}

void TBTRVTable::SetExclusive(bool Value) {
  if (Value == FExclusive) return;
  Close();
  FExclusive = Value;
  if (Value) FReadOnly = false;
}

void TBTRVTable::SetReadOnly(bool Value) {
  if (Value == FReadOnly) return;
  Close();
  FReadOnly = Value;
  if (Value) FExclusive = false;
}

bool TBTRVTable::GetCanModify() {
  return !FReadOnly;
}

void TBTRVTable::SetLockFlags(TLockFlags Value) {
  if (Value.Contains(tfMultiLock)) Value.Exclude(tfSingleLock);
  FLockFlags = Value;
  FLockBias = GetActive() ? LockBiasOf(Value) : 0;
}

// ---- Engine calls ----------------------------------------------------------------------

int16_t TBTRVTable::Call(uint16_t Operation, void* DataBuffer, uint16_t& DataLength,
                         int16_t KeyNumber) {
  FStatus = BTRVID(Operation, FPositionBlock.data(), DataBuffer, DataLength, FKeyBuffer.data(),
                   KeyNumber, FClientRec.data());
  return FStatus;
}

uint16_t TBTRVTable::Biased(uint16_t Operation) const {
  return static_cast<uint16_t>(Operation + FLockBias);
}

void TBTRVTable::CheckStatus(TBtrieveStatusType StatusType) {
  switch (FStatus) {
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
        FStatus = kStatusOk;
        return;
      }
      break;
    default:
      break;
  }
  throw Exception(StatusMessage(StatusType, GetName(), FStatus));
}

// ---- Record buffers --------------------------------------------------------------------

TRecordBuffer TBTRVTable::AllocRecordBuffer() {
  return new char[FBufferSize];
}

void TBTRVTable::FreeRecordBuffer(TRecordBuffer& Buffer) {
  delete[] Buffer;
  Buffer = nullptr;
}

void TBTRVTable::CreateEmptyBuffer() {
  if (FEmptyRecord) return;
  FEmptyRecord = AllocRecordBuffer();
  std::memset(FEmptyRecord, 0, FBufferSize);
  for (int i = 0; i < FBTRVFields->GetCount(); ++i) {
    TBTRVField* field = FBTRVFields->GetItem(i);
    // An indicator outside the record cannot be set; the codec refuses such a field.
    int indicator = field->GetOffset() - 1;
    if (field->GetTrueNull() && indicator >= 0 && indicator < FRecordSize)
      FEmptyRecord[indicator] = 1;
  }
}

void TBTRVTable::InternalInitRecord(TRecordBuffer Buffer) {
  CreateEmptyBuffer();
  std::memcpy(Buffer, FEmptyRecord, FBufferSize);
}

void TBTRVTable::ClearCalcFields(TRecordBuffer Buffer) {
  std::memset(Buffer + FRecordSize + kBookmarkSize, 0, GetCalcFieldsSize());
}

int TBTRVTable::GetRecordSize() {
  return FRecordSize;
}

bool TBTRVTable::GetActiveRecordBuffer(TRecordBuffer& Buffer) {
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
      Buffer = FKeyRecord;
      break;
    case dsCalcFields:
      Buffer = GetCalcBuffer();
      break;
    case dsFilter:
      Buffer = FFilterBuffer;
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
  return {reinterpret_cast<const uint8_t*>(buffer), static_cast<size_t>(FRecordSize)};
}

void TBTRVTable::CalcBufferSize() {
  SetBookmarkSize(kBookmarkSize);
  FRecordSize = ReadU16(FStatistics.data() + file_spec::kRecordLength);
  FBufferSize = FRecordSize + kBookmarkSize + GetCalcFieldsSize();
}

void TBTRVTable::CalcBufferSizeFromBTRVFields() {
  SetBookmarkSize(kBookmarkSize);
  FRecordSize = 0;
  for (int i = 0; i < FBTRVFields->GetCount(); ++i) {
    TBTRVField* field = FBTRVFields->GetItem(i);
    FRecordSize = std::max<int32_t>(FRecordSize, field->GetOffset() + field->GetSize());
  }
  FBufferSize = FRecordSize + kBookmarkSize;
}

int TBTRVTable::BFC() {
  if (int count = GetBlobFieldCount()) return count;
  int count = 0;
  for (int i = 0; i < FBTRVFields->GetCount(); ++i) {
    TBTRVDataType type = FBTRVFields->GetItem(i)->GetDataType();
    if (type == btBLOB || type == btMemo) ++count;
  }
  return count;
}

void TBTRVTable::AllocKeyBuffers() {
  try {
    FRangeRecords[kiRangeStart] = AllocRecordBuffer();
    FRangeRecords[kiRangeEnd] = AllocRecordBuffer();
    FSearchKeyRecord = AllocRecordBuffer();
  } catch (...) {
    FreeKeyBuffers();
    throw;
  }
}

void TBTRVTable::FreeKeyBuffers() {
  FreeRecordBuffer(FRangeRecords[kiRangeStart]);
  FreeRecordBuffer(FRangeRecords[kiRangeEnd]);
  FreeRecordBuffer(FSearchKeyRecord);
  FKeyRecord = nullptr;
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
  if (!Directory.empty() && TableName.starts_with(Directory)) return ExpandFileName(TableName);
  return ExpandFileName(Directory + TableName);
}

}  // namespace

std::string TBTRVTable::ResolveThroughDictionary() {
  TBTRVDatabase* database = GetDatabase();
  if (!database || !database->Exists())
    throw Exception("Can't determine table file name from a database that does not exist!");
  return FindDictionaryTable(database->GetDatabaseName(), FTableName).FileName;
}

std::string TBTRVTable::ResolveInsideDatabase() {
  TBTRVDatabase* database = GetDatabase();
  if (!database || !database->Exists()) return FTableName;
  return FileInsideDirectory(database->GetDatabaseName(), FTableName);
}

const std::string& TBTRVTable::GetFileName() {
  FFileName = FStructFromDDF ? ResolveThroughDictionary() : ResolveInsideDatabase();
  return FFileName;
}

// ---- Field definitions --------------------------------------------------------------------

void TBTRVTable::InternalInitFieldDefs() {
  GetFieldDefs()->Clear();
  GetFileName();
  if (FStructFromDDF) {
    TBTRVDatabase* database = GetDatabase();
    if (!database || !database->Exists())
      throw Exception("Can't init fields from DDF if Database is not assigned.");
    database->StructFromDDF(this);
  }
  InitFieldDefsFromBTRVFields();
}

void TBTRVTable::InitFieldDefsFromBTRVFields() {
  TFieldDefs* defs = GetFieldDefs();
  defs->BeginUpdate();
  try {
    for (int i = 0; i < FBTRVFields->GetCount(); ++i) {
      TBTRVField* field = FBTRVFields->GetItem(i);
      TFieldType type = NativeFieldType(*field);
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
  for (int at = 0; at + kACSBlockSize <= Length; at += kACSBlockSize) {
    if (Blocks[at] != kACSSignature) break;
    std::array<uint8_t, 256>& table = tables.emplace_back();
    std::memcpy(table.data(), Blocks + at + kACSBlockSize - 256, 256);
  }
  return tables;
}

}  // namespace

int16_t TBTRVTable::BTRVGetStatus() {
  if (FStatistics.empty()) {
    std::vector<uint8_t> scratch(kStatBufferSize);
    uint8_t key[kKeyBufferSize + 1] = {};
    uint16_t length = kStatBufferSize;
    FStatus =
        BTRVID(kOpStat, FPositionBlock.data(), scratch.data(), length, key, -1, FClientRec.data());
    if (FStatus == kStatusDataBufferShort) FStatus = kStatusOk;
    CheckStatus(bstGetStatus);
    int available = (kStatBufferSize - file_spec::kSize) / key_spec::kSize;
    int keys = scratch[file_spec::kKeyCount];
    int specs = CountKeySpecs(scratch.data() + file_spec::kSize, available, keys);
    FStatisticsLength = static_cast<uint16_t>(file_spec::kSize + key_spec::kSize * specs);
    FStatistics.assign(scratch.begin(), scratch.begin() + FStatisticsLength);
    FCollations = CollationsOf(scratch.data() + FStatisticsLength,
                               std::min<int>(length, kStatBufferSize) - FStatisticsLength);
    FFileFlags = TBTIFileFlags::FromWord(ReadU16(FStatistics.data() + file_spec::kFileFlags));
  } else {
    uint8_t key[kKeyBufferSize + 1] = {};
    uint16_t length = FStatisticsLength;
    FStatus = BTRVID(kOpStat, FPositionBlock.data(), FStatistics.data(), length, key, -1,
                     FClientRec.data());
    if (FStatus == kStatusDataBufferShort) FStatus = kStatusOk;
    CheckStatus(bstGetStatus);
  }
  FStatisticsStale = false;
  return FStatus;
}

void TBTRVTable::BTRVBuildIndexDefs() {
  FIndexDefs->Clear();
  int specs = (FStatisticsLength - file_spec::kSize) / key_spec::kSize;
  for (int i = 0; i < specs; ++i) {
    const uint8_t* spec = FStatistics.data() + file_spec::kSize + i * key_spec::kSize;
    int number = spec[key_spec::kKeyNumber];
    int position = ReadU16(spec + key_spec::kPosition);
    TBTRVField* match = nullptr;
    for (int f = 0; f < FBTRVFields->GetCount(); ++f) {
      TBTRVField* field = FBTRVFields->GetItem(f);
      if (field->GetOffset() + 1 >= position) {
        match = field;
        break;
      }
    }
    if (!match || match->GetOffset() + 1 != position) continue;
    FIndexDefs->Add(FIndexDefs->GetIndexName(number), number,
                    IntToBTIIndexFlags(ReadU16(spec + key_spec::kFlags)), match->GetFieldName(),
                    spec[key_spec::kNullValue], spec[key_spec::kACS],
                    spec[key_spec::kExtendedType] == key_spec::kAutoIncrementType);
  }
}

// ---- Opening and closing ------------------------------------------------------------------

void TBTRVTable::InternalOpen() {
  InternalInitFieldDefs();
  TakeClientRec();
  if (GetDefaultFields()) CreateFields();
  BindFields(true);
  if (!FileExists(FFileName)) throw Exception("File : \"" + FFileName + "\" doesn't exists.");
  std::array<char, kMaxOwnerLength + 1> owner{};
  std::memcpy(owner.data(), FFileOwner.data(), FFileOwner.size());
  TFileNameKeyBuffer path = FileNameKeyBuffer(FFileName);
  int16_t mode = FExclusive ? kOpenExclusive : FReadOnly ? kOpenReadOnly : kOpenNormal;
  uint16_t length = static_cast<uint16_t>(owner.size());
  FStatus = BTRVID(kOpOpen, FPositionBlock.data(), owner.data(), length, path.data(), mode,
                   FClientRec.data());
  CheckStatus(bstOpen);
  if (FStatus != kStatusOk) throw Exception("Status : " + std::to_string(FStatus));

  FCursorOpen = true;
  BTRVGetStatus();
  CalcBufferSize();
  FDataLength = static_cast<uint16_t>(FRecordSize);
  CreateEmptyBuffer();
  FDataBuffer = AllocRecordBuffer();
  InternalInitRecord(FDataBuffer);
  AllocKeyBuffers();
  BTRVBuildIndexDefs();
  FInternalMove = imFirst;
  // The records fetched while the table opens are locked as the flags ask, too.
  FLockBias = LockBiasOf(FLockFlags);
  if (FFileFlags.Contains(FKeyOnly) && FIndexDefs->GetCount() > 0)
    FIndexName = FIndexDefs->GetItem(0)->GetName();
  FCurrentKeyNum = -1;
  SetIndexName(FIndexName);
  FFilterExpression->SetFilter(GetFilter());
  // A text derived while the table was open before may stem from another client filter
  // or other options: it is derived again.
  if (FExtendedFilter->GetFilter().empty() || FExtendedFilterDerived) DeriveExtendedFilter();
}

void TBTRVTable::InternalClose() {
  FRangeSegmentsOf = nullptr;  // the index definitions are rebuilt at the next open
  FreeKeyBuffers();
  FreeRecordBuffer(FEmptyRecord);
  BindFields(false);
  if (GetDefaultFields()) DestroyFields();
  FreeRecordBuffer(FDataBuffer);
  ClearExtendedBuffers();
  ClearBlobCache();
  uint16_t length = 0;
  uint8_t none[1] = {};
  Call(kOpClose, none, length, 0);
  if (FStatus != kStatusFileNotOpen) CheckStatus(bstClose);
  if (FStatus == kStatusOk) {
    FCursorOpen = false;
    FStatistics.clear();
    FCollations.clear();
    FStatisticsLength = 0;
  }
}

bool TBTRVTable::IsCursorOpen() {
  return FCursorOpen;
}

void TBTRVTable::DataEvent(TDataEvent Event, intptr_t Info) {
  if (Event == deUpdateState) {
    if (FPreviousState == dsBlockRead) {
      // The engine stands at the end of the last block, not on the active record.
      CursorPosChanged();
      UpdateCursorPos();
      ClearExtendedBuffers();
    }
    if (FPreviousState == dsInactive || GetState() == dsInactive) SetLockFlags(FLockFlags);
    FPreviousState = GetState();
  }
  TDataSet::DataEvent(Event, Info);
}

// ---- Current index -----------------------------------------------------------------------

void TBTRVTable::SetIndexName(const std::string& Value) {
  if (Value == FIndexName && GetActive()) return;
  if (!Value.empty() && (GetActive() || FIndexDefs->GetCount() > 0)) {
    TBTRVIndex* index = FIndexDefs->IndexByName(Value);
    FIndexName = index->GetName();
    FCurrentKeyNum = index->GetNumber();
  } else {
    if (Value.empty()) FCurrentKeyNum = -1;
    FIndexName = Value;
  }
  if (!GetActive() || GetRecordCount() <= 0) return;
  // Keep the cursor on the same record, now in the new key's order.
  try {
    TBookmarkStr bookmark = GetBookmarkStr();
    if (!bookmark.empty())
      BTRVGotoBookmark(ReadU32(bookmark.data()), FDataBuffer);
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
    CheckDesignFileFlags(FFileFlags, Value, GetActive(), BFC(), FIndexDefs->GetCount());
  if (!GetActive()) FFileFlags = Value;
}

void TBTRVTable::CreateTable() {
  if (GetActive()) throw Exception("Table is active.");
  InternalInitFieldDefs();
  CalcBufferSizeFromBTRVFields();
  FDataLength = static_cast<uint16_t>(FRecordSize);
  uint16_t pageSize =
      CreatePageSize(*FBTRVFields, *FIndexDefs, FFileFlags, FForcePageSize, FPageSize);
  std::vector<uint8_t> request =
      BuildCreateRequest(*FBTRVFields, *FIndexDefs, *FACS, FFileFlags, BFC(), pageSize);
  TFileNameKeyBuffer path = FileNameKeyBuffer(FFileName);
  TakeClientRec();
  FCurrentKeyNum = 0;
  auto length = static_cast<uint16_t>(request.size());
  FStatus = BTRVID(kOpCreate, FPositionBlock.data(), request.data(), length, path.data(), 0,
                   FClientRec.data());
  CheckStatus(bstCreateTable);
  // "File exists" passes the status check, but here it is the engine's refusal to
  // replace a file that is not one of its data files: nothing was created.
  if (FStatus == kStatusFileExists)
    throw Exception(StatusMessage(bstCreateTable, GetName(), FStatus));
}

TAnalyzeResult TBTRVTable::AnalyzeRecord(bool ShowReport) {
  return AnalyzeRecordLayout(GetName(), *FBTRVFields, *FIndexDefs, FFileFlags, ShowReport);
}

}  // namespace btrv
