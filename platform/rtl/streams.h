// Streams: the abstract TStream and its memory, string, handle and file streams.
//
// Positions and sizes are 64-bit; Read and Write move at most a 32-bit count per call
// (the framework's Longint), and return how many bytes they moved, which can be fewer
// than asked (end of data, a full device); ReadBuffer and WriteBuffer insist on the
// whole count and raise EReadError "Stream read error" / EWriteError "Stream write
// error" otherwise. Seeking beyond the end is allowed: reading there returns 0 bytes,
// and writing there first fills the gap with zero bytes (memory streams) or leaves the
// file's hole, which reads as zeros (file streams). Seeking before the start raises
// (see Seek).
//
// No stream is thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/object.h"

namespace btrv::rtl {

class EReadError : public EStreamError {
 public:
  using EStreamError::EStreamError;
  EReadError() : EStreamError("Stream read error") {}
};

class EWriteError : public EStreamError {
 public:
  using EStreamError::EStreamError;
  EWriteError() : EStreamError("Stream write error") {}
};

// A file that cannot be created: "Cannot create file \"<name>\". <reason>".
class EFCreateError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

// Where a Seek offset counts from. Values outside the three are representable so that
// streams can refuse them (with their own message).
enum TSeekOrigin : std::uint16_t { soBeginning = 0, soCurrent = 1, soEnd = 2 };
// The framework's older spelling of the origins.
inline constexpr TSeekOrigin soFromBeginning = soBeginning;
inline constexpr TSeekOrigin soFromCurrent = soCurrent;
inline constexpr TSeekOrigin soFromEnd = soEnd;

class TStream : public TObject {
 public:
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;
  ~TStream() override = default;

  std::string ClassName() const override { return "TStream"; }

  // Reads up to Count bytes into Buffer; returns the number read (0 at the end).
  virtual std::int32_t Read(void* Buffer, std::int32_t Count) = 0;
  // Writes up to Count bytes; returns the number written.
  virtual std::int32_t Write(const void* Buffer, std::int32_t Count) = 0;
  // Moves the position and returns the new one. A result before the start raises
  // EStreamError "Invalid stream position" in the streams of this unit (the
  // position is unchanged); other origins raise EStreamError "Invalid seek origin".
  virtual std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) = 0;

  // The base measures by seeking to the end and back.
  virtual std::int64_t GetSize();
  // Truncates or extends (with zeros). The position stays, except that a position
  // beyond the new end moves to the new end. The base raises EStreamError "Stream
  // size cannot be changed".
  virtual void SetSize(std::int64_t NewSize);
  std::int64_t GetPosition() { return Seek(0, soCurrent); }
  void SetPosition(std::int64_t Pos) { Seek(Pos, soBeginning); }

  // Read/Write all of Count or raise EReadError / EWriteError. Counts may exceed
  // 32 bits; they are moved in pieces.
  void ReadBuffer(void* Buffer, std::int64_t Count);
  void WriteBuffer(const void* Buffer, std::int64_t Count);
  // Copies Count bytes from Source's position; Count 0 (or below) copies the whole
  // of Source from its start. Returns the number of bytes copied; raises EReadError when Source
  // ends early and EWriteError when this stream refuses bytes.
  std::int64_t CopyFrom(TStream& Source, std::int64_t Count);

  // Reads up to Count bytes (fewer at the end) as a string.
  std::string ReadString(std::int64_t Count);
  void WriteString(const std::string& S) {
    WriteBuffer(S.data(), static_cast<std::int64_t>(S.size()));
  }

 protected:
  // The position a Seek asks for, or the errors above.
  static std::int64_t SeekTarget(std::int64_t Offset, TSeekOrigin Origin, std::int64_t Current,
                                 std::int64_t Size);
};

// A stream over a growable block of memory that it owns. Memory() stays valid until
// the next call that changes the size or capacity.
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  std::string ClassName() const override { return "TMemoryStream"; }

  std::int32_t Read(void* Buffer, std::int32_t Count) override;
  std::int32_t Write(const void* Buffer, std::int32_t Count) override;
  std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
  std::int64_t GetSize() override { return static_cast<std::int64_t>(data_.size()); }
  void SetSize(std::int64_t NewSize) override;

  void* GetMemory() { return data_.data(); }
  const void* GetMemory() const { return data_.data(); }
  // Empties the stream and releases its memory.
  void Clear();
  // Replaces the contents with the whole of Stream (from its start); position 0.
  void LoadFromStream(TStream& Stream);
  // Writes the whole contents at Stream's position.
  void SaveToStream(TStream& Stream) const;
  void LoadFromFile(const std::string& FileName);
  void SaveToFile(const std::string& FileName) const;

 private:
  std::vector<std::uint8_t> data_;
  std::int64_t position_ = 0;
};

// A memory stream whose contents are a std::string: it starts with AString at
// position 0.
class TStringStream : public TMemoryStream {
 public:
  explicit TStringStream(const std::string& AString = {});
  std::string ClassName() const override { return "TStringStream"; }

  // The whole contents (a copy).
  std::string GetDataString() const;
};

// A stream over an open file descriptor, which it does not close. Read and Write
// return fewer bytes (0 on error); Seek and SetSize raise EStreamError with the
// system's reason when the descriptor refuses them.
class THandleStream : public TStream {
 public:
  explicit THandleStream(int AHandle) : handle_(AHandle) {}
  std::string ClassName() const override { return "THandleStream"; }

  std::int32_t Read(void* Buffer, std::int32_t Count) override;
  std::int32_t Write(const void* Buffer, std::int32_t Count) override;
  std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
  std::int64_t GetSize() override;
  void SetSize(std::int64_t NewSize) override;

  int GetHandle() const { return handle_; }

 protected:
  int handle_;
};

// File open modes: one access mode, or fmCreate, combined (|) with one share mode.
inline constexpr std::uint16_t fmCreate = 0xFF00;  // create or truncate, read and write
inline constexpr std::uint16_t fmOpenRead = 0x0000;
inline constexpr std::uint16_t fmOpenWrite = 0x0001;
inline constexpr std::uint16_t fmOpenReadWrite = 0x0002;
inline constexpr std::uint16_t fmShareCompat = 0x0000;
inline constexpr std::uint16_t fmShareExclusive = 0x0010;
inline constexpr std::uint16_t fmShareDenyWrite = 0x0020;
inline constexpr std::uint16_t fmShareDenyRead = 0x0030;
inline constexpr std::uint16_t fmShareDenyNone = 0x0040;

// A stream over a named file, which it opens and closes.
//
// Share modes are advisory locks on the open file (flock): fmShareExclusive and
// fmShareDenyRead take an exclusive lock, fmShareDenyWrite a shared one,
// fmShareCompat and fmShareDenyNone none. So an exclusive opener refuses, and is
// refused by, any other opener that asks for a lock, in this process or another;
// openers that take no lock are not stopped (advisory). A refused lock raises
// EFOpenError "Cannot open file \"<name>\". The file is in use by another process".
// Files are created with permissions 0666 less the umask.
class TFileStream : public THandleStream {
 public:
  // Raises EFCreateError "Cannot create file \"<name>\". <reason>" (fmCreate) or
  // EFOpenError "Cannot open file \"<name>\". <reason>".
  TFileStream(const std::string& FileName, std::uint16_t Mode);
  ~TFileStream() override;
  std::string ClassName() const override { return "TFileStream"; }

  const std::string& GetFileName() const { return file_name_; }

 private:
  std::string file_name_;
};

}  // namespace btrv::rtl

namespace btrv {
using namespace rtl;
}
