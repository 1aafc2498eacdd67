// The description of a data file: one JSON document that says everything the library's
// CreateTable needs, and the record layout the other commands read records with.
//
//   {
//     "record_length": 62,                 bytes of the fixed part
//     "page_size": 1024,
//     "file_flags": ["VarRecs"],           TBTIFileFlags names
//     "variable_length": true,             the file keeps a variable part (VarRecs)
//     "fields": [                          in record order
//       {"name": "Id", "type": "AutoInc", "offset": 0, "size": 4},
//       {"name": "Price", "type": "BCD", "offset": 4, "size": 6, "decimals": 2},
//       {"name": "Flag", "type": "Bit", "offset": 10, "size": 1, "bit": 4},
//       {"name": "Note", "type": "Memo", "offset": 11, "size": 8, "true_null": true,
//        "required": false, "read_only": false}
//     ],
//     "keys": [                            key 0 first; a key's flags are the index-wide
//       {"number": 0, "name": "ById",      ones (Duplicates, Modifiable, BNull,
//        "flags": ["Modifiable"],          RepeatDuplicates, BNullAnySegment)
//        "acs": 0,
//        "segments": [{"field": "Id", "flags": ["BExtended"], "null_value": 0}]}
//     ],
//     "acs": [{"bytes": "ac…"}]            collating sequences: 265 bytes in hex, or
//   }                                      {"file": "upper.alt"}
//
// Types are the 25 data type names without their "bt" prefix (ZString, BLOB, ...).
// The Segmented flag is implied by the order of segments. Bytes beyond the last field
// up to record_length are kept as filler; "record_length" may be left out.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "schema/btrv_data_types.h"

namespace btrv {
class TBTRVTable;
class TBTRVFields;
}  // namespace btrv

namespace btrv::tool {

struct FieldDescription {
  std::string Name;
  TBTRVDataType Type = btString;
  int Offset = 0;
  int Size = 0;
  int Decimals = 0;
  int Bit = 0;
  bool TrueNull = false;
  bool Required = false;
  bool ReadOnly = false;
};

struct SegmentDescription {
  std::string Field;
  std::uint16_t Flags = 0;  // per-segment key flags (Segmented left out)
  int NullValue = 0;
};

struct KeyDescription {
  int Number = 0;
  std::string Name;
  std::uint16_t Flags = 0;  // index-wide key flags
  int ACS = 0;
  std::vector<SegmentDescription> Segments;
};

struct Description {
  int RecordLength = 0;
  int PageSize = 0;  // 0 = chosen by the page-size analysis
  std::uint16_t FileFlags = 0;
  std::vector<FieldDescription> Fields;
  std::vector<KeyDescription> Keys;
  std::vector<std::string> ACSBlocks;  // raw 265-byte blocks
  std::vector<std::string> ACSFiles;   // or file names (used when given)

  const FieldDescription* FindField(const std::string& Name) const;
};

// Reads a description. Raises ToolError "<where>: <what>" (e.g. "fields[2].type: unknown
// data type 'Strng'") for anything that is not a valid description.
Description DescriptionFromJson(const nlohmann::ordered_json& Json);
Description ReadDescriptionFile(const std::string& Path);
nlohmann::ordered_json DescriptionToJson(const Description& D);

// The description of an open file's statistics (Stat bytes), its fields from Layout when
// given (a dictionary's or a description's), else one field per key segment, named
// key<k> or key<k>_<s>.
Description DescribeStatistics(const std::vector<std::uint8_t>& Stat, const Description* Layout);

// The fields a table of the dictionary in Directory has (its FIELD.DDF entries), with
// the index names INDEX.DDF gives.
Description LayoutFromDictionary(const std::string& Directory, const std::string& Table,
                                 std::string& FileName);

// The fields of Table's BTRVFields and the key names its IndexDefs know.
Description LayoutOfTable(TBTRVTable& Table);

// Puts D's fields into Table's BTRVFields (sorted by offset, filler up to the record
// length) and names its keys; for CreateTable also its indexes, ACS, file flags and
// page size.
void FillFields(const Description& D, TBTRVFields& Fields);
bool IsFiller(const std::string& FieldName);
void ApplyLayout(const Description& D, TBTRVTable& Table);
void ApplyForCreate(const Description& D, TBTRVTable& Table, std::vector<std::string>& TempFiles);

// Names of flag words, both ways ("Duplicates", ...).
nlohmann::ordered_json KeyFlagNames(std::uint16_t Word);
nlohmann::ordered_json FileFlagNames(std::uint16_t Word);

// The type a key segment's bytes have, from its key type and length.
TBTRVDataType SegmentDataType(int KeyType, int Length);

}  // namespace btrv::tool
