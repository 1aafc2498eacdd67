// TBTRVTable: cursor navigation and record fetch.
//
// Plain moves use Get First/Last/Next/Previous on the current key, or the step
// operations in physical order (current key number -1). In the framework's block-read
// state, and whenever an engine-side filter is in force, moves use the extended
// operations: one call returns up to the block read size of records into a 4096-byte
// reply, which is split into the read-ahead list and handed out one record per move.
//
// Extended reply (all integers little-endian):
//   0   16-bit record count
//   2   per record: 16-bit length L, 4-byte position, L bytes of record data
//
// A reply that ends with status 22 holds a last record cut short: that record is not
// taken, the next request of the same direction starts with "UC" (at the engine's
// current record) and so fetches it again. A reply whose only record is cut short would
// make no progress at all; the record is then read on its own with a plain get, so that
// nothing is lost and no empty record is reported as a success.
#include <cmath>
#include <cstring>

#include "create/file_layout.h"
#include "engine/protocol.h"
#include "filter/db_filter.h"
#include "filter/extended_filter.h"
#include "platform/rtl/application.h"
#include "table/btrv_table.h"
#include "table/read_ahead.h"

namespace btrv {

using namespace protocol;
using namespace protocol::extended;

namespace {

// Number of values FillKeyBuffer receives when the filter gives the start values.
constexpr int kFirstStringCount = 29;

// Splits Text at ';' into exactly kFirstStringCount values, missing ones empty.
ArrayOfConst SplitFirstStrings(const std::string& Text) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  while (static_cast<int>(parts.size()) < kFirstStringCount) {
    std::string::size_type end = Text.find(';', start);
    if (start > Text.size()) {
      parts.emplace_back();
    } else if (end == std::string::npos) {
      parts.push_back(Text.substr(start));
      start = Text.size() + 1;
    } else {
      parts.push_back(Text.substr(start, end - start));
      start = end + 1;
    }
  }
  ArrayOfConst values;
  for (const std::string& part : parts) values.Add(TVarRec(part));
  return values;
}

}  // namespace

// ---- The framework's fetch ------------------------------------------------------------------

void TBTRVTable::InternalFirst() {
  internal_move_ = imFirst;
}

void TBTRVTable::InternalLast() {
  internal_move_ = imLast;
}

TGetResult TBTRVTable::GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool /*DoCheck*/) {
  for (;;) {
    TGetResult result = grOK;
    switch (GetMode) {
      case gmCurrent:
        if (internal_move_ == imFirst) {
          BTRVFirst(Buffer);
        } else if (internal_move_ == imLast) {
          BTRVLast(Buffer);
        } else if (current_record_buffered_) {
          std::memcpy(Buffer, GetActiveBuffer(), buffer_size_);
          status_ = kStatusOk;
        } else {
          BTRVGotoBookmark(BTRVGetBookmark(), Buffer);
        }
        internal_move_ = imNone;
        if (status_ != kStatusOk) result = grError;
        break;
      case gmNext:
        if (internal_move_ == imFirst) {
          BTRVFirst(Buffer);
        } else if (internal_move_ == imLast) {
          BTRVLast(Buffer);
          if (status_ == kStatusOk) BTRVNext(Buffer);
        } else {
          BTRVNext(Buffer);
        }
        internal_move_ = imNone;
        internal_direction_ = idForward;
        if (status_ == kStatusEndOfFile || status_ == kStatusInvalidPositioning)
          result = grEOF;
        else if (status_ != kStatusOk)
          result = grError;
        break;
      case gmPrior:
        if (internal_move_ == imLast) {
          BTRVLast(Buffer);
        } else if (internal_move_ == imFirst) {
          BTRVFirst(Buffer);
          if (status_ == kStatusOk) BTRVPrior(Buffer);
        } else {
          BTRVPrior(Buffer);
        }
        internal_direction_ = idBackward;
        internal_move_ = imNone;
        if (status_ == kStatusEndOfFile || status_ == kStatusInvalidPositioning)
          result = grBOF;
        else if (status_ != kStatusOk)
          result = grError;
        break;
    }
    current_record_buffered_ = false;
    if (result != grOK) return result;
    ClearCalcFields(Buffer);
    GetCalcFields(Buffer);
    if (FilterRecord(Buffer)) return grOK;
    if (GetMode == gmCurrent) return grError;
  }
}

bool TBTRVTable::FilterRecord(TRecordBuffer Buffer) {
  bool accepted = true;
  if (!GetFiltered()) return accepted;
  TDataSetState saved = SetTempState(dsFilter);
  try {
    filter_buffer_ = Buffer;
    accepted = filter_expression_->Evaluate(
        {reinterpret_cast<const uint8_t*>(Buffer), static_cast<size_t>(record_size_)});
    if (const TFilterRecordEvent& handler = GetOnFilterRecord()) handler(this, accepted);
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
  return accepted;
}

// ---- First and last --------------------------------------------------------------------------

void TBTRVTable::PositionOnEnd(TRecordBuffer Buffer, bool First) {
  ClearExtendedBuffers();
  uint16_t operation = current_key_num_ == -1 ? (First ? kOpStepFirst : kOpStepLast)
                                            : (First ? kOpGetFirst : kOpGetLast);
  std::memset(Buffer, 0, buffer_size_);
  auto key = static_cast<int16_t>(current_key_num_);
  if (range_in_force_) {
    TKeyIndex bound = First ? kiRangeStart : kiRangeEnd;
    uint8_t fill;
    if (First) {
      operation = key_exclusive_ ? kOpGetGreater : kOpGetGreaterOrEqual;
      fill = key_exclusive_ ? 0xFF : 0x00;
    } else {
      operation = key_exclusive_ ? kOpGetLess : kOpGetLessOrEqual;
      fill = key_exclusive_ ? 0x00 : 0xFF;
    }
    FillRangeKeyBuffer(key_buffer_.data(), range_records_[bound], range_last_segment_[bound], fill);
  } else if (First && !GetFilterOptions().Contains(foCaseInsensitive)) {
    // A filter that fixes the leading key values starts with a key search. Not when it
    // ignores letter case: its first match may sort before the start value ("Bob" before
    // "bob") on a key that does not.
    std::string start = extended_filter_->GetFirstStrings(GetIndexFieldNames());
    if (GetFiltered() && !start.empty()) {
      const ArrayOfConst values = SplitFirstStrings(start);
      FillKeyBuffer(key_buffer_.data(), values, 0x00);
      LowerTextStarts(values.Count());
      operation = kOpGetGreaterOrEqual;
    }
  }
  data_length_ = static_cast<uint16_t>(record_size_);
  Call(Biased(operation), Buffer, data_length_, key);
  CheckStatus(First ? bstFirst : bstLast);
  StoreBookmark(Buffer, BTRVGetBookmark());
  if (status_ == kStatusOk && range_in_force_) status_ = CheckRangeCompliance(First, Buffer);
}

// A blank-padded text reads the same followed by zeros or controls as by blanks, and
// those sort first: a start value padded with blanks would pass over records that other
// programs wrote with the same text. Ascending segments in plain byte order only.
void TBTRVTable::LowerTextStarts(int Count) {
  TBTRVIndex* index = CurrentIndex();
  if (!index) return;
  const TBTRVSegments& segments = *index->GetSegments();
  int position = 0;
  for (int i = 0; i < std::min(Count, segments.GetCount()); ++i) {
    const TBTRVSegment& segment = *segments.GetItem(i);
    const TBTRVField& field = *btrv_fields_->FieldByName(segment.GetField());
    const int size = field.GetSize();
    if (position + size > kKeyBufferSize) return;
    if (field.GetDataType() == btString && !segment.GetFlags().Contains(Descending) &&
        !segment.GetFlags().Contains(BAlternate)) {
      for (int j = size - 1; j >= 0 && key_buffer_[position + j] == ' '; --j)
        key_buffer_[position + j] = 0;
    }
    position += size;
  }
}

void TBTRVTable::BTRVFirst(TRecordBuffer Buffer) {
  PositionOnEnd(Buffer, true);
}

void TBTRVTable::BTRVLast(TRecordBuffer Buffer) {
  PositionOnEnd(Buffer, false);
}

// ---- Next and prior ---------------------------------------------------------------------------

void TBTRVTable::PlainMove(TRecordBuffer Buffer, bool Forward) {
  uint16_t operation = current_key_num_ == -1 ? (Forward ? kOpStepNext : kOpStepPrevious)
                                            : (Forward ? kOpGetNext : kOpGetPrevious);
  std::memset(Buffer, 0, buffer_size_);
  data_length_ = static_cast<uint16_t>(record_size_);
  Call(Biased(operation), Buffer, data_length_, static_cast<int16_t>(current_key_num_));
  CheckStatus(Forward ? bstNext : bstPrior);
  StoreBookmark(Buffer, BTRVGetBookmark());
}

void TBTRVTable::BTRVNext(TRecordBuffer Buffer) {
  Move(Buffer, true);
}

void TBTRVTable::BTRVPrior(TRecordBuffer Buffer) {
  Move(Buffer, false);
}

void TBTRVTable::Move(TRecordBuffer Buffer, bool Forward) {
  if (read_ahead_forward_ != Forward) ClearExtendedBuffers();
  bool blockRead = GetState() == dsBlockRead;
  if (blockRead && !read_ahead_.empty()) {
    BlockGetNext(Buffer, Forward);
  } else if (!extended_filter_->GetFilter().empty() && GetFiltered()) {
    ExtendedMove(Buffer, "EG", Forward);
  } else if (blockRead) {
    ReadAhead(Buffer, Forward);
  } else {
    PlainMove(Buffer, Forward);
  }
  if (status_ == kStatusOk && range_in_force_) status_ = CheckRangeCompliance(Forward, Buffer);
}

// ---- Extended moves ----------------------------------------------------------------------------

namespace {

uint16_t ExtendedOperation(int32_t KeyNumber, bool Forward) {
  if (KeyNumber == kNoKeyNumber) return Forward ? kOpStepNextExtended : kOpStepPrevExtended;
  return Forward ? kOpGetNextExtended : kOpGetPrevExtended;
}

}  // namespace

void TBTRVTable::ReadAhead(TRecordBuffer Buffer, bool Forward) {
  if (read_ahead_at_end_) {
    status_ = kStatusEndOfFile;
    return;
  }
  uint16_t operation = ExtendedOperation(current_key_num_, Forward);
  std::vector<uint8_t>& request = ExtendedRequestBuffer();
  uint16_t replied = 0;
  do {
    std::fill(request.begin(), request.begin() + kPlainRequestSize, 0);
    WriteU16(&request[kHeaderBufferLength], kPlainRequestSize);
    std::memcpy(&request[kHeaderSignature], read_ahead_short_ ? kSignatureShort : kSignatureGet,
                kSignatureSize);
    read_ahead_short_ = false;
    WriteU16(&request[kHeaderMaxReject], kMaxRejectCount);
    WriteU16(&request[kHeaderTermCount], 0);
    WriteU16(&request[kHeaderSize + kExtractorRecordCount],
             static_cast<uint16_t>(GetBlockReadSize()));
    WriteU16(&request[kHeaderSize + kExtractorFieldCount], 1);
    WriteU16(&request[kHeaderSize + kExtractorFieldLength], data_length_);
    WriteU16(&request[kHeaderSize + kExtractorFieldOffset], 0);
    uint16_t length = kExtendedBufferSize;
    Call(Biased(operation), request.data(), length, static_cast<int16_t>(current_key_num_));
    replied = length;
  } while (AddBlockReadBuffer(request.data(), replied, Buffer, Forward) <= 0);
  read_ahead_forward_ = Forward;
  if (!read_ahead_.empty()) BlockGetNext(Buffer, Forward);
  CheckStatus(Forward ? bstNextExtended : bstPriorExtended);
}

void TBTRVTable::BTRVNextExtended(TRecordBuffer Buffer, const char* Signature) {
  ExtendedMove(Buffer, Signature, true);
}

void TBTRVTable::BTRVPriorExtended(TRecordBuffer Buffer, const char* Signature) {
  ExtendedMove(Buffer, Signature, false);
}

void TBTRVTable::ExtendedMove(TRecordBuffer Buffer, const char* Signature, bool Forward) {
  uint16_t operation = ExtendedOperation(current_key_num_, Forward);
  std::vector<uint8_t>& request = ExtendedRequestBuffer();
  if (read_ahead_forward_ != Forward) ClearExtendedBuffers();
  uint16_t replied = 0;
  do {
    uint16_t length = kExtendedBufferSize;
    GetExtendedFilterBuffer(request.data());
    std::memcpy(&request[kHeaderSignature], read_ahead_short_ ? kSignatureShort : Signature,
                kSignatureSize);
    read_ahead_short_ = false;
    Call(Biased(operation), request.data(), length, static_cast<int16_t>(current_key_num_));
    replied = length;
  } while (AddBlockReadBuffer(request.data(), replied, Buffer, Forward) <= 0);
  read_ahead_forward_ = Forward;
  if (!read_ahead_.empty()) BlockGetNext(Buffer, Forward);
  CheckStatus(Forward ? bstNext : bstPrior);
}

// One request and reply buffer for every extended call of the table, so that reading
// ahead allocates nothing from block to block.
std::vector<uint8_t>& TBTRVTable::ExtendedRequestBuffer() {
  if (extended_request_.size() != kExtendedBufferSize)
    extended_request_.resize(kExtendedBufferSize);
  return extended_request_;
}

void TBTRVTable::GetExtendedFilterBuffer(uint8_t* Buffer) {
  extended_filter_->SetNumRecs(std::max(GetBlockReadSize(), 1));
  const void* filter = extended_filter_->GetFilterBuffer();
  uint16_t size = extended_filter_->GetFilterBufferSize();
  if (size > kExtendedBufferSize)
    throw Exception("The extended filter does not fit the " + std::to_string(kExtendedBufferSize) +
                    "-byte request buffer");
  std::memcpy(Buffer, filter, size);
}

int32_t TBTRVTable::AddBlockReadBuffer(const uint8_t* Reply) {
  return AddBlockReadBuffer(Reply, kExtendedBufferSize, nullptr, read_ahead_forward_);
}

int32_t TBTRVTable::AddBlockReadBuffer(const uint8_t* Reply, uint16_t ReplyLength,
                                       TRecordBuffer Buffer, bool Forward) {
  bool isShort = false;
  bool limitReached = false;
  switch (status_) {
    case kStatusOk:
      read_ahead_at_end_ = false;
      break;
    case kStatusEndOfFile:
      read_ahead_at_end_ = true;
      break;
    case kStatusDataBufferShort:
      read_ahead_at_end_ = false;
      isShort = true;
      break;
    case kStatusRejectCountReached:
      read_ahead_at_end_ = false;
      limitReached = true;
      break;
    case kStatusFilterLimitReached:
      read_ahead_at_end_ = true;
      break;
    default:
      return 1;  // CheckStatus reports it
  }
  status_ = kStatusOk;
  // Only the bytes the engine reports belong to the reply.
  int replyLength = std::min<int>(ReplyLength, kExtendedBufferSize);
  int count = replyLength >= static_cast<int>(kReplyCountSize) ? ReadU16(Reply) : 0;
  int taken = isShort ? count - 1 : count;
  const uint8_t* entry = Reply + kReplyCountSize;
  const uint8_t* end = Reply + replyLength;
  const bool prefilter = Buffer && taken > 0 && PrefiltersReadAhead();
  int parsed = 0, kept = 0;
  for (; parsed < taken; ++parsed) {
    if (entry + kReplyEntryHeader > end) break;
    uint16_t length = ReadU16(entry);
    if (entry + kReplyEntryHeader + length > end || length > record_size_) break;
    if (!prefilter || filter_expression_->Evaluate({entry + kReplyEntryHeader, length})) {
      read_ahead_.Add(entry, kReplyEntryHeader + length);
      ++kept;
    }
    entry += kReplyEntryHeader + length;
  }
  read_ahead_short_ = isShort;
  if (isShort && taken <= 0 && Buffer) {
    // The only record of the reply did not fit: read it on its own so that it is
    // neither lost nor reported as an empty success.
    read_ahead_short_ = false;
    FetchCutRecord(Reply, count, Forward);
    return read_ahead_.empty() ? 1 : static_cast<int32_t>(read_ahead_.size());
  }
  if (count == 0 && !limitReached) {
    status_ = kStatusEndOfFile;
    return 1;
  }
  // Records the reply announces but does not hold must not pass for an empty success.
  if (taken > 0 && parsed == 0)
    throw Exception("Malformed extended reply for " + GetName() + " (" + std::to_string(count) +
                    " records announced)");
  if (taken > 0 && kept == 0) {
    // Every record was filtered out: read on, unless the reply was the last.
    if (!read_ahead_at_end_) return 0;
    status_ = kStatusEndOfFile;
    return 1;
  }
  return taken > 0 ? kept : (limitReached ? 0 : 1);
}

// Judging a record on its bytes alone must change nothing the application sees: its
// OnFilterRecord sees every record, and so do OnCalcFields and the lookups of calculated
// fields; a range must see the first record beyond its bound, which ends the move.
bool TBTRVTable::PrefiltersReadAhead() {
  return GetFiltered() && !GetOnFilterRecord() && GetCalcFieldsSize() == 0 && !range_in_force_ &&
         filter_expression_->GetEvaluatesRecords();
}

void TBTRVTable::FetchCutRecord(const uint8_t* Reply, int Count, bool Forward) {
  // The engine's current record is the cut one; its position stands in the reply (or,
  // without a reply entry, in the position block).
  uint32_t position = BTRVGetBookmark();
  const uint8_t* entry = Reply + kReplyCountSize;
  if (Count > 0) position = ReadU32(entry + kReplyLengthSize);
  TRecordBuffer scratch = AllocRecordBuffer();
  try {
    InternalInitRecord(scratch);
    WriteU32(scratch, position);
    data_length_ = static_cast<uint16_t>(record_size_);
    Call(Biased(kOpGetDirect), scratch, data_length_, static_cast<int16_t>(current_key_num_));
    CheckStatus(Forward ? bstNextExtended : bstPriorExtended);
    if (status_ == kStatusOk) {
      std::vector<uint8_t> record(kReplyEntryHeader + record_size_);
      WriteU16(record.data(), static_cast<uint16_t>(record_size_));
      WriteU32(record.data() + kReplyLengthSize, position);
      std::memcpy(record.data() + kReplyEntryHeader, scratch, record_size_);
      read_ahead_.Add(record.data(), record.size());
    }
  } catch (...) {
    FreeRecordBuffer(scratch);
    throw;
  }
  FreeRecordBuffer(scratch);
}

void TBTRVTable::BlockGetNext(TRecordBuffer Buffer, bool Forward) {
  if (Forward != read_ahead_forward_) throw Exception("Cannot change direction in BlockRead mode");
  const uint8_t* entry = read_ahead_.TakeFront();
  uint16_t length = ReadU16(entry);
  std::memcpy(Buffer, entry + kReplyEntryHeader, length);
  StoreBookmark(Buffer, ReadU32(entry + kReplyLengthSize));
}

void TBTRVTable::ClearExtendedBuffers() {
  read_ahead_.clear();
  read_ahead_at_end_ = false;
  read_ahead_short_ = false;
  extended_filter_->ClearFilter();
}

// ---- Bookmarks ---------------------------------------------------------------------------------

uint32_t TBTRVTable::BTRVGetBookmark() const {
  return ReadU32(&position_block_[kPositionOffset]);
}

void TBTRVTable::StoreBookmark(TRecordBuffer Buffer, uint32_t Position) {
  WriteU32(Buffer + record_size_, Position);
  Buffer[record_size_ + 4] = 0;
}

TBookmarkFlag TBTRVTable::GetBookmarkFlag(TRecordBuffer Buffer) {
  return static_cast<TBookmarkFlag>(Buffer[record_size_ + 4]);
}

void TBTRVTable::SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) {
  Buffer[record_size_ + 4] = static_cast<char>(Value);
}

void TBTRVTable::GetBookmarkData(TRecordBuffer Buffer, void* Data) {
  std::memcpy(Data, Buffer + record_size_, kBookmarkSize);
}

void TBTRVTable::SetBookmarkData(TRecordBuffer Buffer, const void* Data) {
  std::memcpy(Buffer + record_size_, Data, kBookmarkSize);
}

void TBTRVTable::InternalGotoBookmark(const void* Bookmark) {
  BTRVGotoBookmark(ReadU32(Bookmark), data_buffer_);
}

void TBTRVTable::InternalSetToRecord(TRecordBuffer Buffer) {
  InternalGotoBookmark(Buffer + record_size_);
}

void TBTRVTable::BTRVGotoBookmark(uint32_t Position, TRecordBuffer Buffer) {
  ClearExtendedBuffers();
  InternalInitRecord(Buffer);
  WriteU32(Buffer, Position);
  data_length_ = static_cast<uint16_t>(record_size_);
  Call(Biased(kOpGetDirect), Buffer, data_length_, static_cast<int16_t>(current_key_num_));
  CheckStatus(bstGetDirect);
  StoreBookmark(Buffer, BTRVGetBookmark());
}

// ---- Record count and number
// ---------------------------------------------------------------------

int TBTRVTable::GetRecordCount() {
  if (statistics_.empty()) return 0;
  if (statistics_stale_) BTRVGetStatus();
  return static_cast<int>(ReadU32(statistics_.data() + file_spec::kRecordCount));
}

double TBTRVTable::BTRVGetPercent() {
  uint8_t data[4] = {};
  if (current_key_num_ == -1) {
    TRecordBuffer active = GetActiveBuffer();
    if (active) std::memcpy(data, active + record_size_, 4);
  }
  uint16_t length = sizeof data;
  Call(kOpFindPercentage, data, length, static_cast<int16_t>(current_key_num_));
  CheckStatus(bstGetPercent);
  if (status_ != kStatusOk) return 0;
  return ReadU16(data) / 10000.0;
}

int TBTRVTable::GetRecNo() {
  // A record being inserted has no place in the file yet (the framework's rule).
  if (GetState() == dsInsert) return -1;
  UpdateCursorPos();
  if (GetEof()) return GetRecordCount();
  if (GetBof()) return 0;
  return static_cast<int>(std::lround(GetRecordCount() * BTRVGetPercent()));
}

void TBTRVTable::SetRecNo(int Value) {
  int count = GetRecordCount();
  // With no record there is nothing to move to; the cursor stays where it is.
  if (count <= 0) return;
  auto percentage =
      static_cast<uint16_t>(std::lround(static_cast<double>(Value) / count * 10000.0));
  InternalInitRecord(data_buffer_);
  WriteU16(data_buffer_, percentage);
  data_length_ = static_cast<uint16_t>(record_size_);
  Call(Biased(kOpGetByPercentage), data_buffer_, data_length_, static_cast<int16_t>(current_key_num_));
  CheckStatus(bstSetPercent);
  BTRVGotoBookmark(BTRVGetBookmark(), data_buffer_);
  Resync(TResyncMode{});
}

// ---- Other framework operations
// ------------------------------------------------------------------

bool TBTRVTable::FindRecord(bool Restart, bool GoForward) {
  try {
    if (Restart && GoForward)
      First();
    else if (Restart)
      Last();
    else if (GoForward)
      Next();
    else
      Prior();
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

void TBTRVTable::InternalHandleException() {
  Application()->HandleException(this);
}

void TBTRVTable::SetFiltered(bool Value) {
  if (!GetActive()) {
    TDataSet::SetFiltered(Value);
    return;
  }
  CheckBrowseMode();
  bool effective = Value && !GetFilter().empty();
  if (effective != GetFiltered()) TDataSet::SetFiltered(effective);
  if (GetFiltered()) First();
}

void TBTRVTable::SetFilterText(const std::string& Value) {
  TDataSet::SetFilterText(Value);
  filter_expression_->SetFilter(Value);
  if (GetActive()) {
    DeriveExtendedFilter();
    if (GetFiltered()) First();
  }
}

void TBTRVTable::SetFilterOptions(TFilterOptions Value) {
  TDataSet::SetFilterOptions(Value);
  filter_expression_->SetFilterOptions(Value);
  extended_filter_->SetCaseInsensitive(Value.Contains(foCaseInsensitive));
  extended_filter_->SetNoPartialCompare(Value.Contains(foNoPartialCompare));
  if (GetActive() && extended_filter_derived_) DeriveExtendedFilter();
}

void TBTRVTable::DeriveExtendedFilter() {
  extended_filter_->AnalyzeFilter(filter_expression_.get());
  extended_filter_derived_ = true;
}

}  // namespace btrv
