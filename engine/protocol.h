// The engine's protocol as the library speaks it: operation codes, lock biases, open
// modes, statuses and their texts, the layouts of the extended get and step request and
// reply, the chunk subfunctions, and the one set of little-endian helpers every engine
// buffer is read and written with.
//
// Everything here is the engine's contract, independent of which engine library is
// loaded; the call layer (btrv_api.h) sends the codes, the layers above build the buffers.
// All multi-byte values in engine buffers are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/export.h"

BTRV_PUBLIC_BEGIN

namespace btrv::protocol {

// Operation codes. Codes marked "+lock" may carry a lock bias.
enum TOperationCode : std::uint16_t {
  kOpOpen = 0,
  kOpClose = 1,
  kOpInsert = 2,
  kOpUpdate = 3,
  kOpDelete = 4,
  kOpGetEqual = 5,           // +lock
  kOpGetNext = 6,            // +lock
  kOpGetPrevious = 7,        // +lock
  kOpGetGreater = 8,         // +lock
  kOpGetGreaterOrEqual = 9,  // +lock
  kOpGetLess = 10,           // +lock
  kOpGetLessOrEqual = 11,    // +lock
  kOpGetFirst = 12,          // +lock
  kOpGetLast = 13,           // +lock
  kOpCreate = 14,
  kOpStat = 15,
  kOpBeginTransaction = 19,  // +kConcurrentTransaction, +lock
  kOpEndTransaction = 20,
  kOpAbortTransaction = 21,
  kOpGetPosition = 22,
  kOpGetDirect = 23,  // +lock; key number kChunkKeyNumber: chunk read
  kOpStepNext = 24,   // +lock
  kOpStop = 25,
  kOpVersion = 26,
  kOpUnlock = 27,
  kOpReset = 28,
  kOpSetOwner = 29,
  kOpClearOwner = 30,
  kOpCreateIndex = 31,
  kOpDropIndex = 32,
  kOpStepFirst = 33,         // +lock
  kOpStepLast = 34,          // +lock
  kOpStepPrevious = 35,      // +lock
  kOpGetNextExtended = 36,   // +lock
  kOpGetPrevExtended = 37,   // +lock
  kOpStepNextExtended = 38,  // +lock
  kOpStepPrevExtended = 39,  // +lock
  kOpGetByPercentage = 44,   // +lock
  kOpFindPercentage = 45,
  kOpUpdateChunk = 53,
};

// Lock biases, added to a +lock operation code: single-record or multiple-record locks,
// waiting for a lock another client holds or failing at once.
// (Constants, not an enumeration: they are added to the codes.)
inline constexpr std::uint16_t kNoLockBias = 0;
inline constexpr std::uint16_t kSingleWaitLock = 100;
inline constexpr std::uint16_t kSingleNoWaitLock = 200;
inline constexpr std::uint16_t kMultipleWaitLock = 300;
inline constexpr std::uint16_t kMultipleNoWaitLock = 400;
// Added to a get operation: the key only, no record (the library never sends it).
inline constexpr std::uint16_t kGetKeyBias = 50;
// Added to Begin Transaction for a concurrent transaction.
inline constexpr std::uint16_t kConcurrentTransaction = 1000;

// Open modes, given as the key number of Open.
enum TOpenMode : std::int16_t {
  kOpenNormal = 0,
  kOpenAccelerated = -1,
  kOpenReadOnly = -2,
  kOpenVerify = -3,
  kOpenExclusive = -4,
};

// Key numbers with a meaning of their own: physical order (Stat, Step, Unlock of one
// record, extended steps), and chunk operations (Get Direct/Chunk, Update Chunk,
// Unlock of every record).
inline constexpr std::int16_t kNoKeyNumber = -1;
inline constexpr std::int16_t kChunkKeyNumber = -2;

// The sizes of the caller's buffers every call passes.
inline constexpr std::size_t kPositionBlockSize = 128;
inline constexpr std::size_t kKeyBufferSize = 255;
inline constexpr std::size_t kClientIdSize = 16;
// Where the current record's 4-byte position stands in the position block.
inline constexpr std::size_t kPositionOffset = 41;

// Statuses: the engine's, and the two the call layer adds (kStatusMissingBuffer shares
// its code with the engine's invalid operation; kStatusEngineNotLoaded is the call
// layer's own).
enum TStatus : std::int16_t {
  kStatusOk = 0,
  kStatusInvalidOperation = 1,
  kStatusMissingBuffer = 1,
  kStatusIOError = 2,
  kStatusFileNotOpen = 3,
  kStatusKeyNotFound = 4,
  kStatusDuplicateKey = 5,
  kStatusInvalidKeyNumber = 6,
  kStatusDifferentKeyNumber = 7,
  kStatusInvalidPositioning = 8,
  kStatusEndOfFile = 9,
  kStatusModifiableKey = 10,
  kStatusInvalidFileName = 11,
  kStatusFileNotFound = 12,
  kStatusDiskFull = 18,
  kStatusEngineNotLoaded = 20,
  kStatusKeyBufferShort = 21,
  kStatusDataBufferShort = 22,
  kStatusPageSize = 24,
  kStatusCreateIO = 25,
  kStatusNumberOfKeys = 26,
  kStatusKeyPosition = 27,
  kStatusRecordLength = 28,
  kStatusKeyLength = 29,
  kStatusNotADataFile = 30,
  kStatusTransactionActive = 37,
  kStatusTransactionError = 39,
  kStatusInvalidRecordAddress = 43,
  kStatusInconsistentKeyFlags = 45,
  kStatusAccessDenied = 46,
  kStatusInvalidACS = 48,
  kStatusKeyType = 49,
  kStatusOwnerAlreadySet = 50,
  kStatusInvalidOwner = 51,
  kStatusFileExists = 59,
  kStatusRejectCountReached = 60,
  kStatusIncorrectDescriptor = 62,
  kStatusFilterLimitReached = 64,
  kStatusConflict = 80,
  kStatusLockError = 81,
  kStatusRecordInUse = 84,
  kStatusFileInUse = 85,
  kStatusHandleTableFull = 87,
  kStatusIncompatibleMode = 88,
  kStatusChunkOffsetTooBig = 103,
};

// A short English text for Status, in lower case and without a final stop, made to stand
// after a file name ("parts.dat: not a data file of this engine"); "unknown status" for a
// code not listed above. The texts stay valid for the life of the program.
std::string_view StatusText(std::int16_t Status) noexcept;

// ---- Little-endian helpers -----------------------------------------------------------
// P need not be aligned. Width is 1 to 8 bytes.

inline std::uint64_t ReadLE(const void* P, std::size_t Width) {
  const auto* b = static_cast<const std::uint8_t*>(P);
  std::uint64_t v = 0;
  for (std::size_t i = Width; i-- > 0;) v = v << 8 | b[i];
  return v;
}
inline void WriteLE(void* P, std::uint64_t V, std::size_t Width) {
  auto* b = static_cast<std::uint8_t*>(P);
  for (std::size_t i = 0; i < Width; ++i) b[i] = static_cast<std::uint8_t>(V >> (8 * i));
}
inline std::uint16_t ReadU16(const void* P) {
  return static_cast<std::uint16_t>(ReadLE(P, 2));
}
inline std::uint32_t ReadU32(const void* P) {
  return static_cast<std::uint32_t>(ReadLE(P, 4));
}
inline std::uint64_t ReadU64(const void* P) {
  return ReadLE(P, 8);
}
inline void WriteU16(void* P, std::uint16_t V) {
  WriteLE(P, V, 2);
}
inline void WriteU32(void* P, std::uint32_t V) {
  WriteLE(P, V, 4);
}
inline void WriteU64(void* P, std::uint64_t V) {
  WriteLE(P, V, 8);
}

// ---- Extended get and step operations (36 to 39) --------------------------------------
//
// Request (the data buffer on entry): a header, the filter terms, an extractor.
//
// Header, 8 bytes:
//   0  2  buffer length        header + terms + extractor
//   2  2  signature            "EG": start after the current record; "UC": start at
//                              it (the read-ahead that re-reads the current record)
//   4  2  maximum reject count 0 means the engine's default
//   6  2  number of terms      0: every record qualifies
//
// Each term, 7 bytes followed by its value:
//   0  1  data type            the field's engine key type
//   1  2  field length
//   3  2  field offset         in the record image
//   5  1  comparison           code 1..6 (kCompareCodeMask), +kCompareAlternate,
//                              +kCompareCaseInsensitive
//   6  1  connector            0 after the last term, 1 AND, 2 OR
//   7  n  value                field length bytes
//
// Extractor, 8 bytes, right after the last term (the library extracts one field):
//   0  2  number of records    wanted per call
//   2  2  number of fields
//   4  2  field length
//   6  2  field offset
//
// Reply (the data buffer on return): a 16-bit record count, then per record a 16-bit
// length, the 4-byte position and the extracted bytes.
namespace extended {
// Header.
inline constexpr std::size_t kHeaderSize = 8;
inline constexpr std::size_t kHeaderBufferLength = 0;
inline constexpr std::size_t kHeaderSignature = 2;
inline constexpr std::size_t kHeaderMaxReject = 4;
inline constexpr std::size_t kHeaderTermCount = 6;
inline constexpr std::size_t kSignatureSize = 2;
inline constexpr char kSignatureGet[] = "EG";
inline constexpr char kSignatureShort[] = "UC";
// Term.
inline constexpr std::size_t kTermHeaderSize = 7;
inline constexpr std::size_t kTermDataType = 0;
inline constexpr std::size_t kTermFieldLength = 1;
inline constexpr std::size_t kTermFieldOffset = 3;
inline constexpr std::size_t kTermComparison = 5;
inline constexpr std::size_t kTermConnector = 6;
inline constexpr std::size_t kTermValue = 7;
inline constexpr std::uint8_t kConnectorLast = 0;
inline constexpr std::uint8_t kConnectorAnd = 1;
inline constexpr std::uint8_t kConnectorOr = 2;
inline constexpr std::uint8_t kCompareCodeMask = 7;
inline constexpr std::uint8_t kCompareAlternate = 32;
inline constexpr std::uint8_t kCompareCaseInsensitive = 128;
// Extractor.
inline constexpr std::size_t kExtractorSize = 8;
inline constexpr std::size_t kExtractorRecordCount = 0;
inline constexpr std::size_t kExtractorFieldCount = 2;
inline constexpr std::size_t kExtractorFieldLength = 4;
inline constexpr std::size_t kExtractorFieldOffset = 6;
// A request without terms.
inline constexpr std::size_t kPlainRequestSize = kHeaderSize + kExtractorSize;
// The largest buffer the 16-bit buffer length can describe.
inline constexpr std::size_t kMaxBufferSize = 65535;
// The largest reject count the library asks for.
inline constexpr std::uint16_t kMaxRejectCount = 4096;
// Reply.
inline constexpr std::size_t kReplyCountSize = 2;
inline constexpr std::size_t kReplyLengthSize = 2;
inline constexpr std::size_t kReplyPositionSize = 4;
inline constexpr std::size_t kReplyEntryHeader = kReplyLengthSize + kReplyPositionSize;
}  // namespace extended

// ---- Chunk operations -----------------------------------------------------------------
// The first 4 bytes of a Get Direct/Chunk or Update Chunk request: the subfunction.
// Direct random chunks with the data in the buffer, and truncation.
inline constexpr std::uint32_t kDirectChunks = 0x80000000u;
inline constexpr std::uint32_t kTruncateChunks = 0x80000004u;

// ---- Engine key types -----------------------------------------------------------------
// The extended key types of a key description and of an extended filter term.
enum TKeyType : std::uint8_t {
  kKeyString = 0,
  kKeyInteger = 1,
  kKeyFloat = 2,
  kKeyDate = 3,
  kKeyTime = 4,
  kKeyDecimal = 5,
  kKeyLogical = 7,
  kKeyLString = 10,
  kKeyZString = 11,
  kKeyUnsignedBinary = 14,
  kKeyAutoIncrement = 15,
  kKeyBit = 16,
  kKeyCurrency = 19,
  kKeyTimeStamp = 20,
  kKeyBlob = 21,
  // Not an engine type: the entry of a data type the engine has no key type for.
  kKeyNone = 255,
};

}  // namespace btrv::protocol

BTRV_PUBLIC_END
