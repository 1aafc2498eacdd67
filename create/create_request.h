// The engine's file-creation request built from a table's definitions.
//
// CreateTable gathers the table's definitions, asks CreatePageSize for the page size,
// BuildCreateRequest for the request and FileNameKeyBuffer for the key buffer, and
// issues Create (14). Layout of the request: file_layout.h.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/btrv_const.h"

namespace btrv {

class TACS;
class TBTRVFields;
class TBTRVIndexes;

// The key buffer of Create and Open: 255 bytes holding the file name.
inline constexpr int kFileNameKeyBufferSize = 255;
// The longest file name the key buffer carries with its terminator.
inline constexpr int kMaxFileNameLength = 79;
using TFileNameKeyBuffer = std::array<uint8_t, kFileNameKeyBufferSize>;

// The page size CreateTable sends: PageSize when ForcePageSize, else the one the
// page-size selection picks (page_size.h). Raises the FieldByName error of a segment
// whose field does not exist.
uint16_t CreatePageSize(const TBTRVFields& Fields, const TBTRVIndexes& Indexes,
                        TBTIFileFlags FileFlags, bool ForcePageSize, uint16_t PageSize);

// The create request: the file description (record length = the largest Offset + Size
// of Fields, PageSize, the number of indexes, FileFlags with VarRecs added when
// BlobFieldCount is above 0), one key description per segment (position Offset + 1,
// length Size, the segment's flags unchanged, the low byte of the field type's extended
// key type, the segment's NullValue, key number 0, the index's ACS), and the first 265
// bytes of each ACS item's file (a shorter file leaves the rest 0).
// Raises "Field <name> doesn't exists" for a segment naming no field, EFOpenError for an
// ACS file that cannot be opened, and rtl::Exception "Record length <n> exceeds 65535
// bytes" / "Create request of <n> bytes exceeds 65535 bytes" when a length does not fit
// the engine's 16-bit fields.
std::vector<uint8_t> BuildCreateRequest(const TBTRVFields& Fields, const TBTRVIndexes& Indexes,
                                        const TACS& ACS, TBTIFileFlags FileFlags,
                                        int BlobFieldCount, uint16_t PageSize);

// 255 zero bytes with FileName copied to the start. Raises "TableName can be up to 80
// characters long including terminator." for a name of more than 79 characters.
TFileNameKeyBuffer FileNameKeyBuffer(const std::string& FileName);

// The refusals of setting FileFlags from Current to Value on a table in the designer:
// "Cannot set file flags on open dataset" when Active; "Cannot set VarRecs flag
// maunally" when VarRecs changes while BlobFieldCount is 0; "Cannot set KeyOnly flag if
// number of indexes is not 1" when Value has FKeyOnly and IndexCount is not 1. Raises
// rtl::Exception; returns when the change is allowed.
void CheckDesignFileFlags(TBTIFileFlags Current, TBTIFileFlags Value, bool Active,
                          int BlobFieldCount, int IndexCount);

}  // namespace btrv
