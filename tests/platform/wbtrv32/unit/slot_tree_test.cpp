// The write set's ordered container against std::map, and the work of its searches.
#include "platform/wbtrv32/slot_tree.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory_resource>
#include <random>
#include <string>

namespace wbtrv {
namespace {

// Writes n big-endian into the last four bytes, so byte order is numeric order: 258 at size 4
// gives 00 00 01 02. At size 300 the first 296 bytes are zero, so two keys differ only near their
// end.
std::string KeyOf(uint32_t n, size_t size) {
  std::string k(size, '\0');
  for (size_t i = 0; i < size; ++i) k[size - 1 - i] = char(i < 4 ? (n >> (8 * i)) & 0xFF : 0);
  return k;
}

// Every slot in order, both ways, and the bounds of a probe, as the map has them.
void ExpectSame(const SlotTree& t, const std::map<std::string, uint32_t>& m,
                const std::string& probe) {
  ASSERT_EQ(t.size(), m.size());
  auto it = m.begin();
  for (SlotTree::Pos p = t.First(); p; t.Next(&p), ++it) {
    ASSERT_NE(it, m.end());
    ASSERT_EQ(t.KeyAt(p), it->first);
    uint32_t v;
    std::memcpy(&v, t.ValueAt(p), 4);
    ASSERT_EQ(v, it->second);
  }
  ASSERT_EQ(it, m.end());
  auto back = m.rbegin();
  for (SlotTree::Pos p = t.Last(); p; t.Prev(&p), ++back) ASSERT_EQ(t.KeyAt(p), back->first);
  ASSERT_EQ(back, m.rend());
  // The probe may be shorter than the keys. Two zero bytes sort before every longer key that
  // starts with them, so both bounds then land on the first entry.
  SlotTree::Pos lower = t.LowerBound(probe), upper = t.UpperBound(probe);
  auto ml = m.lower_bound(probe), mu = m.upper_bound(probe);
  ASSERT_EQ(bool(lower), ml != m.end());
  if (lower) {
    ASSERT_EQ(t.KeyAt(lower), ml->first);
  }
  ASSERT_EQ(bool(upper), mu != m.end());
  if (upper) {
    ASSERT_EQ(t.KeyAt(upper), mu->first);
  }
}

struct Shape {
  const char* name;
  size_t keySize;
  bool ascending;  // keys arrive in order, as new positions do
};

class SlotTreeTest : public ::testing::TestWithParam<Shape> {};

TEST_P(SlotTreeTest, FollowsAnOrderedMapThroughInsertsAndErases) {
  const Shape shape = GetParam();
  // A new seed each run; the trace prints it so that a failing sequence can be repeated.
  uint32_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::pmr::monotonic_buffer_resource arena;
  SlotTree t(&arena, shape.keySize, 4);
  std::map<std::string, uint32_t> m;
  uint32_t next = 0;
  for (int i = 0; i < 20000; ++i) {
    // 20,000 steps over 6,000 numbers repeat keys, so inserts also meet keys already present. The
    // ascending counter moves on erase steps too, which leaves gaps.
    uint32_t n = shape.ascending ? next++ : uint32_t(rng() % 6000);
    std::string key = KeyOf(n, shape.keySize);
    if (rng() % 4 == 0) {
      // Erase mostly keys that are there, leaving leaves thin or empty.
      std::string gone = m.empty() ? key : std::next(m.begin(), long(rng() % m.size()))->first;
      // With an empty map, gone is a key the tree lacks, and Erase must return false.
      ASSERT_EQ(t.Erase(gone), m.erase(gone) == 1);
    } else {
      bool added;
      uint8_t* v = t.Insert(key, &added);
      // Checked before m[key] below, which would add the key itself.
      ASSERT_EQ(added, m.count(key) == 0);
      uint32_t value = uint32_t(i);
      // Written whether or not the key was new, so a repeated insert replaces the value, as in the
      // map.
      std::memcpy(v, &value, 4);
      m[key] = value;
    }
    if (i % 2000 == 0) {
      std::string probe =
          KeyOf(uint32_t(rng() % 6000), shape.keySize).substr(0, rng() % 2 ? shape.keySize : 2);
      // A fatal assertion leaves only the helper; this wrapper ends the test as well.
      ASSERT_NO_FATAL_FAILURE(ExpectSame(t, m, probe)) << "after " << i;
    }
  }
  for (const auto& [key, value] : m) {
    const uint8_t* v = t.Find(key);
    ASSERT_NE(v, nullptr);
    // At size 4 this drops the last byte, so keys 256 to 511 share the prefix 00 00 01.
    EXPECT_TRUE(t.HasPrefix(key.substr(0, 3)));
  }
  // Covers the steps since the last periodic check, at 18,000.
  ASSERT_NO_FATAL_FAILURE(ExpectSame(t, m, KeyOf(3000, shape.keySize)));
}

INSTANTIATE_TEST_SUITE_P(Shapes, SlotTreeTest,
                         ::testing::Values(Shape{"short_random", 4, false},
                                           Shape{"short_ascending", 4, true},
                                           Shape{"long_random", 300, false},
                                           Shape{"long_ascending", 300, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace wbtrv
