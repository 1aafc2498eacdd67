/*
 * Builds table definitions and data files for the tests and calls the engine directly, below the
 * table class. A set of specs goes through MakeTable into Define, and CreateFile then turns the
 * same definitions into a file on disk. RawFile opens a file on its own position block; its later
 * calls pass that same block, so each one depends on the successful open and may move the position
 * the next one starts from. The remaining functions ask the engine what it supports, or collect a
 * table's values and a class's registered property names for comparison.
 */
#include "tests/table/table_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "engine/btrv_api.h"
#include "engine/protocol.h"
#include "platform/rtl/properties.h"

namespace btrv::testing {

// Only the field list is cleared; index definitions are added to those already there. Fields go in
// first, so the names that the index segments refer to exist by then.
void Define(TBTRVTable& Table, const std::vector<FieldSpec>& Fields,
            const std::vector<IndexSpec>& Indexes) {
  TBTRVFields* fields = Table.GetBTRVFields();
  fields->Clear();
  for (const FieldSpec& spec : Fields) {
    TBTRVField* field = fields->Add(spec.Name, spec.Type, spec.Size);
    // Zero is an explicit offset; only a negative one leaves the placement to Add. The cast limits
    // explicit offsets to 65535.
    if (spec.Offset >= 0) field->SetOffset(static_cast<uint16_t>(spec.Offset));
    field->SetDecimals(spec.Decimals);
    field->SetOffsetBit(spec.OffsetBit);
    field->SetFlags(spec.Flags);
  }
  for (const IndexSpec& index : Indexes) {
    for (size_t i = 0; i < index.Fields.size(); ++i) {
      TBTIIndexFlags flags = index.Flags;
      // A key over several fields becomes several Add calls with the same name and number. With
      // two fields, i = 0 gets Segmented because 1 < 2, and i = 1 does not. An index without
      // fields adds nothing.
      if (i + 1 < index.Fields.size()) flags.Include(Segmented);
      Table.GetIndexDefs()->Add(index.Name, index.Number, flags, index.Fields[i], 0, 0, false);
    }
  }
}

std::unique_ptr<TBTRVTable> MakeTable(const std::string& File, const std::vector<FieldSpec>& Fields,
                                      const std::vector<IndexSpec>& Indexes,
                                      const std::string& Name) {
  auto table = std::make_unique<TBTRVTable>(nullptr);
  table->SetName(Name);
  table->SetTableName(File);
  Define(*table, Fields, Indexes);
  return table;
}

std::unique_ptr<TBTRVTable> CreateFile(const std::string& File,
                                       const std::vector<FieldSpec>& Fields,
                                       const std::vector<IndexSpec>& Indexes,
                                       const std::string& Name) {
  auto table = MakeTable(File, Fields, Indexes, Name);
  table->CreateTable();
  return table;
}

RawFile::RawFile(const std::string& File, int16_t Mode) {
  uint8_t owner[9] = {};
  uint8_t key[255] = {};
  // Copying at most 254 bytes keeps the last byte of the key buffer zero, so the name stays
  // terminated; a longer name is cut.
  std::memcpy(key, File.data(), std::min<size_t>(File.size(), 254));
  uint16_t length = sizeof owner;
  int16_t status = BTRV(protocol::kOpOpen, position_, owner, length, key, Mode);
  EXPECT_EQ(status, 0) << "raw open of " << File;
  // EXPECT_EQ does not leave the constructor, so the object exists even after a failed open. The
  // flag keeps the destructor from closing a file that was not opened.
  open_ = status == 0;
  // A file without keys takes its inserts by physical position.
  std::vector<uint8_t> stat(1920);
  uint16_t statLength = static_cast<uint16_t>(stat.size());
  int16_t statStatus =
      BTRV(protocol::kOpStat, position_, stat.data(), statLength, key, protocol::kNoKeyNumber);
  // The buffer starts as zeros, so without the status test a failed Stat would look like a file
  // with no keys. A short-buffer status is accepted too, because only byte 4, near the start of
  // the reply, is needed.
  keyNumber_ =
      (statStatus == protocol::kStatusOk || statStatus == protocol::kStatusDataBufferShort) &&
              stat[4] == 0
          ? protocol::kNoKeyNumber
          : 0;
}

RawFile::~RawFile() {
  if (!open_) return;
  uint8_t none[1] = {};
  uint8_t key[255] = {};
  uint16_t length = 0;
  BTRV(protocol::kOpClose, position_, none, length, key, 0);
}

int16_t RawFile::Call(uint16_t Operation, void* Data, uint16_t& Length, void* Key,
                      int16_t KeyNumber) {
  return BTRV(Operation, position_, Data, Length, Key, KeyNumber);
}

uint32_t RawFile::Insert(const std::vector<uint8_t>& Record) {
  // The engine takes a writable buffer, hence the copy. The length is 16 bits wide, so a record
  // must stay below 65536 bytes.
  std::vector<uint8_t> data = Record;
  uint8_t key[255] = {};
  auto length = static_cast<uint16_t>(data.size());
  EXPECT_EQ(Call(protocol::kOpInsert, data.data(), length, key, keyNumber_), 0) << "raw insert";
  uint32_t position = 0;
  // The engine leaves the new record's physical position in the position block, not in the data
  // buffer.
  std::memcpy(&position, position_ + protocol::kPositionOffset, 4);
  return position;
}

std::vector<uint8_t> RawFile::Read(uint32_t Position, uint16_t RecordLength) {
  // Get Direct receives the wanted position in the first four bytes of the data buffer, so the
  // buffer needs four bytes even for a shorter record. For RecordLength 2 the buffer has 4 bytes
  // and the result is cut back to 2.
  std::vector<uint8_t> data(std::max<size_t>(RecordLength, 4));
  std::memcpy(data.data(), &Position, 4);
  uint8_t key[255] = {};
  uint16_t length = static_cast<uint16_t>(data.size());
  int16_t status = Call(protocol::kOpGetDirect, data.data(), length, key, keyNumber_);
  EXPECT_TRUE(status == 0 || status == 22) << "raw get direct: " << status;
  data.resize(std::min<size_t>(length, RecordLength));
  return data;
}

std::vector<std::vector<uint8_t>> RawFile::All(uint16_t RecordLength) {
  std::vector<std::vector<uint8_t>> records;
  uint8_t key[255] = {};
  for (uint16_t op = protocol::kOpStepFirst;; op = protocol::kOpStepNext) {
    std::vector<uint8_t> data(RecordLength);
    // The engine writes the returned length into this variable, so it has to be set again for each
    // step.
    uint16_t length = RecordLength;
    int16_t status = Call(op, data.data(), length, key, 0);
    if (status == protocol::kStatusEndOfFile) break;
    EXPECT_TRUE(status == 0 || status == 22) << "raw step: " << status;
    // Any other status ends the loop; otherwise an error that persists would repeat forever.
    if (status != 0 && status != 22) break;
    data.resize(length);
    records.push_back(data);
  }
  return records;
}

// Any status but "invalid operation" counts as known, including the errors an operation gives
// because no file is open.
bool EngineKnows(uint16_t Operation) {
  uint8_t position[128] = {};
  uint8_t data[64] = {};
  uint8_t key[255] = {};
  uint16_t length = sizeof data;
  return BTRV(Operation, position, data, length, key, 0) != protocol::kStatusInvalidOperation;
}

bool EngineReadsExtended(const std::string& File, uint16_t RecordLength) {
  RawFile raw(File);
  uint8_t key[255] = {};
  std::vector<uint8_t> request(4096);
  namespace px = protocol::extended;
  // Asks for one record with one extracted field of RecordLength bytes; whatever is not written
  // here stays zero from the vector. Whether the read itself succeeds does not matter to the
  // result.
  protocol::WriteU16(&request[px::kHeaderBufferLength], px::kPlainRequestSize);
  std::memcpy(&request[px::kHeaderSignature], px::kSignatureGet, px::kSignatureSize);
  protocol::WriteU16(&request[px::kHeaderSize + px::kExtractorRecordCount], 1);
  protocol::WriteU16(&request[px::kHeaderSize + px::kExtractorFieldCount], 1);
  protocol::WriteU16(&request[px::kHeaderSize + px::kExtractorFieldLength], RecordLength);
  uint16_t length = static_cast<uint16_t>(request.size());
  return raw.Call(protocol::kOpStepNextExtended, request.data(), length, key,
                  protocol::kNoKeyNumber) != protocol::kStatusInvalidOperation;
}

// Moves the table's cursor and leaves it at the end it ran to, so a caller that needs its position
// must restore it.
std::vector<std::string> Column(TBTRVTable& Table, const std::string& Field, bool Backward) {
  std::vector<std::string> values;
  if (Backward) {
    for (Table.Last(); !Table.GetBof(); Table.Prior())
      values.push_back(Table.FieldByName(Field)->GetAsString());
  } else {
    for (Table.First(); !Table.GetEof(); Table.Next())
      values.push_back(Table.FieldByName(Field)->GetAsString());
  }
  return values;
}

std::vector<std::string> OwnPublishedNames(const TObject* Instance) {
  const TClassInfo* info = GetClassInfo(Instance);
  if (info == nullptr || info->ClassParent() == nullptr) return {};
  const std::vector<const TPropInfo*>& all = info->Properties();
  const std::vector<const TPropInfo*>& inherited = info->ClassParent()->Properties();
  auto same_name = [](const TPropInfo* A, const TPropInfo* B) { return A->Name() == B->Name(); };
  // The size test must come first: std::equal reads as many entries from the full list as the
  // parent has.
  if (all.size() < inherited.size() ||
      !std::equal(inherited.begin(), inherited.end(), all.begin(), same_name))
    return {};
  std::vector<std::string> names;
  for (auto it = all.begin() + static_cast<std::ptrdiff_t>(inherited.size()); it != all.end(); ++it)
    names.push_back((*it)->Name());
  return names;
}

}  // namespace btrv::testing
