/*
 * Guards an inner pointer list with a mutex: Add, Remove and Clear each lock for one call, while
 * LockList returns the list with the mutex held until UnlockList.
 */
#include "platform/rtl/lists.h"

#include "platform/rtl/exceptions.h"

namespace btrv::rtl {

void RaiseListIndexError(int Index) {
  throw EListError(ListIndexErrorMessage(Index));
}

void RaiseListError(const std::string& Message) {
  throw EListError(Message);
}

TList* TThreadList::LockList() {
  mutex_.lock();
  return &list_;
}

void TThreadList::UnlockList() {
  mutex_.unlock();
}

void TThreadList::Add(void* Item) {
  std::lock_guard<std::mutex> lock(mutex_);
  // dupAccept skips the linear search; otherwise an Item already present never reaches list_.Add.
  if (duplicates_ != dupAccept && list_.IndexOf(Item) >= 0) {
    if (duplicates_ == dupError) RaiseListError("Duplicates not allowed");
    return;
  }
  list_.Add(Item);
}

void TThreadList::Remove(void* Item) {
  std::lock_guard<std::mutex> lock(mutex_);
  list_.Remove(Item);
}

void TThreadList::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  list_.Clear();
}

}  // namespace btrv::rtl
