// LMDB 0.9's on-disk format on a 64-bit system, in the machine's byte order: what the
// page check (page_check.h) and the look-ahead of key-order reads (lookahead.h) read
// of a map directly.
//
// A page: u64 page number, u16 pad, u16 flags, then u16 lower and u16 upper bounds of
// its free space (an overflow page: u32 page count), then the u16 node offsets, from
// the page's start, in key order.
// A node: u16 lo, u16 hi (data size, or with flags the child page number of a branch
// node), u16 flags, u16 key size, then the key and the data (an overflow page number
// for big data). A branch's first node may have an empty key: it stands for every key
// below the second one.
// A database record: u32 pad, u16 flags, u16 depth, u64 branch, leaf and overflow
// pages, u64 entries, u64 root.
// The meta page after its page header: u32 magic, u32 version, u64 address, u64 map
// size, the free and the main database's records, u64 last page, u64 transaction id.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace wbtrv::lmdb_format {

constexpr size_t kPageHeader = 16;
constexpr size_t kPageFlags = 10, kPageLower = 12, kPageUpper = 14, kPageCount = 12;
constexpr uint16_t kBranch = 0x01, kLeaf = 0x02, kOverflow = 0x04;
constexpr size_t kNodeHeader = 8;
constexpr uint16_t kBigData = 0x01, kSubData = 0x02, kDupData = 0x04;
constexpr size_t kDbRecord = 48, kDbFlags = 4, kDbDepth = 6, kDbRoot = 40;
constexpr size_t kFreeDb = 24, kMainDb = 72, kLastPage = 120, kTxnId = 128;
constexpr uint64_t kNoPage = ~uint64_t(0);
constexpr uint64_t kMetaPages = 2;

template <class T>
T Load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The child page number a branch node holds in its size and flags fields.
inline uint64_t ChildOf(const uint8_t* node) {
  return Load<uint16_t>(node) | uint64_t(Load<uint16_t>(node + 2)) << 16 |
         uint64_t(Load<uint16_t>(node + 4)) << 32;
}
// The data size a leaf node holds in the same fields.
inline size_t DataSizeOf(const uint8_t* node) {
  return Load<uint16_t>(node) | size_t(Load<uint16_t>(node + 2)) << 16;
}

}  // namespace wbtrv::lmdb_format
