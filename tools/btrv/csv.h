// CSV as RFC 4180 writes it: fields separated by a delimiter, records ended by CR LF (a
// reader takes LF alone too), a field that holds the delimiter, a quote, CR or LF
// quoted with '"' and its quotes doubled. A record may span lines.
//
// Null and empty text. The format has no null; this program reads an unquoted empty
// field as null and a quoted one ("") as an empty text, and writes them so, which is
// what lets a null and an empty text survive a save and a load.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace btrv::tool {

// Reads records from a stream, keeping the line number where each record starts.
class CsvReader {
 public:
  explicit CsvReader(std::istream& In, char Delimiter = ',');

  // The next record into Fields (an unquoted empty field as nullopt; the strings of
  // the previous record are reused); false at the end of the input. Raises
  // rtl::Exception "unterminated quoted field" or "text after a closing quote";
  // LineNumber() then tells the record's line.
  bool Next(std::vector<std::optional<std::string>>& Fields);
  // Line (from 1) on which the record last returned by Next starts.
  std::int64_t LineNumber() const { return record_line_; }
  // The record last returned by Next as it stood in the input (for rejected lines).
  const std::string& RawRecord() const { return raw_; }

 private:
  bool Fill();
  int Peek();
  int Get();
  // Reads one field into Text; returns the character that ended it (-1 at the end).
  int Field(std::string& Text, bool& Quoted);

  std::istream& in_;
  char delimiter_;
  std::vector<char> buffer_;
  std::size_t at_ = 0;
  std::size_t end_ = 0;
  std::int64_t line_ = 1;
  std::int64_t record_line_ = 0;
  std::size_t raw_from_ = 0;  // where the current record's bytes not yet in raw_ start
  std::string raw_;
};

// Writes records. Delimiter ',' gives CSV, '\t' tab-separated text with the same quoting.
class CsvWriter {
 public:
  explicit CsvWriter(std::ostream& Out, char Delimiter = ',') : out_(Out), delimiter_(Delimiter) {}

  // Appends one field to the current record; Null writes nothing between delimiters,
  // an empty text writes "".
  void Field(std::string_view Text);
  void Null();
  // Ends the record with CR LF.
  void EndRecord();

 private:
  void Separate();

  std::ostream& out_;
  char delimiter_;
  bool first_ = true;
  std::string line_;
};

}  // namespace btrv::tool
