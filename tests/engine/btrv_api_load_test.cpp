// Loading the engine library: this executable's library search path starts with a
// folder that holds no engine until a test puts one there.
#include "engine/btrv_api.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>

#include "tests/engine/recorder.h"

namespace btrv {
namespace {

namespace fs = std::filesystem;

// Each test starts and ends with no engine loaded and none installed. The loaded library is state
// of the whole process, so without this the result would depend on the order of the tests.
class EngineLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UnloadEngineLibrary();
    fs::create_directories(ENGINE_SEARCH_DIR);
    // Removing a file that is not there is no error for fs::remove, so this also works on the
    // first run.
    fs::remove(Installed());
  }
  void TearDown() override {
    UnloadEngineLibrary();
    fs::remove(Installed());
  }

  static fs::path Installed() { return fs::path(ENGINE_SEARCH_DIR) / "libWBTRV32.so"; }
  // Puts a library where the search finds it, in one step (a copy, then a rename), as
  // an installer would.
  static void Install(const char* Library) {
    // The copy is made beside the target so that the rename stays within one directory; the
    // searched name never refers to a half-written file.
    const fs::path partial = Installed().string() + ".part";
    fs::copy_file(Library, partial, fs::copy_options::overwrite_existing);
    fs::rename(partial, Installed());
  }

  std::int16_t CallBTRV(std::uint16_t& Length) {
    return BTRV(protocol::kOpOpen, pos_.data(), data_.data(), Length, key_.data(), 0);
  }
  std::int16_t CallBTRVID(std::uint16_t& Length) {
    return BTRVID(protocol::kOpOpen, pos_.data(), data_.data(), Length, key_.data(), 0,
                  client_.data());
  }

  std::array<std::uint8_t, 128> pos_{};
  std::array<std::uint8_t, 64> data_{};
  std::array<std::uint8_t, 255> key_{};
  std::array<std::uint8_t, 16> client_{};
};

// A failed load must not be remembered: once the library is there, the next call in the same
// process loads it.
TEST_F(EngineLoadTest, AbsentLibraryGivesStatus20UntilItAppears) {
  std::uint16_t length = 1234;
  EXPECT_EQ(CallBTRV(length), 20);
  EXPECT_EQ(CallBTRVID(length), 20);
  // The load comes before the buffer check.
  EXPECT_EQ(BTRV(protocol::kOpOpen, nullptr, nullptr, length, nullptr, 0),
            protocol::kStatusEngineNotLoaded);
  // None of the three failed calls touched the caller's length.
  EXPECT_EQ(length, 1234);
  EXPECT_EQ(BTRCALL, nullptr);
  EXPECT_EQ(BTRCALLID, nullptr);
  EXPECT_EQ(BTRCALLBACK, nullptr);

  Install(RECORDING_ENGINE);
  EXPECT_EQ(CallBTRVID(length), 0);
  Recorder recorder;
  ASSERT_TRUE(recorder.IsLoaded());
  EXPECT_EQ(recorder.LastCall().entry, kBtrCallID);
  // The untouched 1234 is what reaches the engine on the first call that succeeds.
  EXPECT_EQ(recorder.LastCall().data_length_in, 1234u);
  EXPECT_NE(BTRCALL, nullptr);
  EXPECT_NE(BTRCALLBACK, nullptr);
}

TEST_F(EngineLoadTest, UnloadingReleasesTheLibraryAndTheNextCallLoadsItAgain) {
  Install(RECORDING_ENGINE);
  std::uint16_t length = 0;
  ASSERT_EQ(CallBTRV(length), 0);
  EXPECT_TRUE(Recorder().IsLoaded());

  UnloadEngineLibrary();
  // The recorder is a temporary in each of these checks, so none is still alive when the library
  // is unloaded or loaded again.
  EXPECT_FALSE(Recorder().IsLoaded());
  EXPECT_EQ(BTRCALL, nullptr);
  EXPECT_EQ(BTRCALLID, nullptr);
  EXPECT_EQ(BTRCALLBACK, nullptr);

  // With the file gone, status 20 shows that the layer really searches again and does not go on
  // using the earlier library.
  fs::remove(Installed());
  EXPECT_EQ(CallBTRV(length), 20);
  Install(RECORDING_ENGINE);
  EXPECT_EQ(CallBTRV(length), 0);
  EXPECT_TRUE(Recorder().IsLoaded());
}

// One missing export does not spoil the others: BTRV works, while BTRVID answers 20 as if no
// engine were loaded.
TEST_F(EngineLoadTest, LibraryWithoutAnEntryPointAnswersANonZeroStatus) {
  Install(ENGINE_WITHOUT_CALLID);
  std::uint16_t length = 1234;
  EXPECT_EQ(CallBTRV(length), 0);
  EXPECT_NE(BTRCALL, nullptr);
  EXPECT_EQ(BTRCALLID, nullptr);

  Recorder recorder;
  ASSERT_TRUE(recorder.IsLoaded());
  const int calls = recorder.CallCount();
  EXPECT_EQ(CallBTRVID(length), 20);
  EXPECT_EQ(length, 1234);
  // The count is unchanged, so the failed BTRVID was not redirected to the entry point that does
  // exist.
  EXPECT_EQ(recorder.CallCount(), calls);
}

}  // namespace
}  // namespace btrv
