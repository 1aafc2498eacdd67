// Pointer lists and the thread-safe list.
//
// TList keeps untyped pointers in insertion order and does not own them; TListT<T> is
// the same container for any copyable element type (typically a typed pointer), so
// callers need no casts. Index checks are always on: an index outside 0..Count-1
// raises EListError "List index out of bounds (N)" with the offending index, and the
// list is left unchanged.
//
// Neither list is thread-safe; TThreadList wraps a TList with a mutex.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/rtl/object.h"

namespace btrv::rtl {

// How a list that refuses duplicates treats one (TStringList, TThreadList).
enum TDuplicates { dupIgnore = 0, dupAccept = 1, dupError = 2 };

// Raises EListError "List index out of bounds (Index)".
[[noreturn]] void RaiseListIndexError(int Index);
// Raises EListError with the given message (the list's other errors).
[[noreturn]] void RaiseListError(const std::string& Message);

// A list of values of type T. Positions count from 0.
template <typename T>
class TListT {
 public:
  // Returns a negative number, zero or a positive number as A sorts before, with or
  // after B.
  using TListSortCompare = std::function<int(const T& A, const T& B)>;

  TListT() = default;
  virtual ~TListT() = default;

  int GetCount() const { return static_cast<int>(items_.size()); }
  // Growing pads with value-initialised elements (nullptr for pointers); shrinking
  // drops the tail. A negative count raises EListError "List count out of bounds (N)".
  void SetCount(int NewCount) {
    if (NewCount < 0) RaiseListError("List count out of bounds (" + std::to_string(NewCount) + ")");
    items_.resize(static_cast<std::size_t>(NewCount));
  }
  int GetCapacity() const { return static_cast<int>(items_.capacity()); }
  void SetCapacity(int NewCapacity) {
    if (NewCapacity < GetCount())
      RaiseListError("List capacity out of bounds (" + std::to_string(NewCapacity) + ")");
    items_.reserve(static_cast<std::size_t>(NewCapacity));
  }

  const T& GetItems(int Index) const { return items_[Checked(Index)]; }
  void SetItems(int Index, const T& Item) { items_[Checked(Index)] = Item; }
  const T& operator[](int Index) const { return GetItems(Index); }

  // Appends Item and returns its position.
  int Add(const T& Item) {
    items_.push_back(Item);
    return GetCount() - 1;
  }
  // Inserts before position Index; Index may equal Count (append).
  void Insert(int Index, const T& Item) {
    if (Index < 0 || Index > GetCount()) RaiseListIndexError(Index);
    items_.insert(items_.begin() + Index, Item);
  }
  void Delete(int Index) { items_.erase(items_.begin() + Checked(Index)); }
  // Removes the first occurrence of Item; returns its former position or -1.
  int Remove(const T& Item) {
    int index = IndexOf(Item);
    if (index >= 0) Delete(index);
    return index;
  }
  // Removes the first occurrence of Item and returns it, or a value-initialised T
  // (nullptr) when the list does not hold it.
  T Extract(const T& Item) {
    int index = IndexOf(Item);
    if (index < 0) return T{};
    T result = items_[static_cast<std::size_t>(index)];
    Delete(index);
    return result;
  }
  int IndexOf(const T& Item) const {
    auto it = std::find(items_.begin(), items_.end(), Item);
    return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
  }
  void Clear() { items_.clear(); }
  void Exchange(int Index1, int Index2) {
    std::swap(items_[Checked(Index1)], items_[Checked(Index2)]);
  }
  // Moves the element at CurIndex so that it ends at NewIndex.
  void Move(int CurIndex, int NewIndex) {
    if (CurIndex == NewIndex) return;
    T item = items_[Checked(CurIndex)];
    Checked(NewIndex);
    items_.erase(items_.begin() + CurIndex);
    items_.insert(items_.begin() + NewIndex, item);
  }
  // Drops every value-initialised element (nil pointers).
  void Pack() { std::erase(items_, T{}); }
  const T& First() const { return GetItems(0); }
  const T& Last() const { return GetItems(GetCount() - 1); }

  // Sorts with Compare. The sort is stable, so equal elements keep their order (the
  // framework does not promise that; relying on it is harmless).
  void Sort(const TListSortCompare& Compare) {
    std::stable_sort(items_.begin(), items_.end(),
                     [&](const T& a, const T& b) { return Compare(a, b) < 0; });
  }

  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  std::size_t Checked(int Index) const {
    if (Index < 0 || Index >= GetCount()) RaiseListIndexError(Index);
    return static_cast<std::size_t>(Index);
  }

  std::vector<T> items_;
};

// The framework's list of untyped pointers.
class TList : public TObject, public TListT<void*> {
 public:
  std::string ClassName() const override { return "TList"; }
};

// A TList guarded by a mutex. LockList returns the inner list with the mutex held;
// every LockList must be paired with UnlockList (TThreadListLock does it for a
// scope). Add, Remove and Clear lock for their own duration. Not recursive: calling
// Add while holding LockList on the same thread deadlocks.
class TThreadList : public TObject {
 public:
  TThreadList() = default;
  std::string ClassName() const override { return "TThreadList"; }

  TList* LockList();
  void UnlockList();

  // Adds Item; when the list already holds it, Duplicates decides: dupIgnore (the
  // default) does nothing, dupAccept adds it again, dupError raises EListError
  // "Duplicates not allowed".
  void Add(void* Item);
  void Remove(void* Item);
  void Clear();

  TDuplicates GetDuplicates() const { return duplicates_; }
  void SetDuplicates(TDuplicates Value) { duplicates_ = Value; }

 private:
  std::mutex mutex_;
  TList list_;
  TDuplicates duplicates_ = dupIgnore;
};

// Holds a TThreadList locked for the lifetime of the guard.
class TThreadListLock {
 public:
  explicit TThreadListLock(TThreadList& List) : list_(List), locked_(List.LockList()) {}
  ~TThreadListLock() { list_.UnlockList(); }
  TThreadListLock(const TThreadListLock&) = delete;
  TThreadListLock& operator=(const TThreadListLock&) = delete;
  TList* operator->() const { return locked_; }
  TList& operator*() const { return *locked_; }

 private:
  TThreadList& list_;
  TList* locked_;
};

}  // namespace btrv::rtl

namespace btrv {
using namespace rtl;
}
