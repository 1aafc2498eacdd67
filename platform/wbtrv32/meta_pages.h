// What LMDB's two meta pages must say before a file is mapped. LMDB trusts them: a file
// shorter than the last page they name is mapped past its end, and the first touch of a
// page that is not there kills the process with SIGBUS (in mdb_dbi_open, say).
//
// Layout (LMDB 0.9 on a 64-bit system): page 0 and page 1 each start with a 16-byte page
// header, then the meta, all integers in the machine's order (little-endian here):
//   +0   u32 magic 0xBEEFC0DE        +4   u32 data version (1)
//   +8   fixed map address           +16  u64 map size
//   +24  the free-page database: u32 page size, u16 flags, u16 depth, u64 branch, leaf
//        and overflow pages, u64 entries, u64 root page (+64)
//   +72  the main database, the same fields (root page at +112)
//   +120 u64 last page used          +128 u64 transaction id
// Page 1 starts at the page size that page 0 gives. LMDB reads the file through the meta
// with the larger transaction id.
#pragma once

namespace wbtrv {

enum class MetaPages {
  kFine,
  kNotLmdb,  // no LMDB meta page at the start (or another data version)
  kDamaged,  // cut short, or meta pages that contradict themselves or each other
};

// Reads the meta pages of the file open at fd, then its size (which only grows while
// others write, so a newer meta read first is still covered).
MetaPages CheckMetaPages(int fd);

}  // namespace wbtrv
