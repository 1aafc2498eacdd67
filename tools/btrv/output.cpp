/*
 * Writes rows of field values as delimited text, JSON or an aligned table, and reads a flat JSON
 * object back into names and values. A caller gets a writer from MakeRowWriter, calls Value once
 * per column in column order, then EndRow for each row and Finish after the last. The delimited
 * and JSON writers pass each row on as it ends, while the table writer holds the rows until
 * Finish. For JSON, text is taken as 8-bit characters: AppendJsonString escapes them and
 * EightBitFromUtf8 restores them on reading.
 */
#include "tools/btrv/output.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "platform/rtl/exceptions.h"
#include "tools/btrv/csv.h"

namespace btrv::tool {

namespace {

// The limit includes the three dots, so a value of 50 ASCII letters shows its first 37 and "...".
// Headings are not cut.
constexpr std::size_t kWidestColumn = 40;

class CsvRows : public RowWriter {
 public:
  // The heading is written on construction, so a result without rows still has one.
  CsvRows(std::ostream& Out, char Delimiter, const std::vector<Column>& Columns) : csv_(Out, Delimiter) {
    for (const Column& c : Columns) csv_.Field(c.Name);
    csv_.EndRecord();
  }
  void Value(const std::string* Text) override {
    if (Text)
      csv_.Field(*Text);
    else
      csv_.Null();
  }
  void EndRow() override { csv_.EndRecord(); }

 private:
  CsvWriter csv_;
};

bool IsJsonNumber(const std::string& Text) {
  double d;
  // The whole text must be consumed, which refuses "12x" and empty text. from_chars also reads
  // "nan" and "inf" as numbers, but JSON has neither; the search for n and i turns them away.
  auto [end, error] = std::from_chars(Text.data(), Text.data() + Text.size(), d);
  return error == std::errc() && end == Text.data() + Text.size() && Text.find_first_of("ni") == std::string::npos;
}

class JsonRows : public RowWriter {
 public:
  JsonRows(std::ostream& Out, std::vector<Column> Columns, bool Lines)
      : out_(Out), columns_(std::move(Columns)), lines_(Lines) {
    for (const Column& c : columns_) {
      std::string name;
      AppendJsonString(name, c.Name);
      names_.push_back(name + ":");
    }
  }
  void Value(const std::string* Text) override {
    // The separator is written in front of a row, so no row needs to know whether another follows.
    // As an array, the first row opens with "[" and later ones with a comma; Finish adds the
    // closing bracket. JSON Lines needs neither.
    if (field_ == 0) line_ = lines_ ? "{" : first_ ? "[\n  {" : ",\n  {";
    if (field_) line_ += ",";
    line_ += names_[field_];
    // Number text that JSON could not hold is quoted instead. Boolean text is written bare on the
    // column's kind alone, so it must already be true or false.
    JsonKind kind = columns_[field_].Kind;
    if (!Text)
      line_ += "null";
    else if ((kind == JsonKind::Number && IsJsonNumber(*Text)) || kind == JsonKind::Boolean)
      line_ += *Text;
    else
      AppendJsonString(line_, *Text);
    ++field_;
  }
  void EndRow() override {
    // A row without values never passed through Value, and line_ still holds the row before it, so
    // the row is started here.
    if (field_ == 0) line_ = lines_ ? "{" : first_ ? "[\n  {" : ",\n  {";
    line_ += lines_ ? "}\n" : "}";
    out_.write(line_.data(), static_cast<std::streamsize>(line_.size()));
    field_ = 0;
    first_ = false;
  }
  void Finish() override {
    // Without rows the opening bracket was never written, hence the complete "[]".
    if (!lines_) out_ << (first_ ? "[]\n" : "\n]\n");
  }

 private:
  std::ostream& out_;
  std::vector<Column> columns_;
  std::vector<std::string> names_;
  bool lines_;
  bool first_ = true;
  std::size_t field_ = 0;
  std::string line_;
};

// Display width of 8-bit or UTF-8 text: continuation bytes take no column.
std::size_t Width(const std::string& S) {
  return static_cast<std::size_t>(std::count_if(S.begin(), S.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

std::string Shown(const std::optional<std::string>& V) {
  if (!V) return "NULL";
  std::string s;
  // Line breaks and tabs become one blank each, so that a value cannot break its table line.
  for (char c : *V) s += c == '\n' ? ' ' : c == '\r' || c == '\t' ? ' ' : c;
  if (Width(s) > kWidestColumn) {
    std::size_t cut = 0;
    for (std::size_t w = 0; cut < s.size() && w < kWidestColumn - 3; ++cut)
      if ((s[cut] & 0xC0) != 0x80) ++w;
    s = s.substr(0, cut) + "...";
  }
  return s;
}

class TableRows : public RowWriter {
 public:
  TableRows(std::ostream& Out, std::vector<Column> Columns) : out_(Out), columns_(std::move(Columns)) {}
  void Value(const std::string* Text) override { row_.push_back(Shown(Text ? std::optional<std::string>(*Text) : std::nullopt)); }
  void EndRow() override {
    // A moved-from vector has unspecified contents; clear makes it surely empty for the next row.
    rows_.push_back(std::move(row_));
    row_.clear();
  }
  void Finish() override {
    std::vector<std::size_t> widths;
    for (const Column& c : columns_) widths.push_back(Width(c.Name));
    // Each row must have no more cells than there are columns, since the cell number indexes
    // widths.
    for (const auto& r : rows_)
      for (std::size_t i = 0; i < r.size(); ++i) widths[i] = std::max(widths[i], Width(r[i]));
    auto line = [&](const std::vector<std::string>& cells) {
      std::string text;
      for (std::size_t i = 0; i < cells.size(); ++i) {
        bool right = columns_[i].Kind == JsonKind::Number;
        // widths is at least the width of each heading and cell, so this unsigned subtraction
        // cannot wrap. Numbers are padded on the left, other cells on the right, except a last
        // cell, which would only gain trailing blanks.
        std::string pad(widths[i] - Width(cells[i]), ' ');
        text += (i ? "  " : "") + (right ? pad + cells[i] : cells[i] + (i + 1 < cells.size() ? pad : ""));
      }
      out_ << text << "\n";
    };
    std::vector<std::string> names, rules;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      names.push_back(columns_[i].Name);
      rules.emplace_back(widths[i], '-');
    }
    line(names);
    line(rules);
    for (const auto& r : rows_) line(r);
  }

 private:
  std::ostream& out_;
  std::vector<Column> columns_;
  std::vector<std::vector<std::string>> rows_;
  std::vector<std::string> row_;
};

}  // namespace

std::optional<OutputFormat> OutputFormatByName(const std::string& Name) {
  if (Name == "table") return OutputFormat::Table;
  if (Name == "csv") return OutputFormat::Csv;
  if (Name == "tsv") return OutputFormat::Tsv;
  if (Name == "json") return OutputFormat::Json;
  if (Name == "jsonl") return OutputFormat::JsonLines;
  return std::nullopt;
}

// The writer keeps a reference to Out, so the stream must outlive it. CsvRows reads Columns only
// while it is constructed; the other writers take the list over.
std::unique_ptr<RowWriter> MakeRowWriter(OutputFormat Format, std::ostream& Out, std::vector<Column> Columns) {
  switch (Format) {
    case OutputFormat::Csv:
      return std::make_unique<CsvRows>(Out, ',', Columns);
    case OutputFormat::Tsv:
      return std::make_unique<CsvRows>(Out, '\t', Columns);
    case OutputFormat::Json:
      return std::make_unique<JsonRows>(Out, std::move(Columns), false);
    case OutputFormat::JsonLines:
      return std::make_unique<JsonRows>(Out, std::move(Columns), true);
    default:
      return std::make_unique<TableRows>(Out, std::move(Columns));
  }
}

void AppendJsonString(std::string& Out, const std::string& Text) {
  static constexpr char kHex[] = "0123456789abcdef";
  Out.push_back('"');
  for (char ch : Text) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': Out += "\\\""; break;
      case '\\': Out += "\\\\"; break;
      case '\n': Out += "\\n"; break;
      case '\r': Out += "\\r"; break;
      case '\t': Out += "\\t"; break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          Out += "\\u00";
          Out.push_back(kHex[c >> 4]);
          Out.push_back(kHex[c & 15]);
        } else {
          Out.push_back(ch);
        }
    }
  }
  Out.push_back('"');
}

std::string EightBitFromUtf8(const std::string& Utf8) {
  std::string out;
  out.reserve(Utf8.size());
  for (std::size_t i = 0; i < Utf8.size(); ++i) {
    auto c = static_cast<unsigned char>(Utf8[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if ((c & 0xE0) == 0xC0 && i + 1 < Utf8.size() && c <= 0xC3) {
      // Lead bytes C2 and C3 cover U+0080 to U+00FF: C3 A9 gives (3 << 6) | 0x29 = 0xE9. The euro
      // sign starts with E2 and raises.
      out.push_back(static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(Utf8[++i]) & 0x3F)));
    } else {
      throw Exception("text holds a character beyond the 8-bit range");
    }
  }
  return out;
}

}  // namespace btrv::tool

#include <nlohmann/json.hpp>

namespace btrv::tool {

namespace {

// Collects a flat object's members; anything nested is refused.
class FlatObject : public nlohmann::json_sax<nlohmann::json> {
 public:
  FlatObject(std::vector<std::string>& Names, Row& Values) : names_(Names), values_(Values) {}
  bool null() override { return Value(std::nullopt); }
  bool boolean(bool V) override { return Value(std::string(V ? "true" : "false")); }
  bool number_integer(number_integer_t V) override { return Value(std::to_string(V)); }
  bool number_unsigned(number_unsigned_t V) override { return Value(std::to_string(V)); }
  // Takes the number as it was written, not the parsed double, so 1.10 stays "1.10" and no digits
  // are lost. Integers too large for 64 bits also arrive here.
  bool number_float(number_float_t, const string_t& S) override { return Value(S); }
  bool string(string_t& S) override { return Value(EightBitFromUtf8(S)); }
  bool binary(binary_t&) override { return Nested(); }
  bool start_object(std::size_t) override { return ++depth_ == 1 || Nested(); }
  bool key(string_t& K) override {
    // Stored before its value arrives, so that Nested can name the field it refuses; "?" is used
    // when no name has been read, as for an array at the top.
    names_.push_back(EightBitFromUtf8(K));
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override { return Nested(); }
  bool end_array() override { return true; }
  bool parse_error(std::size_t Position, const std::string&, const nlohmann::detail::exception& E) override {
    throw Exception("not JSON at character " + std::to_string(Position) + ": " + E.what());
  }
  bool Done() const { return depth_ == 0 && seen_; }

 private:
  bool Value(std::optional<std::string> V) {
    // Depth 0 means a bare value, such as 5, with no object around it.
    if (depth_ != 1) throw Exception("a JSON object of field values is expected");
    seen_ = true;
    values_.push_back(std::move(V));
    return true;
  }
  bool Nested() {
    throw Exception("field " + (names_.empty() ? std::string("?") : names_.back()) +
                    ": a text, number, Boolean or null is expected");
  }
  std::vector<std::string>& names_;
  Row& values_;
  int depth_ = 0;
  bool seen_ = false;
};

}  // namespace

void ParseJsonObject(const std::string& Line, std::vector<std::string>& Names, Row& Values) {
  // Members keep their order, and a repeated name is listed twice. An empty object gives two empty
  // lists. When parsing raises, the lists may hold the members read so far.
  Names.clear();
  Values.clear();
  FlatObject handler(Names, Values);
  nlohmann::json::sax_parse(Line, &handler);
  if (Names.size() != Values.size()) throw Exception("a JSON object of field values is expected");
}

}  // namespace btrv::tool
