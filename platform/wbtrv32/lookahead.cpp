#include "platform/wbtrv32/lookahead.h"

#include <lmdb.h>

#include <algorithm>

#include "platform/wbtrv32/fault_guard.h"
#include "platform/wbtrv32/lmdb_format.h"
#include "platform/wbtrv32/page_check.h"
#include "platform/wbtrv32/records.h"
#include "platform/wbtrv32/store.h"

namespace wbtrv {
namespace {

using namespace lmdb_format;

// The records sub-database's name in the main database (store.h).
constexpr char kRecordsDbName[] = "pages";
// A leaf with more nodes than this (data pages of a few records) gets no stage B: the
// node that holds a page is found by a search that would wait on each node it reads.
constexpr size_t kMaxLeafNodes = 4;
constexpr size_t kLine = 64;

void PrefetchRange(const uint8_t* from, const uint8_t* to) {
  for (uintptr_t at = reinterpret_cast<uintptr_t>(from) & ~uintptr_t(kLine - 1);
       at < reinterpret_cast<uintptr_t>(to); at += kLine) {
    __builtin_prefetch(reinterpret_cast<const void*>(at));
  }
}

}  // namespace

// The header of page number of kind (kBranch, kLeaf) with its bounds checked, or null.
const uint8_t* KeyReadAhead::Page(uint64_t number, uint16_t kind) const {
  const LookAheadState& st = snap_.ahead;
  if (number < kMetaPages || number >= st.pages) return nullptr;
  const uint8_t* p = st.map + number * st.pageSize;
  const size_t lower = Load<uint16_t>(p + kPageLower), upper = Load<uint16_t>(p + kPageUpper);
  if (Load<uint64_t>(p) != number || Load<uint16_t>(p + kPageFlags) != kind ||
      lower < kPageHeader + 2 || (lower - kPageHeader) % 2 || lower > upper ||
      upper > st.pageSize) {
    return nullptr;
  }
  return p;
}

namespace {

size_t NodesOf(const uint8_t* page) {
  return (Load<uint16_t>(page + kPageLower) - kPageHeader) / 2;
}

// Node i of a page that Page accepted with at least bytes after its header inside the
// page, or null.
const uint8_t* NodeAt(const uint8_t* page, size_t i, size_t pageSize, size_t bytes) {
  const size_t at = Load<uint16_t>(page + kPageHeader + 2 * i);
  if (at < Load<uint16_t>(page + kPageUpper) || at + kNodeHeader + bytes > pageSize) return nullptr;
  return page + at;
}

}  // namespace

bool KeyReadAhead::Ready() {
  LookAheadState& st = snap_.ahead;
  if (!snap_.live || file_.format() != kFormatVersion) return false;
  if (!st.map) {
    if (st.noMap) return false;
    MDB_env* env = file_.env();
    MDB_stat stat;
    MDB_envinfo info;
    st.map = static_cast<const uint8_t*>(MapOf(env));
    st.noMap = !st.map || mdb_env_stat(env, &stat) != 0 || mdb_env_info(env, &info) != 0 ||
               stat.ms_psize < kTxnId + 8 + kPageHeader;
    if (st.noMap) {
      st.map = nullptr;
      return false;
    }
    st.pageSize = stat.ms_psize;
    st.mapPages = info.me_mapsize / stat.ms_psize;
    st.txnid = 0;
  }
  if (st.txnid == snap_.txnid) return st.usable;
  st.txnid = snap_.txnid;
  st.usable = false;
  st.keyLeaf = 0;
  st.leaves = {};
  // The pages the transaction may name: up to the last page of its meta page (the one
  // of its id's parity, still carrying its id: a later commit's last page would do as
  // well, since the file only grows).
  if (st.mapPages < kMetaPages) return false;
  const uint8_t* meta = st.map + (st.txnid & 1) * st.pageSize + kPageHeader;
  if (Load<uint64_t>(meta + kTxnId) != st.txnid) return false;
  st.pages = std::min(Load<uint64_t>(meta + kLastPage), st.mapPages - 1) + 1;
  // The records tree as this transaction sees it: its record in the main database.
  MDB_dbi main;
  MDB_val name{sizeof kRecordsDbName - 1, const_cast<char*>(kRecordsDbName)}, record;
  if (mdb_dbi_open(snap_.txn, nullptr, 0, &main) != 0 ||
      mdb_get(snap_.txn, main, &name, &record) != 0 || record.mv_size != kDbRecord) {
    return false;
  }
  const auto* r = static_cast<const uint8_t*>(record.mv_data);
  st.root = Load<uint64_t>(r + kDbRoot);
  st.depth = Load<uint16_t>(r + kDbDepth);
  st.usable = Load<uint16_t>(r + kDbFlags) == MDB_INTEGERKEY && st.depth >= 1 &&
              st.depth <= kMaxDepth && st.root >= kMetaPages && st.root < st.pages;
  return st.usable;
}

// The leaf page and node index of the entry whose key is at key.
bool KeyReadAhead::FindEntry(const char* key, const uint8_t** page, size_t* node) {
  LookAheadState& st = snap_.ahead;
  const uintptr_t map = reinterpret_cast<uintptr_t>(st.map);
  const uintptr_t at = reinterpret_cast<uintptr_t>(key) - kNodeHeader;
  if (at < map || at - map >= st.pages * st.pageSize) return false;
  const uint64_t number = (at - map) / st.pageSize;
  const uint8_t* p = Page(number, kLeaf);
  if (!p) return false;
  const size_t offset = (at - map) % st.pageSize, nodes = NodesOf(p);
  auto is = [&](size_t i) {
    return i < nodes && Load<uint16_t>(p + kPageHeader + 2 * i) == offset;
  };
  size_t i = st.keyNode + (forward_ ? 1 : -1);
  if (st.keyLeaf != number || !is(i)) {
    for (i = 0; i < nodes && !is(i); ++i) {
    }
    if (i == nodes) return false;
  }
  st.keyLeaf = number;
  st.keyNode = i;
  *page = p;
  *node = i;
  return true;
}

// The position an entry of a key's leaf page holds.
bool KeyReadAhead::PositionAt(const uint8_t* page, size_t i, uint32_t* pos) const {
  const size_t pageSize = snap_.ahead.pageSize;
  const uint8_t* node = NodeAt(page, i, pageSize, 0);
  if (!node) return false;
  const size_t keySize = Load<uint16_t>(node + 6);
  if (Load<uint16_t>(node + 4) != 0 || DataSizeOf(node) != sizeof *pos ||
      size_t(node - page) + kNodeHeader + keySize + sizeof *pos > pageSize) {
    return false;
  }
  *pos = Load<uint32_t>(node + kNodeHeader + keySize);
  return true;
}

// Stage A: down the records tree's branch pages to the leaf that holds the data page of
// pos, remembered for stage B; 0 when there is none.
uint64_t KeyReadAhead::FindLeaf(uint32_t pos) {
  LookAheadState& st = snap_.ahead;
  const uint32_t key = PageOf(file_, pos);
  uint64_t number = st.root;
  for (unsigned level = 1; level < st.depth; ++level) {
    const uint8_t* p = Page(number, kBranch);
    if (!p) return 0;
    // LMDB's choice: the last node whose key is at most key, the first one if none is.
    size_t chosen = 0, low = 1, high = NodesOf(p);
    while (low < high) {
      const size_t mid = (low + high) / 2;
      const uint8_t* node = NodeAt(p, mid, st.pageSize, sizeof key);
      if (!node || Load<uint16_t>(node + 6) != sizeof key) return 0;
      if (Load<uint32_t>(node + kNodeHeader) <= key) {
        chosen = mid;
        low = mid + 1;
      } else {
        high = mid;
      }
    }
    const uint8_t* node = NodeAt(p, chosen, st.pageSize, 0);
    if (!node) return 0;
    number = ChildOf(node);
    if (number < kMetaPages || number >= st.pages) return 0;
  }
  st.leaves[st.nextLeaf] = {pos, number};
  st.nextLeaf = (st.nextLeaf + 1) % st.leaves.size();
  return number;
}

// Stage B: the nodes of the leaf stage A found for pos, with the data pages' headers
// and directories.
void KeyReadAhead::PrefetchNodes(uint32_t pos) {
  const LookAheadState& st = snap_.ahead;
  auto found = std::find_if(st.leaves.begin(), st.leaves.end(),
                            [&](const LookAheadState::Leaf& l) { return l.page && l.pos == pos; });
  if (found == st.leaves.end()) return;
  const uint8_t* p = Page(found->page, kLeaf);
  if (!p) return;
  const size_t nodes = NodesOf(p);
  if (nodes > kMaxLeafNodes) return;
  // A node: its header, its key (a page number), then the data page.
  const size_t reach = kNodeHeader + sizeof(uint32_t) + page_layout::kHeader +
                       size_t(file_.slotsPerPage()) * page_layout::kEntry;
  for (size_t i = 0; i < nodes; ++i) {
    const uint8_t* node = NodeAt(p, i, st.pageSize, 0);
    if (node) PrefetchRange(node, p + std::min(size_t(node - p) + reach, st.pageSize));
  }
}

bool KeyReadAhead::After(std::string_view key) {
  if (!Ready()) return false;
  const uint8_t* page;
  size_t i;
  if (!FindEntry(key.data(), &page, &i)) return false;
  const size_t nodes = NodesOf(page);
  // The position of the entry d after (before) the scan's.
  auto ahead = [&](size_t d, uint32_t* pos) {
    const size_t at = forward_ ? i + d : i - d;
    return (forward_ ? at < nodes : i >= d) && PositionAt(page, at, pos);
  };
  uint32_t pos;
  // Stage A for a few records at once, their leaves' headers prefetched one right after
  // the other: the processor then walks its page tables for them (each leaf lies on a
  // page of its own) at the same time.
  constexpr size_t kLeafAhead = 1 + kNodeStage + kLeafStage;
  if (i % kLeafBatch == 0) {
    uint64_t leaves[kLeafBatch];
    for (size_t d = 0; d < kLeafBatch; ++d) {
      leaves[d] = ahead(kLeafAhead + d, &pos) ? FindLeaf(pos) : 0;
    }
    const LookAheadState& st = snap_.ahead;
    for (uint64_t leaf : leaves) {
      if (leaf) __builtin_prefetch(st.map + leaf * st.pageSize);
    }
  }
  if (ahead(1 + kNodeStage, &pos)) PrefetchNodes(pos);
  if (!ahead(1, &pos)) return false;
  RecordReader(snap_, file_).Prefetch(pos);
  return true;
}

}  // namespace wbtrv
