// Taking record locks after reads that carry a lock bias, refusing writes to records
// locked by other handles, and Unlock (27).
#include <algorithm>
#include <vector>

#include "platform/wbtrv32/bytes.h"
#include "platform/wbtrv32/handles.h"
#include "platform/wbtrv32/request.h"

namespace wbtrv {
namespace {

// Lets go of pos in the file's lock table unless the handle still holds it by its other
// kind of lock: one record can carry the handle's single lock and a multiple one.
void Drop(Handle& h, uint32_t pos) {
  bool held = h.singleLock == pos ||
              std::find(h.multiLocks.begin(), h.multiLocks.end(), pos) != h.multiLocks.end();
  if (!held) h.file->locks().Unlock(h.id, pos);
}

bool IsSingle(int bias) {
  return bias == BTR_BIAS_SINGLE_WAIT || bias == BTR_BIAS_SINGLE_NOWAIT;
}

// Takes the lock bias asks for on pos: the handle's single lock moves there, or pos
// joins its multiple locks.
int LockPosition(Handle& h, uint32_t pos, int bias) {
  bool wait = bias == BTR_BIAS_SINGLE_WAIT || bias == BTR_BIAS_MULTI_WAIT;
  if (int status = h.file->locks().Lock(h.id, pos, wait)) return status;
  if (IsSingle(bias)) {
    const uint32_t previous = h.singleLock;
    h.singleLock = pos;
    if (previous && previous != pos) Drop(h, previous);
  } else if (std::find(h.multiLocks.begin(), h.multiLocks.end(), pos) == h.multiLocks.end()) {
    h.multiLocks.push_back(pos);
  }
  return 0;
}

}  // namespace

int LockAfterRead(Request& r, Handle& h) {
  if (r.bias == 0 || h.cur.physical != Currency::kOn) return 0;
  return LockPosition(h, h.cur.pos, r.bias);
}

int LockReplied(Request& r, Handle& h, const std::vector<uint32_t>& positions) {
  if (r.bias == 0 || positions.empty()) return 0;
  if (IsSingle(r.bias)) return LockPosition(h, positions.back(), r.bias);
  for (uint32_t pos : positions) {
    if (int status = LockPosition(h, pos, r.bias)) return status;
  }
  return 0;
}

int CheckWriteLock(const Handle& h) {
  if (h.cur.physical != Currency::kOn) return 0;
  return h.file->locks().HeldByOther(h.id, h.cur.pos) ? int(BTR_STATUS_RECORD_IN_USE) : 0;
}

void AfterWriteLocks(Handle& h, uint32_t pos, bool deleted) {
  if (h.singleLock == pos) h.singleLock = 0;
  if (deleted) {
    auto it = std::find(h.multiLocks.begin(), h.multiLocks.end(), pos);
    if (it != h.multiLocks.end()) h.multiLocks.erase(it);
  }
  Drop(h, pos);
}

void ReleaseLocks(Handle& h) {
  RecordLocks& locks = h.file->locks();
  if (h.singleLock) locks.Unlock(h.id, h.singleLock);
  for (uint32_t pos : h.multiLocks) locks.Unlock(h.id, pos);
  h.singleLock = 0;
  h.multiLocks.clear();
}

int OpUnlock(Request& r, Handle& h) {
  switch (r.keyNum) {
    case 0: {
      const uint32_t previous = h.singleLock;
      h.singleLock = 0;
      if (previous) Drop(h, previous);
      return 0;
    }
    case -1: {
      if (r.dataCap < 4) return BTR_STATUS_DATA_BUFFER_LENGTH;
      uint32_t pos = LoadLe32(r.data);
      auto it = std::find(h.multiLocks.begin(), h.multiLocks.end(), pos);
      if (it == h.multiLocks.end()) return BTR_STATUS_LOCK_ERROR;
      h.multiLocks.erase(it);
      Drop(h, pos);
      return 0;
    }
    case -2: {
      std::vector<uint32_t> released;
      released.swap(h.multiLocks);
      for (uint32_t pos : released) Drop(h, pos);
      return 0;
    }
    default:
      return BTR_STATUS_INVALID_KEY_NUMBER;
  }
}

}  // namespace wbtrv
