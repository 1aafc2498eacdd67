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
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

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

 private:
  int TryLock(uint32_t handle, uint32_t pos);
  int fd_;
  std::mutex mu_;
  std::condition_variable released_;
  std::map<uint32_t, uint32_t> owner_;  // position -> handle id
};

}  // namespace wbtrv
