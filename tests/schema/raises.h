// The message of the library exception that an action raises.
#pragma once

#include <string>

#include "platform/rtl/exceptions.h"

// Runs Action and returns the message of the btrv::Exception it raised, or a text
// that no library message equals when it raised nothing.
template <typename F>
std::string RaisedMessage(F&& Action) {
  try {
    Action();
  } catch (const btrv::Exception& e) {
    return e.Message();
  }
  return "<nothing raised>";
}
