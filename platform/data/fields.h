// The field family of the dataset framework: TField, its typed descendants and TFields.
//
// A field is the application's view of one column of a dataset. It holds no value of
// its own: every read goes through the dataset's GetFieldData and every write through
// its SetFieldData, in the field type's native buffer form:
//
//   TStringField     ftString, ftFixedChar  Size + 1 bytes, zero-terminated 8-bit text
//   TSmallintField   ftSmallint             16-bit signed integer
//   TIntegerField    ftInteger              32-bit signed integer
//   TWordField       ftWord                 16-bit unsigned integer
//   TAutoIncField    ftAutoInc              32-bit signed integer
//   TLargeintField   ftLargeint             64-bit signed integer
//   TFloatField      ftFloat                64-bit IEEE double
//   TCurrencyField   ftCurrency             64-bit IEEE double (the amount, not 1/10000s)
//   TBooleanField    ftBoolean              16-bit; 0 is False, anything else True
//   TDateField       ftDate                 32-bit day number, 0001-01-01 = day 1
//   TTimeField       ftTime                 32-bit milliseconds since midnight
//   TDateTimeField   ftDateTime             double: day number * 86,400,000 + ms of day
//   TBlobField       ftBlob (and the other binary BLOB types)   no buffer: streams
//   TMemoField       ftMemo, ftFmtMemo                           no buffer: streams
//
// GetFieldData answering False means null. TDateTime 0 (1899-12-30) is day 693594.
//
// Kinds. fkData fields read the record; fkCalculated and fkLookup fields (and
// fkInternalCalc ones) live in the calculated-field area of each record buffer: the
// dataset gives each a slot of DataSize + 1 bytes starting at its Offset within that
// area (how a descendant uses the slot, e.g. a null flag plus the value, or the value
// with a null marker, is its own choice). Calculated fields are assigned in the
// dataset's OnCalcFields handler; lookup fields are filled from LookupDataSet.
//
// Ownership. A field is a component: its Owner (the dataset for default fields, any
// component for persistent fields) frees it; whatever frees it, it leaves its dataset's
// field list first. A dataset frees all fields still attached when it is destroyed,
// as the framework does. Fields are not thread-safe.
//
// Where the framework's documentation is unclear, these choices hold:
// - SetData checks, in order: a dataset is attached ("Field 'X' has no dataset"); the
//   dataset is in a state that accepts values (dsEdit, dsInsert, dsSetKey,
//   dsCalcFields for calculated fields, dsFilter, dsNewValue, dsInternalCalc; else
//   "Dataset not in edit or insert mode"); a data field is not assigned in dsCalcFields;
//   a ReadOnly field is assigned only in dsSetKey and dsFilter ("Field 'X' cannot be
//   modified"). Then OnValidate runs (the new value is readable through the field while
//   it runs), the dataset stores the value, and OnChange fires.
// - Numeric conversions never lose data silently: reading AsInteger of a large integer
//   or float that does not fit raises EIntOverflow (the framework truncates), and an
//   assignment outside a field's MinValue/MaxValue, or outside the native width of
//   smallint and word fields, raises "V is not a valid value for field 'X'. The allowed
//   range is MIN to MAX".
// - AsString of a null field is "", AsVariant/Value of a null field is Null, the other
//   typed readers give 0, False or TDateTime 0 for null.
// - Assigning "" through AsString to a non-text field clears it (null); a text field
//   stores the empty text.
// - TCurrencyField's AsVariant is a currency variant; TFloatField's a double.
// - A TBooleanField stores True as 0xFFFF (all bits, the framework's WordBool True).
// - Built with BTRV_NO_LARGEINT (the generation without a large-integer field type)
//   there is no TLargeintField; ftLargeint is refused wherever a field would be created
//   for it ("Field 'X' is of an unknown type"). AsLargeInt stays available on the
//   other fields.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/data/db_types.h"
#include "platform/rtl/classes.h"
#include "platform/rtl/currency.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/text.h"
#include "platform/rtl/var_rec.h"
#include "platform/rtl/variant.h"

namespace btrv::data {

class TDataSet;
class TField;
class TFields;

using TFieldNotifyEvent = std::function<void(TField* Sender)>;
// Text is the text to show or edit; DisplayText tells which of the two is asked.
using TFieldGetTextEvent = std::function<void(TField* Sender, std::string& Text, bool DisplayText)>;
using TFieldSetTextEvent = std::function<void(TField* Sender, const std::string& Text)>;

// The framework's name of a field type ("String", "Integer", ..., "Unknown").
std::string FieldTypeName(TFieldType Type);

// The next name of a ";"-separated list starting at Pos (0-based), without the blanks
// around it; Pos moves past the separator. At the end of the list it returns "".
std::string ExtractFieldName(const std::string& Fields, std::size_t& Pos);

class TField : public rtl::TComponent {
 public:
  explicit TField(rtl::TComponent* AOwner);
  // Leaves the dataset's field list.
  ~TField() override;
  std::string ClassName() const override { return "TField"; }

  // Copies the value of another TField (Null clears); other sources: inherited rules.
  void Assign(rtl::TPersistent* Source) override;

  // ---- Identity -------------------------------------------------------------------

  TDataSet* GetDataSet() const { return dataset_; }
  // Moves the field into Value's field list (nullptr: out of any). Raises "Cannot
  // perform this operation on an open dataset" when either dataset is open, and
  // "Duplicate field name 'X'" when Value has a field of that name.
  void SetDataSet(TDataSet* Value);
  const std::string& GetFieldName() const { return field_name_; }
  // Raises "Duplicate field name 'X'" when the dataset already has the name.
  void SetFieldName(const std::string& Value);
  // The display label, or the field name when none is set.
  std::string GetDisplayLabel() const;
  void SetDisplayLabel(const std::string& Value) { display_label_ = Value; }
  std::string GetDisplayName() const { return GetDisplayLabel(); }
  int GetDisplayWidth() const;
  void SetDisplayWidth(int Value) { display_width_ = Value; }
  bool GetVisible() const { return visible_; }
  void SetVisible(bool Value) { visible_ = Value; }

  TFieldType GetDataType() const { return data_type_; }
  TFieldKind GetFieldKind() const { return field_kind_; }
  // Raises on an open dataset.
  void SetFieldKind(TFieldKind Value);
  bool GetCalculated() const { return field_kind_ == fkCalculated; }
  void SetCalculated(bool Value) { SetFieldKind(Value ? fkCalculated : fkData); }
  bool GetLookup() const { return field_kind_ == fkLookup; }
  void SetLookup(bool Value) { SetFieldKind(Value ? fkLookup : fkData); }

  // Data fields: the 1-based number of their field definition, set when the dataset
  // binds its fields on open; 0 for the other kinds and while unbound.
  int GetFieldNo() const { return field_no_; }
  // Position in the dataset's field list; -1 without a dataset.
  int GetIndex() const;
  void SetIndex(int Value);
  // Start of the field's slot in the calculated-field area (non-data kinds).
  int GetOffset() const { return offset_; }
  // Bytes of the native value buffer (NativeDataSize of the type and size).
  int GetDataSize() const;
  // Characters for text fields; 0 for fixed-size types.
  int GetSize() const { return size_; }
  // Raises on an open dataset, and "Invalid field size" for a size the type refuses.
  void SetSize(int Value);

  bool GetRequired() const { return required_; }
  void SetRequired(bool Value) { required_ = Value; }
  bool GetReadOnly() const { return read_only_; }
  void SetReadOnly(bool Value) { read_only_ = Value; }
  // Not ReadOnly, a data (or, in dsCalcFields, calculated) field whose dataset can
  // modify its records.
  bool GetCanModify() const;

  // ---- Lookup fields --------------------------------------------------------------

  TDataSet* GetLookupDataSet() const { return lookup_dataset_; }
  void SetLookupDataSet(TDataSet* Value);
  // Fields of this field's dataset whose values are looked up (";"-separated).
  const std::string& GetKeyFields() const { return key_fields_; }
  void SetKeyFields(const std::string& Value) { key_fields_ = Value; }
  // Fields of LookupDataSet matched against KeyFields.
  const std::string& GetLookupKeyFields() const { return lookup_key_fields_; }
  void SetLookupKeyFields(const std::string& Value) { lookup_key_fields_ = Value; }
  // The field of LookupDataSet whose value this field shows.
  const std::string& GetLookupResultField() const { return lookup_result_field_; }
  void SetLookupResultField(const std::string& Value) { lookup_result_field_ = Value; }

  // ---- Values ---------------------------------------------------------------------

  // Native value into Buffer (nullptr: only ask); false = null or no record.
  bool GetData(void* Buffer) const;
  // The text of a text field without a copy, when the dataset can give it
  // (TDataSet::GetFieldText); tfUnavailable without a dataset or while OnValidate runs.
  TFieldTextRead GetStoredText(std::string_view& Text) const;
  // Stores the native value in Buffer (nullptr = null) after the checks of the class
  // comment.
  void SetData(const void* Buffer);
  bool GetIsNull() const;
  bool IsNull() const { return GetIsNull(); }
  // Null; a BLOB field gets empty content.
  virtual void Clear() { SetData(nullptr); }

  virtual std::string GetAsString() const;
  virtual void SetAsString(const std::string& Value);
  virtual std::int32_t GetAsInteger() const;
  virtual void SetAsInteger(std::int32_t Value);
  virtual std::int64_t GetAsLargeInt() const;
  virtual void SetAsLargeInt(std::int64_t Value);
  virtual double GetAsFloat() const;
  virtual void SetAsFloat(double Value);
  virtual rtl::Currency GetAsCurrency() const;
  virtual void SetAsCurrency(rtl::Currency Value);
  virtual bool GetAsBoolean() const;
  virtual void SetAsBoolean(bool Value);
  virtual rtl::TDateTime GetAsDateTime() const;
  virtual void SetAsDateTime(rtl::TDateTime Value);
  // Null for a null field; Null or Empty assigned clears it.
  virtual rtl::Variant GetAsVariant() const;
  virtual void SetAsVariant(const rtl::Variant& Value);
  rtl::Variant GetValue() const { return GetAsVariant(); }
  void SetValue(const rtl::Variant& Value) { SetAsVariant(Value); }

  // One value of an array of const: integers, Int64, floats, currency, Booleans,
  // characters and texts through the typed setters, a variant through Value, a nil
  // pointer clears; any other tag raises "Invalid value for field 'X'".
  void AssignValue(const rtl::TVarRec& Value);

  // The text to show (DisplayText) or to edit (Text), through OnGetText when set.
  std::string GetDisplayText() const;
  std::string GetText() const;
  // Through OnSetText when set, else AsString.
  void SetText(const std::string& Value);

  // Asks the controls showing this field to take the focus (deFocusControl).
  void FocusControl();

  // ---- Events ---------------------------------------------------------------------

  void SetOnChange(TFieldNotifyEvent Value) { on_change_ = std::move(Value); }
  const TFieldNotifyEvent& GetOnChange() const { return on_change_; }
  void SetOnValidate(TFieldNotifyEvent Value) { on_validate_ = std::move(Value); }
  const TFieldNotifyEvent& GetOnValidate() const { return on_validate_; }
  void SetOnGetText(TFieldGetTextEvent Value) { on_get_text_ = std::move(Value); }
  const TFieldGetTextEvent& GetOnGetText() const { return on_get_text_; }
  void SetOnSetText(TFieldSetTextEvent Value) { on_set_text_ = std::move(Value); }
  const TFieldSetTextEvent& GetOnSetText() const { return on_set_text_; }

 protected:
  // Descendants fix their type (and default size) in their constructors.
  void SetDataType(TFieldType Value) { data_type_ = Value; }
  void SetSizeUnchecked(int Value) { size_ = Value; }
  // Whether the type accepts Size; the base accepts 0 only.
  virtual bool IsValidSize(int Value) const { return Value == 0; }
  // The text of GetDisplayText/GetText without OnGetText; the base gives AsString.
  virtual std::string GetTextValue(bool DisplayText) const;
  // Forgets a lookup dataset that is being destroyed.
  void Notification(rtl::TComponent* AComponent, rtl::TOperation Operation) override;
  // Raises "Cannot access field 'X' as type T".
  [[noreturn]] void AccessError(const std::string& TypeName) const;
  // Raises the range message for a value outside [Min, Max].
  [[noreturn]] void RangeError(const std::string& Value, const std::string& Min,
                               const std::string& Max) const;
  // Reads the native value; false (Buffer left as it was) for null.
  template <typename T>
  bool GetNative(T& Value) const {
    return GetData(&Value);
  }
  template <typename T>
  void SetNative(const T& Value) {
    SetData(&Value);
  }

 private:
  friend class TDataSet;
  friend class TFields;
  void CheckCanAssign() const;
  void CheckInactiveDataSet(const TDataSet* DataSet) const;

  TDataSet* dataset_ = nullptr;
  TDataSet* lookup_dataset_ = nullptr;
  std::string field_name_;
  std::string display_label_;
  int display_width_ = 0;
  bool visible_ = true;
  TFieldType data_type_ = ftUnknown;
  TFieldKind field_kind_ = fkData;
  int field_no_ = 0;
  int offset_ = 0;
  int size_ = 0;
  bool required_ = false;
  bool read_only_ = false;
  std::string key_fields_;
  std::string lookup_key_fields_;
  std::string lookup_result_field_;
  // While OnValidate runs: the value being assigned (nullptr for null).
  const void* validating_ = nullptr;
  bool validating_active_ = false;
  TFieldNotifyEvent on_change_;
  TFieldNotifyEvent on_validate_;
  TFieldGetTextEvent on_get_text_;
  TFieldSetTextEvent on_set_text_;
};

// ---- Text ----------------------------------------------------------------------------

// Text of at most Size characters (default 20; 1..8192). Texts longer than Size are cut
// when assigned (the native buffer holds Size characters).
class TStringField : public TField {
 public:
  explicit TStringField(rtl::TComponent* AOwner);
  std::string ClassName() const override { return "TStringField"; }
  // ftFixedChar instead of ftString.
  bool GetFixedChar() const { return GetDataType() == ftFixedChar; }
  void SetFixedChar(bool Value) { SetDataType(Value ? ftFixedChar : ftString); }

  std::string GetAsString() const override;
  void SetAsString(const std::string& Value) override;
  std::int32_t GetAsInteger() const override;
  void SetAsInteger(std::int32_t Value) override;
  std::int64_t GetAsLargeInt() const override;
  void SetAsLargeInt(std::int64_t Value) override;
  double GetAsFloat() const override;
  void SetAsFloat(double Value) override;
  rtl::Currency GetAsCurrency() const override;
  void SetAsCurrency(rtl::Currency Value) override;
  // True for a text beginning with T, t, Y or y; assigning writes "T" or "F".
  bool GetAsBoolean() const override;
  void SetAsBoolean(bool Value) override;
  rtl::TDateTime GetAsDateTime() const override;
  void SetAsDateTime(rtl::TDateTime Value) override;
  rtl::Variant GetAsVariant() const override;
  void SetAsVariant(const rtl::Variant& Value) override;

 protected:
  bool IsValidSize(int Value) const override { return Value >= 1 && Value <= 8192; }
};

// ---- Numbers ---------------------------------------------------------------------------

// Numeric fields format their DisplayText with DisplayFormat (FormatFloat patterns) and
// their edit Text with EditFormat, each falling back to the plain text.
class TNumericField : public TField {
 public:
  explicit TNumericField(rtl::TComponent* AOwner) : TField(AOwner) {}
  std::string ClassName() const override { return "TNumericField"; }
  const std::string& GetDisplayFormat() const { return display_format_; }
  void SetDisplayFormat(const std::string& Value) { display_format_ = Value; }
  const std::string& GetEditFormat() const { return edit_format_; }
  void SetEditFormat(const std::string& Value) { edit_format_ = Value; }

 protected:
  std::string GetTextValue(bool DisplayText) const override;
  // The value as a double for FormatFloat; only called for a non-null field.
  virtual double FormatValue() const { return GetAsFloat(); }

 private:
  std::string display_format_;
  std::string edit_format_;
};

// 32-bit integers. MinValue/MaxValue both 0 mean no range beyond the native one.
class TIntegerField : public TNumericField {
 public:
  explicit TIntegerField(rtl::TComponent* AOwner);
  std::string ClassName() const override { return "TIntegerField"; }
  std::int32_t GetMinValue() const { return min_value_; }
  void SetMinValue(std::int32_t Value) { min_value_ = Value; }
  std::int32_t GetMaxValue() const { return max_value_; }
  void SetMaxValue(std::int32_t Value) { max_value_ = Value; }

  std::string GetAsString() const override;
  void SetAsString(const std::string& Value) override;
  std::int32_t GetAsInteger() const override;
  void SetAsInteger(std::int32_t Value) override;
  std::int64_t GetAsLargeInt() const override { return GetAsInteger(); }
  void SetAsLargeInt(std::int64_t Value) override;
  double GetAsFloat() const override { return GetAsInteger(); }
  // Rounds to the nearest integer (ties to even).
  void SetAsFloat(double Value) override;
  rtl::Variant GetAsVariant() const override;
  void SetAsVariant(const rtl::Variant& Value) override;

 protected:
  // Native width: 32 bits here, 16 in the smallint and word fields.
  virtual std::int64_t NativeMin() const;
  virtual std::int64_t NativeMax() const;
  virtual bool ReadNative(std::int32_t& Value) const;
  virtual void WriteNative(std::int32_t Value);
  // Range check of the class comment, then WriteNative.
  void StoreChecked(std::int64_t Value);

 private:
  std::int32_t min_value_ = 0;
  std::int32_t max_value_ = 0;
};

class TSmallintField : public TIntegerField {
 public:
  explicit TSmallintField(rtl::TComponent* AOwner);
  std::string ClassName() const override { return "TSmallintField"; }

 protected:
  std::int64_t NativeMin() const override { return -32768; }
  std::int64_t NativeMax() const override { return 32767; }
  bool ReadNative(std::int32_t& Value) const override;
  void WriteNative(std::int32_t Value) override;
};

class TWordField : public TIntegerField {
 public:
  explicit TWordField(rtl::TComponent* AOwner);
  std::string ClassName() const override { return "TWordField"; }

 protected:
  std::int64_t NativeMin() const override { return 0; }
  std::int64_t NativeMax() const override { return 65535; }
  bool ReadNative(std::int32_t& Value) const override;
  void WriteNative(std::int32_t Value) override;
};

// Values the engine assigns; the field is an ordinary integer field otherwise.
class TAutoIncField : public TIntegerField {
 public:
  explicit TAutoIncField(rtl::TComponent* AOwner);
  std::string ClassName() const override { return "TAutoIncField"; }
};

#if !BTRV_NO_LARGEINT
// 64-bit integers.
class TLargeintField : public TNumericField {
 public:
  explicit TLargeintField(rtl::TComponent* AOwner);
  std::string ClassName() const override { return "TLargeintField"; }
  std::int64_t GetMinValue() const { return min_value_; }
  void SetMinValue(std::int64_t Value) { min_value_ = Value; }
  std::int64_t GetMaxValue() const { return max_value_; }
  void SetMaxValue(std::int64_t Value) { max_value_ = Value; }

  std::string GetAsString() const override;
  void SetAsString(const std::string& Value) override;
  // Raises EIntOverflow for a value outside 32 bits.
  std::int32_t GetAsInteger() const override;
  void SetAsInteger(std::int32_t Value) override { SetAsLargeInt(Value); }
  std::int64_t GetAsLargeInt() const override;
  void SetAsLargeInt(std::int64_t Value) override;
  double GetAsFloat() const override { return static_cast<double>(GetAsLargeInt()); }
  // Rounds to the nearest integer; a value beyond 64 bits raises EInvalidOp.
  void SetAsFloat(double Value) override;
  rtl::Variant GetAsVariant() const override;
  void SetAsVariant(const rtl::Variant& Value) override;

 protected:
  double FormatValue() const override { return GetAsFloat(); }

 private:
  std::int64_t min_value_ = 0;
  std::int64_t max_value_ = 0;
};
#endif

// Doubles. AsString is FloatToStr; DisplayText and Text use FloatToStrF with Precision
// (default 15) significant digits, or the currency format when Currency is set
// (DisplayText: ffCurrency; Text: ffFixed with the currency decimals).
class TFloatField : public TNumericField {
 public:
  explicit TFloatField(rtl::TComponent* AOwner);
  std::string ClassName() const override { return "TFloatField"; }
  bool GetCurrency() const { return currency_; }
  void SetCurrency(bool Value) { currency_ = Value; }
  int GetPrecision() const { return precision_; }
  // Clamped to 2..15.
  void SetPrecision(int Value);
  // MinValue/MaxValue both 0 mean no range.
  double GetMinValue() const { return min_value_; }
  void SetMinValue(double Value) { min_value_ = Value; }
  double GetMaxValue() const { return max_value_; }
  void SetMaxValue(double Value) { max_value_ = Value; }

  std::string GetAsString() const override;
  void SetAsString(const std::string& Value) override;
  // Rounded to the nearest integer; EIntOverflow beyond 32 bits.
  std::int32_t GetAsInteger() const override;
  void SetAsInteger(std::int32_t Value) override { SetAsFloat(Value); }
  std::int64_t GetAsLargeInt() const override;
  void SetAsLargeInt(std::int64_t Value) override;
  double GetAsFloat() const override;
  void SetAsFloat(double Value) override;
  rtl::Currency GetAsCurrency() const override;
  void SetAsCurrency(rtl::Currency Value) override;
  rtl::Variant GetAsVariant() const override;
  void SetAsVariant(const rtl::Variant& Value) override;

 protected:
  std::string GetTextValue(bool DisplayText) const override;

 private:
  bool currency_ = false;
  int precision_ = 15;
  double min_value_ = 0;
  double max_value_ = 0;
};

// A float field shown as money; its native value is still the double amount.
class TCurrencyField : public TFloatField {
 public:
  explicit TCurrencyField(rtl::TComponent* AOwner);
  std::string ClassName() const override { return "TCurrencyField"; }
  rtl::Variant GetAsVariant() const override;
};

// ---- Booleans ----------------------------------------------------------------------------

// DisplayValues "TrueText;FalseText" (default "True;False") name the two values for
// AsString. Assigning a text accepts, ignoring case, any leading part of either name;
// anything else raises "'V' is not a valid boolean value for field 'X'".
class TBooleanField : public TField {
 public:
  explicit TBooleanField(rtl::TComponent* AOwner);
  std::string ClassName() const override { return "TBooleanField"; }
  std::string GetDisplayValues() const { return display_values_; }
  void SetDisplayValues(const std::string& Value);

  std::string GetAsString() const override;
  void SetAsString(const std::string& Value) override;
  bool GetAsBoolean() const override;
  void SetAsBoolean(bool Value) override;
  rtl::Variant GetAsVariant() const override;
  void SetAsVariant(const rtl::Variant& Value) override;

 private:
  std::string display_values_ = "True;False";
  std::string true_text_ = "True";
  std::string false_text_ = "False";
};

// ---- Dates and times ---------------------------------------------------------------------

// Date and time values. AsString and Text use the short date format and long time
// format of FormatSettings (dates alone, times alone, or both for TDateTimeField);
// DisplayText uses DisplayFormat (FormatDateTime patterns) when it is set.
class TDateTimeField : public TField {
 public:
  explicit TDateTimeField(rtl::TComponent* AOwner);
  std::string ClassName() const override { return "TDateTimeField"; }
  const std::string& GetDisplayFormat() const { return display_format_; }
  void SetDisplayFormat(const std::string& Value) { display_format_ = Value; }

  std::string GetAsString() const override;
  void SetAsString(const std::string& Value) override;
  double GetAsFloat() const override { return GetAsDateTime(); }
  void SetAsFloat(double Value) override { SetAsDateTime(Value); }
  rtl::TDateTime GetAsDateTime() const override;
  void SetAsDateTime(rtl::TDateTime Value) override;
  rtl::Variant GetAsVariant() const override;
  void SetAsVariant(const rtl::Variant& Value) override;

 protected:
  std::string GetTextValue(bool DisplayText) const override;
  // The text of a value in this field's kind (date, time or both).
  virtual std::string FormatPlain(rtl::TDateTime Value) const;
  virtual rtl::TDateTime ParseText(const std::string& Text) const;
  // Native value <-> TDateTime; Read returns false for null.
  virtual bool ReadNative(rtl::TDateTime& Value) const;
  virtual void WriteNative(rtl::TDateTime Value);

 private:
  std::string display_format_;
};

// The date part only: the time of day is dropped when assigned.
class TDateField : public TDateTimeField {
 public:
  explicit TDateField(rtl::TComponent* AOwner);
  std::string ClassName() const override { return "TDateField"; }

 protected:
  std::string FormatPlain(rtl::TDateTime Value) const override;
  rtl::TDateTime ParseText(const std::string& Text) const override;
  bool ReadNative(rtl::TDateTime& Value) const override;
  void WriteNative(rtl::TDateTime Value) override;
};

// The time of day only: the date part is dropped when assigned.
class TTimeField : public TDateTimeField {
 public:
  explicit TTimeField(rtl::TComponent* AOwner);
  std::string ClassName() const override { return "TTimeField"; }

 protected:
  std::string FormatPlain(rtl::TDateTime Value) const override;
  rtl::TDateTime ParseText(const std::string& Text) const override;
  bool ReadNative(rtl::TDateTime& Value) const override;
  void WriteNative(rtl::TDateTime Value) override;
};

// The native forms of dates and times, one place for every conversion.
namespace native {
// Day number (0001-01-01 = 1) of a TDateTime; TDateTime 0 is day 693594.
std::int32_t DateToDays(rtl::TDateTime Value);
rtl::TDateTime DaysToDate(std::int32_t Days);
// Milliseconds since midnight of the time of day of a TDateTime.
std::int32_t TimeToMSecs(rtl::TDateTime Value);
rtl::TDateTime MSecsToTime(std::int32_t MSecs);
// Days * 86,400,000 + milliseconds of the day.
double DateTimeToMSecs(rtl::TDateTime Value);
rtl::TDateTime MSecsToDateTime(double MSecs);
}  // namespace native

// ---- BLOBs -------------------------------------------------------------------------------

// Binary large objects. The value is reached through the dataset's CreateBlobStream;
// the field itself has no native buffer (DataSize 0). AsString reads or replaces the
// whole content; DisplayText is "(BLOB)" ("(Blob)" when null) and the like per type.
class TBlobField : public TField {
 public:
  explicit TBlobField(rtl::TComponent* AOwner);
  std::string ClassName() const override { return "TBlobField"; }
  TFieldType GetBlobType() const { return GetDataType(); }
  // One of the BLOB types (ftBlob, ftMemo, ftGraphic, ftFmtMemo, ftParadoxOle,
  // ftDBaseOle, ftTypedBinary); others raise "Invalid value for field 'X'".
  void SetBlobType(TFieldType Value);
  // Bytes of the current content.
  std::int64_t GetBlobSize() const;

  // Replaces the content with the whole of Stream.
  void LoadFromStream(rtl::TStream& Stream);
  // Writes the whole content to Stream at its position.
  void SaveToStream(rtl::TStream& Stream) const;
  void LoadFromFile(const std::string& FileName);
  void SaveToFile(const std::string& FileName) const;

  std::string GetAsString() const override;
  // Replaces the whole content.
  void SetAsString(const std::string& Value) override;
  rtl::Variant GetAsVariant() const override;
  void SetAsVariant(const rtl::Variant& Value) override;
  // Empty content.
  void Clear() override;

 protected:
  bool IsValidSize(int Value) const override { return Value >= 0; }
  std::string GetTextValue(bool DisplayText) const override;

 private:
  // The dataset's stream for Mode; nullptr for reading when the dataset has none,
  // "Cannot access field 'X' as type Blob" for writing then.
  std::unique_ptr<rtl::TStream> OpenStream(TBlobStreamMode Mode) const;
};

// Text large objects: AsString and Text are the text itself, DisplayText "(MEMO)".
class TMemoField : public TBlobField {
 public:
  explicit TMemoField(rtl::TComponent* AOwner);
  std::string ClassName() const override { return "TMemoField"; }
};

// ---- Field classes ------------------------------------------------------------------------

// Bytes of the native value buffer of a field of Type holding Size characters (texts):
// Size + 1 for ftString and ftFixedChar, 2, 4 or 8 for the fixed-size types of the table
// at the top, 0 for BLOB types and types without a field class.
// Inline: every field read asks it.
inline int NativeDataSize(TFieldType Type, int Size) {
  switch (Type) {
    case ftString:
    case ftFixedChar:
      return Size + 1;
    case ftSmallint:
    case ftWord:
    case ftBoolean:
      return 2;
    case ftInteger:
    case ftAutoInc:
    case ftDate:
    case ftTime:
      return 4;
    case ftLargeint:
    case ftFloat:
    case ftCurrency:
    case ftDateTime:
      return 8;
    default:
      return 0;
  }
}

// Creates a field of the class for Type, owned by AOwner (TStringField for ftString and
// ftFixedChar, TBlobField for the binary BLOB types, TMemoField for ftMemo and
// ftFmtMemo, and so on); nullptr for types without a field class (ftUnknown, ftBCD,
// ftBytes, ftVarBytes, ftCursor, ftWideString, and ftLargeint in the generation
// without it).
TField* CreateFieldOfType(TFieldType Type, rtl::TComponent* AOwner);
// Whether CreateFieldOfType has a class for Type.
bool HasFieldClass(TFieldType Type);

// ---- The field list of a dataset -------------------------------------------------------

// The ordered list of a dataset's fields. It does not own them (see TField); the
// dataset adds and removes fields through TField::SetDataSet. Lookups by name ignore
// letter case.
class TFields : public rtl::TObject {
 public:
  explicit TFields(TDataSet* DataSet) : dataset_(DataSet) {}
  std::string ClassName() const override { return "TFields"; }

  TDataSet* GetDataSet() const { return dataset_; }
  int GetCount() const { return static_cast<int>(fields_.size()); }
  // Raises "Field index out of range".
  TField* GetField(int Index) const;
  TField* operator[](int Index) const { return GetField(Index); }
  int IndexOf(const TField* Field) const;
  TField* FindField(const std::string& FieldName) const;
  // Raises "Field 'X' not found" (with the dataset's name).
  TField* FieldByName(const std::string& FieldName) const;
  // The data field whose FieldNo is FieldNo, or nullptr.
  TField* FieldByNumber(int FieldNo) const;
  std::vector<std::string> GetFieldNames() const;
  auto begin() const { return fields_.begin(); }
  auto end() const { return fields_.end(); }

 private:
  friend class TField;
  friend class TDataSet;
  void Add(TField* Field);
  void Remove(TField* Field);
  void Move(int From, int To);

  // Every change of the list or of a field's name forgets the remembered lookups.
  void NamesChanged() { names_.Clear(); }

  TDataSet* dataset_;
  std::vector<TField*> fields_;
  mutable rtl::TSameTextMemo<TField*> names_;
};

}  // namespace btrv::data

namespace btrv {
using namespace data;
}
