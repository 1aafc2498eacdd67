// TBTRVTable: field values over the record codec, and code-page conversion.
//
// Data fields are described by the BTRVFields item of the same position (the dataset's
// field definitions are made from BTRVFields in collection order); their bytes lie in
// the record image of the active record buffer. Calculated and lookup fields live in
// the calculated-field area behind the bookmark, at the framework's offset for the field.
#include <span>

#include "record/record_codec.h"
#include "schema/data_type_traits.h"
#include "table/btrv_table.h"

namespace btrv {

namespace {

// The definition describing a data field, or nullptr.
const TBTRVField* LayoutOf(const TBTRVFields& Fields, const TField& Field) {
  int index = Field.GetFieldNo() - 1;
  if (Field.GetFieldKind() != fkData || index < 0 || index >= Fields.GetCount()) return nullptr;
  return Fields.GetItem(index);
}

// The definition describing a data field, refusing a field the layout does not describe.
const TBTRVField& DefinitionOf(const TBTRVFields& Fields, const TField* Field) {
  if (const TBTRVField* definition = LayoutOf(Fields, *Field)) return *definition;
  throw Exception("Field " + Field->GetFieldName() + " has no record layout definition");
}

}  // namespace

const TBTRVField* TBTRVTable::FieldLayout(const TField& Field) const {
  return LayoutOf(*btrv_fields_, Field);
}

bool TBTRVTable::BlobDataPending(const TField* Field) const {
  for (const TBTRVBlobCacheEntry& entry : blob_cache_)
    if (entry.Field == Field) return entry.Data && entry.Data->GetSize() > 0;
  return false;
}

std::span<uint8_t> TBTRVTable::CalcPlace(TRecordBuffer Buffer, const TField* Field) const {
  auto* area = reinterpret_cast<uint8_t*>(Buffer) + record_size_ + kBookmarkSize;
  return {area + Field->GetOffset(), static_cast<size_t>(Field->GetDataSize())};
}

bool TBTRVTable::GetFieldData(TField* Field, void* Buffer) {
  TRecordBuffer record = nullptr;
  if (!GetActive() || !GetActiveRecordBuffer(record)) return false;
  if (Field->GetFieldKind() != fkData)
    return ReadCalcFieldValue(Field->GetDataType(), CalcPlace(record, Field), Buffer);
  const TBTRVField& definition = DefinitionOf(*btrv_fields_, Field);
  std::span<const uint8_t> image(reinterpret_cast<const uint8_t*>(record),
                                 static_cast<size_t>(record_size_));
  const bool pending = IsBlobType(definition.GetDataType()) && BlobDataPending(Field);
  return ReadFieldValue(definition, image, Buffer, converter_, pending);
}

TFieldTextRead TBTRVTable::GetFieldText(TField* Field, std::string_view& Text) {
  TRecordBuffer record = nullptr;
  if (!GetActive() || !GetActiveRecordBuffer(record)) return TFieldTextRead::tfNull;
  if (!converter_.PassesUnchanged()) return TFieldTextRead::tfUnavailable;
  const TBTRVField* definition = LayoutOf(*btrv_fields_, *Field);
  if (definition == nullptr || !IsTextType(definition->GetDataType()))
    return TFieldTextRead::tfUnavailable;
  std::span<const uint8_t> image(reinterpret_cast<const uint8_t*>(record),
                                 static_cast<size_t>(record_size_));
  return ReadStoredText(*definition, image, Text) ? TFieldTextRead::tfText
                                                   : TFieldTextRead::tfNull;
}

void TBTRVTable::SetFieldData(TField* Field, const void* Buffer) {
  TRecordBuffer record = nullptr;
  if (!GetActiveRecordBuffer(record)) return;
  if (Field->GetFieldKind() != fkData) {
    WriteCalcFieldValue(Field->GetDataType(), CalcPlace(record, Field), Buffer);
  } else {
    const TBTRVField& definition = DefinitionOf(*btrv_fields_, Field);
    std::span<uint8_t> image(reinterpret_cast<uint8_t*>(record), static_cast<size_t>(record_size_));
    WriteFieldValue(definition, image, Buffer, converter_);
  }
  DataEvent(deFieldChange, reinterpret_cast<intptr_t>(Field));
}

std::string TBTRVTable::DoConvertCP(bool ToOEM, const std::string& S) {
  return converter_.DoConvertCP(ToOEM, S);
}

std::string TBTRVTable::ConvertCPFilter(TObject* /*Sender*/, bool ToOEM, const std::string& S) {
  return DoConvertCP(ToOEM, S);
}

}  // namespace btrv
