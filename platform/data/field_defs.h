// Field definitions: the columns a dataset offers, from which it creates its default
// fields when it opens.
//
// A dataset owns one TFieldDefs (a collection of TFieldDef items). A descendant fills
// it in InternalInitFieldDefs, usually inside BeginUpdate/EndUpdate. A definition's
// FieldNo is its 1-based position; data fields are bound to definitions by name when the
// dataset opens.
//
// Choices where the framework's documentation is unclear:
// - Names are unique without regard to letter case; Add with a name already present
//   raises "Duplicate field name 'X'" and adds nothing.
// - Required and the faRequired attribute are one flag seen two ways; faReadonly
//   makes the created field ReadOnly.
// - Add checks nothing about Size; the field created from the definition does
//   ("Invalid field size" when the dataset opens).
// - Built with BTRV_NO_LARGEINT, Add and CreateField refuse ftLargeint with "Field 'X'
//   is of an unknown type": that generation has no large-integer field.
#pragma once

#include <string>

#include "platform/data/db_types.h"
#include "platform/rtl/classes.h"

namespace btrv::data {

class TDataSet;
class TField;
class TFieldDefs;

class TFieldDef : public rtl::TCollectionItem {
 public:
  explicit TFieldDef(rtl::TCollection* Collection);
  std::string ClassName() const override { return "TFieldDef"; }
  std::string GetDisplayName() const override { return name_; }
  // From another TFieldDef: name, type, size, precision, attributes.
  void Assign(rtl::TPersistent* Source) override;

  const std::string& GetName() const { return name_; }
  // Raises "Duplicate field name 'X'" when another definition has the name.
  void SetName(const std::string& Value);
  TFieldType GetDataType() const { return data_type_; }
  void SetDataType(TFieldType Value) { data_type_ = Value; }
  int GetSize() const { return size_; }
  void SetSize(int Value) { size_ = Value; }
  int GetPrecision() const { return precision_; }
  void SetPrecision(int Value) { precision_ = Value; }
  TFieldAttributes GetAttributes() const { return attributes_; }
  void SetAttributes(TFieldAttributes Value) { attributes_ = Value; }
  bool GetRequired() const { return attributes_.Contains(faRequired); }
  void SetRequired(bool Value);
  // 1-based position among the definitions.
  int GetFieldNo() const { return GetIndex() + 1; }

  TFieldDefs* GetFieldDefs() const;
  // Creates the default field for this definition, owned by AOwner and attached to the
  // definitions' dataset. Raises "Field 'X' is of an unknown type" for a type without a
  // field class, and the field's own size check.
  TField* CreateField(rtl::TComponent* AOwner) const;

 private:
  std::string name_;
  TFieldType data_type_ = ftUnknown;
  int size_ = 0;
  int precision_ = 0;
  TFieldAttributes attributes_;
};

class TFieldDefs : public rtl::TOwnedCollection {
 public:
  explicit TFieldDefs(TDataSet* DataSet);
  std::string ClassName() const override { return "TFieldDefs"; }

  TDataSet* GetDataSet() const { return dataset_; }
  // Appends a definition. Raises "Duplicate field name 'X'" (and, without a large
  // integer type, the unknown-type error) and then adds nothing.
  TFieldDef* Add(const std::string& Name, TFieldType DataType, int Size = 0, bool Required = false);
  // Appends an empty definition to be filled by the caller.
  TFieldDef* AddFieldDef();
  TFieldDef* GetItem(int Index) const;
  TFieldDef* operator[](int Index) const { return GetItem(Index); }
  int IndexOf(const std::string& Name) const;
  TFieldDef* FindDef(const std::string& Name) const;
  // Raises "Field 'X' not found".
  TFieldDef* Find(const std::string& Name) const;

  // False after a change; the dataset refreshes definitions that are not up to date
  // before it uses them without opening (Update).
  bool GetUpdated() const { return updated_; }
  void SetUpdated(bool Value) { updated_ = Value; }
  // Asks the dataset to build its definitions when they are not up to date.
  void Update();

 protected:
  void Update(rtl::TCollectionItem* Item) override;

 private:
  TDataSet* dataset_;
  bool updated_ = false;
};

}  // namespace btrv::data

namespace btrv {
using namespace data;
}
