// Key segments: the stored form of one field inside a key image, and how two such
// segments compare.
//
// A key image is the 255-byte buffer the engine compares: the segments of an index end
// to end, each in its field's stored form, with no separators, length prefix or null
// indicator. Segment encodings:
//
//   integer types        the Size low bytes of the 64-bit value, little-endian
//   btSingle, btDouble   IEEE single / double
//   btCurrency           the value times 10,000 as a 64-bit integer
//   btBCD                packed decimal (CurrToBCDBuf) of the value as a currency amount
//   texts, dates, times, time stamps, Booleans
//                        the record form (record_codec.h); texts converted towards the
//                        data code page; btLString leaves the bytes after its text as
//                        they were (the image's fill byte)
//   types without a key form (traits row KeyForm false: btReal48, btBit, btBLOB, btMemo)
//                        refused with RaiseUnsupportedKeyType
//
// Each encoder writes exactly Field.GetSize() bytes at Segment.
#pragma once

#include <cstdint>
#include <string>

#include "engine/btrv_const.h"
#include "platform/rtl/currency.h"
#include "platform/rtl/date_time.h"
#include "record/code_pages.h"
#include "schema/btrv_fields.h"

namespace btrv::key_segment {

// Raises the key builders' refusal of a segment type that has no key form: the message
// names the type's ordinal.
[[noreturn]] void RaiseUnsupportedKeyType(int Type);
// Raises that refusal unless Type has a key form (an ordinal beyond the enumeration
// included).
void RequireKeyForm(int Type);

void WriteInteger(const TBTRVField& Field, std::uint8_t* Segment, std::int64_t Value);
void WriteText(const TBTRVField& Field, std::uint8_t* Segment, const std::string& Text,
               const TCodePageConverter& Converter);
// btSingle or btDouble.
void WriteNumber(const TBTRVField& Field, std::uint8_t* Segment, double Value);
// btDate, btTime or btTimeStamp: the date, the time of day or both of Value.
void WriteDateTime(const TBTRVField& Field, std::uint8_t* Segment, rtl::TDateTime Value,
                   const TCodePageConverter& Converter);
// btCurrency or btBCD.
void WriteCurrency(const TBTRVField& Field, std::uint8_t* Segment, rtl::Currency Value);
// btSmallBool or btLongBool.
void WriteBoolean(const TBTRVField& Field, std::uint8_t* Segment, bool Value,
                  const TCodePageConverter& Converter);

// How the key orders one segment: the segment's key flags and, for a segment with an
// alternate collating sequence (BAlternate), the sequence's 256-byte table.
struct TSegmentOrder {
  TBTIIndexFlags Flags;
  // nullptr when the file's sequence is not known: the bytes are compared as they are.
  const std::uint8_t* Collation = nullptr;
};

// -1, 0 or 1 as segment A comes before, with or after segment B in the key's order (both
// Field's Size bytes in the stored form), as the engine orders the key:
//   texts          by their bytes, unsigned: through the collating sequence with
//                  BAlternate, else with ASCII letters folded to upper case with
//                  CaseInsensitive; btZString up to its first zero byte, btLString its
//                  characters as far as the length byte says, then the length
//   integers       by value, signed or unsigned as the engine key type is (btInt64's
//                  unsigned-binary key type orders it unsigned)
//   floats, currency, packed decimals   by value
//   dates, times, time stamps, Booleans   by their bytes read as an unsigned integer
// Descending reverses the result. Raises the refusal above for a type without a key
// form.
int CompareSegment(const TBTRVField& Field, const TSegmentOrder& Order, const std::uint8_t* A,
                   const std::uint8_t* B);

}  // namespace btrv::key_segment
