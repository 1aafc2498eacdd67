// One field's value as text, the form in which this program shows, saves and loads it.
//
// Every conversion between a field's stored bytes and its text is here, so that save,
// load, browse and the editing commands agree and a saved value loads back into the
// same bytes. Most types go through the library's field codec and its native values;
// three keep more precision than their native value and are read and written from
// their bytes: currency (the exact decimal of its 64-bit count), packed decimals (every
// stored digit) and time stamps (to the 100 ns unit).
//
//   integers, auto-increments   decimal, in the range the stored form reads back
//   single, double, 6-byte real shortest text that reads back to the same value
//   currency, packed decimal    exact decimal ("-12.5"); a packed decimal's places as defined
//   date                        ISO 8601 "2024-02-29"
//   time                        "13:05:09.25" (hundredths)
//   time stamp                  "2024-02-29T13:05:09.1234567"
//   Booleans, bit fields        true / false (1, 0, yes, no also read)
//   texts, memos                the text
//   BLOBs                       base64 or hex of the data
// Null is absent text (std::nullopt).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "schema/btrv_fields.h"

namespace btrv::tool {

enum class BinaryForm { Base64, Hex };

// How a value's text is written in JSON.
enum class JsonKind { String, Number, Boolean };
JsonKind JsonKindOf(const TBTRVField& Field);

bool IsBlobField(const TBTRVField& Field);

// The data of a BLOB or memo field of the current record.
using BlobReader = std::function<std::string(const TBTRVField&)>;

// The text of Field in Record (the fixed part), nullopt for null. BLOB and memo data
// come from Blob. Raises the codec's bounds error.
std::optional<std::string> FieldText(const TBTRVField& Field, std::span<const std::uint8_t> Record,
                                     const BlobReader& Blob, BinaryForm Binary);

// As FieldText, appending the text to Out; false (Out unchanged) for null.
bool AppendFieldText(const TBTRVField& Field, std::span<const std::uint8_t> Record, const BlobReader& Blob,
                     BinaryForm Binary, std::string& Out);

// Writes Text (nullopt = null) into Field's bytes in Record. For a BLOB or memo field it
// writes only the null indicator and returns the data for the caller to place. Raises
// rtl::Exception naming the value and what is wrong with it ("'12x' is not an integer",
// "300 does not fit TinyInt (0 to 255)", "text of 30 bytes does not fit 24").
std::optional<std::string> SetFieldText(const TBTRVField& Field,
                                        const std::optional<std::string>& Text,
                                        std::span<std::uint8_t> Record, BinaryForm Binary);

// A whole record from its fixed part and the data of its BLOB and memo fields, in field
// order after the fixed part, each descriptor pointing at its data (what the table
// writes when it posts a whole record).
struct BlobValue {
  const TBTRVField* Field;
  std::string Data;
};
void AppendBlobData(std::vector<std::uint8_t>& Record, std::size_t FixedLength,
                    const std::vector<BlobValue>& Blobs);
// The data of Field in a whole record (fixed part and variable part); raises when the
// descriptor points outside it.
std::string BlobDataOf(const TBTRVField& Field, std::span<const std::uint8_t> Whole);

std::string Base64Encode(std::string_view Data);
std::string Base64Decode(std::string_view Text);  // raises for bad input
std::string HexEncode(std::string_view Data);
std::string HexDecode(std::string_view Text);  // raises for bad input

// Type names as the description format writes them ("ZString"); nullopt when unknown.
const char* DataTypeName(TBTRVDataType Type);
std::optional<TBTRVDataType> DataTypeByName(std::string_view Name);

}  // namespace btrv::tool
