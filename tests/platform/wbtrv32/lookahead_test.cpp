// Key-order reads look ahead of the handle's place from one call to the next
// (platform/wbtrv32/lookahead.h) for as long as the snapshot's transaction stays the
// same. Whatever another handle commits between the calls (records just ahead updated,
// deleted or inserted, the map grown under the reader), each read hands out what the file
// holds then.
#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <map>
#include <random>

#include "tests/platform/wbtrv32/engine_fixture.h"
#include "tests/support/test_seed.h"

namespace wbtrv_test {
namespace {

// Record: 0 id INTEGER 4 (key 0, unique), 4 u32 serial, then filler.
constexpr uint16_t kLength = 100;
constexpr uint32_t kRecords = 4000;
constexpr uint32_t kFarIds = 1000000;  // inserted to grow the file, never reached

class LookAheadTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    setenv("WBTRV32_MAP_SIZE", "1048576", 1);
    path_ = Path("ahead.dat");
    ASSERT_EQ(CreateFile(path_, SpecBuilder(kLength).Key(1, 4, BTR_TYPE_INTEGER).Build()), 0);
    ASSERT_EQ(reader_.Open(path_), 0);
    ASSERT_EQ(writer_.Open(path_), 0);
    // Spaced ids, inserted in random order: in key order each record lies on another
    // data page, and there is room for new ids between them.
    std::vector<uint32_t> ids;
    for (uint32_t i = 1; i <= kRecords; ++i) ids.push_back(i * 10);
    std::shuffle(ids.begin(), ids.end(), rng_);
    for (uint32_t id : ids) Insert(id);
  }
  void TearDown() override {
    unsetenv("WBTRV32_MAP_SIZE");
    EngineTest::TearDown();
  }

  Bytes Rec(uint32_t id) {
    Bytes rec(kLength, uint8_t(id));
    PutLe32(rec.data(), id);
    PutLe32(rec.data() + 4, ++serial_);
    return rec;
  }
  void Insert(uint32_t id) {
    Bytes rec = Rec(id);
    ASSERT_EQ(writer_.Insert(rec), 0);
    model_[id] = rec;
  }

  // The record n after (before) id in the model, or null.
  const Bytes* Following(uint32_t id, bool forward, size_t n = 1) {
    auto it = forward ? model_.upper_bound(id) : model_.lower_bound(id);
    for (size_t i = forward ? 1 : 0; i < n; ++i) {
      if (forward ? it == model_.end() : it == model_.begin()) return nullptr;
      forward ? ++it : --it;
    }
    return it == model_.end() ? nullptr : &it->second;
  }

  // Between two reads, a change of the writer's to one of the next records in the
  // reader's direction after id, or to the file's size.
  void Change(uint32_t id, bool forward) {
    const Bytes* ahead = Following(id, forward, 1 + rng_() % 4);
    if (!ahead || GetLe32(ahead->data()) >= kFarIds || GetLe32(ahead->data()) < 10) return;
    const uint32_t target = GetLe32(ahead->data());
    Bytes rec;
    Bytes image(4);
    PutLe32(image.data(), target);
    switch (rng_() % 4) {
      case 0:  // updated
        ASSERT_EQ(writer_.Get(BTR_OP_GET_EQUAL, rec, 0, image, kLength), 0);
        rec = Rec(target);
        ASSERT_EQ(writer_.Update(rec), 0);
        model_[target] = rec;
        break;
      case 1:  // deleted
        ASSERT_EQ(writer_.Get(BTR_OP_GET_EQUAL, rec, 0, image, kLength), 0);
        ASSERT_EQ(writer_.Delete(), 0);
        model_.erase(target);
        break;
      case 2: {  // a new record just before it, in the reader's direction
        const uint32_t id2 = forward ? target - 1 - rng_() % 5 : target + 1 + rng_() % 5;
        if (id2 != id && !model_.count(id2)) Insert(id2);
        break;
      }
      default:  // records far away: the file and then the map grow
        for (int i = 0; i < 40; ++i) Insert(kFarIds + nextFar_++);
    }
  }

  btrv::testing::TestSeed seed_;
  std::mt19937 rng_{uint32_t(seed_.Value())};
  std::string path_;
  File reader_, writer_;
  std::map<uint32_t, Bytes> model_;  // id -> record
  uint32_t serial_ = 0, nextFar_ = 0;
};

TEST_F(LookAheadTest, KeyOrderReadsSeeWhatAnotherHandleCommitsBetweenTheirCalls) {
  for (bool blocks : {false, true}) {
    for (bool forward : {true, false}) {
      SCOPED_TRACE(std::string(forward ? "forward" : "backward") +
                   (blocks ? " in blocks" : " record by record"));
      Bytes rec;
      ASSERT_EQ(reader_.Get(forward ? BTR_OP_GET_FIRST : BTR_OP_GET_LAST, rec, 0, {}, kLength), 0);
      ASSERT_EQ(rec, forward ? model_.begin()->second : std::prev(model_.end())->second);
      uint32_t at = GetLe32(rec.data());
      for (int16_t s = 0; s == 0;) {
        if (rng_() % 2) {
          Change(at, forward);
          if (HasFatalFailure()) return;
        }
        if (!blocks) {
          s = reader_.Get(forward ? BTR_OP_GET_NEXT : BTR_OP_GET_PREVIOUS, rec, 0, {}, kLength);
          const Bytes* want = Following(at, forward);
          if (!want) {
            ASSERT_EQ(s, BTR_STATUS_END_OF_FILE) << "after " << at;
            break;
          }
          ASSERT_EQ(s, 0) << "after " << at;
          ASSERT_EQ(rec, *want) << "after " << at;
          at = GetLe32(rec.data());
          continue;
        }
        Bytes buf;
        s = GetRecordsAfter(reader_, forward, 0, 5, kLength, &buf);
        ASSERT_TRUE(s == 0 || s == BTR_STATUS_END_OF_FILE) << s;
        const size_t count = GetLe16(buf.data());
        ASSERT_EQ(buf.size(), 2 + count * (6 + kLength));
        for (size_t i = 0, entry = 2; i < count; ++i, entry += 6 + kLength) {
          const Bytes* want = Following(at, forward);
          ASSERT_NE(want, nullptr) << "after " << at;
          ASSERT_EQ(Bytes(buf.begin() + long(entry + 6), buf.begin() + long(entry + 6 + kLength)),
                    *want)
              << "after " << at;
          at = GetLe32(want->data());
        }
        if (s == BTR_STATUS_END_OF_FILE) {
          ASSERT_EQ(Following(at, forward), nullptr) << "the read ended early";
        }
      }
    }
  }
}

}  // namespace
}  // namespace wbtrv_test
