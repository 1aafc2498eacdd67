// The compiler of the client filter: recursive descent over the tokens of
// TdsFilterParser into the postfix list of filter_postfix.h.
#include <memory>

#include "filter/db_filter.h"
#include "filter/field_comparison.h"
#include "filter/filter_tokenizer.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/float_format.h"
#include "platform/rtl/text.h"

namespace btrv {

namespace {

[[noreturn]] void Fail(const std::string& Where, const std::string& Message) {
  throw rtl::Exception("TdsDBFilter." + Where + ": " + Message);
}

// "'<text> ' found." as the messages quote the current token.
std::string Found(const TdsFilterParser& Parser) {
  return "'" + Parser.GetTokenText() + " ' found.";
}

bool IsKeyword(const TdsFilterParser& Parser, const char* Word) {
  return Parser.GetTokenKind() == tkKeyword && rtl::UpperCase(Parser.GetTokenText()) == Word;
}

}  // namespace

void TdsDBFilter::BuildFilter() {
  ClearFilter();
  if (filter_text_.empty()) return;
  parser_ = std::make_unique<TdsFilterParser>(filter_text_.c_str());
  struct ParserReset {
    std::unique_ptr<TdsFilterParser>& Parser;
    ~ParserReset() { Parser.reset(); }
  } Reset{parser_};
  try {
    Expression();
  } catch (...) {
    // Nothing of a text that does not compile is kept: the next evaluation compiles it
    // again and raises again, rather than filter by the part read before the error.
    ClearFilter();
    throw;
  }
}

void TdsDBFilter::Expression() {
  parser_->NextToken();
  Term();
  while (parser_->GetTokenKind() == tkKeyword) {
    if (!IsKeyword(*parser_, "OR"))
      Fail("Expression", "Unexpected token '" + parser_->GetTokenText() + " '");
    parser_->NextToken();
    Term();
    AppendOperator(opOr);
  }
}

void TdsDBFilter::Term() {
  Factor();
  while (IsKeyword(*parser_, "AND")) {
    parser_->NextToken();
    Factor();
    AppendOperator(opAnd);
  }
}

void TdsDBFilter::Factor() {
  switch (parser_->GetTokenKind()) {
    case tkOpenParen:
      Expression();
      if (parser_->GetTokenKind() != tkCloseParen)
        Fail("Factor", ") expected but " + Found(*parser_));
      parser_->NextToken();
      break;
    case tkKeyword:
      if (!IsKeyword(*parser_, "NOT"))
        Fail("Factor", "NOT operator expected but " + Found(*parser_));
      Expression();
      AppendOperator(opNot);
      break;
    case tkName:
      FieldComparison();
      break;
    default:
      Fail("Factor", "Unexpected token '" + parser_->GetTokenText() + " '");
  }
}

void TdsDBFilter::FieldComparison() {
  const std::string Name = parser_->GetTokenText();
  data::TField* Field = dataset_ ? dataset_->FindField(Name) : nullptr;
  if (!Field) Fail("Factor", "Field '" + Name + "' not found.");
  if (filter_detail::ComparisonOf(Field->GetDataType()) ==
      filter_detail::FieldComparison::Unsupported)
    Fail("Factor", "Cannot filter by field '" + Field->GetFieldName() + "' of type " +
                       data::FieldTypeName(Field->GetDataType()) + ".");
  parser_->NextToken();
  if (parser_->GetTokenKind() != tkOperator)
    Fail("Factor", "Compare operator expected but " + Found(*parser_));
  const char Op = parser_->GetTokenText()[0];
  parser_->NextToken();
  AppendComparison(Field, Op, ReadConstant(*Field));
  parser_->NextToken();
}

rtl::Variant TdsDBFilter::ReadConstant(const data::TField& Field) {
  const std::string& Text = parser_->GetTokenText();
  switch (parser_->GetTokenKind()) {
    case tkString:
      return rtl::Variant(Text);
    case tkNumber: {
      // A double holds 53 bits: beyond that a large-integer field would be compared
      // with a neighbour of the number written.
      std::int64_t Exact;
      if (filter_detail::ComparisonOf(Field.GetDataType()) ==
              filter_detail::FieldComparison::LargeInt &&
          rtl::TryStrToInt64(Text, Exact))
        return rtl::Variant(Exact);
      return rtl::Variant(rtl::StrToFloat(Text));
    }
    case tkDate:
      return rtl::Variant(rtl::StrToDateTime(Text));
    case tkBoolean:
      return rtl::Variant(Text == "TRUE");
    default:
      Fail("Factor", "String, number or date expected but " + Found(*parser_));
  }
}

}  // namespace btrv
