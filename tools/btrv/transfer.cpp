/*
 * Converts records to rows of texts and back, and loads records so that a failed load can be
 * reversed. PrepareColumns must fill a Columns first, since WriteRecord, MapHeader and RowRecord
 * all read its field list and fixed length. On input, MapHeader resolves the column names once and
 * RowRecord uses that map for each row. Loader counts the open batch apart from the positions of
 * all inserted records, which lets Undo abort the one and delete the rest.
 */
#include "tools/btrv/transfer.h"

#include <fmt/format.h>

#include "engine/protocol.h"
#include "platform/rtl/exceptions.h"
#include "tools/btrv/description.h"
#include "tools/btrv/field_text.h"

namespace btrv::tool {

std::vector<Column> Columns::Header() const {
  if (Whole) return {Column{"record", JsonKind::String}};
  std::vector<Column> columns;
  for (const TBTRVField* f : Fields) columns.push_back({f->GetFieldName(), JsonKindOf(*f)});
  return columns;
}

// Fields is appended to and holds pointers obtained from C.Definitions, so C must be freshly made
// and its Definitions kept as long as Fields is used.
void PrepareColumns(Columns& C, const Target& File, const std::vector<std::uint8_t>& Statistics) {
  Description layout = EffectiveLayout(File, Statistics);
  C.FixedLength = static_cast<std::size_t>(layout.RecordLength);
  C.Whole = !File.Layout;
  FillFields(layout, C.Definitions);
  C.Empty.assign(C.FixedLength, 0);
  for (int i = 0; i < C.Definitions.GetCount(); ++i) {
    const TBTRVField* f = C.Definitions.GetItem(i);
    if (IsFiller(f->GetFieldName())) continue;
    C.Fields.push_back(f);
    // The null indicator is the byte just before the field's offset: offset 5 sets Empty[4]. The
    // range test keeps the index inside the fixed part.
    if (f->GetTrueNull() && f->GetOffset() > 0 && f->GetOffset() <= C.FixedLength) C.Empty[f->GetOffset() - 1] = 1;
  }
}

void WriteRecord(const Columns& C, const std::vector<std::uint8_t>& Record, BinaryForm Binary, RowWriter& Rows,
                 std::string& Scratch) {
  Scratch.clear();
  if (C.Whole) {
    std::string_view bytes(reinterpret_cast<const char*>(Record.data()), Record.size());
    Scratch = Binary == BinaryForm::Hex ? HexEncode(bytes) : Base64Encode(bytes);
    Rows.Value(&Scratch);
    Rows.EndRow();
    return;
  }
  // A record shorter than the fixed part gives a shorter span, while the blob reader gets the
  // whole record because blob data lies beyond that part.
  std::span<const std::uint8_t> fixed(Record.data(), std::min(Record.size(), C.FixedLength));
  BlobReader blob = [&](const TBTRVField& b) { return BlobDataOf(b, Record); };
  for (const TBTRVField* f : C.Fields) {
    Scratch.clear();
    Rows.Value(AppendFieldText(*f, fixed, blob, Binary, Scratch) ? &Scratch : nullptr);
  }
  Rows.EndRow();
}

std::vector<int> MapHeader(const Columns& C, const std::vector<std::string>& Names) {
  std::vector<int> map;
  for (const std::string& name : Names) {
    if (C.Whole) {
      if (name != "record") throw Exception("column '" + name + "': without a layout the only column is 'record'");
      map.push_back(0);
      continue;
    }
    int found = -1;
    // Fillers were left out of Fields, so naming one is an error like any unknown name.
    for (std::size_t i = 0; i < C.Fields.size(); ++i)
      if (C.Fields[i]->GetFieldName() == name) found = static_cast<int>(i);
    if (found < 0) throw Exception("column '" + name + "' is no field of the layout");
    map.push_back(found);
  }
  return map;
}

void RowRecord(const Columns& C, const std::vector<int>& Map, const Row& Values, BinaryForm Binary,
               std::vector<std::uint8_t>& Record) {
  if (C.Whole) {
    if (Values.size() != 1 || !Values[0]) throw Exception("the record column is empty");
    std::string bytes = Binary == BinaryForm::Hex ? HexDecode(*Values[0]) : Base64Decode(*Values[0]);
    Record.assign(bytes.begin(), bytes.end());
    return;
  }
  Record = C.Empty;
  std::vector<BlobValue> blobs;
  for (std::size_t i = 0; i < Values.size(); ++i) {
    const TBTRVField& f = *C.Fields[static_cast<std::size_t>(Map[i])];
    try {
      std::optional<std::string> blob = SetFieldText(f, Values[i], Record, Binary);
      // A null blob is listed too, with empty data. The data is appended only after the loop, when
      // the fixed part is complete.
      if (IsBlobField(f)) blobs.push_back({&f, blob.value_or("")});
    } catch (const std::exception& e) {
      throw Exception("field " + f.GetFieldName() + ": " + e.what());
    }
  }
  if (!blobs.empty()) AppendBlobData(Record, C.FixedLength, blobs);
}

// Records not yet committed are dropped here, so a caller must call Commit after its last Insert
// to keep the final batch.
Loader::~Loader() {
  if (in_transaction_) AbortTransaction();
}

bool Loader::Insert(const std::vector<std::uint8_t>& Record) {
  const bool alone = Record.size() > kAloneAbove;
  if (alone) {
    Commit();
  } else if (!in_transaction_) {
    BeginTransaction();
    in_transaction_ = true;
  }
  static constexpr std::int16_t kDuplicate[] = {protocol::kStatusDuplicateKey};
  std::int16_t status = file_.Insert(Record, kDuplicate);
  // A duplicate is neither counted nor remembered, and the open transaction stays usable for the
  // next record.
  if (status != protocol::kStatusOk) return false;
  inserted_.push_back(file_.CurrentPosition());
  if (alone) return true;
  // The pieces appended to a record longer than one call each cost the transaction a copy.
  const std::size_t pieces = Record.size() / kCallLimit + 1;
  // With n equal pieces the copies average (n + 1) / 2n of the record, so together they take size
  // * (n + 1) / 2: one piece costs the size once, three pieces cost it twice.
  batch_bytes_ += Record.size() * (pieces + 1) / 2;
  if (++in_batch_ >= batch_ || batch_bytes_ >= kBatchBytes) Commit();
  return true;
}

// The state is reset only after EndTransaction returns; if it raises, the batch still counts as
// open and Undo aborts it.
void Loader::Commit() {
  if (!in_transaction_) return;
  EndTransaction();
  in_transaction_ = false;
  in_batch_ = 0;
  batch_bytes_ = 0;
}

void Loader::Undo() {
  if (in_transaction_) {
    AbortTransaction();
    in_transaction_ = false;
    // The abort already removed the open batch, whose positions are the last in_batch_ entries.
    // With 250 inserted and 50 of them open, 200 remain to be deleted.
    inserted_.resize(inserted_.size() - static_cast<std::size_t>(in_batch_));
    in_batch_ = 0;
    batch_bytes_ = 0;
  }
  if (inserted_.empty()) return;
  BeginTransaction();
  for (std::uint32_t position : inserted_) file_.DeleteAt(position);
  EndTransaction();
  inserted_.clear();
}

// The committed count is taken before Undo, which changes the numbers it comes from. Both outcomes
// keep the exit status of the first error.
void Loader::Fail(const ToolError& Error, const char* Done) {
  // The records of the open transaction go with it; those of ended ones are deleted.
  std::size_t committed = inserted_.size() - static_cast<std::size_t>(in_transaction_ ? in_batch_ : 0);
  try {
    Undo();
  } catch (const std::exception& e) {
    throw ToolError(fmt::format("{}; taking out again the {} records committed before failed: {}", Error.what(),
                                committed, e.what()),
                    Error.ExitStatus());
  }
  throw ToolError(fmt::format("{}; nothing {}", Error.what(), Done), Error.ExitStatus());
}

}  // namespace btrv::tool
