// The typed fields: native buffer forms and the conversions between them and the
// typed accessors.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/data/data_set.h"
#include "platform/data/db_error.h"
#include "platform/data/fields.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/float_format.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/properties.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/text.h"

namespace btrv::data {

namespace {

// Converts field values between the native buffer form a dataset works with and the typed
// accessors callers use. A read fetches the native form and turns a null field into zero, an empty
// string or a Null variant, depending on the accessor. A write parses or rounds its argument,
// checks the field's range if it has one, and passes the native form to SetNative or SetData.
// Integer and date descendants replace only small hooks such as ReadNative and WriteNative, so the
// accessors are written once in their base. BLOBs work through streams opened from the dataset
// instead. The static registrars publish the classes' properties during static initialisation.
constexpr std::uint16_t kNativeTrue = 0xFFFF;

using rtl::TClassRegistrar;
using rtl::TRegisterClass;

// Size is declared again here because TField declares it with default 0. The 20 must stay equal to
// the size the constructor sets.
const TRegisterClass<TStringField, TField> kRegisterString(
    "TStringField", [](TClassRegistrar<TStringField>& c) {
      c.Property("FixedChar", &TStringField::GetFixedChar, &TStringField::SetFixedChar)
          .Default(false);
      c.Property("Size", &TField::GetSize, &TField::SetSize).Default(20);
    });
const TRegisterClass<TNumericField, TField> kRegisterNumeric(
    "TNumericField", [](TClassRegistrar<TNumericField>& c) {
      c.Property("DisplayFormat", &TNumericField::GetDisplayFormat,
                 &TNumericField::SetDisplayFormat);
      c.Property("EditFormat", &TNumericField::GetEditFormat, &TNumericField::SetEditFormat);
    });
// Comes after the registration of its base TNumericField and before those of its descendants;
// statics in one file are initialised from top to bottom, so moving these blocks changes the order
// of registration.
const TRegisterClass<TIntegerField, TNumericField> kRegisterInteger(
    "TIntegerField", [](TClassRegistrar<TIntegerField>& c) {
      c.Property("MaxValue", &TIntegerField::GetMaxValue, &TIntegerField::SetMaxValue).Default(0);
      c.Property("MinValue", &TIntegerField::GetMinValue, &TIntegerField::SetMinValue).Default(0);
    });
const TRegisterClass<TSmallintField, TIntegerField> kRegisterSmallint("TSmallintField");
const TRegisterClass<TWordField, TIntegerField> kRegisterWord("TWordField");
const TRegisterClass<TAutoIncField, TIntegerField> kRegisterAutoInc("TAutoIncField");
#if !BTRV_NO_LARGEINT
const TRegisterClass<TLargeintField, TNumericField> kRegisterLargeint(
    "TLargeintField", [](TClassRegistrar<TLargeintField>& c) {
      c.Property("MaxValue", &TLargeintField::GetMaxValue, &TLargeintField::SetMaxValue).Default(0);
      c.Property("MinValue", &TLargeintField::GetMinValue, &TLargeintField::SetMinValue).Default(0);
    });
#endif
const TRegisterClass<TFloatField, TNumericField> kRegisterFloat(
    "TFloatField", [](TClassRegistrar<TFloatField>& c) {
      c.Property("Currency", &TFloatField::GetCurrency, &TFloatField::SetCurrency).Default(false);
      c.Property("MaxValue", &TFloatField::GetMaxValue, &TFloatField::SetMaxValue);
      c.Property("MinValue", &TFloatField::GetMinValue, &TFloatField::SetMinValue);
      c.Property("Precision", &TFloatField::GetPrecision, &TFloatField::SetPrecision).Default(15);
    });
// Declares Currency again with default true, in step with the constructor, which switches it on;
// the base declares false.
const TRegisterClass<TCurrencyField, TFloatField> kRegisterCurrency(
    "TCurrencyField", [](TClassRegistrar<TCurrencyField>& c) {
      c.Property("Currency", &TFloatField::GetCurrency, &TFloatField::SetCurrency).Default(true);
    });
const TRegisterClass<TBooleanField, TField> kRegisterBoolean(
    "TBooleanField", [](TClassRegistrar<TBooleanField>& c) {
      c.Property("DisplayValues", &TBooleanField::GetDisplayValues,
                 &TBooleanField::SetDisplayValues)
          .Default(std::string("True;False"));
    });
const TRegisterClass<TDateTimeField, TField> kRegisterDateTime(
    "TDateTimeField", [](TClassRegistrar<TDateTimeField>& c) {
      c.Property("DisplayFormat", &TDateTimeField::GetDisplayFormat,
                 &TDateTimeField::SetDisplayFormat);
    });
const TRegisterClass<TDateField, TDateTimeField> kRegisterDate("TDateField");
const TRegisterClass<TTimeField, TDateTimeField> kRegisterTime("TTimeField");
const TRegisterClass<TBlobField, TField> kRegisterBlob(
    "TBlobField", [](TClassRegistrar<TBlobField>& c) {
      c.Property("BlobType", &TBlobField::GetBlobType, &TBlobField::SetBlobType).Default(ftBlob);
    });
// The default differs from that of TBlobField and must match the data type the TMemoField
// constructor sets.
const TRegisterClass<TMemoField, TBlobField> kRegisterMemo(
    "TMemoField", [](TClassRegistrar<TMemoField>& c) {
      c.Property("BlobType", &TBlobField::GetBlobType, &TBlobField::SetBlobType).Default(ftMemo);
    });

// Narrows without wrapping: 2147483647 passes, 2147483648 raises EIntOverflow.
std::int32_t CheckedInt32(std::int64_t Value) {
  if (Value < std::numeric_limits<std::int32_t>::min() ||
      Value > std::numeric_limits<std::int32_t>::max()) {
    throw rtl::EIntOverflow();
  }
  return static_cast<std::int32_t>(Value);
}

}  // namespace

// ---- Native date and time forms ------------------------------------------------------------

namespace native {

// Keeps only the day number of the timestamp; the time of day is dropped.
std::int32_t DateToDays(rtl::TDateTime Value) {
  return rtl::DateTimeToTimeStamp(Value).Date;
}

// The timestamp holds the time first and the date second, so the 0 here means midnight.
rtl::TDateTime DaysToDate(std::int32_t Days) {
  return rtl::TimeStampToDateTime(rtl::TTimeStamp{0, Days});
}

// Keeps only the milliseconds since midnight; the day is dropped.
std::int32_t TimeToMSecs(rtl::TDateTime Value) {
  return rtl::DateTimeToTimeStamp(Value).Time;
}

// DateDelta is the timestamp date of TDateTime's day zero, so the result is a bare time with no
// whole days: 21600000 gives 06:00.
rtl::TDateTime MSecsToTime(std::int32_t MSecs) {
  return rtl::TimeStampToDateTime(rtl::TTimeStamp{MSecs, rtl::DateDelta});
}

// Date and time become one count of milliseconds. It is held in a double because the total goes
// far beyond 32 bits.
double DateTimeToMSecs(rtl::TDateTime Value) {
  return rtl::TimeStampToMSecs(rtl::DateTimeToTimeStamp(Value));
}

rtl::TDateTime MSecsToDateTime(double MSecs) {
  return rtl::TimeStampToDateTime(rtl::MSecsToTimeStamp(MSecs));
}

}  // namespace native

// ---- TStringField --------------------------------------------------------------------------

TStringField::TStringField(rtl::TComponent* AOwner) : TField(AOwner) {
  SetDataType(ftString);
  SetSizeUnchecked(20);
}

namespace {

// Native texts up to this size pass through a buffer on the stack.
constexpr size_t kStackText = 256;

// The zero-terminated native text of Field read straight into Text; false when null.
bool ReadNativeText(const TField& Field, std::string& Text) {
  // Tries the dataset's own stored text first, which saves a pass through a native buffer, and
  // falls back to GetData when that text is unavailable, as it is during validation. A false
  // result does not promise an empty Text; callers must check it.
  const size_t size = static_cast<size_t>(Field.GetDataSize());
  std::string_view stored;
  switch (Field.GetStoredText(stored)) {
    case TFieldTextRead::tfNull:
      return false;
    case TFieldTextRead::tfText:
      // The native buffer would cut the text at the field's data size.
      Text.assign(stored.data(), std::min(stored.size(), size));
      return true;
    case TFieldTextRead::tfUnavailable:
      break;
  }
  if (size <= kStackText) {
    char native[kStackText];
    // Clearing first means that a dataset which writes fewer than size bytes still leaves a
    // terminated text.
    std::memset(native, 0, size);
    if (!Field.GetData(native)) return false;
    // The length is bounded by size because a text that fills the whole buffer has no terminating
    // zero.
    Text.assign(native, strnlen(native, size));
    return true;
  }
  // Larger texts are read straight into the string's own memory, which is then cut at the first
  // zero. When GetData reports null, the string is left at full length.
  Text.assign(size, '\0');
  if (!Field.GetData(Text.data())) return false;
  Text.resize(strnlen(Text.data(), size));
  return true;
}

}  // namespace

std::string TStringField::GetAsString() const {
  std::string text;
  // Needed for large fields: with a data size of 300, a null field would otherwise come back as
  // 300 zero characters.
  if (!ReadNativeText(*this, text)) text.clear();
  return text;
}

// Cuts the text silently at Size characters and never copies more than the native buffer holds:
// with Size 20, a text of 25 characters keeps its first 20. The rest of the buffer is zero, which
// ends the text for readers. An empty Value is passed on as an empty text, not turned into Clear()
// as the numeric fields do.
void TStringField::SetAsString(const std::string& Value) {
  const size_t size = static_cast<size_t>(GetDataSize());
  const size_t count = std::min(Value.size(), static_cast<size_t>(GetSize()));
  if (size <= kStackText) {
    char native[kStackText];
    std::memset(native, 0, size);
    std::memcpy(native, Value.data(), std::min(count, size));
    SetData(native);
    return;
  }
  std::string native(size, '\0');
  std::memcpy(native.data(), Value.data(), std::min(count, size));
  SetData(native.data());
}

// Null and empty text both read as 0; any other text must parse, and StrToInt deals with text that
// does not. The large integer, float, currency and date accessors follow the same pattern.
std::int32_t TStringField::GetAsInteger() const {
  const std::string text = GetAsString();
  return text.empty() ? 0 : rtl::StrToInt(text);
}

void TStringField::SetAsInteger(std::int32_t Value) {
  SetAsString(rtl::IntToStr(Value));
}

std::int64_t TStringField::GetAsLargeInt() const {
  const std::string text = GetAsString();
  return text.empty() ? 0 : rtl::StrToInt64(text);
}

void TStringField::SetAsLargeInt(std::int64_t Value) {
  SetAsString(rtl::IntToStr(Value));
}

double TStringField::GetAsFloat() const {
  const std::string text = GetAsString();
  return text.empty() ? 0.0 : rtl::StrToFloat(text);
}

void TStringField::SetAsFloat(double Value) {
  SetAsString(rtl::FloatToStr(Value));
}

rtl::Currency TStringField::GetAsCurrency() const {
  const std::string text = GetAsString();
  return text.empty() ? rtl::Currency() : rtl::StrToCurr(text);
}

void TStringField::SetAsCurrency(rtl::Currency Value) {
  SetAsString(rtl::CurrToStr(Value));
}

// Only the first character counts, in either case: "Yes" and "true" are true, while "1", "No",
// empty and null are false.
bool TStringField::GetAsBoolean() const {
  const std::string text = GetAsString();
  if (text.empty()) return false;
  const char first = text[0];
  return first == 'T' || first == 't' || first == 'Y' || first == 'y';
}

// Writes the letters GetAsBoolean understands, so the value reads back unchanged even in a field
// of size 1.
void TStringField::SetAsBoolean(bool Value) {
  SetAsString(Value ? "T" : "F");
}

rtl::TDateTime TStringField::GetAsDateTime() const {
  const std::string text = GetAsString();
  return text.empty() ? rtl::TDateTime() : rtl::StrToDateTime(text);
}

void TStringField::SetAsDateTime(rtl::TDateTime Value) {
  SetAsString(rtl::DateTimeToStr(Value));
}

// Reads the native text directly because GetAsString returns "" for both null and empty; here null
// becomes Null and an empty text stays a string.
rtl::Variant TStringField::GetAsVariant() const {
  std::string text;
  if (!ReadNativeText(*this, text)) return rtl::Null();
  return rtl::Variant(std::move(text));
}

void TStringField::SetAsVariant(const rtl::Variant& Value) {
  if (rtl::VarIsClear(Value)) {
    Clear();
  } else {
    SetAsString(Value.AsString());
  }
}

// ---- TNumericField -------------------------------------------------------------------------

std::string TNumericField::GetTextValue(bool DisplayText) const {
  // Checked first, so a null field shows as blank and not as a formatted zero.
  if (GetIsNull()) return "";
  // The display format also serves the editing text when no edit format is set. The conditional
  // applies to the whole "or" expression, not just to its second half.
  const std::string& format = DisplayText || edit_format_.empty() ? display_format_ : edit_format_;
  if (format.empty()) return GetAsString();
  return rtl::FormatFloat(format, FormatValue());
}

// ---- TIntegerField and its narrower kin ------------------------------------------------------

TIntegerField::TIntegerField(rtl::TComponent* AOwner) : TNumericField(AOwner) {
  SetDataType(ftInteger);
}

// These limits apply while the field has no range of its own. StoreChecked reads them through
// virtual calls, so a narrower class can supply its own.
std::int64_t TIntegerField::NativeMin() const {
  return std::numeric_limits<std::int32_t>::min();
}
std::int64_t TIntegerField::NativeMax() const {
  return std::numeric_limits<std::int32_t>::max();
}

// ReadNative and WriteNative are the only places that know the native width; the accessors below
// work on 32 bits and leave the width to the overrides.
bool TIntegerField::ReadNative(std::int32_t& Value) const {
  return GetNative(Value);
}
void TIntegerField::WriteNative(std::int32_t Value) {
  SetNative(Value);
}

// The setters of this class meet here. MinValue and MaxValue both zero mean no range of its own,
// and the native limits apply; once either is nonzero, both count, so 0 and 100 accept 0 to 100.
// Taking 64 bits lets a value such as 3000000000 be refused with the field's range message before
// it is narrowed.
void TIntegerField::StoreChecked(std::int64_t Value) {
  const bool own_range = min_value_ != 0 || max_value_ != 0;
  const std::int64_t low = own_range ? min_value_ : NativeMin();
  const std::int64_t high = own_range ? max_value_ : NativeMax();
  if (Value < low || Value > high) {
    RangeError(rtl::IntToStr(Value), rtl::IntToStr(low), rtl::IntToStr(high));
  }
  WriteNative(static_cast<std::int32_t>(Value));
}

std::string TIntegerField::GetAsString() const {
  std::int32_t value = 0;
  return ReadNative(value) ? rtl::IntToStr(value) : "";
}

// Blank text, including text of spaces only, clears the field. Other text is parsed as 64 bits, so
// a number that is too large reaches the range check instead of failing as a bad integer.
void TIntegerField::SetAsString(const std::string& Value) {
  if (rtl::Trim(Value).empty()) {
    Clear();
  } else {
    StoreChecked(rtl::StrToInt64(Value));
  }
}

std::int32_t TIntegerField::GetAsInteger() const {
  std::int32_t value = 0;
  return ReadNative(value) ? value : 0;
}

void TIntegerField::SetAsInteger(std::int32_t Value) {
  StoreChecked(Value);
}
void TIntegerField::SetAsLargeInt(std::int64_t Value) {
  StoreChecked(Value);
}
// Rounds before checking the range, so 100.4 is accepted by a field whose MaxValue is 100.
void TIntegerField::SetAsFloat(double Value) {
  StoreChecked(rtl::Round(Value));
}

rtl::Variant TIntegerField::GetAsVariant() const {
  std::int32_t value = 0;
  return ReadNative(value) ? rtl::Variant(value) : rtl::Null();
}

// Goes through 64 bits so that the range check sees the variant's full value.
void TIntegerField::SetAsVariant(const rtl::Variant& Value) {
  if (rtl::VarIsClear(Value)) {
    Clear();
  } else {
    SetAsLargeInt(Value.AsInt64());
  }
}

TSmallintField::TSmallintField(rtl::TComponent* AOwner) : TIntegerField(AOwner) {
  SetDataType(ftSmallint);
}

// The local must have the native width of 16 bits. Being signed, it widens with its sign: the bits
// FFFF read as -1, where a TWordField reads 65535. Value is left alone when the field is null.
bool TSmallintField::ReadNative(std::int32_t& Value) const {
  std::int16_t native = 0;
  if (!GetNative(native)) return false;
  Value = native;
  return true;
}

void TSmallintField::WriteNative(std::int32_t Value) {
  SetNative(static_cast<std::int16_t>(Value));
}

TWordField::TWordField(rtl::TComponent* AOwner) : TIntegerField(AOwner) {
  SetDataType(ftWord);
}

// Unsigned on purpose: the upper half of the range, 32768 to 65535, must not turn negative when
// widened to 32 bits.
bool TWordField::ReadNative(std::int32_t& Value) const {
  std::uint16_t native = 0;
  if (!GetNative(native)) return false;
  Value = native;
  return true;
}

void TWordField::WriteNative(std::int32_t Value) {
  SetNative(static_cast<std::uint16_t>(Value));
}

// Only the data type differs from TIntegerField; storage and range checks are inherited.
TAutoIncField::TAutoIncField(rtl::TComponent* AOwner) : TIntegerField(AOwner) {
  SetDataType(ftAutoInc);
}

// ---- TLargeintField ------------------------------------------------------------------------

#if !BTRV_NO_LARGEINT
TLargeintField::TLargeintField(rtl::TComponent* AOwner) : TNumericField(AOwner) {
  SetDataType(ftLargeint);
}

// Reads the value and the null state in one call, so null gives "" while a stored zero gives "0".
std::string TLargeintField::GetAsString() const {
  std::int64_t value = 0;
  return GetNative(value) ? rtl::IntToStr(value) : "";
}

void TLargeintField::SetAsString(const std::string& Value) {
  if (rtl::Trim(Value).empty()) {
    Clear();
  } else {
    SetAsLargeInt(rtl::StrToInt64(Value));
  }
}

// A stored value outside 32 bits raises EIntOverflow and is not cut; use GetAsLargeInt for the
// full range.
std::int32_t TLargeintField::GetAsInteger() const {
  return CheckedInt32(GetAsLargeInt());
}

std::int64_t TLargeintField::GetAsLargeInt() const {
  std::int64_t value = 0;
  return GetNative(value) ? value : 0;
}

// The text, float and variant setters end here, so the range is tested in one place. Both limits
// at zero mean no check, since a 64-bit Value already fits the native form.
void TLargeintField::SetAsLargeInt(std::int64_t Value) {
  if ((min_value_ != 0 || max_value_ != 0) && (Value < min_value_ || Value > max_value_)) {
    RangeError(rtl::IntToStr(Value), rtl::IntToStr(min_value_), rtl::IntToStr(max_value_));
  }
  SetNative(Value);
}

void TLargeintField::SetAsFloat(double Value) {
  SetAsLargeInt(rtl::Round(Value));
}

rtl::Variant TLargeintField::GetAsVariant() const {
  std::int64_t value = 0;
  return GetNative(value) ? rtl::Variant(value) : rtl::Null();
}

void TLargeintField::SetAsVariant(const rtl::Variant& Value) {
  if (rtl::VarIsClear(Value)) {
    Clear();
  } else {
    SetAsLargeInt(Value.AsInt64());
  }
}
#endif

// ---- TFloatField and TCurrencyField --------------------------------------------------------

TFloatField::TFloatField(rtl::TComponent* AOwner) : TNumericField(AOwner) {
  SetDataType(ftFloat);
}

// Limits the significant digits to 2 through 15: 0 becomes 2 and 20 becomes 15. Precision shapes
// only the text from GetTextValue, not the stored number or GetAsString.
void TFloatField::SetPrecision(int Value) {
  precision_ = std::clamp(Value, 2, 15);
}

double TFloatField::GetAsFloat() const {
  double value = 0.0;
  return GetNative(value) ? value : 0.0;
}

// The other setters of this class end here. With both limits at zero, no range is checked.
void TFloatField::SetAsFloat(double Value) {
  if ((min_value_ != 0 || max_value_ != 0) && (Value < min_value_ || Value > max_value_)) {
    RangeError(rtl::FloatToStr(Value), rtl::FloatToStr(min_value_), rtl::FloatToStr(max_value_));
  }
  SetNative(Value);
}

std::string TFloatField::GetAsString() const {
  double value = 0.0;
  return GetNative(value) ? rtl::FloatToStr(value) : "";
}

void TFloatField::SetAsString(const std::string& Value) {
  if (rtl::Trim(Value).empty()) {
    Clear();
  } else {
    SetAsFloat(rtl::StrToFloat(Value));
  }
}

// Rounds through GetAsLargeInt and then checks, so 2.7 gives 3 and a result outside 32 bits raises
// EIntOverflow.
std::int32_t TFloatField::GetAsInteger() const {
  return CheckedInt32(GetAsLargeInt());
}
std::int64_t TFloatField::GetAsLargeInt() const {
  return rtl::Round(GetAsFloat());
}
// A double holds whole numbers exactly only up to 2 to the 53rd power; larger ones may be rounded
// on the way in.
void TFloatField::SetAsLargeInt(std::int64_t Value) {
  SetAsFloat(static_cast<double>(Value));
}

rtl::Currency TFloatField::GetAsCurrency() const {
  return rtl::Currency::FromDouble(GetAsFloat());
}

void TFloatField::SetAsCurrency(rtl::Currency Value) {
  SetAsFloat(Value.ToDouble());
}

rtl::Variant TFloatField::GetAsVariant() const {
  double value = 0.0;
  return GetNative(value) ? rtl::Variant(value) : rtl::Null();
}

void TFloatField::SetAsVariant(const rtl::Variant& Value) {
  if (rtl::VarIsClear(Value)) {
    Clear();
  } else {
    SetAsFloat(Value.AsDouble());
  }
}

// An explicit format wins over Currency, and Currency wins over the general form with Precision
// digits. As in TNumericField, the display format stands in for a missing edit format.
std::string TFloatField::GetTextValue(bool DisplayText) const {
  double value = 0.0;
  if (!GetNative(value)) return "";
  const std::string& format =
      DisplayText || GetEditFormat().empty() ? GetDisplayFormat() : GetEditFormat();
  if (!format.empty()) return rtl::FormatFloat(format, value);
  if (!currency_) return rtl::FloatToStrF(value, rtl::ffGeneral, precision_, 0);
  const int decimals = rtl::FormatSettings().CurrencyDecimals;
  // Display uses the currency style with its symbol, while editing uses plain fixed decimals,
  // which SetAsString can parse again. With two currency decimals, 1234.5 is edited as 1234.50.
  return rtl::FloatToStrF(value, DisplayText ? rtl::ffCurrency : rtl::ffFixed, precision_,
                          decimals);
}

TCurrencyField::TCurrencyField(rtl::TComponent* AOwner) : TFloatField(AOwner) {
  SetDataType(ftCurrency);
  SetCurrency(true);
}

// Returns a Currency variant where the base class returns a double. Null must be tested first
// because GetAsCurrency turns it into zero.
rtl::Variant TCurrencyField::GetAsVariant() const {
  if (GetIsNull()) return rtl::Null();
  return rtl::Variant(GetAsCurrency());
}

// ---- TBooleanField ------------------------------------------------------------------------

TBooleanField::TBooleanField(rtl::TComponent* AOwner) : TField(AOwner) {
  SetDataType(ftBoolean);
}

// Splits at the first semicolon: "Yes;No" gives Yes and No. Without a semicolon the whole text
// stands for true and the false text is empty, so false then reads as "", just as null does.
void TBooleanField::SetDisplayValues(const std::string& Value) {
  display_values_ = Value;
  const std::size_t separator = Value.find(';');
  true_text_ = Value.substr(0, separator);
  false_text_ = separator == std::string::npos ? "" : Value.substr(separator + 1);
}

// Any nonzero word counts as true, not only the FFFF that SetAsBoolean writes. Null reads as
// false; use GetIsNull or the variant to tell them apart.
bool TBooleanField::GetAsBoolean() const {
  std::uint16_t value = 0;
  return GetNative(value) && value != 0;
}

void TBooleanField::SetAsBoolean(bool Value) {
  SetNative(static_cast<std::uint16_t>(Value ? kNativeTrue : 0));
}

std::string TBooleanField::GetAsString() const {
  std::uint16_t value = 0;
  if (!GetNative(value)) return "";
  return value != 0 ? true_text_ : false_text_;
}

void TBooleanField::SetAsString(const std::string& Value) {
  if (Value.empty()) {
    Clear();
    return;
  }
  // True when Value is a beginning of Text, ignoring case: "y" leads "Yes". A Value longer than
  // Text does not match, because substr then yields just the whole Text.
  auto leads = [&Value](const std::string& Text) {
    return !Text.empty() && rtl::AnsiSameText(Value, Text.substr(0, Value.size()));
  };
  // Exact matches come before beginnings. With "On hold;On", the input "on" must mean false,
  // though it also begins the true text. If a beginning fits both texts, true wins because it is
  // tried first.
  if (rtl::AnsiSameText(Value, true_text_)) {
    SetAsBoolean(true);
  } else if (rtl::AnsiSameText(Value, false_text_)) {
    SetAsBoolean(false);
  } else if (leads(true_text_)) {
    SetAsBoolean(true);
  } else if (leads(false_text_)) {
    SetAsBoolean(false);
  } else {
    DatabaseError(InvalidBoolValueMessage(Value, GetDisplayName()));
  }
}

// Compares with zero so that the variant holds a real boolean and not the native word.
rtl::Variant TBooleanField::GetAsVariant() const {
  std::uint16_t value = 0;
  return GetNative(value) ? rtl::Variant(value != 0) : rtl::Null();
}

void TBooleanField::SetAsVariant(const rtl::Variant& Value) {
  if (rtl::VarIsClear(Value)) {
    Clear();
  } else {
    SetAsBoolean(Value.AsBoolean());
  }
}

// ---- Dates and times -----------------------------------------------------------------------

TDateTimeField::TDateTimeField(rtl::TComponent* AOwner) : TField(AOwner) {
  SetDataType(ftDateTime);
}

// TDateField and TTimeField replace this method, WriteNative, FormatPlain and ParseText; the
// accessors below call these hooks and need no overrides. An override must return false on null,
// because callers decide by the result.
bool TDateTimeField::ReadNative(rtl::TDateTime& Value) const {
  double msecs = 0.0;
  if (!GetNative(msecs)) return false;
  Value = native::MSecsToDateTime(msecs);
  return true;
}

void TDateTimeField::WriteNative(rtl::TDateTime Value) {
  SetNative(native::DateTimeToMSecs(Value));
}

std::string TDateTimeField::FormatPlain(rtl::TDateTime Value) const {
  return rtl::DateTimeToStr(Value);
}

rtl::TDateTime TDateTimeField::ParseText(const std::string& Text) const {
  return rtl::StrToDateTime(Text);
}

rtl::TDateTime TDateTimeField::GetAsDateTime() const {
  rtl::TDateTime value;
  return ReadNative(value) ? value : rtl::TDateTime();
}

void TDateTimeField::SetAsDateTime(rtl::TDateTime Value) {
  WriteNative(Value);
}

// Uses the plain form, not DisplayFormat, so SetAsString can read the text back through ParseText.
std::string TDateTimeField::GetAsString() const {
  rtl::TDateTime value;
  return ReadNative(value) ? FormatPlain(value) : "";
}

void TDateTimeField::SetAsString(const std::string& Value) {
  if (rtl::Trim(Value).empty()) {
    Clear();
  } else {
    SetAsDateTime(ParseText(Value));
  }
}

std::string TDateTimeField::GetTextValue(bool DisplayText) const {
  rtl::TDateTime value;
  if (!ReadNative(value)) return "";
  // DisplayFormat applies to display only. Editing gets the plain form, since a custom format such
  // as a month name alone could not be parsed again.
  if (DisplayText && !display_format_.empty()) return rtl::FormatDateTime(display_format_, value);
  return FormatPlain(value);
}

rtl::Variant TDateTimeField::GetAsVariant() const {
  rtl::TDateTime value;
  return ReadNative(value) ? rtl::Variant(value) : rtl::Null();
}

// VarToDateTime does the conversion, so the variant need not already hold a date.
void TDateTimeField::SetAsVariant(const rtl::Variant& Value) {
  if (rtl::VarIsClear(Value)) {
    Clear();
  } else {
    SetAsDateTime(rtl::VarToDateTime(Value));
  }
}

TDateField::TDateField(rtl::TComponent* AOwner) : TDateTimeField(AOwner) {
  SetDataType(ftDate);
}

bool TDateField::ReadNative(rtl::TDateTime& Value) const {
  std::int32_t days = 0;
  if (!GetNative(days)) return false;
  Value = native::DaysToDate(days);
  return true;
}

// Stores the day number alone: 1 May at 18:30 reads back as 1 May at midnight.
void TDateField::WriteNative(rtl::TDateTime Value) {
  SetNative(native::DateToDays(Value));
}

std::string TDateField::FormatPlain(rtl::TDateTime Value) const {
  return rtl::DateToStr(Value);
}

rtl::TDateTime TDateField::ParseText(const std::string& Text) const {
  return rtl::StrToDate(Text);
}

TTimeField::TTimeField(rtl::TComponent* AOwner) : TDateTimeField(AOwner) {
  SetDataType(ftTime);
}

bool TTimeField::ReadNative(rtl::TDateTime& Value) const {
  std::int32_t msecs = 0;
  if (!GetNative(msecs)) return false;
  Value = native::MSecsToTime(msecs);
  return true;
}

// Stores milliseconds since midnight alone; the date part of Value is lost.
void TTimeField::WriteNative(rtl::TDateTime Value) {
  SetNative(native::TimeToMSecs(Value));
}

std::string TTimeField::FormatPlain(rtl::TDateTime Value) const {
  return rtl::TimeToStr(Value);
}

rtl::TDateTime TTimeField::ParseText(const std::string& Text) const {
  return rtl::StrToTime(Text);
}

// ---- BLOBs ---------------------------------------------------------------------------------

TBlobField::TBlobField(rtl::TComponent* AOwner) : TField(AOwner) {
  SetDataType(ftBlob);
}

// Accepts only the types that are stored as BLOBs, since the data type decides how the field is
// treated elsewhere. Other values raise an error and leave the type unchanged.
void TBlobField::SetBlobType(TFieldType Value) {
  switch (Value) {
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
      SetDataType(Value);
      return;
    default:
      DatabaseError(InvalidFieldValueMessage(GetDisplayName()));
  }
}

// The caller owns the stream. A null result is possible only with bmRead, and readers must treat
// it as an empty BLOB; in the other modes it becomes an access error, so the writers here use the
// stream without testing it.
std::unique_ptr<rtl::TStream> TBlobField::OpenStream(TBlobStreamMode Mode) const {
  TDataSet* dataset = GetDataSet();
  if (dataset == nullptr) DatabaseError(DataSetMissingMessage(GetDisplayName()));
  std::unique_ptr<rtl::TStream> stream(
      dataset->CreateBlobStream(const_cast<TBlobField*>(this), Mode));
  if (stream == nullptr && Mode != bmRead) AccessError("Blob");
  return stream;
}

std::int64_t TBlobField::GetBlobSize() const {
  auto stream = OpenStream(bmRead);
  return stream == nullptr ? 0 : stream->GetSize();
}

std::string TBlobField::GetAsString() const {
  auto stream = OpenStream(bmRead);
  if (stream == nullptr) return "";
  // The stream's starting position is not relied on; the whole content is read from the beginning.
  stream->SetPosition(0);
  return stream->ReadString(stream->GetSize());
}

void TBlobField::SetAsString(const std::string& Value) {
  auto stream = OpenStream(bmWrite);
  stream->WriteString(Value);
  // Cuts off what may remain of a longer old value: after writing 4 bytes over 10, the size
  // becomes 4.
  stream->SetSize(stream->GetPosition());
}

// Empties the BLOB through its stream, not through TField::SetData, so OnValidate and OnChange are
// not called from here.
void TBlobField::Clear() {
  auto stream = OpenStream(bmWrite);
  stream->SetSize(0);
}

void TBlobField::LoadFromStream(rtl::TStream& Stream) {
  auto stream = OpenStream(bmWrite);
  // Loads the whole source, wherever the caller left its position; the source is not at its old
  // position afterwards.
  Stream.SetPosition(0);
  stream->CopyFrom(Stream, Stream.GetSize());
  stream->SetSize(stream->GetPosition());
}

void TBlobField::SaveToStream(rtl::TStream& Stream) const {
  auto stream = OpenStream(bmRead);
  // With no stream to read, the target is left untouched.
  if (stream == nullptr) return;
  stream->SetPosition(0);
  const std::int64_t size = stream->GetSize();
  if (size > 0) Stream.CopyFrom(*stream, size);
}

void TBlobField::LoadFromFile(const std::string& FileName) {
  // Other programs may read the file during the load but not write to it.
  rtl::TFileStream file(FileName, rtl::fmOpenRead | rtl::fmShareDenyWrite);
  LoadFromStream(file);
}

void TBlobField::SaveToFile(const std::string& FileName) const {
  // The file is created before the BLOB is read, so a null BLOB leaves an empty file, and existing
  // content is replaced.
  rtl::TFileStream file(FileName, rtl::fmCreate);
  SaveToStream(file);
}

rtl::Variant TBlobField::GetAsVariant() const {
  // GetAsString gives "" for null as well, so null has to be recognised before it.
  if (GetIsNull()) return rtl::Null();
  return rtl::Variant(GetAsString());
}

void TBlobField::SetAsVariant(const rtl::Variant& Value) {
  if (rtl::VarIsClear(Value)) {
    Clear();
  } else {
    SetAsString(Value.AsString());
  }
}

// Only the editing text of a memo shows its content. Otherwise the type name stands in, and its
// case tells whether there is data: "(Memo)" for null, "(MEMO)" when filled.
std::string TBlobField::GetTextValue(bool DisplayText) const {
  const bool memo = GetDataType() == ftMemo || GetDataType() == ftFmtMemo;
  if (memo && !DisplayText) return GetAsString();
  std::string name = FieldTypeName(GetDataType());
  if (!GetIsNull()) name = rtl::UpperCase(name);
  return "(" + name + ")";
}

TMemoField::TMemoField(rtl::TComponent* AOwner) : TBlobField(AOwner) {
  SetDataType(ftMemo);
}

}  // namespace btrv::data
