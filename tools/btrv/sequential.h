// The sequential file format of record-manager utilities: each record as its length in
// decimal ASCII, a comma, the record's bytes (a variable-length record whole), then CR
// LF. A Ctrl-Z (0x1A) may end the file. The reader also takes a bare LF after a record.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace btrv::tool {

void WriteSequentialRecord(std::ostream& Out, std::span<const std::uint8_t> Record);

class SequentialReader {
 public:
  explicit SequentialReader(std::istream& In) : in_(In) {}
  // The next record; false at the end (or at a Ctrl-Z). Raises rtl::Exception
  // "record <n> at byte <b>: <reason>" for a malformed record.
  bool Next(std::vector<std::uint8_t>& Record);
  // Number (from 1) of the record last returned.
  std::int64_t RecordNumber() const { return number_; }

 private:
  [[noreturn]] void Bad(std::int64_t At, const std::string& Why) const;
  std::istream& in_;
  std::int64_t number_ = 0;
  std::int64_t offset_ = 0;
};

}  // namespace btrv::tool
