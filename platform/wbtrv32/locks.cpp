#include "platform/wbtrv32/locks.h"

#include <fcntl.h>
#include <unistd.h>

#include <thread>

#include "platform/wbtrv32/wbtrv32.h"

namespace wbtrv {
namespace {

constexpr off_t kRecordLockBase = (off_t(1) << 62) + 16;
constexpr auto kPoll = std::chrono::milliseconds(2);

bool ByteLock(int fd, uint32_t pos, short type, int cmd) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = kRecordLockBase + off_t(pos);
  fl.l_len = 1;
  return fcntl(fd, cmd, &fl) == 0 && (cmd != F_OFD_GETLK || fl.l_type == F_UNLCK);
}

}  // namespace

int RecordLocks::TryLock(uint32_t handle, uint32_t pos) {
  auto it = owner_.find(pos);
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
  if (it != owner_.end()) return it->second != handle;
  return !ByteLock(fd_, pos, F_WRLCK, F_OFD_GETLK);
}

}  // namespace wbtrv
