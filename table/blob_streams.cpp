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
    : TFileStream(FileName, Mode), FFileName(FileName) {}

TTemporaryStream::~TTemporaryStream() {
  // The file handle is closed by the base destructor; the file can go first on this
  // platform, since an open file may be unlinked.
  DeleteFile(FFileName);
}

// ---- TBTRVBlobStream ----------------------------------------------------------------------

TBTRVBlobStream::TBTRVBlobStream(TField* Field, bool Enter, TBlobStreamMode Mode)
    : FField(Field),
      FTable(dynamic_cast<TBTRVTable*>(Field->GetDataSet())),
      FNotInCache(!Enter),
      FMode(Mode) {
  if (!FTable) throw EInvalidCast();
  if (Enter) {
    TBTRVBlobCacheEntry* entry = FTable->FindBlobEntry(Field);
    if (!entry) entry = &FTable->AddBlobEntry(Field);
    entry->Stream = this;
  }
}

TBTRVBlobStream::~TBTRVBlobStream() {
  if (FNotInCache || FDetached) return;
  if (TBTRVBlobCacheEntry* entry = FTable->FindBlobEntry(FField))
    if (entry->Stream == this) entry->Stream = nullptr;
}

void TBTRVBlobStream::Detach() {
  if (!FNotInCache && !FDetached)
    if (TBTRVBlobCacheEntry* entry = FTable->FindBlobEntry(FField))
      if (entry->Stream == this) entry->Stream = nullptr;
  FDetached = true;
}

TBTRVBlobCacheEntry* TBTRVBlobStream::Entry() const {
  return FDetached ? nullptr : FTable->FindBlobEntry(FField);
}

void TBTRVBlobStream::CheckAttached() const {
  if (FDetached) throw Exception("BLOB stream is closed");
}

// ---- TBTRVDirectBlobStream ----------------------------------------------------------------

TBTRVDirectBlobStream::TBTRVDirectBlobStream(TField* Field, bool Enter, TBlobStreamMode Mode)
    : TBTRVBlobStream(Field, Enter, Mode),
      FDescriptorOffset(FTable->BlobDefinition(Field).GetOffset()) {}

uint8_t* TBTRVDirectBlobStream::Descriptor() const {
  CheckAttached();
  auto* active = reinterpret_cast<uint8_t*>(FTable->GetActiveBuffer());
  if (!active) throw Exception("No record for the BLOB stream of " + FField->GetFieldName());
  return active + FDescriptorOffset;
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

int32_t TBTRVDirectBlobStream::Read(void* Buffer, int32_t Count) {
  int64_t available = static_cast<int64_t>(DescriptorSize()) - FPosition;
  int64_t remaining = std::max<int64_t>(0, std::min<int64_t>(Count, available));
  auto* out = static_cast<uint8_t*>(Buffer);
  int32_t delivered = 0;
  std::vector<uint8_t> request(kReadPiece);
  const uint8_t* position =
      reinterpret_cast<const uint8_t*>(FTable->GetActiveBuffer()) + FTable->GetRecordSize();
  while (remaining > 0) {
    auto piece = static_cast<uint32_t>(std::min<int64_t>(remaining, kReadPiece));
    std::memcpy(&request[kReadPosition], position, 4);
    WriteU32(&request[kReadSubfunction], kDirectChunks);
    WriteU32(&request[kReadChunkCount], 1);
    WriteU32(&request[kReadChunkOffset], DescriptorDataOffset() + FPosition);
    WriteU32(&request[kReadChunkLength], piece);
    WriteU32(&request[kReadUserData], 0);
    uint16_t length = kReadPiece;
    int16_t status = FTable->EngineCall(kOpGetDirect, request.data(), length, kChunkKeyNumber);
    FTable->CheckStatus(bstGetDirectChunk);
    if (status != kStatusOk) break;
    uint32_t got = std::min<uint32_t>(length, piece);
    if (got == 0) break;  // an engine that delivers nothing would loop for ever
    std::memcpy(out, request.data(), got);
    out += got;
    FPosition += static_cast<int32_t>(got);
    delivered += static_cast<int32_t>(got);
    remaining -= got;
  }
  return delivered;
}

int32_t TBTRVDirectBlobStream::Write(const void* Buffer, int32_t Count) {
  const auto* in = static_cast<const uint8_t*>(Buffer);
  int32_t remaining = std::max(Count, 0);
  std::vector<uint8_t> request(kWriteHeader + kWritePiece);
  while (remaining > 0) {
    auto piece = static_cast<uint32_t>(std::min(remaining, kWritePiece));
    uint32_t dataOffset = DescriptorDataOffset();
    uint32_t newSize = std::max<uint32_t>(DescriptorSize(), FPosition + piece);
    WriteU32(&request[0], kDirectChunks);
    WriteU32(&request[4], 2);
    WriteU32(&request[8], static_cast<uint32_t>(FDescriptorOffset));
    WriteU32(&request[12], 8);
    WriteU32(&request[16], 0);
    WriteU32(&request[20], dataOffset + FPosition);
    WriteU32(&request[24], piece);
    WriteU32(&request[28], 0);
    WriteU32(&request[32], newSize);
    WriteU32(&request[36], dataOffset);
    std::memcpy(&request[kWriteHeader], in, piece);
    WriteU32(Descriptor(), newSize);
    auto length = static_cast<uint16_t>(kWriteHeader + piece);
    FTable->EngineCall(kOpUpdateChunk, request.data(), length, kChunkKeyNumber);
    FTable->CheckStatus(bstUpdateChunk);
    FPosition += static_cast<int32_t>(piece);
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
  FPosition = static_cast<int32_t>(size);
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
      target = FPosition + Offset;
      break;
    case soEnd:
      target = DescriptorSize() + Offset;
      break;
    default:
      throw Exception("Wrong origin passed to TBTRVDirectBlobStream.Seek");
  }
  target = std::max<int64_t>(target, 0);
  if (target > DescriptorSize() && FMode != bmRead) SetSize(target);
  FPosition = static_cast<int32_t>(target);
  return target;
}

// ---- TBTRVMediatingBlobStream --------------------------------------------------------------

TBTRVMediatingBlobStream::TBTRVMediatingBlobStream(TField* Field, bool Copy, TBlobStreamMode Mode)
    : TBTRVBlobStream(Field, true, Mode) {
  TBTRVBlobCacheEntry* entry = Entry();
  if (!entry->Data) {
    entry->Data = std::make_unique<TMemoryStream>();
    FInner = entry->Data.get();
    if (Copy) {
      TBTRVDirectBlobStream current(Field, false, bmRead);
      int64_t size = current.GetSize();
      if (size > 0) FInner->CopyFrom(current, size);
      FInner->SetPosition(0);
    }
  } else {
    FInner = entry->Data.get();
    FInner->SetPosition(0);
  }
}

TStream& TBTRVMediatingBlobStream::Inner() const {
  CheckAttached();
  return *FInner;
}

void TBTRVMediatingBlobStream::Detach() {
  TBTRVBlobStream::Detach();
  FInner = nullptr;
}

void TBTRVMediatingBlobStream::MakeRoom(int64_t Size) {
  if (Size <= kMemoryLimit || !dynamic_cast<TMemoryStream*>(FInner)) return;
  TBTRVBlobCacheEntry* entry = Entry();
  for (int attempt = 0; attempt < kTemporaryFileAttempts; ++attempt) {
    try {
      std::string name = GetTempFileName(GetTempPath(), "BTR");
      auto file = std::make_unique<TTemporaryStream>(name, fmCreate);
      int64_t position = FInner->GetPosition();
      FInner->SetPosition(0);
      file->CopyFrom(*FInner, FInner->GetSize());
      file->SetPosition(position);
      FInner = file.get();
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
  for (TBTRVBlobCacheEntry& entry : FBlobCache)
    if (entry.Field == Field) return &entry;
  return nullptr;
}

TBTRVBlobCacheEntry& TBTRVTable::AddBlobEntry(TField* Field) {
  FBlobCache.emplace_back();
  FBlobCache.back().Field = Field;
  return FBlobCache.back();
}

void TBTRVTable::CloseBlob(TField* /*Field*/) {
  for (TBTRVBlobCacheEntry& entry : FBlobCache) {
    entry.Owned.reset();  // the table's own streams go; their destructors leave the entry
    if (entry.Stream) entry.Stream->Detach();
  }
}

void TBTRVTable::ClearBlobCache() {
  CloseBlob(nullptr);
  FBlobCache.clear();
}

TStream* TBTRVTable::CreateBlobStream(TField* Field, TBlobStreamMode Mode) {
  if (Mode != bmRead && GetState() != dsEdit && GetState() != dsInsert)
    throw Exception("Dataset not in Edit or insert Mode");
  TBTRVBlobCacheEntry* entry = FindBlobEntry(Field);
  if (entry && entry->Stream) throw Exception("Only one BLOB stream per field is allowed");
  if (Mode == bmRead && (!entry || !entry->Data))
    return new TBTRVDirectBlobStream(Field, true, bmRead);
  auto* stream = new TBTRVMediatingBlobStream(Field, Mode == bmReadWrite, Mode);
  SetModified(true);
  return stream;
}

int16_t TBTRVTable::EngineCall(uint16_t Operation, void* DataBuffer, uint16_t& DataLength,
                               int16_t KeyNumber) {
  return Call(Operation, DataBuffer, DataLength, KeyNumber);
}

}  // namespace btrv
