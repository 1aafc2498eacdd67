// TdsDBFilter: the client filter of a dataset, compiled once and evaluated per record.
//
// The language: comparisons of a field with a constant, combined with AND, OR, NOT and
// parentheses.
//   expression := term { OR term }
//   term       := factor { AND factor }
//   factor     := "(" expression ")" | NOT expression | name operator constant
//   constant   := 'string' | number | "date" | TRUE | FALSE
// OR binds weaker than AND, both associate to the left; NOT takes a whole expression, so
// it reaches to the closing parenthesis of its group or to the end of the text
// (NOT A = 1 AND B = 2 negates both). Keywords and names ignore letter case; a name must
// be a field of the dataset. Text after a complete expression is ignored. Tokens:
// filter_tokenizer.h; the compiled form: filter_postfix.h.
//
// Compiling: SetFilter stores the text and empties the compiled list; the next Evaluate
// (or BuildFilter) compiles it. The compiler raises rtl::Exception with the messages of
// Factor and Expression ("TdsDBFilter.Factor: Field 'X' not found." and so on); number and
// date constants go through the locale's conversions (FormatSettings) and raise their
// EConvertError. A compilation that fails keeps nothing: every Evaluate compiles the text
// again and raises again, so a filter whose parenthesis is not closed or that ends after
// AND never filters by the part read before the error.
//
// Evaluating, per field type of the comparison (the field's value is the first operand,
// the constant the second):
//   ftString, ftFixedChar, ftMemo, ftFmtMemo   CompareString on AsString; a null field
//                                 is false for every comparison except with ''
//   ftSmallint, ftInteger, ftWord, ftAutoInc    CompareNumber on AsInteger
//   ftLargeint                    CompareNumber on AsLargeInt (exact: integral constants
//                                 are kept as 64-bit integers)
//   ftFloat, ftCurrency, ftBCD    CompareNumber on AsFloat
//   ftBoolean                     CompareBoolean on AsBoolean
//   ftDate, ftDateTime            CompareDate on AsDateTime; a null field is false
//   ftTime                        CompareTime on AsDateTime; a null field is false
// Null numeric fields read 0 and null Boolean fields False. Fields of any other type
// (binary BLOBs, byte arrays, wide strings) cannot be compared: the compiler refuses them
// with "TdsDBFilter.Factor: Cannot filter by field 'X' of type T.". Constants are
// converted to the field's kind at every evaluation, through the variant conversions
// (a text that is not a number raises EVariantTypeCastError there).
//
// String comparisons follow the filter options: foCaseInsensitive compares upper-cased
// texts (AnsiUpperCase); foNoPartialCompare compares ordinally (codes, then length).
// Without foNoPartialCompare the constant is a pattern: "=" and "<>" match the whole text
// ("*" any run of characters, "?" one character); the orderings compare up to the first
// "*" of the pattern, "?" matching any character (see CompareString).
//
// An operator text outside the six (== => ><) compiles, and its comparison raises the
// routine's "Undefined operator." message when evaluated.
//
// Evaluating on record images: given the record layout of the dataset's fields
// (SetRecordLayout), a comparison reads its field's value straight from the stored bytes
// of a record (record/record_codec.h), with the result the field's getter would give for
// that record: the same null rules, the same conversion of texts. Comparisons that cannot
// (calculated fields, constants converted at every evaluation, fields of a class of the
// application's own) read the dataset's fields as Evaluate() does.
//
// Ownership: the dataset is not owned and must outlive the filter; the compiled list
// refers to the dataset's field objects, so it must be cleared (SetFilter/ClearFilter) or
// compiled again whenever the dataset recreates its fields. The filter owns the list and
// its elements and the stack. Not thread-safe: one filter per dataset, used on the thread
// that navigates it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/export.h"
#include "filter/filter_postfix.h"
#include "platform/data/data_set.h"
#include "platform/data/db_types.h"
#include "platform/rtl/strings.h"
#include "record/code_pages.h"
#include "schema/btrv_fields.h"

BTRV_PUBLIC_BEGIN

namespace btrv {

// The compiler's tokenizer and the evaluator's stack stay inside the library
// (filter_tokenizer.h, boolean_stack.h).
class TdsFilterParser;
class TdsBooleanStack;

class TdsDBFilter : public rtl::TObject {
 public:
  // Remembers DataSet (not owned), creates the compiled list and the stack.
  explicit TdsDBFilter(data::TDataSet* DataSet);
  // ClearFilter, then frees the list and the stack.
  ~TdsDBFilter() override;
  TdsDBFilter(const TdsDBFilter&) = delete;
  TdsDBFilter& operator=(const TdsDBFilter&) = delete;
  std::string ClassName() const override { return "TdsDBFilter"; }

  data::TDataSet* GetDataSet() const { return dataset_; }

  const std::string& GetFilter() const { return filter_text_; }
  // Stores the text and calls ClearFilter; compiling waits for the next Evaluate.
  void SetFilter(const std::string& Value);
  // Frees every element (last entry first) and empties the compiled list.
  void ClearFilter();
  // True when the compiled list has no entries.
  bool GetIsEmpty() const { return list_.GetCount() == 0; }

  // The dataset copies its FilterOptions here whenever they change; a new filter has
  // none.
  data::TFilterOptions GetFilterOptions() const { return options_; }
  void SetFilterOptions(data::TFilterOptions Value) {
    options_ = Value;
    steps_.clear();  // prepared under the options
  }

  // Compiles the text afresh (ClearFilter first); an empty text compiles to an empty
  // list. Raises the compiler's messages (see the file comment).
  void BuildFilter();
  // The compiled list, valid until the filter is cleared, set or compiled again.
  const rtl::TStringList& GetCompiledList() const { return list_; }

  // True for an empty text; otherwise compiles when the list is empty (raising as
  // BuildFilter does) and evaluates the list against the current values of the dataset's
  // fields. Errors of the comparisons and conversions propagate; the list stays intact.
  bool Evaluate();

  // Where the stored bytes of a dataset field lie: its record layout definition, or
  // nullptr for a field that has none in the record (a calculated or lookup field).
  using TLayoutOf = std::function<const TBTRVField*(const data::TField&)>;
  // Sets the layout and the code-page conversion (not owned; must outlive the filter)
  // under which Evaluate(Record) reads stored values; takes effect at the next compile.
  void SetRecordLayout(TLayoutOf LayoutOf, const TCodePageConverter* Converter);
  // As Evaluate(), with the comparisons that can read their field from the record image
  // Record reading it there; the others read the dataset's fields, which must show the
  // same record.
  bool Evaluate(std::span<const std::uint8_t> Record);
  // True when Evaluate(Record) reads nothing but Record: every comparison reads its
  // field from the record image and no conversion of texts calls the application.
  // Compiles when needed, raising as Evaluate does.
  bool GetEvaluatesRecords();

  // The truth of S1 Op S2 under the filter options (see the file comment). Raises
  // "TdsDBFilter.CompareString: Undefined operator." for a code outside 1 to 6.
  bool CompareString(std::string_view S1, std::string_view S2, char Op) const;
  // Numeric comparison in extended precision.
  static bool CompareNumber(long double N1, long double N2, char Op);
  // Numeric comparison of date-times, except that "<" and "<=" are false whenever D1 is
  // exactly 0.0 (an empty date is not before anything).
  static bool CompareDate(rtl::TDateTime D1, rtl::TDateTime D2, char Op);
  // As CompareDate; its own message "TdsDBFilter.CompareTime: Undefined operator.".
  static bool CompareTime(rtl::TDateTime D1, rtl::TDateTime D2, char Op);
  // False orders before True.
  static bool CompareBoolean(bool B1, bool B2, char Op);

 private:
  // The three levels of the compiler; each appends to the compiled list and leaves the
  // token after what it read as the current token.
  void Expression();
  void Term();
  void Factor();
  void FieldComparison();
  rtl::Variant ReadConstant(const data::TField& Field);
  void AppendComparison(data::TField* Field, char Op, rtl::Variant Value);
  void AppendOperator(char Op);
  // One comparison element's truth against the current record.
  bool EvaluateComparison(const TCustomExpr& Expr) const;

  // The compiled list as typed steps, made from it at the first evaluation after a
  // compile (filter_evaluator.cpp): each field's value read once per record in its own
  // kind, a constant that already has its field's kind taken as it is. A comparison
  // whose constant must be converted keeps the conversion at every evaluation (Slow).
  struct Step {
    enum Kind : std::uint8_t {
      Text,
      Integer,
      LargeInt,
      Float,
      Boolean,
      Date,
      Time,
      Slow,
      And,
      Or,
      Not
    };
    // How the comparison reads its field from a record image: Text through
    // ReadStoredText, Int32 and Double straight from the bytes, Native through
    // ReadFieldValue and the native form of the field's type; None: not at all.
    enum Stored : std::uint8_t { None, StoredText, Int32, Double, Native };
    Kind What = Slow;
    Stored From = None;
    char Op = 0;
    // Equality with a pattern that only a text beginning with its bytes can match
    // (no "*" or "?" unless compared ordinally, letter case counting, not empty).
    bool PrefixTest = false;
    const data::TField* Field = nullptr;
    const TBTRVField* Definition = nullptr;  // for From other than None
    const TCustomExpr* Expr = nullptr;       // the element, for Slow
    long double Number = 0;
    bool Truth = false;
    std::string Pattern;
  };
  void PrepareForEvaluation();
  void PrepareSteps();
  void PrepareStored(Step& S) const;
  template <typename Comparison>
  bool Run(Comparison&& Evaluate);
  bool EvaluateStep(const Step& S);
  bool EvaluateStored(const Step& S, std::span<const std::uint8_t> Record);
  bool EvaluateStoredValue(const Step& S, std::span<const std::uint8_t> Record);
  bool CompareText(std::string_view Text, bool Null, const Step& S) const;
  // The partial-compare forms of CompareString.
  static bool MatchesPattern(std::string_view Text, std::string_view Pattern);
  static bool ComparePartialOrder(std::string_view Text, std::string_view Pattern, char Op);

  data::TDataSet* dataset_;
  rtl::TStringList list_;
  std::string filter_text_;
  data::TFilterOptions options_;
  std::unique_ptr<TdsFilterParser> parser_;  // only while BuildFilter runs
  std::unique_ptr<TdsBooleanStack> own_stack_;  // behind a pointer: the type stays inside
  TdsBooleanStack& stack_;
  std::vector<Step> steps_;
  std::string text_;  // the text of a field under test, reused from record to record
  TLayoutOf layout_of_;
  // Of the prepared steps: comparisons joined by AND alone, each read from the record;
  // whether a text is among them; the end of the furthest field they read.
  bool conjunction_ = false;
  bool stored_texts_ = false;
  std::size_t stored_end_ = 0;
  const TCodePageConverter* converter_ = nullptr;
};

}  // namespace btrv

BTRV_PUBLIC_END
