// TMemoryDataSet: a dataset over records held in memory, for tests of the dataset
// framework and of code that works on any dataset (filters, links).
//
// Define the columns in FieldDefs (or create persistent data fields: with no
// definitions the dataset derives them from those fields), open it, and fill it through
// the framework (AppendRecord, Insert/Post...). The records stay with the object across
// Close and Open; changing the definitions of a dataset that holds records raises.
//
// Record image: for each definition, one presence byte (1 = a value) and the field's
// native value (DataSize bytes); BLOB contents are kept beside the image. Record
// buffer: [image][4-byte record id][bookmark flag][calculated area]; the bookmark is the
// record id, which never changes and is never reused.
//
// The cursor is a record id or a crack (before the first, after the last record).
// Records rejected by OnFilterRecord (while Filtered) are skipped by every move; a
// rejected current record is reported as an error, as a file-based dataset does.
//
// Test hooks: FailNext makes the next operations of a kind raise EDatabaseError
// "Simulated <kind> failure"; RemoveStored deletes a record behind the framework's back
// (as another user would); FetchCount counts GetRecord calls.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/data/data_set.h"

namespace btrv::test {

class TMemoryDataSet : public TDataSet {
 public:
  enum class Operation { Edit, Post, Delete };

  explicit TMemoryDataSet(TComponent* AOwner = nullptr);
  ~TMemoryDataSet() override;
  std::string ClassName() const override { return "TMemoryDataSet"; }

  bool GetReadOnly() const { return read_only_; }
  void SetReadOnly(bool Value) { read_only_ = Value; }

  // Records in the store, filtered or not.
  int StoredCount() const { return static_cast<int>(records_.size()); }
  // Removes the stored record at Index without telling the framework.
  void RemoveStored(int Index);
  void FailNext(Operation Kind, int Count);
  int FetchCount() const { return fetch_count_; }
  // Key editing as datasets with keys offer it: dsSetKey over a cleared key record.
  void SetKey();

  // ---- Framework overrides -------------------------------------------------------------
  bool GetCanModify() override { return !read_only_; }
  int GetRecordCount() override;
  int GetRecNo() override;
  void SetRecNo(int Value) override;
  bool BookmarkValid(TBookmark Bookmark) override;
  int CompareBookmarks(TBookmark Bookmark1, TBookmark Bookmark2) override;
  void SetFiltered(bool Value) override;
  void SetOnFilterRecord(TFilterRecordEvent Value) override;
  bool GetFieldData(TField* Field, void* Buffer) override;
  void SetFieldData(TField* Field, const void* Buffer) override;
  rtl::TStream* CreateBlobStream(TField* Field, TBlobStreamMode Mode) override;

 protected:
  TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(TRecordBuffer& Buffer) override;
  void GetBookmarkData(TRecordBuffer Buffer, void* Data) override;
  void SetBookmarkData(TRecordBuffer Buffer, const void* Data) override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer Buffer) override;
  void SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) override;
  TGetResult GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) override;
  int GetRecordSize() override { return record_size_; }
  void InternalAddRecord(TRecordBuffer Buffer, bool Append) override;
  void InternalClose() override;
  void InternalDelete() override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalGotoBookmark(const void* Bookmark) override;
  void InternalSetToRecord(TRecordBuffer Buffer) override;
  void InternalInitFieldDefs() override;
  void InternalInitRecord(TRecordBuffer Buffer) override;
  void InternalOpen() override;
  void InternalPost() override;
  bool IsCursorOpen() override { return open_; }
  void InternalCancel() override { ResetPending(); }
  void InternalEdit() override;
  void InternalInsert() override { ResetPending(); }
  void ClearCalcFields(TRecordBuffer Buffer) override;

 private:
  class PendingBlobStream;
  struct Record {
    std::uint32_t Id = 0;
    std::vector<char> Image;
    std::map<int, std::string> Blobs;  // by field number
  };
  struct Slot {
    int Offset = 0;
    int Size = 0;
    bool Blob = false;
  };

  // Layout of the image from the definitions.
  std::vector<Slot> ComputeLayout() const;
  // The buffer field access uses in the current state, or nullptr.
  TRecordBuffer ActiveRecordBuffer() const;
  char* FieldPlace(TField* Field, TRecordBuffer Buffer) const;
  int FieldValueSize(const TField* Field) const;
  std::uint32_t BufferId(TRecordBuffer Buffer) const;
  // Index of the record with Id, or -1.
  int IndexOfId(std::uint32_t Id) const;
  // Where the cursor stands: an index, -1 before the first, size() after the last; the
  // record under a lost cursor counts as the one that took its place.
  int CursorIndex() const;
  void PlaceCursor(int Index);
  void FillBuffer(TRecordBuffer Buffer, const Record& Source);
  bool Accepts(TRecordBuffer Buffer);
  // Whether the stored record at Index passes the filter (fills a scratch buffer).
  bool StoredAccepted(int Index);
  void WriteRecord(Record& Target, TRecordBuffer Buffer);
  void InsertFromBuffer(TRecordBuffer Buffer, bool Append);
  void MaybeFail(Operation Kind);
  const std::string* StoredBlob(TRecordBuffer Buffer, int FieldNo);
  void CommitBlob(TField* Field, std::string Content, std::uint64_t Session);
  void RefreshIfActive();
  void ResetPending();

  std::vector<Record> records_;
  std::vector<Slot> layout_;
  std::uint32_t next_id_ = 1;
  int record_size_ = 0;
  int buffer_size_ = 0;
  bool open_ = false;
  bool read_only_ = false;
  // Cursor: the record id, or a crack.
  enum class Crack { None, Bof, Eof };
  Crack crack_ = Crack::Bof;
  std::uint32_t cursor_id_ = 0;
  int cursor_index_ = -1;  // last known index of cursor_id_
  TRecordBuffer filter_buffer_ = nullptr;
  TRecordBuffer key_buffer_ = nullptr;
  std::map<int, std::string> pending_blobs_;  // BLOB edits of the record being edited
  std::uint64_t edit_session_ = 0;            // changes whenever pending_blobs_ is reset
  std::map<Operation, int> failures_;
  int fetch_count_ = 0;
};

}  // namespace btrv::test
