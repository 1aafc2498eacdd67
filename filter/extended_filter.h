// TExtendedFilter: builds the data buffer of the engine's extended operations, so the
// engine discards the records that fail a filter before it transfers them.
//
// Its input is a flat filter language, the text of a table's ExtendedFilter property:
// terms separated by connectors, no parentheses, no negation.
//   filter := term { keyword term }
//   term   := name operator constant
// A term compares a field of the table with a 'string', a number or a "date" (TRUE and
// FALSE are not constants here). Between terms, OR gives the OR connector; AND, and also
// NOT, give AND. The engine evaluates the flat list of terms. Unlike the client filter,
// text after the last term is an error. Tokens: filter_tokenizer.h. The buffer layout,
// the stored forms of the constants and the string rules: extended_buffer.h.
//
// String terms with partial compare (the default): only the part before the first
// wildcard is sent; leading "?" move the compared part to the right; a "<" bound whose
// constant had a "*" becomes "<="; a constant with nothing left to compare becomes a
// term every record passes (">=" a zero byte). With NoPartialCompare "*" and "?" are
// ordinary characters.
//
// Lifecycle. SetFilter stores the text and empties the builder; the buffer is built on
// demand (GetFilterBuffer, GetFilterBufferSize, BuildFilter) and kept until the builder
// is emptied again (SetFilter, ClearFilter, GetFirstStrings). Errors of parsing and
// building propagate to the caller of those functions; a text that fails to parse keeps
// the terms read before the error and holds no buffer (size 0) until it is set again.
// SetNumRecs takes effect at the next build.
//
// Errors, exactly:
//   "Unexpected token '<text> '"                      a token that cannot start or follow
//                                                     a term
//   "<table name>: Field '<name>' not found."         the table has no such field
//   "<table name>: Compare operator expected but '<text> ' found."
//   "<table name>: String, number or date expected but '<text> ' found."
//   "Cannot filter by Real48, Bit, BLOB or Memo"      a term on such a field
//   "Field <name> doesn't exists"                     no field definition of the name
//   "Field '<name>' cannot hold the filter value <v>."  see extended_buffer.h
//   "Extended filter too long: its buffer would take <n> bytes, at most 65535."
//   "TdsFilterParser.NextToken: String constant 'x is not closed by '."  (and dates)
// and the locale's conversion errors for number and date constants, the variant
// conversion errors for a constant of the wrong kind.
//
// Ownership: the table is not owned and must outlive the builder; the builder owns its
// terms and its buffer. The buffer returned by GetFilterBuffer is valid until the
// builder is emptied or built again. Not thread-safe: the builder belongs to one table.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

#include "engine/btrv_const.h"
#include "engine/export.h"
#include "filter/db_filter.h"
#include "filter/filter_table.h"
#include "platform/rtl/strings.h"
#include "platform/rtl/variant.h"

BTRV_PUBLIC_BEGIN

namespace btrv {

// Connectors of the engine's terms.
inline constexpr std::uint8_t kConnectorLast = 0;
inline constexpr std::uint8_t kConnectorAnd = 1;
inline constexpr std::uint8_t kConnectorOr = 2;

// One parsed term.
class TBTRVExpression : public rtl::TObject {
 public:
  std::string ClassName() const override { return "TBTRVExpression"; }

  // The field's name as written in the text.
  std::string FieldName;
  // The comparison code 1 to 6, or the first character of an operator text outside them.
  char Op = 0;
  // String, Double (Int64 for a whole number, so 64-bit fields lose no digit) or Date.
  rtl::Variant Value;
  // kConnectorLast, kConnectorAnd or kConnectorOr: how this term joins the next one.
  std::uint8_t Connector = kConnectorLast;
};

class TExtendedFilter : public rtl::TObject {
 public:
  // Remembers DataSet, the table the terms name (not owned), and creates the term list.
  explicit TExtendedFilter(TFilterTable* DataSet);
  // ClearFilter, then frees the term list.
  ~TExtendedFilter() override;
  TExtendedFilter(const TExtendedFilter&) = delete;
  TExtendedFilter& operator=(const TExtendedFilter&) = delete;
  std::string ClassName() const override { return "TExtendedFilter"; }

  TFilterTable* GetDataSet() const { return dataset_; }

  const std::string& GetFilter() const { return filter_text_; }
  // Stores the text and calls ClearFilter.
  void SetFilter(const std::string& Value);
  // Releases the buffer (when terms are held), frees the terms, last first.
  void ClearFilter();
  // Releases the buffer; the size becomes 0.
  void FreeFilterBuffer();
  // True when there are no terms.
  bool GetIsEmpty() const { return terms_.GetCount() == 0; }
  // The parsed terms (TBTRVExpression objects, empty strings), in text order.
  const rtl::TStringList& GetTerms() const { return terms_; }

  // Copied by the table from foCaseInsensitive and foNoPartialCompare of its options.
  bool GetCaseInsensitive() const { return case_insensitive_; }
  void SetCaseInsensitive(bool Value) { case_insensitive_ = Value; }
  bool GetNoPartialCompare() const { return no_partial_compare_; }
  void SetNoPartialCompare(bool Value) { no_partial_compare_ = Value; }

  // Converts every string constant towards the data file's code page (Sender nil, ToOEM
  // true); the table installs its ConvertCPFilter. Building a string term without it
  // raises.
  const TConvertCPEvent& GetOnConvertCP() const { return on_convert_cp_; }
  void SetOnConvertCP(TConvertCPEvent Value) { on_convert_cp_ = std::move(Value); }

  // Records wanted per extended call: the value, or 1 when it is below 1; 0 until first
  // set. Values above 65535 ask for 65535.
  void SetNumRecs(std::int32_t Value);
  std::int32_t GetNumRecs() const { return num_recs_; }

  // When there are no terms, BuildFilter first; then the buffer (nullptr for an empty
  // text) and its allocated size. The header's buffer length may be smaller than the
  // allocated size (shortened string terms).
  const void* GetFilterBuffer();
  std::uint16_t GetFilterBufferSize();

  // ClearFilter; for a non-empty text parses it and builds the buffer.
  void BuildFilter();

  // Derives this builder's text from a client filter (filter_analysis.cpp). Never raises:
  // a client filter that does not compile leaves the text as it was; a filter with a
  // NOT, or nothing the engine can check, gives the empty text.
  void AnalyzeFilter(TdsDBFilter* Filter);
  // Start values for the fields of an index, from the terms: for each name of the
  // ";"-separated list, the lowest lower bound (=, >, >=) the terms put on that field, or
  // nothing, then ";". The result is "" when the terms give no safe start: no term was
  // used, a term up to the last one used is neither used nor joined by AND to the one
  // before it, a term after it is joined by OR, or two bounds of one field do not
  // compare. Empties the builder; raises as BuildFilter does.
  std::string GetFirstStrings(const std::string& FieldNames);

  // Whether an index segment with BAlternate covers the field named Name (exact name):
  // the engine then compares its terms through the file's collating sequence.
  bool HasAlternateSegment(const std::string& Name) const;

 private:
  // Whether an index segment over the field named Name (exact name) has one of Flags.
  bool HasSegmentWith(const std::string& Name, std::initializer_list<TBTIIndexFlag> Flags) const;
  void Expression();
  void Term();
  rtl::Variant ReadConstant();
  [[noreturn]] void TableError(const std::string& Message) const;
  // 8 + sum of (7 + Size) + 8; raises when that passes 65535.
  std::uint16_t CalcBufferSize() const;
  void BuildFilterBuffer();
  TBTRVExpression* LastTerm() const;

  TFilterTable* dataset_;
  rtl::TStringList terms_;
  std::string filter_text_;
  bool case_insensitive_ = false;
  bool no_partial_compare_ = false;
  std::unique_ptr<TdsFilterParser> parser_;  // only while the text is parsed
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::uint16_t buffer_size_ = 0;
  std::int32_t num_recs_ = 0;
  TConvertCPEvent on_convert_cp_;
};

}  // namespace btrv

BTRV_PUBLIC_END
