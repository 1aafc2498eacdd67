// Variant: a value of one of several kinds, chosen at run time.
//
// Kinds (VarType codes as the framework numbers them):
//   varEmpty 0      unassigned (the default; Unassigned())
//   varNull 1       the database null (Null())
//   varInteger 3    32-bit signed integer (from C++ integers of up to 32 bits, unsigned
//                   32-bit excepted)
//   varDouble 5     double (from float and double)
//   varCurrency 6   Currency
//   varDate 7       TDateTime
//   varBoolean 11   bool
//   varInt64 20     64-bit signed integer (from 64-bit and unsigned 32-bit integers)
//   varString 0x100 8-bit text (from std::string, const char*, char)
//   varArray|varVariant 0x200C  a one-dimensional array of Variants (VarArrayOf,
//                   VarArrayCreate), copied by value like every other kind.
// The other framework codes (varSmallint 2, varSingle 4, varByte 17, ...) are defined
// for callers that test codes, but no Variant holds them.
//
// Conversions (As...(), VarToStr, VarAsType) follow the framework's rules:
//   - Empty converts to 0, 0.0, False, TDateTime 0 and "".
//   - Null converts to nothing: it raises EVariantTypeCastError "Could not convert
//     variant of type (Null) into type (Double)" (the target named as VarTypeAsText
//     names it). Only VarToStr turns Null into "".
//   - Boolean: True is -1 as a number and "True" as text; a number is True when
//     non-zero; a text is True or False by StrToBool (True/False in any case, or a
//     number).
//   - Double, Currency and Date to an integer round half to even; a value out of range
//     raises EVariantOverflowError "Variant overflow"; so does a value out of the
//     Currency range.
//   - To text: integers in decimal, doubles by FloatToStr, Currency by CurrToStr, dates
//     by DateTimeToStr, all through the current FormatSettings().
//   - From text: integers by StrToInt64 (a text such as "2.5" is read as a floating
//     value and rounded), doubles by StrToFloat, Currency by StrToCurr, dates by
//     StrToDateTime, through FormatSettings(). A text that does not convert raises
//     EVariantTypeCastError "Could not convert variant of type (String) into type (...)".
//   - An array converts to nothing: EVariantTypeCastError "Could not convert variant of
//     type (Array Variant) into type (...)".
//
// Comparison (VarCompare, ==, <, ...): Null is equal to Null and orders below every
// other value. Empty compares as the zero of the other operand's kind (Empty equals 0,
// "" and False). Numbers, Booleans, Currency and dates compare by value (exactly where
// both are integral or Currency). Two texts compare with AnsiCompareStr (locale-aware,
// case-sensitive). A text against a number, date or Boolean is converted to that kind
// first and raises as the conversion does when it cannot. Arrays compare element by
// element, then by length; an array against a non-array raises EVariantError "Invalid
// variant operation".
//
// A Variant is a value type: copies are independent; it is not thread-safe to modify
// one object from several threads.
#pragma once

#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/rtl/currency.h"
#include "platform/rtl/date_time.h"

namespace btrv::rtl {

using TVarType = uint16_t;

inline constexpr TVarType varEmpty = 0x0000;
inline constexpr TVarType varNull = 0x0001;
inline constexpr TVarType varSmallint = 0x0002;
inline constexpr TVarType varInteger = 0x0003;
inline constexpr TVarType varSingle = 0x0004;
inline constexpr TVarType varDouble = 0x0005;
inline constexpr TVarType varCurrency = 0x0006;
inline constexpr TVarType varDate = 0x0007;
inline constexpr TVarType varOleStr = 0x0008;
inline constexpr TVarType varDispatch = 0x0009;
inline constexpr TVarType varError = 0x000A;
inline constexpr TVarType varBoolean = 0x000B;
inline constexpr TVarType varVariant = 0x000C;
inline constexpr TVarType varUnknown = 0x000D;
inline constexpr TVarType varShortInt = 0x0010;
inline constexpr TVarType varByte = 0x0011;
inline constexpr TVarType varWord = 0x0012;
inline constexpr TVarType varLongWord = 0x0013;
inline constexpr TVarType varInt64 = 0x0014;
inline constexpr TVarType varString = 0x0100;
inline constexpr TVarType varTypeMask = 0x0FFF;
inline constexpr TVarType varArray = 0x2000;
inline constexpr TVarType varByRef = 0x4000;

namespace rtl_detail {

// How Variant and TVarRec hold a C++ integer: in 32 bits (signed types of up to 32 bits,
// unsigned ones below 32), in 64 bits (wider signed types and unsigned 32-bit ones), or
// as an unsigned 64-bit value that must fit the signed 64-bit range.
enum class IntegerWidth { Int32, Int64, UInt64 };

template <std::integral T>
constexpr IntegerWidth WidthOf() {
  if constexpr (std::is_signed_v<T> ? sizeof(T) <= 4 : sizeof(T) < 4) return IntegerWidth::Int32;
  if constexpr (std::is_signed_v<T> || sizeof(T) < 8) return IntegerWidth::Int64;
  return IntegerWidth::UInt64;
}

// The integer types that are numbers (bool and char are not).
template <typename T>
concept PlainInteger = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char>;

}  // namespace rtl_detail

class Variant {
 public:
  Variant() noexcept;
  Variant(bool Value);
  Variant(char Value);
  template <rtl_detail::PlainInteger T>
  Variant(T Value) {
    SetInteger(rtl_detail::WidthOf<T>(), static_cast<uint64_t>(Value));
  }
  Variant(float Value);
  Variant(double Value);
  Variant(Currency Value);
  Variant(TDateTime Value);
  // A null pointer gives the empty text.
  Variant(const char* Value);
  Variant(std::string Value);
  Variant(std::string_view Value);
  Variant(std::nullptr_t) = delete;  // ambiguous: use Null() or Unassigned()

  Variant(const Variant& Other);
  Variant(Variant&& Other) noexcept;
  Variant& operator=(const Variant& Other);
  Variant& operator=(Variant&& Other) noexcept;
  ~Variant();

  // The kind's code; arrays answer varArray | varVariant.
  TVarType VarType() const;
  bool IsEmpty() const;
  bool IsNull() const;
  bool IsArray() const;

  // Conversions by the rules at the top of this header.
  bool AsBoolean() const;
  int32_t AsInteger() const;
  int64_t AsInt64() const;
  double AsDouble() const;
  Currency AsCurrency() const;
  TDateTime AsDateTime() const;
  std::string AsString() const;

  // Array access. Indexes run from ArrayLowBound() to ArrayHighBound(); outside them, or
  // on a non-array, raise EVariantBadIndexError (resp. EVariantError "Variant is not an
  // array").
  int ArrayLowBound() const;
  int ArrayHighBound() const;
  const Variant& operator[](int Index) const;
  Variant& operator[](int Index);

  static Variant MakeNull();
  static Variant MakeArray(int Low, std::vector<Variant> Items);

 private:
  struct NullValue {
    bool operator==(const NullValue&) const = default;
  };
  struct ArrayValue {
    int Low = 0;
    std::vector<Variant> Items;
  };
  using Storage = std::variant<std::monostate, NullValue, bool, int32_t, int64_t, double, Currency,
                               TDateTime, std::string, ArrayValue>;

  // Bits is the integer converted to 64 bits (two's complement for negative values).
  void SetInteger(rtl_detail::IntegerWidth Width, uint64_t Bits);
  const ArrayValue& Array() const;
  [[noreturn]] void RaiseCast(TVarType Target) const;

  Storage data_;

  friend int VarCompare(const Variant& A, const Variant& B);
};

// Null and Unassigned (Empty) values.
Variant Null();
Variant Unassigned();

TVarType VarType(const Variant& V);
bool VarIsEmpty(const Variant& V);
bool VarIsNull(const Variant& V);
// Empty or Null.
bool VarIsClear(const Variant& V);
bool VarIsArray(const Variant& V);
// Integer, Int64, Boolean (the framework counts it as ordinal), Double or Currency.
bool VarIsNumeric(const Variant& V);
bool VarIsStr(const Variant& V);
// The framework's type name of a code: "Empty", "Null", "Integer", "Double", "Currency",
// "Date", "Boolean", "Int64", "String", "Array Variant", ...
std::string VarTypeAsText(TVarType VarType);

// Null and Empty give ""; everything else AsString().
std::string VarToStr(const Variant& V);
std::string VarToStrDef(const Variant& V, const std::string& Default);
TDateTime VarToDateTime(const Variant& V);
// The value converted to the kind VarType (one of the kinds a Variant holds; varEmpty
// and varNull give Unassigned() and Null()); raises as the conversions do, and
// EVariantError "Invalid variant type" for a code no Variant holds.
Variant VarAsType(const Variant& V, TVarType VarType);

// One-dimensional arrays. VarArrayOf has low bound 0; VarArrayCreate makes High - Low + 1
// Empty elements (none when High < Low).
Variant VarArrayOf(std::initializer_list<Variant> Values);
Variant VarArrayOf(const std::vector<Variant>& Values);
Variant VarArrayCreate(int Low, int High);
// The number of dimensions: 1 for arrays, 0 for everything else.
int VarArrayDimCount(const Variant& V);
// Dim must be 1; raise EVariantError "Variant is not an array" for non-arrays and
// EVariantBadIndexError for another Dim.
int VarArrayLowBound(const Variant& V, int Dim = 1);
int VarArrayHighBound(const Variant& V, int Dim = 1);

// A negative number, zero or a positive number as A orders before, with or after B.
int VarCompare(const Variant& A, const Variant& B);
bool operator==(const Variant& A, const Variant& B);
std::weak_ordering operator<=>(const Variant& A, const Variant& B);

}  // namespace btrv::rtl

namespace btrv {
using namespace rtl;
}
