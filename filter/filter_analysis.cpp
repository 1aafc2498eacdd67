// Filter analysis: an engine-side filter derived from a compiled client filter
// (AnalyzeFilter), and start values for a key search from the engine-side terms
// (GetFirstStrings).
//
// The derived text is only a pre-filter (the client filter still checks every record the
// engine delivers), so it may let through more than the client filter, never less. The
// walk keeps what the flat language can express: outside any OR an AND keeps its
// sendable operands; an OR with an unsendable operand is unsendable as a whole; an AND
// beneath an OR keeps one operand; a NOT gives up. A comparison is sendable when the
// engine can check it without rejecting a record that the client filter accepts; beyond
// the wildcard rules this means its text must come back through the extended parser
// unchanged and build a term, and the stored form must not make the engine stricter
// (null markers, rounded singles, shortened string bounds).
#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

#include "filter/extended_buffer.h"
#include "filter/extended_filter.h"
#include "filter/field_comparison.h"
#include "filter/filter_tokenizer.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/text.h"
#include "schema/btrv_fields.h"
#include "schema/data_type_traits.h"

namespace btrv {

namespace {

[[noreturn]] void NotImplemented() {
  throw rtl::Exception("nisi implementiral");
}

bool IsTextFieldType(data::TFieldType Type) {
  return Type == data::ftString || Type == data::ftFixedChar || Type == data::ftMemo ||
         Type == data::ftFmtMemo;
}

bool IsDateType(data::TFieldType Type) {
  return Type == data::ftDate || Type == data::ftTime || Type == data::ftDateTime;
}

// The constant as the flat language writes it: the variant's text, Booleans as the
// numbers 1 and 0 (the flat language has no Boolean constant).
std::string ConstantText(const rtl::Variant& Value) {
  if (Value.VarType() == rtl::varBoolean) return Value.AsBoolean() ? "1" : "0";
  return rtl::VarToStr(Value);
}

std::string QuotedConstant(const TCustomExpr& Expr, const std::string& Text) {
  const data::TFieldType Type = Expr.Field->GetDataType();
  if (IsTextFieldType(Type)) return "'" + Text + "'";
  if (IsDateType(Type)) return rtl::AnsiQuotedStr(Text, '"');
  return Text;
}

// The term the engine is sent for a comparison: its operator and constant text, and on
// which side of the client's constant the term's constant must lie (-1 below, 1 above,
// 0 equal to it).
struct EngineForm {
  char Op;
  std::string Constant;
  int Side = 0;
};

std::string ComparisonTextOf(const TCustomExpr& Expr, const EngineForm& Form) {
  const std::string Op = ComparisonText(Form.Op);
  if (Op.empty()) NotImplemented();
  return Expr.Field->GetFieldName() + " " + Op + " " + QuotedConstant(Expr, Form.Constant);
}

bool HasByteUpToBlank(const std::string& Text) {
  return std::any_of(Text.begin(), Text.end(),
                     [](char c) { return static_cast<unsigned char>(c) <= ' '; });
}

// The engine compares a text term on the stored bytes. A zero-ended text is read by the
// client the same way (up to the first zero); a blank-padded one is read up to its first
// zero without its trailing blanks and controls, a length-byte one up to its length
// (cut to the field) or its first zero. On records the table did not write (zeros or
// tabs after the text, other bytes past the length, a length beyond the field) the
// stored bytes and the value read differ, so those two are sent in a form every stored
// form of an accepted value passes: "=" as a prefix ("x*"), ">" and ">=" as a prefix
// ">=", and for blank-padded texts "<" and "<=" as a prefix "<=" when the constant has
// no byte up to a blank (which may stand after the text); "<>" is sent whole when equal
// bytes mean an equal value. What has no such form stays on the client, as does every
// ordering without partial compare, where a prefix cannot be written.
// Other programs store time stamps finer than the millisecond the client reads: values
// a little apart in the record read as the same time. The engine compares the stored
// counts, so "=", ">=" and "<=" would drop records the client takes as equal; every
// ordering is sent a second wider on its open side, "=" as a lower bound, and "<>" stays
// on the client.
std::optional<EngineForm> TimeStampFormOf(const TCustomExpr& Expr) {
  constexpr double kSecond = 1.0 / 86400.0;
  const double Constant = Expr.Value.AsDateTime();
  auto Bound = [](char Op, double Value, int Side) {
    return EngineForm{Op, rtl::VarToStr(rtl::Variant(rtl::TDateTime(Value))), Side};
  };
  switch (Expr.Op) {
    case opEqual:
    case opGreater:
    case opGreaterEqual:
      return Bound(opGreaterEqual, Constant - kSecond, -1);
    case opLess:
    case opLessEqual:
      return Bound(opLessEqual, Constant + kSecond, 1);
    case opNotEqual:
      return std::nullopt;
    default:
      return EngineForm{Expr.Op, ConstantText(Expr.Value)};
  }
}

std::optional<EngineForm> EngineFormOf(const TCustomExpr& Expr, TBTRVDataType Type,
                                       bool NoPartialCompare) {
  if (Type == btTimeStamp) return TimeStampFormOf(Expr);
  std::string Text = ConstantText(Expr.Value);
  if (Type != btString && Type != btLString) return EngineForm{Expr.Op, Text};
  const bool Wildcards = !NoPartialCompare && Text.find_first_of("?*") != std::string::npos;
  auto Prefix = [&](char Op) {
    if (!Wildcards) Text += '*';
    return EngineForm{Op, Text};
  };
  switch (Expr.Op) {
    case opNotEqual:
      // Equal length-byte images hold the same length and characters; a blank-padded
      // image equal to the constant reads as it unless the constant ends in what is cut.
      if (Type == btString && !Text.empty() && static_cast<unsigned char>(Text.back()) <= ' ')
        return std::nullopt;
      return EngineForm{Expr.Op, Text};
    case opEqual:
      if (NoPartialCompare) return std::nullopt;
      return Prefix(opEqual);
    case opGreater:
    case opGreaterEqual:
      if (NoPartialCompare) return std::nullopt;
      return Prefix(Expr.Op == opGreater && Wildcards ? opGreater : opGreaterEqual);
    case opLess:
    case opLessEqual:
      if (NoPartialCompare || Type == btLString || HasByteUpToBlank(Text)) return std::nullopt;
      return Prefix(Expr.Op == opLess && Wildcards ? opLess : opLessEqual);
    default:
      return EngineForm{Expr.Op, Text};
  }
}

// The wildcard rules of the builder with partial compare.
bool SendableWithPartialCompare(const TCustomExpr& Expr) {
  std::string Text = ConstantText(Expr.Value);
  if (Expr.Op == opNotEqual && Text.find_first_of("?*") != std::string::npos) return false;
  if (Expr.Op == opEqual) Text.erase(0, Text.find_first_not_of('?'));
  return !Text.empty() && Text[0] != '*' && Text[0] != '?';
}

// The value a null numeric field holds in the record, as the engine compares it; none
// for types whose null is stored as 0 (which the client filter also reads for null).
std::optional<long double> NullMarkerValue(TBTRVDataType Type) {
  switch (TraitsOf(Type).Null) {
    case TNullMarker::kLong:  // the marker's bytes, read as the type reads them
      return TraitsOf(Type).Signed
                 ? static_cast<long double>(MErrorLong)
                 : static_cast<long double>(static_cast<std::uint32_t>(MErrorLong));
    case TNullMarker::kSingle:
      return static_cast<long double>(static_cast<float>(MErrorSingle));
    case TNullMarker::kDouble:
      return static_cast<long double>(MErrorDouble);
    case TNullMarker::kCurrency:
      return static_cast<long double>(MErrorCurr) / 10000.0L;
    case TNullMarker::kRealD:  // the engine cannot compare the type
    case TNullMarker::kNone:
      return std::nullopt;
  }
  return std::nullopt;
}

// Engine semantics that would reject records the client filter accepts.
// Whether the client's reading of a null field passes the comparison: numbers read 0,
// Booleans False, texts the empty text (which only an empty constant can pass); dates,
// times and time stamps fail every comparison.
bool NullPasses(const TCustomExpr& Expr) {
  using filter_detail::FieldComparison;
  switch (filter_detail::ComparisonOf(Expr.Field->GetDataType())) {
    case FieldComparison::Text:
      return ConstantText(Expr.Value).empty();
    case FieldComparison::Integer:
    case FieldComparison::LargeInt:
    case FieldComparison::Float:
      return TdsDBFilter::CompareNumber(0, Expr.Value.AsDouble(), Expr.Op);
    case FieldComparison::Boolean:
      return TdsDBFilter::CompareBoolean(false, Expr.Value.AsBoolean(), Expr.Op);
    default:
      return false;
  }
}

bool EngineStricter(const TCustomExpr& Expr, const TBTRVField& Field, bool NoPartialCompare) {
  const TBTRVDataType Type = Field.GetDataType();
  // Under a null indicator the field's bytes may hold any value (other programs leave
  // the last one there); the engine compares those.
  if (Field.GetTrueNull() && NullPasses(Expr)) return true;
  if (IsTextType(Type)) {
    const std::string Text = ConstantText(Expr.Value);
    const std::size_t Size = Field.GetSize();
    const std::size_t Capacity = Type == btLString && Size > 0 ? Size - 1 : Size;
    // A bound cut to the field's length, or to the part before a wildcard, is compared
    // as a prefix: "<" and ">" would then reject records the pattern orders beyond it.
    if (Text.size() > Capacity && (Expr.Op == opLess || Expr.Op == opNotEqual)) return true;
    return !NoPartialCompare && (Expr.Op == opLess || Expr.Op == opGreater) &&
           Text.find_first_of("?*") != std::string::npos;
  }
  using filter_detail::FieldComparison;
  const FieldComparison Kind = filter_detail::ComparisonOf(Expr.Field->GetDataType());
  if (Kind != FieldComparison::Integer && Kind != FieldComparison::LargeInt &&
      Kind != FieldComparison::Float)
    return false;
  const long double Constant = Expr.Value.VarType() == rtl::varInt64
                                   ? static_cast<long double>(Expr.Value.AsInt64())
                                   : static_cast<long double>(Expr.Value.AsDouble());
  // Rounded to a single, the bound could move past a stored value.
  if (Type == btSingle &&
      static_cast<double>(static_cast<float>(Expr.Value.AsDouble())) != Expr.Value.AsDouble())
    return true;
  // A null field reads 0 to the client, but the engine sees its marker.
  if (std::optional<long double> Marker = NullMarkerValue(Type))
    return TdsDBFilter::CompareNumber(0, Constant, Expr.Op) &&
           !TdsDBFilter::CompareNumber(*Marker, Constant, Expr.Op);
  return false;
}

// Whether the engine orders the bytes a text term compares as the client orders the text
// it reads. The engine compares stored bytes, with ASCII letters folded to upper case when
// case is ignored; the client compares the text converted from the file's code page and,
// when case is ignored, upper-cased through the ANSI code page, which folds letters above
// 127 too (and may fold one to an ASCII letter). Both work byte by byte, so it suffices
// that against each byte of the constant every stored byte falls on the same side for
// both: for "=" a byte the client takes as equal is equal for the engine, for "<>" the
// other way round, for the orderings the same order. Bytes up to a blank (the padding and
// what the client trims) must pass unchanged both ways. On an alternate-collated field
// the engine's collating sequence is not known here: only equal bytes are sure to be
// equal for it, so only "=" is sent there.
class ByteOrders {
 public:
  ByteOrders(const TConvertCPEvent& Convert, bool CaseInsensitive, bool Alternate)
      : convert_(Convert), alternate_(Alternate) {
    std::string Bytes(256, '\0');
    for (int b = 0; b < 256; ++b) Bytes[static_cast<std::size_t>(b)] = static_cast<char>(b);
    const std::string Upper = CaseInsensitive ? rtl::AnsiUpperCase(Bytes) : Bytes;
    for (int b = 0; b < 256; ++b) {
      const auto B = static_cast<std::size_t>(b);
      upper_[B] = static_cast<std::uint8_t>(Upper[B]);
      engine_[B] = CaseInsensitive && !Alternate && b >= 'a' && b <= 'z'
                       ? static_cast<std::uint8_t>(b - 32)
                       : static_cast<std::uint8_t>(b);
      // The text the client reads from a stored byte, as the field converts it.
      const std::string Read =
          convert_ ? convert_(nullptr, false, std::string(1, Bytes[B])) : std::string(1, Bytes[B]);
      // A zero ends the text read (a conversion may drop it): it stays the end.
      per_byte_ = per_byte_ && (Read.size() == 1 || (b == 0 && Read.empty()));
      client_[B] = Read.size() == 1 ? upper_[static_cast<std::uint8_t>(Read[0])] : 0;
    }
    for (int b = 0; b <= ' '; ++b)
      per_byte_ = per_byte_ && client_[static_cast<std::size_t>(b)] == b &&
                  engine_[static_cast<std::size_t>(b)] == b;
  }

  // Whether a term Op Text (the engine's form; wildcards are not compared) agrees.
  bool Agree(char Op, const std::string& Text, bool Wildcards) const {
    if (!per_byte_) return false;
    if (alternate_ && Op != opEqual) return false;
    const std::string Stored = convert_ ? convert_(nullptr, true, Text) : Text;
    if (Stored.size() != Text.size()) return false;
    for (std::size_t i = 0; i < Text.size(); ++i) {
      if (Wildcards && (Text[i] == '*' || Text[i] == '?')) continue;
      const int Client = upper_[static_cast<std::uint8_t>(Text[i])];
      const int Engine = engine_[static_cast<std::uint8_t>(Stored[i])];
      for (std::size_t x = 0; x < 256; ++x) {
        const int C = client_[x] - Client, E = engine_[x] - Engine;
        const bool Holds = Op == opEqual      ? C != 0 || E == 0
                           : Op == opNotEqual ? E != 0 || C == 0
                                              : (C > 0) == (E > 0) && (C < 0) == (E < 0);
        if (!Holds) return false;
      }
    }
    return true;
  }

 private:
  const TConvertCPEvent& convert_;
  bool alternate_;
  bool per_byte_ = true;
  std::array<std::uint8_t, 256> upper_{}, engine_{}, client_{};
};

// The subtree summary of one walk step.
struct Summary {
  bool Marked = false;
  bool Unsendable = false;
  int Count = 0;
  bool Emitted = false;
  int First = 0;
  bool IsOr = false;
};

class FilterWalk {
 public:
  FilterWalk(const TExtendedFilter& Builder, const rtl::TStringList& List,
             std::vector<std::string>& Parts)
      : builder_(Builder), list_(List), parts_(Parts) {}

  Summary Walk(int Index, bool UnderOr, bool Reduce, bool Emitting) {
    if (Emitting) return WalkEntry(Index, UnderOr, Reduce, true);
    // Walks that emit nothing depend only on their arguments; without remembering them
    // every AND would walk its subtrees twice and a chain of ANDs take exponential time.
    const auto Key = std::make_tuple(Index, UnderOr, Reduce);
    if (auto Found = memo_.find(Key); Found != memo_.end()) return Found->second;
    return memo_[Key] = WalkEntry(Index, UnderOr, Reduce, false);
  }

 private:
  Summary WalkEntry(int Index, bool UnderOr, bool Reduce, bool Emitting) {
    if (Index < 0) NotImplemented();  // a malformed list
    if (const TCustomExpr* Expr = ComparisonAt(list_, Index)) {
      Summary S;
      S.First = Index;
      S.Unsendable = !Sendable(Index, *Expr);
      if (Emitting) {
        // An unsendable comparison is only emitted where the whole is given up.
        if (std::optional<EngineForm> Form = FormOf(*Expr))
          parts_.push_back(ComparisonTextOf(*Expr, *Form));
        else
          parts_.push_back(
              ComparisonTextOf(*Expr, EngineForm{Expr->Op, ConstantText(Expr->Value)}));
        S.Emitted = true;
      }
      S.Count = 1;
      return S;
    }
    switch (OperatorAt(list_, Index)->Op) {
      case opAnd:
        return WalkAnd(Index, UnderOr, Reduce, Emitting);
      case opOr:
        return WalkOr(Index, Reduce, Emitting);
      default:
        NotImplemented();
    }
  }

  static bool KeepLeft(const Summary& R, const Summary& L, bool Reduce) {
    if (!Reduce) return R.Unsendable;
    if (L.Unsendable) return false;
    return R.Unsendable || (R.Marked && !L.Marked) || (R.Marked == L.Marked && R.Count >= L.Count);
  }

  static bool KeepRight(const Summary& R, const Summary& L, bool Reduce) {
    if (!Reduce) return L.Unsendable;
    if (L.Unsendable) return true;
    return (L.Marked && !R.Marked) || (R.Marked == L.Marked && L.Count > R.Count);
  }

  // Walks two operands in order with a connector word between them when the first one
  // emitted; the summary is the second walk's with both firsts and counts combined.
  Summary Pair(int FirstIndex, bool FirstReduce, int SecondIndex, bool SecondReduce, bool UnderOr,
               bool Emitting, const char* Connector) {
    const Summary A = Walk(FirstIndex, UnderOr, FirstReduce, Emitting);
    if (A.Emitted) parts_.push_back(Connector);
    Summary B = Walk(SecondIndex, UnderOr, SecondReduce, Emitting);
    B.First = std::min(A.First, B.First);
    B.Count = A.Count + B.Count;
    return B;
  }

  Summary WalkAnd(int Index, bool UnderOr, bool Reduce, bool Emitting) {
    const int RightIndex = Index - 1;
    const Summary R = Walk(RightIndex, UnderOr, Reduce, false);
    const int LeftIndex = R.First - 1;
    const Summary L = Walk(LeftIndex, UnderOr, Reduce, false);
    if (R.Unsendable && L.Unsendable) {
      Summary S;
      S.Unsendable = true;
      S.First = L.First;
      return S;
    }
    if (KeepLeft(R, L, Reduce)) {
      Summary S = Walk(LeftIndex, UnderOr, Reduce, Emitting);
      S.First = std::min(S.First, R.First);
      return S;
    }
    if (KeepRight(R, L, Reduce)) {
      Summary S = Walk(RightIndex, UnderOr, Reduce, Emitting);
      S.First = std::min(S.First, L.First);
      return S;
    }
    Summary S = R.Marked && !L.Marked
                    ? Pair(LeftIndex, Reduce, RightIndex, Reduce, UnderOr, Emitting, "AND")
                    : Pair(RightIndex, R.Marked || Reduce, LeftIndex, L.Marked || Reduce, UnderOr,
                           Emitting, "AND");
    if (UnderOr) S.Marked = true;
    return S;
  }

  Summary WalkOr(int Index, bool Reduce, bool Emitting) {
    const int RightIndex = Index - 1;
    const Summary R = Walk(RightIndex, true, Reduce, false);
    const int LeftIndex = R.First - 1;
    const Summary L = Walk(LeftIndex, true, Reduce, false);
    Summary S;
    if (R.Unsendable || L.Unsendable) {
      S.Unsendable = true;
      S.First = L.First;
    } else if (L.IsOr) {
      S = Pair(LeftIndex, L.Marked || Reduce, RightIndex, Reduce, true, Emitting, "OR");
    } else {
      S = Pair(RightIndex, R.Marked || Reduce, LeftIndex, L.Marked || Reduce, true, Emitting, "OR");
    }
    S.IsOr = true;
    return S;
  }

  bool Sendable(int Index, const TCustomExpr& Expr) {
    if (auto Found = sendable_.find(Index); Found != sendable_.end()) return Found->second;
    const bool Result =
        (builder_.GetNoPartialCompare() || SendableWithPartialCompare(Expr)) && EngineAgrees(Expr);
    sendable_[Index] = Result;
    return Result;
  }

  // The engine's form of the comparison; none when it must stay on the client. Raises
  // when the table has no definition of the field.
  std::optional<EngineForm> FormOf(const TCustomExpr& Expr) const {
    const TBTRVField& Field =
        *builder_.GetDataSet()->FilterFields().FieldByName(Expr.Field->GetFieldName());
    return EngineFormOf(Expr, Field.GetDataType(), builder_.GetNoPartialCompare());
  }

  // Whether the comparison's text builds a term that checks what the client checks.
  bool EngineAgrees(const TCustomExpr& Expr) const {
    // A code outside the six raises when the text is written, as it must.
    if (ComparisonText(Expr.Op).empty()) return true;
    try {
      TFilterTable& Table = *builder_.GetDataSet();
      const TBTRVField& Field = *Table.FilterFields().FieldByName(Expr.Field->GetFieldName());
      if (EngineStricter(Expr, Field, builder_.GetNoPartialCompare())) return false;
      const std::optional<EngineForm> Form = FormOf(Expr);
      if (!Form) return false;
      if (IsTextType(Field.GetDataType()) &&
          !ByteOrders(builder_.GetOnConvertCP(), builder_.GetCaseInsensitive(),
                      builder_.HasAlternateSegment(Field.GetFieldName()))
               .Agree(Form->Op, Form->Constant, !builder_.GetNoPartialCompare()))
        return false;
      TExtendedFilter Probe(&Table);
      Probe.SetCaseInsensitive(builder_.GetCaseInsensitive());
      Probe.SetNoPartialCompare(builder_.GetNoPartialCompare());
      Probe.SetOnConvertCP(builder_.GetOnConvertCP());
      Probe.SetFilter(ComparisonTextOf(Expr, *Form));
      Probe.GetFilterBuffer();
      const auto& Term = *static_cast<const TBTRVExpression*>(Probe.GetTerms().GetObjects(0));
      // Numbers and dates must come back as the same value, not as a rounded text of it.
      // Texts must come back as the text written (the language cannot quote a quote).
      const rtl::TVarType Type = Expr.Value.VarType();
      if (Type == rtl::varBoolean) return true;
      if (IsTextType(Field.GetDataType())) return rtl::VarToStr(Term.Value) == Form->Constant;
      if (Type == rtl::varString) return true;
      // A widened bound must stay wider by more than the client's rounding however its
      // text rounds it.
      constexpr double kMillisecond = 1.0 / 86400000.0;
      if (Form->Side < 0) return Term.Value.AsDouble() <= Expr.Value.AsDouble() - kMillisecond;
      if (Form->Side > 0) return Term.Value.AsDouble() >= Expr.Value.AsDouble() + kMillisecond;
      return rtl::VarCompare(Term.Value, Expr.Value) == 0;
    } catch (const std::exception&) {
      return false;
    }
  }

  const TExtendedFilter& builder_;
  const rtl::TStringList& list_;
  std::vector<std::string>& parts_;
  std::map<std::tuple<int, bool, bool>, Summary> memo_;
  std::map<int, bool> sendable_;
};

std::string Join(const std::vector<std::string>& Parts) {
  std::string Text;
  for (const std::string& Part : Parts) {
    if (!Text.empty()) Text += ' ';
    Text += Part;
  }
  return Text;
}

// A string bound with partial compare bounds its matches by the part before its first
// wildcard ("x*" matches "x", which sorts below "x*").
rtl::Variant StartValueOf(const rtl::Variant& Value, bool NoPartialCompare) {
  if (NoPartialCompare || Value.VarType() != rtl::varString) return Value;
  const std::string Text = rtl::VarToStr(Value);
  const std::size_t Wildcard = Text.find_first_of("?*");
  if (Wildcard == std::string::npos) return Value;
  return rtl::Variant(Text.substr(0, Wildcard));
}

bool IsLowerBound(char Op) {
  return Op == opEqual || Op == opGreater || Op == opGreaterEqual;
}

// Whether a key search can start at the start text of a field of this type: at a
// candidate's text, or, without one, at the empty text, which must then give the field's
// lowest key (texts and unsigned integers). Integers whose index orders them with the
// other signedness than their values, and dates, times, time stamps and Booleans, whose
// texts the key image does not read, give no start.
bool StartsAtText(TBTRVDataType Type, bool HasCandidate) {
  if (IsTextType(Type)) return true;
  if (IsIntegerType(Type))
    return extended_buffer::TermKeyType(Type) == TraitsOf(Type).KeyType &&
           (HasCandidate || !TraitsOf(Type).Signed);
  return HasCandidate &&
         (Type == btSingle || Type == btDouble || Type == btCurrency || Type == btBCD);
}

}  // namespace

void TExtendedFilter::AnalyzeFilter(TdsDBFilter* Filter) {
  if (!Filter) return;
  try {
    Filter->BuildFilter();
  } catch (const std::exception&) {
    return;  // the client filter reports its own errors when it is evaluated
  }
  const rtl::TStringList& List = Filter->GetCompiledList();
  std::string Derived;
  try {
    if (List.GetCount() > 0 && dataset_) {
      std::vector<std::string> Parts;
      FilterWalk Walker(*this, List, Parts);
      if (!Walker.Walk(List.GetCount() - 1, false, false, true).Unsendable) Derived = Join(Parts);
    }
  } catch (const std::exception&) {
    Derived.clear();
  }
  SetFilter(Derived);
}

std::string TExtendedFilter::GetFirstStrings(const std::string& FieldNames) {
  BuildFilter();
  const int TermCount = terms_.GetCount();
  auto TermAt = [this](int i) { return static_cast<const TBTRVExpression*>(terms_.GetObjects(i)); };
  auto JoinedByAnd = [&](int i) { return i > 0 && TermAt(i - 1)->Connector == kConnectorAnd; };

  std::string Result;
  std::vector<bool> Used(static_cast<std::size_t>(TermCount), false);
  int Highest = -1;
  bool Usable = true;
  std::size_t Pos = 0;
  while (Usable && Pos < FieldNames.size()) {
    const std::string Name = data::ExtractFieldName(FieldNames, Pos);
    rtl::Variant Candidate = rtl::Null();
    bool Fresh = true;
    for (int i = 0; i < TermCount && Usable; ++i) {
      const TBTRVExpression& Term = *TermAt(i);
      if (!rtl::AnsiSameText(Term.FieldName, Name)) continue;
      if (IsLowerBound(Term.Op)) {
        bool Lower = false;
        try {
          const rtl::Variant Start = StartValueOf(Term.Value, no_partial_compare_);
          Lower = !Candidate.IsNull() && rtl::VarCompare(Start, Candidate) < 0;
        } catch (const rtl::EVariantError&) {
          Usable = false;  // bounds of different kinds on one field: no safe start
        }
        if (Lower || (JoinedByAnd(i) && Fresh)) {
          Candidate = StartValueOf(Term.Value, no_partial_compare_);
          Used[static_cast<std::size_t>(i)] = true;
          Highest = std::max(Highest, i);
          Fresh = false;
        }
      } else if (!JoinedByAnd(i)) {
        Candidate = rtl::Null();
        Used[static_cast<std::size_t>(i)] = true;
        Highest = std::max(Highest, i);
        Fresh = true;
      }
    }
    Result += rtl::VarToStr(Candidate) + ";";
    // The key must order the field as its values, from the lowest key up.
    const TBTRVField* Field = nullptr;
    try {
      Field = dataset_->FilterFields().FieldByName(Name);
    } catch (const rtl::Exception&) {
    }
    if (!Field || !StartsAtText(Field->GetDataType(), !Candidate.IsNull()) ||
        HasSegmentWith(Name, {BAlternate, Descending, CaseInsensitive, ForNamedACS}))
      Usable = false;
  }

  if (Highest < 0) Usable = false;
  // Every term up to the last one used must be used or AND-joined to the one before, and
  // every term after it AND-joined too: an OR there would admit records below the start.
  for (int i = 0; i < TermCount && Usable; ++i)
    if (i <= Highest ? !Used[static_cast<std::size_t>(i)] && !JoinedByAnd(i) : !JoinedByAnd(i))
      Usable = false;
  ClearFilter();
  return Usable ? Result : std::string();
}

}  // namespace btrv
