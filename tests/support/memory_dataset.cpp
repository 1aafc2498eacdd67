/*
 * Serves records from a vector to the dataset framework, which reaches them through the overridden
 * hooks. Opening turns the field definitions into a byte layout, and the buffer sizes and field
 * positions used afterwards depend on it. Moves only place the cursor; GetRecord then steps from
 * there, copies a record into a buffer and applies the filter. Field access works on the buffer
 * that the dataset state selects, and a post copies that buffer back into the store together with
 * the pending BLOBs. A session number ties BLOB streams to the edit they were opened in.
 */
#include "tests/support/memory_dataset.h"

#include <algorithm>
#include <cstring>

#include "platform/rtl/streams.h"

namespace btrv::test {

namespace {

// Buffer layout after the image.
constexpr int kIdSize = 4;
// With an image of 10 bytes the id takes bytes 10 to 13, the flag byte 14, and the calculated area
// starts at 15.
constexpr int kFlagSize = 1;

// A range test, so it depends on the order of the TFieldType enumerators.
bool IsBlobType(TFieldType Type) {
  return Type >= ftBlob && Type <= ftTypedBinary;
}

}  // namespace

// A memory stream whose content becomes the field's pending BLOB when it is freed,
// provided the record it was opened for is still being edited.
class TMemoryDataSet::PendingBlobStream : public rtl::TMemoryStream {
 public:
  // The dataset is held by a plain pointer that the destructor uses, so the stream must be freed
  // while the dataset still exists.
  PendingBlobStream(TMemoryDataSet* Owner, TField* Field, std::uint64_t Session)
      : owner_(Owner), field_(Field), session_(Session) {}
  // Commits the whole content, whatever the stream position. The base class is destroyed after
  // this body, so its memory can still be read here.
  ~PendingBlobStream() override {
    const auto* data = static_cast<const char*>(GetMemory());
    try {
      owner_->CommitBlob(field_, std::string(data, data + GetSize()), session_);
    } catch (...) {
      // A destructor must not throw; a notification handler's failure is dropped.
    }
  }

 private:
  TMemoryDataSet* owner_;
  TField* field_;
  std::uint64_t session_;
};

TMemoryDataSet::TMemoryDataSet(TComponent* AOwner) : TDataSet(AOwner) {}

// Close has to run here: once the base destructor is running, virtual calls no longer reach the
// overrides of this class, and the key buffer would not be freed.
TMemoryDataSet::~TMemoryDataSet() {
  Destroying();
  Close();
}

// ---- Layout and buffers ------------------------------------------------------------------

std::vector<TMemoryDataSet::Slot> TMemoryDataSet::ComputeLayout() const {
  std::vector<Slot> layout;
  int offset = 0;
  for (int i = 0; i < GetFieldDefs()->GetCount(); ++i) {
    const TFieldDef& def = *GetFieldDefs()->GetItem(i);
    Slot slot{offset, NativeDataSize(def.GetDataType(), def.GetSize()),
              IsBlobType(def.GetDataType())};
    // Offset names the presence byte and the value follows it. Fields of 4 and 20 bytes get
    // offsets 0 and 5, and the image ends at 26.
    offset += 1 + slot.Size;
    layout.push_back(slot);
  }
  return layout;
}

// Needs buffer_size_, which InternalOpen sets. The bytes are uninitialized until a record is
// filled in or initialized.
TRecordBuffer TMemoryDataSet::AllocRecordBuffer() {
  return new char[static_cast<size_t>(buffer_size_)];
}

void TMemoryDataSet::FreeRecordBuffer(TRecordBuffer& Buffer) {
  delete[] Buffer;
  Buffer = nullptr;
}

// Zero presence bytes make every data field null. The id, the flag and the calculated area behind
// the image keep their old content.
void TMemoryDataSet::InternalInitRecord(TRecordBuffer Buffer) {
  std::memset(Buffer, 0, static_cast<size_t>(record_size_));
}

// Buffers are reused, so without this a calculated field that the handler leaves alone would show
// the value of the previous record.
void TMemoryDataSet::ClearCalcFields(TRecordBuffer Buffer) {
  std::memset(Buffer + record_size_ + kIdSize + kFlagSize, 0,
              static_cast<size_t>(GetCalcFieldsSize()));
}

// Copied bytewise because the id follows an image of arbitrary length and may be unaligned.
std::uint32_t TMemoryDataSet::BufferId(TRecordBuffer Buffer) const {
  std::uint32_t id = 0;
  std::memcpy(&id, Buffer + record_size_, kIdSize);
  return id;
}

void TMemoryDataSet::GetBookmarkData(TRecordBuffer Buffer, void* Data) {
  std::memcpy(Data, Buffer + record_size_, kIdSize);
}

void TMemoryDataSet::SetBookmarkData(TRecordBuffer Buffer, const void* Data) {
  std::memcpy(Buffer + record_size_, Data, kIdSize);
}

TBookmarkFlag TMemoryDataSet::GetBookmarkFlag(TRecordBuffer Buffer) {
  return static_cast<TBookmarkFlag>(Buffer[record_size_ + kIdSize]);
}

void TMemoryDataSet::SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) {
  Buffer[record_size_ + kIdSize] = static_cast<char>(Value);
}

// ---- Open and close -----------------------------------------------------------------------

void TMemoryDataSet::InternalInitFieldDefs() {
  // Existing definitions win over persistent fields, so a second open leaves them alone.
  if (GetFieldDefs()->GetCount() > 0) return;
  GetFieldDefs()->BeginUpdate();
  for (TField* field : *GetFields()) {
    // Other kinds of field have no place in the image; their values live in the calculated area.
    if (field->GetFieldKind() != fkData) continue;
    GetFieldDefs()->Add(field->GetFieldName(), field->GetDataType(), field->GetSize(),
                        field->GetRequired());
  }
  GetFieldDefs()->EndUpdate();
}

void TMemoryDataSet::InternalOpen() {
  InternalInitFieldDefs();
  std::vector<Slot> layout = ComputeLayout();
  // Only byte positions are compared, not names or types. On the first open layout_ is empty and
  // differs, which is harmless because there are no records yet.
  const bool same =
      layout.size() == layout_.size() &&
      std::equal(layout.begin(), layout.end(), layout_.begin(), [](const Slot& a, const Slot& b) {
        return a.Offset == b.Offset && a.Size == b.Size;
      });
  if (!same && !records_.empty()) {
    DatabaseError("Stored records do not match the field definitions", this);
  }
  layout_ = std::move(layout);
  record_size_ = layout_.empty() ? 0 : layout_.back().Offset + 1 + layout_.back().Size;
  if (GetDefaultFields()) CreateFields();
  BindFields(true);
  SetBookmarkSize(kIdSize);
  // Must precede the allocation below, which takes its size from here.
  buffer_size_ = record_size_ + kIdSize + kFlagSize + GetCalcFieldsSize();
  key_buffer_ = AllocRecordBuffer();
  crack_ = Crack::Bof;
  open_ = true;
}

void TMemoryDataSet::InternalClose() {
  BindFields(false);
  if (GetDefaultFields()) DestroyFields();
  if (key_buffer_ != nullptr) FreeRecordBuffer(key_buffer_);
  // Gives the edit a new session number, so a BLOB stream still open now drops its content when
  // freed. records_ and layout_ stay for the next open.
  ResetPending();
  open_ = false;
}

// ---- The cursor ----------------------------------------------------------------------------

int TMemoryDataSet::IndexOfId(std::uint32_t Id) const {
  // A linear search, because ids are not sorted: inserting before record 1 in a store of 1, 2
  // gives 3, 1, 2.
  for (std::size_t i = 0; i < records_.size(); ++i) {
    if (records_[i].Id == Id) return static_cast<int>(i);
  }
  return -1;
}

int TMemoryDataSet::CursorIndex() const {
  switch (crack_) {
    case Crack::Bof:
      return -1;
    case Crack::Eof:
      return static_cast<int>(records_.size());
    case Crack::None:
      break;
  }
  // The id comes first, since inserts and removals shift positions; the remembered index serves
  // only when the record is gone.
  const int index = IndexOfId(cursor_id_);
  return index >= 0 ? index : cursor_index_;
}

// Takes any index and turns one outside the store into a crack. In an empty store index 0
// therefore means after the last record.
void TMemoryDataSet::PlaceCursor(int Index) {
  if (Index < 0) {
    crack_ = Crack::Bof;
  } else if (Index >= static_cast<int>(records_.size())) {
    crack_ = Crack::Eof;
  } else {
    crack_ = Crack::None;
    cursor_id_ = records_[static_cast<size_t>(Index)].Id;
    cursor_index_ = Index;
  }
}

void TMemoryDataSet::InternalFirst() {
  crack_ = Crack::Bof;
}
void TMemoryDataSet::InternalLast() {
  crack_ = Crack::Eof;
}

void TMemoryDataSet::InternalGotoBookmark(const void* Bookmark) {
  std::uint32_t id = 0;
  std::memcpy(&id, Bookmark, kIdSize);
  // An id that is gone leaves a lost cursor: the current record reads as an error.
  crack_ = Crack::None;
  cursor_id_ = id;
  const int index = IndexOfId(id);
  // For a missing id the earlier index stays, and GetRecord steps from there.
  if (index >= 0) cursor_index_ = index;
}

void TMemoryDataSet::InternalSetToRecord(TRecordBuffer Buffer) {
  const std::uint32_t id = BufferId(Buffer);
  InternalGotoBookmark(&id);
}

// ---- Fetching -------------------------------------------------------------------------------

void TMemoryDataSet::FillBuffer(TRecordBuffer Buffer, const Record& Source) {
  std::memcpy(Buffer, Source.Image.data(), static_cast<size_t>(record_size_));
  std::memcpy(Buffer + record_size_, &Source.Id, kIdSize);
  SetBookmarkFlag(Buffer, bfCurrent);
}

// The dsFilter state makes ActiveRecordBuffer return filter_buffer_, so the handler reads the
// candidate record instead of the active one. A handler that leaves accept alone accepts. Buffer
// and state are restored on an exception too, or the dataset would stay in dsFilter.
bool TMemoryDataSet::Accepts(TRecordBuffer Buffer) {
  if (!GetFiltered() || !GetOnFilterRecord()) return true;
  bool accept = true;
  const TDataSetState previous = SetTempState(dsFilter);
  filter_buffer_ = Buffer;
  try {
    GetOnFilterRecord()(this, accept);
  } catch (...) {
    filter_buffer_ = nullptr;
    RestoreState(previous);
    throw;
  }
  filter_buffer_ = nullptr;
  RestoreState(previous);
  return accept;
}

TGetResult TMemoryDataSet::GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool) {
  ++fetch_count_;
  const int count = static_cast<int>(records_.size());
  // The cracks fit the stepping: with 3 records, moving on from -1 gives 0 and moving back from 3
  // gives 2.
  int index = CursorIndex();
  for (;;) {
    switch (GetMode) {
      case gmCurrent:
        if (crack_ == Crack::Bof) return grBOF;
        if (crack_ == Crack::Eof) return grEOF;
        if (IndexOfId(cursor_id_) < 0) return grError;
        break;
      case gmNext:
        // A lost cursor's index already names the record that followed it.
        if (crack_ != Crack::None || IndexOfId(cursor_id_) >= 0) ++index;
        if (index >= count) {
          crack_ = Crack::Eof;
          return grEOF;
        }
        break;
      case gmPrior:
        // A lost cursor needs no special case here, because the record before the gap still lies
        // one index lower.
        --index;
        if (index < 0) {
          crack_ = Crack::Bof;
          return grBOF;
        }
        break;
    }
    // Placed before the filter is asked, so a rejected record becomes the cursor and the next
    // round steps past it. A cursor lost at index 2 first tries 2, then 3.
    PlaceCursor(index);
    FillBuffer(Buffer, records_[static_cast<size_t>(index)]);
    // Calculated values are filled in before Accepts, so the filter handler can use them.
    ClearCalcFields(Buffer);
    GetCalcFields(Buffer);
    if (Accepts(Buffer)) return grOK;
    // The current record has no neighbour to try; looping would fetch the same one forever.
    if (GetMode == gmCurrent) return grError;
  }
}

bool TMemoryDataSet::StoredAccepted(int Index) {
  if (!GetFiltered() || !GetOnFilterRecord()) return true;
  // A separate buffer leaves the cursor and the framework's buffers untouched, and the vector
  // frees it if a handler throws.
  std::vector<char> scratch(static_cast<size_t>(buffer_size_));
  FillBuffer(scratch.data(), records_[static_cast<size_t>(Index)]);
  ClearCalcFields(scratch.data());
  GetCalcFields(scratch.data());
  return Accepts(scratch.data());
}

int TMemoryDataSet::GetRecordCount() {
  CheckActive();
  int count = 0;
  for (int i = 0; i < StoredCount(); ++i) count += StoredAccepted(i) ? 1 : 0;
  return count;
}

int TMemoryDataSet::GetRecNo() {
  CheckActive();
  if (GetState() == dsInsert) return -1;
  UpdateCursorPos();
  if (crack_ != Crack::None || IndexOfId(cursor_id_) < 0) return 0;
  const int index = CursorIndex();
  int number = 1;
  // Rejected records get no number: with indexes 0 and 2 rejected, the record at index 3 is number
  // 2.
  for (int i = 0; i < index; ++i) number += StoredAccepted(i) ? 1 : 0;
  return number;
}

void TMemoryDataSet::SetRecNo(int Value) {
  CheckBrowseMode();
  int number = 0;
  for (int i = 0; i < StoredCount(); ++i) {
    // The count rises only for accepted records. A Value below 1 or above their number matches
    // nothing and reaches the error below, before a scroll event has fired.
    if (!StoredAccepted(i) || ++number != Value) continue;
    DoBeforeScroll();
    PlaceCursor(i);
    Resync(TResyncMode{rmCenter});
    DoAfterScroll();
    return;
  }
  DatabaseError(messages::kRecordNotFound, this);
}

bool TMemoryDataSet::BookmarkValid(TBookmark Bookmark) {
  if (Bookmark == nullptr) return false;
  std::uint32_t id = 0;
  std::memcpy(&id, Bookmark, kIdSize);
  // The filter is not consulted, so the bookmark of a rejected record is valid.
  return IndexOfId(id) >= 0;
}

// Orders by position in the store, not by id. A null bookmark sorts before a non-null one, and a
// vanished record, at index -1, before those still stored.
int TMemoryDataSet::CompareBookmarks(TBookmark Bookmark1, TBookmark Bookmark2) {
  if (Bookmark1 == nullptr || Bookmark2 == nullptr) {
    return (Bookmark1 != nullptr) - (Bookmark2 != nullptr);
  }
  std::uint32_t id1 = 0;
  std::uint32_t id2 = 0;
  std::memcpy(&id1, Bookmark1, kIdSize);
  std::memcpy(&id2, Bookmark2, kIdSize);
  const int a = IndexOfId(id1);
  const int b = IndexOfId(id2);
  return (a > b) - (a < b);
}

void TMemoryDataSet::RefreshIfActive() {
  if (GetActive()) First();
}

void TMemoryDataSet::SetFiltered(bool Value) {
  // Comes before the change, so that if it raises the old filter setting stays.
  if (GetActive()) CheckBrowseMode();
  TDataSet::SetFiltered(Value);
  RefreshIfActive();
}

void TMemoryDataSet::SetOnFilterRecord(TFilterRecordEvent Value) {
  if (GetActive()) CheckBrowseMode();
  TDataSet::SetOnFilterRecord(std::move(Value));
  if (GetFiltered()) RefreshIfActive();
}

// ---- Field values ----------------------------------------------------------------------------

TRecordBuffer TMemoryDataSet::ActiveRecordBuffer() const {
  switch (GetState()) {
    case dsBrowse:
    case dsBlockRead:
      // With no record to show, null makes each field read as null.
      return IsEmpty() ? nullptr : GetActiveBuffer();
    case dsEdit:
    case dsInsert:
      return GetActiveBuffer();
    case dsSetKey:
      return key_buffer_;
    case dsCalcFields:
      return GetCalcBuffer();
    case dsFilter:
      return filter_buffer_;
    default:
      return nullptr;
  }
}

int TMemoryDataSet::FieldValueSize(const TField* Field) const {
  // Field numbers start at 1, layout slots at 0.
  if (Field->GetFieldKind() == fkData)
    return layout_[static_cast<size_t>(Field->GetFieldNo() - 1)].Size;
  return Field->GetDataSize();
}

char* TMemoryDataSet::FieldPlace(TField* Field, TRecordBuffer Buffer) const {
  if (Field->GetFieldKind() == fkData) {
    return Buffer + layout_[static_cast<size_t>(Field->GetFieldNo() - 1)].Offset;
  }
  // Field offsets count from the start of the calculated area, where a value also has its presence
  // byte in front.
  return Buffer + record_size_ + kIdSize + kFlagSize + Field->GetOffset();
}

// False means null. A null Buffer only asks whether there is a value; otherwise it must hold
// FieldValueSize bytes.
bool TMemoryDataSet::GetFieldData(TField* Field, void* Buffer) {
  const TRecordBuffer record = ActiveRecordBuffer();
  if (record == nullptr) return false;
  const char* place = FieldPlace(Field, record);
  if (place[0] == 0) return false;
  if (Buffer != nullptr) std::memcpy(Buffer, place + 1, static_cast<size_t>(FieldValueSize(Field)));
  return true;
}

void TMemoryDataSet::SetFieldData(TField* Field, const void* Buffer) {
  const TRecordBuffer record = ActiveRecordBuffer();
  if (record == nullptr) return;
  char* place = FieldPlace(Field, record);
  const auto size = static_cast<size_t>(FieldValueSize(Field));
  place[0] = Buffer != nullptr ? 1 : 0;
  if (Buffer != nullptr) {
    std::memcpy(place + 1, Buffer, size);
  } else {
    std::memset(place + 1, 0, size);
  }
  DataEvent(deFieldChange, reinterpret_cast<intptr_t>(Field));
}

// ---- BLOBs -----------------------------------------------------------------------------------

const std::string* TMemoryDataSet::StoredBlob(TRecordBuffer Buffer, int FieldNo) {
  // The id in a new record's buffer may belong to another record, as InternalInitRecord does not
  // clear it.
  if (GetBookmarkFlag(Buffer) != bfCurrent) return nullptr;  // a new record
  const int index = IndexOfId(BufferId(Buffer));
  if (index < 0) return nullptr;
  const auto& blobs = records_[static_cast<size_t>(index)].Blobs;
  auto it = blobs.find(FieldNo);
  return it == blobs.end() ? nullptr : &it->second;
}

rtl::TStream* TMemoryDataSet::CreateBlobStream(TField* Field, TBlobStreamMode Mode) {
  const TRecordBuffer record = ActiveRecordBuffer();
  const bool editing = GetState() == dsEdit || GetState() == dsInsert;
  if (Mode != bmRead && !editing) DatabaseError(messages::kNotEditing, this);
  std::string content;
  if (record != nullptr) {
    auto pending = pending_blobs_.find(Field->GetFieldNo());
    // Pending content wins even when empty, so a BLOB cleared in this edit does not reappear from
    // the store.
    if (editing && pending != pending_blobs_.end()) {
      content = pending->second;
    } else if (const std::string* stored = StoredBlob(record, Field->GetFieldNo())) {
      content = *stored;
    }
  }
  // The caller owns the stream. Freeing a read stream changes nothing, while freeing a writing one
  // commits its content.
  rtl::TMemoryStream* stream =
      Mode == bmRead ? new rtl::TMemoryStream() : new PendingBlobStream(this, Field, edit_session_);
  // A bmWrite stream starts empty, so freeing it unwritten makes the field null.
  if (Mode != bmWrite) {
    stream->WriteString(content);
    stream->SetPosition(0);
  }
  return stream;
}

void TMemoryDataSet::CommitBlob(TField* Field, std::string Content, std::uint64_t Session) {
  // A stream opened in session 5 and freed after a cancel finds session 6, and its content is
  // dropped.
  if (Session != edit_session_ || (GetState() != dsEdit && GetState() != dsInsert)) return;
  FieldPlace(Field, GetActiveBuffer())[0] = Content.empty() ? 0 : 1;
  pending_blobs_[Field->GetFieldNo()] = std::move(Content);
  DataEvent(deFieldChange, reinterpret_cast<intptr_t>(Field));
}

void TMemoryDataSet::ResetPending() {
  pending_blobs_.clear();
  ++edit_session_;
}

// ---- Writing ---------------------------------------------------------------------------------

void TMemoryDataSet::MaybeFail(Operation Kind) {
  // A kind that was never set gets a zero entry here and does not fail.
  int& left = failures_[Kind];
  if (left <= 0) return;
  --left;
  // Indexed by Operation, so the order must follow that enum.
  static const char* const kNames[] = {"edit", "post", "delete"};
  DatabaseError(std::string("Simulated ") + kNames[static_cast<int>(Kind)] + " failure", this);
}

void TMemoryDataSet::FailNext(Operation Kind, int Count) {
  failures_[Kind] = Count;
}

void TMemoryDataSet::RemoveStored(int Index) {
  // Index must name a stored record. A cursor on it is left as it is and becomes lost.
  records_.erase(records_.begin() + Index);
}

void TMemoryDataSet::SetKey() {
  CheckBrowseMode();
  InternalInitRecord(key_buffer_);
  SetState(dsSetKey);
}

void TMemoryDataSet::InternalEdit() {
  MaybeFail(Operation::Edit);
  ResetPending();
}

void TMemoryDataSet::WriteRecord(Record& Target, TRecordBuffer Buffer) {
  Target.Image.assign(Buffer, Buffer + record_size_);
  // Merged by field number: BLOBs not touched in this edit keep their stored content.
  for (auto& [field_no, content] : pending_blobs_) Target.Blobs[field_no] = content;
  ResetPending();
}

void TMemoryDataSet::InsertFromBuffer(TRecordBuffer Buffer, bool Append) {
  int index = static_cast<int>(records_.size());
  const TBookmarkFlag flag = GetBookmarkFlag(Buffer);
  // Checked before Append, so a buffer flagged bfBOF goes to the front even then. Otherwise the
  // record goes before the one whose id the buffer carries, or to the end if that one is gone.
  if (flag == bfBOF) {
    index = 0;
  } else if (!Append && flag != bfEOF) {
    const int before = IndexOfId(BufferId(Buffer));
    if (before >= 0) index = before;
  }
  Record record;
  record.Id = next_id_++;
  WriteRecord(record, Buffer);
  records_.insert(records_.begin() + index, std::move(record));
  PlaceCursor(index);
}

void TMemoryDataSet::InternalPost() {
  MaybeFail(Operation::Post);
  if (GetState() == dsInsert) {
    InsertFromBuffer(GetActiveBuffer(), false);
    return;
  }
  // Looked up by id because the record may have moved or vanished since it was fetched. If it is
  // gone, the error leaves the pending BLOBs in place.
  const int index = IndexOfId(BufferId(GetActiveBuffer()));
  if (index < 0) DatabaseError(messages::kRecordNotFound, this);
  WriteRecord(records_[static_cast<size_t>(index)], GetActiveBuffer());
  PlaceCursor(index);
}

void TMemoryDataSet::InternalAddRecord(TRecordBuffer Buffer, bool Append) {
  // Shares the counter with InternalPost, so FailNext for Post also hits records added directly.
  MaybeFail(Operation::Post);
  InsertFromBuffer(Buffer, Append);
}

void TMemoryDataSet::InternalDelete() {
  MaybeFail(Operation::Delete);
  // Works from the cursor, not from a buffer. Deleting index 2 of 3 records leaves 2, and
  // PlaceCursor(2) then means after the last.
  const int index = IndexOfId(cursor_id_);
  if (crack_ != Crack::None || index < 0) DatabaseError(messages::kRecordNotFound, this);
  records_.erase(records_.begin() + index);
  // The record that moved into its place is the one Resync shows next.
  PlaceCursor(index);
}

}  // namespace btrv::test
