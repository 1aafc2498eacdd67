// The tokenizer shared by both filter languages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filter/filter_tokenizer.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format_settings.h"

namespace btrv {
namespace {

struct Token {
  int Kind;
  std::string Text;
  bool operator==(const Token&) const = default;
};

void PrintTo(const Token& T, std::ostream* Out) {
  *Out << "{" << T.Kind << ", \"";
  for (char C : T.Text) {
    if (static_cast<unsigned char>(C) < 32)
      *Out << "\\x" << static_cast<int>(C);
    else
      *Out << C;
  }
  *Out << "\"}";
}

// Every token up to and including the first end-of-text token.
std::vector<Token> Tokens(const std::string& Text) {
  TdsFilterParser Parser(Text.c_str());
  std::vector<Token> Result;
  do {
    Parser.NextToken();
    Result.push_back({Parser.GetTokenKind(), Parser.GetTokenText()});
  } while (Parser.GetTokenKind() != tkEnd && Result.size() < 64);
  return Result;
}

const std::string kEq(1, '\1'), kGt(1, '\2'), kLt(1, '\3'), kNe(1, '\4'), kGe(1, '\5'),
    kLe(1, '\6');

struct TokenCase {
  const char* Text;
  std::vector<Token> Expected;
};

class TokenizerCases : public ::testing::TestWithParam<TokenCase> {};

TEST_P(TokenizerCases, ReadsTheTokens) {
  EXPECT_EQ(Tokens(GetParam().Text), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Tokens, TokenizerCases,
    ::testing::Values(
        // Names run over $ + - _ digits and letters; keywords and Booleans in any case.
        TokenCase{"A-1 Net+Tax $x _y9",
                  {{6, "A-1"}, {6, "Net+Tax"}, {6, "$x"}, {6, "_y9"}, {1, "_y9"}}},
        TokenCase{"and Or NOT true False",
                  {{2, "and"}, {2, "Or"}, {2, "NOT"}, {10, "TRUE"}, {10, "FALSE"}, {1, "FALSE"}}},
        TokenCase{"Andy Nothing", {{6, "Andy"}, {6, "Nothing"}, {1, "Nothing"}}},
        // The six operators become their codes; other runs stay as written.
        TokenCase{"= > < <> >= <=",
                  {{3, kEq}, {3, kGt}, {3, kLt}, {3, kNe}, {3, kGe}, {3, kLe}, {1, kLe}}},
        TokenCase{"== => >< <<>=", {{3, "=="}, {3, "=>"}, {3, "><"}, {3, "<<>="}, {1, "<<>="}}},
        TokenCase{"A>=5", {{6, "A"}, {3, kGe}, {8, "5"}, {1, "5"}}},
        // Numbers keep their signs; 1-2 is one token.
        TokenCase{"-12.5 +3 1-2", {{8, "-12.5"}, {8, "+3"}, {8, "1-2"}, {1, "1-2"}}},
        // Quoted constants keep every character between the quotes.
        TokenCase{"'it is' \"1/2/2000\" ''", {{7, "it is"}, {9, "1/2/2000"}, {7, ""}, {1, ""}}},
        // There is no escape: a constant ends at its next quote.
        TokenCase{"'O''Brien'", {{7, "O"}, {7, "Brien"}, {1, "Brien"}}},
        // Parentheses, other characters and the end keep the previous token text.
        TokenCase{"x ( ) . [", {{6, "x"}, {4, "x"}, {5, "x"}, {0, "x"}, {0, "x"}, {1, "x"}}},
        // Control characters are blanks; a character above 127 ends a name.
        TokenCase{"\t\r\nAb\xE9", {{6, "Ab"}, {0, "Ab"}, {1, "Ab"}}}, TokenCase{"", {{1, ""}}}));

TEST(Tokenizer, StaysOnTheEndOfText) {
  TdsFilterParser Parser("x");
  Parser.NextToken();
  for (int i = 0; i < 3; ++i) {
    Parser.NextToken();
    EXPECT_EQ(Parser.GetTokenKind(), tkEnd);
    EXPECT_EQ(*Parser.GetPosition(), '\0');
  }
}

TEST(Tokenizer, NumbersUseTheLocaleDecimalSeparator) {
  TFormatSettings Settings = TFormatSettings::Default();
  Settings.DecimalSeparator = ',';
  TFormatSettingsScope Scope(Settings);
  EXPECT_EQ(Tokens("1,5 1.5"),
            (std::vector<Token>{{8, "1,5"}, {8, "1"}, {0, "1"}, {8, "5"}, {1, "5"}}));
}

TEST(Tokenizer, RefusesAConstantWithoutItsClosingQuote) {
  struct Case {
    const char* Text;
    const char* Message;
  } Cases[] = {
      {"Name = 'Smi", "TdsFilterParser.NextToken: String constant 'Smi is not closed by '."},
      {"D > \"1/2/2000",
       "TdsFilterParser.NextToken: Date constant \"1/2/2000 is not closed by \"."},
  };
  for (const Case& C : Cases) {
    TdsFilterParser Parser(C.Text);
    Parser.NextToken();
    Parser.NextToken();
    try {
      Parser.NextToken();
      ADD_FAILURE() << C.Text << " was accepted";
    } catch (const rtl::Exception& E) {
      EXPECT_EQ(E.Message(), C.Message);
    }
  }
}

TEST(Tokenizer, ComparisonCodesAndTextsAreInverse) {
  for (char Code = opEqual; Code <= opLessEqual; ++Code)
    EXPECT_EQ(ComparisonCode(ComparisonText(Code)), Code);
  EXPECT_EQ(ComparisonCode("=="), 0);
  EXPECT_EQ(ComparisonText(7), "");
}

}  // namespace
}  // namespace btrv
