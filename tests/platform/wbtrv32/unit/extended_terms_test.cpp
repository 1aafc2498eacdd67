// The typed comparisons an extended request's terms are compiled to, against the
// normalized forms they stand for: for every type the engine filters on, random and
// edge-case field values give the same order both ways, against a constant and against
// another field, and the filter built on them accepts the same records.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "platform/wbtrv32/extended_request.h"

namespace wbtrv {
namespace {

constexpr uint16_t kRecordLength = 64;
constexpr uint16_t kField = 4, kOther = 24;  // the term's field and the other field

void PutLe16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

// A file of 64-byte records with one integer key and a collating sequence.
const FileSpec& Spec() {
  static const FileSpec spec = [] {
    std::vector<uint8_t> req(16 + 16 + BTR_ACS_BLOCK_SIZE, 0);
    PutLe16(req.data(), kRecordLength);
    PutLe16(req.data() + 2, 4096);
    PutLe16(req.data() + 4, 1);
    uint8_t* s = req.data() + 16;
    PutLe16(s, 1);
    PutLe16(s + 2, 4);
    PutLe16(s + 4, BTR_KEY_EXTENDED);
    s[10] = BTR_TYPE_INTEGER;
    uint8_t* acs = req.data() + 32;
    acs[0] = 0xAC;
    std::memcpy(acs + 1, "TESTACS", 7);
    for (int i = 0; i < 256; ++i) acs[9 + i] = uint8_t(255 - i);
    FileSpec out;
    EXPECT_EQ(ParseCreateRequest(req, &out), 0);
    return out;
  }();
  return spec;
}

// A request of one term on the field at kField, against value or (withField) the
// field at kOther.
std::vector<uint8_t> OneTerm(uint8_t type, uint16_t length, uint8_t comparison,
                             const uint8_t* value) {
  const bool withField = comparison & 64;
  std::vector<uint8_t> r(8 + 7);
  r[2] = 'E';
  r[3] = 'G';
  PutLe16(&r[6], 1);
  r[8] = type;
  PutLe16(&r[9], length);
  PutLe16(&r[11], kField);
  r[13] = comparison;
  r[14] = 0;
  if (withField) {
    r.resize(r.size() + 2);
    PutLe16(&r[15], kOther);
  } else {
    r.insert(r.end(), value, value + length);
  }
  const uint8_t extractor[] = {1, 0, 1, 0, 4, 0, 0, 0};
  r.insert(r.end(), extractor, extractor + sizeof extractor);
  PutLe16(r.data(), uint16_t(r.size()));
  return r;
}

struct Field {
  uint8_t type;
  uint16_t length;
  uint8_t flags = 0;  // 32 collating sequence, 128 case-insensitive
};

// Bytes that sit on the edges of the orders: zeros, ones, sign bits, -0, the largest
// and smallest numbers, NaN and infinity patterns, case pairs.
std::vector<uint8_t> EdgeValue(std::mt19937& rng, uint16_t length) {
  std::vector<uint8_t> v(length, 0);
  switch (rng() % 8) {
    case 0:
      break;
    case 1:
      std::fill(v.begin(), v.end(), 0xFF);
      break;
    case 2:
      v.back() = 0x80;  // -0 in IEEE, the smallest signed integer
      break;
    case 3:
      std::fill(v.begin(), v.end(), 0xFF);
      v.back() = 0x7F;  // the largest signed integer, a NaN
      break;
    case 4:  // infinity
      if (length >= 4) {
        v[length - 1] = 0x7F;
        v[length - 2] = length == 4 ? 0x80 : 0xF0;
      }
      break;
    case 5:
      for (auto& b : v) b = uint8_t(rng() % 2 ? 'a' : 'A');
      break;
    case 6:
      v.back() = 0x80;
      v.front() |= 1;  // the smallest negative
      break;
    default:
      for (auto& b : v) b = uint8_t(rng() % 3);
      break;
  }
  return v;
}

TEST(ExtendedTerms, TypedComparisonsOrderAsTheNormalizedForms) {
  const Field fields[] = {
      {BTR_TYPE_INTEGER, 1},
      {BTR_TYPE_INTEGER, 2},
      {BTR_TYPE_INTEGER, 4},
      {BTR_TYPE_INTEGER, 8},
      {BTR_TYPE_AUTOINCREMENT, 2},
      {BTR_TYPE_AUTOINCREMENT, 4},
      {BTR_TYPE_AUTOINCREMENT, 8},
      {BTR_TYPE_CURRENCY, 8},
      {BTR_TYPE_UNSIGNED_BINARY, 1},
      {BTR_TYPE_UNSIGNED_BINARY, 3},
      {BTR_TYPE_UNSIGNED_BINARY, 5},
      {BTR_TYPE_UNSIGNED_BINARY, 6},
      {BTR_TYPE_UNSIGNED_BINARY, 7},
      {BTR_TYPE_UNSIGNED_BINARY, 8},
      {BTR_TYPE_UNSIGNED_BINARY, 12},
      {BTR_TYPE_FLOAT, 4},
      {BTR_TYPE_FLOAT, 8},
      {BTR_TYPE_DATE, 4},
      {BTR_TYPE_TIME, 4},
      {BTR_TYPE_LOGICAL, 1},
      {BTR_TYPE_LOGICAL, 2},
      {BTR_TYPE_BIT, 1},
      {BTR_TYPE_TIMESTAMP, 8},
      {BTR_TYPE_STRING, 1},
      {BTR_TYPE_STRING, 2},
      {BTR_TYPE_STRING, 3},
      {BTR_TYPE_STRING, 5},
      {BTR_TYPE_STRING, 6},
      {BTR_TYPE_STRING, 8},
      {BTR_TYPE_STRING, 9},
      {BTR_TYPE_STRING, 16},
      {BTR_TYPE_STRING, 19},
      {BTR_TYPE_STRING, 6, 128},
      {BTR_TYPE_STRING, 6, 32},
      {BTR_TYPE_ZSTRING, 6},
      {BTR_TYPE_LSTRING, 6},
      {BTR_TYPE_DECIMAL, 5},
      {BTR_TYPE_MONEY, 8},
  };
  std::mt19937 rng(7);
  for (const Field& f : fields) {
    SCOPED_TRACE(testing::Message()
                 << "type " << int(f.type) << " length " << f.length << " flags " << int(f.flags));
    int checked = 0;
    for (int round = 0; round < 3000; ++round) {
      auto pick = [&] {
        if (rng() % 2) return EdgeValue(rng, f.length);
        std::vector<uint8_t> v(f.length);
        for (auto& b : v) b = uint8_t(rng());
        return v;
      };
      std::vector<uint8_t> value = pick();
      std::vector<uint8_t> record(kRecordLength);
      for (auto& b : record) b = uint8_t(rng());
      // Equal fields, and fields one step from equal, often.
      std::vector<uint8_t> mine = rng() % 3 ? pick() : value;
      if (rng() % 4 == 0) mine[rng() % f.length] ^= uint8_t(1 << (rng() % 8));
      std::memcpy(&record[kField], mine.data(), f.length);
      std::memcpy(&record[kOther], (rng() % 3 ? pick() : value).data(), f.length);
      const bool withField = rng() % 4 == 0;
      const uint8_t comparison = uint8_t(1 + rng() % 6) | f.flags | (withField ? 64 : 0);
      std::vector<uint8_t> req = OneTerm(f.type, f.length, comparison, value.data());
      ExtRequest parsed;
      if (ParseExtendedRequest(req, Spec(), &parsed) != 0) continue;  // a value the type refuses
      ASSERT_EQ(parsed.terms.size(), 1u);
      const ExtTerm& term = parsed.terms[0];
      const int expected = CompareTermNormalized(Spec(), term, record.data());
      ASSERT_EQ(CompareTerm(Spec(), term, record.data()), expected)
          << "round " << round << " comparison " << int(comparison);
      static const bool kHolds[7][3] = {{},        {0, 1, 0}, {0, 0, 1}, {1, 0, 0},
                                        {1, 0, 1}, {0, 1, 1}, {1, 1, 0}};
      ASSERT_EQ(Matches(Spec(), parsed, record.data()), kHolds[comparison & 7][expected + 1]);
      ++checked;
    }
    EXPECT_GT(checked, 1000);
  }
}

}  // namespace
}  // namespace wbtrv
