/*
 * Checks a variant type from end to end: the kind each C++ value receives, the conversions between
 * kinds, arrays and ordering. The larger tests are tables whose rows run through one shared loop.
 * Equality between variants crosses kinds, so the conversion checks compare the kind as well as
 * the value. Text, number and date conversions read the current format settings, which the fixture
 * sets to the defaults before a test body runs.
 */
#include "platform/rtl/variant.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/format_settings.h"
#include "tests/platform/rtl/expect_raises.h"

namespace btrv::rtl {
namespace {

using testing_support::ExpectRaises;

// A new fixture object is built for each test, so a test starts from the defaults even after
// another one wrote to FormatSettings().
class VariantTest : public testing::Test {
 protected:
  TFormatSettingsScope scope_{TFormatSettings::Default()};
};

TEST_F(VariantTest, KindsComeFromTheCppType) {
  // The kind follows the C++ type. 16-bit values always fit varInteger, even the unsigned 65535,
  // but an unsigned 32-bit value can exceed 2147483647 and goes to varInt64. A float is held as
  // varDouble and a single char as varString.
  const std::pair<Variant, TVarType> Cases[] = {
      {Variant(), varEmpty},
      {Null(), varNull},
      {true, varBoolean},
      {42, varInteger},
      {static_cast<int16_t>(-3), varInteger},
      {static_cast<uint16_t>(65535), varInteger},
      {static_cast<uint8_t>(7), varInteger},
      {4000000000u, varInt64},
      {static_cast<int64_t>(1) << 40, varInt64},
      {1.5f, varDouble},
      {2.5, varDouble},
      {Currency(1), varCurrency},
      {TDateTime(36925.0), varDate},
      {"text", varString},
      {std::string("text"), varString},
      {'c', varString},
      {VarArrayOf({1, 2}), varArray | varVariant},
  };
  for (const auto& [V, Type] : Cases) EXPECT_EQ(V.VarType(), Type) << VarTypeAsText(Type);
  EXPECT_EQ(Variant(4000000000u).AsInt64(), 4000000000);
  // 2^63 is one more than the largest signed 64-bit value, so it raises instead of turning
  // negative.
  EXPECT_THROW(Variant(static_cast<uint64_t>(1) << 63), EVariantOverflowError);
  // A null character pointer counts as empty text and is not followed.
  EXPECT_EQ(Variant(static_cast<const char*>(nullptr)).AsString(), "");
  EXPECT_EQ(VarTypeAsText(varArray | varVariant), "Array Variant");
  EXPECT_EQ(VarTypeAsText(varInt64), "Int64");
}

// One row per source value: the expected result of each conversion, or the message of
// the error it raises.
struct Raises {
  std::string Message;
};
using Expect = std::variant<Variant, Raises>;
// One source value and its seven expected results, in the order of the table's columns. The
// literal's type matters because the kind is compared too: the Int64 column needs int64_t{0},
// since a plain 0 would be a varInteger.
struct ConversionCase {
  const char* Name;
  Variant Value;
  Expect Integer, Int64, Double, Curr, Boolean, Date, String;
};

const Raises kOverflow{"Variant overflow"};

// Builds the full message of a refused conversion from the two type names, so a row states only
// what differs.
Raises Cast(const char* From, const char* To) {
  return {std::string("Could not convert variant of type (") + From + ") into type (" + To + ")"};
}

template <typename Call>
void Check(const ConversionCase& C, const char* Target, const Expect& E, Call&& Convert) {
  SCOPED_TRACE(testing::Message() << C.Name << " as " << Target);
  if (const Variant* Want = std::get_if<Variant>(&E)) {
    const Variant Got = Convert();
    // Needed beside the equality check, since an integer 1 and a double 1.0 compare as equal.
    EXPECT_EQ(Got.VarType(), Want->VarType());
    EXPECT_TRUE(Got == *Want) << "got " << VarToStr(Got);
    return;
  }
  ExpectRaises<EVariantError>(Convert, std::get<Raises>(E).Message);
}

TEST_F(VariantTest, EveryKindConvertsByTheFrameworksRules) {
  // The date is day number 36925, so noon is 36925.5. As Currency, which counts ten-thousandths,
  // that is 369255000.
  const TDateTime Noon = EncodeDate(2001, 2, 3) + 0.5;
  // Halves round to the even neighbour: 2.5 gives 2, 3.5 gives 4 and 36925.5 gives 36926. True
  // becomes -1 as a number. The text "12" read as a date is the hour, 12 / 24 = 0.5. Empty
  // converts to the zero of each kind, whereas Null and arrays refuse every conversion.
  const ConversionCase Cases[] = {
      {"Empty", Variant(), 0, int64_t{0}, 0.0, Currency(), false, TDateTime(0.0), ""},
      {"Null", Null(), Cast("Null", "Integer"), Cast("Null", "Int64"), Cast("Null", "Double"),
       Cast("Null", "Currency"), Cast("Null", "Boolean"), Cast("Null", "Date"),
       Cast("Null", "String")},
      {"True", true, -1, int64_t{-1}, -1.0, Currency(-1), true, TDateTime(-1.0), "True"},
      {"False", false, 0, int64_t{0}, 0.0, Currency(), false, TDateTime(0.0), "False"},
      {"42", 42, 42, int64_t{42}, 42.0, Currency(42), true, TDateTime(42.0), "42"},
      {"5e9", int64_t{5000000000}, kOverflow, int64_t{5000000000}, 5e9,
       Currency::FromInt64(5000000000), true, TDateTime(5e9), "5000000000"},
      {"2.5", 2.5, 2, int64_t{2}, 2.5, Currency::FromRaw(25000), true, TDateTime(2.5), "2.5"},
      {"3.5", 3.5, 4, int64_t{4}, 3.5, Currency::FromRaw(35000), true, TDateTime(3.5), "3.5"},
      {"1e300", 1e300, kOverflow, kOverflow, 1e300, kOverflow, true, TDateTime(1e300), "1E300"},
      {"Currency 2.5", Currency::FromRaw(25000), 2, int64_t{2}, 2.5, Currency::FromRaw(25000), true,
       TDateTime(2.5), "2.5"},
      {"Date", Noon, 36926, int64_t{36926}, 36925.5, Currency::FromRaw(369255000), true, Noon,
       "2/3/2001 12:00:00 PM"},
      {"'12'", "12", 12, int64_t{12}, 12.0, Currency(12), true, TDateTime(0.5), "12"},
      {"'2.5'", "2.5", 2, int64_t{2}, 2.5, Currency::FromRaw(25000), true, Cast("String", "Date"),
       "2.5"},
      {"'abc'", "abc", Cast("String", "Integer"), Cast("String", "Int64"), Cast("String", "Double"),
       Cast("String", "Currency"), Cast("String", "Boolean"), Cast("String", "Date"), "abc"},
      {"'true'", "true", Cast("String", "Integer"), Cast("String", "Int64"),
       Cast("String", "Double"), Cast("String", "Currency"), true, Cast("String", "Date"), "true"},
      {"'2/3/2001'", "2/3/2001", Cast("String", "Integer"), Cast("String", "Int64"),
       Cast("String", "Double"), Cast("String", "Currency"), Cast("String", "Boolean"),
       EncodeDate(2001, 2, 3), "2/3/2001"},
      {"Array", VarArrayOf({1}), Cast("Array Variant", "Integer"), Cast("Array Variant", "Int64"),
       Cast("Array Variant", "Double"), Cast("Array Variant", "Currency"),
       Cast("Array Variant", "Boolean"), Cast("Array Variant", "Date"),
       Cast("Array Variant", "String")},
  };
  for (const ConversionCase& C : Cases) {
    // Each result is wrapped in a Variant again, so one Check serves all seven target types.
    Check(C, "Integer", C.Integer, [&] { return Variant(C.Value.AsInteger()); });
    Check(C, "Int64", C.Int64, [&] { return Variant(C.Value.AsInt64()); });
    Check(C, "Double", C.Double, [&] { return Variant(C.Value.AsDouble()); });
    Check(C, "Currency", C.Curr, [&] { return Variant(C.Value.AsCurrency()); });
    Check(C, "Boolean", C.Boolean, [&] { return Variant(C.Value.AsBoolean()); });
    Check(C, "Date", C.Date, [&] { return Variant(C.Value.AsDateTime()); });
    Check(C, "String", C.String, [&] { return Variant(C.Value.AsString()); });
  }
}

TEST_F(VariantTest, VarToStrTurnsNullIntoEmptyText) {
  // Differs from AsString, which raises for Null in the table above. VarToStrDef gives its second
  // argument instead.
  EXPECT_EQ(VarToStr(Null()), "");
  EXPECT_EQ(VarToStr(Unassigned()), "");
  EXPECT_EQ(VarToStrDef(Null(), "n/a"), "n/a");
  // The raw value counts ten-thousandths, so -5 is -0.0005.
  EXPECT_EQ(VarToStr(Currency::FromRaw(-5)), "-0.0005");
  // Only Null gets the lenient treatment; an array still can't become text.
  EXPECT_THROW(VarToStr(VarArrayOf({1})), EVariantTypeCastError);
  EXPECT_DOUBLE_EQ(VarToDateTime("2/3/2001"), EncodeDate(2001, 2, 3));
}

TEST_F(VariantTest, TextConversionsUseTheCurrentSettings) {
  TFormatSettings F = TFormatSettings::Default();
  F.DecimalSeparator = ',';
  F.ShortDateFormat = "d/m/yyyy";
  F.DateSeparator = '.';
  // Replaces the current settings, so the conversions below must read them when called. The
  // default point then no longer works as a decimal separator.
  FormatSettings() = F;
  EXPECT_DOUBLE_EQ(Variant("1,5").AsDouble(), 1.5);
  EXPECT_EQ(Variant(1.5).AsString(), "1,5");
  EXPECT_EQ(Variant(Currency::FromRaw(15000)).AsString(), "1,5");
  EXPECT_THROW(Variant("1.5").AsDouble(), EVariantTypeCastError);
  // The changed date format puts the day first, so this is 3 February.
  EXPECT_DOUBLE_EQ(Variant("3.2.2001").AsDateTime(), EncodeDate(2001, 2, 3));
}

TEST_F(VariantTest, VarAsTypeConvertsToEveryHeldKind) {
  EXPECT_EQ(VarAsType("42", varInteger).VarType(), varInteger);
  EXPECT_EQ(VarAsType(42, varString).AsString(), "42");
  // Asking for Null or Empty drops the value and needs no conversion, so even Null to Empty
  // succeeds.
  EXPECT_EQ(VarAsType(42, varNull).VarType(), varNull);
  EXPECT_EQ(VarAsType(Null(), varEmpty).VarType(), varEmpty);
  EXPECT_EQ(VarAsType(2.5, varCurrency).VarType(), varCurrency);
  // The value would fit, but varSmallint isn't a kind a variant holds, so the request itself is
  // refused.
  ExpectRaises<EVariantError>([&] { VarAsType(1, varSmallint); }, "Invalid variant type");
}

TEST_F(VariantTest, ArraysHaveBoundsAndAreCopiedByValue) {
  // Three elements of different kinds, with bounds 0 to 2.
  Variant A = VarArrayOf({1, "a", Null()});
  EXPECT_TRUE(VarIsArray(A));
  EXPECT_EQ(VarArrayDimCount(A), 1);
  EXPECT_EQ(VarArrayLowBound(A), 0);
  EXPECT_EQ(VarArrayHighBound(A), 2);
  EXPECT_EQ(A[1].AsString(), "a");
  EXPECT_TRUE(VarIsNull(A[2]));
  EXPECT_THROW(A[3], EVariantBadIndexError);
  EXPECT_THROW(A[-1], EVariantBadIndexError);
  Variant Copy = A;
  // Writes through the index into the copy. The original keeps its 1, so the two don't share
  // elements.
  Copy[0] = 99;
  EXPECT_EQ(A[0].AsInteger(), 1);
  EXPECT_EQ(Copy[0].AsInteger(), 99);

  // The arguments are the bounds, not a count. The elements start out empty, and 0 is out of range
  // because the lower bound is 1.
  Variant B = VarArrayCreate(1, 3);
  EXPECT_EQ(B.ArrayLowBound(), 1);
  EXPECT_EQ(B.ArrayHighBound(), 3);
  EXPECT_TRUE(VarIsEmpty(B[1]));
  EXPECT_THROW(B[0], EVariantBadIndexError);
  // A high bound one below the low bound makes a valid array without elements.
  EXPECT_EQ(VarArrayHighBound(VarArrayCreate(0, -1)), -1);
  // The array has a single dimension, so asking for the bounds of a second one raises.
  EXPECT_THROW(VarArrayHighBound(A, 2), EVariantBadIndexError);
  ExpectRaises<EVariantError>([&] { VarArrayHighBound(5); }, "Variant is not an array");
  // The dimension count is 0 for a plain value, whereas asking for its bound raises, so this call
  // can serve as a test beforehand.
  EXPECT_EQ(VarArrayDimCount(5), 0);
  const Variant Nested = VarArrayOf({VarArrayOf({1, 2}), 3});
  // Index 0 picks the inner array {1, 2} and index 1 its second element.
  EXPECT_EQ(Nested[0][1].AsInteger(), 2);
}

TEST_F(VariantTest, ComparisonOrdersNullFirst) {
  struct CompareCase {
    Variant A, B;
    int Sign;
  };
  // Null sorts below everything, even Empty. Empty acts as the zero of the other side's kind, so
  // it equals 0, "" and false but is less than 1. "10" against 9 gives 1 as numbers, where text
  // order would give -1. True equals 5 because the number is taken as a Boolean. Arrays compare
  // element by element, and a shorter one that matches so far is less.
  const CompareCase Cases[] = {
      {Null(), Null(), 0},
      {Null(), -1000, -1},
      {Null(), "", -1},
      {Null(), Unassigned(), -1},
      {1, Null(), 1},
      {Unassigned(), 0, 0},
      {Unassigned(), "", 0},
      {Unassigned(), false, 0},
      {Unassigned(), 1, -1},
      {Unassigned(), "a", -1},
      {1, 2, -1},
      {int64_t{5000000000}, 7, 1},
      {1, 1.0, 0},
      {Currency::FromRaw(15000), 1.5, 0},
      {Currency::FromRaw(1), 0.0001, 0},
      {Currency::FromRaw(1), 0, 1},
      {TDateTime(2.5), 2.5, 0},
      {"a", "b", -1},
      {"a", "A", -1},
      {"a", "B", -1},  // locale order, not byte order
      {"10", 9, 1},    // a text against a number compares as a number
      {"2/3/2001", EncodeDate(2001, 2, 4), -1},
      {true, false, 1},
      {true, 5, 0},
      {VarArrayOf({1, 2}), VarArrayOf({1, 3}), -1},
      {VarArrayOf({1, 2}), VarArrayOf({1, 2}), 0},
      {VarArrayOf({1}), VarArrayOf({1, 2}), -1},
  };
  for (const CompareCase& C : Cases) {
    SCOPED_TRACE(testing::Message()
                 << VarTypeAsText(C.A.VarType()) << " vs " << VarTypeAsText(C.B.VarType()));
    const int R = VarCompare(C.A, C.B);
    // Reduces the result to -1, 0 or 1, so only its sign counts: 7 gives 1 - 0 = 1.
    EXPECT_EQ((R > 0) - (R < 0), C.Sign);
    const int Back = VarCompare(C.B, C.A);
    EXPECT_EQ((Back > 0) - (Back < 0), -C.Sign) << "the order is antisymmetric";
  }
  // A text against a number is converted first, so text that isn't a number raises instead of
  // getting some arbitrary order.
  EXPECT_THROW(VarCompare("abc", 1), EVariantTypeCastError);
  // An array has no order against a plain value.
  ExpectRaises<EVariantError>([&] { VarCompare(VarArrayOf({1}), 1); }, "Invalid variant operation");
  EXPECT_TRUE(Variant(1) < Variant(2));
  // The operators follow the same rules as VarCompare, so Null is below a negative number and 1
  // equals 1.0.
  EXPECT_TRUE(Null() < Variant(-5));
  EXPECT_TRUE(Variant(1) == 1.0);
  EXPECT_TRUE(Variant("x") != Variant("y"));
  EXPECT_TRUE(Variant(3) >= 3);
}

}  // namespace
}  // namespace btrv::rtl
