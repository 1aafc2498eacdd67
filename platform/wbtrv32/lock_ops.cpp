// Record locks for reads that carry a lock bias (the lock first, then the read again
// under it), the short lock a write takes on its record, and Unlock (27).
#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/wbtrv32/bytes.h"
#include "platform/wbtrv32/handles.h"
#include "platform/wbtrv32/request.h"

namespace wbtrv {
namespace {

bool Holds(const Handle& h, uint32_t pos) {
  return h.singleLock == pos ||
         std::find(h.multiLocks.begin(), h.multiLocks.end(), pos) != h.multiLocks.end();
}

// Lets go of pos in the file's lock table unless the handle still holds it by its other
// kind of lock: one record can carry the handle's single lock and a multiple one.
void Drop(Handle& h, uint32_t pos) {
  if (!Holds(h, pos)) h.file->locks().Unlock(h.id, pos);
}

constexpr auto kTransactionPoll = std::chrono::milliseconds(2);

bool IsSingle(int bias) {
  return bias == BTR_BIAS_SINGLE_WAIT || bias == BTR_BIAS_SINGLE_NOWAIT;
}

// Records the locks a read took: the handle's single lock moves to the last one, or
// they join its multiple locks.
void KeepLocks(Handle& h, const std::vector<uint32_t>& locked, int bias) {
  if (locked.empty()) return;
  if (IsSingle(bias)) {
    const uint32_t previous = h.singleLock;
    h.singleLock = locked.back();
    if (previous && previous != h.singleLock) Drop(h, previous);
    return;
  }
  for (uint32_t pos : locked) {
    if (std::find(h.multiLocks.begin(), h.multiLocks.end(), pos) == h.multiLocks.end()) {
      h.multiLocks.push_back(pos);
    }
  }
}

// What a read changes and must be put back before it runs again: the request (its
// flags and the input bytes of its buffers) and the handle's currency.
class ReadInput {
 public:
  ReadInput(const Request& r, const Handle& h, size_t dataInput)
      : request_(r),
        currency_(h.cur),
        data_(r.data, r.data + std::min<size_t>(dataInput, r.dataCap)),
        key_(r.key, r.key + r.keyCap) {}
  void Restore(Request& r, Handle& h) const {
    r = request_;
    h.cur = currency_;
    std::copy(data_.begin(), data_.end(), r.data);
    std::copy(key_.begin(), key_.end(), r.key);
  }

 private:
  Request request_;
  Currency currency_;
  std::vector<uint8_t> data_, key_;
};

// 0 once no transaction of another client holds the file, else 85: at once, or after
// kLockWait with wait.
int WaitForTransactions(Handle& h, bool wait) {
  const auto deadline = std::chrono::steady_clock::now() + kLockWait;
  while (h.file->TransactionOfOther(h.client)) {
    if (!wait || std::chrono::steady_clock::now() >= deadline) return BTR_STATUS_FILE_IN_USE;
    std::this_thread::sleep_for(kTransactionPoll);
  }
  return 0;
}

// Gives up after this many reads that each landed on other records than the last: the
// records keep changing under it.
constexpr int kLockedReadAttempts = 16;

}  // namespace

int LockedRead(Request& r, Handle& h, size_t dataInput, LockableRead read) {
  // Without a bias nothing is locked, so nothing collects the positions (a plain Get
  // Next then costs no allocation).
  if (r.bias == 0) return read(r, h, nullptr);
  std::vector<uint32_t> want;
  const ReadInput input(r, h, dataInput);
  const bool wait = r.bias == BTR_BIAS_SINGLE_WAIT || r.bias == BTR_BIAS_MULTI_WAIT;
  int status = read(r, h, &want);
  for (int attempt = 0;; ++attempt) {
    if (IsSingle(r.bias) && want.size() > 1) want.erase(want.begin(), want.end() - 1);
    if (want.empty()) return status;
    // Lock in reply order, up to the first record another handle holds.
    std::vector<uint32_t> locked, taken;
    int lock = 0;
    for (uint32_t pos : want) {
      bool held = Holds(h, pos);
      if ((lock = h.file->locks().Lock(h.id, pos, wait)) != 0) break;
      locked.push_back(pos);
      if (!held) taken.push_back(pos);
    }
    // Nothing locked: the read stands as it was, with the 84.
    if (locked.empty()) return lock;
    // Another client's transaction holding the file would change the records at its
    // End, locks or not (its writes took their locks only for their calls): 85, after
    // waiting for it with a waiting bias.
    if (int busy = WaitForTransactions(h, wait)) {
      for (uint32_t pos : taken) h.file->locks().Unlock(h.id, pos);
      return busy;
    }
    // Under the locks no writer changes these records any more, and every writer that
    // got to one before has committed: read again, from where the first read started.
    input.Restore(r, h);
    std::vector<uint32_t> again;
    status = read(r, h, &again);
    if (IsSingle(r.bias) && again.size() > 1) again.erase(again.begin(), again.end() - 1);
    if (again.size() >= locked.size() && std::equal(locked.begin(), locked.end(), again.begin())) {
      KeepLocks(h, locked, r.bias);
      return lock ? lock : status;
    }
    // The read now lands elsewhere: the record went, or its key moved. Let go and try
    // on what it lands on now.
    for (uint32_t pos : taken) h.file->locks().Unlock(h.id, pos);
    if (attempt + 1 == kLockedReadAttempts) return BTR_STATUS_RECORD_IN_USE;
    want = std::move(again);
  }
}

int PositionedRecord(const Handle& h, int status, std::vector<uint32_t>* positions) {
  if (positions && (status == 0 || status == BTR_STATUS_DATA_BUFFER_LENGTH) &&
      h.cur.physical == Currency::kOn) {
    positions->push_back(h.cur.pos);
  }
  return status;
}

int WriteLock::Take(Handle& h) {
  if (h.cur.physical != Currency::kOn || Holds(h, h.cur.pos)) return 0;
  if (h.file->locks().Lock(h.id, h.cur.pos, false) != 0) return BTR_STATUS_RECORD_IN_USE;
  handle_ = &h;
  pos_ = h.cur.pos;
  return 0;
}

int WriteLock::Check(Handle& h) {
  if (h.cur.physical != Currency::kOn || Holds(h, h.cur.pos)) return 0;
  return h.file->locks().CheckFree(h.id, h.cur.pos);
}

WriteLock::~WriteLock() {
  if (handle_ && !Holds(*handle_, pos_)) handle_->file->locks().Unlock(handle_->id, pos_);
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
