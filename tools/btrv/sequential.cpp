/*
 * Frames records by a decimal length and reads them back. The length alone decides where a record
 * ends, so its bytes may hold commas, line ends or 0x1A. Next keeps a running record number and
 * byte offset, and Bad puts that number and the record's starting byte into the exception it
 * raises.
 */
#include "tools/btrv/sequential.h"

#include <charconv>

#include "platform/rtl/exceptions.h"

namespace btrv::tool {

namespace {
constexpr char kEndOfFile = 0x1A;
constexpr std::size_t kLongestLength = 10;  // decimal digits of a length
}  // namespace

void WriteSequentialRecord(std::ostream& Out, std::span<const std::uint8_t> Record) {
  char head[24];
  auto [end, error] = std::to_chars(head, head + sizeof head - 1, Record.size());
  *end++ = ',';
  Out.write(head, end - head);
  Out.write(reinterpret_cast<const char*>(Record.data()), static_cast<std::streamsize>(Record.size()));
  Out.write("\r\n", 2);
}

void SequentialReader::Bad(std::int64_t At, const std::string& Why) const {
  throw Exception("record " + std::to_string(number_) + " at byte " + std::to_string(At) + ": " + Why);
}

bool SequentialReader::Next(std::vector<std::uint8_t>& Record) {
  int c = in_.get();
  // Both ends are recognised only where a length would begin, before number_ advances, so
  // RecordNumber still names the last record.
  if (c == EOF || c == kEndOfFile) return false;
  ++number_;
  std::int64_t start = offset_;
  std::string digits;
  while (c != ',') {
    if (c == EOF) Bad(start, "the file ends inside the length");
    if (c < '0' || c > '9') Bad(start, "the length is not a decimal number followed by a comma");
    digits.push_back(static_cast<char>(c));
    if (digits.size() > kLongestLength) Bad(start, "the length has too many digits");
    c = in_.get();
  }
  // With 5,hello and CR LF the offset grows by 2, 5 and 2, so the next record starts at byte 9.
  offset_ += static_cast<std::int64_t>(digits.size()) + 1;
  if (digits.empty()) Bad(start, "the length is missing before the comma");
  std::uint64_t length = 0;
  // The loop let through at most ten digits, which fit 64 bits, so this cannot overflow.
  std::from_chars(digits.data(), digits.data() + digits.size(), length);
  Record.resize(length);
  in_.read(reinterpret_cast<char*>(Record.data()), static_cast<std::streamsize>(length));
  if (static_cast<std::uint64_t>(in_.gcount()) != length)
    Bad(start, "the file ends inside the record (" + std::to_string(length) + " bytes announced)");
  offset_ += static_cast<std::int64_t>(length);
  c = in_.get();
  if (c == '\r') {
    c = in_.get();
    ++offset_;
  }
  if (c != '\n') Bad(start, "the record is not followed by CR LF (is its length right?)");
  ++offset_;
  return true;
}

}  // namespace btrv::tool
