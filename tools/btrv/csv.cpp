#include "tools/btrv/csv.h"

#include "platform/rtl/exceptions.h"

namespace btrv::tool {

namespace {
constexpr std::size_t kReadChunk = 1 << 16;
}

CsvReader::CsvReader(std::istream& In, char Delimiter)
    : FIn(In), FDelimiter(Delimiter), FBuffer(kReadChunk) {}

bool CsvReader::Fill() {
  if (FAt < FEnd) return true;
  FIn.read(FBuffer.data(), static_cast<std::streamsize>(FBuffer.size()));
  FEnd = static_cast<std::size_t>(FIn.gcount());
  FAt = 0;
  return FEnd > 0;
}

int CsvReader::Peek() { return Fill() ? static_cast<unsigned char>(FBuffer[FAt]) : -1; }

int CsvReader::Get() {
  if (!Fill()) return -1;
  char c = FBuffer[FAt++];
  FRaw.push_back(c);
  if (c == '\n') ++FLine;
  return static_cast<unsigned char>(c);
}

bool CsvReader::Next(std::vector<CsvField>& Fields) {
  Fields.clear();
  FRaw.clear();
  if (Peek() < 0) return false;
  FRecordLine = FLine;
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
      if (c != FDelimiter && c != '\n' && c >= 0 && c != '\r')
        throw Exception("text after a closing quote");
    }
    if (c == FDelimiter) {
      Fields.push_back(std::move(field));
      field = CsvField{};
      continue;
    }
    if (c < 0 || c == '\n' || (c == '\r' && (Peek() == '\n' || Peek() < 0))) {
      if (c == '\r') Get();
      Fields.push_back(std::move(field));
      // Drop the line end from the raw copy; the writer of rejects adds its own.
      while (!FRaw.empty() && (FRaw.back() == '\n' || FRaw.back() == '\r')) FRaw.pop_back();
      return true;
    }
    field.Text.push_back(static_cast<char>(c));
    // The ordinary characters that follow, up to a delimiter or a line end, in one piece.
    std::size_t from = FAt;
    while (FAt < FEnd && FBuffer[FAt] != FDelimiter && FBuffer[FAt] != '\n' && FBuffer[FAt] != '\r') ++FAt;
    field.Text.append(&FBuffer[from], FAt - from);
    FRaw.append(&FBuffer[from], FAt - from);
  }
}

void CsvWriter::Separate() {
  if (!FFirst) FLine.push_back(FDelimiter);
  FFirst = false;
}

void CsvWriter::Field(std::string_view Text) {
  Separate();
  bool quote = Text.empty();
  for (char c : Text)
    if (c == FDelimiter || c == '"' || c == '\r' || c == '\n') {
      quote = true;
      break;
    }
  if (!quote) {
    FLine.append(Text);
    return;
  }
  FLine.push_back('"');
  for (char c : Text) {
    if (c == '"') FLine.push_back('"');
    FLine.push_back(c);
  }
  FLine.push_back('"');
}

void CsvWriter::Null() { Separate(); }

void CsvWriter::EndRecord() {
  FLine.append("\r\n");
  FOut.write(FLine.data(), static_cast<std::streamsize>(FLine.size()));
  FLine.clear();
  FFirst = true;
}

}  // namespace btrv::tool
