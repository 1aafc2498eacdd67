// The seed of a random test. Every random test takes its seed from here: the value of
// the environment variable BTRV_TEST_SEED when it is set (to replay a failure), a fresh
// one otherwise. While the seed is alive, every failure of the test reports it with the
// line that replays it (tests/README.md).
//
//   testing::TestSeed seed;
//   std::mt19937 random(seed.Value());
#pragma once

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace btrv::testing {

inline constexpr const char* kSeedVariable = "BTRV_TEST_SEED";

class TestSeed {
 public:
  TestSeed() : value_(Pick()), trace_(__FILE__, __LINE__, Replay(value_)) {}
  TestSeed(const TestSeed&) = delete;
  TestSeed& operator=(const TestSeed&) = delete;

  std::uint64_t Value() const { return value_; }

 private:
  static std::uint64_t Pick() {
    if (const char* given = std::getenv(kSeedVariable); given != nullptr && *given != '\0') {
      char* end = nullptr;
      const std::uint64_t value = std::strtoull(given, &end, 10);
      if (end != nullptr && *end == '\0') return value;
      ADD_FAILURE() << kSeedVariable << "=" << given << " is not a decimal number";
    }
    return std::random_device{}();
  }
  static std::string Replay(std::uint64_t Value) {
    return "seed " + std::to_string(Value) + " (replay with " + kSeedVariable + "=" +
           std::to_string(Value) + ")";
  }

  std::uint64_t value_;
  ::testing::ScopedTrace trace_;
};

}  // namespace btrv::testing
