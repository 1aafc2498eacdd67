// TVarRec and ArrayOfConst: the tagged values of an open array of constants.
//
// A TVarRec holds one value and the tag that says its kind. The tags are the
// framework's numbers, which callers test:
//   0 vtInteger     32-bit integer          9  vtWideChar   a 16-bit character code
//   1 vtBoolean     Boolean                 10 vtPWideChar  pointer to 16-bit text
//   2 vtChar        one 8-bit character     11 vtAnsiString 8-bit text
//   3 vtExtended    floating value          12 vtCurrency   Currency
//   4 vtString      short text              13 vtVariant    Variant
//   5 vtPointer     untyped pointer         14 vtInterface  interface pointer
//   6 vtPChar       zero-terminated text    15 vtWideString 16-bit text
//   7 vtObject      object (TObject*)       16 vtInt64      64-bit integer
//   8 vtClass       class reference
// Built from C++ values: integers of up to 32 bits (unsigned 32-bit excepted) give
// vtInteger, 64-bit and unsigned 32-bit integers vtInt64 (an unsigned value above the
// Int64 range raises EConvertError), bool vtBoolean, char vtChar, float / double /
// TDateTime vtExtended, const char* vtPChar (a null pointer gives vtPointer nil),
// std::string / std::string_view vtAnsiString, Currency vtCurrency, Variant vtVariant,
// TObject* vtObject, other pointers and nullptr vtPointer. Texts and Variants are
// copied, so a TVarRec never refers to its argument; pointers and objects are not owned.
// The other tags (4, 8, 9, 10, 14, 15) can be made with the named factories.
//
// ArrayOfConst is the open array: a list of TVarRecs built implicitly from a brace
// list, so `Table.FindKey({42, "Smith"})` passes a vtInteger and a vtPChar.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/rtl/currency.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/object.h"
#include "platform/rtl/variant.h"

namespace btrv::rtl {

enum : uint8_t {
  vtInteger = 0,
  vtBoolean = 1,
  vtChar = 2,
  vtExtended = 3,
  vtString = 4,
  vtPointer = 5,
  vtPChar = 6,
  vtObject = 7,
  vtClass = 8,
  vtWideChar = 9,
  vtPWideChar = 10,
  vtAnsiString = 11,
  vtCurrency = 12,
  vtVariant = 13,
  vtInterface = 14,
  vtWideString = 15,
  vtInt64 = 16,
};

class TVarRec {
 public:
  TVarRec(bool Value);
  TVarRec(char Value);
  template <rtl_detail::PlainInteger T>
  TVarRec(T Value) {
    SetInteger(rtl_detail::WidthOf<T>(), static_cast<uint64_t>(Value));
  }
  TVarRec(float Value);
  TVarRec(double Value);
  TVarRec(TDateTime Value);
  TVarRec(const char* Value);
  TVarRec(const std::string& Value);
  TVarRec(std::string_view Value);
  TVarRec(Currency Value);
  TVarRec(const Variant& Value);
  TVarRec(TObject* Value);
  TVarRec(const void* Value);
  TVarRec(std::nullptr_t);

  // Values of the tags no C++ type maps to.
  static TVarRec ShortString(std::string Value);    // vtString
  static TVarRec WideChar(char16_t Value);          // vtWideChar
  static TVarRec PWideChar(std::u16string Value);   // vtPWideChar (the text is kept)
  static TVarRec WideString(std::u16string Value);  // vtWideString
  static TVarRec ClassRef(const void* Class);       // vtClass
  static TVarRec Interface(const void* Interface);  // vtInterface

  uint8_t VType() const { return type_; }

  // The value as its kind; asking for another kind than VType() raises EInvalidCast.
  int32_t VInteger() const;
  bool VBoolean() const;
  char VChar() const;
  double VExtended() const;
  // The text of vtString, vtPChar, vtAnsiString.
  const std::string& VText() const;
  const char* VPChar() const;
  Currency VCurrency() const;
  const Variant& VVariant() const;
  int64_t VInt64() const;
  // The pointer of vtPointer, vtObject, vtClass, vtInterface.
  const void* VPointer() const;
  TObject* VObject() const;
  // The 16-bit text of vtWideChar (one character), vtPWideChar, vtWideString.
  const std::u16string& VWideText() const;

  // The value as a Variant, by tag: 0 Integer, 1 Boolean, 2 a one-character String, 3
  // Double, 4/6/11 String, 5/7/8/14 Unassigned, 9 the character code as Integer, 10 the
  // code of the first character as Integer (0 for empty text), 12 Currency, 13 a copy
  // of the Variant, 15 the text (its characters narrowed to 8 bits; codes above 255
  // become '?'), 16 Int64.
  Variant ToVariant() const;

 private:
  TVarRec() = default;
  // Bits is the integer converted to 64 bits (two's complement for negative values).
  void SetInteger(rtl_detail::IntegerWidth Width, uint64_t Bits);
  void Expect(bool Matches) const;

  uint8_t type_ = vtPointer;
  int64_t int_ = 0;
  double float_ = 0.0;
  const void* pointer_ = nullptr;
  std::string text_;
  std::u16string wide_;
  Variant variant_;
};

// The open array of constants. Cheap to build from a brace list; owns its elements.
class ArrayOfConst {
 public:
  ArrayOfConst() = default;
  ArrayOfConst(std::initializer_list<TVarRec> Values) : items_(Values) {}
  explicit ArrayOfConst(std::vector<TVarRec> Values) : items_(std::move(Values)) {}

  int Count() const { return static_cast<int>(items_.size()); }
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  // The framework's High(): Count() - 1 (-1 when empty).
  int High() const { return Count() - 1; }
  // Raises EListError "List index out of bounds (N)" outside 0..Count()-1.
  const TVarRec& operator[](int Index) const;
  void Add(TVarRec Value) { items_.push_back(std::move(Value)); }

  std::vector<TVarRec>::const_iterator begin() const { return items_.begin(); }
  std::vector<TVarRec>::const_iterator end() const { return items_.end(); }

 private:
  std::vector<TVarRec> items_;
};

}  // namespace btrv::rtl

namespace btrv {
using namespace rtl;
}
