/*
 * Splits a filter text into tokens on demand. NextToken skips blanks and picks a reader from the
 * first character; the reader moves position_ past the token and sets the kind and, for tokens
 * that carry text, token_text_. Both are overwritten by later calls, so a caller must use or copy
 * them before reading on. Operator runs pass through the table that also turns codes back into
 * text.
 */
#include "filter/filter_tokenizer.h"

#include <array>
#include <string_view>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/text.h"

namespace btrv {

namespace {

// Operator texts in code order: the text of code n is kOperatorTexts[n - 1].
constexpr std::array<std::string_view, 6> kOperatorTexts = {"=", ">", "<", "<>", ">=", "<="};

bool IsAsciiLetter(char C) {
  return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z');
}
bool IsDigit(char C) {
  return C >= '0' && C <= '9';
}
bool StartsName(char C) {
  return C == '$' || C == '_' || IsAsciiLetter(C);
}
// Signs continue a name, so A-1 is one name, while A=1 splits at the equals sign.
bool ContinuesName(char C) {
  return C == '$' || C == '+' || C == '-' || C == '_' || IsDigit(C) || IsAsciiLetter(C);
}
bool IsOperatorChar(char C) {
  return C == '<' || C == '=' || C == '>';
}
// Code 0 is excluded so that SkipBlanks stops at the terminator.
bool IsBlank(char C) {
  auto Code = static_cast<unsigned char>(C);
  return Code >= 1 && Code <= 32;
}

}  // namespace

char ComparisonCode(const std::string& OperatorText) {
  for (std::size_t i = 0; i < kOperatorTexts.size(); ++i)
    if (kOperatorTexts[i] == OperatorText) return static_cast<char>(i + 1);
  return 0;
}

std::string ComparisonText(char Code) {
  // The range check keeps the index within the table: code 5 reads entry 4, ">=", while code 0
  // would index before the start.
  if (Code < opEqual || Code > opLessEqual) return {};
  return std::string(kOperatorTexts[static_cast<std::size_t>(Code - 1)]);
}

TdsFilterParser::TdsFilterParser(const char* Text) : position_(Text ? Text : "") {}

void TdsFilterParser::SkipBlanks() {
  while (IsBlank(*position_)) ++position_;
}

void TdsFilterParser::NextToken() {
  SkipBlanks();
  const char C = *position_;
  if (C == '\0') {
    // position_ stays on the terminator, so further calls never read past the text.
    token_kind_ = tkEnd;
  } else if (StartsName(C)) {
    ReadName();
  } else if (C == '\'') {
    ReadQuoted('\'', tkString);
  } else if (IsOperatorChar(C)) {
    ReadOperator();
  } else if (C == '+' || C == '-' || IsDigit(C)) {
    ReadNumber();
  } else if (C == '"') {
    ReadQuoted('"', tkDate);
  } else if (C == '(') {
    ReadSingle(tkOpenParen);
  } else if (C == ')') {
    ReadSingle(tkCloseParen);
  } else {
    ReadSingle(tkOther);
  }
}

void TdsFilterParser::ReadName() {
  const char* Start = position_;
  while (ContinuesName(*position_)) ++position_;
  token_text_.assign(Start, position_);
  const std::string Upper = rtl::UpperCase(token_text_);
  if (Upper == "AND" || Upper == "OR" || Upper == "NOT") {
    token_kind_ = tkKeyword;
  } else if (Upper == "TRUE" || Upper == "FALSE") {
    token_kind_ = tkBoolean;
    // The upper-case form lets ReadConstant test for "TRUE" exactly; names keep the case they were
    // written in.
    token_text_ = Upper;
  } else {
    token_kind_ = tkName;
  }
}

void TdsFilterParser::ReadQuoted(char Quote, TdsTokenKind Kind) {
  const char* Start = position_ + 1;
  const char* End = Start;
  while (*End != '\0' && *End != Quote) ++End;
  if (*End == '\0') {
    // Taking the rest of the text as the constant would compare against a value the
    // user did not finish writing.
    const char* What = Kind == tkString ? "String" : "Date";
    throw rtl::Exception(std::string("TdsFilterParser.NextToken: ") + What + " constant " + Quote +
                         std::string(Start, End) + " is not closed by " + Quote + ".");
  }
  token_text_.assign(Start, End);
  token_kind_ = Kind;
  // Steps over the closing quote, which would otherwise open another constant on the next call.
  position_ = End + 1;
}

void TdsFilterParser::ReadOperator() {
  const char* Start = position_;
  while (IsOperatorChar(*position_)) ++position_;
  token_text_.assign(Start, position_);
  // Code 0 means no match, so "<=" becomes the character 6 but "=<" stays as written.
  if (char Code = ComparisonCode(token_text_)) token_text_ = std::string(1, Code);
  token_kind_ = tkOperator;
}

void TdsFilterParser::ReadNumber() {
  const char Separator = rtl::FormatSettings().DecimalSeparator;
  const char* Start = position_;
  // Only the characters are tested, not their order: 1-2 is one token, and its conversion is left
  // to the caller.
  while (*position_ == '+' || *position_ == '-' || IsDigit(*position_) || *position_ == Separator)
    ++position_;
  token_text_.assign(Start, position_);
  token_kind_ = tkNumber;
}

void TdsFilterParser::ReadSingle(TdsTokenKind Kind) {
  ++position_;
  token_kind_ = Kind;
}

}  // namespace btrv
