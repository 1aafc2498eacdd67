/*
 * Turns a numeric engine status into a short English phrase. A constant table pairs codes with
 * texts, and a linear search over it answers each lookup, so no setup or lock is needed.
 */
#include "engine/protocol.h"

namespace btrv::protocol {

namespace {

// Text only views a string literal, which lives as long as the program; a view of a temporary
// string would dangle once StatusText returned it.
struct StatusEntry {
  std::int16_t Status;
  std::string_view Text;
};

// Rows stand in ascending code order for the reader; the search does not depend on it. Code 1 has
// a single row whose wording covers both kStatusInvalidOperation and kStatusMissingBuffer, since a
// second row with the same code would never be reached.
constexpr StatusEntry kStatusTexts[] = {
    {kStatusOk, "success"},
    {kStatusInvalidOperation, "invalid operation or missing buffer"},
    {kStatusIOError, "input/output error"},
    {kStatusFileNotOpen, "file not open"},
    {kStatusKeyNotFound, "key value not found"},
    {kStatusDuplicateKey, "duplicate key value"},
    {kStatusInvalidKeyNumber, "invalid key number"},
    {kStatusDifferentKeyNumber, "different key number"},
    {kStatusInvalidPositioning, "no current record"},
    {kStatusEndOfFile, "end of file"},
    {kStatusModifiableKey, "key not modifiable"},
    {kStatusInvalidFileName, "invalid file name"},
    {kStatusFileNotFound, "file not found"},
    {kStatusDiskFull, "disk full"},
    {kStatusEngineNotLoaded, "engine library not loaded"},
    {kStatusKeyBufferShort, "key buffer too short"},
    {kStatusDataBufferShort, "data buffer too short"},
    {kStatusPageSize, "invalid page size"},
    {kStatusCreateIO, "file cannot be created"},
    {kStatusNumberOfKeys, "invalid number of keys"},
    {kStatusKeyPosition, "invalid key position"},
    {kStatusRecordLength, "invalid record length"},
    {kStatusKeyLength, "invalid key length"},
    {kStatusNotADataFile, "not a data file of this engine"},
    {kStatusTransactionActive, "transaction already active"},
    {kStatusTransactionError, "no transaction active"},
    {kStatusInvalidRecordAddress, "invalid record address"},
    {kStatusInconsistentKeyFlags, "inconsistent key flags"},
    {kStatusAccessDenied, "access denied"},
    {kStatusInvalidACS, "invalid collating sequence"},
    {kStatusKeyType, "invalid key type"},
    {kStatusOwnerAlreadySet, "owner name already set"},
    {kStatusInvalidOwner, "wrong owner name"},
    {kStatusFileExists, "file already exists"},
    {kStatusRejectCountReached, "reject count reached"},
    {kStatusIncorrectDescriptor, "invalid extended request"},
    {kStatusFilterLimitReached, "filter limit reached"},
    {kStatusConflict, "record changed by another client"},
    {kStatusLockError, "lock error"},
    {kStatusRecordInUse, "record locked by another client"},
    {kStatusFileInUse, "file locked by another client"},
    {kStatusHandleTableFull, "too many open files"},
    {kStatusIncompatibleMode, "incompatible open mode"},
    {kStatusChunkOffsetTooBig, "chunk offset beyond the record"},
};

}  // namespace

// The first row with an equal code wins: 22 passes the rows before it and returns "data buffer too
// short". Nothing is allocated, which keeps noexcept honest.
std::string_view StatusText(std::int16_t Status) noexcept {
  for (const StatusEntry& entry : kStatusTexts)
    if (entry.Status == Status) return entry.Text;
  // Codes in the gaps, such as 19 or 23, and negative values end here, so callers get printable
  // text for any input.
  return "unknown status";
}

}  // namespace btrv::protocol
