// The record store: records packed several to a data page, the pages in the records
// sub-database, records that do not fit their page in the overflow sub-database, and,
// for files with variable-length records, the var sub-database that keeps long
// variable parts in fixed-size chunks, so that a chunk is read or written without
// touching the rest.
//
// A position p names its page and slot: page p / S, slot p % S, where S is the file's
// slots per page (FileEnv::slotsPerPage(), fixed at Create). Positions are given in
// increasing order and never again, so a record keeps its page and slot for life and
// new records fill pages from the end of the file.
//
// Data page (records sub-database, key: the page number, u32 MDB_INTEGERKEY):
//   0  u32 CRC-32C of bytes 4 to the end of the directory
//   4  u16 n, the records the page holds (never 0: an emptied page is removed)
//   6  u16 0
//   8  n directory entries in increasing slot order, 8 bytes each:
//        u16 slot, u16 end of the record's value in the page, u32 CRC-32C of the value
//   then the record values, each from the end of the entry before it (the first from
//   8 + 8n) to its own end; the last ends where the page does. A value of 0 bytes: the
//   record is in the overflow sub-database.
// A page keeps its live records only: its size follows the records it holds. It fills
// at most FileEnv::pageRoom() bytes (PageRoomFor: 2026 with 4 KiB LMDB pages, so that
// LMDB keeps it inside a leaf), unless it holds one record alone; a record that would
// take the page past that is stored in the overflow sub-database instead and keeps its
// slot (and so its position).
//
// Overflow record (overflow sub-database, key: the position, u32 MDB_INTEGERKEY):
//   0  u32 CRC-32C of the record value, then the record value
//
// Every read checks the checksums of what it reads (the page's directory and the
// record's value): a damaged page or record answers 2 and is never handed back.
//
// Record value:
//   0  u32 version      bumped by every update; a handle that read an older version
//                       may not update or delete the record (status 80)
//   fixed-length files:
//   4  the fixed part (record length bytes)
//   files with variable-length records:
//   4  u32 variable info: bits 0..30 length of the variable part, bit 31 set when the
//      variable part is kept in chunks rather than inline
//   8  the fixed part, then the variable part when it is inline
//
// Chunk n of the variable part of the record at position p has the key p << 32 | n and
// holds FileEnv::chunkSize() bytes (the last one fewer).
//
// The number of records is kept in meta ("count"), changed by every insert and delete
// (once for a run of them, RecordRun).
#pragma once

#include <lmdb.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/wbtrv32/bytes.h"
#include "platform/wbtrv32/store.h"

namespace wbtrv {

// Offsets and sizes of the record value described above.
namespace record_layout {
constexpr size_t kVersionOffset = 0;
constexpr size_t kFixedHeader = 4;
constexpr size_t kVarInfoOffset = 4;
constexpr size_t kVarHeader = 8;
constexpr uint32_t kChunkedBit = 0x80000000u;
constexpr uint32_t kMaxVarLength = ~kChunkedBit;  // the variable info's length bits
}  // namespace record_layout

struct RecordView {
  uint32_t version = 0;
  const uint8_t* fixed = nullptr;
  uint32_t varLength = 0;
  bool chunked = false;
  const uint8_t* inlineVar = nullptr;

  size_t length(const FileEnv& file) const { return file.spec().recordLength + size_t(varLength); }
};

// Decodes a stored value; false when it does not fit the file's layout. Inline: scans
// decode every record they pass.
inline bool ParseRecordValue(const FileEnv& file, const MDB_val& value, RecordView* out) {
  using namespace record_layout;
  const auto* p = static_cast<const uint8_t*>(value.mv_data);
  const bool varRecs = file.spec().varRecs();
  const size_t header = varRecs ? kVarHeader : kFixedHeader;
  const size_t fixed = file.spec().recordLength;
  if (value.mv_size < header + fixed) return false;
  out->version = LoadLe32(p + kVersionOffset);
  out->fixed = p + header;
  out->varLength = 0;
  out->chunked = false;
  out->inlineVar = nullptr;
  if (!varRecs) return value.mv_size == header + fixed;
  uint32_t info = LoadLe32(p + kVarInfoOffset);
  out->varLength = info & ~kChunkedBit;
  out->chunked = info & kChunkedBit;
  if (out->chunked) return value.mv_size == header + fixed;
  out->inlineVar = p + header + fixed;
  return value.mv_size == header + fixed + out->varLength;
}

namespace page_layout {
constexpr size_t kChecksumOffset = 0;
constexpr size_t kCountOffset = 4;
constexpr size_t kHeader = 8;
constexpr size_t kEntry = 8;  // u16 slot, u16 end, u32 checksum
constexpr size_t kOverflowHeader = 4;
}  // namespace page_layout

// A data page as read from the store, its header and directory checked (Open).
class DataPage {
 public:
  // Whether value is a page: its header and directory match their checksum. (That is
  // what damage breaks; the bounds of an entry are checked when it is read, by Value.)
  bool Open(const MDB_val& value);
  // Takes a page that Open accepted in the same transaction.
  void Adopt(const void* data, size_t size) {
    p_ = static_cast<const uint8_t*>(data);
    size_ = size;
    count_ = LoadLe16(p_ + page_layout::kCountOffset);
  }
  // Also what only a crafted page breaks: slots in increasing order below slots, every
  // value inside the page and after the one before it (the check walks pages with it).
  bool Sound(uint32_t slots) const;
  size_t count() const { return count_; }
  uint32_t slot(size_t i) const { return LoadLe16(Entry(i)); }
  // The first entry whose slot is slot or above (count() when there is none).
  size_t Find(uint32_t slot) const;
  // The record value of entry i, its bounds and (unless the caller checked them all,
  // CheckValues) its checksum checked: false when they do not hold. Size 0 when the
  // record is in the overflow sub-database.
  bool Value(size_t i, MDB_val* out, bool checked = false) const;
  // Whether every value in the page matches its checksum (three at a time).
  bool CheckValues() const;
  const uint8_t* data() const { return p_; }
  size_t size() const { return size_; }
  // Entry i's value: its bytes in the page and its checksum.
  size_t Start(size_t i) const {
    return i == 0 ? page_layout::kHeader + count_ * page_layout::kEntry : LoadLe16(Entry(i - 1) + 2);
  }
  size_t End(size_t i) const { return LoadLe16(Entry(i) + 2); }
  uint32_t Checksum(size_t i) const { return LoadLe32(Entry(i) + 4); }

 private:
  const uint8_t* Entry(size_t i) const { return p_ + page_layout::kHeader + i * page_layout::kEntry; }
  const uint8_t* p_ = nullptr;
  size_t size_ = 0;
  size_t count_ = 0;
};

// Slots are 16-bit numbers in the directory.
constexpr uint32_t kMaxSlotsPerPage = 0xFFFF;
// The bytes a data page may fill in an environment of LMDB pages of psize bytes: the
// most LMDB keeps inside a leaf page (two such values fill one), so that writing a
// record copies one LMDB page, as a record of its own would, and reading one reads its
// leaf and no separate overflow page.
inline size_t PageRoomFor(size_t psize) {
  const size_t nodeMax = (((psize - 16) / 2) & ~size_t(1)) - 2;  // LMDB's me_nodemax
  return nodeMax - 8 - sizeof(uint32_t);  // its node header and the page number
}
// The slots per page a new file of spec gets: as many records as fill room bytes, a
// variable part the size of the fixed part counted for files that have one.
uint32_t SlotsPerPage(const FileSpec& spec, size_t room);

inline uint32_t PageOf(const FileEnv& file, uint32_t pos) { return pos / file.slotsPerPage(); }
inline uint32_t SlotOf(const FileEnv& file, uint32_t pos) { return pos % file.slotsPerPage(); }

// The record value of entry i of page (at position pos), from the page or the overflow
// sub-database, its checksum checked. Throws when it is damaged or missing.
void EntryValue(MDB_txn* txn, const FileEnv& file, const DataPage& page, size_t i, uint32_t pos,
                MDB_val* out, bool checked = false);

// The record at pos kept in the overflow sub-database, its checksum checked: false when
// it is missing or damaged.
bool ReadOverflow(MDB_txn* txn, const FileEnv& file, uint32_t pos, MDB_val* out);

// Reads the record at pos. Returns false when there is none; throws on a damaged value.
bool GetRecord(MDB_txn* txn, const FileEnv& file, uint32_t pos, RecordView* out);

// Reads records of a snapshot by position, keeping the last data page it read pinned
// (Snapshot::Pin, valid across calls while no commit comes): records that share it cost
// no lookup and no second check of its directory.
class RecordReader {
 public:
  RecordReader(Snapshot& snap, const FileEnv& file) : snap_(snap), file_(file) {}
  // As GetRecord.
  bool Get(uint32_t pos, RecordView* out);
  // Looks up the page of pos, pins it and asks the processor for its header, its
  // directory and where its slot's value would stand: a Get of pos after other work
  // finds it without a lookup and in the cache.
  void Prefetch(uint32_t pos);

 private:
  // The page, pinned; false when there is none. Throws when it is damaged.
  bool Load(uint32_t page);
  Snapshot& snap_;
  const FileEnv& file_;
  DataPage data_;
};

// The highest position that holds a record, 0 for none.
uint32_t LastRecordPosition(MDB_txn* txn, const FileEnv& file);
// The number of stored records.
size_t RecordCount(MDB_txn* txn, const FileEnv& file);

// A second cursor on the data pages for a scan in position order, which runs one page
// ahead of the scan's cursor and asks the processor for that page (RecordCursor::
// UseAhead). Opened the first time a page is not near the page before it: pages an
// update moved.
class AheadCursor {
 public:
  AheadCursor(MDB_txn* txn, MDB_dbi dbi) : txn_(txn), dbi_(dbi) {}
  ~AheadCursor() {
    if (c_) CloseCursor(c_, readOnly_);
  }
  AheadCursor(const AheadCursor&) = delete;
  AheadCursor& operator=(const AheadCursor&) = delete;
  bool open() const { return c_ != nullptr; }
  // Moves to the page after `page` and asks for its bytes.
  void Past(uint32_t page);

 private:
  MDB_txn* txn_;
  MDB_dbi dbi_;
  MDB_cursor* c_ = nullptr;
  bool readOnly_ = false;
  bool on_ = false;  // c_ stands on page_
  uint32_t page_ = 0;
};

// The stored records in position order, for steps and scans, over a cursor of the
// transaction on the records sub-database. Get moves as mdb_cursor_get would on a
// sub-database of position -> record value: MDB_FIRST, MDB_LAST, MDB_NEXT, MDB_PREV,
// MDB_GET_CURRENT, and MDB_SET_RANGE (the first record at or after *pos). It returns
// false when there is no such record and throws on a damaged store; *value is the
// record value (ParseRecordValue), valid while the transaction is. The records of one
// page come out of it without another lookup.
class RecordCursor {
 public:
  RecordCursor() = default;
  RecordCursor(MDB_cursor* cursor, const FileEnv& file) : c_(cursor), file_(&file) {}
  // Starts from the snapshot's pinned page when a search lands in it, and pins the
  // pages it reads: a step in a later call then needs no lookup.
  void UsePin(Snapshot& snap) { snap_ = &snap; }
  // Moves `ahead` past each page a forward scan loads (null: no more).
  void UseAhead(AheadCursor* ahead) { aheadCursor_ = ahead; }
  bool Get(MDB_cursor_op op, uint32_t* pos, MDB_val* value) {
    // The step a scan takes for nearly every record: the next one in the page, whose
    // values are checked (bounds and checksums, CheckValues) already.
    if (op == MDB_NEXT && valuesChecked_ && index_ + 1 < page_.count()) {
      const size_t i = index_ + 1;
      const uint32_t slot = page_.slot(i);
      const size_t start = page_.Start(i), end = page_.End(i);
      if (slot < slotLimit_ && end > start) {
        index_ = i;
        *pos = base_ + slot;
        *value = MDB_val{end - start, const_cast<uint8_t*>(page_.data() + start)};
        return true;
      }
    }
    return Move(op, pos, value);
  }
  size_t Count() const { return RecordCount(mdb_cursor_txn(c_), *file_); }
  MDB_cursor* cursor() const { return c_; }
  // Whether the cursor stands on a record (a Get returned one since it was made).
  bool placed() const { return placed_; }

 private:
  bool Move(MDB_cursor_op op, uint32_t* pos, MDB_val* value);
  bool LoadPage(MDB_cursor_op op, MDB_val* key);
  // Asks the processor for the bytes of page `number` (its value) and those after it.
  void Ahead(uint32_t number, const MDB_val& page, bool forward);
  // Moves to the page after (before) the current one.
  bool NextPage(bool forward);
  bool Here(uint32_t* pos, MDB_val* value);
  MDB_cursor* c_ = nullptr;
  const FileEnv* file_ = nullptr;
  Snapshot* snap_ = nullptr;
  bool cursorOff_ = false;  // the page came from the pin: c_ does not stand on it
  DataPage page_;
  uint32_t pageNo_ = 0;
  size_t index_ = 0;
  bool placed_ = false;
  bool valuesChecked_ = false;  // CheckValues held for page_
  uint32_t base_ = 0;       // the position of the page's slot 0
  uint32_t slotLimit_ = 0;  // the slots below it give positions of the file's
  uintptr_t aheadFrom_ = 0, aheadTo_ = 0;  // the addresses Ahead asked for
  AheadCursor* aheadCursor_ = nullptr;
};

// Calls f(pos, record) for every stored record in position order, until f returns
// non-zero; returns that value, or 0. Throws on a damaged value.
template <class F>
int ForEachRecord(MDB_txn* txn, const FileEnv& file, F f) {
  ScopedCursor c(txn, file.recordsDbi());
  RecordCursor records(c.get(), file);
  uint32_t pos = 0;
  MDB_val v;
  for (bool more = records.Get(MDB_FIRST, &pos, &v); more; more = records.Get(MDB_NEXT, &pos, &v)) {
    RecordView rec;
    if (!ParseRecordValue(file, v, &rec)) ThrowMdb(MDB_CORRUPTED);
    if (int status = f(pos, rec)) return status;
  }
  return 0;
}

// Copies the first min(cap, record length) bytes of the record to out; returns them.
size_t CopyRecord(MDB_txn* txn, const FileEnv& file, uint32_t pos, const RecordView& rec,
                  uint8_t* out, size_t cap);

// Stores the fixed part and the variable part (var, varLength) as the record at pos,
// replacing the chunks of old when given. append: pos is above every stored position.
void PutRecord(MDB_txn* txn, const FileEnv& file, uint32_t pos, uint32_t version,
               const uint8_t* fixed, const uint8_t* var, size_t varLength, const RecordView* old,
               bool append);

// Removes the record at pos and its chunks.
void DeleteRecord(MDB_txn* txn, const FileEnv& file, uint32_t pos, const RecordView& old);

class PageEdit;

// Applies record changes in increasing page order (within a page, any order; each
// position once) with the effect of PutRecord and DeleteRecord one at a time: each data
// page is read once, rebuilt with all its changes and written once when the run moves
// past it, and the record count is updated once, by Finish. What Finish has not written
// is lost: a throw leaves the transaction to be aborted.
class RecordRun {
 public:
  RecordRun(MDB_txn* txn, const FileEnv& file);
  ~RecordRun();
  RecordRun(const RecordRun&) = delete;
  RecordRun& operator=(const RecordRun&) = delete;
  // As PutRecord; replaces: the stored record (if any) may have chunks to remove, which
  // the run reads from its page (false when there is none or it is known to be inline).
  void Put(uint32_t pos, uint32_t version, const uint8_t* fixed, const uint8_t* var,
           size_t varLength, bool replaces, bool append);
  // As DeleteRecord when a record is stored at pos; nothing when none is.
  void Delete(uint32_t pos);
  void Finish();

 private:
  PageEdit& At(uint32_t pos);
  MDB_txn* txn_;
  const FileEnv& file_;
  std::unique_ptr<ScopedCursor> cursor_;  // on the pages, for every edit of the run
  std::unique_ptr<PageEdit> edit_;
  int64_t delta_ = 0;
};

// Copies n bytes from offset at of the record (its fixed part, then its variable part)
// to out; the range lies inside the record. Reads only the chunks the range covers.
void ReadRecordRange(MDB_txn* txn, const FileEnv& file, uint32_t pos, const RecordView& rec,
                     size_t at, size_t n, uint8_t* out);

// Bytes written into the variable part, at an offset counted from its start.
struct VarPiece {
  uint32_t offset = 0;
  uint32_t length = 0;
  const uint8_t* data = nullptr;
};

// Rewrites the record at pos (stored as old) with a new version and fixed part, writes
// the pieces into its variable part in order (each starts at or before the end left by
// the ones before it) and then gives the variable part varLength bytes, which cuts it
// when smaller. Costs the chunks the pieces touch and the ones a cut removes, not the
// whole variable part. The pieces' data must not point into the store.
void PatchRecord(MDB_txn* txn, const FileEnv& file, uint32_t pos, uint32_t version,
                 const uint8_t* fixed, const RecordView& old, const VarPiece* pieces,
                 size_t pieceCount, uint32_t varLength);

}  // namespace wbtrv
