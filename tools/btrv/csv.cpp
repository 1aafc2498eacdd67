#include "tools/btrv/csv.h"

#include "platform/rtl/exceptions.h"

namespace btrv::tool {

namespace {
constexpr std::size_t kReadChunk = 1 << 16;
}

CsvReader::CsvReader(std::istream& In, char Delimiter)
    : in_(In), delimiter_(Delimiter), buffer_(kReadChunk) {}

bool CsvReader::Fill() {
  if (at_ < end_) return true;
  // The buffer is refilled: the current record's bytes in it go to the raw copy first.
  raw_.append(buffer_.data() + raw_from_, end_ - raw_from_);
  in_.read(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
  end_ = static_cast<std::size_t>(in_.gcount());
  at_ = 0;
  raw_from_ = 0;
  return end_ > 0;
}

int CsvReader::Peek() { return Fill() ? static_cast<unsigned char>(buffer_[at_]) : -1; }

int CsvReader::Get() {
  if (!Fill()) return -1;
  char c = buffer_[at_++];
  if (c == '\n') ++line_;
  return static_cast<unsigned char>(c);
}

int CsvReader::Field(std::string& Text, bool& Quoted) {
  Text.clear();
  Quoted = false;
  for (;;) {
    // The ordinary characters, up to a delimiter, a quote or a line end, in one piece.
    std::size_t from = at_;
    while (at_ < end_) {
      char c = buffer_[at_];
      if (c == delimiter_ || c == '\n' || c == '\r' || c == '"') break;
      ++at_;
    }
    Text.append(&buffer_[from], at_ - from);
    if (at_ == end_ && Fill()) continue;  // the buffer ended inside the text
    int c = Get();
    // A CR that ends no line (no LF after it, not the input's end) is text.
    if (c == '\r' && Peek() != '\n' && Peek() >= 0) {
      Text.push_back('\r');
      continue;
    }
    if (c != '"') return c;
    if (!Text.empty()) {  // a quote inside an unquoted field is text
      Text.push_back('"');
      continue;
    }
    Quoted = true;
    for (;;) {
      int q = Get();
      if (q < 0) throw Exception("unterminated quoted field");
      if (q == '"') {
        if (Peek() != '"') break;
        Get();
      }
      Text.push_back(static_cast<char>(q));
    }
    c = Get();
    if (c != delimiter_ && c != '\n' && c != '\r' && c >= 0) throw Exception("text after a closing quote");
    return c;
  }
}

bool CsvReader::Next(std::vector<std::optional<std::string>>& Fields) {
  raw_.clear();
  raw_from_ = at_;
  if (Peek() < 0) return false;
  record_line_ = line_;
  std::size_t count = 0;
  for (;;) {
    if (count == Fields.size()) Fields.emplace_back();
    std::optional<std::string>& field = Fields[count++];
    if (!field) field.emplace();
    bool quoted;
    int c = Field(*field, quoted);
    if (!quoted && field->empty()) field.reset();
    if (c == delimiter_) continue;
    // A line end: LF, CR LF, or a CR at the end of the input; a CR alone is text's end.
    if (c == '\r' && Peek() == '\n') Get();
    Fields.resize(count);
    raw_.append(buffer_.data() + raw_from_, at_ - raw_from_);
    raw_from_ = at_;
    // Drop the line end from the raw copy; the writer of rejects adds its own.
    while (!raw_.empty() && (raw_.back() == '\n' || raw_.back() == '\r')) raw_.pop_back();
    return true;
  }
}

void CsvWriter::Separate() {
  if (!first_) line_.push_back(delimiter_);
  first_ = false;
}

void CsvWriter::Field(std::string_view Text) {
  Separate();
  bool quote = Text.empty();
  for (char c : Text)
    if (c == delimiter_ || c == '"' || c == '\r' || c == '\n') {
      quote = true;
      break;
    }
  if (!quote) {
    line_.append(Text);
    return;
  }
  line_.push_back('"');
  for (char c : Text) {
    if (c == '"') line_.push_back('"');
    line_.push_back(c);
  }
  line_.push_back('"');
}

void CsvWriter::Null() { Separate(); }

void CsvWriter::EndRecord() {
  line_.append("\r\n");
  out_.write(line_.data(), static_cast<std::streamsize>(line_.size()));
  line_.clear();
  first_ = true;
}

}  // namespace btrv::tool
