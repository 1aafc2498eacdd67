// TField (the behaviour common to every field), TFields and the field-class table.
#include "platform/data/fields.h"

#include <algorithm>
#include <cstring>

#include "platform/data/data_set.h"
#include "platform/data/db_error.h"
#include "platform/rtl/properties.h"
#include "platform/rtl/text.h"

namespace btrv::data {

namespace {

// Carries out what fields have in common: joining a dataset, moving values in and out, and
// converting to text. A typed setter ends in SetData, which checks the dataset's state, lets
// OnValidate see the pending value, stores it through the dataset and then calls OnChange. Reads
// go through GetData, which returns the pending value during validation and otherwise asks the
// dataset. TFields keeps the dataset's fields in order and finds them by name, number or position;
// changes to names or order must be reported through NamesChanged. A factory maps data types to
// field classes.
const rtl::PTypeInfo kFieldTypeType = rtl::RegisterEnumType<TFieldType>(
    "TFieldType",
    {"ftUnknown",    "ftString",     "ftSmallint", "ftInteger",     "ftWord",   "ftBoolean",
     "ftFloat",      "ftCurrency",   "ftBCD",      "ftDate",        "ftTime",   "ftDateTime",
     "ftBytes",      "ftVarBytes",   "ftAutoInc",  "ftBlob",        "ftMemo",   "ftGraphic",
     "ftFmtMemo",    "ftParadoxOle", "ftDBaseOle", "ftTypedBinary", "ftCursor", "ftFixedChar",
     "ftWideString", "ftLargeint"});
// The names must stand in the order of the enumeration's values. This static is initialised before
// the TField registration below, which publishes the FieldKind property.
const rtl::PTypeInfo kFieldKindType = rtl::RegisterEnumType<TFieldKind>(
    "TFieldKind", {"fkData", "fkCalculated", "fkLookup", "fkInternalCalc"});

// Descendants may declare a property again with another default, as TStringField does for Size.
const rtl::TRegisterClass<TField, rtl::TComponent> kRegisterField(
    "TField", [](rtl::TClassRegistrar<TField>& c) {
      c.Property("FieldKind", &TField::GetFieldKind, &TField::SetFieldKind).Default(fkData);
      c.Property("FieldName", &TField::GetFieldName, &TField::SetFieldName);
      c.Property("KeyFields", &TField::GetKeyFields, &TField::SetKeyFields);
      c.Property("LookupDataSet", &TField::GetLookupDataSet, &TField::SetLookupDataSet);
      c.Property("LookupKeyFields", &TField::GetLookupKeyFields, &TField::SetLookupKeyFields);
      c.Property("LookupResultField", &TField::GetLookupResultField, &TField::SetLookupResultField);
      c.Property("ReadOnly", &TField::GetReadOnly, &TField::SetReadOnly).Default(false);
      c.Property("Required", &TField::GetRequired, &TField::SetRequired).Default(false);
      c.Property("Size", &TField::GetSize, &TField::SetSize).Default(0);
      c.Property("Visible", &TField::GetVisible, &TField::SetVisible).Default(true);
      c.Event("OnChange", "TFieldNotifyEvent", &TField::GetOnChange, &TField::SetOnChange);
      c.Event("OnGetText", "TFieldGetTextEvent", &TField::GetOnGetText, &TField::SetOnGetText);
      c.Event("OnSetText", "TFieldSetTextEvent", &TField::GetOnSetText, &TField::SetOnSetText);
      c.Event("OnValidate", "TFieldNotifyEvent", &TField::GetOnValidate, &TField::SetOnValidate);
    });

// Indexed by the numeric value of TFieldType, so the entries must keep the enumeration's order. A
// new type needs an entry here and one in the list registered above.
constexpr const char* kFieldTypeNames[] = {
    "Unknown",     "String", "SmallInt",  "Integer",    "Word",     "Boolean",    "Float",
    "Currency",    "BCD",    "Date",      "Time",       "DateTime", "Bytes",      "VarBytes",
    "AutoInc",     "Blob",   "Memo",      "Graphic",    "FmtMemo",  "ParadoxOle", "DBaseOle",
    "TypedBinary", "Cursor", "FixedChar", "WideString", "Largeint"};

// The dataset states in which a field may be given a value at all; CheckCanAssign narrows this
// further by field kind and ReadOnly.
bool AcceptsValues(TDataSetState State) {
  switch (State) {
    case dsEdit:
    case dsInsert:
    case dsSetKey:
    case dsCalcFields:
    case dsFilter:
    case dsNewValue:
    case dsInternalCalc:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string FieldTypeName(TFieldType Type) {
  const auto index = static_cast<std::size_t>(Type);
  // The conversion to an unsigned index makes a negative value very large, so this single test
  // sends bad values of both signs to "Unknown".
  if (index >= std::size(kFieldTypeNames)) return kFieldTypeNames[0];
  return kFieldTypeNames[index];
}

// Returns the trimmed name at Pos and moves Pos past the semicolon. For "Id; Name", Pos 0 gives
// "Id" and moves to 3; the next call gives "Name" and moves to 8, the end. Loop while Pos is below
// the size, not until an empty result: "A;;B" has an empty name in the middle. A trailing
// semicolon adds no extra name.
std::string ExtractFieldName(const std::string& Fields, std::size_t& Pos) {
  if (Pos >= Fields.size()) {
    Pos = Fields.size();
    return "";
  }
  std::size_t end = Fields.find(';', Pos);
  if (end == std::string::npos) end = Fields.size();
  std::string name = rtl::Trim(Fields.substr(Pos, end - Pos));
  Pos = end < Fields.size() ? end + 1 : end;
  return name;
}

// ---- TField ------------------------------------------------------------------------------

TField::TField(rtl::TComponent* AOwner) : rtl::TComponent(AOwner) {}

TField::~TField() {
  // Takes the field off the dataset's list so that no pointer to a destroyed field stays there.
  if (dataset_ != nullptr) dataset_->fields_->Remove(this);
}

// Copies the other field's value, not its properties. Null is passed on as Clear(), so it does not
// depend on how a field type converts its variant. Other sources go to the base class.
void TField::Assign(rtl::TPersistent* Source) {
  if (auto* field = dynamic_cast<TField*>(Source)) {
    if (field->GetIsNull()) {
      Clear();
    } else {
      SetAsVariant(field->GetAsVariant());
    }
    return;
  }
  rtl::TComponent::Assign(Source);
}

// Guards changes to a field's structure, which are allowed only while the dataset is closed. A
// null dataset passes.
void TField::CheckInactiveDataSet(const TDataSet* DataSet) const {
  if (DataSet != nullptr && DataSet->GetActive()) {
    DatabaseError(messages::kDataSetOpen, DataSet);
  }
}

// All checks come before the first change, so an error leaves the field in its old dataset.
// Neither the old nor the new dataset may be open, and the name must be free in the new one; a
// field without a name skips that test.
void TField::SetDataSet(TDataSet* Value) {
  if (Value == dataset_) return;
  CheckInactiveDataSet(dataset_);
  CheckInactiveDataSet(Value);
  if (Value != nullptr && !field_name_.empty() && Value->FindField(field_name_) != nullptr) {
    DatabaseError(DuplicateFieldNameMessage(field_name_), Value);
  }
  if (dataset_ != nullptr) dataset_->fields_->Remove(this);
  dataset_ = Value;
  if (dataset_ != nullptr) dataset_->fields_->Add(this);
}

void TField::SetFieldName(const std::string& Value) {
  if (dataset_ != nullptr) {
    CheckInactiveDataSet(dataset_);
    TField* other = dataset_->FindField(Value);
    // Finding the field itself is no conflict, so a change of letter case alone, such as "id" to
    // "ID", is allowed.
    if (!Value.empty() && other != nullptr && other != this) {
      DatabaseError(DuplicateFieldNameMessage(Value), dataset_);
    }
  }
  field_name_ = Value;
  // Must follow the assignment, because lookups by name may now have another answer.
  if (dataset_ != nullptr) dataset_->fields_->NamesChanged();
}

std::string TField::GetDisplayLabel() const {
  return display_label_.empty() ? field_name_ : display_label_;
}

// A positive explicit width wins. Otherwise a string field is as wide as its size, for example 20,
// and the remaining types use 10.
int TField::GetDisplayWidth() const {
  if (display_width_ > 0) return display_width_;
  if (data_type_ == ftString || data_type_ == ftFixedChar) return size_;
  return 10;
}

void TField::SetFieldKind(TFieldKind Value) {
  if (Value == field_kind_) return;
  CheckInactiveDataSet(dataset_);
  field_kind_ = Value;
}

int TField::GetIndex() const {
  return dataset_ == nullptr ? -1 : dataset_->fields_->IndexOf(this);
}

void TField::SetIndex(int Value) {
  if (dataset_ == nullptr) return;
  const int count = dataset_->fields_->GetCount();
  // Attached fields are in the list, so count is at least 1 and the clamp range is valid. With
  // five fields, 99 moves the field to index 4 and -3 to index 0.
  dataset_->fields_->Move(GetIndex(), std::clamp(Value, 0, count - 1));
}

void TField::SetSize(int Value) {
  CheckInactiveDataSet(dataset_);
  // The error comes before the assignment, so a refused size leaves the old one in place.
  if (!IsValidSize(Value)) DatabaseError(messages::kInvalidFieldSize, this);
  size_ = Value;
}

// Tells whether the field can be edited: calculated and lookup fields cannot, even in a dataset
// that can be modified. SetData does not ask this; it relies on CheckCanAssign.
bool TField::GetCanModify() const {
  if (read_only_ || dataset_ == nullptr || !dataset_->GetCanModify()) return false;
  return field_kind_ == fkData || field_kind_ == fkInternalCalc;
}

void TField::SetLookupDataSet(TDataSet* Value) {
  if (Value == lookup_dataset_) return;
  // Notification requests are moved along with the pointer, so the old dataset no longer reports
  // to this field and the new one does.
  if (lookup_dataset_ != nullptr) lookup_dataset_->RemoveFreeNotification(this);
  lookup_dataset_ = Value;
  if (lookup_dataset_ != nullptr) lookup_dataset_->FreeNotification(this);
}

void TField::Notification(rtl::TComponent* AComponent, rtl::TOperation Operation) {
  rtl::TComponent::Notification(AComponent, Operation);
  // Without this, the field would keep a pointer to a lookup dataset that has been destroyed.
  if (Operation == rtl::opRemove && AComponent == lookup_dataset_) lookup_dataset_ = nullptr;
}

// ---- Values --------------------------------------------------------------------------------

bool TField::GetData(void* Buffer) const {
  if (dataset_ == nullptr) DatabaseError(DataSetMissingMessage(GetDisplayName()));
  // While OnValidate runs, reads see the value about to be stored. A null pending buffer means the
  // field is being set to null. Buffer itself may be null when the caller only asks whether there
  // is a value; otherwise it must hold GetDataSize() bytes.
  if (validating_active_) {
    if (validating_ == nullptr) return false;
    if (Buffer != nullptr) std::memcpy(Buffer, validating_, static_cast<size_t>(GetDataSize()));
    return true;
  }
  return dataset_->GetFieldData(const_cast<TField*>(this), Buffer);
}

TFieldTextRead TField::GetStoredText(std::string_view& Text) const {
  // During validation the stored text is the old one, so the caller is sent to GetData, which
  // knows the pending value.
  if (dataset_ == nullptr || validating_active_) return TFieldTextRead::tfUnavailable;
  return dataset_->GetFieldText(const_cast<TField*>(this), Text);
}

void TField::CheckCanAssign() const {
  if (dataset_ == nullptr) DatabaseError(DataSetMissingMessage(GetDisplayName()));
  const TDataSetState state = dataset_->GetState();
  if (!AcceptsValues(state)) DatabaseError(messages::kNotEditing, dataset_);
  const bool data_kind = field_kind_ == fkData;
  // While calculated fields are being computed, only fields that are not fkData may be written.
  if (data_kind && state == dsCalcFields) DatabaseError(messages::kNotEditing, dataset_);
  // States in which ReadOnly does not count: search keys and filter values do not change the
  // record, and a calculated field must accept its computed value. A ReadOnly data field thus
  // refuses a value in dsEdit but takes one in dsSetKey.
  const bool writable_state =
      state == dsSetKey || state == dsFilter || (!data_kind && state == dsCalcFields);
  if (read_only_ && !writable_state) DatabaseError(FieldReadOnlyMessage(GetDisplayName()));
}

// A null Buffer sets the field to null. The value is stored only after OnValidate returns, so a
// handler rejects it by raising, and neither the store nor OnChange takes place.
void TField::SetData(const void* Buffer) {
  CheckCanAssign();
  if (on_validate_) {
    validating_ = Buffer;
    validating_active_ = true;
    try {
      on_validate_(this);
    } catch (...) {
      // The buffer belongs to the caller and is often on its stack. If the pending state outlived
      // this call, later reads would copy from memory that is gone.
      validating_active_ = false;
      validating_ = nullptr;
      throw;
    }
    validating_active_ = false;
    validating_ = nullptr;
  }
  dataset_->SetFieldData(this, Buffer);
  if (on_change_) on_change_(this);
}

bool TField::GetIsNull() const {
  // Passing no buffer asks only for the null state; nothing is copied.
  return !GetData(nullptr);
}

void TField::AccessError(const std::string& TypeName) const {
  DatabaseError(FieldAccessMessage(GetDisplayName(), TypeName));
}

void TField::RangeError(const std::string& Value, const std::string& Min,
                        const std::string& Max) const {
  DatabaseError(FieldRangeMessage(Value, GetDisplayName(), Min, Max));
}

// This and the following accessors raise an access error unless a descendant overrides them, so a
// field type supports just the conversions it implements.
std::string TField::GetAsString() const {
  AccessError("String");
}
void TField::SetAsString(const std::string&) {
  AccessError("String");
}
std::int32_t TField::GetAsInteger() const {
  AccessError("Integer");
}
void TField::SetAsInteger(std::int32_t) {
  AccessError("Integer");
}
std::int64_t TField::GetAsLargeInt() const {
  AccessError("Largeint");
}
void TField::SetAsLargeInt(std::int64_t) {
  AccessError("Largeint");
}
double TField::GetAsFloat() const {
  AccessError("Float");
}
void TField::SetAsFloat(double) {
  AccessError("Float");
}
// Currency goes through the float accessor by default, so a field that implements Float gets
// Currency without further code.
rtl::Currency TField::GetAsCurrency() const {
  return rtl::Currency::FromDouble(GetAsFloat());
}
void TField::SetAsCurrency(rtl::Currency Value) {
  SetAsFloat(Value.ToDouble());
}
bool TField::GetAsBoolean() const {
  AccessError("Boolean");
}
void TField::SetAsBoolean(bool) {
  AccessError("Boolean");
}
rtl::TDateTime TField::GetAsDateTime() const {
  AccessError("DateTime");
}
void TField::SetAsDateTime(rtl::TDateTime) {
  AccessError("DateTime");
}
rtl::Variant TField::GetAsVariant() const {
  AccessError("Variant");
}

// Picks the setter by the type the variant holds, leaving the conversion to the field. Empty and
// Null both clear the field; types not listed raise an error.
void TField::SetAsVariant(const rtl::Variant& Value) {
  switch (Value.VarType()) {
    case rtl::varEmpty:
    case rtl::varNull:
      Clear();
      return;
    case rtl::varBoolean:
      SetAsBoolean(Value.AsBoolean());
      return;
    case rtl::varInteger:
      SetAsInteger(Value.AsInteger());
      return;
    case rtl::varInt64:
      SetAsLargeInt(Value.AsInt64());
      return;
    case rtl::varDouble:
      SetAsFloat(Value.AsDouble());
      return;
    case rtl::varCurrency:
      SetAsCurrency(Value.AsCurrency());
      return;
    case rtl::varDate:
      SetAsDateTime(Value.AsDateTime());
      return;
    case rtl::varString:
      SetAsString(Value.AsString());
      return;
    default:
      DatabaseError(InvalidFieldValueMessage(GetDisplayName()));
  }
}

// Does for an open-array element what SetAsVariant does for a variant.
void TField::AssignValue(const rtl::TVarRec& Value) {
  switch (Value.VType()) {
    case rtl::vtInteger:
      SetAsInteger(Value.VInteger());
      return;
    case rtl::vtBoolean:
      SetAsBoolean(Value.VBoolean());
      return;
    case rtl::vtChar:
      SetAsString(std::string(1, Value.VChar()));
      return;
    case rtl::vtExtended:
      SetAsFloat(Value.VExtended());
      return;
    case rtl::vtString:
    case rtl::vtPChar:
    case rtl::vtAnsiString:
      SetAsString(Value.VText());
      return;
    case rtl::vtWideChar:
    case rtl::vtPWideChar:
    case rtl::vtWideString:
      // Wide text is converted to a narrow string by way of a variant.
      SetAsString(Value.ToVariant().AsString());
      return;
    case rtl::vtCurrency:
      SetAsCurrency(Value.VCurrency());
      return;
    case rtl::vtVariant:
      SetAsVariant(Value.VVariant());
      return;
    case rtl::vtInt64:
      SetAsLargeInt(Value.VInt64());
      return;
    case rtl::vtPointer:
      // Only a null pointer has a meaning here, that of clearing the field; other pointers fall
      // through to the error.
      if (Value.VPointer() == nullptr) {
        Clear();
        return;
      }
      break;
    case rtl::vtObject:
      // An object is handed to Assign, so passing another field copies its value. Objects that are
      // not TPersistent end in the error below.
      if (auto* source = dynamic_cast<rtl::TPersistent*>(Value.VObject())) {
        Assign(source);
        return;
      }
      break;
    default:
      break;
  }
  DatabaseError(InvalidFieldValueMessage(GetDisplayName()));
}

std::string TField::GetTextValue(bool) const {
  return GetAsString();
}

// With an OnGetText handler, the handler alone supplies the text. It starts from an empty string,
// so a handler that sets nothing shows a blank.
std::string TField::GetDisplayText() const {
  if (!on_get_text_) return GetTextValue(true);
  std::string text;
  on_get_text_(const_cast<TField*>(this), text, true);
  return text;
}

std::string TField::GetText() const {
  if (!on_get_text_) return GetTextValue(false);
  std::string text;
  on_get_text_(const_cast<TField*>(this), text, false);
  return text;
}

void TField::SetText(const std::string& Value) {
  // The handler replaces the default assignment: unless it stores something itself, the field
  // keeps its old value.
  if (on_set_text_) {
    on_set_text_(this, Value);
  } else {
    SetAsString(Value);
  }
}

void TField::FocusControl() {
  if (dataset_ != nullptr && dataset_->GetActive()) {
    // The field travels as an integer in the event's argument; whoever handles the event must
    // convert it back to a TField pointer.
    dataset_->DataEvent(deFocusControl, reinterpret_cast<intptr_t>(this));
  }
}

// ---- Field classes -----------------------------------------------------------------------

int TField::GetDataSize() const {
  // Buffers passed to GetData and SetData are measured by this, so it has to agree with the native
  // type a field class reads and writes.
  return NativeDataSize(data_type_, size_);
}

// Must list exactly the types CreateFieldOfType can build; a type added to one switch belongs in
// the other too.
bool HasFieldClass(TFieldType Type) {
  switch (Type) {
    case ftString:
    case ftFixedChar:
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftBoolean:
    case ftFloat:
    case ftCurrency:
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftBlob:
    case ftGraphic:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftMemo:
    case ftFmtMemo:
      return true;
#if !BTRV_NO_LARGEINT
    case ftLargeint:
      return true;
#endif
    default:
      return false;
  }
}

// Returns null for a type without a field class, so callers must test the result. The component
// passed as AOwner becomes the new field's owner.
TField* CreateFieldOfType(TFieldType Type, rtl::TComponent* AOwner) {
  switch (Type) {
    case ftString:
      return new TStringField(AOwner);
    case ftFixedChar: {
      auto* field = new TStringField(AOwner);
      field->SetFixedChar(true);
      return field;
    }
    case ftSmallint:
      return new TSmallintField(AOwner);
    case ftInteger:
      return new TIntegerField(AOwner);
    case ftWord:
      return new TWordField(AOwner);
    case ftAutoInc:
      return new TAutoIncField(AOwner);
#if !BTRV_NO_LARGEINT
    case ftLargeint:
      return new TLargeintField(AOwner);
#endif
    case ftBoolean:
      return new TBooleanField(AOwner);
    case ftFloat:
      return new TFloatField(AOwner);
    case ftCurrency:
      return new TCurrencyField(AOwner);
    case ftDate:
      return new TDateField(AOwner);
    case ftTime:
      return new TTimeField(AOwner);
    case ftDateTime:
      return new TDateTimeField(AOwner);
    case ftBlob:
    case ftGraphic:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary: {
      auto* field = new TBlobField(AOwner);
      // The constructor sets plain ftBlob; this records which BLOB type was actually asked for.
      field->SetBlobType(Type);
      return field;
    }
    case ftMemo:
    case ftFmtMemo: {
      auto* field = new TMemoField(AOwner);
      field->SetBlobType(Type);
      return field;
    }
    default:
      return nullptr;
  }
}

// ---- TFields -------------------------------------------------------------------------------

TField* TFields::GetField(int Index) const {
  if (Index < 0 || Index >= GetCount()) DatabaseError(messages::kFieldIndexError, dataset_);
  return fields_[static_cast<size_t>(Index)];
}

int TFields::IndexOf(const TField* Field) const {
  auto it = std::find(fields_.begin(), fields_.end(), Field);
  return it == fields_.end() ? -1 : static_cast<int>(it - fields_.begin());
}

// Ignores letter case and returns the first match in field order, or null. The linear search is
// passed to names_ as a callback that refers to FieldName, so it may run only during this call.
TField* TFields::FindField(const std::string& FieldName) const {
  return names_.Find(FieldName, [&]() -> TField* {
    for (TField* field : fields_) {
      if (rtl::AnsiSameText(field->GetFieldName(), FieldName)) return field;
    }
    return nullptr;
  });
}

TField* TFields::FieldByName(const std::string& FieldName) const {
  TField* field = FindField(FieldName);
  if (field == nullptr) DatabaseError(FieldNotFoundMessage(FieldName), dataset_);
  return field;
}

// Counts data fields only, so a calculated or lookup field with the same number is not returned.
// Gives null when nothing matches.
TField* TFields::FieldByNumber(int FieldNo) const {
  for (TField* field : fields_) {
    if (field->GetFieldNo() == FieldNo && field->GetFieldKind() == fkData) return field;
  }
  return nullptr;
}

std::vector<std::string> TFields::GetFieldNames() const {
  std::vector<std::string> names;
  names.reserve(fields_.size());
  for (const TField* field : fields_) names.push_back(field->GetFieldName());
  return names;
}

void TFields::Add(TField* Field) {
  fields_.push_back(Field);
  NamesChanged();
}

void TFields::Remove(TField* Field) {
  auto it = std::find(fields_.begin(), fields_.end(), Field);
  // A field that is not in the list is ignored. Fields behind a removed one move down by one
  // index.
  if (it != fields_.end()) fields_.erase(it);
  NamesChanged();
}

void TFields::Move(int From, int To) {
  // A From of -1, which IndexOf returns for an unknown field, is ignored. To must already lie
  // within the list, as SetIndex ensures.
  if (From < 0 || From == To) return;
  TField* field = fields_[static_cast<size_t>(From)];
  fields_.erase(fields_.begin() + From);
  // To is the final index, counted after the removal: moving 0 to 2 in A, B, C, D first leaves B,
  // C, D and then gives B, C, A, D.
  fields_.insert(fields_.begin() + To, field);
  NamesChanged();  // the first of two names that compare equal may be another one now
}

}  // namespace btrv::data
