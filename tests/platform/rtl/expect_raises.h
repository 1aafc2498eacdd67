// Checks for the exceptions of the run-time library: kind and exact message.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace btrv::rtl::testing_support {

// Runs Call and expects it to raise an E whose message is exactly Message.
template <typename E, typename Call>
void ExpectRaises(Call&& C, const std::string& Message) {
  try {
    C();
    ADD_FAILURE() << "no exception; expected \"" << Message << "\"";
  } catch (const E& Error) {
    EXPECT_EQ(std::string(Error.what()), Message);
  }
}

}  // namespace btrv::rtl::testing_support
