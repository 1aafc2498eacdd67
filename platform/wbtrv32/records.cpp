#include "platform/wbtrv32/records.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/wbtrv32/bytes.h"
#include "platform/wbtrv32/crc32c.h"

namespace wbtrv {
namespace {

using namespace record_layout;
using namespace page_layout;

// Variable parts up to this size stay inline with the fixed part.
constexpr size_t kInlineLimit = 1024;
// Ends in the directory are 16-bit offsets.
constexpr size_t kMaxPageBytes = 0xFFFF;

size_t HeaderSize(const FileEnv& file) { return file.spec().varRecs() ? kVarHeader : kFixedHeader; }

size_t ChunkCount(const FileEnv& file, uint32_t varLength) {
  return (size_t(varLength) + file.chunkSize() - 1) / file.chunkSize();
}

void DeleteChunks(MDB_txn* txn, const FileEnv& file, uint32_t pos, const RecordView& rec) {
  if (!rec.chunked) return;
  for (size_t n = 0; n < ChunkCount(file, rec.varLength); ++n) {
    size_t id = size_t(pos) << 32 | n;
    MDB_val key{sizeof id, &id};
    int rc = CheckedDel(txn, file.varDbi(), &key, nullptr);
    if (rc != MDB_NOTFOUND) CheckMdb(rc);
  }
}

uint32_t DirectoryChecksum(const uint8_t* page, size_t count) {
  return Crc32c(page + kCountOffset, kHeader - kCountOffset + count * kEntry);
}

void AddToCount(MDB_txn* txn, const FileEnv& file, int64_t delta) {
  if (delta == 0 || !file.countsInMeta()) return;  // its covering key counts the records
  MDB_val v;
  if (!GetMeta(txn, file.metaDbi(), "count", &v) || v.mv_size != 8) ThrowMdb(MDB_CORRUPTED);
  uint64_t n = LoadLe64(static_cast<const uint8_t*>(v.mv_data));
  if (delta < 0 && n < uint64_t(-delta)) ThrowMdb(MDB_CORRUPTED);
  uint8_t bytes[8];
  StoreLe64(bytes, n + uint64_t(delta));
  PutMeta(txn, file.metaDbi(), "count", bytes, sizeof bytes);
}

}  // namespace

bool ReadOverflow(MDB_txn* txn, const FileEnv& file, uint32_t pos, MDB_val* out) {
  MDB_val key{sizeof pos, &pos}, v;
  int rc = mdb_get(txn, file.overflowDbi(), &key, &v);
  if (rc == MDB_NOTFOUND) return false;
  CheckMdb(rc);
  const auto* p = static_cast<const uint8_t*>(v.mv_data);
  if (v.mv_size <= kOverflowHeader ||
      Crc32c(p + kOverflowHeader, v.mv_size - kOverflowHeader) != LoadLe32(p)) {
    return false;
  }
  *out = MDB_val{v.mv_size - kOverflowHeader, const_cast<uint8_t*>(p + kOverflowHeader)};
  return true;
}

namespace {

void PutOverflow(MDB_txn* txn, const FileEnv& file, uint32_t pos, const uint8_t* value,
                 size_t n) {
  MDB_val key{sizeof pos, &pos}, v{kOverflowHeader + n, nullptr};
  CheckMdb(CheckedPut(txn, file.overflowDbi(), &key, &v, MDB_RESERVE));
  auto* p = static_cast<uint8_t*>(v.mv_data);
  std::memcpy(p + kOverflowHeader, value, n);
  StoreLe32(p, Crc32c(value, n));
}

void DeleteOverflow(MDB_txn* txn, const FileEnv& file, uint32_t pos) {
  MDB_val key{sizeof pos, &pos};
  CheckMdb(CheckedDel(txn, file.overflowDbi(), &key, nullptr));
}

}  // namespace

// A data page being rewritten: a copy of the stored page (the store may reuse its
// memory during the write) and its entries as the changes given so far leave them,
// written once by Commit. With a cursor on the records (a run of pages), the page is
// read and written through it: pages in increasing order are each found from the last
// one, and written where they were found, without a search from the root.
class PageEdit {
 public:
  PageEdit(MDB_txn* txn, const FileEnv& file, uint32_t page, MDB_cursor* cursor = nullptr)
      : txn_(txn), file_(file), cursor_(cursor) {
    Load(page);
  }

  // Starts the edit of another page (the last one committed), keeping the buffers.
  void Load(uint32_t page) {
    page_ = page;
    copy_.clear();
    added_.clear();
    entries_.clear();
    bytes_ = 0;
    found_ = append_ = changed_ = false;
    MDB_val key{sizeof page_, &page_}, v;
    int rc = cursor_ ? mdb_cursor_get(cursor_, &key, &v, MDB_SET_KEY)
                     : mdb_get(txn_, file_.recordsDbi(), &key, &v);
    if (rc == MDB_NOTFOUND) return;
    CheckMdb(rc);
    copy_.assign(static_cast<const uint8_t*>(v.mv_data),
                 static_cast<const uint8_t*>(v.mv_data) + v.mv_size);
    DataPage old;
    // The rewrite copies every value: all their bounds must hold.
    if (!old.Open(MDB_val{copy_.size(), copy_.data()}) || !old.Sound(file_.slotsPerPage())) {
      ThrowMdb(MDB_CORRUPTED);
    }
    found_ = true;
    entries_.reserve(old.count() + 1);
    for (size_t i = 0; i < old.count(); ++i) {
      entries_.push_back({old.slot(i), false, old.Start(i), old.End(i) - old.Start(i), old.Checksum(i)});
      bytes_ += entries_.back().length;
    }
  }

  uint32_t page() const { return page_; }

  // The record at the slot now, its checksum checked: false when there is none.
  bool Stored(uint32_t slot, RecordView* out) const {
    size_t i = Find(slot);
    if (!Here(i, slot)) return false;
    const Entry& e = entries_[i];
    MDB_val value{e.length, const_cast<uint8_t*>(Data(e))};
    if (e.length == 0) {
      if (!ReadOverflow(txn_, file_, Position(slot), &value)) ThrowMdb(MDB_CORRUPTED);
    } else if (!e.added && Crc32c(Data(e), e.length) != e.crc) {
      ThrowMdb(MDB_CORRUPTED);
    }
    if (!ParseRecordValue(file_, value, out)) ThrowMdb(MDB_CORRUPTED);
    return true;
  }

  // Puts value (n bytes) at the slot, in the page when it fits, else in the overflow
  // sub-database. append: no page after this one exists. Returns the change to the
  // number of records.
  int Put(uint32_t slot, const uint8_t* value, size_t n, bool append) {
    size_t i = Find(slot);
    const bool here = Here(i, slot);
    const size_t others = entries_.size() - (here ? 1 : 0);
    const size_t bytes = bytes_ - (here ? entries_[i].length : 0);
    const size_t inlineSize = kHeader + (others + 1) * kEntry + bytes + n;
    const bool fits = inlineSize <= file_.pageRoom() || (others == 0 && inlineSize <= kMaxPageBytes);
    if (fits && here && entries_[i].length == 0) DeleteOverflow(txn_, file_, Position(slot));
    if (!fits) PutOverflow(txn_, file_, Position(slot), value, n);
    Entry e{slot, true, added_.size(), fits ? n : 0, fits ? Crc32c(value, n) : 0};
    if (fits) added_.insert(added_.end(), value, value + n);
    bytes_ = bytes + e.length;
    append_ = append_ || (append && !found_);
    changed_ = true;
    if (here) {
      entries_[i] = e;
      return 0;
    }
    entries_.insert(entries_.begin() + ptrdiff_t(i), e);
    return 1;
  }

  // Takes the record at the slot out; returns the change to the number of records.
  int Remove(uint32_t slot) {
    size_t i = Find(slot);
    if (!Here(i, slot)) ThrowMdb(MDB_NOTFOUND);
    if (entries_[i].length == 0) DeleteOverflow(txn_, file_, Position(slot));
    bytes_ -= entries_[i].length;
    entries_.erase(entries_.begin() + ptrdiff_t(i));
    changed_ = true;
    return -1;
  }

  // Writes the page with every change made to it (removes it when it holds none).
  void Commit() {
    if (!changed_) return;
    changed_ = false;
    const size_t count = entries_.size();
    MDB_val key{sizeof page_, &page_};
    // The cursor still stands on the page Load found: nothing else moves it meanwhile.
    const bool atPage = cursor_ && found_;
    if (count == 0) {
      if (atPage) {
        CheckMdb(CheckedCursorDel(cursor_, 0));
      } else if (found_) {
        CheckMdb(CheckedDel(txn_, file_.recordsDbi(), &key, nullptr));
      }
      return;
    }
    MDB_val v{kHeader + count * kEntry + bytes_, nullptr};
    const unsigned flags = MDB_RESERVE | (atPage ? MDB_CURRENT : 0) | (append_ ? MDB_APPEND : 0);
    CheckMdb(cursor_ ? CheckedCursorPut(cursor_, &key, &v, flags)
                     : CheckedPut(txn_, file_.recordsDbi(), &key, &v, flags));
    auto* out = static_cast<uint8_t*>(v.mv_data);
    uint8_t* dir = out + kHeader;
    size_t end = kHeader + count * kEntry;
    for (const Entry& e : entries_) {
      if (e.length) std::memcpy(out + end, Data(e), e.length);
      end += e.length;
      StoreLe16(dir, uint16_t(e.slot));
      StoreLe16(dir + 2, uint16_t(end));
      StoreLe32(dir + 4, e.crc);
      dir += kEntry;
    }
    StoreLe16(out + kCountOffset, uint16_t(count));
    StoreLe16(out + kCountOffset + 2, 0);
    StoreLe32(out + kChecksumOffset, DirectoryChecksum(out, count));
  }

 private:
  // A record of the page: its value in the stored page's copy or among the added ones.
  struct Entry {
    uint32_t slot;
    bool added;
    size_t offset;
    size_t length;  // 0: in the overflow sub-database
    uint32_t crc;
  };
  const uint8_t* Data(const Entry& e) const {
    return (e.added ? added_.data() : copy_.data()) + e.offset;
  }
  size_t Find(uint32_t slot) const {
    return size_t(std::lower_bound(entries_.begin(), entries_.end(), slot,
                                   [](const Entry& e, uint32_t s) { return e.slot < s; }) -
                  entries_.begin());
  }
  bool Here(size_t i, uint32_t slot) const { return i < entries_.size() && entries_[i].slot == slot; }
  uint32_t Position(uint32_t slot) const { return page_ * file_.slotsPerPage() + slot; }

  MDB_txn* txn_;
  const FileEnv& file_;
  MDB_cursor* cursor_;
  uint32_t page_ = 0;
  std::vector<uint8_t> copy_;
  std::vector<uint8_t> added_;
  std::vector<Entry> entries_;
  size_t bytes_ = 0;  // of the values kept in the page
  bool found_ = false;
  bool append_ = false;
  bool changed_ = false;
};

namespace {

// Stores the record value (n bytes) at pos, counting it when the slot was free.
void StoreValue(MDB_txn* txn, const FileEnv& file, uint32_t pos, const uint8_t* value, size_t n,
                bool append) {
  PageEdit edit(txn, file, PageOf(file, pos));
  AddToCount(txn, file, edit.Put(SlotOf(file, pos), value, n, append));
  edit.Commit();
}

}  // namespace

uint32_t SlotsPerPage(const FileSpec& spec, size_t room) {
  size_t record = (spec.varRecs() ? kVarHeader + 2 * size_t(spec.recordLength)
                                  : kFixedHeader + spec.recordLength);
  size_t slots = (room - kHeader) / (kEntry + record);
  return uint32_t(std::clamp<size_t>(slots, 1, kMaxSlotsPerPage));
}

bool DataPage::Open(const MDB_val& value) {
  p_ = static_cast<const uint8_t*>(value.mv_data);
  size_ = value.mv_size;
  if (size_ < kHeader) return false;
  count_ = LoadLe16(p_ + kCountOffset);
  return count_ > 0 && LoadLe16(p_ + kCountOffset + 2) == 0 && kHeader + count_ * kEntry <= size_ &&
         DirectoryChecksum(p_, count_) == LoadLe32(p_ + kChecksumOffset);
}

bool DataPage::Sound(uint32_t slots) const {
  size_t end = kHeader + count_ * kEntry;
  for (size_t i = 0; i < count_; ++i) {
    uint32_t s = slot(i);
    size_t e = End(i);
    if (s >= slots || (i > 0 && s <= slot(i - 1)) || e < end) return false;
    end = e;
  }
  return end == size_;
}

size_t DataPage::Find(uint32_t want) const {
  size_t lo = 0, hi = count_;
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (slot(mid) < want) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

bool DataPage::Value(size_t i, MDB_val* out, bool checked) const {
  size_t start = Start(i), end = End(i);
  if (start < kHeader + count_ * kEntry || end < start || end > size_) return false;
  *out = MDB_val{end - start, const_cast<uint8_t*>(p_ + start)};
  return checked || out->mv_size == 0 || Crc32c(p_ + start, out->mv_size) == Checksum(i);
}

bool DataPage::CheckValues() const {
  // Three values at a time; the bounds as Value checks them, each value from the end
  // of the one before it.
  const uint8_t* data[3];
  size_t n[3];
  uint32_t expected[3];
  size_t k = 0;
  size_t start = kHeader + count_ * kEntry;
  for (size_t i = 0; i < count_; ++i) {
    const size_t end = End(i);
    if (end < start || end > size_) return false;
    if (end > start) {  // else kept out of the page
      data[k] = p_ + start;
      n[k] = end - start;
      expected[k] = Checksum(i);
      if (++k == 3) {
        uint32_t sums[3];
        Crc32c3(data, n, sums);
        if ((sums[0] ^ expected[0]) | (sums[1] ^ expected[1]) | (sums[2] ^ expected[2])) {
          return false;
        }
        k = 0;
      }
    }
    start = end;
  }
  for (size_t j = 0; j < k; ++j) {
    if (Crc32c(data[j], n[j]) != expected[j]) return false;
  }
  return true;
}

void EntryValue(MDB_txn* txn, const FileEnv& file, const DataPage& page, size_t i, uint32_t pos,
                MDB_val* out, bool checked) {
  if (!page.Value(i, out, checked)) ThrowMdb(MDB_CORRUPTED);
  if (out->mv_size == 0 && !ReadOverflow(txn, file, pos, out)) ThrowMdb(MDB_CORRUPTED);
}

namespace {

// Looks up the data page of pos: false when there is none; throws when it is damaged.
bool LoadPage(MDB_txn* txn, const FileEnv& file, uint32_t page, DataPage* out) {
  MDB_val key{sizeof page, &page}, v;
  int rc = mdb_get(txn, file.recordsDbi(), &key, &v);
  if (rc == MDB_NOTFOUND) return false;
  CheckMdb(rc);
  if (!out->Open(v)) ThrowMdb(MDB_CORRUPTED);
  return true;
}

bool RecordIn(MDB_txn* txn, const FileEnv& file, const DataPage& page, uint32_t pos,
              RecordView* out) {
  size_t i = page.Find(SlotOf(file, pos));
  if (i == page.count() || page.slot(i) != SlotOf(file, pos)) return false;
  MDB_val value;
  EntryValue(txn, file, page, i, pos, &value);
  if (!ParseRecordValue(file, value, out)) ThrowMdb(MDB_CORRUPTED);
  return true;
}

// Whether the snapshot's pin holds that page of its live transaction.
bool Pinned(const Snapshot& snap, uint32_t page) {
  return snap.pin.data && snap.pin.txnid == snap.txnid && snap.pin.page == page;
}

}  // namespace

bool GetRecord(MDB_txn* txn, const FileEnv& file, uint32_t pos, RecordView* out) {
  DataPage page;
  return LoadPage(txn, file, PageOf(file, pos), &page) && RecordIn(txn, file, page, pos, out);
}

bool RecordReader::Load(uint32_t page) {
  Snapshot::Pin& pin = snap_.pin;
  if (Pinned(snap_, page)) {
    if (pin.checked) {
      data_.Adopt(pin.data, pin.size);
      return true;
    }
    if (!data_.Open(MDB_val{pin.size, const_cast<void*>(pin.data)})) ThrowMdb(MDB_CORRUPTED);
    pin.checked = true;
    return true;
  }
  if (!LoadPage(snap_.txn, file_, page, &data_)) return false;
  pin = {snap_.txnid, page, data_.data(), data_.size(), true, false};
  return true;
}

bool RecordReader::Get(uint32_t pos, RecordView* out) {
  return Load(PageOf(file_, pos)) && RecordIn(snap_.txn, file_, data_, pos, out);
}

void RecordReader::Prefetch(uint32_t pos) {
  uint32_t page = PageOf(file_, pos);
  if (Pinned(snap_, page)) return;
  Snapshot::Pin& pin = snap_.pin;
  MDB_val key{sizeof page, &page}, v;
  if (mdb_get(snap_.txn, file_.recordsDbi(), &key, &v) != 0) return;
  pin = {snap_.txnid, page, v.mv_data, v.mv_size, false, false};
  // The header and the directory, and where a full page keeps the slot's value.
  const auto* p = static_cast<const uint8_t*>(v.mv_data);
  const size_t slots = file_.slotsPerPage();
  const size_t dir = std::min(kHeader + slots * kEntry, v.mv_size);
  for (size_t at = 0; at < dir; at += 64) __builtin_prefetch(p + at);
  size_t guess = dir + (v.mv_size - dir) * SlotOf(file_, pos) / slots;
  __builtin_prefetch(p + guess);
  __builtin_prefetch(p + std::min(guess + 64, v.mv_size - 1));
}

uint32_t LastRecordPosition(MDB_txn* txn, const FileEnv& file) {
  ScopedCursor c(txn, file.recordsDbi());
  MDB_val k, v;
  int rc = mdb_cursor_get(c.get(), &k, &v, MDB_LAST);
  if (rc == MDB_NOTFOUND) return 0;
  CheckMdb(rc);
  uint32_t page;
  DataPage last;
  if (k.mv_size != sizeof page || !last.Open(v)) ThrowMdb(MDB_CORRUPTED);
  std::memcpy(&page, k.mv_data, sizeof page);
  const uint64_t pos = uint64_t(page) * file.slotsPerPage() + last.slot(last.count() - 1);
  if (pos > UINT32_MAX) ThrowMdb(MDB_CORRUPTED);
  return uint32_t(pos);
}

size_t RecordCount(MDB_txn* txn, const FileEnv& file) {
  MDB_val v;
  if (file.countsInMeta()) {
    if (!GetMeta(txn, file.metaDbi(), "count", &v) || v.mv_size != 8) ThrowMdb(MDB_CORRUPTED);
    return size_t(LoadLe64(static_cast<const uint8_t*>(v.mv_data)));
  }
  MDB_stat st;
  if (file.countKey() >= 0) {
    CheckMdb(mdb_stat(txn, file.keyDbi(size_t(file.countKey())), &st));
    return st.ms_entries;
  }
  // Only after the key that counted the records was dropped: the pages count them.
  ScopedCursor c(txn, file.recordsDbi());
  MDB_val k;
  size_t n = 0;
  for (int rc = mdb_cursor_get(c.get(), &k, &v, MDB_FIRST); rc != MDB_NOTFOUND;
       rc = mdb_cursor_get(c.get(), &k, &v, MDB_NEXT)) {
    CheckMdb(rc);
    DataPage page;
    if (!page.Open(v)) ThrowMdb(MDB_CORRUPTED);
    n += page.count();
  }
  return n;
}

bool RecordCursor::LoadPage(MDB_cursor_op op, MDB_val* key) {
  MDB_val k = key ? *key : MDB_val{}, v;
  int rc = mdb_cursor_get(c_, &k, &v, op);
  if (rc == MDB_NOTFOUND) return false;
  CheckMdb(rc);
  uint32_t number;
  if (k.mv_size != sizeof number) ThrowMdb(MDB_CORRUPTED);
  std::memcpy(&number, k.mv_data, sizeof number);
  Ahead(number, v, op != MDB_PREV && op != MDB_LAST);
  DataPage page;
  if (!page.Open(v)) ThrowMdb(MDB_CORRUPTED);
  page_ = page;
  pageNo_ = number;
  placed_ = true;
  cursorOff_ = false;
  valuesChecked_ = false;
  if (snap_) snap_->pin = {snap_->txnid, number, v.mv_data, v.mv_size, true, false};
  return true;
}

namespace {

constexpr size_t kLine = 64;

void AskFor(uintptr_t from, uintptr_t to) {
  for (; from < to; from += kLine) __builtin_prefetch(reinterpret_cast<const void*>(from));
}

}  // namespace

void AheadCursor::Past(uint32_t page) {
  if (!c_) {
    if (mdb_cursor_open(txn_, dbi_, &c_) != 0) {
      c_ = nullptr;
      return;
    }
    readOnly_ = InReadOnlyTxn(txn_, c_);
  }
  // Only a hint: a failing move leaves the scan as it would be without it.
  MDB_val k{sizeof page, &page}, v;
  if ((!on_ || page_ != page) && mdb_cursor_get(c_, &k, &v, MDB_SET) != 0) {
    on_ = false;
    return;
  }
  on_ = mdb_cursor_get(c_, &k, &v, MDB_NEXT) == 0 && k.mv_size == sizeof page_;
  if (!on_) return;
  std::memcpy(&page_, k.mv_data, sizeof page_);
  const uintptr_t from = reinterpret_cast<uintptr_t>(v.mv_data);
  AskFor(from, from + v.mv_size);
}

void RecordCursor::Ahead(uint32_t number, const MDB_val& v, bool forward) {
  // A scan walks the whole page: ask for all of it at once rather than a line at a time
  // as the checks reach it, and for what follows it, since LMDB gives the leaves of a
  // tree written in order consecutive pages: the next data pages are most often there.
  // Once a page is not near the one before it (an update moved it), the look-ahead
  // cursor finds each next one.
  constexpr size_t kAhead = 4096, kNear = 2 * kAhead;
  const uintptr_t from = reinterpret_cast<uintptr_t>(v.mv_data);
  const uintptr_t to = from + v.mv_size + kAhead;
  const uintptr_t before = reinterpret_cast<uintptr_t>(page_.data());
  const bool near = placed_ && from + kNear >= before && from < before + page_.size() + kNear;
  if (to <= aheadFrom_ || from >= aheadTo_) {
    AskFor(from, to);
    aheadFrom_ = from;
    aheadTo_ = to;
  } else {
    // Overlapping what was asked for (a leaf's values lie in descending order): only
    // the rest.
    if (from < aheadFrom_) AskFor(from, aheadFrom_);
    if (to > aheadTo_) AskFor(aheadTo_, to);
    aheadFrom_ = std::min(aheadFrom_, from);
    aheadTo_ = std::max(aheadTo_, to);
  }
  if (forward && aheadCursor_ && placed_ && (aheadCursor_->open() || !near)) {
    aheadCursor_->Past(number);
  }
}

bool RecordCursor::NextPage(bool forward) {
  if (!cursorOff_) return LoadPage(forward ? MDB_NEXT : MDB_PREV, nullptr);
  // The page came from the pin: find it (or the one after it) first.
  if (forward && pageNo_ == UINT32_MAX) return false;
  uint32_t at = forward ? pageNo_ + 1 : pageNo_;
  MDB_val key{sizeof at, &at};
  if (forward) return LoadPage(MDB_SET_RANGE, &key);
  return LoadPage(MDB_SET_RANGE, &key) && LoadPage(MDB_PREV, nullptr);
}

bool RecordCursor::Here(uint32_t* pos, MDB_val* value) {
  const uint32_t slots = file_->slotsPerPage();
  const uint64_t base = uint64_t(pageNo_) * slots;
  base_ = uint32_t(base);
  slotLimit_ = base > UINT32_MAX ? 0 : uint32_t(std::min<uint64_t>(slots, UINT32_MAX - base + 1));
  const uint32_t slot = page_.slot(index_);
  if (slot >= slotLimit_) ThrowMdb(MDB_CORRUPTED);
  *pos = base_ + slot;
  // A scan takes every record of the page: their checksums are checked together, and
  // the pin keeps that for later calls.
  if (!valuesChecked_) {
    if (!page_.CheckValues()) ThrowMdb(MDB_CORRUPTED);
    valuesChecked_ = true;
    if (snap_ && Pinned(*snap_, pageNo_)) snap_->pin.valuesChecked = true;
  }
  EntryValue(mdb_cursor_txn(c_), *file_, page_, index_, *pos, value, true);
  return true;
}

bool RecordCursor::Move(MDB_cursor_op op, uint32_t* pos, MDB_val* value) {
  switch (op) {
    case MDB_FIRST:
      if (!LoadPage(MDB_FIRST, nullptr)) return false;
      index_ = 0;
      break;
    case MDB_LAST:
      if (!LoadPage(MDB_LAST, nullptr)) return false;
      index_ = page_.count() - 1;
      break;
    case MDB_NEXT:
      if (!placed_) return Move(MDB_FIRST, pos, value);
      if (index_ + 1 < page_.count()) {
        ++index_;
      } else {
        if (!NextPage(true)) return false;
        index_ = 0;
      }
      break;
    case MDB_PREV:
      if (!placed_) return Move(MDB_LAST, pos, value);
      if (index_ > 0) {
        --index_;
      } else {
        if (!NextPage(false)) return false;
        index_ = page_.count() - 1;
      }
      break;
    case MDB_GET_CURRENT:
      if (!placed_) ThrowMdb(EINVAL);
      break;
    case MDB_SET_RANGE: {
      uint32_t page = PageOf(*file_, *pos);
      Snapshot::Pin* pin = snap_ && Pinned(*snap_, page) ? &snap_->pin : nullptr;
      if (pin) {
        if (!pin->checked && !page_.Open(MDB_val{pin->size, const_cast<void*>(pin->data)})) {
          ThrowMdb(MDB_CORRUPTED);
        }
        page_.Adopt(pin->data, pin->size);
        pin->checked = true;
        pageNo_ = page;
        placed_ = true;
        cursorOff_ = true;
        valuesChecked_ = pin->valuesChecked;
      } else {
        MDB_val key{sizeof page, &page};
        if (!LoadPage(MDB_SET_RANGE, &key)) return false;
      }
      index_ = pageNo_ == page ? page_.Find(SlotOf(*file_, *pos)) : 0;
      if (index_ == page_.count()) {
        if (!NextPage(true)) return false;
        index_ = 0;
      }
      break;
    }
    default:
      ThrowMdb(EINVAL);
  }
  return Here(pos, value);
}

size_t CopyRecord(MDB_txn* txn, const FileEnv& file, uint32_t pos, const RecordView& rec,
                  uint8_t* out, size_t cap) {
  if (cap == 0) return 0;
  size_t fixed = std::min(cap, size_t(file.spec().recordLength));
  std::memcpy(out, rec.fixed, fixed);
  size_t var = std::min(cap - fixed, size_t(rec.varLength));
  if (var == 0) return fixed;
  if (!rec.chunked) {
    std::memcpy(out + fixed, rec.inlineVar, var);
    return fixed + var;
  }
  size_t done = 0;
  for (size_t n = 0; done < var; ++n) {
    size_t id = size_t(pos) << 32 | n;
    MDB_val key{sizeof id, &id}, value;
    CheckMdb(mdb_get(txn, file.varDbi(), &key, &value));
    size_t take = std::min(var - done, value.mv_size);
    std::memcpy(out + fixed + done, value.mv_data, take);
    done += take;
  }
  return fixed + var;
}

namespace {

// Builds a record value in a buffer of the thread's: the write copies it into its page.
const std::vector<uint8_t>& RecordValue(const FileEnv& file, uint32_t version,
                                        const uint8_t* fixed, const uint8_t* var,
                                        size_t varLength, bool chunked) {
  thread_local std::vector<uint8_t> value;
  const size_t fixedLength = file.spec().recordLength;
  const size_t header = HeaderSize(file);
  value.resize(header + fixedLength + (chunked ? 0 : varLength));
  uint8_t* p = value.data();
  StoreLe32(p + kVersionOffset, version);
  if (file.spec().varRecs()) {
    StoreLe32(p + kVarInfoOffset, uint32_t(varLength) | (chunked ? kChunkedBit : 0));
  }
  std::memcpy(p + header, fixed, fixedLength);
  if (!chunked && varLength) std::memcpy(p + header + fixedLength, var, varLength);
  return value;
}

}  // namespace

namespace {

// Stores a record into its page's edit, replacing the chunks of old when given, and
// writes its chunks; returns the change to the number of records.
int PutInto(MDB_txn* txn, const FileEnv& file, PageEdit& edit, uint32_t pos, uint32_t version,
            const uint8_t* fixed, const uint8_t* var, size_t varLength, const RecordView* old,
            bool append) {
  if (old) DeleteChunks(txn, file, pos, *old);
  bool chunked = varLength > kInlineLimit;
  const std::vector<uint8_t>& value = RecordValue(file, version, fixed, var, varLength, chunked);
  int delta = edit.Put(SlotOf(file, pos), value.data(), value.size(), append);
  if (!chunked) return delta;
  for (size_t n = 0, at = 0; at < varLength; ++n, at += file.chunkSize()) {
    size_t id = size_t(pos) << 32 | n;
    MDB_val ckey{sizeof id, &id};
    MDB_val cval{std::min(size_t(file.chunkSize()), varLength - at), const_cast<uint8_t*>(var + at)};
    CheckMdb(CheckedPut(txn, file.varDbi(), &ckey, &cval, 0));
  }
  return delta;
}

}  // namespace

void PutRecord(MDB_txn* txn, const FileEnv& file, uint32_t pos, uint32_t version,
               const uint8_t* fixed, const uint8_t* var, size_t varLength, const RecordView* old,
               bool append) {
  PageEdit edit(txn, file, PageOf(file, pos));
  AddToCount(txn, file, PutInto(txn, file, edit, pos, version, fixed, var, varLength, old, append));
  edit.Commit();
}

void DeleteRecord(MDB_txn* txn, const FileEnv& file, uint32_t pos, const RecordView& old) {
  DeleteChunks(txn, file, pos, old);
  PageEdit edit(txn, file, PageOf(file, pos));
  AddToCount(txn, file, edit.Remove(SlotOf(file, pos)));
  edit.Commit();
}

RecordRun::RecordRun(MDB_txn* txn, const FileEnv& file)
    : txn_(txn), file_(file), cursor_(std::make_unique<ScopedCursor>(txn, file.recordsDbi())) {}
RecordRun::~RecordRun() = default;

PageEdit& RecordRun::At(uint32_t pos) {
  const uint32_t page = PageOf(file_, pos);
  if (!edit_) {
    edit_ = std::make_unique<PageEdit>(txn_, file_, page, cursor_->get());
  } else if (edit_->page() != page) {
    if (page < edit_->page()) ThrowMdb(EINVAL);
    edit_->Commit();
    edit_->Load(page);
  }
  return *edit_;
}

void RecordRun::Put(uint32_t pos, uint32_t version, const uint8_t* fixed, const uint8_t* var,
                    size_t varLength, bool replaces, bool append) {
  PageEdit& edit = At(pos);
  RecordView old;
  bool had = replaces && edit.Stored(SlotOf(file_, pos), &old);
  delta_ += PutInto(txn_, file_, edit, pos, version, fixed, var, varLength, had ? &old : nullptr,
                    append);
}

void RecordRun::Delete(uint32_t pos) {
  PageEdit& edit = At(pos);
  RecordView old;
  if (!edit.Stored(SlotOf(file_, pos), &old)) return;
  DeleteChunks(txn_, file_, pos, old);
  delta_ += edit.Remove(SlotOf(file_, pos));
}

void RecordRun::Finish() {
  if (edit_) edit_->Commit();
  edit_.reset();
  AddToCount(txn_, file_, delta_);
  delta_ = 0;
}

namespace {

uint64_t ChunkId(uint32_t pos, size_t n) { return uint64_t(pos) << 32 | n; }

// The chunk's bytes, appended to out; empty when the chunk is absent.
void LoadChunk(MDB_txn* txn, const FileEnv& file, uint32_t pos, size_t n,
               std::vector<uint8_t>* out) {
  uint64_t id = ChunkId(pos, n);
  MDB_val key{sizeof id, &id}, value;
  int rc = mdb_get(txn, file.varDbi(), &key, &value);
  if (rc == MDB_NOTFOUND) return;
  CheckMdb(rc);
  const auto* p = static_cast<const uint8_t*>(value.mv_data);
  out->insert(out->end(), p, p + value.mv_size);
}

void StoreChunk(MDB_txn* txn, const FileEnv& file, uint32_t pos, size_t n,
                const std::vector<uint8_t>& bytes) {
  uint64_t id = ChunkId(pos, n);
  MDB_val key{sizeof id, &id};
  MDB_val value{bytes.size(), const_cast<uint8_t*>(bytes.data())};
  CheckMdb(CheckedPut(txn, file.varDbi(), &key, &value, 0));
}

// The records value of a record whose variable part is kept in chunks.
void PutChunkedHeader(MDB_txn* txn, const FileEnv& file, uint32_t pos, uint32_t version,
                      const uint8_t* fixed, uint32_t varLength) {
  const std::vector<uint8_t>& value = RecordValue(file, version, fixed, nullptr, varLength, true);
  StoreValue(txn, file, pos, value.data(), value.size(), false);
}

// Writes one piece into the chunks of a chunked variable part of length *length.
void WriteChunks(MDB_txn* txn, const FileEnv& file, uint32_t pos, const VarPiece& piece,
                 uint32_t* length) {
  const size_t size = file.chunkSize();
  const size_t end = size_t(piece.offset) + piece.length;
  std::vector<uint8_t> chunk;
  for (size_t n = piece.offset / size; n * size < end; ++n) {
    size_t start = n * size;
    chunk.clear();
    if (start < *length) LoadChunk(txn, file, pos, n, &chunk);
    size_t from = std::max(start, size_t(piece.offset));
    size_t to = std::min(start + size, end);
    if (chunk.size() < to - start) chunk.resize(to - start);
    std::memcpy(chunk.data() + (from - start), piece.data + (from - piece.offset), to - from);
    StoreChunk(txn, file, pos, n, chunk);
  }
  *length = uint32_t(std::max(size_t(*length), end));
}

// Cuts a chunked variable part of length from down to `to` bytes.
void CutChunks(MDB_txn* txn, const FileEnv& file, uint32_t pos, uint32_t from, uint32_t to) {
  const size_t size = file.chunkSize();
  size_t keep = (size_t(to) + size - 1) / size;
  for (size_t n = keep; n < ChunkCount(file, from); ++n) {
    uint64_t id = ChunkId(pos, n);
    MDB_val key{sizeof id, &id};
    int rc = CheckedDel(txn, file.varDbi(), &key, nullptr);
    if (rc != MDB_NOTFOUND) CheckMdb(rc);
  }
  if (to % size == 0) return;
  std::vector<uint8_t> last;
  LoadChunk(txn, file, pos, keep - 1, &last);
  last.resize(to % size);
  StoreChunk(txn, file, pos, keep - 1, last);
}

}  // namespace

void ReadRecordRange(MDB_txn* txn, const FileEnv& file, uint32_t pos, const RecordView& rec,
                     size_t at, size_t n, uint8_t* out) {
  const size_t fixed = file.spec().recordLength;
  if (at < fixed) {
    size_t take = std::min(n, fixed - at);
    std::memcpy(out, rec.fixed + at, take);
    out += take;
    at += take;
    n -= take;
  }
  if (n == 0) return;
  size_t var = at - fixed;
  if (!rec.chunked) {
    std::memcpy(out, rec.inlineVar + var, n);
    return;
  }
  const size_t size = file.chunkSize();
  for (size_t c = var / size; n > 0; ++c) {
    uint64_t id = ChunkId(pos, c);
    MDB_val key{sizeof id, &id}, value;
    CheckMdb(mdb_get(txn, file.varDbi(), &key, &value));
    size_t skip = var - c * size;
    if (value.mv_size < skip) ThrowMdb(MDB_CORRUPTED);
    size_t take = std::min(n, value.mv_size - skip);
    if (take == 0) ThrowMdb(MDB_CORRUPTED);
    std::memcpy(out, static_cast<const uint8_t*>(value.mv_data) + skip, take);
    out += take;
    var += take;
    n -= take;
  }
}

void PatchRecord(MDB_txn* txn, const FileEnv& file, uint32_t pos, uint32_t version,
                 const uint8_t* fixed, const RecordView& old, const VarPiece* pieces,
                 size_t pieceCount, uint32_t varLength) {
  if (!old.chunked || varLength <= kInlineLimit) {
    // Small enough to rebuild: at most the inline limit is read back.
    std::vector<uint8_t> var(std::max(varLength, old.varLength));
    size_t kept = std::min(varLength, old.varLength);
    if (kept) ReadRecordRange(txn, file, pos, old, file.spec().recordLength, kept, var.data());
    for (size_t i = 0; i < pieceCount; ++i) {
      CopyBytes(var.data() + pieces[i].offset, pieces[i].data, pieces[i].length);
    }
    PutRecord(txn, file, pos, version, fixed, var.data(), varLength, &old, false);
    return;
  }
  uint32_t length = old.varLength;
  for (size_t i = 0; i < pieceCount; ++i) WriteChunks(txn, file, pos, pieces[i], &length);
  if (varLength < length) CutChunks(txn, file, pos, length, varLength);
  PutChunkedHeader(txn, file, pos, version, fixed, varLength);
}

}  // namespace wbtrv
