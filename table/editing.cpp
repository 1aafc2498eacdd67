// TBTRVTable: posting, deleting and record locks.
//
// A record is written from the framework's active buffer as it stands: the table
// computes no auto-increment values and converts nothing. Files with BLOB or memo
// fields keep that data behind the fixed part; how a post writes it depends on what the
// BLOB cache holds:
//   - cache entries (BLOB data was opened for this record): the whole record with its
//     BLOB data appended, in one Insert/Update when it stays below 4096 bytes, else the
//     fixed part first and every BLOB by chunks, then the record truncated after them;
//   - BLOB fields but nothing opened: an insert with empty descriptors, or an update of
//     the fixed portion only (the variable part stays as it is);
//   - no BLOB fields: a plain Insert or Update.
//
// Update Chunk requests used here (32-bit little-endian integers):
//   fixed portion:  0x80000000, 1 chunk, offset 0, length = data length, 0, then the
//                   fixed part (data length = data length + 20)
//   truncate:       0x80000004, the offset at which the record ends (data length 8)
#include <cstring>

#include "engine/btrv_api.h"
#include "engine/protocol.h"
#include "schema/data_type_traits.h"
#include "table/blob_streams.h"
#include "table/btrv_table.h"

namespace btrv {

using namespace protocol;

namespace {

constexpr int kFixedPortionHeader = 20;
// A record with its BLOB data below this size is written in one operation.
constexpr int64_t kWholeRecordLimit = 4096;

// BLOB descriptor in the record image.
constexpr int kDescriptorSize = 0;
constexpr int kDescriptorOffset = 4;

}  // namespace

const TBTRVField& TBTRVTable::BlobDefinition(const TField* Field) const {
  int index = Field->GetFieldNo() - 1;
  if (index < 0 || index >= btrv_fields_->GetCount() ||
      !IsBlobType(btrv_fields_->GetItem(index)->GetDataType()))
    throw Exception("Field " + Field->GetFieldName() + " is no BLOB or memo field of " + GetName());
  return *btrv_fields_->GetItem(index);
}

void TBTRVTable::UpdateFixedPortion(TRecordBuffer Buffer) {
  std::vector<uint8_t> request(kFixedPortionHeader + data_length_);
  WriteU32(&request[0], kDirectChunks);
  WriteU32(&request[4], 1);
  WriteU32(&request[8], 0);
  WriteU32(&request[12], data_length_);
  WriteU32(&request[16], 0);
  std::memcpy(&request[kFixedPortionHeader], Buffer, data_length_);
  auto length = static_cast<uint16_t>(request.size());
  Call(kOpUpdateChunk, request.data(), length, static_cast<int16_t>(current_key_num_));
  CheckStatus(bstUpdateFixedPortion);
}

void TBTRVTable::InsertFromBuffer(TRecordBuffer Buffer, TBtrieveStatusType StatusType) {
  uint16_t length = data_length_;
  Call(kOpInsert, Buffer, length, static_cast<int16_t>(current_key_num_));
  CheckStatus(StatusType);
}

void TBTRVTable::InternalPost() {
  data_length_ = static_cast<uint16_t>(record_size_);
  TRecordBuffer active = GetActiveBuffer();
  bool inserting = GetState() == dsInsert;
  if (!blob_cache_.empty()) {
    PostWithBlobData(active, inserting);
  } else if (GetBlobFieldCount() > 0) {
    if (inserting) {
      for (int i = 0; i < btrv_fields_->GetCount(); ++i) {
        TBTRVField* field = btrv_fields_->GetItem(i);
        if (!IsBlobType(field->GetDataType())) continue;
        WriteU32(active + field->GetOffset() + kDescriptorSize, 0);
        WriteU32(active + field->GetOffset() + kDescriptorOffset, data_length_);
      }
      InsertFromBuffer(active, bstInsert);
    } else {
      UpdateFixedPortion(active);
    }
  } else if (inserting) {
    InsertFromBuffer(active, bstInsert);
  } else {
    uint16_t length = data_length_;
    Call(kOpUpdate, active, length, static_cast<int16_t>(current_key_num_));
    CheckStatus(bstUpdate);
  }
  if (inserting) {
    // The engine stands on the record just written: that is the current record now,
    // whatever move the append had left pending (its buffer stood after the last one).
    StoreBookmark(active, BTRVGetBookmark());
    internal_move_ = imNone;
  }
  statistics_stale_ = true;
}

void TBTRVTable::PostWithBlobData(TRecordBuffer Active, bool Inserting) {
  // Every BLOB and memo field gets a cache entry with its current data and an open
  // stream (which fails while the application still holds one).
  int64_t total = 0;
  for (int i = 0; i < btrv_fields_->GetCount(); ++i) {
    if (!IsBlobType(btrv_fields_->GetItem(i)->GetDataType())) continue;
    TField* field = GetFields()->GetField(i);
    std::unique_ptr<TStream> stream(CreateBlobStream(field, bmReadWrite));
    total += stream->GetSize();
    FindBlobEntry(field)->Owned = std::move(stream);
  }
  try {
    if (data_length_ + total < kWholeRecordLimit)
      WriteWholeRecord(Active, Inserting);
    else
      WriteByChunks(Active, Inserting);
  } catch (...) {
    // The edited data stays for another post or a cancel; the table's own streams go,
    // so that posting again does not find the fields' streams still open.
    for (TBTRVBlobCacheEntry& entry : blob_cache_) entry.Owned.reset();
    throw;
  }
  ClearBlobCache();
}

void TBTRVTable::WriteWholeRecord(TRecordBuffer Active, bool Inserting) {
  std::vector<uint8_t> buffer(kWholeRecordLimit);
  std::memcpy(buffer.data(), Active, data_length_);
  uint16_t running = data_length_;
  for (TBTRVBlobCacheEntry& entry : blob_cache_) {
    const TBTRVField& field = BlobDefinition(entry.Field);
    auto size = static_cast<uint32_t>(entry.Data->GetSize());
    if (field.GetTrueNull() && field.GetOffset() > 0)
      buffer[field.GetOffset() - 1] = size == 0 ? 1 : 0;
    WriteU32(&buffer[field.GetOffset() + kDescriptorSize], size);
    WriteU32(&buffer[field.GetOffset() + kDescriptorOffset], running);
    entry.Data->SetPosition(0);
    entry.Data->ReadBuffer(&buffer[running], size);
    running = static_cast<uint16_t>(running + size);
  }
  uint16_t length = running;
  Call(Inserting ? kOpInsert : kOpUpdate, buffer.data(), length,
       static_cast<int16_t>(current_key_num_));
  CheckStatus(bstUpdateTotalBLOBRecord);
}

void TBTRVTable::WriteByChunks(TRecordBuffer Active, bool Inserting) {
  for (TBTRVBlobCacheEntry& entry : blob_cache_) {
    const TBTRVField& field = BlobDefinition(entry.Field);
    if (field.GetTrueNull() && field.GetOffset() > 0)
      Active[field.GetOffset() - 1] = entry.Data->GetSize() == 0 ? 1 : 0;
  }
  if (Inserting)
    InsertFromBuffer(Active, bstInsert);
  else
    UpdateFixedPortion(Active);
  uint32_t running = data_length_;
  try {
    for (TBTRVBlobCacheEntry& entry : blob_cache_) {
      const TBTRVField& field = BlobDefinition(entry.Field);
      WriteU32(Active + field.GetOffset() + kDescriptorOffset, running);
      WriteU32(Active + field.GetOffset() + kDescriptorSize, 0);
      TBTRVDirectBlobStream stream(entry.Field, false, bmWrite);
      entry.Data->SetPosition(0);
      stream.CopyFrom(*entry.Data, entry.Data->GetSize());
      running += static_cast<uint32_t>(stream.GetSize());
    }
  } catch (...) {
    // A new record whose BLOB data could not be written is taken back, so that the
    // insert still pending in the dataset can be posted again or cancelled without
    // leaving a half-written record behind.
    if (Inserting) RemoveInsertedRecord();
    throw;
  }
  uint8_t request[8];
  WriteU32(request, kTruncateChunks);
  WriteU32(request + 4, running);
  uint16_t length = sizeof request;
  // The truncation's answer does not change the outcome: the data is written.
  BTRVID(kOpUpdateChunk, position_block_.data(), request, length, key_buffer_.data(),
         static_cast<int16_t>(current_key_num_), client_rec_.data());
}

void TBTRVTable::InternalAddRecord(TRecordBuffer /*Buffer*/, bool /*Append*/) {
  current_record_buffered_ = GetBufferCount() == 1;
  InternalPost();
}

void TBTRVTable::Post() {
  TCurrentRecordBuffered buffered(*this);
  TDataSet::Post();
}

void TBTRVTable::InternalDelete() {
  data_length_ = static_cast<uint16_t>(record_size_);
  uint16_t length = data_length_;
  Call(kOpDelete, data_buffer_, length, static_cast<int16_t>(current_key_num_));
  CheckStatus(bstDelete);
  // Whatever was edited for the deleted record has nowhere to go.
  ClearBlobCache();
  if (internal_direction_ == idForward) {
    if (!GetEof()) BTRVNext(data_buffer_);
    if (GetEof() || status_ == kStatusEndOfFile) BTRVPrior(data_buffer_);
  } else {
    if (!GetBof()) BTRVPrior(data_buffer_);
    if (GetBof() || status_ == kStatusEndOfFile) BTRVNext(data_buffer_);
  }
  statistics_stale_ = true;
}

void TBTRVTable::RemoveInsertedRecord() {
  // The engine stands on the record just inserted; the status of the failure that got
  // us here is the one to keep.
  int16_t failure = status_;
  uint16_t length = data_length_;
  Call(kOpDelete, data_buffer_, length, static_cast<int16_t>(current_key_num_));
  status_ = failure;
}

void TBTRVTable::InternalCancel() {
  // Edited BLOB data belongs to the record being edited and must not reach another one.
  ClearBlobCache();
}

void TBTRVTable::InternalEdit() {
  // Data left from an edit that did not end through post or cancel (a delete while
  // editing, for one) belongs to another record.
  DropEditedBlobData();
}

void TBTRVTable::InternalInsert() {
  DropEditedBlobData();
}

void TBTRVTable::DropEditedBlobData() {
  for (auto entry = blob_cache_.begin(); entry != blob_cache_.end();) {
    if (!entry->Data) {
      ++entry;
      continue;
    }
    entry->Owned.reset();
    if (entry->Stream) entry->Stream->Detach();
    entry = blob_cache_.erase(entry);
  }
}

void TBTRVTable::Unlock(bool CurrentOnly) {
  uint8_t data[4] = {};
  uint16_t length = 0;
  int16_t key = 0;
  if (!lock_flags_.Contains(tfSingleLock)) {
    if (CurrentOnly) {
      WriteU32(data, BTRVGetBookmark());
      length = sizeof data;
      key = -1;
    } else {
      key = -2;
    }
  }
  Call(kOpUnlock, data, length, key);
  CheckStatus(bstUnlock);
}

}  // namespace btrv
