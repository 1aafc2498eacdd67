#include "create/file_layout.h"

namespace btrv {

TFileSpec TFileSpec::Read(const std::uint8_t* P) {
  TFileSpec spec;
  spec.RecordLength = LoadUInt16LE(P + file_spec::kRecordLength);
  spec.PageSize = LoadUInt16LE(P + file_spec::kPageSize);
  spec.KeyCount = P[file_spec::kKeyCount];
  spec.RecordCount = LoadUInt32LE(P + file_spec::kRecordCount);
  spec.FileFlags = LoadUInt16LE(P + file_spec::kFileFlags);
  return spec;
}

void TFileSpec::Write(std::uint8_t* P) const {
  std::memset(P, 0, file_spec::kSize);
  StoreUInt16LE(P + file_spec::kRecordLength, RecordLength);
  StoreUInt16LE(P + file_spec::kPageSize, PageSize);
  StoreUInt16LE(P + file_spec::kKeyCount, KeyCount);
  StoreUInt32LE(P + file_spec::kRecordCount, RecordCount);
  StoreUInt16LE(P + file_spec::kFileFlags, FileFlags);
}

TKeySpec TKeySpec::Read(const std::uint8_t* P) {
  TKeySpec spec;
  spec.Position = LoadUInt16LE(P + key_spec::kPosition);
  spec.Length = LoadUInt16LE(P + key_spec::kLength);
  spec.Flags = LoadUInt16LE(P + key_spec::kFlags);
  spec.ExtendedType = P[key_spec::kExtendedType];
  spec.NullValue = P[key_spec::kNullValue];
  spec.KeyNumber = P[key_spec::kKeyNumber];
  spec.ACS = P[key_spec::kACS];
  return spec;
}

void TKeySpec::Write(std::uint8_t* P) const {
  std::memset(P, 0, key_spec::kSize);
  StoreUInt16LE(P + key_spec::kPosition, Position);
  StoreUInt16LE(P + key_spec::kLength, Length);
  StoreUInt16LE(P + key_spec::kFlags, Flags);
  P[key_spec::kExtendedType] = ExtendedType;
  P[key_spec::kNullValue] = NullValue;
  P[key_spec::kKeyNumber] = KeyNumber;
  P[key_spec::kACS] = ACS;
}

}  // namespace btrv
