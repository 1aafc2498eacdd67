// The check of a file's pages before LMDB writes to it.
//
// LMDB's write code trusts the pages it copies and changes: a page header whose bounds
// lie past the page makes it copy past its page buffers (mdb_page_copy), node sizes that
// do not fit make it move bytes past them (mdb_node_del, mdb_page_split), a free list
// that names pages in use or outside the file makes it give one page to two places, and
// page numbers that lead back up the tree send its walks round. No signal guard can stop
// a write into the heap, so the pages are checked before LMDB modifies anything.
//
// What is checked: every page LMDB can reach from the roots of the write transaction,
// once per environment, before the first change (CheckPagesBeforeWrite, through the
// wrappers of checked_write.h):
//   - the meta page the transaction was begun from (the one of the parity of the last
//     transaction id, as LMDB's writers pick it, carrying that id),
//     the page size of the environment, roots inside the file or none (with depth 0),
//     depths of at most kMaxDepth, the main database without flags;
//   - every page of the free-page database, the main database and every named database
//     whose record the main database holds: the page number in its header is the one it
//     was reached by; branch pages above the database's depth and leaf pages at it
//     (nothing deeper, so no cycle), a branch with the two children LMDB asserts (one
//     in the free-page database); lower and upper bounds ordered inside the page;
//     every node offset inside the page above the pointer array; every node, with its
//     key and its data (or its overflow page number), inside the page, the nodes no
//     larger in sum than the space they occupy, keys no longer than LMDB's maximum and
//     data kept in the page no larger than LMDB keeps there; node flags LMDB's for that
//     database (a named database's record in the main database, 48 bytes; elsewhere
//     plain or overflow data, never duplicates); named databases with plain or integer
//     keys only (the engine's), the keys of an integer-keyed one all of one size, 4 or 8
//     bytes (LMDB picks its comparison by the size of one key and reads that many bytes
//     of every other);
//   - child and overflow page numbers inside the last page the meta page names and past
//     the two meta pages; each overflow run's first page an overflow page with its own
//     number and enough pages for its value, all inside the file;
//   - the free-page database's records: each an ID list whose count fits the record's
//     size, pages in strictly decreasing order, inside the file and past the meta pages;
//   - no page reached twice: not by two parents, not as a tree page and an overflow page
//     or a free page, not in two free lists.
// Only the page and node structure is looked at, not the records' bytes (the engine
// checks what it reads itself) nor the order of keys across pages.
//
// Why that is enough: LMDB never modifies a page of the map in place (the engine does
// not use MDB_WRITEMAP); a write transaction reads and copies pages reachable from its
// roots, and writes only copies and pages it allocates, whose contents it makes itself.
// Pages a transaction of LMDB wrote are sound, so once the reachable pages are sound
// they stay sound for as long as only LMDB writes the file (here and in every other
// process, each of which checks before its own first write): the check runs once per
// environment, and later writes cost one load of a flag. The walk visits each page at
// most once, so it ends, and costs one read of every tree page's header and nodes (and
// of the first page of each overflow run) of the file.
//
// Not covered: a file changed behind LMDB's back while this process has it open (a copy
// over it, a cut): the fault guard covers what that does to reads, and a write that
// meets it may still copy damaged pages.
#pragma once

#include <lmdb.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace wbtrv {

// Thrown by CheckPagesBeforeWrite when a page is damaged; FileEnv::Write answers 2 and
// the file answers 2 until it is closed.
struct DamagedPages {
  uint64_t page;
  const char* what;
};

// Per environment (LMDB's user context): whether its pages were checked.
struct PageCheckState {
  std::atomic<bool> checked{false};
};

// The deepest tree LMDB's cursors can walk.
constexpr unsigned kMaxDepth = 32;

// Checks the pages of the file of txn, a write transaction that has changed nothing yet.
// Returns true when they are sound; else fills *problem.
bool CheckPages(MDB_txn* txn, DamagedPages* problem);

// Whether the environment of txn has had its pages checked.
inline bool PagesChecked(MDB_txn* txn) {
  auto* state = static_cast<PageCheckState*>(mdb_env_get_userctx(mdb_txn_env(txn)));
  return state && state->checked.load(std::memory_order_acquire);
}

// Checks the pages of txn's file and remembers that they are sound. Throws DamagedPages;
// a memory fault inside the check (a page cut off) counts as damage.
void CheckPagesNow(MDB_txn* txn);

// Before each LMDB write call: checks the pages the first time in the environment's
// life (an environment without a PageCheckState is checked every time).
inline void CheckPagesBeforeWrite(MDB_txn* txn) {
  if (!PagesChecked(txn)) CheckPagesNow(txn);
}

}  // namespace wbtrv
