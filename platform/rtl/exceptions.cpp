/*
 * Formats a rejected list index, negatives included, into message text.
 */
#include "platform/rtl/exceptions.h"

namespace btrv::rtl {

std::string ListIndexErrorMessage(int Index) {
  return "List index out of bounds (" + std::to_string(Index) + ")";
}

}  // namespace btrv::rtl
