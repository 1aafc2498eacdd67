// The compiled form of a client filter: a postfix list of elements.
//
// The list is a TStringList. Each entry's string says what its object is:
//   "e"  a TCustomExpr, one comparison of a field with a constant
//   "o"  a TOperatorExpr, AND (7), OR (8) or NOT (9)
// Entries stand in postfix order: each AND and OR after both of its operands, each NOT
// after its operand. So A = 1 AND NOT (B = 2 OR C = 'x') is
//   e(A = 1)  e(B = 2)  e(C = 'x')  o(OR)  o(NOT)  o(AND)
// A well-formed list (one that compiled without an error) is one complete expression;
// the list of a compilation that failed part-way is a sequence of complete expressions.
//
// This is an interface: the filter analysis reads the list of a compiled filter to
// derive an engine-side filter from it. The list's owner (TdsDBFilter) allocates and
// frees the elements; readers only look at them while the filter stays compiled.
#pragma once

#include <string>

#include "engine/export.h"
#include "platform/data/fields.h"
#include "platform/rtl/strings.h"
#include "platform/rtl/variant.h"

BTRV_PUBLIC_BEGIN

namespace btrv {

// Entry strings of the compiled list.
inline constexpr const char* kComparisonEntry = "e";
inline constexpr const char* kOperatorEntry = "o";

// Operator element codes, following the comparison codes 1 to 6.
inline constexpr char opAnd = 7;
inline constexpr char opOr = 8;
inline constexpr char opNot = 9;

// One comparison: the field's value (first operand) Op the constant (second operand).
class TCustomExpr : public rtl::TObject {
 public:
  TCustomExpr(data::TField* AField, char AOp, rtl::Variant AValue)
      : Field(AField), Op(AOp), Value(std::move(AValue)) {}
  std::string ClassName() const override { return "TCustomExpr"; }

  // The dataset's field, found once at compile time (not owned).
  data::TField* Field;
  // The comparison code 1 to 6, or the first character of an operator text outside them.
  char Op;
  // String (single-quoted constant), Double (number; Int64 for an integral number
  // compared with a large-integer field, so no digit is lost), Date (double-quoted
  // constant) or Boolean (TRUE, FALSE).
  rtl::Variant Value;
};

class TOperatorExpr : public rtl::TObject {
 public:
  explicit TOperatorExpr(char AOp) : Op(AOp) {}
  std::string ClassName() const override { return "TOperatorExpr"; }

  // opAnd, opOr or opNot.
  char Op;
};

// Typed access to entry Index of a compiled list: the element, or nullptr when the
// entry is of the other kind.
const TCustomExpr* ComparisonAt(const rtl::TStrings& List, int Index);
const TOperatorExpr* OperatorAt(const rtl::TStrings& List, int Index);

}  // namespace btrv

BTRV_PUBLIC_END
