#include "platform/wbtrv32/page_check.h"

#include <cstring>
#include <vector>

#include "platform/wbtrv32/fault_guard.h"
#include "platform/wbtrv32/lmdb_format.h"

namespace wbtrv {
namespace {

using namespace lmdb_format;

// Database flags LMDB keeps on disk (the main database has none: its keys are names).
constexpr uint16_t kPersistentFlags =
    MDB_REVERSEKEY | MDB_DUPSORT | MDB_INTEGERKEY | MDB_DUPFIXED | MDB_INTEGERDUP | MDB_REVERSEDUP;

// An integer-keyed database whose key size is taken from its first key.
constexpr unsigned kAnyIntegerSize = ~0u;

struct Tree {
  uint64_t root;
  unsigned depth;
  unsigned keySize;  // integer keys of this size (or kAnyIntegerSize); 0: plain keys
  enum Kind { kFree, kMain, kNamed } kind;
};

class Checker {
 public:
  Checker(const uint8_t* map, size_t pageSize, uint64_t pages, unsigned maxKey)
      : map_(map), pageSize_(pageSize), pages_(pages), maxKey_(maxKey),
        // What LMDB keeps of a node in a leaf before it moves the data to overflow pages.
        nodeMax_(((pageSize - kPageHeader) / 2 & ~size_t(1)) - 2),
        seen_((pages + 63) / 64) {}

  bool Run(const uint8_t* meta) {
    Tree free, main;
    if (!TreeOf(meta + kFreeDb, Tree::kFree, 8, &free) ||
        !TreeOf(meta + kMainDb, Tree::kMain, 0, &main)) {
      return Fail(0, "a database record of the meta page");
    }
    if (Load<uint16_t>(meta + kMainDb + kDbFlags) & kPersistentFlags) {
      return Fail(0, "flags of the main database");
    }
    trees_.push_back(free);
    trees_.push_back(main);
    // Named databases are added as the main database's leaves are read (Walk takes a
    // copy: the list grows meanwhile).
    for (size_t t = 0; t < trees_.size(); ++t) {
      if (!Walk(trees_[t])) return false;
    }
    return true;
  }

  DamagedPages problem{0, nullptr};

 private:
  bool Fail(uint64_t page, const char* what) {
    problem = {page, what};
    return false;
  }

  // Marks page as reached; false when it was before.
  bool Mark(uint64_t page) {
    uint64_t& word = seen_[page / 64];
    uint64_t bit = uint64_t(1) << (page % 64);
    if (word & bit) return false;
    word |= bit;
    return true;
  }
  bool InFile(uint64_t page) const { return page >= kMetaPages && page < pages_; }

  // A database record: root and depth agree.
  bool TreeOf(const uint8_t* record, Tree::Kind kind, unsigned keySize, Tree* out) const {
    out->root = Load<uint64_t>(record + kDbRoot);
    out->depth = Load<uint16_t>(record + kDbDepth);
    out->keySize = keySize;
    out->kind = kind;
    if (out->root == kNoPage) return out->depth == 0;
    return InFile(out->root) && out->depth >= 1 && out->depth <= kMaxDepth;
  }

  bool Walk(Tree tree) {
    if (tree.root == kNoPage) return true;
    if (!Mark(tree.root)) return Fail(tree.root, "a page reached twice");
    stack_.clear();
    stack_.push_back({tree.root, 1});
    while (!stack_.empty()) {
      auto [page, level] = stack_.back();
      stack_.pop_back();
      if (!Page(tree, page, level)) return false;
    }
    return true;
  }

  bool Page(Tree& tree, uint64_t page, unsigned level) {
    const uint8_t* p = map_ + page * pageSize_;
    const bool leaf = level == tree.depth;
    if (Load<uint64_t>(p) != page) return Fail(page, "a page whose header names another");
    if (Load<uint16_t>(p + kPageFlags) != (leaf ? kLeaf : kBranch)) {
      return Fail(page, leaf ? "a leaf that is not a leaf page" : "a branch that is not a branch page");
    }
    const size_t lower = Load<uint16_t>(p + kPageLower), upper = Load<uint16_t>(p + kPageUpper);
    if (lower < kPageHeader || (lower - kPageHeader) % 2 || lower > upper || upper > pageSize_) {
      return Fail(page, "page bounds out of order or past the page");
    }
    const size_t nodes = (lower - kPageHeader) / 2;
    // LMDB asserts two children of a branch it searches, but in the free-page database.
    if (!leaf && nodes < (tree.kind == Tree::kFree ? 1u : 2u)) {
      return Fail(page, "a branch page with too few children");
    }
    size_t used = 0;
    for (size_t i = 0; i < nodes; ++i) {
      const size_t at = Load<uint16_t>(p + kPageHeader + 2 * i);
      if (at < upper || at % 2 || at + kNodeHeader > pageSize_) {
        return Fail(page, "a node outside the page's node space");
      }
      const uint8_t* node = p + at;
      const uint16_t flags = Load<uint16_t>(node + 4);
      const size_t keySize = Load<uint16_t>(node + 6);
      if (keySize > maxKey_) return Fail(page, "a key longer than LMDB's longest");
      // An integer key has the database's size; a branch's first key may be empty.
      if (tree.keySize == kAnyIntegerSize && (keySize == 4 || keySize == 8)) {
        tree.keySize = unsigned(keySize);
      }
      if (tree.keySize && keySize != tree.keySize && (leaf || i > 0 || keySize != 0)) {
        return Fail(page, "an integer key of another size");
      }
      size_t size = kNodeHeader + keySize;
      if (!leaf) {
        if (at + size > pageSize_) return Fail(page, "a node past the end of its page");
        const uint64_t child = ChildOf(node);
        if (!InFile(child)) return Fail(page, "a child page outside the file");
        if (!Mark(child)) return Fail(child, "a page reached twice");
        stack_.push_back({child, level + 1});
      } else {
        const size_t dataSize = DataSizeOf(node);
        if (flags & kDupData) return Fail(page, "a node of duplicates");
        if (flags & kBigData) {
          if (flags != kBigData) return Fail(page, "node flags LMDB never sets");
          size += sizeof(uint64_t);
          if (at + size > pageSize_) return Fail(page, "a node past the end of its page");
          if (!Overflow(tree, Load<uint64_t>(node + kNodeHeader + keySize), dataSize)) return false;
        } else {
          size += dataSize;
          if (size > nodeMax_ || at + size > pageSize_) {
            return Fail(page, "node data past its page or larger than LMDB keeps in a page");
          }
          const uint8_t* data = node + kNodeHeader + keySize;
          if (flags == kSubData) {
            if (tree.kind != Tree::kMain || dataSize != kDbRecord) {
              return Fail(page, "a database record where none can be");
            }
            if (!Named(data)) {
              return Fail(page, "a named database's record");
            }
          } else if (flags != 0) {
            return Fail(page, "node flags LMDB never sets");
          } else if (tree.kind == Tree::kFree && !FreeList(data, dataSize)) {
            return Fail(page, "a free list");
          }
        }
      }
      used += (size + 1) & ~size_t(1);
    }
    if (used > pageSize_ - upper) return Fail(page, "nodes larger than their space");
    return true;
  }

  // The overflow pages that hold a node's data.
  bool Overflow(const Tree& tree, uint64_t first, size_t dataSize) {
    if (!InFile(first)) return Fail(first, "an overflow page outside the file");
    const uint8_t* p = map_ + first * pageSize_;
    const uint64_t count = Load<uint32_t>(p + kPageCount);
    if (Load<uint64_t>(p) != first || Load<uint16_t>(p + kPageFlags) != kOverflow) {
      return Fail(first, "an overflow page that is not one");
    }
    const uint64_t needed = (kPageHeader - 1 + uint64_t(dataSize)) / pageSize_ + 1;
    if (count < needed || count > pages_ - first) {
      return Fail(first, "an overflow run too short for its data or past the file");
    }
    for (uint64_t page = first; page < first + count; ++page) {
      if (!Mark(page)) return Fail(page, "a page reached twice");
    }
    if (tree.kind == Tree::kFree && !FreeList(p + kPageHeader, dataSize)) {
      return Fail(first, "a free list");
    }
    return true;
  }

  // An ID list: u64 count, then that many page numbers in decreasing order. LMDB may
  // reserve a record longer than the list it then holds.
  bool FreeList(const uint8_t* data, size_t size) {
    if (size < 8 || size % 8) return false;
    const uint64_t count = Load<uint64_t>(data);
    if (count > size / 8 - 1) return false;
    uint64_t previous = kNoPage;
    for (uint64_t i = 1; i <= count; ++i) {
      uint64_t page = Load<uint64_t>(data + 8 * i);
      if (!InFile(page) || page >= previous || !Mark(page)) return false;
      previous = page;
    }
    return true;
  }

  // A named database's record in the main database: its tree is walked after. The
  // engine's databases have plain or integer keys (store.h).
  bool Named(const uint8_t* record) {
    const uint16_t flags = Load<uint16_t>(record + kDbFlags);
    if (flags != 0 && flags != MDB_INTEGERKEY) return false;
    Tree tree;
    if (!TreeOf(record, Tree::kNamed, flags ? kAnyIntegerSize : 0, &tree)) return false;
    trees_.push_back(tree);
    return true;
  }

  struct Visit {
    uint64_t page;
    unsigned level;
  };

  const uint8_t* map_;
  const size_t pageSize_;
  const uint64_t pages_;  // one past the last page in use
  const size_t maxKey_;
  const size_t nodeMax_;
  std::vector<uint64_t> seen_;
  std::vector<Tree> trees_;
  std::vector<Visit> stack_;
};

}  // namespace

bool CheckPages(MDB_txn* txn, DamagedPages* problem) {
  MDB_env* env = mdb_txn_env(txn);
  MDB_envinfo info;
  MDB_stat st;
  if (mdb_env_info(env, &info) != 0 || mdb_env_stat(env, &st) != 0) {
    *problem = {0, "the environment cannot be read"};
    return false;
  }
  const auto* map = static_cast<const uint8_t*>(MapOf(env));
  if (!map) {
    *problem = {0, "the environment's map cannot be found"};
    return false;
  }
  const size_t pageSize = st.ms_psize;
  // The meta page the transaction was begun from: a writer takes the last transaction
  // id from the lock file and the meta page of its parity (not the one with the larger
  // id, which a damaged id could make the other), and that page must carry that id.
  const uint64_t last = uint64_t(mdb_txn_id(txn)) - 1;
  const uint8_t* meta = map + (last & 1) * pageSize + kPageHeader;
  const uint64_t pages = Load<uint64_t>(meta + kLastPage) + 1;
  if (Load<uint64_t>(meta + kTxnId) != last ||
      Load<uint32_t>(meta + kFreeDb) != pageSize || pages < kMetaPages ||
      pages > info.me_mapsize / pageSize) {
    *problem = {0, "a meta page that is not the transaction's"};
    return false;
  }
  Checker checker(map, pageSize, pages, unsigned(mdb_env_get_maxkeysize(env)));
  if (checker.Run(meta)) return true;
  *problem = checker.problem;
  return false;
}

void CheckPagesNow(MDB_txn* txn) {
  auto* state = static_cast<PageCheckState*>(mdb_env_get_userctx(mdb_txn_env(txn)));
  DamagedPages problem{0, nullptr};
  bool sound;
  try {
    sound = CheckPages(txn, &problem);
  } catch (const MemoryFault& f) {
    // A page the file no longer holds (cut while mapped): nothing of LMDB's is on the
    // stack, so the transaction can still be aborted.
    FaultHandled();
    throw DamagedPages{0, "a page the file does not hold"};
  }
  if (!sound) throw problem;
  if (state) state->checked.store(true, std::memory_order_release);
}

}  // namespace wbtrv
