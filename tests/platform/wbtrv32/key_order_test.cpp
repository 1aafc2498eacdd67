// Key order for every key type and flag the library creates: records inserted in a
// scrambled order come back from Get First/Get Next in the key's order.
#include <algorithm>
#include <cstring>
#include <random>

#include "tests/platform/wbtrv32/engine_fixture.h"

namespace wbtrv_test {
namespace {

// Writes the low n bytes of v, lowest first. Widening to 64 bits extends the sign, so negatives
// come out in two's complement at any width: Le(-300, 2) gives D4 FE. n must not exceed 8, the
// width of the shifted value.
template <class T>
Bytes Le(T v, size_t n = sizeof(T)) {
  Bytes b(n);
  uint64_t u = uint64_t(v);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(u >> (8 * i));
  return b;
}
Bytes F32(float f) {
  Bytes b(4);
  std::memcpy(b.data(), &f, 4);
  return b;
}
Bytes F64(double d) {
  Bytes b(8);
  std::memcpy(b.data(), &d, 8);
  return b;
}
// The year, the most significant part, is stored last. Comparing the bytes from the front would
// put 1 January 2000 ahead of 31 December 1999, so the date cases fail unless the key is compared
// by value.
Bytes Date(int d, int m, int y) { return {uint8_t(d), uint8_t(m), uint8_t(y), uint8_t(y >> 8)}; }
// Hundredths come first and hours last, so here too the significant part is at the end.
Bytes Time(int h, int m, int s, int hs) { return {uint8_t(hs), uint8_t(s), uint8_t(m), uint8_t(h)}; }
// Packed decimal of n bytes: digits of |v|, sign nibble F or D.
Bytes Packed(long long v, size_t n, uint8_t negativeSign = 0x0D) {
  Bytes b(n, 0);
  // Negating in unsigned arithmetic keeps the smallest long long from overflowing.
  unsigned long long a = v < 0 ? 0ull - (unsigned long long)v : (unsigned long long)v;
  b[n - 1] = v < 0 ? negativeSign : 0x0F;
  // The last byte holds the lowest digit above the sign nibble, so n bytes hold 2n - 1 digits;
  // higher digits are dropped.
  b[n - 1] |= uint8_t((a % 10) << 4);
  a /= 10;
  // Works from the second-last byte to the front, low nibble before high. For -12345 in 3 bytes
  // the last byte is 5D, then come 34 and 12, giving 12 34 5D.
  for (size_t i = n - 1; i-- > 0;) {
    b[i] = uint8_t(a % 10);
    a /= 10;
    b[i] |= uint8_t((a % 10) << 4);
    a /= 10;
  }
  return b;
}
// Shorter text is padded to n bytes and longer text is cut.
Bytes Text(const std::string& s, size_t n, uint8_t pad = ' ') {
  Bytes b(n, pad);
  std::memcpy(b.data(), s.data(), std::min(n, s.size()));
  return b;
}
// The first byte is the length, and the bytes behind the text are filled with garbage that must
// not affect the order. The text may be at most n - 1 bytes long.
Bytes LString(const std::string& s, size_t n, uint8_t garbage) {
  Bytes b(n, garbage);
  b[0] = uint8_t(s.size());
  std::memcpy(b.data() + 1, s.data(), s.size());
  return b;
}
// Ends the text with a zero and leaves garbage behind it. The text must be shorter than n, or the
// zero lands outside the buffer.
Bytes ZString(const std::string& s, size_t n, uint8_t garbage) {
  Bytes b(n, garbage);
  std::memcpy(b.data(), s.data(), s.size());
  b[s.size()] = 0;
  return b;
}

struct OrderCase {
  const char* name;
  std::vector<SegmentSpec> segments;  // positions counted from 1 within the key bytes
  // For a descending key this list starts with the highest value. Neighbours must differ as keys,
  // since these keys allow no duplicates.
  std::vector<Bytes> ascending;       // key bytes (segments end to end), in key order
  const uint8_t* acs = nullptr;
};

// Capital letters are mirrored, 'A' with 'Z' and 'B' with 'Y'; other bytes keep their value, so
// 'a' still sorts after the capitals. The constructor of initAcs fills the table before main, and
// the cases hold only a pointer to it.
uint8_t kReverseAlphabet[256];
struct InitAcs {
  InitAcs() {
    for (int i = 0; i < 256; ++i) kReverseAlphabet[i] = uint8_t(i);
    for (int c = 'A'; c <= 'Z'; ++c) kReverseAlphabet[c] = uint8_t('Z' - (c - 'A'));
  }
} initAcs;

// Sets BTR_KEY_EXTENDED along with the type. The cases that build a SegmentSpec directly leave
// that flag out, to cover keys described by flags alone.
SegmentSpec Ext(uint16_t pos, uint16_t len, uint8_t type, uint16_t flags = 0) {
  return SegmentSpec{pos, len, uint16_t(flags | BTR_KEY_EXTENDED), type};
}

// The values are picked so that a wrong comparison changes the order. 255 and 256 are FF 00 and 00
// 01 in the file, which a comparison from the first byte would swap. The lstring "ab" comes before
// "b", so the length byte must not decide first, and "a" followed by 'z' garbage must still
// precede "ab". With two segments, the leading integers 5, 5, 1, -1 fall, and the text decides
// only between the two fives.
std::vector<OrderCase> Cases() {
  const uint16_t desc = BTR_KEY_DESCENDING;
  return {
      {"integer 1", {Ext(1, 1, BTR_TYPE_INTEGER)}, {Le(-100, 1), Le(-1, 1), Le(0, 1), Le(1, 1), Le(100, 1)}},
      {"integer 2", {Ext(1, 2, BTR_TYPE_INTEGER)}, {Le(-300, 2), Le(-1, 2), Le(0, 2), Le(1, 2), Le(300, 2)}},
      {"integer 4",
       {Ext(1, 4, BTR_TYPE_INTEGER)},
       {Le(-100000, 4), Le(-2, 4), Le(-1, 4), Le(0, 4), Le(1, 4), Le(300, 4), Le(70000, 4)}},
      {"integer 8",
       {Ext(1, 8, BTR_TYPE_INTEGER)},
       {Le(-(1ll << 40)), Le(-1ll), Le(0ll), Le(5ll), Le(1ll << 40)}},
      {"float 4", {Ext(1, 4, BTR_TYPE_FLOAT)}, {F32(-1e10f), F32(-2.5f), F32(-1e-5f), F32(0), F32(1e-5f), F32(3.5f), F32(1e10f)}},
      {"float 8", {Ext(1, 8, BTR_TYPE_FLOAT)}, {F64(-1e300), F64(-1), F64(0), F64(1e-300), F64(2), F64(1e300)}},
      {"date across years",
       {Ext(1, 4, BTR_TYPE_DATE)},
       {Date(31, 12, 1899), Date(31, 12, 1999), Date(1, 1, 2000), Date(15, 2, 2000), Date(1, 3, 2000), Date(1, 1, 2001)}},
      {"time", {Ext(1, 4, BTR_TYPE_TIME)}, {Time(0, 0, 0, 0), Time(0, 0, 0, 99), Time(0, 1, 0, 0), Time(13, 0, 0, 0), Time(23, 59, 59, 99)}},
      {"decimal of both signs",
       {Ext(1, 3, BTR_TYPE_DECIMAL)},
       {Packed(-12345, 3), Packed(-300, 3), Packed(-2, 3), Packed(0, 3), Packed(1, 3), Packed(20, 3), Packed(99999, 3)}},
      {"money", {Ext(1, 4, BTR_TYPE_MONEY)}, {Packed(-1000000, 4), Packed(-1, 4), Packed(0, 4), Packed(7, 4)}},
      {"logical", {Ext(1, 2, BTR_TYPE_LOGICAL)}, {Le(0, 2), Le(1, 2), Le(256, 2)}},
      {"unsigned binary", {Ext(1, 4, BTR_TYPE_UNSIGNED_BINARY)}, {Le(0u, 4), Le(1u, 4), Le(255u, 4), Le(256u, 4), Le(0xFFFFFFFFu, 4)}},
      {"binary flag without extended type",
       {SegmentSpec{1, 2, BTR_KEY_BINARY, 0}},
       {Le(1, 2), Le(255, 2), Le(256, 2), Le(0xFFFF, 2)}},
      {"autoincrement", {Ext(1, 4, BTR_TYPE_AUTOINCREMENT)}, {Le(-5, 4), Le(1, 4), Le(2, 4), Le(1000, 4)}},
      {"bit", {Ext(1, 1, BTR_TYPE_BIT)}, {Le(0, 1), Le(1, 1), Le(2, 1), Le(128, 1)}},
      {"currency", {Ext(1, 8, BTR_TYPE_CURRENCY)}, {Le(-1000000000000ll), Le(-1ll), Le(0ll), Le(1ll), Le(1000000000000ll)}},
      {"timestamp", {Ext(1, 8, BTR_TYPE_TIMESTAMP)}, {Le(0ull), Le(1ull), Le(1ull << 32), Le(1ull << 63)}},
      {"string", {Ext(1, 4, BTR_TYPE_STRING)}, {Text("AAAA", 4), Text("AAAB", 4), Text("B", 4), Text("a", 4)}},
      {"string without extended type", {SegmentSpec{1, 3, 0, 0}}, {Text("A", 3), Text("AB", 3), Text("b", 3)}},
      {"case-insensitive string",
       {Ext(1, 4, BTR_TYPE_STRING, BTR_KEY_CASE_INSENSITIVE)},
       {Text("abc", 4), Text("ABD", 4), Text("abe", 4), Text("ZZ", 4)}},
      {"descending string", {Ext(1, 3, BTR_TYPE_STRING, desc)}, {Text("c", 3), Text("bb", 3), Text("b", 3), Text("a", 3)}},
      {"descending integer", {Ext(1, 4, BTR_TYPE_INTEGER, desc)}, {Le(500, 4), Le(1, 4), Le(-1, 4), Le(-500, 4)}},
      {"collating sequence",
       {Ext(1, 2, BTR_TYPE_STRING, BTR_KEY_ALTERNATE)},
       {Text("Z", 2), Text("Y", 2), Text("B", 2), Text("A", 2), Text("a", 2)},
       kReverseAlphabet},
      {"lstring", {Ext(1, 6, BTR_TYPE_LSTRING)}, {LString("", 6, 'z'), LString("a", 6, 'z'), LString("ab", 6, 0), LString("b", 6, 'a')}},
      {"zstring", {Ext(1, 6, BTR_TYPE_ZSTRING)}, {ZString("", 6, 'z'), ZString("A", 6, 'z'), ZString("AB", 6, 1), ZString("B", 6, 'A')}},
      {"two segments, the first descending",
       {Ext(1, 2, BTR_TYPE_INTEGER, desc), Ext(3, 2, BTR_TYPE_STRING)},
       {Bytes{5, 0, 'a', ' '}, Bytes{5, 0, 'b', ' '}, Bytes{1, 0, 'a', 'a'}, Bytes{0xFF, 0xFF, 'a', ' '}}},
  };
}

using KeyOrderTest = EngineTest;

TEST_F(KeyOrderTest, EachKeyTypeSortsByValue) {
  int fileNo = 0;
  // A fixed seed makes the scrambled order repeatable, so a failure can be reproduced.
  std::mt19937 rng(7);
  for (const OrderCase& c : Cases()) {
    uint16_t keyLen = 0;
    // The segments lie end to end from position 1, so the sum of their lengths is both the key
    // length and the offset of the number stored behind the key.
    for (const SegmentSpec& s : c.segments) keyLen = uint16_t(keyLen + s.length);
    const uint16_t recLen = uint16_t(keyLen + 4);
    SpecBuilder spec(recLen);
    spec.Key(c.segments);
    if (c.acs) spec.Acs(c.acs);
    std::string path = Path("order" + std::to_string(fileNo++));
    ASSERT_EQ(CreateFile(path, spec.Build()), 0) << c.name;
    File f;
    ASSERT_EQ(f.Open(path), 0) << c.name;
    std::vector<uint32_t> order(c.ascending.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    for (uint32_t i : order) {
      Bytes rec(recLen, 0);
      std::memcpy(rec.data(), c.ascending[i].data(), keyLen);
      // The value's place in the ascending list is stored outside the key. It identifies the
      // record when read back without influencing the order.
      PutLe32(rec.data() + keyLen, i);
      ASSERT_EQ(f.Insert(rec), 0) << c.name << " value " << i;
    }
    std::vector<uint32_t> seen;
    Bytes rec;
    for (int16_t s = f.Get(BTR_OP_GET_FIRST, rec, 0); s == 0; s = f.Get(BTR_OP_GET_NEXT, rec, 0)) {
      seen.push_back(GetLe32(rec.data() + keyLen));
      // The key buffer must return the bytes as they were stored, garbage and letter case
      // included, not a form converted for comparing.
      EXPECT_EQ(0, std::memcmp(f.key, rec.data(), keyLen)) << c.name << ": key as in the record";
    }
    std::vector<uint32_t> expected(c.ascending.size());
    for (uint32_t i = 0; i < expected.size(); ++i) expected[i] = i;
    // Comparing whole lists also catches a missing or repeated record, not just a wrong order.
    EXPECT_EQ(seen, expected) << c.name;
    // A search with the exact key image finds each value.
    for (uint32_t i = 0; i < c.ascending.size(); ++i) {
      ASSERT_EQ(f.Get(BTR_OP_GET_EQUAL, rec, 0, c.ascending[i]), 0) << c.name << " " << i;
      EXPECT_EQ(GetLe32(rec.data() + keyLen), i) << c.name;
    }
  }
}

// The keys are unique, so a second record whose key counts as equal must be refused with status 5
// even if its bytes differ. 0.0 and -0.0, for instance, differ in the sign bit, and "aBc" and
// "AbC" in the case of each letter.
TEST_F(KeyOrderTest, EqualValuesOfDifferentSpellingAreOneKey) {
  struct Case {
    const char* name;
    SegmentSpec seg;
    Bytes a, b;
  } cases[] = {
      {"plus and minus zero", Ext(1, 8, BTR_TYPE_FLOAT), F64(0.0), F64(-0.0)},
      {"decimal zero of either sign", Ext(1, 3, BTR_TYPE_DECIMAL), Packed(0, 3), Packed(0, 3, 0x0D)},
      {"lstring bytes past its length", Ext(1, 5, BTR_TYPE_LSTRING), LString("ab", 5, 'x'), LString("ab", 5, 'y')},
      {"zstring bytes past its zero", Ext(1, 5, BTR_TYPE_ZSTRING), ZString("ab", 5, 'x'), ZString("ab", 5, 'y')},
      {"letters in either case", Ext(1, 3, BTR_TYPE_STRING, BTR_KEY_CASE_INSENSITIVE), Text("aBc", 3), Text("AbC", 3)},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string path = Path("eq" + std::to_string(n++));
    const uint16_t recLen = 8;
    ASSERT_EQ(CreateFile(path, SpecBuilder(recLen).Key({c.seg}).Build()), 0) << c.name;
    File f;
    ASSERT_EQ(f.Open(path), 0);
    Bytes a = c.a, b = c.b;
    // The key starts the record and is 3 to 8 bytes long; zeros fill the rest of the 8 bytes.
    a.resize(recLen, 0);
    b.resize(recLen, 0);
    ASSERT_EQ(f.Insert(a), 0) << c.name;
    EXPECT_EQ(f.Insert(b), 5) << c.name;
  }
}

TEST_F(KeyOrderTest, NullKeysAreLeftOutOfTheirIndex) {
  // Key 0: all segments null (blank); key 1: any segment null (0).
  std::string path = Path("null.dat");
  // Key 0 allows duplicates, key 1 does not. Both are modifiable, because the updates at the end
  // change key values. With BTR_KEY_NULL a record stays out only if both segments are blank; with
  // BTR_KEY_NULL_ANY_SEGMENT a single zero segment is enough.
  ASSERT_EQ(CreateFile(path, SpecBuilder(8)
                                 .Key({SegmentSpec{1, 2, BTR_KEY_NULL | BTR_KEY_DUPLICATES | BTR_KEY_MODIFIABLE, 0, ' '},
                                       SegmentSpec{3, 2, BTR_KEY_NULL | BTR_KEY_DUPLICATES | BTR_KEY_MODIFIABLE, 0, ' '}})
                                 .Key({SegmentSpec{5, 2, BTR_KEY_NULL_ANY_SEGMENT | BTR_KEY_MODIFIABLE, 0, 0},
                                       SegmentSpec{7, 2, BTR_KEY_NULL_ANY_SEGMENT | BTR_KEY_MODIFIABLE, 0, 0}})
                                 .Build()),
            0);
  File f;
  ASSERT_EQ(f.Open(path), 0);
  Bytes recs[] = {
      {'a', 'a', ' ', ' ', 1, 1, 1, 1},  // in both
      {' ', ' ', ' ', ' ', 2, 2, 0, 0},  // null in key 0; key 1 has a null segment
      {' ', ' ', 'b', ' ', 0, 0, 0, 0},  // in key 0 only
      {' ', ' ', ' ', ' ', 0, 0, 0, 0},  // in neither; two of them may share key 1
  };
  for (const Bytes& rec : recs) ASSERT_EQ(f.Insert(rec, -1), 0);
  ASSERT_EQ(f.Insert(recs[3], -1), 0) << "null keys do not collide on a unique key";
  // Counts the entries of one index by walking it, so records left out of that index are not
  // counted.
  auto count = [&](int8_t keyNum) {
    int n = 0;
    Bytes rec;
    for (int16_t s = f.Get(BTR_OP_GET_FIRST, rec, keyNum); s == 0;
         s = f.Get(BTR_OP_GET_NEXT, rec, keyNum)) {
      ++n;
    }
    return n;
  };
  // Key 0 holds the first and third records, and key 1 only the first, as the others have a zero
  // segment there.
  EXPECT_EQ(count(0), 2);
  EXPECT_EQ(count(1), 1);
  Bytes stat = f.Stat();
  EXPECT_EQ(GetLe32(stat.data() + 6), 5u) << "every record is in the file";
  Bytes rec;
  // Step reads records without an index. The second record is in neither one, so no Get by key
  // could reach it.
  ASSERT_EQ(f.Get(BTR_OP_STEP_FIRST, rec, -1), 0);
  ASSERT_EQ(f.Get(BTR_OP_STEP_NEXT, rec, -1), 0);
  // The new key 1 value equals that of the first record. The refused update must leave the record
  // current, since the next Update works on it without another read.
  EXPECT_EQ(f.Update({'c', 'c', ' ', ' ', 1, 1, 1, 1}, -1), 5) << "would collide in key 1";
  ASSERT_EQ(f.Update({'c', 'c', ' ', ' ', 2, 2, 2, 2}, -1), 0) << "leaves the null key";
  // With 2, 2 in both segments no part is null any more, so the update has to add an entry to key
  // 1 where there was none to replace.
  EXPECT_EQ(count(1), 2);
}

}  // namespace
}  // namespace wbtrv_test
