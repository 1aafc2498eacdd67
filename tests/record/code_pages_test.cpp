/*
 * Checks the tables of ten national letters kept for three code pages, and the converter that uses
 * them. A column stands for the same letter in each row, so ConvertSVN swaps a code for the one in
 * the same column of the target row. The converter picks no conversion, this one or the process
 * code pages by its settings, and a handler takes precedence over them. Its flag is true on the
 * way from user to file and false on the way back.
 */
#include "record/code_pages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/rtl/code_pages.h"
#include "platform/rtl/format_settings.h"

namespace btrv {
namespace {

// The letters of the table's columns, in UTF-8.
const char* const kLetters[10] = {"Č", "Ž", "Ć", "š", "č", "ž", "Đ", "đ", "ć", "Š"};

// Codes are given as numbers because many lie above 0x7F; in a string literal a hex escape would
// also swallow any hex digits after it.
std::string Chars(std::initializer_list<int> Codes) {
  std::string s;
  for (int c : Codes) s += static_cast<char>(c);
  return s;
}

TEST(SVNTable, RowsHoldTheTenLettersOfTheirCodePages) {
  for (int column = 0; column < 10; ++column) {
    const std::string in852(1, static_cast<char>(SVNRow(cp852)[column]));
    const std::string in1250(1, static_cast<char>(SVNRow(cp1250)[column]));
    EXPECT_EQ(CodePageToUtf8(in852, 852), kLetters[column]) << "column " << column;
    EXPECT_EQ(CodePageToUtf8(in1250, 1250), kLetters[column]) << "column " << column;
  }
  // Code page 437 has none of these letters, so ASCII signs take their places: '^' stands in the
  // column of Č.
  EXPECT_EQ(SVNRow(cp437), (TSVNRow{'^', '@', ']', '{', '~', '`', '\\', '|', '}', '['}));
}

TEST(SVNTable, SetsHoldExactlyTheRowCodes) {
  for (TCodePage page : {cp437, cp852, cp1250}) {
    const TSVNRow& row = SVNRow(page);
    // All 256 codes are tried, so a code too many in the set fails as surely as a missing one.
    for (int c = 0; c < 256; ++c) {
      const bool inRow = std::find(row.begin(), row.end(), c) != row.end();
      EXPECT_EQ(SVNRowSet(page).Contains(static_cast<uint8_t>(c)), inRow)
          << "page " << int{page} << " code " << c;
    }
  }
}

TEST(ConvertSVN, MapsColumnsAndKeepsOtherCharacters) {
  const TCodePage pages[] = {cp437, cp852, cp1250};
  // Nine pairs, among them each page to itself, which must leave the text as it was.
  for (TCodePage from : pages) {
    for (TCodePage to : pages) {
      const TSVNRow& source = SVNRow(from);
      const std::string text(source.begin(), source.end());
      const std::string converted = ConvertSVN("a" + text + "z", from, to);
      const TSVNRow& target = SVNRow(to);
      EXPECT_EQ(converted, "a" + std::string(target.begin(), target.end()) + "z");
    }
  }
  // A character of another row is not touched: 0xC8 is a letter of cp1250, not of cp852.
  EXPECT_EQ(ConvertSVN(Chars({0xC8, 0x41}), cp852, cp437), Chars({0xC8, 0x41}));
}

class ConverterTest : public ::testing::Test {
 protected:
  TCodePageConverter converter_;
};

TEST_F(ConverterTest, NoConversionByDefault) {
  // 0x5E belongs to the cp437 row and 0xC8 to the cp1250 row, so a conversion either way would
  // change one of them.
  EXPECT_EQ(converter_.DoConvertCP(true, Chars({0x5E, 0xC8})), Chars({0x5E, 0xC8}));
}

TEST_F(ConverterTest, NationalConversionDirection) {
  converter_.ConvertStrings = csConvertSVN;
  converter_.CPData = cp437;
  converter_.CPPresentation = cp1250;
  const std::string file = Chars({0x5E, 0x65, 0x76, 0x61, 0x70, 0x69});
  const std::string user = Chars({0xC8, 0x65, 0x76, 0x61, 0x70, 0x69});
  // 0x5E and 0xC8 share the first column; the plain letters after them are in neither row and pass
  // through.
  EXPECT_EQ(converter_.DoConvertCP(false, file), user);
  EXPECT_EQ(converter_.DoConvertCP(true, user), file);
  converter_.CPPresentation = cp437;
  EXPECT_EQ(converter_.DoConvertCP(false, file), file);
}

TEST_F(ConverterTest, HandlerDecidesButNeverSeesAnEmptyText) {
  TObject sender;
  std::vector<std::string> calls;
  converter_.Sender = &sender;
  // The handler is called even with conversion switched off, and its result is taken as it is.
  converter_.ConvertStrings = csNoConvert;
  converter_.OnConvertCP = [&](TObject* Sender, bool ToOEM, const std::string& S) {
    EXPECT_EQ(Sender, &sender);
    calls.push_back((ToOEM ? "to:" : "from:") + S);
    return std::string("X");
  };
  EXPECT_EQ(converter_.DoConvertCP(true, "ab"), "X");
  EXPECT_EQ(converter_.DoConvertCP(false, ""), "");
  // With the national conversion on, the handler replaces it: it gets the original text, and "X"
  // comes back.
  converter_.ConvertStrings = csConvertSVN;
  converter_.CPPresentation = cp1250;
  EXPECT_EQ(converter_.DoConvertCP(false, "cd"), "X");
  // The empty text is missing from the log, as it was returned without a call.
  EXPECT_EQ(calls, (std::vector<std::string>{"to:ab", "from:cd"}));
}

TEST_F(ConverterTest, OemConversionUsesTheProcessCodePages) {
  TFormatSettings settings = FormatSettings();
  settings.AnsiCodePage = 1250;
  settings.OemCodePage = 852;
  // This mode takes both page numbers from the format settings, not from CPData and
  // CPPresentation, so the scope must last through the conversions below.
  TFormatSettingsScope scope(settings);
  converter_.ConvertStrings = csConvertOEM;
  // C with caron: 0xC8 in 1250, 0xAC in 852.
  EXPECT_EQ(converter_.DoConvertCP(true, Chars({0x41, 0xC8})), Chars({0x41, 0xAC}));
  EXPECT_EQ(converter_.DoConvertCP(false, Chars({0x41, 0xAC})), Chars({0x41, 0xC8}));
  // The result ends at the first zero byte.
  EXPECT_EQ(converter_.DoConvertCP(true, std::string("ab\0cd", 5)), "ab");
}

}  // namespace
}  // namespace btrv
