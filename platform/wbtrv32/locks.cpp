/*
 * Arbitrates record locks between handles sharing one file descriptor and between separate open
 * descriptions of the file. The owner_ map settles the first case and is asked before the kernel,
 * whose byte locks settle the second; mu_ keeps the two in step. During a transaction, a census of
 * foreign locks lets CheckFree skip the kernel for positions outside it.
 */
#include "platform/wbtrv32/locks.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "platform/wbtrv32/wbtrv32.h"

namespace wbtrv {
namespace {

constexpr off_t kRecordLockBase = (off_t(1) << 62) + 16;
constexpr auto kPoll = std::chrono::milliseconds(2);
constexpr uint64_t kLastPosition = UINT32_MAX;
// Beyond this many ranges the census gives up: every write then asks the kernel.
constexpr size_t kMaxForeignRanges = 256;

bool ByteLock(int fd, uint32_t pos, short type, int cmd) {
  // The zeroed structure matters: open-file-description commands require l_pid to be 0.
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = kRecordLockBase + off_t(pos);
  fl.l_len = 1;
  // A successful F_OFD_GETLK only means the question was answered; the byte is free when the type
  // comes back as F_UNLCK.
  return fcntl(fd, cmd, &fl) == 0 && (cmd != F_OFD_GETLK || fl.l_type == F_UNLCK);
}

// Adds to out the ranges of positions from first to last that other open file
// descriptions lock, as the kernel reports them (one conflicting lock per question, so
// the range is split around each one found). False when there are more than limit.
template <class Range>
bool ForeignRanges(int fd, uint64_t first, uint64_t last, std::vector<Range>& out,
                   size_t limit) {
  std::vector<std::pair<uint64_t, uint64_t>> todo{{first, last}};
  while (!todo.empty()) {
    auto [lo, hi] = todo.back();
    todo.pop_back();
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = kRecordLockBase + off_t(lo);
    fl.l_len = off_t(hi - lo + 1);
    if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
    if (fl.l_type == F_UNLCK) continue;
    const off_t start = fl.l_start - kRecordLockBase;
    // The kernel reports the whole conflicting lock, which may reach past the range asked about,
    // so it is clipped to lo and hi. A length of 0 means it runs without end.
    const uint64_t from = std::max<off_t>(start, off_t(lo));
    const uint64_t to = fl.l_len == 0 ? hi : std::min<uint64_t>(hi, uint64_t(start + fl.l_len - 1));
    if (from > to || out.size() == limit) return false;
    out.push_back({uint32_t(from), uint32_t(to)});
    // With 100 to 109 found locked in 0 to 500, the parts 0 to 99 and 110 to 500 are still to be
    // asked.
    if (from > lo) todo.emplace_back(lo, from - 1);
    if (to < hi) todo.emplace_back(to + 1, hi);
  }
  return true;
}

}  // namespace

int RecordLocks::TryLock(uint32_t handle, uint32_t pos) {
  auto it = owner_.find(pos);
  // Locks are not counted: a handle may lock a position again, but one Unlock frees it.
  if (it != owner_.end()) return it->second == handle ? 0 : int(BTR_STATUS_RECORD_IN_USE);
  if (!ByteLock(fd_, pos, F_WRLCK, F_OFD_SETLK)) return BTR_STATUS_RECORD_IN_USE;
  owner_[pos] = handle;
  return 0;
}

int RecordLocks::Lock(uint32_t handle, uint32_t pos, bool wait) {
  auto deadline = std::chrono::steady_clock::now() + kLockWait;
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    int status = TryLock(handle, pos);
    if (status == 0 || !wait || std::chrono::steady_clock::now() >= deadline) return status;
    // Woken by a release here; another process's release shows at the next poll.
    released_.wait_for(lock, kPoll);
  }
}

void RecordLocks::Unlock(uint32_t handle, uint32_t pos) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = owner_.find(pos);
  if (it == owner_.end() || it->second != handle) return;
  owner_.erase(it);
  ByteLock(fd_, pos, F_UNLCK, F_OFD_SETLK);
  released_.notify_all();
}

bool RecordLocks::HeldByOther(uint32_t handle, uint32_t pos) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = owner_.find(pos);
  // The map must answer first, since the kernel sees no conflict with a lock held through fd_
  // itself.
  if (it != owner_.end()) return it->second != handle;
  return !ByteLock(fd_, pos, F_WRLCK, F_OFD_GETLK);
}

int RecordLocks::CheckFree(uint32_t handle, uint32_t pos) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = owner_.find(pos);
  if (it != owner_.end()) return it->second == handle ? 0 : int(BTR_STATUS_RECORD_IN_USE);
  if (!MaybeForeign(pos)) return 0;
  return ByteLock(fd_, pos, F_WRLCK, F_OFD_GETLK) ? 0 : int(BTR_STATUS_RECORD_IN_USE);
}

bool RecordLocks::MaybeForeign(uint32_t pos) const {
  if (!censusTaken_) return true;
  // Finds the last range starting at or before pos. With ranges 10 to 12 and 20 to 20, 11 is
  // inside the first and 15 is in neither.
  auto it = std::upper_bound(foreign_.begin(), foreign_.end(), pos,
                             [](uint32_t p, const Range& r) { return p < r.first; });
  return it != foreign_.begin() && pos <= std::prev(it)->last;
}

void RecordLocks::NoteForeignLocks() {
  std::lock_guard<std::mutex> lock(mu_);
  foreign_.clear();
  censusTaken_ = ForeignRanges(fd_, 0, kLastPosition, foreign_, kMaxForeignRanges);
  if (!censusTaken_) {
    foreign_.clear();
    return;
  }
  // Splitting finds ranges out of order, and the binary search in MaybeForeign needs them sorted.
  std::sort(foreign_.begin(), foreign_.end(),
            [](const Range& a, const Range& b) { return a.first < b.first; });
}

void RecordLocks::ForgetForeignLocks() {
  std::lock_guard<std::mutex> lock(mu_);
  foreign_.clear();
  // Without a census MaybeForeign answers true, so CheckFree goes back to asking the kernel.
  censusTaken_ = false;
}

}  // namespace wbtrv
