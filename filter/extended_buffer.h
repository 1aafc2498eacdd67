// The data buffer of the engine's extended get and step operations, as a filter builds
// it (layer-private).
//
// The request layout and its offsets are the engine's (engine/protocol.h,
// protocol::extended); what follows is what this builder puts in it. All integers
// little-endian; offsets in bytes from the start of each part.
//
// Header, 8 bytes:
//   0  2  buffer length        header + terms + extractor, shortened string terms
//                              counted with their final length
//   2  2  signature            "EG" (the navigation may replace it before a call)
//   4  2  maximum reject count 0
//   6  2  number of terms
//
// Each term, 7 bytes followed by its value:
//   0  1  data type            the field's engine key type, except that an integer
//                              field whose key type orders with the other signedness
//                              than its values (btTinyInt, btAutoIncSmall, btInt64)
//                              is sent as UNSIGNED BINARY or INTEGER to match them;
//                              0 (STRING) for a string term whose compared part was
//                              shortened or moved
//   1  2  field length         the field's Size, or the shortened length
//   3  2  field offset         the field's Offset in the record image (moved past
//                              leading "?" and the LSTRING length byte where they apply)
//   5  1  comparison           code 1..6, +128 case-insensitive (string fields), +32 the
//                              field is a segment of an index with an alternate
//                              collating sequence
//   6  1  connector            0 after the last term, 1 AND, 2 OR
//   7  n  value                the constant in the field's stored form
//
// Extractor, 8 bytes, right after the last term:
//   0  2  number of records    wanted per call
//   2  2  number of fields     1
//   4  2  field length         the record size (the whole record is extracted)
//   6  2  field offset         0
//
// Values by data type: integers (btTinyInt, btSmallInt, btInteger, btWord, btCardinal,
// btAutoInc, btAutoIncSmall, btByte, btInt64) as their Size bytes; btSingle and btDouble
// as IEEE numbers; btCurrency as the 64-bit count of ten-thousandths; btBCD packed with
// the field's Decimals; btDate day, month, 16-bit year; btTime hundredths, seconds,
// minutes, hours; btTimeStamp the 64-bit count of 100 ns units; strings by the string
// rules of EncodeTerm. Booleans (btSmallBool, btLongBool) are compared with a zero value,
// the comparison rewritten to mean the same (Flag = 1 is sent as Flag <> 0, Flag < 1 as
// Flag = 0, ...), because a stored True is any non-zero value, and on their first byte
// only (field length 1), the byte a Boolean is read from; only an operator outside the
// six is sent with the value 1 or 0 over the whole field. btReal48, btBit, btBLOB and
// btMemo cannot be compared by the engine and are refused.
//
// A constant the stored form cannot hold exactly is refused, with a message naming the
// field, rather than rounded or cut into a different value: whole numbers out of the
// field's range, fractions for integer fields, more decimals than a currency or packed
// decimal field holds, a time of day for a date field, a date for a time field. The
// engine would otherwise compare against another value than the one written and drop
// records that match.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/btrv_const.h"
#include "engine/protocol.h"
#include "platform/rtl/variant.h"
#include "schema/btrv_fields.h"

namespace btrv::extended_buffer {

// What a term needs beyond its own field, operator, constant and connector.
struct TermContext {
  const TBTRVField& Field;
  bool CaseInsensitive;   // the builder compares texts without regard to case
  bool NoPartialCompare;  // "*" and "?" are ordinary characters
  bool Alternate;         // an index segment with BAlternate covers the field
  // The builder's conversion handler (Sender nil, ToOEM true), applied to string
  // constants; must be set.
  const TConvertCPEvent& Convert;
};

// The key type a term on a field of Type is compared by: the type's index key type,
// except for integers whose key type orders the stored bytes with the other signedness
// than the values have (a tiny integer reads 0 to 255 but indexes as a signed INTEGER, a
// 64-bit integer the other way round), which take the type that orders them as the
// values, so that the engine filters what the field holds.
std::uint8_t TermKeyType(TBTRVDataType Type);

// The bytes a term on Field may take at most: the term header and Size value bytes.
std::size_t MaxTermSize(const TBTRVField& Field);

// Writes one term at Out, which must hold MaxTermSize(Context.Field) bytes, and returns
// the bytes the term takes (the header and its final value length). Raises "Cannot
// filter by Real48, Bit, BLOB or Memo" for those types; for a constant the stored form
// cannot hold exactly, rtl::Exception naming the field (see the file comment); the
// variant conversion errors for a constant of the wrong kind; Exception when no
// conversion handler is set.
std::size_t EncodeTerm(const TermContext& Context, char Op, const rtl::Variant& Value,
                       std::uint8_t Connector, std::uint8_t* Out);

}  // namespace btrv::extended_buffer
