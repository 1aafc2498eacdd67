// The check wrapper on an engine that lacks the check entry point: the recording engine.
#include "engine/btrv_check.h"

#include <gtest/gtest.h>

#include "engine/btrv_api.h"

namespace btrv {
namespace {

TEST(CheckWrapper, AnEngineWithoutTheCheckAnswersTwenty) {
  TBTRVCheckSummary summary;
  summary.Records = 7;
  EXPECT_EQ(BTRVCheckFile("/tmp/any.dat", "", nullptr, &summary), BTRVStatusEngineNotLoaded);
  EXPECT_NE(BTRCALL, nullptr) << "the engine is loaded all the same";
  EXPECT_EQ(summary.Records, 7u) << "nothing written";
}

}  // namespace
}  // namespace btrv
