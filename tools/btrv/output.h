// Rows of typed values in the output formats of browse, get and save:
//   table  aligned columns for a reader (the default on a terminal)
//   csv    RFC 4180 with a header row; null is an empty field, an empty text ""
//   tsv    the same with tabs
//   json   one array of objects
//   jsonl  one object per line (JSON Lines)
// Texts are 8-bit; in JSON a byte above 127 is written as \u00XX (its Latin-1 reading)
// and read back as that byte.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tools/btrv/field_text.h"

namespace btrv::tool {

enum class OutputFormat { Table, Csv, Tsv, Json, JsonLines };

// Parses "table", "csv", ...; nullopt for an unknown name.
std::optional<OutputFormat> OutputFormatByName(const std::string& Name);

struct Column {
  std::string Name;
  JsonKind Kind = JsonKind::String;
};

using Row = std::vector<std::optional<std::string>>;

class RowWriter {
 public:
  virtual ~RowWriter() = default;
  // The next value of the current row (nullptr = null), then the row's end.
  virtual void Value(const std::string* Text) = 0;
  virtual void EndRow() = 0;
  void Row(const tool::Row& Values) {
    for (const auto& v : Values) Value(v ? &*v : nullptr);
    EndRow();
  }
  // Ends the output (the table format writes everything here).
  virtual void Finish() {}
};

std::unique_ptr<RowWriter> MakeRowWriter(OutputFormat Format, std::ostream& Out,
                                         std::vector<Column> Columns);

// A JSON string literal of 8-bit Text, appended to Out.
void AppendJsonString(std::string& Out, const std::string& Text);
// The 8-bit text of a decoded JSON string (UTF-8): code points up to 255 become one
// byte; raises for others.
std::string EightBitFromUtf8(const std::string& Utf8);

}  // namespace btrv::tool

namespace btrv::tool {

// One JSON Lines object of field values: names in order, and each value's text exactly
// as written (numbers keep their digits), strings in 8-bit form, null as nullopt.
// Raises rtl::Exception for anything but one flat object.
void ParseJsonObject(const std::string& Line, std::vector<std::string>& Names, Row& Values);

}  // namespace btrv::tool
