// The message of the exception an action raises: the one helper the tests compare
// messages with.
#pragma once

#include <exception>
#include <string>

namespace btrv::testing {

// Runs Action and returns the what() of the exception it raised, "" when it raised
// none (no library message is empty).
template <typename F>
std::string MessageOf(F&& Action) {
  try {
    Action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace btrv::testing
