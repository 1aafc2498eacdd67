// The statistics side panel of the viewer: what the engine's Stat says of the file.
#pragma once

#include <QString>

#include "table/btrv_table.h"

namespace btrv::view {

// Rich text: the file (record length, page size, records, file flags) and each key with
// its segments (position, length, flags, unique values), from the table's last Stat.
QString StatisticsText(const TBTRVTable& Table);

}  // namespace btrv::view
