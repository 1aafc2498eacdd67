// The outcome of a page-size selection (create/page_size.h), which the table's
// AnalyzeRecord returns: the page size a new file takes and whether it is key-only.
#pragma once

#include <cstdint>

#include "engine/export.h"

BTRV_PUBLIC_BEGIN

namespace btrv {

struct TAnalyzeResult {
  uint16_t PageSize = 0;  // 0 when no page size holds a record
  bool KeyOnly = false;
};

}  // namespace btrv

BTRV_PUBLIC_END
