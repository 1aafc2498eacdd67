/*
 * Checks text functions that fall into two families. The plain ones know case only for ASCII
 * letters and order by byte value, while the Ansi ones follow the code page and locale in the
 * current format settings. Tests that depend on a locale install it through a scope object before
 * calling anything. Characters outside ASCII are written as byte escapes, since the functions work
 * on single-byte text.
 */
#include "platform/rtl/text.h"

#include <gtest/gtest.h>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/format_settings.h"
#include "tests/platform/rtl/expect_raises.h"

namespace btrv::rtl {
namespace {

using testing_support::ExpectRaises;

// Starts from the default settings and changes only the two fields that steer case mapping and
// collation.
TFormatSettings WithPage(int AnsiCodePage, const char* Locale) {
  TFormatSettings F = TFormatSettings::Default();
  F.AnsiCodePage = AnsiCodePage;
  F.Locale = Locale;
  return F;
}

TEST(TextTest, AnsiCaseMappingFollowsTheCodePageAndKeepsLengths) {
  {
    TFormatSettingsScope Scope(WithPage(1252, "en_US"));
    // a-umlaut, sharp s (no one-character capital), y-diaeresis (capital at 0x9F).
    EXPECT_EQ(AnsiUpperCase("\xE4x \xDF \xFF"), "\xC4X \xDF \x9F");
    // Case pairs have no fixed distance: 0xE4 and 0xC4 differ by 0x20, 0xFF and 0x9F by 0x60.
    // Flipping one bit, as for ASCII, would fail here.
    EXPECT_EQ(AnsiLowerCase("\xC4X \x9F"), "\xE4x \xFF");
  }
  {
    TFormatSettingsScope Scope(WithPage(1250, "sl_SI"));
    // c, s, z with caron: 0xE8 0x9A 0x9E -> 0xC8 0x8A 0x8E.
    EXPECT_EQ(AnsiUpperCase("\xE8\x9A\x9E"), "\xC8\x8A\x8E");
    EXPECT_EQ(AnsiLowerCase("\xC8\x8A\x8E"), "\xE8\x9A\x9E");
  }
  // The literal is split because a hex escape takes every hex digit that follows, so "bc" would
  // otherwise become part of the escape.
  EXPECT_EQ(UpperCase("\xE4"
                      "bc"),
            "\xE4"
            "BC")
      << "the ASCII family leaves other bytes";
  EXPECT_EQ(LowerCase("ABC\xC4"), "abc\xC4");
}

TEST(TextTest, AnsiComparisonIsLocaleAware) {
  TFormatSettingsScope Scope(WithPage(1252, "en_US"));
  EXPECT_LT(AnsiCompareStr("a", "B"), 0);
  // By byte value 'a' (0x61) comes after 'B' (0x42), the opposite of the locale order above.
  EXPECT_GT(CompareStr("a", "B"), 0) << "byte order differs";
  // Case decides only between otherwise equal letters, with lower case first. The next check shows
  // that the letter itself outranks case.
  EXPECT_LT(AnsiCompareStr("a", "A"), 0);
  EXPECT_LT(AnsiCompareStr("A", "b"), 0);
  EXPECT_EQ(AnsiCompareText("abc", "ABC"), 0);
  EXPECT_NE(AnsiCompareText("\xE9", "e"), 0) << "accents still count";
  EXPECT_LT(AnsiCompareStr("e", "\xE9"), 0);
  EXPECT_LT(AnsiCompareStr("\xE9", "f"), 0);
  // Sharp s stands unchanged on both sides, since it has no capital of one byte.
  EXPECT_TRUE(
      AnsiSameText("Stra\xDF"
                   "e",
                   "STRA\xDF"
                   "E"));
  EXPECT_FALSE(AnsiSameStr("abc", "abC"));
  EXPECT_TRUE(AnsiSameStr("", ""));
  EXPECT_LT(AnsiCompareStr("", "a"), 0);
}

TEST(TextTest, CollationDependsOnTheLocale) {
  // c-caron "\xE8" in 1250: a letter of its own after c in Slovenian, an accented c in
  // English.
  {
    TFormatSettingsScope Scope(WithPage(1250, "en_US"));
    // In English the accent is only a tie-breaker, so the second letters decide: a before z. In
    // Slovenian the first letters already differ, and the result turns round.
    EXPECT_LT(AnsiCompareStr("\xE8"
                             "a",
                             "cz"),
              0);
  }
  {
    TFormatSettingsScope Scope(WithPage(1250, "sl_SI"));
    EXPECT_GT(AnsiCompareStr("\xE8"
                             "a",
                             "cz"),
              0);
    // The separate letter still sorts before d.
    EXPECT_LT(AnsiCompareStr("\xE8", "d"), 0);
    EXPECT_EQ(AnsiCompareText("\xE8"
                              "A",
                              "\xC8"
                              "a"),
              0);
  }
}

TEST(TextTest, OrdinalFamily) {
  // Pins the exact value -1, while the neighbouring checks look only at the sign.
  EXPECT_EQ(CompareStr("abc", "abd"), -1);
  EXPECT_LT(CompareStr("ab", "abc"), 0);
  EXPECT_GT(CompareStr("\xE4", "a"), 0) << "bytes compare unsigned";
  EXPECT_EQ(CompareText("abc", "ABC"), 0);
  EXPECT_LT(CompareText("abc", "ABD"), 0);
  EXPECT_TRUE(SameText("Hello", "HELLO"));
  // These two bytes are a case pair in code page 1252, but the ordinal functions fold ASCII
  // letters only.
  EXPECT_FALSE(SameText("\xE4", "\xC4"));
  EXPECT_FALSE(SameText("a", "ab"));
}

TEST(TextTest, TrimRemovesBlanksAndControlCharacters) {
  // Columns are the input, then the results of Trim, TrimLeft and TrimRight.
  const std::tuple<const char*, const char*, const char*, const char*> Cases[] = {
      {"  a b \t\n", "a b", "a b \t\n", "  a b"},
      {"\x01x\x1F", "x", "x\x1F", "\x01x"},
      {"", "", "", ""},
      {"   ", "", "", ""},
      {"\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0"},  // no-break space is not trimmed
  };
  for (const auto& [In, Both, Left, Right] : Cases) {
    EXPECT_EQ(Trim(In), Both);
    EXPECT_EQ(TrimLeft(In), Left);
    EXPECT_EQ(TrimRight(In), Right);
  }
}

TEST(TextTest, QuotingDoublesTheQuoteAndReadsItBack) {
  EXPECT_EQ(QuotedStr("it's"), "'it''s'");
  EXPECT_EQ(QuotedStr(""), "''");
  EXPECT_EQ(AnsiQuotedStr("a\"b", '"'), "\"a\"\"b\"");
  const char* Texts[] = {"", "plain", "it's", "''", "a'b'c'"};
  // Round trip with quotes at the start, the end and side by side. The text of two quotes becomes
  // six: each doubled, plus the outer pair.
  for (const char* T : Texts) EXPECT_EQ(AnsiDequotedStr(QuotedStr(T), '\''), T);
  // Reading is lenient: a missing closing quote is accepted, text after the closing quote is
  // dropped, and text without an opening quote comes back unchanged.
  EXPECT_EQ(AnsiDequotedStr("'unclosed", '\''), "unclosed");
  EXPECT_EQ(AnsiDequotedStr("'a'rest", '\''), "a");
  EXPECT_EQ(AnsiDequotedStr("bare", '\''), "bare");
}

TEST(TextTest, StringReplaceFlags) {
  TFormatSettingsScope Scope(WithPage(1252, "en_US"));
  // Without rfReplaceAll only the first match changes. The search resumes after each match, so
  // "aaa" gives "ba", and inserted text isn't searched again, so "xx" stops at four characters. An
  // empty pattern matches nothing. The last row needs the code page installed above to see 0xC4
  // and 0xE4 as one letter.
  const std::tuple<const char*, const char*, const char*, TReplaceFlags, const char*> Cases[] = {
      {"aXbXc", "X", "-", rfReplaceAll, "a-b-c"},
      {"aXbXc", "X", "-", 0, "a-bXc"},
      {"Hello hello", "HELLO", "bye", rfReplaceAll | rfIgnoreCase, "bye bye"},
      {"Hello hello", "HELLO", "bye", rfReplaceAll, "Hello hello"},
      {"aaa", "aa", "b", rfReplaceAll, "ba"},
      {"abc", "", "x", rfReplaceAll, "abc"},
      {"abc", "b", "", rfReplaceAll, "ac"},
      {"xx", "x", "xx", rfReplaceAll, "xxxx"},
      {"\xC4"
       "BC",
       "\xE4", "x", rfIgnoreCase, "xBC"},
  };
  for (const auto& [S, Old, New, Flags, Expected] : Cases)
    EXPECT_EQ(StringReplace(S, Old, New, Flags), Expected) << S << " " << Old;
}

TEST(TextTest, PosAndCopyCountFromOne) {
  EXPECT_EQ(Pos("b", "abc"), 2);
  EXPECT_EQ(Pos("z", "abc"), 0);
  EXPECT_EQ(Pos("", "abc"), 0);
  EXPECT_EQ(Copy("abcdef", 2, 3), "bcd");
  // A start of 0 is treated as 1 and the count isn't shortened, so two characters come back.
  // Counts past the end are cut, and a start past the end or a negative count gives empty text.
  EXPECT_EQ(Copy("abc", 0, 2), "ab");
  EXPECT_EQ(Copy("abc", 3, 10), "c");
  EXPECT_EQ(Copy("abc", 4, 1), "");
  EXPECT_EQ(Copy("abc", 1, -1), "");
}

TEST(TextTest, BooleansAsText) {
  // Besides the two words, numeric text is accepted and anything but zero means true, even the
  // fraction 2.5.
  const std::pair<const char*, bool> Good[] = {{"true", true}, {"FALSE", false}, {"1", true},
                                               {"0", false},   {"-1", true},     {"2.5", true}};
  for (const auto& [Text, Value] : Good) EXPECT_EQ(StrToBool(Text), Value) << Text;
  ExpectRaises<EConvertError>([&] { StrToBool("yes"); }, "'yes' is not a valid boolean value");
  // The default form is a number, with -1 for true. The second argument asks for words.
  EXPECT_EQ(BoolToStr(true), "-1");
  EXPECT_EQ(BoolToStr(false), "0");
  EXPECT_EQ(BoolToStr(true, true), "True");
}

}  // namespace
}  // namespace btrv::rtl
