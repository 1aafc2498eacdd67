#include "platform/wbtrv32/entries.h"

#include <cstring>

#include "platform/wbtrv32/bytes.h"

namespace wbtrv {
namespace {

// The overlay entry a search in one direction meets first, skipping removals.
template <class Map, class Key, class Present>
typename Map::const_iterator OverlayFirst(const Map& map, bool forward, const Key* bound,
                                          bool inclusive, Present present) {
  if (forward) {
    auto it = !bound ? map.begin() : inclusive ? map.lower_bound(*bound) : map.upper_bound(*bound);
    while (it != map.end() && !present(it->second)) ++it;
    return it;
  }
  auto it = !bound ? map.end() : inclusive ? map.upper_bound(*bound) : map.lower_bound(*bound);
  while (it != map.begin()) {
    --it;
    if (present(it->second)) return it;
  }
  return map.end();
}

}  // namespace

Entries Entries::ForKey(MDB_cursor* cursor, const WriteSet* ws, size_t keyIndex) {
  Entries e(cursor, false);
  if (ws) {
    e.idx_ = &ws->entries[keyIndex];
    e.delta_ = ws->entryDelta[keyIndex];
  }
  return e;
}

Entries Entries::ForRecords(MDB_cursor* cursor, const FileEnv& file, const WriteSet* ws) {
  Entries e(cursor, file);
  if (ws) {
    e.recs_ = &ws->records;
    e.delta_ = ws->recordDelta;
  }
  return e;
}

bool Entries::BaseFind(bool forward, const std::string_view* bound, bool inclusive,
                       Entry* out) {
  if (!bound) return BaseGet(forward ? MDB_FIRST : MDB_LAST, out);
  if (records_) {
    out->pos = bound->size() == 4 ? LoadBe32(reinterpret_cast<const uint8_t*>(bound->data())) : 0;
  } else {
    k_ = MDB_val{bound->size(), const_cast<char*>(bound->data())};
  }
  std::string_view want = *bound;
  bool found = BaseGet(MDB_SET_RANGE, out);
  bool atBound = found && out->key == want;
  if (forward) return (found && atBound && !inclusive) ? BaseGet(MDB_NEXT, out) : found;
  if (found && atBound && inclusive) return true;
  return BaseGet(found ? MDB_PREV : MDB_LAST, out);
}

bool Entries::Shadowed(std::string_view key) const {
  if (records_) return recs_->count(LoadBe32(reinterpret_cast<const uint8_t*>(key.data()))) > 0;
  return idx_->find(key) != idx_->end();
}

bool Entries::OverlayFind(bool forward, const std::string_view* bound, bool inclusive,
                          Entry* out) {
  *out = Entry{};
  if (records_) {
    uint32_t at = bound ? LoadBe32(reinterpret_cast<const uint8_t*>(bound->data())) : 0;
    auto it = OverlayFirst(*recs_, forward, bound ? &at : nullptr, inclusive,
                           [](const RecordChange& c) { return !c.deleted; });
    if (it == recs_->end()) return false;
    StoreBe32(overlayKey_, it->first);
    out->key = {reinterpret_cast<const char*>(overlayKey_), 4};
    out->pos = it->first;
    out->change = &it->second;
    return true;
  }
  auto it = OverlayFirst(*idx_, forward, bound, inclusive,
                         [](const std::optional<uint32_t>& p) { return p.has_value(); });
  if (it == idx_->end()) return false;
  out->key = it->first;
  out->pos = *it->second;
  return true;
}

bool Entries::Find(bool forward, const std::string_view* bound, bool inclusive, Entry* out) {
  if (!merged()) return BaseFind(forward, bound, inclusive, out);
  Entry base;
  bool haveBase = BaseFind(forward, bound, inclusive, &base);
  while (haveBase && Shadowed(base.key)) {
    std::string skip(base.key);
    std::string_view at = skip;
    haveBase = BaseFind(forward, &at, false, &base);
  }
  Entry over;
  bool haveOver = OverlayFind(forward, bound, inclusive, &over);
  if (!haveBase && !haveOver) return false;
  bool takeBase = haveBase && (!haveOver || (forward ? base.key < over.key : base.key > over.key));
  *out = takeBase ? base : over;
  last_ = std::string(out->key);
  return true;
}

bool Entries::MergedStep(bool forward, Entry* e) {
  std::string from = last_;
  std::string_view at = from;
  return Find(forward, &at, false, e);
}

size_t Entries::Count() const {
  if (records_) return size_t(int64_t(rc_.Count()) + delta_);
  MDB_stat st;
  CheckMdb(mdb_stat(mdb_cursor_txn(c_), mdb_cursor_dbi(c_), &st));
  return size_t(int64_t(st.ms_entries) + delta_);
}

void ViewOf(const FileEnv& file, const RecordChange& change, RecordView* out) {
  size_t fixed = file.spec().recordLength;
  out->version = change.version;
  out->fixed = change.bytes.data();
  out->varLength = uint32_t(change.bytes.size() - fixed);
  out->chunked = false;
  out->inlineVar = change.bytes.data() + fixed;
}

bool ViewRecord(MDB_txn* txn, const FileEnv& file, const WriteSet* ws, uint32_t pos,
                RecordView* out) {
  if (ws) {
    auto it = ws->records.find(pos);
    if (it != ws->records.end()) {
      if (it->second.deleted) return false;
      ViewOf(file, it->second, out);
      return true;
    }
  }
  return GetRecord(txn, file, pos, out);
}

}  // namespace wbtrv
