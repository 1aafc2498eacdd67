// The evaluator of the client filter: the postfix list against the current record, and
// the comparison routines.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <typeinfo>

#include "filter/boolean_stack.h"
#include "filter/db_filter.h"
#include "filter/field_comparison.h"
#include "filter/filter_tokenizer.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/text.h"
#include "record/record_codec.h"
#include "schema/data_type_traits.h"

namespace btrv {

namespace {

using filter_detail::FieldComparison;

[[noreturn]] void UndefinedOperator(const char* Routine) {
  throw rtl::Exception(std::string("TdsDBFilter.") + Routine + ": Undefined operator.");
}

bool IsComparisonCode(char Op) {
  return Op >= opEqual && Op <= opLessEqual;
}

// A comparison with a NaN: no order holds, the two only differ.
constexpr int kUnordered = 2;

// The truth of a three-way comparison result (<0, 0, >0, or kUnordered) under Op.
bool OrderHolds(int Order, char Op, const char* Routine) {
  if (Order == kUnordered && IsComparisonCode(Op)) return Op == opNotEqual;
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
  if (A < B) return -1;
  if (B < A) return 1;
  return A == B ? 0 : kUnordered;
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

// Fields whose getters are the framework's own, so that a value decoded from the record
// is the value the getter gives.
bool IsFrameworkFieldClass(const data::TField& Field) {
  const std::type_info& Class = typeid(Field);
  return Class == typeid(data::TStringField) || Class == typeid(data::TIntegerField) ||
         Class == typeid(data::TSmallintField) || Class == typeid(data::TWordField) ||
         Class == typeid(data::TAutoIncField) ||
#if !BTRV_NO_LARGEINT
         Class == typeid(data::TLargeintField) ||
#endif
         Class == typeid(data::TFloatField) || Class == typeid(data::TCurrencyField) ||
         Class == typeid(data::TBooleanField) || Class == typeid(data::TDateField) ||
         Class == typeid(data::TTimeField) || Class == typeid(data::TDateTimeField);
}

bool IsEmptyText(const rtl::Variant& Value) {
  return rtl::VarIsStr(Value) && Value.AsString().empty();
}

}  // namespace

void TdsDBFilter::PrepareForEvaluation() {
  // Steps exist only for the list compiled last (compiling clears them first).
  if (!steps_.empty() && stack_.GetStackLength() == steps_.size()) {
    stack_.Empty();
    return;
  }
  if (GetIsEmpty()) BuildFilter();
  if (steps_.size() != static_cast<std::size_t>(list_.GetCount())) PrepareSteps();
  if (stack_.GetStackLength() == steps_.size())
    stack_.Empty();
  else
    stack_.SetStackLength(static_cast<std::uint32_t>(steps_.size()));
}

// The postfix list with each comparison's truth given by Evaluate(Step).
template <typename Comparison>
bool TdsDBFilter::Run(Comparison&& Evaluate) {
  PrepareForEvaluation();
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
        stack_.Push(Evaluate(S));
        break;
    }
  }
  return stack_.Pop();
}

bool TdsDBFilter::Evaluate() {
  if (filter_text_.empty()) return true;
  return Run([this](const Step& S) { return EvaluateStep(S); });
}

bool TdsDBFilter::Evaluate(std::span<const std::uint8_t> Record) {
  if (filter_text_.empty()) return true;
  if (steps_.empty() || stack_.GetStackLength() != steps_.size()) PrepareForEvaluation();
  // A conjunction that reads nothing but the record, whose fields all lie inside it, can
  // stop at its first false comparison: none of them can raise or call out.
  if (conjunction_ && Record.size() >= stored_end_ &&
      !(stored_texts_ && converter_ && converter_->OnConvertCP)) {
    for (const Step& S : steps_)
      if (S.What != Step::And && !EvaluateStored(S, Record)) return false;
    return true;
  }
  return Run([this, Record](const Step& S) {
    return S.From == Step::None ? EvaluateStep(S) : EvaluateStored(S, Record);
  });
}

bool TdsDBFilter::GetEvaluatesRecords() {
  if (filter_text_.empty()) return true;
  PrepareForEvaluation();
  const bool TextsCallOut = converter_ && converter_->OnConvertCP;
  for (const Step& S : steps_) {
    if (S.What == Step::And || S.What == Step::Or || S.What == Step::Not) continue;
    if (S.From == Step::None || (S.From == Step::StoredText && TextsCallOut)) return false;
  }
  return true;
}

void TdsDBFilter::SetRecordLayout(TLayoutOf LayoutOf, const TCodePageConverter* Converter) {
  layout_of_ = std::move(LayoutOf);
  converter_ = Converter;
  steps_.clear();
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
          S.PrefixTest = S.Op == opEqual && !S.Pattern.empty() &&
                         !options_.Contains(data::foCaseInsensitive) &&
                         (options_.Contains(data::foNoPartialCompare) ||
                          S.Pattern.find_first_of("*?") == std::string::npos);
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
      case FieldComparison::Date:
      case FieldComparison::Time:
        // A date constant (or a number) converts to a date-time the same way every time.
        if (Type == rtl::varDate || Type == rtl::varDouble) {
          const bool Date =
              filter_detail::ComparisonOf(Expr->Field->GetDataType()) == FieldComparison::Date;
          S.What = Date ? Step::Date : Step::Time;
          S.Number = static_cast<double>(Expr->Value.AsDateTime());
        }
        break;
      default:
        break;
    }
    if (S.What != Step::Slow && IsComparisonCode(S.Op)) PrepareStored(S);
    steps_.push_back(std::move(S));
  }
  conjunction_ = !steps_.empty();
  stored_texts_ = false;
  stored_end_ = 0;
  for (const Step& S : steps_) {
    if (S.What == Step::And) continue;
    if (S.What == Step::Or || S.What == Step::Not || S.From == Step::None) conjunction_ = false;
    if (S.From == Step::None) continue;
    stored_texts_ = stored_texts_ || S.From == Step::StoredText;
    stored_end_ = std::max<std::size_t>(
        stored_end_, std::size_t{S.Definition->GetOffset()} + S.Definition->GetSize());
  }
}

// A field is read from the record image only when its getter is the framework's own and
// its native form is the one its definition decodes to.
void TdsDBFilter::PrepareStored(Step& S) const {
  if (!layout_of_) return;
  const data::TField& Field = *S.Field;
  if (Field.GetFieldKind() != data::fkData || !IsFrameworkFieldClass(Field)) return;
  const TBTRVField* Definition = layout_of_(Field);
  if (!Definition || NativeFieldType(*Definition) != Field.GetDataType() ||
      NativeDataSize(*Definition) != Field.GetDataSize())
    return;
  const TBTRVDataType Type = Definition->GetDataType();
  S.Definition = Definition;
  switch (S.What) {
    case Step::Text:
      if (IsTextType(Type)) S.From = Step::StoredText;
      return;
    case Step::Integer:
      if (IsIntegerType(Type) && Definition->GetSize() == 4 && !Definition->GetTrueNull() &&
          sizeof(std::int32_t) == static_cast<std::size_t>(Field.GetDataSize()))
        S.From = Step::Int32;
      else
        S.From = Step::Native;
      return;
    case Step::Float:
      S.From = Type == btDouble && !Definition->GetTrueNull() ? Step::Double : Step::Native;
      return;
    default:
      S.From = Step::Native;
      return;
  }
}

bool TdsDBFilter::EvaluateStep(const Step& S) {
  switch (S.What) {
    case Step::Text: {
      // One read gives the null test and the text (a null text reads empty).
      const std::size_t Size = static_cast<std::size_t>(S.Field->GetDataSize());
      text_.assign(Size, '\0');
      const bool Null = !S.Field->GetData(text_.data());
      return CompareText(std::string_view(text_.c_str()), Null, S);
    }
    case Step::Integer:
      return CompareNumber(S.Field->GetAsInteger(), S.Number, S.Op);
    case Step::LargeInt:
      return CompareNumber(static_cast<long double>(S.Field->GetAsLargeInt()), S.Number, S.Op);
    case Step::Float:
      return CompareNumber(S.Field->GetAsFloat(), S.Number, S.Op);
    case Step::Boolean:
      return CompareBoolean(S.Field->GetAsBoolean(), S.Truth, S.Op);
    case Step::Date:
    case Step::Time:
      if (S.Field->IsNull()) return false;
      return CompareDateTime(S.Field->GetAsDateTime(), static_cast<double>(S.Number), S.Op,
                             S.What == Step::Date ? "CompareDate" : "CompareTime");
    default:
      return EvaluateComparison(*S.Expr);
  }
}

// A null text is false against every pattern but the empty one, which it equals.
bool TdsDBFilter::CompareText(std::string_view Text, bool Null, const Step& S) const {
  if (Null) {
    if (!S.Pattern.empty()) return false;
    Text = {};
  }
  return CompareString(Text, S.Pattern, S.Op);
}

// The common stored forms are read here; the rest in EvaluateStoredValue.
bool TdsDBFilter::EvaluateStored(const Step& S, std::span<const std::uint8_t> Record) {
  const TBTRVField& Definition = *S.Definition;
  const std::size_t Offset = Definition.GetOffset();
  const std::size_t End = Offset + Definition.GetSize();
  if (End > Record.size()) return EvaluateStoredValue(S, Record);  // it raises
  const std::uint8_t* P = Record.data() + Offset;
  switch (S.From) {
    case Step::Int32: {
      std::int32_t Value;
      std::memcpy(&Value, P, sizeof Value);
      return CompareNumber(Value == MErrorLong ? 0 : Value, S.Number, S.Op);
    }
    case Step::Double: {
      double Value;
      std::memcpy(&Value, P, sizeof Value);
      return CompareNumber(Value == MErrorDouble ? 0.0 : Value, S.Number, S.Op);
    }
    case Step::StoredText: {
      // A text that does not begin with the pattern's bytes cannot equal it (a null text
      // included, the pattern not being empty); the last byte differs most often.
      const std::size_t At = Definition.GetDataType() == btLString ? 1 : 0;
      const std::size_t Length = S.Pattern.size();
      if (S.PrefixTest && Length <= End - Offset - At &&
          (!converter_ || converter_->PassesUnchanged())) {
        const std::uint8_t* Text = P + At;
        if (Text[Length - 1] != static_cast<std::uint8_t>(S.Pattern[Length - 1]) ||
            std::memcmp(Text, S.Pattern.data(), Length - 1) != 0)
          return false;
      }
      return EvaluateStoredValue(S, Record);
    }
    default:
      return EvaluateStoredValue(S, Record);
  }
}

bool TdsDBFilter::EvaluateStoredValue(const Step& S, std::span<const std::uint8_t> Record) {
  const TBTRVField& Definition = *S.Definition;
  if (S.From == Step::StoredText) {
    if (converter_ && !converter_->PassesUnchanged()) {
      // A converted text is read as the field reads it.
      text_.assign(static_cast<std::size_t>(S.Field->GetDataSize()), '\0');
      const bool Null = !ReadFieldValue(Definition, Record, text_.data(), *converter_);
      return CompareText(std::string_view(text_.c_str()), Null, S);
    }
    std::string_view Text;
    const bool Null = !ReadStoredText(Definition, Record, Text);
    return CompareText(Text, Null, S);
  }
  alignas(8) std::uint8_t Native[8] = {};
  static const TCodePageConverter kUnconverted;
  const bool Present =
      ReadFieldValue(Definition, Record, Native, converter_ ? *converter_ : kUnconverted);
  auto As = [&Native](auto Value) {
    std::memcpy(&Value, Native, sizeof Value);
    return Value;
  };
  const data::TFieldType Type = S.Field->GetDataType();
  switch (S.What) {
    case Step::Integer: {
      const long double Value = !Present                   ? 0
                                : Type == data::ftSmallint ? As(std::int16_t{})
                                : Type == data::ftWord     ? As(std::uint16_t{})
                                                           : As(std::int32_t{});
      return CompareNumber(Value, S.Number, S.Op);
    }
    case Step::LargeInt:
      return CompareNumber(Present ? static_cast<long double>(As(std::int64_t{})) : 0, S.Number,
                           S.Op);
    case Step::Float:
      return CompareNumber(Present ? As(double{}) : 0.0, S.Number, S.Op);
    case Step::Boolean:
      return CompareBoolean(Present && As(std::uint16_t{}) != 0, S.Truth, S.Op);
    case Step::Date:
    case Step::Time: {
      if (!Present) return false;
      const rtl::TDateTime Value =
          Type == data::ftDate   ? data::native::DaysToDate(As(std::int32_t{}))
          : Type == data::ftTime ? data::native::MSecsToTime(As(std::int32_t{}))
                                 : data::native::MSecsToDateTime(As(double{}));
      return CompareDateTime(Value, static_cast<double>(S.Number), S.Op,
                             S.What == Step::Date ? "CompareDate" : "CompareTime");
    }
    default:
      return EvaluateStep(S);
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

bool TdsDBFilter::CompareString(std::string_view S1, std::string_view S2, char Op) const {
  if (!IsComparisonCode(Op)) UndefinedOperator("CompareString");
  std::string UpperText, UpperPattern;
  std::string_view Text = S1, Pattern = S2;
  if (options_.Contains(data::foCaseInsensitive)) {
    Text = UpperText = rtl::AnsiUpperCase(std::string(S1));
    Pattern = UpperPattern = rtl::AnsiUpperCase(std::string(S2));
  }
  if (options_.Contains(data::foNoPartialCompare))
    return OrderHolds(Text.compare(Pattern), Op, "CompareString");
  if (Op == opEqual) return MatchesPattern(Text, Pattern);
  if (Op == opNotEqual) return !MatchesPattern(Text, Pattern);
  return ComparePartialOrder(Text, Pattern, Op);
}

// The whole text against the whole pattern: "*" matches any run of characters (none
// included), "?" exactly one, any other character itself. Scans left to right and, on a
// mismatch, lets the last "*" take one more character, so the work is bounded by the
// product of the two lengths however many "*" the pattern holds.
bool TdsDBFilter::MatchesPattern(std::string_view Text, std::string_view Pattern) {
  constexpr std::size_t kNone = std::string_view::npos;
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
bool TdsDBFilter::ComparePartialOrder(std::string_view Text, std::string_view Pattern, char Op) {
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
