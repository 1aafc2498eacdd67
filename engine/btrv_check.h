// The engine's check and salvage of a data file, for the data-file utility's check and
// recover commands.
//
// Not part of the record manager's call interface: the embedded engine exports it as an
// extra entry point, BTRCHECK (platform/wbtrv32/wbtrv32.h), which this wrapper finds by
// name in the engine library the call layer loaded (loading it first, as any call does).
// An engine that stands in for ours without that entry point answers 20.
//
// Thread-safety: as BTRV; the first call must not race with another call-layer call.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/export.h"

BTRV_PUBLIC_BEGIN

namespace btrv {

struct TBTRVCheckSummary {
  std::uint32_t Records = 0;       // records read whole
  std::uint32_t Damaged = 0;       // stored records that could not be read whole
  std::uint64_t IndexEntries = 0;  // index entries examined, all keys together
  std::uint32_t Problems = 0;      // problems reported
  std::uint32_t Salvaged = 0;      // records written to the copy
};

// Receives one line of text per problem found, without a newline. An exception it
// raises is held until the check has finished and then raised from BTRVCheckFile.
using TBTRVCheckReport = std::function<void(const std::string& Line)>;

// Checks the file FileName: every record read and bounds-checked, every index entry
// against its record and every record against every index, the counters against the
// records, every variable-part chunk against its record. With a SalvageFileName (not
// empty), every record that can be read is copied into a new file of that name, with
// the same file and key descriptions, positions, owner name and counters; its indexes are built
// afresh (a record whose value repeats in a unique key is left out, and reported).
//
// Returns the engine's status:
//    0  no problem found (and the copy written, when asked for)
//    2  problems found, each passed to Report (the copy written, when asked for)
//    1  an empty file name
//   12, 11, 30, 46, 85  the file could not be opened (as Open answers)
//   59  SalvageFileName exists (nothing is overwritten); 25, 18, 46 creating it failed
//   20  the engine library cannot be loaded or lacks the check entry point
// Summary (may be null) receives the counts.
BTRV_EXPORT std::int16_t BTRVCheckFile(const std::string& FileName,
                                       const std::string& SalvageFileName,
                                       const TBTRVCheckReport& Report, TBTRVCheckSummary* Summary);

}  // namespace btrv

BTRV_PUBLIC_END
