// The field value codec: one field's value between a record image and the framework's
// native value buffer.
//
// A table's GetFieldData and SetFieldData are thin wrappers over these functions; the
// key image builder and the extended filter builder use them to put values into the
// stored form. The functions keep no state and know nothing of the table: they work on
// a field description (TBTRVField), the record image of a record buffer, and the
// table's code-page converter.
//
// Native value buffers (the framework's forms, by framework field type):
//   ftSmallint                  16-bit signed integer
//   ftWord                      16-bit unsigned integer
//   ftInteger, ftAutoInc        32-bit signed integer
//   ftLargeint                  64-bit signed integer
//   ftFloat, ftCurrency         64-bit IEEE double
//   ftBoolean                   16-bit Boolean: 0 False, anything else True
//   ftDate                      32-bit day number, 0001-01-01 being day 1
//   ftTime                      32-bit milliseconds since midnight
//   ftDateTime                  double: day number * 86,400,000 + milliseconds of the day
//   ftString                    zero-terminated text of up to the character size
//   ftBlob, ftMemo              none: contents go through the table's BLOB streams
// The framework field type of a definition is its traits row's (FieldTypeOf); in the
// generation without a large-integer type (BTRV_NO_LARGEINT) btCardinal is ftInteger
// (its 4 bytes read as signed) and btInt64 is ftFloat (converted to and from double).
//
// Stored forms in the record image, at the field's Offset (little-endian throughout;
// "marker" = the null marker constants of btrv_fields.h):
//
//   type            bytes  value                                  null written / recognised
//   btTinyInt       1      unsigned byte                          0 / never
//   btSmallInt      2      signed 16-bit                          0 / never
//   btInteger       4      signed 32-bit                          MErrorLong / that value
//   btWord          2      unsigned 16-bit                        0 / never
//   btCardinal      4      unsigned 32-bit                        MErrorLong / those bytes
//   btSingle        4      IEEE single                            -2139095040.0 / that value
//   btReal48        6      6-byte real (real48.h)                 MErrorRealD / that value
//   btDouble        8      IEEE double                            MErrorDouble / that value
//   btString        Size   text padded with blanks                blanks / all bytes zero
//   btLString       Size   byte 0 length, then the characters     zeros / all bytes zero
//   btZString       Size   text, then zero bytes                  zeros / all bytes zero
//   btDate          4      day, month, 16-bit year                31.12.2100 / zeros, any
//                                                                 day of 12.2100, invalid
//   btTime          4      hundredths, seconds, minutes, hours    99,59,59,23 / zeros, that
//   btTimeStamp     8      unsigned count of 100 ns units;        zeros / zeros
//                          ms = count / 10,000 + 93,600,000
//   btAutoInc       4      signed 32-bit                          MErrorLong / that value
//   btCurrency      8      signed 64-bit, value * 10,000          MErrorCurr / those bytes
//   btBit           (1)    the OffsetBit bits of the byte         untouched / never
//   btBLOB, btMemo  Size   BLOB descriptor: 32-bit length, 32-bit offset of the data
//                                                                 not written / length 0
//   btByte          1      unsigned byte                          0 / never
//   btInt64         8      signed 64-bit                          zeros / zeros (0 is null)
//   btBCD           Size   packed decimal (bcd.h)                 the value 0 / never
//   btAutoIncSmall  2      unsigned 16-bit                        0 / never
//   btSmallBool     1      0 False, other True                    0 / never
//   btLongBool      2      byte 0: 0 False, other True            0 / never
//
// A field with TrueNull has its null indicator at Offset - 1: 1 means null (only the
// exact value 1 when reading), 0 a value. The indicator is an additional source of null;
// the markers are written and recognised with or without it.
//
// Bounds. Every function checks that the bytes it touches (the indicator included) lie
// inside the record image it is given, and raises rtl::Exception "Field <name> lies
// outside the record (offset <o>, size <s>, record length <n>)" otherwise, before
// touching anything.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/data/db_types.h"
#include "record/code_pages.h"
#include "schema/btrv_fields.h"

namespace btrv {

// Milliseconds between the framework's date-time origin and the time stamp's zero
// count: one day and two hours.
inline constexpr double kTimeStampOriginMSecs = 93600000.0;

// The framework field type of the dataset field made from Field.
TFieldType NativeFieldType(const TBTRVField& Field);
// Bytes of the native value buffer of that field (0 for BLOB and memo fields). Strings
// get their character size plus the terminator: Size + 1 for btString and btZString,
// Size for btLString (its length byte is not a character).
int NativeDataSize(const TBTRVField& Field);
// The character size the dataset field definition of a text field takes.
int NativeStringSize(const TBTRVField& Field);

// Reads the data field described by Field from Record (the record image) into Buffer,
// in the native form of NativeFieldType(Field), and returns false when the field is
// null. Buffer may be nullptr to ask only whether the field is null; otherwise it must
// hold NativeDataSize(Field) bytes, which are all written (a null value leaves them
// zero or holding what the decoding of the bytes gave, as the stored-form rules say).
// BlobDataPending tells, for a BLOB or memo field, that the table holds edited data of
// non-zero size for it that is not yet posted: such a field is not null.
// Texts are converted with Converter.DoConvertCP(false, ...), cut to the buffer.
// Raises the bounds error above, and whatever Converter raises.
bool ReadFieldValue(const TBTRVField& Field, std::span<const uint8_t> Record, void* Buffer,
                    const TCodePageConverter& Converter, bool BlobDataPending = false);

// The text of the text field (btString, btLString, btZString) described by Field as it
// stands in Record, before code-page conversion: a view of Record, valid while Record
// is, holding no zero byte. Returns false, with an empty Text, when the field is null.
// Without a conversion this is exactly the text ReadFieldValue writes. Raises the bounds
// error above.
bool ReadStoredText(const TBTRVField& Field, std::span<const uint8_t> Record,
                    std::string_view& Text);

// Writes the native value in Buffer (nullptr = null) into the data field described by
// Field in Record, and the null indicator of a TrueNull field. Values that do not fit
// lose their high-order bytes (integers), trailing characters (texts) or high-order
// digits (packed decimals). BLOB and memo fields get only their indicator.
// Texts are converted with Converter.DoConvertCP(true, ...).
// Raises the bounds error above; EOverflow for a double too large for the stored form
// (single, 6-byte real, currency, packed decimal, time stamp, 64-bit integer of the
// generation without large integers); EInvalidOp for a NaN there; EConvertError for a
// day number or time of day out of range. Nothing is written when it raises.
void WriteFieldValue(const TBTRVField& Field, std::span<uint8_t> Record, const void* Buffer,
                     const TCodePageConverter& Converter);

// Calculated and lookup fields live in the calculated-field area of a record buffer in
// their native form; Place is the field's DataSize bytes there.

// Copies the stored value into Buffer (when not nullptr, DataSize bytes) and returns
// false when it is null: a text whose first byte is zero; an ftInteger/ftAutoInc equal
// to MErrorLong; an ftFloat equal to MErrorDouble; an ftCurrency whose 8 bytes equal
// MErrorCurr. Other types are never null there.
bool ReadCalcFieldValue(TFieldType FieldType, std::span<const uint8_t> Place, void* Buffer);

// Copies Buffer into Place, or for nullptr writes the null marker of the type
// (MErrorLong, MErrorDouble, MErrorCurr; zero bytes for every other type).
void WriteCalcFieldValue(TFieldType FieldType, std::span<uint8_t> Place, const void* Buffer);

// Time stamp count <-> the framework's millisecond form. The way back rounds to whole
// milliseconds (ties to even) and raises EOverflow outside the 64-bit range (EInvalidOp
// for NaN).
double TimeStampCountToMSecs(uint64_t Count);
uint64_t MSecsToTimeStampCount(double MSecs);

}  // namespace btrv
