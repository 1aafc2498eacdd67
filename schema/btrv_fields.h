// Field definitions: the record layout that a record file does not describe itself.
//
// A TBTRVFields collection, owned by a table, holds one TBTRVField per field: its name,
// data type, size and byte offset in the record image, and a few flags. The item at
// position n - 1 describes the dataset field number n (the dataset's field definitions
// are made in collection order).
//
// Size follows the data type: assigning DataType gives every type except the texts
// (btString, btLString, btZString) and btBCD its fixed size, and SetSize changes only
// those four (clamped to 255, resp. 64). btAutoInc, btBit and btAutoIncSmall never keep
// ffTrueNull. Published properties stream in declaration order, so a stored DataType is
// always applied before its Size.
//
// Nothing else is validated: names may be empty or repeated (FieldByName finds the
// first), and offsets are compared neither with each other nor with a record length.
// The record length the definitions describe is the largest Offset + Size.
#pragma once

#include <cstdint>
#include <string>

#include "engine/export.h"
#include "engine/btrv_const.h"
#include "platform/rtl/classes.h"
#include "schema/btrv_data_types.h"

BTRV_PUBLIC_BEGIN

namespace btrv {

enum TBTRVFieldFlag : std::uint8_t {
  ffReadOnly = 0,  // the dataset field made from the item is read-only
  ffRequired = 1,  // ... is required
  ffTrueNull = 2,  // a null indicator byte precedes the field: 1 = null, 0 = a value
};
using TBTRVFieldFlags = FlagSet<TBTRVFieldFlag, std::uint8_t>;

// One field of the record image. Owned by its collection.
class TBTRVField : public TCollectionItem {
 public:
  // A new item: empty name, btTinyInt, Size 0, Offset 0, OffsetBit 0, Decimals 0, no
  // flags (TBTRVFields::Add gives it an automatic offset).
  explicit TBTRVField(TCollection* Collection);

  std::string ClassName() const override { return "TBTRVField"; }

  // From another TBTRVField: FieldName, DataType, Size, Offset, OffsetBit, Decimals,
  // Flags, TrueNull in this order, through the setters where they have one. Other
  // sources: the inherited rules.
  void Assign(TPersistent* Source) override;
  // Into a TBTRVField: Dest->Assign(this). Otherwise inherited.
  void AssignTo(TPersistent* Dest) override;
  // FieldName, or the inherited display name when it is empty.
  std::string GetDisplayName() const override;

  const std::string& GetFieldName() const { return field_name_; }
  void SetFieldName(const std::string& Value) { field_name_ = Value; }

  TBTRVDataType GetDataType() const { return data_type_; }
  // Stores the type and gives Size the type's fixed size (texts and btBCD keep theirs);
  // drops ffTrueNull for btAutoInc, btBit and btAutoIncSmall.
  void SetDataType(TBTRVDataType Value);

  std::uint16_t GetSize() const { return size_; }
  // For texts stores min(Value, 255), for btBCD min(Value, 64); ignored for the other
  // types, whose size is fixed.
  void SetSize(std::uint16_t Value);

  // Byte offset in the record image, from 0.
  std::uint16_t GetOffset() const { return offset_; }
  void SetOffset(std::uint16_t Value) { offset_ = Value; }
  // btBit: the mask of the field's bit(s) in the byte at Offset.
  std::uint8_t GetOffsetBit() const { return offset_bit_; }
  void SetOffsetBit(std::uint8_t Value) { offset_bit_ = Value; }
  // btBCD: digits after the decimal point.
  std::uint8_t GetDecimals() const { return decimals_; }
  void SetDecimals(std::uint8_t Value) { decimals_ = Value; }

  TBTRVFieldFlags GetFlags() const { return flags_; }
  // Stores Value, without ffTrueNull for btAutoInc, btBit and btAutoIncSmall.
  void SetFlags(TBTRVFieldFlags Value);

  // ffTrueNull in Flags; setting goes through SetFlags, so the type restriction holds.
  bool GetTrueNull() const { return flags_.Contains(ffTrueNull); }
  void SetTrueNull(bool Value);

 private:
  std::string field_name_;
  TBTRVDataType data_type_ = btTinyInt;
  std::uint16_t size_ = 0;
  std::uint16_t offset_ = 0;
  std::uint8_t offset_bit_ = 0;
  std::uint8_t decimals_ = 0;
  TBTRVFieldFlags flags_;
};

// The field definitions of one table. Owns its items; remembers the owning component
// (the table), which GetOwner returns so the designer can name the collection.
class TBTRVFields : public TCollection {
 public:
  explicit TBTRVFields(TComponent* AOwner);

  std::string ClassName() const override { return "TBTRVFields"; }

  // From another TBTRVFields: clears this one, then adds (Add()) and assigns a copy of
  // each source item in order, so the source's offsets replace the automatic ones.
  // Assigning the collection to itself changes nothing. Other sources: inherited.
  void Assign(TPersistent* Source) override;
  // Into a TBTRVFields: Dest->Assign(this). Otherwise inherited.
  void AssignTo(TPersistent* Dest) override;
  TPersistent* GetOwner() const override;

  // The item at Index, from 0; EListError when out of range.
  TBTRVField* GetItem(int Index) const {
    return static_cast<TBTRVField*>(TCollection::GetItem(Index));
  }
  void SetItem(int Index, TBTRVField* Value) { TCollection::SetItem(Index, Value); }

  // Appends an item. Every item after the first starts where the previous one ends
  // (its Offset + Size now, in 16-bit arithmetic).
  TBTRVField* Add();
  // Add(), then FieldName and SetDataType.
  TBTRVField* Add(const std::string& FieldName, TBTRVDataType DataType);
  // ... then SetSize(Size).
  TBTRVField* Add(const std::string& FieldName, TBTRVDataType DataType, std::uint16_t Size);
  // ... then Offset = Offset, replacing the automatic one.
  TBTRVField* Add(const std::string& FieldName, TBTRVDataType DataType, std::uint16_t Size,
                  std::uint16_t Offset);

  // The first item whose FieldName equals Name without regard to letter case (locale-
  // aware); raises Exception "Field <Name> doesn't exists" when there is none.
  TBTRVField* FieldByName(const std::string& Name) const;

 private:
  TComponent* owner_;
};

}  // namespace btrv

BTRV_PUBLIC_END
