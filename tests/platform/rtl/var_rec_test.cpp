/*
 * Checks a tagged value and the array built from it, which together let one brace list carry
 * arguments of mixed C++ types. The constructor picks the tag from the argument's type, the
 * accessors refuse a tag they don't serve, and ToVariant turns the value into a variant. The tests
 * follow values along that path and then cover the lifetime of copied text, wrong accessors and
 * index bounds.
 */
#include "platform/rtl/var_rec.h"

#include <gtest/gtest.h>

#include "platform/rtl/exceptions.h"
#include "tests/platform/rtl/expect_raises.h"

namespace btrv::rtl {
namespace {

using testing_support::ExpectRaises;

std::vector<int> TagsOf(const ArrayOfConst& Values) {
  std::vector<int> Tags;
  for (const TVarRec& V : Values) Tags.push_back(V.VType());
  return Tags;
}

TEST(VarRecTest, TagNumbersAreTheFrameworks) {
  // Pins each tag to its number, so adding or moving an enumerator in the middle fails here.
  const std::pair<int, int> Tags[] = {
      {vtInteger, 0},     {vtBoolean, 1},     {vtChar, 2},      {vtExtended, 3}, {vtString, 4},
      {vtPointer, 5},     {vtPChar, 6},       {vtObject, 7},    {vtClass, 8},    {vtWideChar, 9},
      {vtPWideChar, 10},  {vtAnsiString, 11}, {vtCurrency, 12}, {vtVariant, 13}, {vtInterface, 14},
      {vtWideString, 15}, {vtInt64, 16}};
  for (const auto& [Tag, Number] : Tags) EXPECT_EQ(Tag, Number);
}

TEST(VarRecTest, BraceListsPickTheTagFromTheCppType) {
  TObject Object;
  int Local = 0;
  const std::string Name = "Smith";
  // Small integers widen to vtInteger, but 4000000000u exceeds 2147483647 and becomes vtInt64. A
  // date travels as vtExtended. A literal gives vtPChar, while std::string and string_view give
  // vtAnsiString. A null const char* is tagged vtPointer, not vtPChar.
  const ArrayOfConst Values = {42,
                               static_cast<int16_t>(-1),
                               static_cast<int64_t>(1) << 40,
                               4000000000u,
                               true,
                               'c',
                               1.5,
                               TDateTime(2.0),
                               "Smith",
                               Name,
                               std::string_view("view"),
                               Currency::FromRaw(5),
                               Variant(7),
                               &Object,
                               nullptr,
                               static_cast<const char*>(nullptr),
                               &Local};
  // Matches the list above position by position, so an entry added there needs its tag at the same
  // place here.
  const std::vector<int> Expected = {vtInteger,    vtInteger,  vtInt64,    vtInt64,  vtBoolean,
                                     vtChar,       vtExtended, vtExtended, vtPChar,  vtAnsiString,
                                     vtAnsiString, vtCurrency, vtVariant,  vtObject, vtPointer,
                                     vtPointer,    vtPointer};
  EXPECT_EQ(TagsOf(Values), Expected);
  EXPECT_EQ(Values[0].VInteger(), 42);
  EXPECT_EQ(Values[3].VInt64(), 4000000000);
  EXPECT_STREQ(Values[8].VPChar(), "Smith");
  EXPECT_EQ(Values[9].VText(), "Smith");
  EXPECT_EQ(Values[11].VCurrency().Raw(), 5);
  EXPECT_EQ(Values[13].VObject(), &Object);
  EXPECT_EQ(Values[16].VPointer(), &Local);
  EXPECT_EQ(Values.Count(), 17);
  // High is the last valid index, one less than the count.
  EXPECT_EQ(Values.High(), 16);
  // All bits set is 2^64 - 1, which doesn't fit a signed 64-bit integer. It must raise and not
  // wrap round to -1.
  EXPECT_THROW(TVarRec(~static_cast<uint64_t>(0)), EConvertError);
}

TEST(VarRecTest, TextsAreCopiedSoTemporariesMayDie) {
  ArrayOfConst Values;
  {
    std::string Temporary = "gone soon";
    Values.Add(TVarRec(Temporary));
    Values.Add(TVarRec(Temporary.c_str()));
    // The source is overwritten here and destroyed at the end of the block, so both records pass
    // only if they hold their own copy. The second was built from a bare pointer, which needs the
    // same care.
    Temporary.assign(20, 'x');
  }
  EXPECT_EQ(Values[0].VText(), "gone soon");
  EXPECT_STREQ(Values[1].VPChar(), "gone soon");
}

TEST(VarRecTest, ToVariantFollowsTheTagTable) {
  TObject Object;
  struct Case {
    TVarRec Rec;
    // Checked apart from the value because equality between variants crosses kinds: an empty one
    // equals 0, for example.
    TVarType Type;
    Variant Value;
  };
  // Pointers, objects, class references and interfaces have no variant form and give varEmpty. A
  // wide character gives its code, and a wide string pointer gives the code of its first unit: 65
  // for "AB" and 0, the terminator, for empty text. A full wide string becomes byte text, with '?'
  // for the character that has no counterpart.
  const Case Cases[] = {
      {TVarRec(-7), varInteger, -7},
      {TVarRec(true), varBoolean, true},
      {TVarRec('q'), varString, "q"},
      {TVarRec(2.5), varDouble, 2.5},
      {TVarRec::ShortString("short"), varString, "short"},
      {TVarRec(static_cast<const void*>(&Object)), varEmpty, Variant()},
      {TVarRec("pchar"), varString, "pchar"},
      {TVarRec(&Object), varEmpty, Variant()},
      {TVarRec::ClassRef(&Object), varEmpty, Variant()},
      {TVarRec::WideChar(u'\u010D'), varInteger, 0x10D},
      {TVarRec::PWideChar(u"AB"), varInteger, 65},
      {TVarRec::PWideChar(u""), varInteger, 0},
      {TVarRec(std::string("ansi")), varString, "ansi"},
      {TVarRec(Currency::FromRaw(12345)), varCurrency, Currency::FromRaw(12345)},
      {TVarRec(Variant(Null())), varNull, Null()},
      {TVarRec::Interface(&Object), varEmpty, Variant()},
      {TVarRec::WideString(u"a\u010Db"), varString, "a?b"},
      {TVarRec(int64_t{-5000000000}), varInt64, int64_t{-5000000000}},
  };
  for (const Case& C : Cases) {
    // The rows have no names, so a failure is identified by its tag. The cast makes it print as a
    // number.
    SCOPED_TRACE(testing::Message() << "tag " << int(C.Rec.VType()));
    const Variant V = C.Rec.ToVariant();
    EXPECT_EQ(V.VarType(), C.Type);
    EXPECT_TRUE(V == C.Value);
  }
}

TEST(VarRecTest, AskingForAnotherKindRaises) {
  const TVarRec Number(5);
  EXPECT_THROW(Number.VText(), EInvalidCast);
  // Accessors don't convert: a vtInteger value is refused even by the wider VInt64.
  EXPECT_THROW(Number.VInt64(), EInvalidCast);
  EXPECT_THROW(TVarRec("x").VInteger(), EInvalidCast);
  // A bare nullptr is tagged vtPointer, so asking for an object raises, while VPointer returns the
  // null.
  EXPECT_THROW(TVarRec(nullptr).VObject(), EInvalidCast);
  EXPECT_EQ(TVarRec(nullptr).VPointer(), nullptr);
}

TEST(VarRecTest, IndexOutsideTheArrayRaisesTheListError) {
  const ArrayOfConst Values = {1, 2, 3};
  // Three values make 0 to 2 valid. The message quotes the index asked for.
  ExpectRaises<EListError>([&] { Values[3]; }, "List index out of bounds (3)");
  EXPECT_THROW(Values[-1], EListError);
  const ArrayOfConst Empty = {};
  EXPECT_EQ(Empty.Count(), 0);
  // With -1, a loop from 0 to High runs zero times on an empty array.
  EXPECT_EQ(Empty.High(), -1);
}

}  // namespace
}  // namespace btrv::rtl
