// BLOB and memo streams of TBTRVTable.
//
// A BLOB or memo field keeps its data in the variable part of the record, behind the
// fixed part the record buffers hold. In the fixed part the field holds an 8-byte BLOB
// descriptor (a field with TrueNull also its null indicator just before it):
//
//   0  32-bit  size of the BLOB data in bytes
//   4  32-bit  offset of the BLOB data from the start of the record
//
// TBTRVDirectBlobStream reads and writes the data in the file, chunk by chunk, through
// the descriptor in the framework's active buffer:
//
//   Get Direct/Chunk request (4096-byte buffer; the chunk comes back at its start)
//     0  4 bytes  the record's position (from the active buffer)
//     4  32-bit   0x80000000 (direct random chunk)
//     8  32-bit   1, number of chunks
//    12  32-bit   chunk offset: descriptor data offset + stream position
//    16  32-bit   chunk length (at most 4096)
//    20  32-bit   0
//   Update Chunk request (data length = piece length + 40)
//     0  32-bit   0x80000000
//     4  32-bit   2, number of chunks
//     8  32-bit   the descriptor's own offset in the record; 12: 8; 16: 0
//    20  32-bit   descriptor data offset + stream position; 24: piece length; 28: 0
//    32  32-bit   the new BLOB size; 36: descriptor data offset   (the new descriptor)
//    40  piece    the data (at most 4056 bytes)
//
// TBTRVMediatingBlobStream edits a copy: in memory, moved to a temporary file
// ("BTR" prefix, deleted with its stream) once it grows beyond 128 MiB. Its data lives
// in the table's BLOB cache until the record is posted or the edit cancelled.
//
// Ownership. A stream returned by CreateBlobStream belongs to the caller. The stream
// entered in the cache is the field's only open stream until it is freed; CloseBlob and
// a post detach streams the application still holds (a detached stream refuses further
// reads and writes with "BLOB stream is closed") instead of freeing them under the
// caller's feet. A stream must not outlive its table's open record.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/rtl/streams.h"
#include "table/btrv_table.h"

namespace btrv {

// A file stream on a temporary file that is deleted when the stream is freed.
class TTemporaryStream : public TFileStream {
 public:
  TTemporaryStream(const std::string& FileName, uint16_t Mode);
  ~TTemporaryStream() override;
  std::string ClassName() const override { return "TTemporaryStream"; }

 private:
  std::string file_name_;
};

// The base of the table's BLOB streams: the field, its table, and the cache link.
class TBTRVBlobStream : public TStream {
 public:
  // Field must belong to a TBTRVTable (else EInvalidCast). With Enter the stream
  // becomes the open stream of the field's cache entry (created when missing).
  TBTRVBlobStream(TField* Field, bool Enter, TBlobStreamMode Mode);
  ~TBTRVBlobStream() override;
  std::string ClassName() const override { return "TBTRVBlobStream"; }

  // Leaves the cache; afterwards every read or write raises "BLOB stream is closed".
  virtual void Detach();

 protected:
  // The field's cache entry (null when detached or not entered).
  TBTRVBlobCacheEntry* Entry() const;
  void CheckAttached() const;

  TField* field_;
  TBTRVTable* table_;
  bool not_in_cache_;
  TBlobStreamMode mode_;
  bool detached_ = false;
};

// Reads and writes a BLOB in the file, through the descriptor of the active buffer.
class TBTRVDirectBlobStream : public TBTRVBlobStream {
 public:
  TBTRVDirectBlobStream(TField* Field, bool Enter, TBlobStreamMode Mode);
  std::string ClassName() const override { return "TBTRVDirectBlobStream"; }

  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t GetSize() override;
  void SetSize(int64_t NewSize) override;

 private:
  uint8_t* Descriptor() const;
  uint32_t DescriptorSize() const;
  uint32_t DescriptorDataOffset() const;

  int32_t descriptor_offset_;
  int32_t position_ = 0;
};

// Edits a copy of a BLOB held by the field's cache entry.
class TBTRVMediatingBlobStream : public TBTRVBlobStream {
 public:
  // Copy (read-write mode) starts with the field's current data when the entry holds
  // none yet.
  TBTRVMediatingBlobStream(TField* Field, bool Copy, TBlobStreamMode Mode);
  std::string ClassName() const override { return "TBTRVMediatingBlobStream"; }

  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t GetSize() override;
  void SetSize(int64_t NewSize) override;
  void Detach() override;

  // Edited data moves to a temporary file beyond this size.
  static constexpr int64_t kMemoryLimit = 0x8000000;

 private:
  // Moves the data to a temporary file when Size passes the memory limit.
  void MakeRoom(int64_t Size);
  TStream& Inner() const;

  TStream* inner_ = nullptr;  // the entry's data (owned by the entry)
};

}  // namespace btrv
