// One term of the engine's extended filter, byte for byte: the stored form of every
// data type, the string rules, the comparison flags, and the constants refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "filter/extended_buffer.h"
#include "filter/filter_tokenizer.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/exceptions.h"
#include "schema/btrv_fields.h"

namespace btrv {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Tests fill this by position, so {false, true, false} means NoPartialCompare alone; a reordered
// member would silently change what they check.
struct Options {
  bool CaseInsensitive = false;
  bool NoPartialCompare = false;
  bool Alternate = false;
};

// The identity conversion keeps a constant's bytes as written, so expected terms can be spelled
// with the same text.
const TConvertCPEvent kSameText = [](TObject*, bool, const std::string& S) { return S; };

// The bytes of one term on a field of Type (Size, at Offset 4) comparing with Value.
Bytes TermOf(TBTRVDataType Type, std::uint16_t Size, const char* Op, const Variant& Value,
             Options Opt = {}, std::uint8_t Connector = 0, std::uint8_t Decimals = 0,
             const TConvertCPEvent& Convert = kSameText) {
  TBTRVFields Fields(nullptr);
  TBTRVField& Field = *Fields.Add("F", Type, Size, 4);
  Field.SetDecimals(Decimals);
  const extended_buffer::TermContext Context{Field, Opt.CaseInsensitive, Opt.NoPartialCompare,
                                             Opt.Alternate, Convert};
  // The buffer starts as 0xEE rather than zero, so a padding byte that EncodeTerm counts but does
  // not write shows up as a mismatch instead of passing for a zero.
  Bytes Out(extended_buffer::MaxTermSize(Field), 0xEE);
  // A zero from ComparisonCode marks an operator it does not know; its first character then goes
  // in raw, so "==" is encoded as '=' and not as 1.
  const char Code = ComparisonCode(Op);
  const std::size_t Used =
      extended_buffer::EncodeTerm(Context, Code ? Code : Op[0], Value, Connector, Out.data());
  Out.resize(Used);
  return Out;
}

// A constant that is wrongly accepted yields "(no error)", so the failure prints as a plain
// difference of texts. Only Exception is caught; any other type escapes to the test runner.
std::string ErrorOf(TBTRVDataType Type, std::uint16_t Size, const Variant& Value,
                    std::uint8_t Decimals = 0, const TConvertCPEvent& Convert = kSameText) {
  try {
    TermOf(Type, Size, "=", Value, {}, 0, Decimals, Convert);
  } catch (const Exception& E) {
    return E.Message();
  }
  return "(no error)";
}

// Term header: type, length, offset, comparison, connector.
Bytes Head(std::uint8_t Type, std::uint16_t Length, std::uint16_t Offset, std::uint8_t Compare,
           std::uint8_t Connector = 0) {
  // The header is seven bytes, with Length and Offset low byte first: a length of 8 at offset 4
  // gives 8, 0, 4, 0 after the type.
  return {Type,
          static_cast<std::uint8_t>(Length),
          static_cast<std::uint8_t>(Length >> 8),
          static_cast<std::uint8_t>(Offset),
          static_cast<std::uint8_t>(Offset >> 8),
          Compare,
          Connector};
}

Bytes operator+(Bytes A, const Bytes& B) {
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

// Neither a length byte nor a terminator is added; each expectation spells out its own padding.
Bytes Text(const std::string& S) {
  return Bytes(S.begin(), S.end());
}

// Width must not exceed 8, since a shift by 64 bits or more is undefined. Negative values come in
// as two's complement, so their high bytes are 0xFF.
Bytes LittleEndian(std::uint64_t V, int Width) {
  Bytes B;
  for (int i = 0; i < Width; ++i) B.push_back(static_cast<std::uint8_t>(V >> (8 * i)));
  return B;
}

TEST(ExtendedTerm, StringRulesWithPartialCompare) {
  // Only the part before the first wildcard is compared; leading "?" move it right.
  EXPECT_EQ(TermOf(btString, 20, "=", "Sm*"), Head(0, 2, 4, 1) + Text("Sm"));
  // Two leading "?" move the offset from 4 to 6, and the length counts only "ab".
  EXPECT_EQ(TermOf(btString, 20, "=", "??ab*"), Head(0, 2, 6, 1) + Text("ab"));
  EXPECT_EQ(TermOf(btString, 20, "=", "a?*"), Head(0, 1, 4, 1) + Text("a"));
  // What follows the inner "?" is not sent, so this term also admits texts such as "Sam"; it is
  // wider than the filter it comes from.
  EXPECT_EQ(TermOf(btString, 20, "=", "S?ith"), Head(0, 1, 4, 1) + Text("S"));
  // Nothing left: a term every record passes.
  EXPECT_EQ(TermOf(btString, 20, "=", "*"), Head(0, 1, 4, 5) + Bytes({0}));
  EXPECT_EQ(TermOf(btString, 20, "<>", ""), Head(0, 1, 4, 5) + Bytes({0}));
  // The offset still moves past the three "?", from 4 to 7, though the term has become one that
  // passes everything.
  EXPECT_EQ(TermOf(btString, 20, "<", "???"), Head(0, 1, 7, 5) + Bytes({0}));
  // A "<" bound before a "*" admits what starts with it; ">" stays strict.
  EXPECT_EQ(TermOf(btString, 20, "<", "ab*"), Head(0, 2, 4, 6) + Text("ab"));
  // Code 2 stays, while "<" on the same constant turned from 3 into 6: "abc" equals the bound in
  // its first two bytes, and a strict "<" would drop it.
  EXPECT_EQ(TermOf(btString, 20, ">", "ab*"), Head(0, 2, 4, 2) + Text("ab"));
  EXPECT_EQ(TermOf(btString, 20, "<", "a?c"), Head(0, 1, 4, 3) + Text("a"));
  // Without wildcards the whole field is compared, padded as stored.
  EXPECT_EQ(TermOf(btString, 8, "=", "Smith"), Head(0, 8, 4, 1) + Text("Smith   "));
  EXPECT_EQ(TermOf(btZString, 8, "=", "Smith"),
            Head(11, 8, 4, 1) + Text("Smith") + Bytes({0, 0, 0}));
  // The wildcard also changes the type from 11 to 0, because only a run of characters is compared
  // and not a whole zero-terminated field.
  EXPECT_EQ(TermOf(btZString, 8, ">=", "Sm*"), Head(0, 2, 4, 5) + Text("Sm"));
  // A constant longer than the field is cut to it.
  EXPECT_EQ(TermOf(btString, 3, "=", "abcdef"), Head(0, 3, 4, 1) + Text("abc"));
}

TEST(ExtendedTerm, LStringKeepsItsLengthByteUnlessAWildcardShortensIt) {
  // The eight bytes are one for the length, five characters and two zeros. A whole-field
  // comparison includes the length byte, so it must hold the real text length.
  EXPECT_EQ(TermOf(btLString, 8, "=", "Smith"),
            Head(10, 8, 4, 1) + Bytes({5}) + Text("Smith") + Bytes({0, 0}));
  // One of the four bytes is the length, which leaves room for three characters; the length byte
  // is that of the cut text, 3 and not 6.
  EXPECT_EQ(TermOf(btLString, 4, "=", "abcdef"), Head(10, 4, 4, 1) + Bytes({3}) + Text("abc"));
  // With a wildcard the characters are compared after the length byte.
  EXPECT_EQ(TermOf(btLString, 8, "=", "Sm*"), Head(0, 2, 5, 1) + Text("Sm"));
  // Offset 6 is the field's 4, plus one for the length byte, plus one for the leading "?".
  EXPECT_EQ(TermOf(btLString, 8, "=", "?m*"), Head(0, 1, 6, 1) + Text("m"));
  EXPECT_EQ(TermOf(btLString, 8, "=", "Smith??"), Head(0, 5, 5, 1) + Text("Smith"));
}

TEST(ExtendedTerm, NoPartialCompareTakesWildcardsLiterally) {
  const Options Literal{false, true, false};
  EXPECT_EQ(TermOf(btString, 5, "=", "S?ith", Literal), Head(0, 5, 4, 1) + Text("S?ith"));
  // With the "*" taken as a character, "<" keeps its strict code 3 and the constant is padded with
  // a blank to the field's size.
  EXPECT_EQ(TermOf(btString, 4, "<", "ab*", Literal), Head(0, 4, 4, 3) + Text("ab* "));
  EXPECT_EQ(TermOf(btLString, 6, "=", "Sm*", Literal),
            Head(10, 6, 4, 1) + Bytes({3}) + Text("Sm*") + Bytes({0, 0}));
  EXPECT_EQ(TermOf(btZString, 4, "=", "?", Literal),
            Head(11, 4, 4, 1) + Text("?") + Bytes({0, 0, 0}));
}

TEST(ExtendedTerm, ComparisonFlags) {
  const Options Insensitive{true, false, false}, Alternate{false, false, true},
      Both{true, false, true};
  EXPECT_EQ(TermOf(btString, 20, "=", "Sm*", Insensitive), Head(0, 2, 4, 1 + 128) + Text("Sm"));
  EXPECT_EQ(TermOf(btString, 2, "=", "ab", Alternate), Head(0, 2, 4, 1 + 32) + Text("ab"));
  // The flags are added to the comparison after "<" has been widened for the "*": 6 + 128 + 32.
  EXPECT_EQ(TermOf(btZString, 4, "<", "ab*", Both), Head(0, 2, 4, 6 + 128 + 32) + Text("ab"));
  EXPECT_EQ(TermOf(btString, 20, ">", "*", Both), Head(0, 1, 4, 5) + Bytes({0}))
      << "pass-all drops flags";
  EXPECT_EQ(TermOf(btInteger, 4, "=", 1, Insensitive), Head(1, 4, 4, 1) + LittleEndian(1, 4))
      << "a number is never compared without case";
  // Of the two flags only the 128 for ignoring case is dropped on a number; the 32 remains.
  EXPECT_EQ(TermOf(btInteger, 4, ">", 1, Both), Head(1, 4, 4, 2 + 32) + LittleEndian(1, 4));
  // A connector and an operator outside the six pass through.
  EXPECT_EQ(TermOf(btInteger, 4, "==", 1, {}, 2), Head(1, 4, 4, '=', 2) + LittleEndian(1, 4));
}

TEST(ExtendedTerm, NumbersInTheirStoredForms) {
  EXPECT_EQ(TermOf(btInteger, 4, "=", 258), Head(1, 4, 4, 1) + Bytes({2, 1, 0, 0}));
  EXPECT_EQ(TermOf(btInteger, 4, "=", -1), Head(1, 4, 4, 1) + Bytes({0xFF, 0xFF, 0xFF, 0xFF}));
  // A floating-point constant is accepted when it is whole; 2.5 on the same type is refused in the
  // last test.
  EXPECT_EQ(TermOf(btInteger, 4, "=", 2.0), Head(1, 4, 4, 1) + Bytes({2, 0, 0, 0}));
  EXPECT_EQ(TermOf(btInteger, 4, "=", "12"), Head(1, 4, 4, 1) + Bytes({12, 0, 0, 0}));
  EXPECT_EQ(TermOf(btSmallInt, 2, "=", -2), Head(1, 2, 4, 1) + Bytes({0xFE, 0xFF}));
  // Terms are ordered with their values' signedness, whatever the index key type.
  EXPECT_EQ(TermOf(btTinyInt, 1, "=", 255), Head(14, 1, 4, 1) + Bytes({0xFF}));
  EXPECT_EQ(TermOf(btWord, 2, "=", 65535), Head(14, 2, 4, 1) + Bytes({0xFF, 0xFF}));
  EXPECT_EQ(TermOf(btCardinal, 4, "=", int64_t{4294967295}),
            Head(14, 4, 4, 1) + Bytes({0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(TermOf(btAutoInc, 4, "=", 5), Head(15, 4, 4, 1) + Bytes({5, 0, 0, 0}));
  EXPECT_EQ(TermOf(btAutoIncSmall, 2, "=", 65535), Head(14, 2, 4, 1) + Bytes({0xFF, 0xFF}));
  EXPECT_EQ(TermOf(btByte, 1, "=", 200), Head(14, 1, 4, 1) + Bytes({200}));
  // This value is 2 to the power 53 plus 1, which a double cannot hold, so a detour through
  // floating point would change the last byte.
  EXPECT_EQ(TermOf(btInt64, 8, "=", int64_t{9007199254740993}),
            Head(1, 8, 4, 1) + LittleEndian(9007199254740993ull, 8));
  EXPECT_EQ(TermOf(btInt64, 8, "=", -2), Head(1, 8, 4, 1) + LittleEndian(~std::uint64_t{1}, 8));
  EXPECT_EQ(TermOf(btSingle, 4, "=", 1.5), Head(2, 4, 4, 1) + Bytes({0, 0, 0xC0, 0x3F}));
  EXPECT_EQ(TermOf(btDouble, 8, "=", 1.5),
            Head(2, 8, 4, 1) + Bytes({0, 0, 0, 0, 0, 0, 0xF8, 0x3F}));
  // Currency is stored as a whole number of ten-thousandths, so 1.2345 becomes 12345 and -1
  // becomes -10000.
  EXPECT_EQ(TermOf(btCurrency, 8, "=", 1.2345), Head(19, 8, 4, 1) + LittleEndian(12345, 8));
  EXPECT_EQ(TermOf(btCurrency, 8, "=", -1),
            Head(19, 8, 4, 1) + LittleEndian(static_cast<std::uint64_t>(-10000), 8));
  // Three bytes hold five digits and a sign nibble. With two decimals 12.34 is 01234 followed by
  // F, and -1.5 is 00150 followed by D.
  EXPECT_EQ(TermOf(btBCD, 3, "=", 12.34, {}, 0, 2), Head(5, 3, 4, 1) + Bytes({0x01, 0x23, 0x4F}));
  EXPECT_EQ(TermOf(btBCD, 3, "=", -1.5, {}, 0, 2), Head(5, 3, 4, 1) + Bytes({0x00, 0x15, 0x0D}));
  EXPECT_EQ(TermOf(btBCD, 4, "=", 1, {}, 0, 6), Head(5, 4, 4, 1) + Bytes({0x10, 0x00, 0x00, 0x0F}));
}

TEST(ExtendedTerm, BooleansAreComparedWithZero) {
  // value 0; the comparison says whether the field is to be True (<>), False (=), either
  // (>=) or neither (<). Only the first byte, which a Boolean is read from, is compared.
  struct Case {
    const char* Op;
    bool Constant;
    std::uint8_t Compare;
  } Cases[] = {
      {"=", true, 4},  {"=", false, 1},  {"<>", true, 1}, {"<>", false, 4},
      {">", true, 3},  {">", false, 4},  {"<", true, 1},  {"<", false, 3},
      {">=", true, 4}, {">=", false, 5}, {"<=", true, 5}, {"<=", false, 1},
  };
  // Each row follows from False being below True: nothing is greater than True, so "> True" gives
  // 3, while "<= True" admits both and gives 5.
  for (const Case& C : Cases) {
    EXPECT_EQ(TermOf(btSmallBool, 1, C.Op, C.Constant ? 1 : 0),
              Head(7, 1, 4, C.Compare) + Bytes({0}))
        << C.Op << " " << C.Constant;
    EXPECT_EQ(TermOf(btLongBool, 2, C.Op, C.Constant), Head(7, 1, 4, C.Compare) + Bytes({0}));
  }
  // A constant of -1 counts as True just as 1 does, and the 32 flag is kept on the rewritten
  // comparison.
  EXPECT_EQ(TermOf(btSmallBool, 1, "=", -1, {false, false, true}),
            Head(7, 1, 4, 4 + 32) + Bytes({0}));
  // An operator outside the six is not rewritten against zero, so the constant itself is sent over
  // the field's full two bytes.
  EXPECT_EQ(TermOf(btLongBool, 2, "==", 1), Head(7, 2, 4, '=') + Bytes({1, 0}));
}

TEST(ExtendedTerm, DatesTimesAndTimeStamps) {
  // The order is day, month, then the year low byte first: 2000 is 0x07D0.
  EXPECT_EQ(TermOf(btDate, 4, "=", EncodeDate(2000, 1, 2)),
            Head(3, 4, 4, 1) + Bytes({2, 1, 0xD0, 0x07}));
  // The first byte holds hundredths of a second, so 250 milliseconds become 25.
  EXPECT_EQ(TermOf(btTime, 4, "=", EncodeTime(10, 30, 15, 250)),
            Head(4, 4, 4, 1) + Bytes({25, 15, 30, 10}));
  // Day number of 2000-01-02 counted from 0001-01-01 as 1, in milliseconds, less one day
  // and two hours, in units of 100 ns.
  const std::uint64_t Count =
      ((693594ull + 36527) * 86400000ull + 3600000ull - 93600000ull) * 10000ull;
  // In Count, 693594 + 36527 gives day 730121, 3600000 is the one o'clock, and 93600000 is the 26
  // hours taken off.
  EXPECT_EQ(TermOf(btTimeStamp, 8, "=", TDateTime(EncodeDate(2000, 1, 2) + EncodeTime(1, 0, 0, 0))),
            Head(20, 8, 4, 1) + LittleEndian(Count, 8));
}

TEST(ExtendedTerm, StringConstantsPassTheConversionHandler) {
  std::vector<std::pair<TObject*, bool>> Calls;
  const TConvertCPEvent Upper = [&](TObject* Sender, bool ToOEM, const std::string& S) {
    Calls.emplace_back(Sender, ToOEM);
    std::string R = S;
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // characters above 127 can be where char is signed.
    for (char& C : R) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
    return R;
  };
  EXPECT_EQ(TermOf(btString, 4, "=", "ab*", {}, 0, 0, Upper), Head(0, 2, 4, 1) + Text("AB"));
  // This must stop the test on failure, since the next line reads Calls[0].
  ASSERT_EQ(Calls.size(), 1u);
  EXPECT_EQ(Calls[0], std::make_pair(static_cast<TObject*>(nullptr), true));
  EXPECT_EQ(ErrorOf(btString, 4, "x", 0, TConvertCPEvent{}),
            "TExtendedFilter: no code-page conversion handler");
}

TEST(ExtendedTerm, RefusesWhatTheEngineCannotCompareOrTheFieldCannotHold) {
  for (TBTRVDataType Type : {btReal48, btBit, btBLOB, btMemo})
    EXPECT_EQ(ErrorOf(Type, 0, 1), "Cannot filter by Real48, Bit, BLOB or Memo") << int(Type);
  // Each value lies just past what its field can hold. 1000 with two decimals needs six digits
  // where three packed bytes give five; 1.23456 has a fifth decimal; a date with half a day
  // carries a time, a time with a date carries a day, and 5 milliseconds are not a whole
  // hundredth.
  struct Case {
    TBTRVDataType Type;
    std::uint16_t Size;
    Variant Value;
    std::uint8_t Decimals;
  } Cases[] = {
      {btTinyInt, 1, 256, 0},
      {btByte, 1, -1, 0},
      {btSmallInt, 2, 32768, 0},
      {btWord, 2, -1, 0},
      {btAutoIncSmall, 2, 65536, 0},
      {btInteger, 4, int64_t{2147483648}, 0},
      {btCardinal, 4, int64_t{4294967296}, 0},
      {btInteger, 4, 2.5, 0},
      {btInt64, 8, 1e19, 0},
      {btSingle, 4, 1e39, 0},
      {btCurrency, 8, 1.23456, 0},
      {btBCD, 3, 1.234, 2},
      {btBCD, 3, 1000, 2},
      {btDate, 4, TDateTime(EncodeDate(2000, 1, 2) + 0.5), 0},
      {btTime, 4, TDateTime(EncodeDate(2000, 1, 2) + 0.5), 0},
      {btTime, 4, EncodeTime(10, 0, 0, 5), 0},
  };
  for (const Case& C : Cases)
    EXPECT_EQ(ErrorOf(C.Type, C.Size, C.Value, C.Decimals),
              "Field 'F' cannot hold the filter value " + VarToStr(C.Value) + ".")
        << int(C.Type);
  EXPECT_EQ(ErrorOf(btString, 0, "x"), "Cannot filter by field 'F': it has no bytes (Size 0).");
  // Text that is not a number fails in the variant conversion, whose own message comes through
  // instead of the one naming the field; "12" on the same type converts.
  EXPECT_EQ(ErrorOf(btInteger, 4, "abc"),
            "Could not convert variant of type (String) into type (Double)");
}

}  // namespace
}  // namespace btrv
