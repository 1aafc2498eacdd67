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
  in_.read(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
  end_ = static_cast<std::size_t>(in_.gcount());
  at_ = 0;
  return end_ > 0;
}

int CsvReader::Peek() { return Fill() ? static_cast<unsigned char>(buffer_[at_]) : -1; }

int CsvReader::Get() {
  if (!Fill()) return -1;
  char c = buffer_[at_++];
  raw_.push_back(c);
  if (c == '\n') ++line_;
  return static_cast<unsigned char>(c);
}

bool CsvReader::Next(std::vector<CsvField>& Fields) {
  Fields.clear();
  raw_.clear();
  if (Peek() < 0) return false;
  record_line_ = line_;
  CsvField field;
  for (;;) {
    int c = Get();
    if (c == '"' && field.Text.empty() && !field.Quoted) {
      field.Quoted = true;
      for (;;) {
        int q = Get();
        if (q < 0)
          throw Exception("unterminated quoted field");
        if (q == '"') {
          if (Peek() == '"') {
            Get();
            field.Text.push_back('"');
            continue;
          }
          break;
        }
        field.Text.push_back(static_cast<char>(q));
      }
      c = Get();
      if (c == '\r' && Peek() == '\n') c = Get();
      if (c != delimiter_ && c != '\n' && c >= 0 && c != '\r')
        throw Exception("text after a closing quote");
    }
    if (c == delimiter_) {
      Fields.push_back(std::move(field));
      field = CsvField{};
      continue;
    }
    if (c < 0 || c == '\n' || (c == '\r' && (Peek() == '\n' || Peek() < 0))) {
      if (c == '\r') Get();
      Fields.push_back(std::move(field));
      // Drop the line end from the raw copy; the writer of rejects adds its own.
      while (!raw_.empty() && (raw_.back() == '\n' || raw_.back() == '\r')) raw_.pop_back();
      return true;
    }
    field.Text.push_back(static_cast<char>(c));
    // The ordinary characters that follow, up to a delimiter or a line end, in one piece.
    std::size_t from = at_;
    while (at_ < end_ && buffer_[at_] != delimiter_ && buffer_[at_] != '\n' && buffer_[at_] != '\r') ++at_;
    field.Text.append(&buffer_[from], at_ - from);
    raw_.append(&buffer_[from], at_ - from);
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
