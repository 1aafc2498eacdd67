// Shared helpers of the table and database tests: a temporary directory per test, data
// files made from field and index definitions, and the engine's raw interface for
// writing and reading record bytes behind the table's back.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "table/btrv_table.h"
#include "tests/support/raised.h"
#include "tests/support/temp_dir.h"

namespace btrv::testing {

// One field definition; Offset -1 places it behind the previous one.
struct FieldSpec {
  std::string Name;
  TBTRVDataType Type;
  uint16_t Size = 0;  // only text and packed-decimal fields take it
  int Offset = -1;
  TBTRVFieldFlags Flags{};
  uint8_t Decimals = 0;
  uint8_t OffsetBit = 0;
};

// One index definition: segments over the named fields, each with Flags (plus
// Segmented on all but the last).
struct IndexSpec {
  std::string Name;
  int Number;
  TBTIIndexFlags Flags;
  std::vector<std::string> Fields;
};

// Gives Table these definitions (replacing its fields; adding the indexes).
void Define(TBTRVTable& Table, const std::vector<FieldSpec>& Fields,
            const std::vector<IndexSpec>& Indexes = {});

// A table named Name ("T" by default) over File with these definitions, not opened.
std::unique_ptr<TBTRVTable> MakeTable(const std::string& File, const std::vector<FieldSpec>& Fields,
                                      const std::vector<IndexSpec>& Indexes = {},
                                      const std::string& Name = "T");

// Creates File from the definitions (through CreateTable) and returns the closed table.
std::unique_ptr<TBTRVTable> CreateFile(const std::string& File,
                                       const std::vector<FieldSpec>& Fields,
                                       const std::vector<IndexSpec>& Indexes = {},
                                       const std::string& Name = "T");

// A file opened through the engine's raw interface (the default client of BTRV).
class RawFile {
 public:
  explicit RawFile(const std::string& File, int16_t Mode = 0);
  ~RawFile();
  RawFile(const RawFile&) = delete;
  RawFile& operator=(const RawFile&) = delete;

  // Inserts Record; returns its position.
  uint32_t Insert(const std::vector<uint8_t>& Record);
  // The record at Position (its fixed part, RecordLength bytes at most).
  std::vector<uint8_t> Read(uint32_t Position, uint16_t RecordLength);
  // The records in physical order.
  std::vector<std::vector<uint8_t>> All(uint16_t RecordLength);
  int16_t Call(uint16_t Operation, void* Data, uint16_t& Length, void* Key, int16_t KeyNumber);

 private:
  uint8_t position_[128] = {};
  bool open_ = false;
  int16_t keyNumber_ = 0;
};

// Whether the engine knows the operation (asked with a position block of no file, so
// that nothing is touched): an unknown operation is answered with status 1.
bool EngineKnows(uint16_t Operation);
// Whether the engine answers an extended read (Step Next Extended) on File.
bool EngineReadsExtended(const std::string& File, uint16_t RecordLength);

// The values of one field over the whole table in the current order.
std::vector<std::string> Column(TBTRVTable& Table, const std::string& Field, bool Backward = false);

// The names of the published properties Instance's class registers itself, in order,
// after those of its registered parent; empty when the list does not start with the
// parent's properties or the class is not registered with that parent.
std::vector<std::string> OwnPublishedNames(const TObject* Instance);

}  // namespace btrv::testing
