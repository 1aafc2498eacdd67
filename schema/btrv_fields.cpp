#include "schema/btrv_fields.h"

#include <algorithm>

#include "platform/rtl/properties.h"
#include "platform/rtl/text.h"
#include "schema/collection_assign.h"

namespace btrv {

namespace {

constexpr std::uint16_t kMaxTextSize = 255;
constexpr std::uint16_t kMaxBCDSize = 64;

bool IsText(TBTRVDataType Type) {
  return Type == btString || Type == btLString || Type == btZString;
}

// Types whose size the user sets; every other type has a fixed size.
bool HasUserSize(TBTRVDataType Type) {
  return IsText(Type) || Type == btBCD;
}

// Types that cannot have a null indicator.
bool RefusesTrueNull(TBTRVDataType Type) {
  return Type == btAutoInc || Type == btBit || Type == btAutoIncSmall;
}

// The fixed size of every type without a user size, indexed by TBTRVDataType; the
// entries of the user-sized types are never read.
constexpr std::uint16_t kFixedSize[kBTRVDataTypeCount] = {
    1,  // btTinyInt
    2,  // btSmallInt
    4,  // btInteger
    2,  // btWord
    4,  // btCardinal
    4,  // btSingle
    6,  // btReal48
    8,  // btDouble
    0,  // btString: user size
    0,  // btLString: user size
    0,  // btZString: user size
    4,  // btDate
    4,  // btTime
    8,  // btTimeStamp
    4,  // btAutoInc
    8,  // btCurrency
    1,  // btBit
    8,  // btBLOB
    8,  // btMemo
    1,  // btByte
    8,  // btInt64
    0,  // btBCD: user size
    2,  // btAutoIncSmall
    1,  // btSmallBool
    2,  // btLongBool
};

const PTypeInfo kDataTypeInfo = RegisterEnumType<TBTRVDataType>(
    "TBTRVDataType", {"btTinyInt",  "btSmallInt", "btInteger",      "btWord",      "btCardinal",
                      "btSingle",   "btReal48",   "btDouble",       "btString",    "btLString",
                      "btZString",  "btDate",     "btTime",         "btTimeStamp", "btAutoInc",
                      "btCurrency", "btBit",      "btBLOB",         "btMemo",      "btByte",
                      "btInt64",    "btBCD",      "btAutoIncSmall", "btSmallBool", "btLongBool"});

const PTypeInfo kFieldFlagsInfo =
    RegisterSetType<TBTRVFieldFlags>("TBTRVFieldFlags", {"ffReadOnly", "ffRequired", "ffTrueNull"});

const TRegisterClass<TBTRVField, TCollectionItem> kRegisterField(
    "TBTRVField", [](TClassRegistrar<TBTRVField>& c) {
      c.Property("FieldName", &TBTRVField::GetFieldName, &TBTRVField::SetFieldName);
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
  FDataType = Value;
  if (!HasUserSize(Value)) FSize = kFixedSize[Value];
  if (RefusesTrueNull(Value)) FFlags.Exclude(ffTrueNull);
}

void TBTRVField::SetSize(std::uint16_t Value) {
  if (IsText(FDataType)) {
    FSize = std::min(Value, kMaxTextSize);
  } else if (FDataType == btBCD) {
    FSize = std::min(Value, kMaxBCDSize);
  }
}

void TBTRVField::SetFlags(TBTRVFieldFlags Value) {
  if (Value == FFlags) return;
  if (RefusesTrueNull(FDataType)) Value.Exclude(ffTrueNull);
  FFlags = Value;
}

void TBTRVField::SetTrueNull(bool Value) {
  TBTRVFieldFlags flags = FFlags;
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
  FOffset = source->GetOffset();
  FOffsetBit = source->GetOffsetBit();
  FDecimals = source->GetDecimals();
  SetFlags(source->GetFlags());
  SetTrueNull(source->GetTrueNull());
}

void TBTRVField::AssignTo(TPersistent* Dest) {
  schema_detail::AssignToSame<TBTRVField, TCollectionItem>(*this, Dest);
}

std::string TBTRVField::GetDisplayName() const {
  return FFieldName.empty() ? TCollectionItem::GetDisplayName() : FFieldName;
}

// ---- TBTRVFields --------------------------------------------------------------------

TBTRVFields::TBTRVFields(TComponent* AOwner)
    : TCollection(TCollectionItemClass::Of<TBTRVField>()), FOwner(AOwner) {}

TPersistent* TBTRVFields::GetOwner() const {
  return FOwner;
}

TBTRVField* TBTRVFields::GetItem(int Index) const {
  return static_cast<TBTRVField*>(TCollection::GetItem(Index));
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
