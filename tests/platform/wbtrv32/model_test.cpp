// A randomized test: thousands of inserts, updates and deletes against an in-memory
// model; every key's order, the physical order and the counts must match the model.
#include <algorithm>
#include <cctype>
#include <map>
#include <random>
#include <set>

#include "tests/platform/wbtrv32/engine_fixture.h"
#include "tests/support/test_seed.h"

namespace wbtrv_test {
namespace {

// Record layout (16 bytes):
//   0  int32  key 0, unique, modifiable
//   4  char3  key 1, case-insensitive string, duplicates, modifiable
//   7  int16  key 2 first segment, descending
//   9  char3  key 2 second segment, zero-terminated string; key 2 has duplicates and is
//            left out when either segment is all zero
//  12  u32    serial, to tell records apart
constexpr uint16_t kLen = 16;

int32_t Id(const Bytes& r) { return int32_t(GetLe32(r.data())); }
int16_t Num(const Bytes& r) { return int16_t(GetLe16(r.data() + 7)); }
std::string Name(const Bytes& r) {
  std::string s(reinterpret_cast<const char*>(r.data() + 4), 3);
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
std::string Zs(const Bytes& r) {
  const char* p = reinterpret_cast<const char*>(r.data() + 9);
  return std::string(p, strnlen(p, 3));
}
bool Key2Null(const Bytes& r) {
  return (r[7] == 0 && r[8] == 0) || (r[9] == 0 && r[10] == 0 && r[11] == 0);
}

// Positions as Step First / Step Next visit them.
std::vector<uint32_t> PhysicalOrder(File& f) {
  std::vector<uint32_t> positions;
  Bytes rec;
  for (int16_t s = f.Get(BTR_OP_STEP_FIRST, rec, -1); s == 0; s = f.Get(BTR_OP_STEP_NEXT, rec, -1)) {
    positions.push_back(f.Position());
  }
  return positions;
}

std::vector<uint32_t> PositionsOf(const std::map<uint32_t, Bytes>& records) {
  std::vector<uint32_t> positions;
  for (const auto& [pos, r] : records) positions.push_back(pos);
  return positions;
}

class ModelTest : public EngineTest {
 protected:
  std::mt19937 rng_;
  std::map<uint32_t, Bytes> model_;  // position -> record
  File f_;
  uint32_t serial_ = 0;

  Bytes RandomRecord() {
    Bytes r(kLen, 0);
    PutLe32(r.data(), uint32_t(int32_t(rng_() % 400) - 200));
    const char letters[] = "aAbBc";
    for (int i = 0; i < 3; ++i) r[size_t(4 + i)] = uint8_t(letters[rng_() % 5]);
    int16_t num = int16_t(int(rng_() % 7) - 3);
    PutLe16(r.data() + 7, uint16_t(num));
    size_t zlen = rng_() % 4;
    for (size_t i = 0; i < 3; ++i) r[9 + i] = i < zlen ? uint8_t('x' + rng_() % 2) : uint8_t(rng_() % 3 ? 0 : 'q');
    PutLe32(r.data() + 12, ++serial_);
    return r;
  }
  bool IdTaken(int32_t id, uint32_t except) {
    for (const auto& [pos, r] : model_) {
      if (pos != except && Id(r) == id) return true;
    }
    return false;
  }

  // Positions in the expected order of a key (ties in insertion order, i.e. position).
  std::vector<uint32_t> Expected(int key) {
    std::vector<uint32_t> out;
    for (const auto& [pos, r] : model_) {
      if (key != 2 || !Key2Null(r)) out.push_back(pos);
    }
    std::stable_sort(out.begin(), out.end(), [&](uint32_t a, uint32_t b) {
      const Bytes &x = model_[a], &y = model_[b];
      if (key == 0) return Id(x) < Id(y);
      if (key == 1) return Name(x) < Name(y);
      if (Num(x) != Num(y)) return Num(x) > Num(y);
      return Zs(x) < Zs(y);
    });
    return out;
  }

  void Verify() {
    for (int key = 0; key < 3; ++key) {
      std::vector<uint32_t> seen;
      Bytes rec;
      for (int16_t s = f_.Get(BTR_OP_GET_FIRST, rec, int8_t(key)); s == 0;
           s = f_.Get(BTR_OP_GET_NEXT, rec, int8_t(key))) {
        seen.push_back(f_.Position());
        ASSERT_EQ(rec, model_[f_.Position()]) << "key " << key;
      }
      ASSERT_EQ(seen, Expected(key)) << "order of key " << key;
      std::vector<uint32_t> back;
      for (int16_t s = f_.Get(BTR_OP_GET_LAST, rec, int8_t(key)); s == 0;
           s = f_.Get(BTR_OP_GET_PREVIOUS, rec, int8_t(key))) {
        back.push_back(f_.Position());
      }
      std::reverse(back.begin(), back.end());
      ASSERT_EQ(back, seen) << "backward order of key " << key;
    }
    ASSERT_EQ(PhysicalOrder(f_), PositionsOf(model_));
    Bytes stat = f_.Stat();
    ASSERT_EQ(GetLe32(stat.data() + 6), model_.size());
    // The distinct values of the keys with duplicates, which Stat reports per segment.
    std::set<std::string> names;
    std::set<std::pair<int16_t, std::string>> pairs;
    for (const auto& [pos, r] : model_) {
      names.insert(Name(r));
      if (!Key2Null(r)) pairs.insert({Num(r), Zs(r)});
    }
    ASSERT_EQ(GetLe32(stat.data() + 32 + 6), names.size()) << "distinct values of key 1";
    ASSERT_EQ(GetLe32(stat.data() + 48 + 6), pairs.size()) << "distinct values of key 2";
  }

  void GoTo(uint32_t pos) {
    Bytes rec(kLen, 0);
    PutLe32(rec.data(), pos);
    ASSERT_EQ(f_.Op(BTR_OP_GET_DIRECT, rec, 0), 0);
  }

  uint32_t AnyPosition() {
    auto it = model_.begin();
    std::advance(it, long(rng_() % model_.size()));
    return it->first;
  }

  void Step() {
    unsigned what = rng_() % 10;
    if (model_.empty() || what < 5) {
      Bytes r = RandomRecord();
      int16_t expected = IdTaken(Id(r), 0) ? 5 : 0;
      ASSERT_EQ(f_.Insert(r, int8_t(rng_() % 3)), expected);
      if (expected == 0) model_[f_.Position()] = r;
    } else if (what < 8) {
      uint32_t pos = AnyPosition();
      GoTo(pos);
      Bytes r = RandomRecord();
      int16_t expected = IdTaken(Id(r), pos) ? 5 : 0;
      ASSERT_EQ(f_.Update(r, int8_t(rng_() % 3)), expected);
      if (expected == 0) model_[pos] = r;
    } else {
      uint32_t pos = AnyPosition();
      GoTo(pos);
      ASSERT_EQ(f_.Delete(), 0);
      model_.erase(pos);
    }
  }
};

void CreateModelFile(const std::string& path) {
  const uint16_t flags = BTR_KEY_EXTENDED | BTR_KEY_MODIFIABLE;
  const uint16_t dup = flags | BTR_KEY_DUPLICATES;
  ASSERT_EQ(CreateFile(path, SpecBuilder(kLen)
                                 .Key({{1, 4, flags, BTR_TYPE_INTEGER}})
                                 .Key({{5, 3, dup | BTR_KEY_CASE_INSENSITIVE, BTR_TYPE_STRING}})
                                 .Key({{8, 2, dup | BTR_KEY_DESCENDING | BTR_KEY_NULL_ANY_SEGMENT,
                                        BTR_TYPE_INTEGER, 0},
                                       {10, 3, dup | BTR_KEY_NULL_ANY_SEGMENT, BTR_TYPE_ZSTRING, 0}})
                                 .Build()),
            0);
}

TEST_F(ModelTest, EveryIndexFollowsTheModel) {
  const btrv::testing::TestSeed seed;
  rng_.seed(static_cast<uint32_t>(seed.Value()));
  std::string path = Path("model.dat");
  ASSERT_NO_FATAL_FAILURE(CreateModelFile(path));
  ASSERT_EQ(f_.Open(path), 0);
  for (int i = 1; i <= 4000; ++i) {
    ASSERT_NO_FATAL_FAILURE(Step()) << "operation " << i;
    if (i % 400 == 0) {
      ASSERT_NO_FATAL_FAILURE(Verify()) << "after operation " << i;
    }
  }
}

// The same inside transactions that end or abort at random: the transaction's client
// reads its own changes through every index, another client reads the committed state.
TEST_F(ModelTest, TransactionsFollowTheModel) {
  const btrv::testing::TestSeed seed;
  rng_.seed(static_cast<uint32_t>(seed.Value()));
  std::string path = Path("model.dat");
  ASSERT_NO_FATAL_FAILURE(CreateModelFile(path));
  ASSERT_EQ(f_.Open(path), 0);
  const uint8_t other[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'A', 'A', 9, 0};
  File watcher(other);
  ASSERT_EQ(watcher.Open(path), 0);
  std::map<uint32_t, Bytes> committed;
  uint32_t scratch[32] = {};
  uint32_t len = 0;
  auto txn = [&](uint16_t op) { return BTRCALL(op, scratch, scratch, &len, scratch, 0, 0); };
  for (int round = 0; round < 40; ++round) {
    ASSERT_EQ(txn(BTR_OP_BEGIN_TRANSACTION), 0);
    int ops = 1 + int(rng_() % 60);
    for (int i = 0; i < ops; ++i) ASSERT_NO_FATAL_FAILURE(Step()) << "round " << round;
    ASSERT_NO_FATAL_FAILURE(Verify()) << "inside round " << round;
    // The other client still sees the committed records only.
    ASSERT_EQ(PhysicalOrder(watcher), PositionsOf(committed)) << "isolation in round " << round;
    if (rng_() % 3 == 0) {
      ASSERT_EQ(txn(BTR_OP_ABORT_TRANSACTION), 0);
      model_ = committed;
    } else {
      ASSERT_EQ(txn(BTR_OP_END_TRANSACTION), 0);
      committed = model_;
    }
    ASSERT_NO_FATAL_FAILURE(Verify()) << "after round " << round;
    // What End wrote is whole: entries, records, unique-value counts agree.
    ASSERT_EQ(BTRCHECK(path.c_str(), nullptr, nullptr, nullptr, nullptr), 0) << "round " << round;
  }
}

}  // namespace
}  // namespace wbtrv_test
