// What save, load, copy and rebuild share: a file's records as rows of field texts
// (through the layout and the field codec, or one column of whole-record bytes without
// a layout), and inserting records in batched transactions that can all be taken back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "schema/btrv_fields.h"
#include "tools/btrv/common.h"
#include "tools/btrv/engine_file.h"
#include "tools/btrv/errors.h"
#include "tools/btrv/output.h"

namespace btrv::tool {

// The record layout of a transfer: the fields to carry, as the codec's definitions.
struct Columns {
  bool Whole = true;  // no layout: the record as one column
  TBTRVFields Definitions{nullptr};
  std::vector<const TBTRVField*> Fields;
  std::size_t FixedLength = 0;
  std::vector<std::uint8_t> Empty;  // the empty record: indicators of nullable fields set

  // The columns of a saved file: one per field, or "record".
  std::vector<Column> Header() const;
};

// The columns of File, whose statistics these are: its layout's fields when it has one.
void PrepareColumns(Columns& C, const Target& File, const std::vector<std::uint8_t>& Statistics);

// Writes the values of Record (a whole record) as one row of Rows; Scratch is reused.
void WriteRecord(const Columns& C, const std::vector<std::uint8_t>& Record, BinaryForm Binary, RowWriter& Rows,
                 std::string& Scratch);

// For input columns named Names: column i feeds C.Fields[result[i]]. Raises
// rtl::Exception for a name that is no field.
std::vector<int> MapHeader(const Columns& C, const std::vector<std::string>& Names);

// The whole record of a row: Values[i] goes into C.Fields[Map[i]], the other fields are
// empty (null where they have an indicator). Raises rtl::Exception "field X: reason".
void RowRecord(const Columns& C, const std::vector<int>& Map, const Row& Values, BinaryForm Binary,
               std::vector<std::uint8_t>& Record);

// Inserts records into File in transactions of Batch records (fewer when they pass
// 64 MiB, which a transaction holds in memory), keeping their positions so that Undo
// can take every one out again. An open transaction is aborted on destruction.
//
// A transaction keeps a copy of a record for every piece appended to it, so a record
// over kAloneAbove bytes (its memory would grow with the square of its length) is
// inserted outside one, after the batch before it is committed: each piece is then its
// own write, and a failed piece deletes the part inserted. Only a process that dies
// while appending such a record leaves it cut short.
class Loader {
 public:
  Loader(EngineFile& File, int Batch) : file_(File), batch_(Batch) {}
  ~Loader();
  Loader(const Loader&) = delete;
  Loader& operator=(const Loader&) = delete;

  // Inserts Record; false when the engine refuses it with a duplicate key. Raises
  // ToolError for other refusals.
  bool Insert(const std::vector<std::uint8_t>& Record);
  // Ends the open transaction.
  void Commit();
  // Takes out again every record inserted so far.
  void Undo();
  // Undoes, then raises Error with "; nothing <Done>" added (or, when undoing fails
  // too, with what stays in the file).
  [[noreturn]] void Fail(const ToolError& Error, const char* Done);
  std::size_t Inserted() const { return inserted_.size(); }

 private:
  static constexpr std::size_t kBatchBytes = 64 << 20;
  static constexpr std::size_t kAloneAbove = 1 << 20;

  EngineFile& file_;
  int batch_;
  int in_batch_ = 0;
  std::size_t batch_bytes_ = 0;
  bool in_transaction_ = false;
  std::vector<std::uint32_t> inserted_;
};

}  // namespace btrv::tool
