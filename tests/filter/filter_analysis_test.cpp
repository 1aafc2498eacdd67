// Filter analysis: the engine-side text derived from a client filter, and the start
// values of a key search.
#include <gtest/gtest.h>

#include <string>

#include "platform/rtl/format_settings.h"
#include "tests/filter/filter_fixture.h"

namespace btrv::test {
namespace {

class AnalysisOnTable : public FilterTable {
 protected:
  std::string Derived(const std::string& ClientFilter) {
    TdsDBFilter Client(&Table);
    Client.SetFilter(ClientFilter);
    Builder().AnalyzeFilter(&Client);
    return Builder().GetFilter();
  }

  std::string FirstStrings(const std::string& ExtendedFilter, const std::string& Fields) {
    Builder().SetFilter(ExtendedFilter);
    return Builder().GetFirstStrings(Fields);
  }
};

TEST_F(AnalysisOnTable, DerivesWhatTheFlatLanguageCanSay) {
  const std::pair<const char*, const char*> Cases[] = {
      {"A = 1 AND B = 2", "B = 2 AND A = 1"},
      {"A = 1 AND Name = '*x'", "A = 1"},
      {"A = 1 OR Name = '*x'", ""},
      {"NOT A = 1", ""},
      {"B = 2 AND NOT A = 1", ""},
      {"(A = 1 AND B = 2) OR C = 3", "C = 3 OR A = 1"},
      {"C = 3 OR (A = 1 AND B = 2)", "A = 1 OR C = 3"},
      {"A = 1 OR B = 2 OR C = 3", "B = 2 OR A = 1 OR C = 3"},
      {"A = 1 AND B = 2 AND C = 3", "C = 3 AND B = 2 AND A = 1"},
      {"(A = 1 OR B = 2) AND C = 3", "C = 3 AND B = 2 OR A = 1"},
      {"Name = 'x*' AND Name <> '*y'", "Name = 'x*'"},
      {"Name = '??x'", "Name = '??x'"},
      {"Name > '?x'", ""},
      {"A == 1", ""},
      {"", ""},
      // Constants are written as the flat language reads them.
      {"Born = \"1/2/2000\" AND Flag = TRUE AND Price < 2.5",
       "Price < 2.5 AND Flag = 1 AND Born = \"1/2/2000\""},
  };
  for (const auto& [Client, Expected] : Cases) EXPECT_EQ(Derived(Client), Expected) << Client;
}

TEST_F(AnalysisOnTable, WithoutPartialCompareWildcardsAreSendable) {
  Builder().SetNoPartialCompare(true);
  EXPECT_EQ(Derived("Name <> 'a?'"), "Name <> 'a?'");
  // Equal values need not be equal bytes in a blank-padded text, and without partial
  // compare no prefix term can be written: the equality stays on the client.
  EXPECT_EQ(Derived("A = 1 AND Name = '*x'"), "A = 1");
}

// Blank-padded and length-byte texts hold equal values in unequal bytes (zeros or
// controls after the text, bytes past the length): the engine is sent a prefix that every
// stored form passes, or nothing.
TEST_F(AnalysisOnTable, TextTermsPassEveryStoredFormOfTheValue) {
  const std::pair<const char*, const char*> Cases[] = {
      {"Name = 'x'", "Name = 'x*'"},
      {"Name > 'x'", "Name >= 'x*'"},
      {"Name >= 'x'", "Name >= 'x*'"},
      {"Name < 'x'", "Name <= 'x*'"},
      {"Name <= 'x'", "Name <= 'x*'"},
      {"Name <= 'a b'", ""},  // a blank or control may follow a shorter text
      {"Name <> 'x'", "Name <> 'x'"},
      {"Name <> 'x '", ""},
      {"Name = 'x?z'", "Name = 'x?z'"},
      {"LName = 'x'", "LName = 'x*'"},
      {"LName > 'x'", "LName >= 'x*'"},
      {"LName <= 'x'", ""},  // any byte may follow the length
      {"LName <> 'x'", "LName <> 'x'"},
      // A text constant ends at its next quote (the language has no escape): the engine
      // term takes the same constant as the client.
      {"Name = 'O''Brien'", "Name = 'O*'"},
  };
  for (const auto& [Filter, Expected] : Cases) EXPECT_EQ(Derived(Filter), Expected) << Filter;
  Builder().SetNoPartialCompare(true);
  EXPECT_EQ(Derived("Name >= 'x'"), "");
  EXPECT_EQ(Derived("LName = 'x'"), "");
  EXPECT_EQ(Derived("LName <> 'x'"), "LName <> 'x'");
}

TEST_F(AnalysisOnTable, KeepsOnlyComparisonsTheEngineChecksAsTheClientDoes) {
  const std::pair<const char*, const char*> Cases[] = {
      // The engine cannot compare these fields, or the field has no definition.
      {"R > 5 AND A = 1", "A = 1"},
      {"Calc = 1 AND A = 1", "A = 1"},
      {"R > 5 OR A = 1", ""},
      // A null integer reads 0 to the client but holds its marker for the engine.
      {"A > -5 AND B = 1", "B = 1"},
      {"A < 5 AND B = 1", "B = 1 AND A < 5"},
      {"A <> 0 AND B = 1", "B = 1 AND A <> 0"},
      // Tiny integers read 0 to 255, and their terms are ordered so.
      {"Tiny > 100 AND Tiny = 200", "Tiny = 200 AND Tiny > 100"},
      // Bounds the engine would compare as a prefix.
      {"Name > 'ab*' AND A = 1", "A = 1"},
      {"Name >= 'ab*' AND A = 1", "A = 1 AND Name >= 'ab*'"},
      {"Name < 'a?c' AND A = 1", "A = 1"},
      {"Name < 'abcdefghijklmnopqrstuvwxyz' AND A = 1", "A = 1"},
      // Values the field cannot hold, and numbers whose text would round them.
      {"B = 2.5 AND A = 1", "A = 1"},
      {"B = 70000 OR A = 1", ""},
      {"Price = 0.12345678901234567 AND A = 1", "A = 1"},
      {"A = 'x' AND B = 1", "B = 1"},
  };
  for (const auto& [Client, Expected] : Cases) EXPECT_EQ(Derived(Client), Expected) << Client;
}

TEST_F(AnalysisOnTable, AClientFilterThatDoesNotCompileLeavesTheTextAsItWas) {
  Builder().SetFilter("A = 7");
  EXPECT_EQ(Derived("Nobody = 1"), "A = 7");
  EXPECT_EQ(Derived("A = "), "A = 7");
  Builder().AnalyzeFilter(nullptr);
  EXPECT_EQ(Builder().GetFilter(), "A = 7");
}

TEST_F(AnalysisOnTable, ALongChainOfAndsIsDerivedInFull) {
  std::string Client = "A <> 0", Expected = "A <> 0";
  for (int i = 1; i < 40; ++i) {
    Client += " AND A <> " + std::to_string(i);
    Expected = "A <> " + std::to_string(i) + " AND " + Expected;
  }
  EXPECT_EQ(Derived(Client), Expected);
}

TEST_F(AnalysisOnTable, DerivedNumbersFollowTheLocale) {
  TFormatSettings Settings = TFormatSettings::Default();
  Settings.DecimalSeparator = ',';
  TFormatSettingsScope Scope(Settings);
  EXPECT_EQ(Derived("Price < 2,5"), "Price < 2,5");
  Builder().GetFilterBuffer();
  EXPECT_FALSE(Builder().GetIsEmpty()) << "the derived text builds";
}

TEST_F(AnalysisOnTable, StartValuesForTheIndexFields) {
  const std::tuple<const char*, const char*, const char*> Cases[] = {
      {"Name <= 'Z' AND Name >= 'M'", "Name;C", "M;;"},
      {"Name <= 'Z' AND Name >= 'M*'", "Name;C", "M;;"},  // the part before the wildcard
      // A field without a start value is searched from its empty text, which is no
      // lowest key for a signed integer (it reads 0), a number or a date.
      {"Name <= 'Z' AND Name >= 'M'", "Name;A", ""},
      {"Name <= 'Z' AND Name >= 'M'", "Name;Price", ""},
      {"Price < 9 AND Price >= 2", "Price", "2;"},
      {"Born < \"1/2/2000\" AND Born >= \"1/1/2000\"", "Born", ""},
      // Tiny integers read 0 to 255 but their keys order them as signed.
      {"Tiny < 9 AND Tiny >= 2", "Tiny", ""},
      {"Name >= 'M'", "Name;A", ""},
      {"A > 5 AND Name >= 'M'", "Name;A", ""},
      {"A < 9 AND A >= 2 AND B <= 5 AND B >= 3", "A;B", "2;3;"},
      {"Name < 'Z' AND Name >= 'M' OR Name >= 'C'", "Name", "C;"},
      // An OR after the used terms could admit records below the start value.
      {"Name < 'Z' AND Name >= 'M' OR Name >= 'P'", "Name", ""},
      {"Name <= 'Z' AND Name >= 'M' OR A = 3", "Name", ""},
      {"Name <= 'Z' AND Name >= 'M' AND A = 3", "Name", "M;"},
      {"Name <= 'Z' AND Name >= 'M'", "", ""},
      {"", "Name", ""},
  };
  for (const auto& [Filter, Fields, Expected] : Cases)
    EXPECT_EQ(FirstStrings(Filter, Fields), Expected) << Filter << " / " << Fields;
}

// A start value is a byte-wise key image: a segment that orders otherwise (descending,
// through a collating sequence, without regard to case) gives no start.
TEST_F(AnalysisOnTable, StartValuesOnlyOnSegmentsInByteOrder) {
  const char* Filter = "Name <= 'Z' AND Name >= 'M'";
  EXPECT_EQ(FirstStrings(Filter, "Name"), "M;");
  for (TBTIIndexFlag Flag : {Descending, BAlternate, CaseInsensitive, ForNamedACS}) {
    Table.GetIndexDefs()->Clear();
    Table.GetIndexDefs()->Add("ByName", 0, TBTIIndexFlags{Flag}, "Name", 0, 0, false);
    EXPECT_EQ(FirstStrings(Filter, "Name"), "") << "flag " << int{Flag};
  }
}

TEST_F(AnalysisOnTable, StartValuesLeaveTheBuilderEmptyAndPassBuildErrorsOn) {
  EXPECT_EQ(FirstStrings("A <= 9 AND A >= 2", "A"), "2;");
  EXPECT_TRUE(Builder().GetIsEmpty());
  EXPECT_NE(Builder().GetFilterBuffer(), nullptr) << "built again on demand";
  EXPECT_EQ(MessageOf([&] { FirstStrings("Blob = 1", "A"); }),
            "Cannot filter by Real48, Bit, BLOB or Memo");
  EXPECT_EQ(MessageOf([&] { FirstStrings("A = 1 B", "A"); }), "Unexpected token 'B '");
  EXPECT_EQ(FirstStrings("Name <= 'Z' AND Name >= 'M' AND Name >= 5", "Name"), "")
      << "bounds that do not compare give no start";
}

}  // namespace
}  // namespace btrv::test
