// The evaluator of the client filter: the postfix list against the current record, and
// the comparison routines.
#include <cstring>
#include <string>

#include "filter/db_filter.h"
#include "filter/field_comparison.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/text.h"

namespace btrv {

namespace {

using filter_detail::FieldComparison;

[[noreturn]] void UndefinedOperator(const char* Routine) {
  throw rtl::Exception(std::string("TdsDBFilter.") + Routine + ": Undefined operator.");
}

bool IsComparisonCode(char Op) {
  return Op >= opEqual && Op <= opLessEqual;
}

// The truth of a three-way comparison result (<0, 0, >0) under Op.
bool OrderHolds(int Order, char Op, const char* Routine) {
  switch (Op) {
    case opEqual:
      return Order == 0;
    case opGreater:
      return Order > 0;
    case opLess:
      return Order < 0;
    case opNotEqual:
      return Order != 0;
    case opGreaterEqual:
      return Order >= 0;
    case opLessEqual:
      return Order <= 0;
    default:
      UndefinedOperator(Routine);
  }
}

template <typename T>
int ThreeWay(T A, T B) {
  return A < B ? -1 : (B < A ? 1 : 0);
}

bool CompareDateTime(rtl::TDateTime D1, rtl::TDateTime D2, char Op, const char* Routine) {
  // An empty date (0.0) is before nothing.
  if ((Op == opLess || Op == opLessEqual) && static_cast<double>(D1) == 0.0) return false;
  return OrderHolds(ThreeWay<double>(D1, D2), Op, Routine);
}

// The constant as a number: integral kinds exactly, everything else as a double (a text
// is converted here and raises when it is not a number).
long double ConstantAsNumber(const rtl::Variant& Value) {
  const rtl::TVarType Type = Value.VarType();
  if (Type == rtl::varInteger || Type == rtl::varInt64)
    return static_cast<long double>(Value.AsInt64());
  return Value.AsDouble();
}

bool IsEmptyText(const rtl::Variant& Value) {
  return rtl::VarIsStr(Value) && Value.AsString().empty();
}

}  // namespace

bool TdsDBFilter::Evaluate() {
  if (filter_text_.empty()) return true;
  if (GetIsEmpty()) BuildFilter();
  if (steps_.size() != static_cast<std::size_t>(list_.GetCount())) PrepareSteps();
  if (stack_.GetStackLength() == steps_.size())
    stack_.Empty();
  else
    stack_.SetStackLength(static_cast<std::uint32_t>(steps_.size()));
  for (const Step& S : steps_) {
    switch (S.What) {
      case Step::Not:
        stack_.Push(!stack_.Pop());
        break;
      case Step::And:
      case Step::Or: {
        const bool Right = stack_.Pop();
        const bool Left = stack_.Pop();
        stack_.Push(S.What == Step::And ? (Left && Right) : (Left || Right));
        break;
      }
      default:
        stack_.Push(EvaluateStep(S));
        break;
    }
  }
  return stack_.Pop();
}

void TdsDBFilter::PrepareSteps() {
  steps_.clear();
  steps_.reserve(static_cast<std::size_t>(list_.GetCount()));
  for (int i = 0; i < list_.GetCount(); ++i) {
    Step S;
    const TCustomExpr* Expr = ComparisonAt(list_, i);
    if (!Expr) {
      const char Op = OperatorAt(list_, i)->Op;
      S.What = Op == opNot ? Step::Not : Op == opAnd ? Step::And : Step::Or;
      steps_.push_back(std::move(S));
      continue;
    }
    S.Op = Expr->Op;
    S.Field = Expr->Field;
    S.Expr = Expr;
    const rtl::TVarType Type = Expr->Value.VarType();
    const bool Numeric = Type == rtl::varDouble || Type == rtl::varInteger || Type == rtl::varInt64;
    switch (filter_detail::ComparisonOf(Expr->Field->GetDataType())) {
      case FieldComparison::Text:
        // Memo texts come through the dataset's BLOB streams, not the native buffer.
        if (rtl::VarIsStr(Expr->Value) && dynamic_cast<const data::TStringField*>(S.Field)) {
          S.What = Step::Text;
          S.Pattern = Expr->Value.AsString();
        }
        break;
      case FieldComparison::Integer:
      case FieldComparison::LargeInt:
      case FieldComparison::Float:
        if (Numeric) {
          const auto Kind = filter_detail::ComparisonOf(Expr->Field->GetDataType());
          S.What = Kind == FieldComparison::Integer    ? Step::Integer
                   : Kind == FieldComparison::LargeInt ? Step::LargeInt
                                                       : Step::Float;
          S.Number = ConstantAsNumber(Expr->Value);
        }
        break;
      case FieldComparison::Boolean:
        if (Type == rtl::varBoolean) {
          S.What = Step::Boolean;
          S.Truth = Expr->Value.AsBoolean();
        }
        break;
      default:
        break;
    }
    steps_.push_back(std::move(S));
  }
}

bool TdsDBFilter::EvaluateStep(const Step& S) {
  switch (S.What) {
    case Step::Text: {
      // One read gives the null test and the text (a null text reads empty).
      const std::size_t Size = static_cast<std::size_t>(S.Field->GetDataSize());
      text_.assign(Size, '\0');
      if (!S.Field->GetData(text_.data())) {
        if (!S.Pattern.empty()) return false;
        text_.clear();
      } else {
        text_.resize(std::strlen(text_.c_str()));
      }
      return CompareString(text_, S.Pattern, S.Op);
    }
    case Step::Integer:
      return CompareNumber(S.Field->GetAsInteger(), S.Number, S.Op);
    case Step::LargeInt:
      return CompareNumber(static_cast<long double>(S.Field->GetAsLargeInt()), S.Number, S.Op);
    case Step::Float:
      return CompareNumber(S.Field->GetAsFloat(), S.Number, S.Op);
    case Step::Boolean:
      return CompareBoolean(S.Field->GetAsBoolean(), S.Truth, S.Op);
    default:
      return EvaluateComparison(*S.Expr);
  }
}

bool TdsDBFilter::EvaluateComparison(const TCustomExpr& Expr) const {
  const data::TField& Field = *Expr.Field;
  switch (filter_detail::ComparisonOf(Field.GetDataType())) {
    case FieldComparison::Text:
      if (Field.IsNull() && !IsEmptyText(Expr.Value)) return false;
      return CompareString(Field.GetAsString(), Expr.Value.AsString(), Expr.Op);
    case FieldComparison::Integer:
      return CompareNumber(Field.GetAsInteger(), ConstantAsNumber(Expr.Value), Expr.Op);
    case FieldComparison::LargeInt:
      return CompareNumber(static_cast<long double>(Field.GetAsLargeInt()),
                           ConstantAsNumber(Expr.Value), Expr.Op);
    case FieldComparison::Float:
      return CompareNumber(Field.GetAsFloat(), ConstantAsNumber(Expr.Value), Expr.Op);
    case FieldComparison::Boolean:
      return CompareBoolean(Field.GetAsBoolean(), Expr.Value.AsBoolean(), Expr.Op);
    case FieldComparison::Date:
      if (Field.IsNull()) return false;
      return CompareDate(Field.GetAsDateTime(), Expr.Value.AsDateTime(), Expr.Op);
    case FieldComparison::Time:
      if (Field.IsNull()) return false;
      return CompareTime(Field.GetAsDateTime(), Expr.Value.AsDateTime(), Expr.Op);
    case FieldComparison::Unsupported:
      break;
  }
  // The compiler refuses these fields; a field whose type changed since is an error,
  // not a silent answer.
  throw rtl::Exception("TdsDBFilter.Evaluate: Cannot filter by field '" + Field.GetFieldName() +
                       "' of type " + data::FieldTypeName(Field.GetDataType()) + ".");
}

bool TdsDBFilter::CompareNumber(long double N1, long double N2, char Op) {
  return OrderHolds(ThreeWay(N1, N2), Op, "CompareNumber");
}

bool TdsDBFilter::CompareBoolean(bool B1, bool B2, char Op) {
  return OrderHolds(ThreeWay<int>(B1, B2), Op, "CompareBoolean");
}

bool TdsDBFilter::CompareDate(rtl::TDateTime D1, rtl::TDateTime D2, char Op) {
  return CompareDateTime(D1, D2, Op, "CompareDate");
}

bool TdsDBFilter::CompareTime(rtl::TDateTime D1, rtl::TDateTime D2, char Op) {
  return CompareDateTime(D1, D2, Op, "CompareTime");
}

bool TdsDBFilter::CompareString(const std::string& S1, const std::string& S2, char Op) const {
  if (!IsComparisonCode(Op)) UndefinedOperator("CompareString");
  const bool Upper = options_.Contains(data::foCaseInsensitive);
  std::string UpperText, UpperPattern;
  const std::string& Text = Upper ? (UpperText = rtl::AnsiUpperCase(S1)) : S1;
  const std::string& Pattern = Upper ? (UpperPattern = rtl::AnsiUpperCase(S2)) : S2;
  if (options_.Contains(data::foNoPartialCompare))
    return OrderHolds(rtl::CompareStr(Text, Pattern), Op, "CompareString");
  if (Op == opEqual) return MatchesPattern(Text, Pattern);
  if (Op == opNotEqual) return !MatchesPattern(Text, Pattern);
  return ComparePartialOrder(Text, Pattern, Op);
}

// The whole text against the whole pattern: "*" matches any run of characters (none
// included), "?" exactly one, any other character itself. Scans left to right and, on a
// mismatch, lets the last "*" take one more character, so the work is bounded by the
// product of the two lengths however many "*" the pattern holds.
bool TdsDBFilter::MatchesPattern(const std::string& Text, const std::string& Pattern) {
  constexpr std::size_t kNone = std::string::npos;
  std::size_t t = 0, p = 0, star = kNone, star_text = 0;
  while (t < Text.size()) {
    if (p < Pattern.size() && Pattern[p] == '*') {
      star = p++;
      star_text = t;
    } else if (p < Pattern.size() && (Pattern[p] == '?' || Pattern[p] == Text[t])) {
      ++t;
      ++p;
    } else if (star != kNone) {
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < Pattern.size() && Pattern[p] == '*') ++p;
  return p == Pattern.size();
}

// ">", "<", ">=", "<=" with a pattern: compared from the left up to the pattern's first
// "*", a "?" matching any character; the first differing character decides.
bool TdsDBFilter::ComparePartialOrder(const std::string& Text, const std::string& Pattern,
                                      char Op) {
  const bool Greater = Op == opGreater || Op == opGreaterEqual;
  std::size_t PatternEnd = Pattern.size();
  std::size_t i = 0;
  bool Seen = false;
  while (i < Text.size() && i < PatternEnd) {
    if (Pattern[i] == '*') {
      PatternEnd = i;
      break;
    }
    if (Pattern[i] != '?') {
      const auto A = static_cast<unsigned char>(Text[i]);
      const auto B = static_cast<unsigned char>(Pattern[i]);
      if (A != B) return Greater ? A > B : A < B;
      Seen = true;
    }
    ++i;
  }
  const bool TextDone = i == Text.size();
  const bool PatternDone = i == PatternEnd;
  if (TextDone && PatternDone) return Op == opGreaterEqual || Op == opLessEqual;
  if (Greater) return PatternDone;
  return Op == opLess ? TextDone : TextDone && Seen;
}

}  // namespace btrv
