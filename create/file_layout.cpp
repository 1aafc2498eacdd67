/*
 * Converts file and key descriptions between structs and their 16-byte blocks, at the offsets
 * file_spec and key_spec give. P must point to 16 accessible bytes, as nothing here checks it.
 * Reading a block and writing it back need not reproduce it, since bytes without a member come out
 * as 0.
 */
#include "create/file_layout.h"

namespace btrv {

TFileSpec TFileSpec::Read(const std::uint8_t* P) {
  TFileSpec spec;
  spec.RecordLength = protocol::ReadU16(P + file_spec::kRecordLength);
  spec.PageSize = protocol::ReadU16(P + file_spec::kPageSize);
  // Takes one byte where Write stores two, so a count read here is at most 255.
  spec.KeyCount = P[file_spec::kKeyCount];
  spec.RecordCount = protocol::ReadU32(P + file_spec::kRecordCount);
  spec.FileFlags = protocol::ReadU16(P + file_spec::kFileFlags);
  return spec;
}

void TFileSpec::Write(std::uint8_t* P) const {
  std::memset(P, 0, file_spec::kSize);
  protocol::WriteU16(P + file_spec::kRecordLength, RecordLength);
  protocol::WriteU16(P + file_spec::kPageSize, PageSize);
  protocol::WriteU16(P + file_spec::kKeyCount, KeyCount);
  protocol::WriteU32(P + file_spec::kRecordCount, RecordCount);
  protocol::WriteU16(P + file_spec::kFileFlags, FileFlags);
}

TKeySpec TKeySpec::Read(const std::uint8_t* P) {
  TKeySpec spec;
  spec.Position = protocol::ReadU16(P + key_spec::kPosition);
  spec.Length = protocol::ReadU16(P + key_spec::kLength);
  spec.Flags = protocol::ReadU16(P + key_spec::kFlags);
  spec.ExtendedType = P[key_spec::kExtendedType];
  spec.NullValue = P[key_spec::kNullValue];
  spec.KeyNumber = P[key_spec::kKeyNumber];
  spec.ACS = P[key_spec::kACS];
  return spec;
}

void TKeySpec::Write(std::uint8_t* P) const {
  // Clears first because the fields set below leave bytes 6 to 9, 12 and 13 untouched.
  std::memset(P, 0, key_spec::kSize);
  protocol::WriteU16(P + key_spec::kPosition, Position);
  protocol::WriteU16(P + key_spec::kLength, Length);
  protocol::WriteU16(P + key_spec::kFlags, Flags);
  P[key_spec::kExtendedType] = ExtendedType;
  P[key_spec::kNullValue] = NullValue;
  P[key_spec::kKeyNumber] = KeyNumber;
  P[key_spec::kACS] = ACS;
}

}  // namespace btrv
