/*
 * Converts key-flag sets to and from plain integers; PendingKey alone gives 32768, not a negative.
 */
#include "engine/btrv_const.h"

namespace btrv {

std::int32_t BTIIndexFlagsToInt(TBTIIndexFlags Flags) {
  return Flags.Word();
}

TBTIIndexFlags IntToBTIIndexFlags(std::int32_t Value) {
  return TBTIIndexFlags::FromWord(static_cast<std::uint32_t>(Value) & 0xFFFFu);
}

}  // namespace btrv
