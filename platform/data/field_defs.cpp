/*
 * Keeps a dataset's list of field definitions and turns a definition into a live field. Names are
 * unique regardless of case when set through Add or SetName, and lookups use the same comparison.
 * CreateField copies a definition's settings to a new field and attaches it to the dataset last. A
 * change to the collection clears updated_, which makes the next Update() call ask the dataset to
 * refresh the definitions.
 */
#include "platform/data/field_defs.h"

#include "platform/data/data_set.h"
#include "platform/data/db_error.h"
#include "platform/data/fields.h"
#include "platform/rtl/text.h"

namespace btrv::data {

namespace {

void CheckFieldClass(const std::string& Name, TFieldType DataType, const TDataSet* DataSet) {
#if BTRV_NO_LARGEINT
  // This generation has no large-integer field: refuse the definition itself.
  if (DataType == ftLargeint) DatabaseError(UnknownFieldTypeMessage(Name), DataSet);
#else
  (void)Name;
  (void)DataType;
  (void)DataSet;
#endif
}

}  // namespace

// ---- TFieldDef -------------------------------------------------------------------------------

TFieldDef::TFieldDef(rtl::TCollection* Collection) : rtl::TCollectionItem(Collection) {}

TFieldDefs* TFieldDef::GetFieldDefs() const {
  // The cast is unchecked, so a definition may only belong to a TFieldDefs or to no collection at
  // all.
  return static_cast<TFieldDefs*>(GetCollection());
}

// Another TFieldDef is copied member by member with a single Changed call; other sources go to the
// base class.
void TFieldDef::Assign(rtl::TPersistent* Source) {
  if (auto* def = dynamic_cast<TFieldDef*>(Source)) {
    name_ = def->name_;
    data_type_ = def->data_type_;
    size_ = def->size_;
    precision_ = def->precision_;
    attributes_ = def->attributes_;
    Changed(false);
    return;
  }
  rtl::TCollectionItem::Assign(Source);
}

void TFieldDef::SetName(const std::string& Value) {
  TFieldDefs* defs = GetFieldDefs();
  if (defs != nullptr) {
    const int other = defs->IndexOf(Value);
    // A match with this item itself is allowed, so a name can be set again or change only its
    // case.
    if (other >= 0 && other != GetIndex()) {
      DatabaseError(DuplicateFieldNameMessage(Value), defs->GetDataSet());
    }
  }
  name_ = Value;
  Changed(false);
}

void TFieldDef::SetRequired(bool Value) {
  if (Value) {
    attributes_.Include(faRequired);
  } else {
    attributes_.Exclude(faRequired);
  }
}

TField* TFieldDef::CreateField(rtl::TComponent* AOwner) const {
  TDataSet* dataset = GetFieldDefs() != nullptr ? GetFieldDefs()->GetDataSet() : nullptr;
  TField* field = CreateFieldOfType(data_type_, AOwner);
  if (field == nullptr) DatabaseError(UnknownFieldTypeMessage(name_), dataset);
  try {
    // A size of 0 is passed on only for the two string types; other fields then keep the size they
    // were created with.
    if (size_ != 0 || data_type_ == ftString || data_type_ == ftFixedChar) field->SetSize(size_);
    field->SetFieldName(name_);
    field->SetRequired(GetRequired());
    field->SetReadOnly(attributes_.Contains(faReadonly));
    field->SetDataSet(dataset);
  } catch (...) {
    // Covers a failure in any setter, so the caller never has to free a partly configured field.
    delete field;
    throw;
  }
  return field;
}

// ---- TFieldDefs ------------------------------------------------------------------------------

TFieldDefs::TFieldDefs(TDataSet* DataSet)
    : rtl::TOwnedCollection(DataSet, rtl::TCollectionItemClass::Of<TFieldDef>()),
      dataset_(DataSet) {}

TFieldDef* TFieldDefs::Add(const std::string& Name, TFieldType DataType, int Size, bool Required) {
  // Both checks run before an item is created, so a refused name or type leaves the collection
  // unchanged.
  if (IndexOf(Name) >= 0) DatabaseError(DuplicateFieldNameMessage(Name), dataset_);
  CheckFieldClass(Name, DataType, dataset_);
  BeginUpdate();
  TFieldDef* def = nullptr;
  try {
    def = AddFieldDef();
    def->SetName(Name);
    def->SetDataType(DataType);
    def->SetSize(Size);
    def->SetRequired(Required);
  } catch (...) {
    // EndUpdate has to run on the failure path too, to balance BeginUpdate.
    EndUpdate();
    throw;
  }
  EndUpdate();
  return def;
}

TFieldDef* TFieldDefs::AddFieldDef() {
  return static_cast<TFieldDef*>(TCollection::Add());
}

TFieldDef* TFieldDefs::GetItem(int Index) const {
  return static_cast<TFieldDef*>(TCollection::GetItem(Index));
}

// Linear search that ignores case; returns the first match, or -1 when there is none.
int TFieldDefs::IndexOf(const std::string& Name) const {
  for (int i = 0; i < GetCount(); ++i) {
    if (rtl::AnsiSameText(GetItem(i)->GetName(), Name)) return i;
  }
  return -1;
}

TFieldDef* TFieldDefs::FindDef(const std::string& Name) const {
  const int index = IndexOf(Name);
  return index < 0 ? nullptr : GetItem(index);
}

TFieldDef* TFieldDefs::Find(const std::string& Name) const {
  TFieldDef* def = FindDef(Name);
  if (def == nullptr) DatabaseError(FieldNotFoundMessage(Name), dataset_);
  return def;
}

void TFieldDefs::Update() {
  if (!updated_ && dataset_ != nullptr) dataset_->UpdateFieldDefs();
}

// Change hook of the collection, distinct from Update() above: it only marks the definitions as
// out of date and does not call the dataset.
void TFieldDefs::Update(rtl::TCollectionItem*) {
  updated_ = false;
}

}  // namespace btrv::data
