/*
 * Moves bytes between callers and memory, descriptors or named files through a small set of
 * virtual primitives. The whole-count helpers loop over Read and Write, so a stream may move less
 * than asked per call and the helpers decide whether a shortfall is an error. Seek requests in
 * both the memory and descriptor streams pass through SeekTarget, which checks the new position
 * before anything moves. The memory stream keeps its own position, while descriptor streams rely
 * on the system's. Opening a file locks it before truncating it, and closing the descriptor gives
 * the lock back.
 */
#include "platform/rtl/streams.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace btrv::rtl {

namespace {
constexpr std::int64_t kMaxPiece = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kCopyBufferSize = 64 * 1024;

// Caps a 64-bit count at what one Read or Write can take: with 3000000000 bytes left the first
// piece is 2147483647 and the next 852516353.
std::int32_t PieceOf(std::int64_t Remaining) {
  return static_cast<std::int32_t>(std::min(Remaining, kMaxPiece));
}

std::string SystemReason(int Error) {
  return std::strerror(Error);
}
}  // namespace

// ---------------------------------------------------------------------------------
// TStream

std::int64_t TStream::GetSize() {
  // The position has to be saved first because measuring moves it to the end.
  std::int64_t position = Seek(0, soCurrent);
  std::int64_t size = Seek(0, soEnd);
  Seek(position, soBeginning);
  return size;
}

void TStream::SetSize(std::int64_t) {
  throw EStreamError("Stream size cannot be changed");
}

void TStream::ReadBuffer(void* Buffer, std::int64_t Count) {
  auto* p = static_cast<std::uint8_t*>(Buffer);
  while (Count > 0) {
    std::int32_t n = Read(p, PieceOf(Count));
    // Zero means end of data or a failed read, and both raise here. Bytes already read stay
    // consumed, so the position is not restored.
    if (n <= 0) throw EReadError();
    p += n;
    Count -= n;
  }
}

void TStream::WriteBuffer(const void* Buffer, std::int64_t Count) {
  auto* p = static_cast<const std::uint8_t*>(Buffer);
  while (Count > 0) {
    std::int32_t n = Write(p, PieceOf(Count));
    if (n <= 0) throw EWriteError();
    p += n;
    Count -= n;
  }
}

std::int64_t TStream::CopyFrom(TStream& Source, std::int64_t Count) {
  // An empty source leaves Count at 0, so the loop is skipped and 0 is returned.
  if (Count <= 0) {
    Source.SetPosition(0);
    Count = Source.GetSize();
  }
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min(Count, kCopyBufferSize)));
  std::int64_t remaining = Count;
  while (remaining > 0) {
    // Copying 150000 bytes takes pieces of 65536, 65536 and 18928. If a later piece raises, the
    // earlier ones have already been written.
    std::int64_t n = std::min(remaining, kCopyBufferSize);
    Source.ReadBuffer(buffer.data(), n);
    WriteBuffer(buffer.data(), n);
    remaining -= n;
  }
  return Count;
}

std::string TStream::ReadString(std::int64_t Count) {
  std::string result;
  // The buffer is bounded by the copy size, not by Count, so a huge Count on a short stream costs
  // no more than 64 KB here; a negative Count gives an empty string.
  std::vector<char> buffer(
      static_cast<std::size_t>(std::clamp<std::int64_t>(Count, 0, kCopyBufferSize)));
  while (Count > 0) {
    std::int32_t n = Read(buffer.data(), PieceOf(std::min<std::int64_t>(Count, kCopyBufferSize)));
    if (n <= 0) break;
    result.append(buffer.data(), static_cast<std::size_t>(n));
    Count -= n;
  }
  return result;
}

std::int64_t TStream::SeekTarget(std::int64_t Offset, TSeekOrigin Origin, std::int64_t Current,
                                 std::int64_t Size) {
  // With Size 10, soEnd and -3 give 7, soEnd and 5 give 15 (past the end is accepted), and soEnd
  // and -11 give -1, which raises.
  std::int64_t target;
  switch (Origin) {
    case soBeginning:
      target = Offset;
      break;
    case soCurrent:
      target = Current + Offset;
      break;
    case soEnd:
      target = Size + Offset;
      break;
    default:
      throw EStreamError("Invalid seek origin");
  }
  if (target < 0) throw EStreamError("Invalid stream position");
  return target;
}

// ---------------------------------------------------------------------------------
// TMemoryStream

std::int32_t TMemoryStream::Read(void* Buffer, std::int32_t Count) {
  // Negative when an earlier Seek went past the end; the test below then returns 0 before the
  // subtraction can reach memcpy.
  std::int64_t available = GetSize() - position_;
  if (Count <= 0 || available <= 0) return 0;
  auto n = static_cast<std::int32_t>(std::min<std::int64_t>(Count, available));
  std::memcpy(Buffer, data_.data() + position_, static_cast<std::size_t>(n));
  position_ += n;
  return n;
}

std::int32_t TMemoryStream::Write(const void* Buffer, std::int32_t Count) {
  if (Count <= 0) return 0;
  std::int64_t end = position_ + Count;
  // With 4 bytes held and the position at 10, writing 2 bytes resizes to 12 and bytes 4 to 9 read
  // as zero.
  if (end > GetSize()) data_.resize(static_cast<std::size_t>(end));  // a gap becomes zeros
  std::memcpy(data_.data() + position_, Buffer, static_cast<std::size_t>(Count));
  position_ = end;
  return Count;
}

std::int64_t TMemoryStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
  position_ = SeekTarget(Offset, Origin, position_, GetSize());
  return position_;
}

void TMemoryStream::SetSize(std::int64_t NewSize) {
  if (NewSize < 0) throw EStreamError("Invalid stream size");
  data_.resize(static_cast<std::size_t>(NewSize));
  position_ = std::min(position_, NewSize);
}

void TMemoryStream::Clear() {
  data_.clear();
  // Clearing a vector keeps its capacity, so the memory has to be given up separately.
  data_.shrink_to_fit();
  position_ = 0;
}

void TMemoryStream::LoadFromStream(TStream& Stream) {
  // Loading a stream from itself changes nothing, not even the position.
  if (&Stream == this) return;
  Stream.SetPosition(0);
  std::int64_t size = Stream.GetSize();
  // Reads into a separate buffer and swaps only on success, so a failed read leaves the old
  // contents and position intact.
  std::vector<std::uint8_t> data(static_cast<std::size_t>(size));
  Stream.ReadBuffer(data.data(), size);
  data_.swap(data);
  position_ = 0;
}

void TMemoryStream::SaveToStream(TStream& Stream) const {
  Stream.WriteBuffer(data_.data(), static_cast<std::int64_t>(data_.size()));
}

void TMemoryStream::LoadFromFile(const std::string& FileName) {
  // Takes a shared lock for the length of the load, so it raises if another opener holds the file
  // exclusively.
  TFileStream stream(FileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(stream);
}

void TMemoryStream::SaveToFile(const std::string& FileName) const {
  TFileStream stream(FileName, fmCreate);
  SaveToStream(stream);
}

// ---------------------------------------------------------------------------------
// TStringStream

TStringStream::TStringStream(const std::string& AString) {
  WriteString(AString);
  // Writing left the position at the end; without the rewind the first Read would return 0.
  SetPosition(0);
}

std::string TStringStream::GetDataString() const {
  // The explicit length keeps embedded zero bytes. The cast is needed because GetSize is not
  // const, though here it only reads the vector's size.
  return std::string(static_cast<const char*>(GetMemory()),
                     static_cast<std::size_t>(const_cast<TStringStream*>(this)->GetSize()));
}

// ---------------------------------------------------------------------------------
// THandleStream

std::int32_t THandleStream::Read(void* Buffer, std::int32_t Count) {
  if (Count <= 0) return 0;
  ssize_t n;
  // A signal arriving before any byte has moved fails the call with EINTR, which is a reason to
  // retry, not an error.
  do n = ::read(handle_, Buffer, static_cast<std::size_t>(Count));
  while (n < 0 && errno == EINTR);
  // Errors come back as 0, just like end of data, so ReadBuffer raises on them while ReadString
  // simply stops.
  return n < 0 ? 0 : static_cast<std::int32_t>(n);
}

std::int32_t THandleStream::Write(const void* Buffer, std::int32_t Count) {
  if (Count <= 0) return 0;
  ssize_t n;
  do n = ::write(handle_, Buffer, static_cast<std::size_t>(Count));
  while (n < 0 && errno == EINTR);
  return n < 0 ? 0 : static_cast<std::int32_t>(n);
}

std::int64_t THandleStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
  // Fails on descriptors without a position, such as pipes, and so raises before any target is
  // worked out.
  off_t current = ::lseek(handle_, 0, SEEK_CUR);
  if (current < 0) throw EStreamError("Cannot seek: " + SystemReason(errno));
  // The size is fetched only for soEnd, the one origin that uses it; this spares the others a
  // system call.
  std::int64_t target = SeekTarget(Offset, Origin, current, Origin == soEnd ? GetSize() : 0);
  if (::lseek(handle_, target, SEEK_SET) < 0)
    throw EStreamError("Cannot seek: " + SystemReason(errno));
  return target;
}

std::int64_t THandleStream::GetSize() {
  struct stat st;
  if (::fstat(handle_, &st) != 0) throw EStreamError("Cannot read size: " + SystemReason(errno));
  return st.st_size;
}

void THandleStream::SetSize(std::int64_t NewSize) {
  if (NewSize < 0) throw EStreamError("Invalid stream size");
  if (::ftruncate(handle_, NewSize) != 0)
    throw EStreamError("Cannot change size: " + SystemReason(errno));
  // Truncating does not move the descriptor's position. Cutting a file to 100 bytes with the
  // position at 500 moves it to 100; otherwise the next write would leave a hole.
  if (GetPosition() > NewSize) Seek(NewSize, soBeginning);
}

// ---------------------------------------------------------------------------------
// TFileStream

namespace {
// The masks split a mode into its parts: fmOpenReadWrite | fmShareDenyWrite is 0x0022, giving
// access 0x0002 and share 0x0020.
constexpr std::uint16_t kShareMask = 0x00F0;
constexpr std::uint16_t kAccessMask = 0x0003;

// The flock operation a share mode asks for, or 0 for none.
int LockFor(std::uint16_t Share) {
  // flock offers only shared and exclusive locks, so denying readers has to take the exclusive
  // one.
  switch (Share) {
    case fmShareExclusive:
    case fmShareDenyRead:
      return LOCK_EX;
    case fmShareDenyWrite:
      return LOCK_SH;
    default:
      return 0;
  }
}

// Opens and locks; returns the descriptor, or -1 with errno set (EWOULDBLOCK for a
// refused lock).
int OpenLocked(const std::string& FileName, std::uint16_t Mode, bool Create) {
  // Keeps the descriptor out of programs started by exec; an inherited copy would hold the flock
  // even after this process closed its own.
  int flags = O_CLOEXEC;
  if (Create) {
    flags |= O_RDWR | O_CREAT;
  } else {
    switch (Mode & kAccessMask) {
      case fmOpenRead:
        flags |= O_RDONLY;
        break;
      case fmOpenWrite:
        flags |= O_WRONLY;
        break;
      case fmOpenReadWrite:
        flags |= O_RDWR;
        break;
      // Access bits 3 match no open mode and are refused before the file is touched.
      default:
        errno = EINVAL;
        return -1;
    }
  }
  int fd = ::open(FileName.c_str(), flags, 0666);
  if (fd < 0) return -1;
  struct stat st;
  int error = 0;
  // The system lets a directory be opened read-only, so it has to be turned away explicitly.
  if (::fstat(fd, &st) != 0)
    error = errno;
  else if (S_ISDIR(st.st_mode))
    error = EISDIR;
  int lock = LockFor(Mode & kShareMask);
  // LOCK_NB makes a conflicting lock fail at once with EWOULDBLOCK instead of waiting for the
  // holder.
  if (error == 0 && lock != 0 && ::flock(fd, lock | LOCK_NB) != 0) error = errno;
  // Truncate only once the lock is ours, so a refused create leaves the file alone.
  if (error == 0 && Create && ::ftruncate(fd, 0) != 0) error = errno;
  if (error != 0) {
    ::close(fd);
    // close may overwrite errno, so the saved error is put back for the constructor to report.
    errno = error;
    return -1;
  }
  return fd;
}
}  // namespace

TFileStream::TFileStream(const std::string& FileName, std::uint16_t Mode)
    : THandleStream(-1), file_name_(FileName) {
  // fmCreate is several bits, so all of them must be set; a plain non-zero test would also accept
  // a mode carrying just some.
  bool create = (Mode & fmCreate) == fmCreate;
  handle_ = OpenLocked(FileName, Mode, create);
  if (handle_ >= 0) return;
  std::string reason = errno == EWOULDBLOCK ? std::string("The file is in use by another process")
                                            : SystemReason(errno);
  if (create) throw EFCreateError("Cannot create file \"" + FileName + "\". " + reason);
  throw EFOpenError("Cannot open file \"" + FileName + "\". " + reason);
}

TFileStream::~TFileStream() {
  // Closing also releases the flock taken at opening, provided no duplicate of the descriptor
  // remains open.
  if (handle_ >= 0) ::close(handle_);
}

}  // namespace btrv::rtl
