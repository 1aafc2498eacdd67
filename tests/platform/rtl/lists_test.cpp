/*
 * Exercises the value list, the pointer list and the locked list through sequences of edits whose
 * full contents or counts are compared after the steps. Bad indexes are run from a table, each
 * against a new three-element list that must come out unchanged. The locked list is read only
 * through a lock, either a temporary lock object or a LockList and UnlockList pair.
 */
#include "platform/rtl/lists.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/rtl/exceptions.h"

namespace btrv {
namespace {

std::vector<int> Contents(const TListT<int>& List) {
  return {List.begin(), List.end()};
}

TListT<int> ListOf(std::initializer_list<int> Values) {
  TListT<int> list;
  for (int v : Values) list.Add(v);
  return list;
}

TEST(ListTest, EditingKeepsOrder) {
  TListT<int> list = ListOf({1, 2, 3});
  list.Insert(0, 0);
  // Insert accepts an index equal to the count and then appends. With three elements index 3 is
  // still valid, so the error table below uses 4.
  list.Insert(list.GetCount(), 4);
  EXPECT_EQ(Contents(list), (std::vector<int>{0, 1, 2, 3, 4}));
  list.Delete(1);
  // Delete(1) left {0, 2, 3, 4}, so 3 is found at index 2, the value Remove returns.
  EXPECT_EQ(list.Remove(3), 2);
  EXPECT_EQ(list.Remove(42), -1);
  EXPECT_EQ(Contents(list), (std::vector<int>{0, 2, 4}));
  // The target index counts after removal: taking out 0 leaves {2, 4}, and position 2 is then the
  // end.
  list.Move(0, 2);
  EXPECT_EQ(Contents(list), (std::vector<int>{2, 4, 0}));
  list.Exchange(0, 2);
  EXPECT_EQ(Contents(list), (std::vector<int>{0, 4, 2}));
  EXPECT_EQ(list.IndexOf(2), 2);
  EXPECT_EQ(list.Extract(4), 4);
  EXPECT_EQ(list.Extract(4), 0);  // absent: a value-initialised element
  EXPECT_EQ(Contents(list), (std::vector<int>{0, 2}));
}

TEST(ListTest, PointerListPacksNils) {
  int a = 1, b = 2;
  TList list;
  list.Add(&a);
  list.Add(nullptr);
  list.Add(&b);
  // Growing from three entries to five adds two nils, which Pack must drop together with the one
  // added by hand.
  list.SetCount(5);
  list.Pack();
  ASSERT_EQ(list.GetCount(), 2);
  EXPECT_EQ(list[0], &a);
  EXPECT_EQ(list.Last(), &b);
}

struct IndexCase {
  const char* what;
  std::function<void(TListT<int>&)> action;
  const char* message;
};

TEST(ListTest, BadIndexRaisesAndChangesNothing) {
  const IndexCase cases[] = {
      {"get -1", [](TListT<int>& l) { l.GetItems(-1); }, "List index out of bounds (-1)"},
      {"get count", [](TListT<int>& l) { l.GetItems(3); }, "List index out of bounds (3)"},
      {"set count", [](TListT<int>& l) { l.SetItems(3, 9); }, "List index out of bounds (3)"},
      {"delete count", [](TListT<int>& l) { l.Delete(3); }, "List index out of bounds (3)"},
      {"insert past end", [](TListT<int>& l) { l.Insert(4, 9); }, "List index out of bounds (4)"},
      {"move to past end", [](TListT<int>& l) { l.Move(0, 3); }, "List index out of bounds (3)"},
      {"exchange", [](TListT<int>& l) { l.Exchange(0, -2); }, "List index out of bounds (-2)"},
      {"negative count", [](TListT<int>& l) { l.SetCount(-1); }, "List count out of bounds (-1)"},
  };
  for (const IndexCase& c : cases) {
    TListT<int> list = ListOf({1, 2, 3});
    try {
      c.action(list);
      ADD_FAILURE() << c.what << ": no exception";
    } catch (const EListError& e) {
      EXPECT_EQ(e.Message(), c.message) << c.what;
    }
    EXPECT_EQ(Contents(list), (std::vector<int>{1, 2, 3})) << c.what;
  }
}

TEST(ListTest, SortIsStableUnderTheComparison) {
  TListT<int> list = ListOf({31, 12, 22, 11, 32, 21});
  // 31 and 32 both give 3, so they compare equal and must keep their input order, as must 12
  // before 11 and 22 before 21.
  list.Sort([](const int& a, const int& b) { return a / 10 - b / 10; });  // by tens only
  EXPECT_EQ(Contents(list), (std::vector<int>{12, 11, 22, 21, 31, 32}));
}

TEST(ThreadListTest, DuplicatesFollowTheSetting) {
  int a = 0;
  TThreadList list;
  list.Add(&a);
  list.Add(&a);
  // The lock object is a temporary that is destroyed at the end of this statement, before the next
  // call on list.
  EXPECT_EQ(TThreadListLock(list)->GetCount(), 1);
  list.SetDuplicates(dupAccept);
  list.Add(&a);
  EXPECT_EQ(TThreadListLock(list)->GetCount(), 2);
  list.SetDuplicates(dupError);
  EXPECT_THROW(list.Add(&a), EListError);
  // Remove takes out one of the two equal entries, not both.
  list.Remove(&a);
  EXPECT_EQ(TThreadListLock(list)->GetCount(), 1);
  list.Clear();
  EXPECT_EQ(TThreadListLock(list)->GetCount(), 0);
}

TEST(ThreadListTest, ConcurrentAddsAllArrive) {
  constexpr int kThreads = 4, kPerThread = 500;
  // Sized up front so the element addresses stay valid. Thread t adds its own slice: t = 2 covers
  // elements 1000 to 1499.
  std::vector<int> values(kThreads * kPerThread);
  TThreadList list;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) list.Add(&values[t * kPerThread + i]);
    });
  for (auto& th : threads) th.join();
  TList* locked = list.LockList();
  EXPECT_EQ(locked->GetCount(), kThreads * kPerThread);
  for (int& v : values) EXPECT_GE(locked->IndexOf(&v), 0);
  list.UnlockList();
}

}  // namespace
}  // namespace btrv
