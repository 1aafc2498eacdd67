// BLOB streams and the table's BLOB cache.
#include "table/blob_streams.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/protocol.h"
#include "platform/rtl/files.h"

namespace btrv {

using namespace protocol;

namespace {

constexpr int kReadPiece = 4096;
// The header is an 8-byte start (subfunction and chunk count), two 12-byte chunk descriptions
// (offset, length, user data) and the 8 descriptor bytes that form the first chunk's data: 8 + 24
// + 8 = 40. The rest of the 4096-byte request, 4056 bytes, carries BLOB data.
constexpr int kWriteHeader = 40;
constexpr int kWritePiece = 4096 - kWriteHeader;
constexpr int kGrowPiece = 8192;
constexpr int kTemporaryFileAttempts = 11;

// Get Direct/Chunk request offsets.
constexpr int kReadPosition = 0;
constexpr int kReadSubfunction = 4;
constexpr int kReadChunkCount = 8;
constexpr int kReadChunkOffset = 12;
constexpr int kReadChunkLength = 16;
constexpr int kReadUserData = 20;

}  // namespace

// ---- TTemporaryStream ---------------------------------------------------------------------

TTemporaryStream::TTemporaryStream(const std::string& FileName, uint16_t Mode)
    : TFileStream(FileName, Mode), file_name_(FileName) {}

TTemporaryStream::~TTemporaryStream() {
  // The file handle is closed by the base destructor; the file can go first on this
  // platform, since an open file may be unlinked.
  DeleteFile(file_name_);
}

// ---- TBTRVBlobStream ----------------------------------------------------------------------

TBTRVBlobStream::TBTRVBlobStream(TField* Field, bool Enter, TBlobStreamMode Mode)
    : field_(Field),
      table_(dynamic_cast<TBTRVTable*>(Field->GetDataSet())),
      not_in_cache_(!Enter),
      mode_(Mode) {
  // Also reached when the field has no dataset, since the cast then yields null. Derived
  // constructors use table_ in their own initializers, so it has to be checked here.
  if (!table_) throw EInvalidCast();
  if (Enter) {
    TBTRVBlobCacheEntry* entry = table_->FindBlobEntry(Field);
    if (!entry) entry = &table_->AddBlobEntry(Field);
    // If a derived constructor raises after this, the base destructor still runs and takes the
    // registration back.
    entry->Stream = this;
  }
}

TBTRVBlobStream::~TBTRVBlobStream() {
  // A detached stream must not touch table_ or the cache again; a stream built with Enter false
  // never registered.
  if (not_in_cache_ || detached_) return;
  if (TBTRVBlobCacheEntry* entry = table_->FindBlobEntry(field_))
    if (entry->Stream == this) entry->Stream = nullptr;
}

// Called by the table when it closes its BLOBs while a caller still holds the stream. The object
// stays alive for its holder to delete, but later access to its data raises through CheckAttached.
void TBTRVBlobStream::Detach() {
  if (!not_in_cache_ && !detached_)
    if (TBTRVBlobCacheEntry* entry = table_->FindBlobEntry(field_))
      if (entry->Stream == this) entry->Stream = nullptr;
  detached_ = true;
}

// Looks the entry up on each call instead of keeping a pointer into the table's cache.
TBTRVBlobCacheEntry* TBTRVBlobStream::Entry() const {
  return detached_ ? nullptr : table_->FindBlobEntry(field_);
}

void TBTRVBlobStream::CheckAttached() const {
  if (detached_) throw Exception("BLOB stream is closed");
}

// ---- TBTRVDirectBlobStream ----------------------------------------------------------------

TBTRVDirectBlobStream::TBTRVDirectBlobStream(TField* Field, bool Enter, TBlobStreamMode Mode)
    : TBTRVBlobStream(Field, Enter, Mode),
      descriptor_offset_(table_->BlobDefinition(Field).GetOffset()) {}

// Computed afresh on each call from the table's active buffer, so the stream follows whatever
// record is active at that moment. The 8 bytes found there are the data size, then the data's
// offset.
uint8_t* TBTRVDirectBlobStream::Descriptor() const {
  CheckAttached();
  auto* active = reinterpret_cast<uint8_t*>(table_->GetActiveBuffer());
  if (!active) throw Exception("No record for the BLOB stream of " + field_->GetFieldName());
  return active + descriptor_offset_;
}

uint32_t TBTRVDirectBlobStream::DescriptorSize() const {
  return ReadU32(Descriptor());
}

uint32_t TBTRVDirectBlobStream::DescriptorDataOffset() const {
  return ReadU32(Descriptor() + 4);
}

int64_t TBTRVDirectBlobStream::GetSize() {
  return DescriptorSize();
}

// Delivers at most what lies between position_ and the stored size; a position past the end gives
// a negative available and so 0 bytes. With size 9000, position 0 and Count 10000, the passes ask
// for 4096, 4096 and 808 bytes.
int32_t TBTRVDirectBlobStream::Read(void* Buffer, int32_t Count) {
  int64_t available = static_cast<int64_t>(DescriptorSize()) - position_;
  int64_t remaining = std::max<int64_t>(0, std::min<int64_t>(Count, available));
  auto* out = static_cast<uint8_t*>(Buffer);
  int32_t delivered = 0;
  std::vector<uint8_t> request(kReadPiece);
  // The four bytes right behind the record in the active buffer tell the engine which record to
  // read. DescriptorSize above has already raised if there is no active buffer.
  const uint8_t* position =
      reinterpret_cast<const uint8_t*>(table_->GetActiveBuffer()) + table_->GetRecordSize();
  while (remaining > 0) {
    auto piece = static_cast<uint32_t>(std::min<int64_t>(remaining, kReadPiece));
    // The engine's reply overwrites the request from its first byte, so the whole request is
    // rebuilt on every pass.
    std::memcpy(&request[kReadPosition], position, 4);
    WriteU32(&request[kReadSubfunction], kDirectChunks);
    WriteU32(&request[kReadChunkCount], 1);
    WriteU32(&request[kReadChunkOffset], DescriptorDataOffset() + position_);
    WriteU32(&request[kReadChunkLength], piece);
    WriteU32(&request[kReadUserData], 0);
    uint16_t length = kReadPiece;
    int16_t status = table_->EngineCall(kOpGetDirect, request.data(), length, kChunkKeyNumber);
    table_->CheckStatus(bstGetDirectChunk);
    if (status != kStatusOk) break;
    // EngineCall leaves the number of bytes delivered in length; the cap at piece keeps the copy
    // within the caller's buffer.
    uint32_t got = std::min<uint32_t>(length, piece);
    if (got == 0) break;  // an engine that delivers nothing would loop for ever
    std::memcpy(out, request.data(), got);
    out += got;
    position_ += static_cast<int32_t>(got);
    delivered += static_cast<int32_t>(got);
    remaining -= got;
  }
  return delivered;
}

// Writes straight to the engine, one Update Chunk call per piece. Each call updates the descriptor
// and the data together, so the size stored in the file keeps up with the bytes written.
int32_t TBTRVDirectBlobStream::Write(const void* Buffer, int32_t Count) {
  const auto* in = static_cast<const uint8_t*>(Buffer);
  int32_t remaining = std::max(Count, 0);
  std::vector<uint8_t> request(kWriteHeader + kWritePiece);
  while (remaining > 0) {
    auto piece = static_cast<uint32_t>(std::min(remaining, kWritePiece));
    uint32_t dataOffset = DescriptorDataOffset();
    // Overwriting inside the data keeps the size, writing past the end extends it: with size 100,
    // 20 bytes at position 10 leave 100, and 20 bytes at position 90 give 110.
    uint32_t newSize = std::max<uint32_t>(DescriptorSize(), position_ + piece);
    WriteU32(&request[0], kDirectChunks);
    WriteU32(&request[4], 2);
    // First chunk: the 8-byte descriptor at its place in the record. Its new contents are the two
    // values at 32 and 36, ahead of the data because chunk contents follow in the order of their
    // descriptions.
    WriteU32(&request[8], static_cast<uint32_t>(descriptor_offset_));
    WriteU32(&request[12], 8);
    WriteU32(&request[16], 0);
    // Second chunk: the data itself. With a data offset of 200 and position 4056, it starts at
    // 4256.
    WriteU32(&request[20], dataOffset + position_);
    WriteU32(&request[24], piece);
    WriteU32(&request[28], 0);
    WriteU32(&request[32], newSize);
    WriteU32(&request[36], dataOffset);
    std::memcpy(&request[kWriteHeader], in, piece);
    // The active buffer's copy has to follow, because the next pass and GetSize read the size from
    // there.
    WriteU32(Descriptor(), newSize);
    auto length = static_cast<uint16_t>(kWriteHeader + piece);
    table_->EngineCall(kOpUpdateChunk, request.data(), length, kChunkKeyNumber);
    table_->CheckStatus(bstUpdateChunk);
    position_ += static_cast<int32_t>(piece);
    in += piece;
    remaining -= static_cast<int32_t>(piece);
  }
  return Count;
}

void TBTRVDirectBlobStream::SetSize(int64_t NewSize) {
  uint32_t size = DescriptorSize();
  if (NewSize < size) {
    // The data stays in the file until the post truncates the record.
    WriteU32(Descriptor(), static_cast<uint32_t>(std::max<int64_t>(NewSize, 0)));
    return;
  }
  // Growing appends zeros through Write, which raises the descriptor's size by each piece. The
  // loop relies on starting at the old end: from an earlier position it would overwrite existing
  // data. From 100 to 10000 it writes 8192, then 1708 bytes, and leaves position_ at the new end.
  position_ = static_cast<int32_t>(size);
  std::vector<uint8_t> zeros(kGrowPiece, 0);
  while (DescriptorSize() < NewSize) {
    auto piece = static_cast<int32_t>(std::min<int64_t>(NewSize - DescriptorSize(), kGrowPiece));
    Write(zeros.data(), piece);
  }
}

int64_t TBTRVDirectBlobStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int64_t target;
  switch (Origin) {
    case soBeginning:
      target = Offset;
      break;
    case soCurrent:
      target = position_ + Offset;
      break;
    case soEnd:
      target = DescriptorSize() + Offset;
      break;
    default:
      throw Exception("Wrong origin passed to TBTRVDirectBlobStream.Seek");
  }
  target = std::max<int64_t>(target, 0);
  // A writable stream grows with zeros to reach the target; a read stream may stand past the end,
  // where Read delivers nothing. SetSize moves position_, so position_ is set afterwards.
  if (target > DescriptorSize() && mode_ != bmRead) SetSize(target);
  position_ = static_cast<int32_t>(target);
  return target;
}

// ---- TBTRVMediatingBlobStream --------------------------------------------------------------

TBTRVMediatingBlobStream::TBTRVMediatingBlobStream(TField* Field, bool Copy, TBlobStreamMode Mode)
    : TBTRVBlobStream(Field, true, Mode) {
  TBTRVBlobCacheEntry* entry = Entry();
  // Data already in the cache wins over the record, so a reopened stream sees what an earlier one
  // wrote.
  if (!entry->Data) {
    entry->Data = std::make_unique<TMemoryStream>();
    inner_ = entry->Data.get();
    if (Copy) {
      // Built with Enter false because this stream already holds the field's cache entry, which a
      // registering stream would take over.
      TBTRVDirectBlobStream current(Field, false, bmRead);
      int64_t size = current.GetSize();
      if (size > 0) inner_->CopyFrom(current, size);
      inner_->SetPosition(0);
    }
  } else {
    inner_ = entry->Data.get();
    inner_->SetPosition(0);
  }
}

TStream& TBTRVMediatingBlobStream::Inner() const {
  CheckAttached();
  return *inner_;
}

// The table may free the entry's data after this, so inner_ must not keep pointing to it; Inner
// raises before the null could be used.
void TBTRVMediatingBlobStream::Detach() {
  TBTRVBlobStream::Detach();
  inner_ = nullptr;
}

// Moves the data from memory to a temporary file once Size exceeds kMemoryLimit. Data already in a
// file is no TMemoryStream and stays where it is.
void TBTRVMediatingBlobStream::MakeRoom(int64_t Size) {
  if (Size <= kMemoryLimit || !dynamic_cast<TMemoryStream*>(inner_)) return;
  TBTRVBlobCacheEntry* entry = Entry();
  for (int attempt = 0; attempt < kTemporaryFileAttempts; ++attempt) {
    try {
      std::string name = GetTempFileName(GetTempPath(), "BTR");
      auto file = std::make_unique<TTemporaryStream>(name, fmCreate);
      int64_t position = inner_->GetPosition();
      inner_->SetPosition(0);
      file->CopyFrom(*inner_, inner_->GetSize());
      file->SetPosition(position);
      // Taken before the move empties file; the assignment below then destroys the stream inner_
      // pointed to until now.
      inner_ = file.get();
      entry->Data = std::move(file);  // frees the memory stream
      return;
    } catch (const std::exception&) {
      // The data stays in memory; try another file.
    }
  }
}

int32_t TBTRVMediatingBlobStream::Read(void* Buffer, int32_t Count) {
  return Inner().Read(Buffer, Count);
}

int32_t TBTRVMediatingBlobStream::Write(const void* Buffer, int32_t Count) {
  TStream& inner = Inner();
  MakeRoom(inner.GetPosition() + Count);
  // Inner is asked again because MakeRoom may have replaced the stream, which leaves the reference
  // above dangling.
  return Inner().Write(Buffer, Count);
}

int64_t TBTRVMediatingBlobStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  return Inner().Seek(Offset, Origin);
}

int64_t TBTRVMediatingBlobStream::GetSize() {
  return Inner().GetSize();
}

void TBTRVMediatingBlobStream::SetSize(int64_t NewSize) {
  Inner();
  MakeRoom(NewSize);
  Inner().SetSize(NewSize);
}

// ---- The table's side ----------------------------------------------------------------------

TBTRVBlobCacheEntry* TBTRVTable::FindBlobEntry(const TField* Field) {
  for (TBTRVBlobCacheEntry& entry : blob_cache_)
    if (entry.Field == Field) return &entry;
  return nullptr;
}

TBTRVBlobCacheEntry& TBTRVTable::AddBlobEntry(TField* Field) {
  blob_cache_.emplace_back();
  blob_cache_.back().Field = Field;
  return blob_cache_.back();
}

// Closes the streams of every field, whichever one is passed. Entries and their Data stay, so a
// later stream can pick up the cached contents.
void TBTRVTable::CloseBlob(TField* /*Field*/) {
  for (TBTRVBlobCacheEntry& entry : blob_cache_) {
    entry.Owned.reset();  // the table's own streams go; their destructors leave the entry
    if (entry.Stream) entry.Stream->Detach();
  }
}

void TBTRVTable::ClearBlobCache() {
  // Must come first: mediating streams point into the entries' Data, which clear frees.
  CloseBlob(nullptr);
  blob_cache_.clear();
}

// Reads go directly to the engine until the field has cached data; from then on they go through
// the cache, as writes do. The caller receives a new stream, and the field accepts no other until
// that one is destroyed or detached.
TStream* TBTRVTable::CreateBlobStream(TField* Field, TBlobStreamMode Mode) {
  if (Mode != bmRead && GetState() != dsEdit && GetState() != dsInsert)
    throw Exception("Dataset not in Edit or insert Mode");
  TBTRVBlobCacheEntry* entry = FindBlobEntry(Field);
  if (entry && entry->Stream) throw Exception("Only one BLOB stream per field is allowed");
  if (Mode == bmRead && (!entry || !entry->Data))
    return new TBTRVDirectBlobStream(Field, true, bmRead);
  // Only bmReadWrite loads the record's present contents; a bmWrite stream on a field without
  // cached data starts empty.
  auto* stream = new TBTRVMediatingBlobStream(Field, Mode == bmReadWrite, Mode);
  SetModified(true);
  return stream;
}

// DataLength goes in as the buffer's length and comes back as the length the engine returned,
// which the direct stream's Read depends on.
int16_t TBTRVTable::EngineCall(uint16_t Operation, void* DataBuffer, uint16_t& DataLength,
                               int16_t KeyNumber) {
  return Call(Operation, DataBuffer, DataLength, KeyNumber);
}

}  // namespace btrv
