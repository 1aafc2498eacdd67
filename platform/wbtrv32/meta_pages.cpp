/*
 * Decides from the two meta pages and the file's size whether LMDB may map a file. ReadMeta judges
 * one meta page by itself. CheckMetaPages reads page 0 first, since its page size tells where page
 * 1 starts, then holds the newer meta against the size from fstat.
 */
#include "platform/wbtrv32/meta_pages.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "platform/wbtrv32/bytes.h"

namespace wbtrv {
namespace {

constexpr size_t kPageHeader = 16;
constexpr size_t kMagic = 0, kVersion = 4, kPageSize = 24, kFreeRoot = 64, kMainRoot = 112,
                 kLastPage = 120, kTxnId = 128, kMetaSize = 136;
constexpr uint32_t kLmdbMagic = 0xBEEFC0DE;
constexpr uint32_t kDataVersion = 1;
constexpr uint64_t kNoPage = ~uint64_t(0);
constexpr uint32_t kMinPageSize = 512, kMaxPageSize = 65536;

struct Meta {
  uint32_t pageSize = 0;
  uint64_t lastPage = 0, txnId = 0;
};

MetaPages ReadMeta(int fd, off_t at, Meta* m) {
  uint8_t b[kPageHeader + kMetaSize];
  ssize_t n = pread(fd, b, sizeof b, at);
  const uint8_t* p = b + kPageHeader;
  // Fewer than 20 bytes, which covers an empty file (0) and a failed read (-1), count as a foreign
  // file; once the magic is there, a short read counts as damage.
  if (n < ssize_t(kPageHeader + kVersion) || LoadLe32(p + kMagic) != kLmdbMagic) {
    return MetaPages::kNotLmdb;
  }
  if (n != ssize_t(sizeof b)) return MetaPages::kDamaged;  // a meta page cut short
  if (LoadLe32(p + kVersion) != kDataVersion) return MetaPages::kNotLmdb;
  m->pageSize = LoadLe32(p + kPageSize);
  m->lastPage = LoadLe64(p + kLastPage);
  m->txnId = LoadLe64(p + kTxnId);
  // Zero passes this test and is caught by the minimum below.
  bool pow2 = (m->pageSize & (m->pageSize - 1)) == 0;
  if (!pow2 || m->pageSize < kMinPageSize || m->pageSize > kMaxPageSize || m->lastPage < 1) {
    return MetaPages::kDamaged;
  }
  // Pages 0 and 1 are the meta pages; a root is a page in use, or none.
  for (size_t root : {kFreeRoot, kMainRoot}) {
    uint64_t page = LoadLe64(p + root);
    if (page != kNoPage && (page < 2 || page > m->lastPage)) return MetaPages::kDamaged;
  }
  return MetaPages::kFine;
}

}  // namespace

MetaPages CheckMetaPages(int fd) {
  Meta first, second;
  if (MetaPages r = ReadMeta(fd, 0, &first); r != MetaPages::kFine) return r;
  // Page 0 has already shown the file to be LMDB's, so a foreign page 1 is damage too.
  if (ReadMeta(fd, off_t(first.pageSize), &second) != MetaPages::kFine ||
      second.pageSize != first.pageSize) {
    return MetaPages::kDamaged;
  }
  const Meta& used = first.txnId < second.txnId ? second : first;  // as LMDB picks
  struct stat st;
  if (fstat(fd, &st) != 0) return MetaPages::kDamaged;
  // Pages count from 0: ten whole pages allow a last page of 9, and a partial page at the end is
  // not counted.
  uint64_t pages = uint64_t(st.st_size) / used.pageSize;
  return used.lastPage < pages ? MetaPages::kFine : MetaPages::kDamaged;
}

}  // namespace wbtrv
