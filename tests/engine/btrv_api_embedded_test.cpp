// The call layer finds the embedded engine through the build's ordinary search path.
#include "engine/btrv_api.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace btrv {
namespace {

TEST(EmbeddedEngine, IsFoundAndAnswers) {
  std::array<std::uint8_t, 128> pos{};
  std::array<char, 9> owner{};
  std::array<char, 255> key{};
  const char* missing = "/nonexistent-folder/no-such-file.dat";
  std::memcpy(key.data(), missing, std::strlen(missing));
  std::uint16_t length = owner.size();
  // Open of a file that does not exist: the engine's "file not found", not the call
  // layer's own statuses.
  EXPECT_EQ(BTRV(protocol::kOpOpen, pos.data(), owner.data(), length, key.data(), 0),
            protocol::kStatusFileNotFound);
  EXPECT_NE(BTRCALL, nullptr);
  EXPECT_NE(BTRCALLID, nullptr);
  EXPECT_NE(BTRCALLBACK, nullptr);
}

}  // namespace
}  // namespace btrv
