// The client filter: its grammar and compiled form, the compiler's messages, the
// comparison routines with the partial-compare rules, and evaluation against records.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "filter/boolean_stack.h"
#include "filter/db_filter.h"
#include "filter/filter_tokenizer.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/text.h"
#include "tests/support/memory_dataset.h"
#include "tests/support/raised.h"

namespace btrv {
namespace {

using test::TMemoryDataSet;
using testing::MessageOf;

// The compiled list as text: comparisons as Field<op>constant, operators by name.
std::string Postfix(const TdsDBFilter& Filter) {
  const TStringList& List = Filter.GetCompiledList();
  std::string Text;
  for (int i = 0; i < List.GetCount(); ++i) {
    if (!Text.empty()) Text += ' ';
    if (const TCustomExpr* E = ComparisonAt(List, i)) {
      const std::string Op = ComparisonText(E->Op);
      // The quotes tell a text constant from a number or a date: C='x' against A=1.
      const std::string Value =
          VarIsStr(E->Value) ? "'" + E->Value.AsString() + "'" : VarToStr(E->Value);
      // When ComparisonText has nothing for a code, the code itself is printed as a character. A
      // == 1 and A = 1 therefore look alike here and part only at evaluation, where the first one
      // raises.
      Text += E->Field->GetFieldName() + (Op.empty() ? std::string(1, E->Op) : Op) + Value;
    } else {
      const char Op = OperatorAt(List, i)->Op;
      Text += Op == opAnd ? "AND" : Op == opOr ? "OR" : "NOT";
    }
  }
  return Text;
}

// A dataset with a field of every kind the filter compares, and a few records.
class FilterOnRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    TFieldDefs& Defs = *Data.GetFieldDefs();
    Defs.Add("Name", ftString, 20);
    Defs.Add("A", ftInteger);
    Defs.Add("B", ftInteger);
    Defs.Add("C", ftInteger);
    Defs.Add("Price", ftFloat);
    Defs.Add("Flag", ftBoolean);
    Defs.Add("Born", ftDate);
    Defs.Add("At", ftTime);
    Defs.Add("Stamp", ftDateTime);
    Defs.Add("Amount", ftCurrency);
    Defs.Add("Id", ftAutoInc);
    Defs.Add("W", ftWord);
#if !BTRV_NO_LARGEINT
    Defs.Add("Big", ftLargeint);
#endif
    Defs.Add("Notes", ftMemo);
    Defs.Add("Data", ftBlob);
    // The fields have to be defined before the dataset opens; the records are added by each test
    // afterwards.
    Data.Open();
  }

  void Add(std::initializer_list<std::pair<const char*, Variant>> Values) {
    // The posted record stays the current one, and Accepts relies on that to evaluate the record
    // added last. Fields not named in Values are never assigned, which is how the tests get their
    // null values.
    Data.Append();
    for (const auto& [Name, Value] : Values) Data.FieldByName(Name)->SetAsVariant(Value);
    Data.Post();
  }

  // Evaluates Filter on the current record.
  bool Accepts(const std::string& Filter, TFilterOptions Options = {}) {
    // A new filter for each call means that no compiled list or option carries over from an
    // earlier check.
    TdsDBFilter F(&Data);
    F.SetFilter(Filter);
    F.SetFilterOptions(Options);
    return F.Evaluate();
  }

  // The Names of the records that Filter accepts, in order.
  std::string Matching(const std::string& Filter, TFilterOptions Options = {}) {
    TdsDBFilter F(&Data);
    F.SetFilter(Filter);
    F.SetFilterOptions(Options);
    std::string Names;
    // One filter serves the whole walk, so its text is compiled at the first record and reused for
    // the others. With no records Evaluate never runs, and even a faulty filter gives an empty
    // string here instead of raising.
    for (Data.First(); !Data.GetEof(); Data.Next())
      if (F.Evaluate())
        Names += (Names.empty() ? "" : ",") + Data.FieldByName("Name")->GetAsString();
    return Names;
  }

  std::string Compiled(const std::string& Filter) {
    TdsDBFilter F(&Data);
    F.SetFilter(Filter);
    // BuildFilter compiles at once, without a current record, so grammar and messages can be
    // tested on an empty dataset.
    F.BuildFilter();
    return Postfix(F);
  }

  TMemoryDataSet Data{nullptr};
};

// ---- Grammar and compiled form ----------------------------------------------------------

TEST_F(FilterOnRecords, CompilesToPostfixWithPrecedenceAndNotScope) {
  // In the compiled form operands come before their operator, and the order of operators shows how
  // the text was grouped. AND binds tighter than OR, so in A = 1 OR B = 2 AND C = 3 the AND
  // follows B and C, and the OR comes last. Equal operators group from the left: A and B are
  // joined before C is read.
  const std::pair<const char*, const char*> Cases[] = {
      {"A = 1 AND NOT (B = 2 OR C = 'x')", "A=1 B=2 C='x' OR NOT AND"},
      {"A = 1 OR B = 2 AND C = 3", "A=1 B=2 C=3 AND OR"},
      {"A = 1 AND B = 2 AND C = 3", "A=1 B=2 AND C=3 AND"},
      {"A = 1 OR B = 2 OR C = 3", "A=1 B=2 OR C=3 OR"},
      // NOT takes everything up to the end of its group.
      {"NOT A = 1 AND B = 2 OR C = 3", "A=1 B=2 AND C=3 OR NOT"},
      {"(A = 1 OR B = 2) AND NOT C = 3", "A=1 B=2 OR C=3 NOT AND"},
      {"NOT A = 1 OR B = 2", "A=1 B=2 OR NOT"},
      {"(NOT A = 1) AND B = 2", "A=1 NOT B=2 AND"},
      // Keywords and names in any case; every constant kind.
      {"name = 'x' and a >= -2.5 or FLAG = true", "Name='x' A>=-2.5 AND Flag=True OR"},
      {"Born < \"1/2/2000\"", "Born<1/2/2000"},
      // Text after a complete expression is ignored.
      {"Name = 'a' ) and B = 1", "Name='a'"},
      {"Name = 'a' Extra", "Name='a'"},
      // Operators outside the six compile with their first character.
      {"A == 1", "A=1"},
  };
  for (const auto& [Filter, Expected] : Cases) EXPECT_EQ(Compiled(Filter), Expected) << Filter;
}

TEST_F(FilterOnRecords, CompilerMessages) {
  // A message quotes the token where the compiler stopped, followed by a blank and in the letter
  // case of the text. If the text ends too early, the last token read is quoted instead, which is
  // why (A = 1 reports '1 '. A stray NOT after a complete comparison is an error, while a stray
  // name or closing bracket there merely ends the filter.
  const std::pair<const char*, const char*> Cases[] = {
      {"   ", "TdsDBFilter.Factor: Unexpected token ' '"},
      {"(A = 1", "TdsDBFilter.Factor: ) expected but '1 ' found."},
      {"(A = 1 OR B = 2", "TdsDBFilter.Factor: ) expected but '2 ' found."},
      {"AND A = 1", "TdsDBFilter.Factor: NOT operator expected but 'AND ' found."},
      {"A = 1 AND or B = 1", "TdsDBFilter.Factor: NOT operator expected but 'or ' found."},
      {"Nobody = 1", "TdsDBFilter.Factor: Field 'Nobody' not found."},
      {"A 1", "TdsDBFilter.Factor: Compare operator expected but '1 ' found."},
      {"A = B", "TdsDBFilter.Factor: String, number or date expected but 'B ' found."},
      {"A = (", "TdsDBFilter.Factor: String, number or date expected but '\x01 ' found."},
      {"'x' = A", "TdsDBFilter.Factor: Unexpected token 'x '"},
      {"A = 1 NOT B = 2", "TdsDBFilter.Expression: Unexpected token 'NOT '"},
      {"Data = 'x'", "TdsDBFilter.Factor: Cannot filter by field 'Data' of type Blob."},
      {"Name = 'abc", "TdsFilterParser.NextToken: String constant 'abc is not closed by '."},
  };
  for (const auto& [Filter, Message] : Cases)
    EXPECT_EQ(MessageOf([&] { Compiled(Filter); }), Message) << Filter;
}

TEST_F(FilterOnRecords, LocaleConversionsOfConstants) {
  // The tokenizer takes 1-2 as a single number, so the error comes from converting the constant,
  // already while compiling.
  EXPECT_EQ(MessageOf([&] { Compiled("A = 1-2"); }), "'1-2' is not a valid floating point value");
  EXPECT_EQ(MessageOf([&] { Compiled("Born = \"nope\""); }), "'nope' is not a valid date and time");
  TFormatSettings Settings = TFormatSettings::Default();
  Settings.DecimalSeparator = ',';
  // The changed settings hold from here to the end of the test, so the checks above still ran with
  // the default ones.
  TFormatSettingsScope Scope(Settings);
  // With a comma as decimal separator the number ends at the point: 1 is the constant and .5 is
  // left over as trailing text.
  EXPECT_EQ(Compiled("Price > 1.5"), "Price>1") << "the rest of the text is ignored";
  // The scope affects both reading the constant and printing it in Postfix, hence the comma on
  // both sides.
  EXPECT_EQ(Compiled("Price > 1,5"), "Price>1,5");
}

// ---- Lifecycle ----------------------------------------------------------------------------

TEST_F(FilterOnRecords, EmptyTextAcceptsEverythingAndCompilesNothing) {
  Add({{"Name", "x"}});
  TdsDBFilter F(&Data);
  EXPECT_TRUE(F.Evaluate());
  F.BuildFilter();
  EXPECT_TRUE(F.GetIsEmpty());
}

TEST_F(FilterOnRecords, CompilesOnceAndAgainOnlyAfterTheTextIsSet) {
  Add({{"Name", "x"}, {"A", 1}});
  TdsDBFilter F(&Data);
  F.SetFilter("A = 1");
  EXPECT_TRUE(F.GetIsEmpty()) << "compiling waits for the evaluation";
  EXPECT_TRUE(F.Evaluate());
  // The address of the first compiled item serves as proof of reuse, since a rebuilt list could
  // hold equal items. It is not used again once SetFilter has emptied the list.
  const TObject* First = F.GetCompiledList().GetObjects(0);
  EXPECT_TRUE(F.Evaluate());
  EXPECT_EQ(F.GetCompiledList().GetObjects(0), First) << "the list is reused";
  F.SetFilter("A = 2");
  EXPECT_TRUE(F.GetIsEmpty());
  EXPECT_FALSE(F.Evaluate());
}

TEST_F(FilterOnRecords, AFailedCompilationRaisesAtEveryEvaluation) {
  Add({{"Name", "x"}, {"A", 1}, {"B", 5}});
  TdsDBFilter F(&Data);
  const std::pair<const char*, const char*> Cases[] = {
      {"A = 1 AND B = 2 OR Nobody = 3", "TdsDBFilter.Factor: Field 'Nobody' not found."},
      {"(A = 1", "TdsDBFilter.Factor: ) expected but '1 ' found."},
      {"(A = 1) AND", "TdsDBFilter.Factor: Unexpected token 'AND '"},
      {"A = 2 OR (B = 5 Nobody", "TdsDBFilter.Factor: ) expected but 'Nobody ' found."},
  };
  // The same filter object runs through all the cases, so a failure must leave nothing behind that
  // affects the next text. The second attempt matters because an empty list is also what an empty
  // filter has: without a new compilation the broken filter would accept every record. The first
  // case fails only after two comparisons have been read, so a partly built list has to be cleared
  // too.
  for (const auto& [Filter, Message] : Cases) {
    F.SetFilter(Filter);
    for (int Attempt = 0; Attempt < 2; ++Attempt) {
      EXPECT_EQ(MessageOf([&] { F.Evaluate(); }), Message) << Filter << " attempt " << Attempt;
      EXPECT_TRUE(F.GetIsEmpty()) << Filter;
    }
  }
  // Text after a complete expression stays ignored.
  F.SetFilter("(A = 1) B = 2");
  // After four failed texts the object still compiles a good one, and the current record has A =
  // 1.
  EXPECT_TRUE(F.Evaluate());
  EXPECT_EQ(Postfix(F), "A=1");
}

TEST(BooleanStack, PushesAndPopsInOrderAndResetsWithItsLength) {
  TdsBooleanStack Stack;
  Stack.SetStackLength(3);
  Stack.Push(true);
  Stack.Push(false);
  Stack.Push(true);
  EXPECT_EQ(Stack.GetPosition(), 3);
  EXPECT_TRUE(Stack.Pop());
  EXPECT_FALSE(Stack.Pop());
  EXPECT_EQ(Stack.GetPosition(), 1);
  // Setting the length also empties the stack: the one value still on it is dropped and the
  // position returns to 0.
  Stack.SetStackLength(1);
  EXPECT_EQ(Stack.GetPosition(), 0);
  Stack.Push(false);
  EXPECT_FALSE(Stack.Pop());
}

// ---- Comparison routines ----------------------------------------------------------------

struct StringCase {
  const char* Text;
  const char* Op;
  const char* Pattern;
  bool Expected;
};

void CheckStrings(TFilterOptions Options, std::initializer_list<StringCase> Cases) {
  // CompareString works on its arguments and the options alone, so no dataset is needed.
  TdsDBFilter F(nullptr);
  F.SetFilterOptions(Options);
  for (const StringCase& C : Cases)
    EXPECT_EQ(F.CompareString(C.Text, C.Pattern, ComparisonCode(C.Op)), C.Expected)
        << "'" << C.Text << "' " << C.Op << " '" << C.Pattern << "'";
}

// A star stands for any run of characters, even none, and a question mark for exactly one, so
// S?ith rejects Sith. The case abcabd against *ab? needs a second try: the first ab with its c
// leaves abd unmatched, and only the ab at index 3 reaches the end of the text. Not-equal is the
// plain opposite of the pattern match.
TEST(CompareString, PartialCompareMatchesPatterns) {
  CheckStrings({}, {
                       {"Smith", "=", "Sm*", true},   {"Sm", "=", "Sm*", true},
                       {"Smith", "=", "*th", true},   {"th", "=", "*th", true},
                       {"Smith", "=", "*h", true},    {"h", "=", "*h", true},
                       {"Smith", "=", "S?ith", true}, {"Sith", "=", "S?ith", false},
                       {"abc", "=", "ab", false},     {"ab", "=", "abc", false},
                       {"", "=", "*", true},          {"", "=", "", true},
                       {"", "=", "?", false},         {"abcabd", "=", "*ab?", true},
                       {"axbxc", "=", "a*b*c", true}, {"axbx", "=", "a*b*c", false},
                       {"smith", "=", "Sm*", false},  {"abc", "<>", "a*", false},
                       {"abc", "<>", "b*", true},
                   });
}

// For the ordering operators only the part before the star counts, and a text that goes on beyond
// it is greater: abc > ab* holds, ab > ab* does not. A question mark is equal to any character, so
// aXe against a?d is decided by e and d. An empty text is less than abc but does not pass <=.
TEST(CompareString, PartialCompareOrdersUpToTheFirstStar) {
  CheckStrings({}, {
                       {"abc", ">", "ab*", true},
                       {"ab", ">", "ab*", false},
                       {"abd", ">", "abc", true},
                       {"abc", ">", "ab", true},
                       {"ab", ">", "abc", false},
                       {"ab", ">=", "ab", true},
                       {"ab", ">", "ab", false},
                       {"abc", ">=", "a?d", false},
                       {"aXe", ">", "a?d", true},
                       {"", "<", "abc", true},
                       {"", "<=", "abc", false},
                       {"a", "<=", "abc", true},
                       {"ab", "<", "abc", true},
                       {"abc", "<", "abd", true},
                       {"abd", "<=", "abc", false},
                       {"ab", "<=", "ab", true},
                       {"\xE9", ">", "z", true},  // character codes, unsigned
                   });
}

// With this option an empty text does pass <= against abc, unlike under the partial rules. Letters
// order by character code, so B (66) is less than a (97).
TEST(CompareString, NoPartialCompareIsOrdinalAndTakesWildcardsLiterally) {
  CheckStrings(TFilterOptions{foNoPartialCompare}, {
                                                       {"Smith", "=", "Sm*", false},
                                                       {"Sm*", "=", "Sm*", true},
                                                       {"S?ith", "=", "S?ith", true},
                                                       {"Smith", "=", "S?ith", false},
                                                       {"abc", ">", "ab", true},
                                                       {"ab", "<", "abc", true},
                                                       {"B", "<", "a", true},
                                                       {"", "<=", "abc", true},
                                                       {"x", "<>", "x", false},
                                                   });
}

// Both sides are raised to capitals before comparing, and wildcards keep working. Byte E9 equals
// C9, so the conversion must reach beyond the ASCII letters.
TEST(CompareString, CaseInsensitiveComparesCapitals) {
  CheckStrings(TFilterOptions{foCaseInsensitive}, {
                                                      {"SMITH", "=", "smith", true},
                                                      {"Smith", "=", "sm*", true},
                                                      {"\xE9t\xE9", "=", "\xC9T\xC9", true},
                                                      {"b", ">", "A", true},
                                                  });
  CheckStrings({}, {{"SMITH", "=", "smith", false}});
}

TEST(CompareRoutines, NumbersDatesAndBooleans) {
  EXPECT_TRUE(TdsDBFilter::CompareNumber(2, 1.5L, opGreater));
  EXPECT_TRUE(TdsDBFilter::CompareNumber(1.5L, 1.5L, opLessEqual));
  EXPECT_FALSE(TdsDBFilter::CompareNumber(1, 1, opNotEqual));
  EXPECT_TRUE(TdsDBFilter::CompareBoolean(false, true, opLess));
  EXPECT_TRUE(TdsDBFilter::CompareBoolean(true, false, opGreaterEqual));
  // An empty date is before nothing, but compares as 0.0 otherwise.
  for (auto Compare : {&TdsDBFilter::CompareDate, &TdsDBFilter::CompareTime}) {
    EXPECT_FALSE(Compare(0.0, 5.0, opLess));
    EXPECT_FALSE(Compare(0.0, 5.0, opLessEqual));
    EXPECT_TRUE(Compare(0.0, 5.0, opNotEqual));
    EXPECT_TRUE(Compare(0.0, 0.0, opEqual));
    EXPECT_TRUE(Compare(0.0, -1.0, opGreater));
    EXPECT_TRUE(Compare(4.5, 5.0, opLess));
  }
}

TEST(CompareRoutines, UndefinedOperators) {
  TdsDBFilter F(nullptr);
  // The character '=' is not the code opEqual, so it can stand for an operator that the routines
  // don't know.
  const char Bad = '=';
  EXPECT_EQ(MessageOf([&] { F.CompareString("a", "a", Bad); }),
            "TdsDBFilter.CompareString: Undefined operator.");
  EXPECT_EQ(MessageOf([&] { TdsDBFilter::CompareNumber(1, 1, Bad); }),
            "TdsDBFilter.CompareNumber: Undefined operator.");
  EXPECT_EQ(MessageOf([&] { TdsDBFilter::CompareDate(1, 1, Bad); }),
            "TdsDBFilter.CompareDate: Undefined operator.");
  EXPECT_EQ(MessageOf([&] { TdsDBFilter::CompareTime(1, 1, Bad); }),
            "TdsDBFilter.CompareTime: Undefined operator.");
  EXPECT_EQ(MessageOf([&] { TdsDBFilter::CompareBoolean(true, true, Bad); }),
            "TdsDBFilter.CompareBoolean: Undefined operator.");
  TdsDBFilter NoPartial(nullptr);
  // This option sends CompareString down its other path, which has to reject an unknown code as
  // well.
  NoPartial.SetFilterOptions(TFilterOptions{foNoPartialCompare});
  EXPECT_EQ(MessageOf([&] { NoPartial.CompareString("a", "a", 0); }),
            "TdsDBFilter.CompareString: Undefined operator.");
}

// ---- Evaluation against records -----------------------------------------------------------

TEST_F(FilterOnRecords, AndOrNotCombineComparisons) {
  Add({{"Name", "r1"}, {"A", 1}, {"B", 2}, {"C", 3}});
  Add({{"Name", "r2"}, {"A", 1}, {"B", 0}, {"C", 0}});
  Add({{"Name", "r3"}, {"A", 0}, {"B", 2}, {"C", 0}});
  Add({{"Name", "r4"}, {"A", 0}, {"B", 0}, {"C", 3}});
  // The four records differ in which comparisons they meet, so a wrong grouping changes the list.
  // Here r1 and r2 pass by A = 1, while r3 has B = 2 but fails C = 3; with the brackets of the
  // next filter r2 drops out.
  EXPECT_EQ(Matching("A = 1 OR B = 2 AND C = 3"), "r1,r2");
  EXPECT_EQ(Matching("(A = 1 OR B = 2) AND C = 3"), "r1");
  EXPECT_EQ(Matching("(A = 1 OR B = 2) AND NOT C = 3"), "r2,r3");
  EXPECT_EQ(Matching("NOT A = 1 OR B = 2"), "r4");
  EXPECT_EQ(Matching("(NOT A = 1) AND B = 2"), "r3");
  // NOT covers the whole (A = 1 AND B = 2) OR C = 3. That is true for r1 and r4, so r2 and r3
  // remain.
  EXPECT_EQ(Matching("NOT A = 1 AND B = 2 OR C = 3"), "r2,r3");
  EXPECT_EQ(Matching("A <> 1 AND C >= 3"), "r4");
}

TEST_F(FilterOnRecords, NullAndEmptyTexts) {
  Add({{"Name", Null()}, {"A", 1}});
  EXPECT_FALSE(Accepts("Name = 'x'"));
  EXPECT_FALSE(Accepts("Name <> 'x'")) << "a null text fails every comparison but with ''";
  EXPECT_TRUE(Accepts("Name = ''"));
  EXPECT_TRUE(Accepts("Name <= ''"));
  // This record becomes the current one, so the last check sees a text that is present instead of
  // the null.
  Add({{"Name", "x"}});
  EXPECT_TRUE(Accepts("Name <> ''"));
}

TEST_F(FilterOnRecords, NumbersOfEveryNumericType) {
  // FromRaw counts ten-thousandths, so 12345 is 1.2345. The value 65535 fills a 16-bit word and
  // would read as -1 if taken as signed.
  Add({
    {"Name", "n"}, {"A", -7}, {"Price", 2.25}, {"Amount", Currency::FromRaw(12345)}, {"W", 65535},
        {"Id", 1},
#if !BTRV_NO_LARGEINT
        {"Big", int64_t{9007199254740993}},
#endif
  });
  // A quoted constant is accepted for a numeric field as long as its text converts to a number, as
  // '-7' does.
  EXPECT_TRUE(Accepts("A = -7 AND A < -6.5 AND A >= '-7'"));
  EXPECT_TRUE(Accepts("Price > 2.2 AND Price = 2.25"));
  EXPECT_TRUE(Accepts("Amount = 1.2345 AND Amount < 1.2346"));
  EXPECT_TRUE(Accepts("W = 65535"));
  EXPECT_TRUE(Accepts("Id = 1 AND Id < 2")) << "auto-increment fields compare as numbers";
#if !BTRV_NO_LARGEINT
  // 2^53 + 1: a double would take it for its neighbour.
  EXPECT_TRUE(Accepts("Big = 9007199254740993"));
  EXPECT_FALSE(Accepts("Big = 9007199254740992"));
  // The extra unit has to survive a constant written with a decimal point too: as doubles both
  // sides would be 9007199254740992 and the comparison would fail.
  EXPECT_TRUE(Accepts("Big > 9007199254740992.0"));
#endif
  // A null number reads 0.
  Add({{"Name", "z"}});
  EXPECT_TRUE(Accepts("A = 0 AND Price = 0 AND Amount = 0"));
}

TEST_F(FilterOnRecords, ATextThatIsNoNumberFailsAtEvaluation) {
  Add({{"Name", "n"}, {"A", 1}});
  TdsDBFilter F(&Data);
  F.SetFilter("A = 'one'");
  // Compiling doesn't check a text constant against the type of the field; the conversion is first
  // tried when a record is evaluated.
  EXPECT_NO_THROW(F.BuildFilter());
  EXPECT_THROW(F.Evaluate(), EVariantTypeCastError);
  EXPECT_FALSE(F.GetIsEmpty()) << "a failed evaluation leaves the list intact";
}

TEST_F(FilterOnRecords, UndefinedOperatorReachesTheUserAtEvaluation) {
  Add({{"Name", "n"}, {"A", 1}});
  TdsDBFilter F(&Data);
  F.SetFilter("A == 1");
  // Compiling keeps the first '=' as the operator code without checking it, so the mistake shows
  // only once a record is compared.
  EXPECT_NO_THROW(F.BuildFilter());
  EXPECT_EQ(MessageOf([&] { F.Evaluate(); }), "TdsDBFilter.CompareNumber: Undefined operator.");
}

TEST_F(FilterOnRecords, BooleanConstants) {
  Add({{"Name", "t"}, {"Flag", true}});
  Add({{"Name", "f"}, {"Flag", false}});
  Add({{"Name", "null"}});
  // False orders before True, so Flag > FALSE selects the same record as Flag = TRUE, and the
  // number 1 is taken as True.
  for (const char* Filter : {"Flag = TRUE", "Flag = 1", "flag = true", "Flag > FALSE"})
    EXPECT_EQ(Matching(Filter), "t") << Filter;
  EXPECT_EQ(Matching("Flag = FALSE"), "f,null") << "a null Boolean reads False";
}

TEST_F(FilterOnRecords, DatesTimesAndTimeStamps) {
  // Date constants are read as month/day/year here, so 1/2/2000 is the second of January. A time
  // is a fraction of a day: 10:30 is 0.4375, and adding it to the date gives the stamp.
  Add({{"Name", "d"},
       {"Born", EncodeDate(2000, 1, 2)},
       {"At", EncodeTime(10, 30, 0, 0)},
       {"Stamp", TDateTime(EncodeDate(2000, 1, 2) + EncodeTime(10, 30, 0, 0))}});
  Add({{"Name", "null"}});
  EXPECT_EQ(Matching("Born = \"1/2/2000\""), "d");
  EXPECT_EQ(Matching("Born < \"1/3/2000\" AND Born > \"1/1/2000\""), "d");
  EXPECT_EQ(Matching("Born <> \"1/3/2000\""), "d") << "a null date fails every comparison";
  EXPECT_EQ(Matching("At > \"10:00\" AND At <= \"10:30:00\""), "d");
  EXPECT_EQ(Matching("At <> \"11:00\""), "d");
  EXPECT_EQ(Matching("Stamp > \"1/2/2000 10:00\" AND Stamp < \"1/2/2000 11:00\""), "d");
  // A date field also takes a plain number as constant. The null record stays out although its
  // value differs from nothing but 0.
  EXPECT_EQ(Matching("Stamp <> 0"), "d");
}

TEST_F(FilterOnRecords, ADateHoldingZeroFailsLessThan) {
  // These fields hold 0.0 and are not null, so <> still accepts the record, while a null date in
  // the test before fails it. Less-than fails although 0.0 is numerically below any date in 2000.
  Add({{"Name", "zero"}, {"Stamp", TDateTime(0.0)}, {"At", TDateTime(0.0)}});
  EXPECT_EQ(Matching("Stamp < \"1/1/2000\""), "");
  EXPECT_EQ(Matching("Stamp <= \"1/1/2000\""), "");
  EXPECT_EQ(Matching("Stamp <> \"1/1/2000\""), "zero");
  EXPECT_EQ(Matching("At < \"10:00\""), "");
}

TEST_F(FilterOnRecords, MemoFieldsCompareAsText) {
  Add({{"Name", "m"}, {"Notes", "long remarks"}});
  Add({{"Name", "empty"}});
  EXPECT_EQ(Matching("Notes = 'long*'"), "m");
  // A memo that was never assigned equals the empty text, as a null string field does.
  EXPECT_EQ(Matching("Notes = ''"), "empty");
}

TEST_F(FilterOnRecords, OptionsApplyToStringFields) {
  Add({{"Name", "SMITH"}});
  Add({{"Name", "Sm*"}});
  EXPECT_EQ(Matching("Name = 'smith'", TFilterOptions{foCaseInsensitive}), "SMITH");
  EXPECT_EQ(Matching("Name = 'smith'"), "");
  // The star is a wildcard by default, so SMITH matches. The record Sm* does not, because its
  // small m differs from the capital M in the pattern.
  EXPECT_EQ(Matching("Name = 'SM*'"), "SMITH");
  EXPECT_EQ(Matching("Name = 'Sm*'", TFilterOptions{foNoPartialCompare}), "Sm*");
}

}  // namespace
}  // namespace btrv
