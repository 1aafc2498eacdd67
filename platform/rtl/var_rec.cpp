/*
 * Builds tagged values from C++ arguments and hands them back by kind or as a Variant. Each
 * constructor or factory sets the tag together with the one field that tag uses: integers,
 * Booleans, characters and raw Currency share int_, 8-bit texts text_, 16-bit texts wide_, and
 * pointers pointer_. The typed getters check the tag through Expect before reading the field, so
 * the two must always be set as a pair. ArrayOfConst adds a bounds-checked index over a list of
 * such values.
 */
#include "platform/rtl/var_rec.h"

#include <limits>

#include "platform/rtl/exceptions.h"

namespace btrv::rtl {

TVarRec::TVarRec(bool Value) : type_(vtBoolean), int_(Value ? 1 : 0) {}
// Going through uint8_t stores the code as 0 to 255 rather than a negative number; VChar casts it
// back to the same character.
TVarRec::TVarRec(char Value) : type_(vtChar), int_(static_cast<uint8_t>(Value)) {}
TVarRec::TVarRec(float Value) : type_(vtExtended), float_(Value) {}
TVarRec::TVarRec(double Value) : type_(vtExtended), float_(Value) {}
// Only the number is kept, so ToVariant gives a Double for a date, not a Date.
TVarRec::TVarRec(TDateTime Value) : type_(vtExtended), float_(Value) {}
TVarRec::TVarRec(const char* Value) : type_(Value ? vtPChar : vtPointer) {
  // A null pointer must not reach the string assignment; it leaves text_ empty and the tag at
  // vtPointer with a null pointer_.
  if (Value) text_ = Value;
}
TVarRec::TVarRec(const std::string& Value) : type_(vtAnsiString), text_(Value) {}
TVarRec::TVarRec(std::string_view Value) : type_(vtAnsiString), text_(Value) {}
// Currency is held as its raw scaled integer, which avoids any rounding on the way through.
TVarRec::TVarRec(Currency Value) : type_(vtCurrency), int_(Value.Raw()) {}
TVarRec::TVarRec(const Variant& Value) : type_(vtVariant), variant_(Value) {}
TVarRec::TVarRec(TObject* Value) : type_(vtObject), pointer_(Value) {}
TVarRec::TVarRec(const void* Value) : type_(vtPointer), pointer_(Value) {}
TVarRec::TVarRec(std::nullptr_t) : type_(vtPointer) {}

// Like the other factories, starts from the private default constructor, a null vtPointer, and
// then sets tag and field. The text is kept whole, with no length limit applied here.
TVarRec TVarRec::ShortString(std::string Value) {
  TVarRec R;
  R.type_ = vtString;
  R.text_ = std::move(Value);
  return R;
}

TVarRec TVarRec::WideChar(char16_t Value) {
  TVarRec R;
  R.type_ = vtWideChar;
  R.wide_ = std::u16string(1, Value);
  return R;
}

TVarRec TVarRec::PWideChar(std::u16string Value) {
  TVarRec R;
  R.type_ = vtPWideChar;
  R.wide_ = std::move(Value);
  return R;
}

TVarRec TVarRec::WideString(std::u16string Value) {
  TVarRec R;
  R.type_ = vtWideString;
  R.wide_ = std::move(Value);
  return R;
}

TVarRec TVarRec::ClassRef(const void* Class) {
  TVarRec R;
  R.type_ = vtClass;
  R.pointer_ = Class;
  return R;
}

TVarRec TVarRec::Interface(const void* Interface) {
  TVarRec R;
  R.type_ = vtInterface;
  R.pointer_ = Interface;
  return R;
}

// The range check comes before any field is changed. Negative values arrive sign-extended: an
// Int32 of -1 has all 64 bits set, and narrowing through int64_t gives -1 again.
void TVarRec::SetInteger(rtl_detail::IntegerWidth Width, uint64_t Bits) {
  if (Width == rtl_detail::IntegerWidth::UInt64 &&
      Bits > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    throw EConvertError("'" + std::to_string(Bits) + "' is not a valid Int64 value");
  const bool Narrow = Width == rtl_detail::IntegerWidth::Int32;
  type_ = Narrow ? vtInteger : vtInt64;
  int_ = Narrow ? static_cast<int32_t>(static_cast<int64_t>(Bits)) : static_cast<int64_t>(Bits);
}

void TVarRec::Expect(bool Matches) const {
  if (!Matches) throw EInvalidCast();
}

int32_t TVarRec::VInteger() const {
  Expect(type_ == vtInteger);
  return static_cast<int32_t>(int_);
}

bool TVarRec::VBoolean() const {
  Expect(type_ == vtBoolean);
  return int_ != 0;
}

char TVarRec::VChar() const {
  Expect(type_ == vtChar);
  return static_cast<char>(int_);
}

double TVarRec::VExtended() const {
  Expect(type_ == vtExtended);
  return float_;
}

const std::string& TVarRec::VText() const {
  Expect(type_ == vtString || type_ == vtPChar || type_ == vtAnsiString);
  return text_;
}

// The pointer refers to this object's own copy of the text, so it must not be used after the
// TVarRec is changed or destroyed.
const char* TVarRec::VPChar() const {
  Expect(type_ == vtPChar);
  return text_.c_str();
}

Currency TVarRec::VCurrency() const {
  Expect(type_ == vtCurrency);
  return Currency::FromRaw(int_);
}

const Variant& TVarRec::VVariant() const {
  Expect(type_ == vtVariant);
  return variant_;
}

int64_t TVarRec::VInt64() const {
  Expect(type_ == vtInt64);
  return int_;
}

const void* TVarRec::VPointer() const {
  Expect(type_ == vtPointer || type_ == vtObject || type_ == vtClass || type_ == vtInterface);
  return pointer_;
}

// Accepts vtObject alone, unlike VPointer: only that constructor stores a TObject*, which is what
// makes the cast back from void* valid.
TObject* TVarRec::VObject() const {
  Expect(type_ == vtObject);
  return static_cast<TObject*>(const_cast<void*>(pointer_));
}

const std::u16string& TVarRec::VWideText() const {
  Expect(type_ == vtWideChar || type_ == vtPWideChar || type_ == vtWideString);
  return wide_;
}

// The tag alone picks the result type. Kinds without a Variant counterpart, such as pointers, come
// out Unassigned instead of raising.
Variant TVarRec::ToVariant() const {
  switch (type_) {
    case vtInteger:
      return Variant(static_cast<int32_t>(int_));
    case vtBoolean:
      return Variant(int_ != 0);
    case vtChar:
      return Variant(static_cast<char>(int_));
    case vtExtended:
      return Variant(float_);
    case vtString:
    case vtPChar:
    case vtAnsiString:
      return Variant(text_);
    case vtWideChar:
    case vtPWideChar:
      // Yields a character code, not text: both "A" and "ABC" give 65.
      return Variant(static_cast<int32_t>(wide_.empty() ? 0 : wide_[0]));
    case vtCurrency:
      return Variant(Currency::FromRaw(int_));
    case vtVariant:
      return variant_;
    case vtWideString: {
      std::string Narrow;
      // Codes below 256 are kept as the byte of the same value, with no code page involved.
      for (char16_t C : wide_) Narrow.push_back(C < 256 ? static_cast<char>(C) : '?');
      return Variant(Narrow);
    }
    case vtInt64:
      return Variant(int_);
    default:  // pointers, objects, classes, interfaces
      return Variant();
  }
}

// The index is checked while still signed, since a negative one would turn into a huge position
// after the cast to size_t.
const TVarRec& ArrayOfConst::operator[](int Index) const {
  if (Index < 0 || Index >= Count()) throw EListError(ListIndexErrorMessage(Index));
  return items_[static_cast<std::size_t>(Index)];
}

}  // namespace btrv::rtl
