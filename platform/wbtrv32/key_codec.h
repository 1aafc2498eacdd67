// Keys: the key image (segments end to end, as they stand in the record) and its
// normalized form, whose memcmp order is the key's order.
//
// Every segment normalizes to a fixed width, so the concatenation of segments compares
// segment by segment:
//   STRING              bytes, through the collating table or folded to upper case
//   ZSTRING             bytes up to the first zero, then zeros
//   LSTRING             length-1 bytes of text (as far as the length byte says, then
//                       zeros), then the length byte itself as tie-break
//   INTEGER, AUTOINC,   big-endian with the sign bit flipped
//   CURRENCY
//   UNSIGNED BINARY,    big-endian
//   LOGICAL, BIT,
//   TIMESTAMP
//   FLOAT               big-endian; negatives inverted, positives with the sign set;
//                       -0 taken as +0
//   DATE                year (big-endian), month, day
//   TIME                hours, minutes, seconds, hundredths
//   DECIMAL, MONEY      one sign byte (0 negative, 1 zero or positive), then the packed
//                       digits with the sign nibble cleared, inverted for negatives
// A descending segment inverts its normalized bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/wbtrv32/file_layout.h"

namespace wbtrv {

// The normalized key plus a 4-byte position fits an LMDB key.
constexpr size_t kMaxNormalizedKey = 480;

// Checks an extended key type and a segment length against each other. Returns 0, 49
// for a type the engine cannot index, 29 for a length the type does not allow.
int CheckKeyType(uint8_t type, uint16_t length);

// Bytes of the normalized form of a segment of that type and length.
uint16_t NormalizedWidth(uint8_t type, uint16_t length);

// Whether collating tables and case folding apply to segments of the type.
bool SegmentTakesCollation(uint8_t type);

// Copies the key image of `key` out of a record (the record holds the fixed part).
void ExtractKey(const Key& key, const uint8_t* record, uint8_t* image);

// Whether the record is left out of the key's index (null key rules).
bool IsNullKey(const Key& key, const uint8_t* image);

// Normalizes a key image; writes key.normLength bytes.
void NormalizeKey(const FileSpec& spec, const Key& key, const uint8_t* image, uint8_t* out);

}  // namespace wbtrv
