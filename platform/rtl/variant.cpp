/*
 * Implements a value that can hold one of several types, with conversions, arrays and ordering.
 * The active alternative of data_ is the only record of the type: VarType maps its index to a type
 * code, and the As... methods switch on it. A conversion with no meaning ends in RaiseCast, while
 * a value too large for the target raises EVariantOverflowError. The free functions are mostly
 * thin wrappers over these methods; VarCompare chooses a common type for its two operands and then
 * relies on the same conversions, so a change to one of them can also change ordering and
 * equality.
 */
#include "platform/rtl/variant.h"

#include <cmath>
#include <limits>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/float_format.h"
#include "platform/rtl/text.h"

namespace btrv::rtl {
namespace {

// Storage alternatives, in the order of Variant::Storage.
enum Slot { kEmpty, kNull, kBool, kInt32, kInt64, kDouble, kCurrency, kDate, kString, kArray };

// Turns the arithmetic error of Round into the variant overflow error, so callers see one kind of
// exception for values out of range.
int64_t RoundToInt64(double Value) {
  try {
    return Round(Value);
  } catch (const EMathError&) {
    throw EVariantOverflowError();
  }
}

// Currency to the nearest whole number, ties to even.
int64_t RoundCurrency(Currency Value) {
  const int64_t Raw = Value.Raw();
  int64_t Q = Raw / Currency::Scale;
  const int64_t R = Raw % Currency::Scale;
  const int64_t Twice = (R < 0 ? -R : R) * 2;
  // Twice the remainder is compared with Scale to find the half without fractions. For 2.5, Q is 2
  // and even, so it stays 2; for 3.5, Q is 3 and becomes 4; for -3.5, Q is -3 and becomes -4.
  // Division truncates toward zero, which is why the step follows the sign of Raw.
  if (Twice > Currency::Scale || (Twice == Currency::Scale && Q % 2 != 0)) Q += Raw < 0 ? -1 : 1;
  return Q;
}

Currency CurrencyOf(double Value) {
  try {
    return Currency::FromDouble(Value);
  } catch (const EMathError&) {
    throw EVariantOverflowError();
  }
}

// Uses only the less-than operator and returns -1, 0 or 1.
template <typename T>
int Compare3(const T& A, const T& B) {
  return A < B ? -1 : (B < A ? 1 : 0);
}

bool IsIntegralSlot(std::size_t S) {
  return S == kInt32 || S == kInt64;
}

}  // namespace

Variant::Variant() noexcept = default;
Variant::Variant(bool Value) : data_(Value) {}
// There is no character alternative: a char becomes a string of length one.
Variant::Variant(char Value) : data_(std::string(1, Value)) {}
Variant::Variant(float Value) : data_(static_cast<double>(Value)) {}
Variant::Variant(double Value) : data_(Value) {}
Variant::Variant(Currency Value) : data_(Value) {}
Variant::Variant(TDateTime Value) : data_(Value) {}
// A null pointer gives an empty string, which is a String and neither Empty nor Null.
Variant::Variant(const char* Value) : data_(std::string(Value ? Value : "")) {}
Variant::Variant(std::string Value) : data_(std::move(Value)) {}
Variant::Variant(std::string_view Value) : data_(std::string(Value)) {}
Variant::Variant(const Variant& Other) = default;
Variant::Variant(Variant&& Other) noexcept = default;
Variant& Variant::operator=(const Variant& Other) = default;
Variant& Variant::operator=(Variant&& Other) noexcept = default;
Variant::~Variant() = default;

// Stores an integer as the 32-bit or 64-bit alternative according to the width of its C++ type,
// not its size: a 64-bit 5 is held as Int64.
void Variant::SetInteger(rtl_detail::IntegerWidth Width, uint64_t Bits) {
  switch (Width) {
    case rtl_detail::IntegerWidth::Int32:
      data_ = static_cast<int32_t>(static_cast<int64_t>(Bits));
      break;
    case rtl_detail::IntegerWidth::UInt64:
      if (Bits > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        throw EVariantOverflowError();
      // An unsigned value that passed the check fits in int64_t and is stored the same way.
      [[fallthrough]];
    case rtl_detail::IntegerWidth::Int64:
      data_ = static_cast<int64_t>(Bits);
      break;
  }
}

Variant Variant::MakeNull() {
  Variant V;
  V.data_ = NullValue{};
  return V;
}

Variant Variant::MakeArray(int Low, std::vector<Variant> Items) {
  Variant V;
  V.data_ = ArrayValue{Low, std::move(Items)};
  return V;
}

TVarType Variant::VarType() const {
  // Indexed by the active alternative, so the entries must stay in the order of Slot and
  // Variant::Storage. A new alternative needs an entry in all three.
  static constexpr TVarType kCodes[] = {
      varEmpty,  varNull,     varBoolean, varInteger, varInt64,
      varDouble, varCurrency, varDate,    varString,  varArray | varVariant};
  return kCodes[data_.index()];
}

bool Variant::IsEmpty() const {
  return data_.index() == kEmpty;
}
bool Variant::IsNull() const {
  return data_.index() == kNull;
}
bool Variant::IsArray() const {
  return data_.index() == kArray;
}

// Names both the held and the wanted type in the message. It does not return, which is why the
// conversions can end with a call to it and no return value.
void Variant::RaiseCast(TVarType Target) const {
  throw EVariantTypeCastError("Could not convert variant of type (" + VarTypeAsText(VarType()) +
                              ") into type (" + VarTypeAsText(Target) + ")");
}

// Empty counts as false and a number as true unless it is zero. Null, arrays and texts that
// TryStrToBool rejects raise the cast error.
bool Variant::AsBoolean() const {
  switch (data_.index()) {
    case kEmpty:
      return false;
    case kBool:
      return std::get<bool>(data_);
    case kInt32:
      return std::get<int32_t>(data_) != 0;
    case kInt64:
      return std::get<int64_t>(data_) != 0;
    case kDouble:
      return std::get<double>(data_) != 0.0;
    case kCurrency:
      // The raw value is tested, so the smallest nonzero amount is already true.
      return std::get<Currency>(data_).Raw() != 0;
    case kDate:
      return static_cast<double>(std::get<TDateTime>(data_)) != 0.0;
    case kString: {
      bool B = false;
      if (TryStrToBool(std::get<std::string>(data_), B)) return B;
      break;
    }
    default:
      break;
  }
  RaiseCast(varBoolean);
}

// Empty gives 0, and fractional values are rounded rather than cut off. Null and arrays raise the
// cast error.
int64_t Variant::AsInt64() const {
  switch (data_.index()) {
    case kEmpty:
      return 0;
    case kBool:
      // True is -1 as a number, here and in AsDouble and AsCurrency, although AsBoolean accepts
      // any nonzero number as true.
      return std::get<bool>(data_) ? -1 : 0;
    case kInt32:
      return std::get<int32_t>(data_);
    case kInt64:
      return std::get<int64_t>(data_);
    case kDouble:
      return RoundToInt64(std::get<double>(data_));
    case kCurrency:
      return RoundCurrency(std::get<Currency>(data_));
    case kDate:
      return RoundToInt64(std::get<TDateTime>(data_));
    case kString: {
      const std::string& S = std::get<std::string>(data_);
      int64_t I = 0;
      double D = 0.0;
      // The integer reading must come first: a double holds whole numbers exactly only up to 2^53,
      // so 9007199254740993 would lose its last digit on the second path. That path serves texts
      // such as "2.75".
      if (TryStrToInt64(S, I)) return I;
      if (TryStrToFloat(S, D)) return RoundToInt64(D);
      break;
    }
    default:
      break;
  }
  RaiseCast(varInt64);
}

int32_t Variant::AsInteger() const {
  int64_t Wide = 0;
  try {
    Wide = AsInt64();
  } catch (const EVariantTypeCastError&) {
    // Raised again so that the message names Integer, the type asked for, instead of Int64.
    RaiseCast(varInteger);
  }
  // AsInt64 has already rounded, so the limits apply to the rounded value: 2147483647.25 still
  // fits.
  if (Wide < std::numeric_limits<int32_t>::min() || Wide > std::numeric_limits<int32_t>::max())
    throw EVariantOverflowError();
  return static_cast<int32_t>(Wide);
}

double Variant::AsDouble() const {
  switch (data_.index()) {
    case kEmpty:
      return 0.0;
    case kBool:
      return std::get<bool>(data_) ? -1.0 : 0.0;
    case kInt32:
      return std::get<int32_t>(data_);
    case kInt64:
      // Integers beyond 2^53 may lose their low digits here; VarCompare avoids this path when both
      // sides are exact.
      return static_cast<double>(std::get<int64_t>(data_));
    case kDouble:
      return std::get<double>(data_);
    case kCurrency:
      return std::get<Currency>(data_).ToDouble();
    case kDate:
      return std::get<TDateTime>(data_);
    case kString: {
      double D = 0.0;
      if (TryStrToFloat(std::get<std::string>(data_), D)) return D;
      break;
    }
    default:
      break;
  }
  RaiseCast(varDouble);
}

// Integers and doubles can exceed the Currency range; their arithmetic errors are turned into the
// variant overflow error. A text that TryStrToCurr rejects raises the cast error instead.
Currency Variant::AsCurrency() const {
  switch (data_.index()) {
    case kEmpty:
      return Currency();
    case kBool:
      return Currency(std::get<bool>(data_) ? -1 : 0);
    case kInt32:
      return Currency(std::get<int32_t>(data_));
    case kInt64:
      try {
        return Currency::FromInt64(std::get<int64_t>(data_));
      } catch (const EMathError&) {
        throw EVariantOverflowError();
      }
    case kDouble:
      return CurrencyOf(std::get<double>(data_));
    case kCurrency:
      return std::get<Currency>(data_);
    case kDate:
      return CurrencyOf(std::get<TDateTime>(data_));
    case kString: {
      Currency C;
      if (TryStrToCurr(std::get<std::string>(data_), C)) return C;
      break;
    }
    default:
      break;
  }
  RaiseCast(varCurrency);
}

// A text is read as a date, not as a number.
TDateTime Variant::AsDateTime() const {
  switch (data_.index()) {
    case kDate:
      return std::get<TDateTime>(data_);
    case kString: {
      TDateTime D;
      if (TryStrToDateTime(std::get<std::string>(data_), D)) return D;
      break;
    }
    // Listed by name because the default branch converts; without these cases Null and arrays
    // would reach AsDouble, and the error would name Double instead of Date.
    case kNull:
    case kArray:
      break;
    default:
      // Remaining kinds are taken as the numeric value of a date, so Empty gives the date of value
      // 0.
      return AsDouble();
  }
  RaiseCast(varDate);
}

// Empty gives an empty string, but Null raises the cast error. VarToStr and VarToStrDef exist for
// callers that must accept Null.
std::string Variant::AsString() const {
  switch (data_.index()) {
    case kEmpty:
      return std::string();
    case kBool:
      // Asks for the words, so the result is "True" or "False" and not the "-1" that the numeric
      // conversions suggest.
      return BoolToStr(std::get<bool>(data_), true);
    case kInt32:
      return IntToStr(std::get<int32_t>(data_));
    case kInt64:
      return IntToStr(std::get<int64_t>(data_));
    case kDouble:
      return FloatToStr(std::get<double>(data_));
    case kCurrency:
      return CurrToStr(std::get<Currency>(data_));
    case kDate:
      return DateTimeToStr(std::get<TDateTime>(data_));
    case kString:
      return std::get<std::string>(data_);
    default:
      break;
  }
  RaiseCast(varString);
}

// The single check behind the bounds and the index operators, so all of them raise the same error
// on a value that is not an array.
const Variant::ArrayValue& Variant::Array() const {
  if (!IsArray()) throw EVariantError("Variant is not an array");
  return std::get<ArrayValue>(data_);
}

int Variant::ArrayLowBound() const {
  return Array().Low;
}

int Variant::ArrayHighBound() const {
  const ArrayValue& A = Array();
  // An empty array gives Low - 1, so a loop from low to high bound runs zero times.
  return A.Low + static_cast<int>(A.Items.size()) - 1;
}

const Variant& Variant::operator[](int Index) const {
  const ArrayValue& A = Array();
  // Positions count from Low: in an array with Low 1, index 3 is item 2 of the vector.
  const long Offset = static_cast<long>(Index) - A.Low;
  if (Offset < 0 || Offset >= static_cast<long>(A.Items.size())) throw EVariantBadIndexError();
  return A.Items[static_cast<std::size_t>(Offset)];
}

Variant& Variant::operator[](int Index) {
  // Reuses the checks of the const version. Dropping const is valid because this overload runs
  // only on a Variant that is not const.
  return const_cast<Variant&>(static_cast<const Variant&>(*this)[Index]);
}

// ---------------------------------------------------------------------------------------

Variant Null() {
  return Variant::MakeNull();
}
Variant Unassigned() {
  return Variant();
}

TVarType VarType(const Variant& V) {
  return V.VarType();
}
bool VarIsEmpty(const Variant& V) {
  return V.IsEmpty();
}
bool VarIsNull(const Variant& V) {
  return V.IsNull();
}
bool VarIsClear(const Variant& V) {
  return V.IsEmpty() || V.IsNull();
}
bool VarIsArray(const Variant& V) {
  return V.IsArray();
}

// Judges the held type, not the content: Booleans count as numeric, while dates and texts such as
// "12" do not.
bool VarIsNumeric(const Variant& V) {
  switch (V.VarType()) {
    case varInteger:
    case varInt64:
    case varBoolean:
    case varDouble:
    case varCurrency:
      return true;
    default:
      return false;
  }
}

bool VarIsStr(const Variant& V) {
  return V.VarType() == varString;
}

std::string VarTypeAsText(TVarType VarType) {
  // The array and by-reference flags are masked off for the name lookup and come back as prefixes
  // below.
  const TVarType Base = VarType & varTypeMask;
  std::string Name;
  switch (Base) {
    case varEmpty:
      Name = "Empty";
      break;
    case varNull:
      Name = "Null";
      break;
    case varSmallint:
      Name = "Smallint";
      break;
    case varInteger:
      Name = "Integer";
      break;
    case varSingle:
      Name = "Single";
      break;
    case varDouble:
      Name = "Double";
      break;
    case varCurrency:
      Name = "Currency";
      break;
    case varDate:
      Name = "Date";
      break;
    case varOleStr:
      Name = "OleStr";
      break;
    case varDispatch:
      Name = "Dispatch";
      break;
    case varError:
      Name = "Error";
      break;
    case varBoolean:
      Name = "Boolean";
      break;
    case varVariant:
      Name = "Variant";
      break;
    case varUnknown:
      Name = "Unknown";
      break;
    case varShortInt:
      Name = "ShortInt";
      break;
    case varByte:
      Name = "Byte";
      break;
    case varWord:
      Name = "Word";
      break;
    case varLongWord:
      Name = "LongWord";
      break;
    case varInt64:
      Name = "Int64";
      break;
    case varString:
      Name = "String";
      break;
    default:
      Name = "$" + std::to_string(Base);
      break;
  }
  if (VarType & varArray) Name = "Array " + Name;
  // Applied after the array prefix, so a type with both flags reads "Ref Array Variant".
  if (VarType & varByRef) Name = "Ref " + Name;
  return Name;
}

std::string VarToStr(const Variant& V) {
  return VarToStrDef(V, std::string());
}

std::string VarToStrDef(const Variant& V, const std::string& Default) {
  // Default replaces both Empty and Null. The test must come before AsString, which raises on
  // Null.
  return VarIsClear(V) ? Default : V.AsString();
}

TDateTime VarToDateTime(const Variant& V) {
  return V.AsDateTime();
}

// Converts through the matching As... method and wraps the result in a new Variant, so the errors
// of that method pass through. Empty and Null as targets discard the value without looking at it.
// Type codes this class cannot store, such as varSmallint or varOleStr, raise EVariantError.
Variant VarAsType(const Variant& V, TVarType VarType) {
  switch (VarType) {
    case varEmpty:
      return Unassigned();
    case varNull:
      return Null();
    case varBoolean:
      return V.AsBoolean();
    case varInteger:
      return V.AsInteger();
    case varInt64:
      return V.AsInt64();
    case varDouble:
      return V.AsDouble();
    case varCurrency:
      return V.AsCurrency();
    case varDate:
      return V.AsDateTime();
    case varString:
      return V.AsString();
    default:
      throw EVariantError("Invalid variant type");
  }
}

Variant VarArrayOf(std::initializer_list<Variant> Values) {
  return Variant::MakeArray(0, std::vector<Variant>(Values));
}

Variant VarArrayOf(const std::vector<Variant>& Values) {
  return Variant::MakeArray(0, Values);
}

// Both bounds are included: 1 to 3 gives three elements, each Empty. A High below Low gives an
// array without elements that still keeps its Low.
Variant VarArrayCreate(int Low, int High) {
  const long Count = static_cast<long>(High) - Low + 1;
  return Variant::MakeArray(Low,
                            std::vector<Variant>(static_cast<std::size_t>(Count > 0 ? Count : 0)));
}

int VarArrayDimCount(const Variant& V) {
  return V.IsArray() ? 1 : 0;
}

int VarArrayLowBound(const Variant& V, int Dim) {
  // Read before Dim is checked, so a value that is not an array raises the array error whatever
  // Dim is.
  const int Low = V.ArrayLowBound();
  if (Dim != 1) throw EVariantBadIndexError();
  return Low;
}

int VarArrayHighBound(const Variant& V, int Dim) {
  const int High = V.ArrayHighBound();
  if (Dim != 1) throw EVariantBadIndexError();
  return High;
}

// Tries rules from the most specific to the most general, and the order matters: Null and arrays
// must be settled first, since the conversions further down raise on them. Errors from those
// conversions reach the caller, for example when a number meets a text that is not one.
int VarCompare(const Variant& A, const Variant& B) {
  const std::size_t SA = A.data_.index(), SB = B.data_.index();
  // Null equals Null and sorts before everything else: against a value this is 0 - 1 = -1.
  if (SA == kNull || SB == kNull) return (SA == kNull ? 0 : 1) - (SB == kNull ? 0 : 1);
  if (SA == kArray || SB == kArray) {
    if (SA != SB) throw EVariantError("Invalid variant operation");
    const auto& IA = std::get<Variant::ArrayValue>(A.data_).Items;
    const auto& IB = std::get<Variant::ArrayValue>(B.data_).Items;
    // The first unequal pair decides; if there is none, the shorter array sorts first. Items are
    // paired by position, so arrays with different low bounds can be equal.
    for (std::size_t I = 0; I < IA.size() && I < IB.size(); ++I)
      if (const int R = VarCompare(IA[I], IB[I]); R != 0) return R;
    return Compare3(IA.size(), IB.size());
  }
  if (SA == kEmpty && SB == kEmpty) return 0;
  // Empty takes part as an empty text. Texts follow the locale's collation, so two different
  // strings may compare equal.
  if (SA == kString && (SB == kString || SB == kEmpty))
    return AnsiCompareStr(A.AsString(), B.AsString());
  if (SB == kString && SA == kEmpty) return AnsiCompareStr(std::string(), B.AsString());
  // One Boolean turns the whole comparison Boolean: 5 equals True, because both sides read as
  // true. False sorts before True.
  if (SA == kBool || SB == kBool) return Compare3(A.AsBoolean(), B.AsBoolean());
  if ((IsIntegralSlot(SA) || SA == kEmpty) && (IsIntegralSlot(SB) || SB == kEmpty))
    return Compare3(A.AsInt64(), B.AsInt64());
  // Integers, Currency and Empty have exact values, so a pair of them is compared without going
  // through double.
  const bool ExactA = IsIntegralSlot(SA) || SA == kCurrency || SA == kEmpty;
  const bool ExactB = IsIntegralSlot(SB) || SB == kCurrency || SB == kEmpty;
  if (ExactA && ExactB) {
    // Brings both sides to Currency's scale. An Int64 multiplied by Scale can exceed 64 bits,
    // hence the 128-bit type.
    auto Scaled = [](const Variant& V, std::size_t S) -> __int128 {
      return S == kCurrency ? static_cast<__int128>(V.AsCurrency().Raw())
                            : static_cast<__int128>(V.AsInt64()) * Currency::Scale;
    };
    return Compare3(Scaled(A, SA), Scaled(B, SB));
  }
  // The text is read as a date here; the general rule below would try to read it as a number and
  // raise on most date texts.
  if (SA == kString && SB == kDate) return Compare3<double>(A.AsDateTime(), B.AsDateTime());
  if (SB == kString && SA == kDate) return Compare3<double>(A.AsDateTime(), B.AsDateTime());
  // Numbers and dates by value, as doubles (as the framework compares them); a text on
  // either side is read as a number.
  return Compare3(A.AsDouble(), B.AsDouble());
}

// Equality is by value, not by type: Integer 1 equals Double 1.0, and Null equals Null. It can
// raise, as VarCompare does.
bool operator==(const Variant& A, const Variant& B) {
  return VarCompare(A, B) == 0;
}

// The ordering is weak because equivalent values may still differ in type or text.
std::weak_ordering operator<=>(const Variant& A, const Variant& B) {
  const int R = VarCompare(A, B);
  return R < 0 ? std::weak_ordering::less
               : (R > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent);
}

}  // namespace btrv::rtl
