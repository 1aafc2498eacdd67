/*
 * Registers the field definition classes for streaming and carries the rules that tie a field's
 * size and flags to its data type. The type's traits row decides: the type setter takes the fixed
 * size and drops a disallowed null flag, and the size and flag setters filter later values against
 * the same row. The type therefore has to be set first, as Assign, the Add overloads and the
 * property list do. The collection also places new items and finds them by name.
 */
#include "schema/btrv_fields.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/rtl/properties.h"
#include "platform/rtl/text.h"
#include "schema/collection_assign.h"
#include "schema/data_type_traits.h"

namespace btrv {

namespace {

// The row's names, in the order of the enumeration.
std::vector<std::string> DataTypeNames() {
  std::vector<std::string> names;
  for (int i = 0; i < kBTRVDataTypeCount; ++i)
    names.emplace_back(TraitsOf(static_cast<TBTRVDataType>(i)).Name);
  return names;
}

// The constants here are initialised in the order they stand, so the enumeration and the flag set
// are registered before the classes whose properties use them.
const PTypeInfo kDataTypeInfo = RegisterEnumType<TBTRVDataType>("TBTRVDataType", DataTypeNames());

const PTypeInfo kFieldFlagsInfo =
    RegisterSetType<TBTRVFieldFlags>("TBTRVFieldFlags", {"ffReadOnly", "ffRequired", "ffTrueNull"});

const TRegisterClass<TBTRVField, TCollectionItem> kRegisterField(
    "TBTRVField", [](TClassRegistrar<TBTRVField>& c) {
      c.Property("FieldName", &TBTRVField::GetFieldName, &TBTRVField::SetFieldName);
      // DataType has to precede Flags and TrueNull as well as Size, because SetFlags filters
      // against the current type. TrueNull sets the same bit that Flags carries.
      c.Property("DataType", &TBTRVField::GetDataType, &TBTRVField::SetDataType);
      c.Property("Size", &TBTRVField::GetSize, &TBTRVField::SetSize);
      c.Property("Offset", &TBTRVField::GetOffset, &TBTRVField::SetOffset);
      c.Property("OffsetBit", &TBTRVField::GetOffsetBit, &TBTRVField::SetOffsetBit);
      c.Property("Decimals", &TBTRVField::GetDecimals, &TBTRVField::SetDecimals);
      c.Property("Flags", &TBTRVField::GetFlags, &TBTRVField::SetFlags);
      c.Property("TrueNull", &TBTRVField::GetTrueNull, &TBTRVField::SetTrueNull);
    });

const TRegisterClass<TBTRVFields, TCollection> kRegisterFields("TBTRVFields");

}  // namespace

// ---- TBTRVField ---------------------------------------------------------------------

TBTRVField::TBTRVField(TCollection* Collection) : TCollectionItem(Collection) {}

void TBTRVField::SetDataType(TBTRVDataType Value) {
  data_type_ = Value;
  // A FixedSize of 0 marks a type whose size the caller chooses. btInteger sets 4, and a later
  // change to btString leaves that 4 in place until SetSize is called.
  if (TraitsOf(Value).FixedSize != 0) size_ = TraitsOf(Value).FixedSize;
  if (!TraitsOf(Value).TrueNull) flags_.Exclude(ffTrueNull);
}

void TBTRVField::SetSize(std::uint16_t Value) {
  const TDataTypeTraits& traits = TraitsOf(data_type_);
  // A size given for a fixed-size type is ignored without an error. For a btString, 300 is stored
  // as 255.
  if (traits.FixedSize == 0) size_ = std::min(Value, traits.MaxSize);
}

void TBTRVField::SetFlags(TBTRVFieldFlags Value) {
  if (Value == flags_) return;
  // A disallowed ffTrueNull is dropped silently, and the other flags in Value are still stored.
  if (!TraitsOf(data_type_).TrueNull) Value.Exclude(ffTrueNull);
  flags_ = Value;
}

void TBTRVField::SetTrueNull(bool Value) {
  TBTRVFieldFlags flags = flags_;
  if (Value) {
    flags.Include(ffTrueNull);
  } else {
    flags.Exclude(ffTrueNull);
  }
  SetFlags(flags);
}

void TBTRVField::Assign(TPersistent* Source) {
  auto* source = dynamic_cast<TBTRVField*>(Source);
  if (source == nullptr) {
    TCollectionItem::Assign(Source);
    return;
  }
  SetFieldName(source->GetFieldName());
  SetDataType(source->GetDataType());
  SetSize(source->GetSize());
  offset_ = source->GetOffset();
  offset_bit_ = source->GetOffsetBit();
  decimals_ = source->GetDecimals();
  // The flags already carry the null bit, so the SetTrueNull after this finds nothing left to
  // change.
  SetFlags(source->GetFlags());
  SetTrueNull(source->GetTrueNull());
}

void TBTRVField::AssignTo(TPersistent* Dest) {
  schema_detail::AssignToSame<TBTRVField, TCollectionItem>(*this, Dest);
}

std::string TBTRVField::GetDisplayName() const {
  return field_name_.empty() ? TCollectionItem::GetDisplayName() : field_name_;
}

// ---- TBTRVFields --------------------------------------------------------------------

TBTRVFields::TBTRVFields(TComponent* AOwner)
    : TCollection(TCollectionItemClass::Of<TBTRVField>()), owner_(AOwner) {}

TPersistent* TBTRVFields::GetOwner() const {
  return owner_;
}


void TBTRVFields::Assign(TPersistent* Source) {
  schema_detail::AssignCollection<TBTRVFields, TCollection>(*this, Source);
}

void TBTRVFields::AssignTo(TPersistent* Dest) {
  schema_detail::AssignToSame<TBTRVFields, TCollection>(*this, Dest);
}

TBTRVField* TBTRVFields::Add() {
  auto* field = static_cast<TBTRVField*>(TCollection::Add());
  const int count = GetCount();
  if (count > 1) {
    // The new item is already in the collection, so its predecessor is at count - 2. An Offset of
    // 10 and a Size of 4 put the new field at 14. Resizing the predecessor later does not move
    // this one.
    const TBTRVField* previous = GetItem(count - 2);
    field->SetOffset(static_cast<std::uint16_t>(previous->GetOffset() + previous->GetSize()));
  }
  return field;
}

TBTRVField* TBTRVFields::Add(const std::string& FieldName, TBTRVDataType DataType) {
  TBTRVField* field = Add();
  field->SetFieldName(FieldName);
  field->SetDataType(DataType);
  return field;
}

TBTRVField* TBTRVFields::Add(const std::string& FieldName, TBTRVDataType DataType,
                             std::uint16_t Size) {
  TBTRVField* field = Add(FieldName, DataType);
  // Size comes after the type so that the type's own rule applies: a btInteger asked for with Size
  // 10 stays at 4.
  field->SetSize(Size);
  return field;
}

TBTRVField* TBTRVFields::Add(const std::string& FieldName, TBTRVDataType DataType,
                             std::uint16_t Size, std::uint16_t Offset) {
  TBTRVField* field = Add(FieldName, DataType, Size);
  field->SetOffset(Offset);
  return field;
}

TBTRVField* TBTRVFields::FieldByName(const std::string& Name) const {
  for (int i = 0; i < GetCount(); ++i) {
    TBTRVField* field = GetItem(i);
    if (AnsiSameText(field->GetFieldName(), Name)) return field;
  }
  throw Exception("Field " + Name + " doesn't exists");
}

}  // namespace btrv
