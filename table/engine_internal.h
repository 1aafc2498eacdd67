// The engine's operation codes, statuses and the statistics layout, as the table uses
// them. Layer-private: the table's own units include it; applications do not.
#pragma once

#include <cstdint>
#include <cstring>

namespace btrv::table_engine {

// Operation codes. Codes marked "+lock" carry the table's lock bias.
enum : uint16_t {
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
  kOpGetLast = 13,           // +lock (also without)
  kOpCreate = 14,
  kOpStat = 15,
  kOpBeginTransaction = 19,  // +1000 concurrent, plus the lock bias of the flags
  kOpEndTransaction = 20,
  kOpAbortTransaction = 21,
  kOpGetDirect = 23,  // +lock; key number -2: chunk read
  kOpStepNext = 24,   // +lock
  kOpStop = 25,
  kOpUnlock = 27,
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

// Statuses the table treats specially.
enum : int16_t {
  kStatusOk = 0,
  kStatusFileNotOpen = 3,
  kStatusKeyNotFound = 4,
  kStatusInvalidPositioning = 8,
  kStatusEndOfFile = 9,
  kStatusDataBufferShort = 22,
  kStatusInvalidRecordAddress = 43,
  kStatusFileExists = 59,
  kStatusRejectCountReached = 60,
  kStatusFilterLimitReached = 64,
};

// Added to Begin Transaction for a concurrent transaction.
constexpr uint16_t kConcurrentTransaction = 1000;

// Chunk requests: direct random chunks with the data in the buffer, and truncation.
constexpr uint32_t kDirectChunks = 0x80000000u;
constexpr uint32_t kTruncateChunks = 0x80000004u;

// Raises the key builders' refusal of a segment type that has no key form
// (btReal48, btBit, btBLOB, btMemo): the message names the type's ordinal.
[[noreturn]] void RaiseUnsupportedKeyType(int Type);

// Open modes (given as the key number of Open).
enum : int16_t { kOpenNormal = 0, kOpenReadOnly = -2, kOpenExclusive = -4 };

// Where the current record's position stands in the position block.
constexpr int kPositionOffset = 41;

// Extended reply: a 16-bit record count, then per record a 16-bit length, the 4-byte
// position and the record bytes.
constexpr int kReplyCountSize = 2;
constexpr int kReplyLengthSize = 2;
constexpr int kReplyPositionSize = 4;
constexpr int kReplyEntryHeader = kReplyLengthSize + kReplyPositionSize;

// Block-read request (16 bytes), offsets of its fields.
constexpr int kBlockRequestSize = 16;
constexpr int kRequestLength = 0;        // 16-bit: length of the request
constexpr int kRequestSignature = 2;     // two characters: "EG" or "UC"
constexpr int kRequestRejectCount = 4;   // 16-bit
constexpr int kRequestTermCount = 6;     // 16-bit
constexpr int kRequestRecordCount = 8;   // 16-bit
constexpr int kRequestFieldCount = 10;   // 16-bit
constexpr int kRequestFieldLength = 12;  // 16-bit
constexpr int kRequestFieldOffset = 14;  // 16-bit
constexpr uint16_t kMaxRejectCount = 4096;

inline uint16_t ReadU16(const void* P) {
  const auto* b = static_cast<const uint8_t*>(P);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
inline uint32_t ReadU32(const void* P) {
  const auto* b = static_cast<const uint8_t*>(P);
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
         (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}
inline void WriteU16(void* P, uint16_t V) {
  auto* b = static_cast<uint8_t*>(P);
  b[0] = static_cast<uint8_t>(V);
  b[1] = static_cast<uint8_t>(V >> 8);
}
inline void WriteU32(void* P, uint32_t V) {
  auto* b = static_cast<uint8_t*>(P);
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(V >> (8 * i));
}

}  // namespace btrv::table_engine
