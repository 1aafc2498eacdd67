// Record locks. A handle takes a single-record lock (bias +100 wait, +200 no wait) or
// multiple-record locks (+300, +400) on the record a get or step reads; a record locked
// by another handle refuses such a read and Update and Delete with 84. Locks belong to
// their handle and end with it (Close, Reset, Stop, or the end of the process).
//
// Within the process the table below decides; between processes every locked record
// also holds an open-file-description lock on the byte kRecordLockBase + position of the
// data file, far beyond the data and the share and transaction bytes of store.cpp.
// Waiting (+100, +300) polls for at most kLockWait and then answers 84, so that two
// handles waiting for each other on one thread never hang it.
//
// While a transaction of this process holds the file, no other process keeps a record
// lock past the call that took it: its locked reads and its writes see the transaction
// and let go with 85. So the locks other processes hold then are at most those they
// held when the transaction took the file (NoteForeignLocks takes their census), and a
// write of the transaction is refused for another process's lock only on those records,
// looked at again when written (CheckFree): the transaction's writes need no lock of
// their own, and most need no call of the kernel.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace wbtrv {

constexpr auto kLockWait = std::chrono::seconds(5);

class RecordLocks {
 public:
  explicit RecordLocks(int fd) : fd_(fd) {}
  // Locks pos for handle. Status 0, or 84 when another handle (here or in another
  // process) holds it, after waiting up to kLockWait when wait is set.
  int Lock(uint32_t handle, uint32_t pos, bool wait);
  void Unlock(uint32_t handle, uint32_t pos);
  // Whether a handle other than this one holds pos.
  bool HeldByOther(uint32_t handle, uint32_t pos);

  // For a write of the transaction that holds the file (between NoteForeignLocks and
  // ForgetForeignLocks): 0 when neither another handle of this process nor another
  // process holds pos, else 84. Takes no lock.
  int CheckFree(uint32_t handle, uint32_t pos);
  // Called once this process's transaction holds the file, resp. when it lets go.
  void NoteForeignLocks();
  void ForgetForeignLocks();

 private:
  int TryLock(uint32_t handle, uint32_t pos);
  bool MaybeForeign(uint32_t pos) const;
  int fd_;
  std::mutex mu_;
  std::condition_variable released_;
  std::map<uint32_t, uint32_t> owner_;  // position -> handle id
  // The census: ranges of positions other processes held locked, sorted, apart; when
  // it could not be taken (too many ranges), every position counts as in it.
  struct Range {
    uint32_t first, last;
  };
  std::vector<Range> foreign_;
  bool censusTaken_ = false;
};

}  // namespace wbtrv
