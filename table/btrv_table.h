// TBTRVTable: the dataset over one record-manager data file.
//
// The table derives from the framework's TDataSet and overrides its record-level
// operations, so data-aware code browses, searches and edits the file like any dataset.
// The file keeps no description of its fields: the table carries the record layout
// (BTRVFields), and rebuilds its index definitions (IndexDefs) from the engine's file
// statistics at every open.
//
// Ownership. The table owns its definition collections (BTRVFields, IndexDefs, ACS),
// the client filter, the engine-side filter builder, the master link, every record
// buffer it allocates (the framework's ring, the data buffer, the empty record, the
// three key records), the read-ahead list and the BLOB cache; all are freed by the
// destructor at the latest. The database it is bound to is not owned: the table
// registers with it and is told when it is freed (FreeNotification).
//
// Record buffer. Every record buffer of the table has the same size and layout:
//
//   [0, RecordSize)                      record image (the fixed part of the record)
//   [RecordSize, RecordSize + 4)         the record's 4-byte physical position
//   RecordSize + 4                       the framework's bookmark flag (TBookmarkFlag)
//   [RecordSize + 5, BufferSize)         the calculated-field area
//
// The framework's bookmark is the 5 bytes at RecordSize (position and flag). A field
// with a null indicator (TrueNull) has that byte just before its Offset: 1 = null.
//
// Errors. Engine statuses are judged by CheckStatus: 0, 4, 8, 9, 43, 59 and 64 pass (22
// too while the dataset has BLOB fields); any other raises rtl::Exception with the
// operation's name, the component's Name and the status, e.g. "Open Table1 (Status: 12)".
// Searches report "not found" as a false result, not as an exception.
//
// Threads. A table and its database are used from one thread at a time. File-name
// resolution leaves the process's current directory alone.
//
// Where the members are written. The table is split by concern:
//   btrv_table.cpp      construction, Assign, properties, database binding, buffers,
//                       open/close, statistics, index definitions, CheckStatus,
//                       DataEvent, SetIndexName, AllocKeyBuffers/FreeKeyBuffers,
//                       SetLockFlags, CreateTable/AnalyzeRecord
//   navigation.cpp      GetRecord, first/last/next/prior, block reads, read-ahead list,
//                       bookmarks, record count and number, FindRecord, filter properties
//   field_values.cpp    GetFieldData/SetFieldData over the record codec, DoConvertCP
//   editing.cpp         InternalPost, InternalAddRecord, Post, InternalDelete, Unlock
//   key_image.cpp       FillKeyBuffer, FillRangeKeyBuffer
//   key_search.cpp      index by fields, searches, key editing, index field accessors
//   ranges.cpp          ranges, range check, master-detail
//   range_bounds.cpp    SetRange, SetRangeStart/End, EditRangeStart/End
//   locate.cpp          Locate, LocateRecord, Lookup, GetEqualEx
//   blob_streams.cpp    CreateBlobStream, CloseBlob, the BLOB cache and stream classes
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/export.h"
#include "create/analyze_result.h"
#include "engine/btrv_const.h"
#include "filter/filter_table.h"
#include "platform/data/data_set.h"
#include "platform/data/data_source.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/strings.h"
#include "platform/rtl/var_rec.h"
#include "platform/rtl/variant.h"
#include "record/code_pages.h"
#include "schema/btrv_fields.h"
#include "schema/btrv_index.h"
#include "table/table_database.h"

BTRV_PUBLIC_BEGIN

namespace btrv {

class TBTRVDatabase;
class TBTRVTable;
class TBTRVBlobStream;
class TReadAheadList;  // table/read_ahead.h, inside the library
class TdsDBFilter;
class TExtendedFilter;

// The operation whose status CheckStatus judges; its name without the "bst" prefix is
// the first word of the message.
enum TBtrieveStatusType : uint8_t {
  bstOpen,
  bstClose,
  bstSetPercent,
  bstGetPercent,
  bstDelete,
  bstUpdateFixedPortion,
  bstUpdateTotalBLOBRecord,
  bstInsert,
  bstUpdate,
  bstUnlock,
  bstGetDirect,
  bstFirst,
  bstLast,
  bstNext,
  bstNextExtended,
  bstPrior,
  bstPriorExtended,
  bstGetStatus,
  bstCreateTable,
  bstGotoKey,
  bstGetEqual,
  bstGetEqualEx,
  bstGetDirectChunk,
  bstUpdateChunk,
  bstGirst,
};

// "Open" for bstOpen and so on: the type's name without its prefix.
const char* BtrieveStatusTypeName(TBtrieveStatusType StatusType);

// Record locking requested for every get and step of a table, and the lock options of a
// database's concurrent transactions. Member n is bit n (stored forms use one byte).
enum TLockFlag : uint8_t { tfSingleLock = 0, tfMultiLock = 1, tfWait = 2 };
using TLockFlags = OptionSet<TLockFlag>;

// The engine's lock bias for a set of lock flags: 0, 100, 200, 300 or 400. tfMultiLock
// wins over tfSingleLock; tfWait lowers a bias of 200 or 400 by 100.
int32_t LockBiasOf(TLockFlags Flags);

// A first or last move that the next fetch must perform (InternalFirst/InternalLast).
enum TInternalMove : uint8_t { imNone, imFirst, imLast };

// Direction of the last next or prior move; it decides where a delete repositions.
enum TInternalDirection : uint8_t { idForward, idBackward };

// The two bounds of a range.
enum TKeyIndex : uint8_t { kiRangeStart = 0, kiRangeEnd = 1 };

// One BLOB cache entry: a dataset field that had a stream opened since the last post.
struct TBTRVBlobCacheEntry {
  TField* Field = nullptr;            // the dataset field (not owned)
  std::unique_ptr<TStream> Data;      // edited data; null when only read directly
  TBTRVBlobStream* Stream = nullptr;  // the stream open on the field, if any
  std::unique_ptr<TStream> Owned;     // that stream when the table opened it itself
};

class TBTRVTable : public TDataSet, public TFilterTable {
 public:
  // Sizes fixed by the engine's call interface.
  static constexpr int kPositionBlockSize = 128;
  static constexpr int kKeyBufferSize = 255;
  static constexpr int kBookmarkSize = 5;  // position + flag
  static constexpr int kMaxOwnerLength = 8;
  static constexpr int kExtendedBufferSize = 4096;

  using KeyImage = std::array<uint8_t, kKeyBufferSize>;

  // ---- Construction, destruction, assignment (btrv_table.cpp) -------------------------

  // Creates and owns, in this order, IndexDefs, the client filter, the extended filter
  // (its conversion handler set to ConvertCPFilter), the master link (notifications set
  // to MasterChanged/MasterDisabled), ACS, BTRVFields, the BLOB cache and the read-ahead
  // list; then binds to the default database. Every other property starts zero/empty.
  explicit TBTRVTable(TComponent* AOwner);
  // Marks the table csDestroying, closes it without the close events, unregisters it
  // from its database and frees what it owns.
  ~TBTRVTable() override;

  std::string ClassName() const override { return "TBTRVTable"; }

  // From another TBTRVTable: closes this table, copies definitions, database, filters,
  // file properties and events through their setters, then takes the source's Active.
  // Any other source goes to the inherited Assign.
  void Assign(TPersistent* Source) override;
  // True when active; otherwise resolves the file name and tells whether it exists.
  bool Exists();

  // ---- Published properties (btrv_table.cpp unless noted) -----------------------------
  // Registered with the published-property registry (platform/rtl/properties.h) in this
  // order, after the dataset's own, whenever the table's unit is linked in.

  TACS* GetACS() const { return acs_.get(); }
  TBTRVFields* GetBTRVFields() const { return btrv_fields_.get(); }
  TBTRVIndexes* GetIndexDefs() const { return index_defs_.get(); }

  // The database set by the user, or the default database when none is set.
  TBTRVDatabase* GetDatabase() const;
  // The same database as the table layer knows it (the published Database property).
  TTableDatabase* EffectiveDatabase() const;
  // Closes the table, moves its registration to Value (a TBTRVDatabase; nil = the
  // default database, without registering) and takes that database's client
  // identification.
  void SetDatabase(TTableDatabase* Value);
  // True when the database reference is not the default database.
  bool IsDatabaseStored() const;

  std::string GetExtendedFilter() const;
  // Copies the case and partial-compare options into the extended filter and gives it
  // Value; when Filtered, CheckBrowseMode and First.
  void SetExtendedFilter(const std::string& Value);

  // Owner name passed to the engine's Open; at most kMaxOwnerLength characters (a longer
  // one is refused with an exception rather than cut).
  const std::string& GetFileOwner() const { return file_owner_; }
  void SetFileOwner(const std::string& Value);

  const std::string& GetIndexName() const { return index_name_; }
  // Selects the current index by name (case-insensitive lookup; raises the error of
  // IndexByName for an unknown name and changes nothing). On an active table the cursor
  // stays on the same record. "" selects physical order.
  void SetIndexName(const std::string& Value);

  std::string GetIndexFieldNames();                   // key_search.cpp
  void SetIndexFieldNames(const std::string& Value);  // key_search.cpp

  TBTIFileFlags GetFileFlags() const { return file_flags_; }
  // At design time refuses changes on an open table, a manual VarRecs change and
  // FKeyOnly without exactly one index; stores the value only while inactive.
  void SetFileFlags(TBTIFileFlags Value);

  uint16_t GetPageSize() const { return page_size_; }
  void SetPageSize(uint16_t Value) { page_size_ = Value; }
  bool GetForcePageSize() const { return force_page_size_; }
  void SetForcePageSize(bool Value) { force_page_size_ = Value; }
  bool GetStructFromDDF() const { return struct_from_ddf_; }
  void SetStructFromDDF(bool Value) { struct_from_ddf_ = Value; }

  const std::string& GetTableName() const { return table_name_; }
  // Stores a different name and closes an active table (it does not reopen it).
  void SetTableName(const std::string& Value);

  // Exclusive and read-only exclude each other: setting one true clears the other.
  // A change closes the table.
  bool GetExclusive() const { return exclusive_; }
  void SetExclusive(bool Value);
  bool GetReadOnly() const { return read_only_; }
  void SetReadOnly(bool Value);

  bool GetKeyExclusive() const { return key_exclusive_; }
  void SetKeyExclusive(bool Value);  // ranges.cpp

  TLockFlags GetLockFlags() const { return lock_flags_; }
  // Stores Value (tfMultiLock removes tfSingleLock) and recomputes the lock bias, which
  // is 0 while the table is inactive.
  void SetLockFlags(TLockFlags Value);

  TConvertStrings GetConvertStrings() const { return converter_.ConvertStrings; }
  void SetConvertStrings(TConvertStrings Value) { converter_.ConvertStrings = Value; }
  TCodePage GetCPData() const { return converter_.CPData; }
  void SetCPData(TCodePage Value) { converter_.CPData = Value; }
  TCodePage GetCPPresentation() const { return converter_.CPPresentation; }
  void SetCPPresentation(TCodePage Value) { converter_.CPPresentation = Value; }
  const TConvertCPEvent& GetOnConvertCP() const { return converter_.OnConvertCP; }
  void SetOnConvertCP(TConvertCPEvent Value) { converter_.OnConvertCP = std::move(Value); }

  std::string GetMasterFields() const;             // ranges.cpp
  void SetMasterFields(const std::string& Value);  // ranges.cpp
  TDataSource* GetMasterSource() const;            // ranges.cpp
  void SetDataSource(TDataSource* Value);          // ranges.cpp (MasterSource setter)

  // ---- Status (btrv_table.cpp) ---------------------------------------------------------

  // Status of the table's last engine call.
  int16_t GetStatus() const { return status_; }
  // Raises for a status that does not pass (see the class comment); 22 passes and
  // becomes 0 while the dataset has BLOB fields.
  void CheckStatus(TBtrieveStatusType StatusType);

  // ---- Opening, closing, statistics (btrv_table.cpp) -----------------------------------

  // Resolves TableName into the file name and returns it: through the dictionary with
  // StructFromDDF; otherwise TableName itself while the database does not exist (its
  // dictionary files are not all there), else an absolute TableName as it is and a
  // relative one inside DatabaseName (one that already begins with a relative
  // DatabaseName is not taken inside it a second time).
  const std::string& GetFileName();
  // Stat into the statistics copy; sets FileFlags on the first read. Returns the status.
  int16_t BTRVGetStatus();
  // Rebuilds IndexDefs from the key descriptions of the statistics.
  void BTRVBuildIndexDefs();
  // Bookmark size 5, record size from the statistics, buffer size with calculated fields.
  void CalcBufferSize();
  // Record size from BTRVFields (largest Offset + Size), for a file that does not exist.
  void CalcBufferSizeFromBTRVFields();
  // The framework's BLOB field count, or else the number of BLOB and memo definitions.
  int BFC();
  void InitFieldDefsFromBTRVFields();

  // ---- Table creation and analysis (btrv_table.cpp over create/) ----------------------

  // Creates the file from BTRVFields, IndexDefs, ACS, FileFlags and the page size
  // (forced, or chosen by the selection). Raises "Table is active." on an open table.
  void CreateTable();
  // Runs the page-size selection, writes the analysis report into a report window and
  // shows it when ShowReport; FileFlags is restored also on failure.
  TAnalyzeResult AnalyzeRecord(bool ShowReport);

  // ---- Navigation (navigation.cpp) ------------------------------------------------------

  void BTRVFirst(TRecordBuffer Buffer);
  void BTRVLast(TRecordBuffer Buffer);
  void BTRVNext(TRecordBuffer Buffer);
  void BTRVPrior(TRecordBuffer Buffer);
  // Extended get/step with the extended filter's request; Signature is "EG" or "UC".
  void BTRVNextExtended(TRecordBuffer Buffer, const char* Signature);
  void BTRVPriorExtended(TRecordBuffer Buffer, const char* Signature);
  // The current physical position: bytes 41..44 of the position block.
  uint32_t BTRVGetBookmark() const;
  // Get Direct by position into Buffer (status 43 passes and leaves the empty record).
  void BTRVGotoBookmark(uint32_t Position, TRecordBuffer Buffer);
  // Writes Position at RecordSize and flag 0 after it.
  void StoreBookmark(TRecordBuffer Buffer, uint32_t Position);
  // Fraction 0..1 of the active record within the file (Find Percentage).
  double BTRVGetPercent();
  // Splits an extended reply into the read-ahead list; see navigation.cpp.
  int32_t AddBlockReadBuffer(const uint8_t* Reply);
  // Hands the oldest read-ahead entry to Buffer; refuses a change of direction.
  void BlockGetNext(TRecordBuffer Buffer, bool Forward);
  // Copies the extended filter's request (with the record count) into Buffer.
  void GetExtendedFilterBuffer(uint8_t* Buffer);
  // Drops the read-ahead list and the extended filter's built request.
  void ClearExtendedBuffers();
  // Client filter and OnFilterRecord on Buffer; true = accepted.
  bool FilterRecord(TRecordBuffer Buffer);
  // Lets the extended filter derive its text from the client filter (AnalyzeFilter) and
  // remembers that the text is derived, so that it follows the client filter: an open
  // derives it again, and so does a change of the filter options (partial compare
  // decides what can be derived). A text the application set is kept.
  void DeriveExtendedFilter();

  // ---- Field values and code pages (field_values.cpp) -----------------------------------

  // Moves one field's value between the active record buffer and the framework's native
  // buffer. GetFieldData returns false for null or when no record is available.
  bool GetFieldData(TField* Field, void* Buffer) override;
  // The stored text of a text data field while no code-page conversion applies.
  TFieldTextRead GetFieldText(TField* Field, std::string_view& Text) override;
  void SetFieldData(TField* Field, const void* Buffer) override;
  // Converts between the presentation code page (ToOEM false: towards the user) and the
  // data file's code page (ToOEM true).
  std::string DoConvertCP(bool ToOEM, const std::string& S);
  // The extended filter's conversion handler: DoConvertCP, Sender ignored.
  std::string ConvertCPFilter(TObject* Sender, bool ToOEM, const std::string& S);
  // The record buffer that field access uses in the current state; false when none.
  bool GetActiveRecordBuffer(TRecordBuffer& Buffer);

  // ---- Editing, posting, locking (editing.cpp) ---------------------------------------------

  // Posts with the current-record flag set when the framework keeps one buffer, so the
  // refresh after posting takes the record from the active buffer.
  void Post() override;
  // Releases record locks: the single lock, the current record's, or all multiple locks.
  void Unlock(bool CurrentOnly);

  // ---- Keys and key searches (key_image.cpp, key_search.cpp) -----------------------------

  bool GetEqual(const ArrayOfConst& Values);
  bool FindKey(const ArrayOfConst& Values);
  bool GetGreater(const ArrayOfConst& Values);
  bool GetGreaterOrEqual(const ArrayOfConst& Values);
  bool FindNearest(const ArrayOfConst& Values);
  bool GetLess(const ArrayOfConst& Values);
  bool GetLessOrEqual(const ArrayOfConst& Values);
  // The common body of the searches: Operation is the engine's get code.
  bool BTRVGet(int Operation, const ArrayOfConst& Values);
  void SetKey();
  void EditKey();
  // From the search key record over every segment: GotoKey the record with exactly that
  // key (false, the record unchanged, when there is none); GotoNearest the first record
  // at or after it, else the last one (false only for an empty file).
  bool GotoKey();
  bool GotoNearest();
  bool GotoKeyOrNearest(bool Nearest);
  void SetKeyFields(TKeyIndex KeyIndex, const ArrayOfConst& Values);
  // Key images of the current index (kKeyBufferSize bytes, pre-filled with Fill).
  void FillKeyBuffer(uint8_t* Buffer, const ArrayOfConst& Values, uint8_t Fill);
  // Turns the padding blanks of the first Count blank-padded text segments of the key
  // buffer into zeros (navigation.cpp), so that a start value is below every stored form.
  void LowerTextStarts(int Count);
  void FillRangeKeyBuffer(uint8_t* Buffer, TRecordBuffer KeyRecord, int LastSegment, uint8_t Fill);
  TField* GetIndexField(int i);
  int GetIndexFieldCount();
  TField* GetIndexFields(int i);
  void GetIndexNames(TStrings* List);
  // The three key records exist while the table is open.
  void AllocKeyBuffers();
  void FreeKeyBuffers();

  // ---- Ranges, locate, master-detail (ranges.cpp, locate.cpp) ------------------------------

  void SetRange(const ArrayOfConst& StartValues, const ArrayOfConst& EndValues);
  void SetRangeStart();
  void SetRangeEnd();
  void EditRangeStart();
  void EditRangeEnd();
  void ApplyRange();
  void CancelRange();
  void UpdateRange();
  void MasterChanged(TObject* Sender);
  void MasterDisabled(TObject* Sender);
  // The range test of a fetched record: the status to store (9 beyond the bound).
  int16_t CheckRangeCompliance(bool Forward, TRecordBuffer Buffer);
  // Locate and Lookup search through the index whose fields are exactly KeyFields (Get
  // Equal, options ignored), else scan comparing texts (loCaseInsensitive, loPartialKey).
  // The table stays on its own index. Locate leaves the cursor on the match (after a
  // scan that finds nothing, on the last record); Lookup leaves it where it was and
  // returns the ResultFields values (Null when nothing matches).
  bool Locate(const std::string& KeyFields, const Variant& KeyValues,
              TLocateOptions Options) override;
  Variant Lookup(const std::string& KeyFields, const Variant& KeyValues,
                 const std::string& ResultFields) override;
  bool LocateRecord(const std::string& KeyFields, const Variant& KeyValues, TLocateOptions Options);
  // SetIndexFieldNames(KeyFields), then whether the current index has exactly KeyFields
  // as its fields: the test by which Locate and Lookup choose a keyed search.
  bool SelectIndexOfFields(const std::string& KeyFields);
  bool GetEqualEx(int Operation, const Variant& Values);

  // ---- BLOB streams (blob_streams.cpp) ------------------------------------------------------

  // A stream over Field's BLOB data in the active record, owned by the caller: a direct
  // stream for reading, an editing copy otherwise. Raises "Dataset not in Edit or insert
  // Mode" for writing outside editing, "Only one BLOB stream per field is allowed" while
  // the field has an open stream.
  TStream* CreateBlobStream(TField* Field, TBlobStreamMode Mode) override;
  // Closes the open stream of every cache entry (whatever Field is); the data stays.
  void CloseBlob(TField* Field) override;

  // ---- Inspection -----------------------------------------------------------------------------

  // The record image of the record buffer the current state uses (empty when there is
  // none); valid until the next move or state change.
  std::span<const uint8_t> GetRecordImage();
  // The file and key descriptions of the last Stat (empty while closed).
  std::span<const uint8_t> GetStatistics() const { return {statistics_.data(), statistics_length_}; }

  // ---- Access for the table's own units (filters, streams, dictionary) ----------------------

  int32_t GetCurrentKeyNumber() const { return current_key_num_; }
  uint16_t GetDataLength() const { return data_length_; }
  uint8_t* GetPositionBlock() { return position_block_.data(); }
  uint8_t* GetKeyBuffer() { return key_buffer_.data(); }
  // The client identification the table's engine calls carry: a copy of its database's,
  // taken when the database is set and at every open.
  void* GetClientID() { return client_rec_.data(); }
  std::list<TBTRVBlobCacheEntry>& GetBlobCache() { return blob_cache_; }
  TdsDBFilter* GetFilterExpression() const { return filter_expression_.get(); }
  TExtendedFilter* GetExtendedFilterBuilder() const { return extended_filter_.get(); }
  // The resolved file name as last set (the dictionary reader stores it here).
  void SetResolvedFileName(const std::string& Value) { file_name_ = Value; }
  int32_t GetBufferSize() const { return buffer_size_; }
  // An engine call with this table's position block, key buffer and client
  // identification; the status is kept as the table's status.
  int16_t EngineCall(uint16_t Operation, void* DataBuffer, uint16_t& DataLength, int16_t KeyNumber);
  // The BLOB cache entry of Field, or null; a new entry for Field.
  TBTRVBlobCacheEntry* FindBlobEntry(const TField* Field);
  TBTRVBlobCacheEntry& AddBlobEntry(TField* Field);
  // The BLOB or memo definition describing Field; raises for any other field.
  const TBTRVField& BlobDefinition(const TField* Field) const;

  // ---- Framework overrides (public in the framework) ----------------------------------

  void AssignTo(TPersistent* Dest) override;
  bool GetCanModify() override;
  TDataSource* GetDataSource() override;  // the master link's data source (ranges.cpp)
  int GetRecordCount() override;
  int GetRecNo() override;
  void SetRecNo(int Value) override;
  void SetFiltered(bool Value) override;
  void SetFilterOptions(TFilterOptions Value) override;

 protected:
  // ---- Framework overrides ----------------------------------------------------------------

  void Notification(TComponent* AComponent, TOperation Operation) override;
  void ClearCalcFields(TRecordBuffer Buffer) override;
  void DataEvent(TDataEvent Event, intptr_t Info) override;
  bool FindRecord(bool Restart, bool GoForward) override;
  void SetFilterText(const std::string& Value) override;
  TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(TRecordBuffer& Buffer) override;
  void GetBookmarkData(TRecordBuffer Buffer, void* Data) override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer Buffer) override;
  TGetResult GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) override;
  int GetRecordSize() override;
  void InternalClose() override;
  void InternalFirst() override;
  void InternalGotoBookmark(const void* Bookmark) override;
  void InternalHandleException() override;
  void InternalInitFieldDefs() override;
  void InternalInitRecord(TRecordBuffer Buffer) override;
  void InternalLast() override;
  void InternalOpen() override;
  void InternalSetToRecord(TRecordBuffer Buffer) override;
  bool IsCursorOpen() override;
  void SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) override;
  void SetBookmarkData(TRecordBuffer Buffer, const void* Data) override;
  void InternalAddRecord(TRecordBuffer Buffer, bool Append) override;
  void InternalDelete() override;
  void InternalPost() override;
  void InternalCancel() override;
  void InternalEdit() override;
  void InternalInsert() override;

 private:
  // Allocates the empty record once: zeros, null indicator 1 for TrueNull fields.
  void CreateEmptyBuffer();
  void FreeOwnBuffers();
  // Engine call with this table's position block, key buffer and client identification.
  int16_t Call(uint16_t Operation, void* DataBuffer, uint16_t& DataLength, int16_t KeyNumber);
  // Copies the effective database's client identification.
  void TakeClientRec();
  // Get and step codes carry the lock bias.
  uint16_t Biased(uint16_t Operation) const;
  // The status of an extended request loop; navigation.cpp.
  void ReadAhead(TRecordBuffer Buffer, bool Forward);
  void Move(TRecordBuffer Buffer, bool Forward);
  int32_t AddBlockReadBuffer(const uint8_t* Reply, uint16_t ReplyLength, TRecordBuffer Buffer,
                             bool Forward);
  void FetchCutRecord(const uint8_t* Reply, int Count, bool Forward);
  // Whether the client filter judges the records of a read-ahead reply on their bytes as
  // they arrive, dropping those it rejects (navigation.cpp).
  bool PrefiltersReadAhead();
  std::vector<uint8_t>& ExtendedRequestBuffer();
  // The index definition whose number is the current key number, or null.
  TBTRVIndex* CurrentIndex() const;
  // The collating sequence a segment of Index with these flags is ordered by, from the
  // file's statistics; nullptr without BAlternate or when the file gave none.
  const uint8_t* CollationOf(const TBTRVIndex& Index, TBTIIndexFlags Flags) const;
  // A keyed get (plus lock bias) with the key buffer as built; a found record goes into
  // the active buffer with its bookmark, a miss leaves that buffer untouched.
  bool FetchByKey(uint16_t Operation, TBtrieveStatusType StatusType);
  // Looks up the definitions of Index's segment fields for the range test (ranges.cpp).
  void PrepareRangeSegments(const TBTRVIndex* Index);
  // Makes Bound's key record the one the key-editing state writes (range_bounds.cpp).
  void EditRangeBound(TKeyIndex Bound);
  bool BlobDataPending(const TField* Field) const;
  // The record layout definition of a data field of this table, or nullptr.
  const TBTRVField* FieldLayout(const TField& Field) const;
  // A calculated field's place in the calculated-field area of Buffer.
  std::span<uint8_t> CalcPlace(TRecordBuffer Buffer, const TField* Field) const;
  // Posting (editing.cpp).
  void InsertFromBuffer(TRecordBuffer Buffer, TBtrieveStatusType StatusType);
  void UpdateFixedPortion(TRecordBuffer Buffer);
  void PostWithBlobData(TRecordBuffer Active, bool Inserting);
  void WriteWholeRecord(TRecordBuffer Active, bool Inserting);
  void WriteByChunks(TRecordBuffer Active, bool Inserting);
  // Drops the cache, closing the open streams first.
  void ClearBlobCache();
  // Drops the entries holding edited data (their streams closed), keeping read streams.
  void DropEditedBlobData();
  // Deletes the record an insert has just written (editing.cpp).
  void RemoveInsertedRecord();
  void ExtendedMove(TRecordBuffer Buffer, const char* Signature, bool Forward);
  void PlainMove(TRecordBuffer Buffer, bool Forward);
  void PositionOnEnd(TRecordBuffer Buffer, bool First);
  std::string ResolveThroughDictionary();
  std::string ResolveInsideDatabase();

  // ---- The view the filter builder works on (filter/filter_table.h) ---------------------

  std::string FilterTableName() const override { return GetName(); }
  bool FilterHasField(const std::string& Name) const override {
    return FindField(Name) != nullptr;
  }
  const TBTRVFields& FilterFields() const override { return *btrv_fields_; }
  const TBTRVIndexes& FilterIndexes() const override { return *index_defs_; }
  std::int32_t FilterRecordSize() const override { return record_size_; }

  // ---- Internal state, in the order the table's data model gives it ---------------------

  int16_t status_ = 0;
  std::array<uint8_t, kPositionBlockSize> position_block_{};
  TRecordBuffer data_buffer_ = nullptr;  // owned, allocated at open
  uint16_t data_length_ = 0;
  KeyImage key_buffer_{};
  int32_t current_key_num_ = -1;
  bool current_record_buffered_ = false;
  // While it lives (and the table has one buffer), the current record stands in the
  // active buffer and the engine on it, so that a resync or a post takes it from there
  // instead of reading it again.
  struct TCurrentRecordBuffered {
    explicit TCurrentRecordBuffered(TBTRVTable& Table) : Table(Table) {
      Table.current_record_buffered_ = Table.GetBufferCount() == 1;
    }
    ~TCurrentRecordBuffered() { Table.current_record_buffered_ = false; }
    TBTRVTable& Table;
  };
  // After a search that made the record it found current: resyncs on it from the active
  // buffer and sends AfterScroll.
  void ResyncOnFoundRecord();
  // The effective database's client record, copied so that an open file keeps its engine
  // client also when that database is freed.
  std::array<uint8_t, 16> client_rec_{};
  TRecordBuffer empty_record_ = nullptr;  // owned
  std::vector<uint8_t> statistics_;      // the file and key descriptions of Stat
  uint16_t statistics_length_ = 0;
  // The collating sequences that follow the key descriptions in Stat, by number.
  std::vector<std::array<uint8_t, 256>> collations_;
  bool statistics_stale_ = false;
  std::string table_name_;
  std::string file_name_;
  std::string file_owner_;
  bool cursor_open_ = false;
  TDataSetState previous_state_ = dsInactive;
  int32_t record_size_ = 0;
  int32_t buffer_size_ = 0;
  TInternalMove internal_move_ = imNone;
  TInternalDirection internal_direction_ = idForward;
  std::unique_ptr<TBTRVIndexes> index_defs_;
  std::string index_name_;
  TRecordBuffer filter_buffer_ = nullptr;  // the buffer under test (not owned)
  std::unique_ptr<TdsDBFilter> filter_expression_;
  std::unique_ptr<TExtendedFilter> extended_filter_;
  bool extended_filter_derived_ = false;  // its text came from the client filter
  bool struct_from_ddf_ = false;
  std::unique_ptr<TACS> acs_;
  uint16_t page_size_ = 0;
  bool force_page_size_ = false;
  std::unique_ptr<TBTRVFields> btrv_fields_;
  TTableDatabase* database_ = nullptr;  // nil = the default database
  TCodePageConverter converter_;       // ConvertStrings, CPData, CPPresentation, OnConvertCP
  // Key records (owned while open), the range bounds and the key-editing target.
  TRecordBuffer search_key_record_ = nullptr;
  TRecordBuffer search_result_ = nullptr;  // where a search by value receives its record
  std::array<TRecordBuffer, 2> range_records_{};
  std::array<int32_t, 2> range_last_segment_{-1, -1};
  TRecordBuffer key_record_ = nullptr;  // one of the three key records
  std::array<KeyImage, 2> range_keys_{};
  bool range_in_force_ = false;
  // The last answer of SelectIndexOfFields with what it was found from, so that a search
  // repeated on unchanged definitions and collation settings asks no collation.
  struct TIndexOfFields {
    struct TDefinition {
      std::string Name;
      std::vector<std::string> Fields;
    };
    bool Valid = false;
    std::string KeyFields, StartIndex;
    std::vector<TDefinition> Definitions;
    std::string Locale;
    int CodePage = 0;
    bool Selects = false;  // SetIndexFieldNames selects the index named Selected
    std::string Selected;
    bool Exact = false;  // the selected (or kept) index's fields compare equal to KeyFields
    bool Matches(const std::string& Fields, const std::string& Start,
                 const TBTRVIndexes& Indexes) const;
    void Take(const std::string& Fields, const std::string& Start, const TBTRVIndexes& Indexes);
  };
  TIndexOfFields index_of_fields_;
  // The positions in BTRVFields of the segment fields of range_segments_of_, looked up by
  // name once for the range test of every record rather than per record.
  std::vector<int> range_segments_;
  const TBTRVIndex* range_segments_of_ = nullptr;
  bool key_exclusive_ = false;
  std::unique_ptr<TMasterDataLink> master_link_;
  bool exclusive_ = false;
  bool read_only_ = false;
  TLockFlags lock_flags_;
  int32_t lock_bias_ = 0;
  std::list<TBTRVBlobCacheEntry> blob_cache_;  // stable addresses for the streams
  TBTIFileFlags file_flags_;
  std::unique_ptr<TReadAheadList> own_read_ahead_;  // behind a pointer: the type stays inside
  TReadAheadList& read_ahead_;
  std::vector<uint8_t> extended_request_;  // of every extended request and its reply
  bool read_ahead_forward_ = true;
  bool read_ahead_at_end_ = false;
  bool read_ahead_short_ = false;

  friend class TBTRVBlobStream;
  friend class TBTRVDirectBlobStream;
  friend class TBTRVMediatingBlobStream;
};

}  // namespace btrv

BTRV_PUBLIC_END
