// The tokenizer of the filter languages: TdsFilterParser.
//
// Both filter languages of a table read their texts with it: the client filter
// (db_filter.h) and the flat engine-side filter language (extended_filter.h). It turns a
// zero-terminated text into tokens, one at a time, with one token of look-ahead held in
// the parser (its kind and text).
//
// Tokens, by the first character c after the blanks (codes 1 to 32):
//   end of text      kind 1; reading again yields kind 1 again
//   $ _ or a letter  a name: $ + - _ digits and ASCII letters; AND/OR/NOT in any case are
//                    kind 2, TRUE/FALSE in any case kind 10 (text "TRUE"/"FALSE"), any
//                    other name kind 6
//   '                a string constant up to the next ', kind 7 (no escape)
//   < = >            the longest run of them, kind 3; its text is the comparison code
//                    (one character, 1 to 6) of the six operators, else the run as written
//   + - or a digit   a number: + - digits and the locale's decimal separator, kind 8
//   "                a date constant up to the next ", kind 9
//   ( and )          kinds 4 and 5; any other character kind 0 (one character consumed)
// Kinds 0, 1, 4 and 5 leave the token text of the previous token, so messages that quote
// the token text quote the last token that carried text.
//
// A quoted constant without its closing quote raises Exception (the message names the
// constant); the position then stays where the constant began.
//
// The parser does not own the text, which must outlive it. Not thread-safe; one parser
// per compilation.
#pragma once

#include <cstdint>
#include <string>

#include "platform/rtl/object.h"

namespace btrv {

// Token kinds, numbered as the compilers test them.
enum TdsTokenKind : std::uint8_t {
  tkOther = 0,
  tkEnd = 1,
  tkKeyword = 2,
  tkOperator = 3,
  tkOpenParen = 4,
  tkCloseParen = 5,
  tkName = 6,
  tkString = 7,
  tkNumber = 8,
  tkDate = 9,
  tkBoolean = 10,
};

// Comparison codes: one character whose code is the operator number, shared with the
// engine's extended operations.
inline constexpr char opEqual = 1;         // =
inline constexpr char opGreater = 2;       // >
inline constexpr char opLess = 3;          // <
inline constexpr char opNotEqual = 4;      // <>
inline constexpr char opGreaterEqual = 5;  // >=
inline constexpr char opLessEqual = 6;     // <=

// The code of an operator text, or 0 when it is none of the six.
char ComparisonCode(const std::string& OperatorText);
// The operator text of a code 1 to 6 ("=", ">", ...); "" for any other code.
std::string ComparisonText(char Code);

class TdsFilterParser : public rtl::TObject {
 public:
  // Starts at the first character of Text (not owned, zero-terminated). The token kind
  // reads tkOther and the token text "" until the first NextToken.
  explicit TdsFilterParser(const char* Text);
  std::string ClassName() const override { return "TdsFilterParser"; }

  // Reads the next token (see the file comment). Raises Exception for a quoted constant
  // that is not closed.
  void NextToken();
  // Advances over every character whose code is 1 to 32.
  void SkipBlanks();

  std::uint8_t GetTokenKind() const { return token_kind_; }
  const std::string& GetTokenText() const { return token_text_; }
  // The next character to read.
  const char* GetPosition() const { return position_; }

 private:
  void ReadName();
  void ReadQuoted(char Quote, TdsTokenKind Kind);
  void ReadOperator();
  void ReadNumber();
  void ReadSingle(TdsTokenKind Kind);

  const char* position_;
  std::uint8_t token_kind_ = tkOther;
  std::string token_text_;
};

}  // namespace btrv
