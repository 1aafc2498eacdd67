// The extended filter builder on a table: its language, the whole buffer byte for byte,
// the number of records, the lifecycle and the messages.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/filter/filter_fixture.h"

namespace btrv::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Turns filter texts into the binary request of the extended filter builder and checks it against
// literal bytes, reading the table's fields from the fixture. Setting a text only stores it and
// drops what was built; asking for the buffer or its size parses and builds, so parse and build
// errors surface there. A built buffer stays until the text is set again or it is cleared or
// released, which is why options changed in between show only after one of these steps.
class ExtendedFilterOnTable : public FilterTable {
 protected:
  // Copies the bytes out, so a result stays valid after the next text replaces the builder's own
  // buffer. Errors from the build pass through to the caller, which the message tests rely on.
  Bytes Buffer(const std::string& Filter) {
    Builder().SetFilter(Filter);
    const auto* Data = static_cast<const std::uint8_t*>(Builder().GetFilterBuffer());
    return Bytes(Data, Data + Builder().GetFilterBufferSize());
  }

  // BuildFilter must run before the terms are read, because SetFilter leaves the builder empty.
  std::vector<int> Connectors(const std::string& Filter) {
    Builder().SetFilter(Filter);
    Builder().BuildFilter();
    std::vector<int> Result;
    for (int i = 0; i < Builder().GetTerms().GetCount(); ++i)
      Result.push_back(
          static_cast<const TBTRVExpression*>(Builder().GetTerms().GetObjects(i))->Connector);
    return Result;
  }
};

// The header length is 8 + 9 + 8 = 25, but the allocation is 8 + (7 + 20) + 8 = 43, so 18 zero
// bytes trail the extractor.
TEST_F(ExtendedFilterOnTable, ABufferByteForByte) {
  Builder().SetNumRecs(5);
  // One string term shortened to "Sm": the header counts it with 2 bytes, the allocation
  // with the field's 20.
  const Bytes Expected = {25, 0, 'E', 'G', 0,  0, 1, 0,         // header
                          0,  2, 0,   0,   0,  1, 0, 'S', 'm',  // Name = 'Sm*'
                          5,  0, 1,   0,   64, 0, 0, 0,         // extractor
                          0,  0, 0,   0,   0,  0, 0, 0,   0,   0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(Buffer("Name = 'Sm*'"), Expected);
}

TEST_F(ExtendedFilterOnTable, TermsFollowOneAnotherWithTheirConnectors) {
  Builder().SetNumRecs(1);
  // A term is its type, two-byte length, two-byte offset, comparison code, connector and value,
  // low bytes first. A takes 7 + 4 = 11 bytes and B takes 7 + 2 = 9.
  const Bytes Expected = {8 + 11 + 9 + 8,
                          0,
                          'E',
                          'G',
                          0,
                          0,
                          2,
                          0,
                          1,
                          4,
                          0,
                          20,
                          0,
                          2,
                          2,
                          7,
                          0,
                          0,
                          0,  // A > 7 OR
                          1,
                          2,
                          0,
                          24,
                          0,
                          5,
                          0,
                          0xFE,
                          0xFF,  // B >= -2
                          1,
                          0,
                          1,
                          0,
                          64,
                          0,
                          0,
                          0};
  EXPECT_EQ(Buffer("A > 7 or B >= -2"), Expected);
  // A connector joins a term to the one after it, 2 for OR and 1 for AND; the last term must carry
  // 0.
  EXPECT_EQ(Connectors("A = 1 OR B = 2 AND C = 3"), (std::vector<int>{2, 1, 0}));
  // NOT between two terms gives the same connector as AND.
  EXPECT_EQ(Connectors("A = 1 NOT B = 2"), (std::vector<int>{1, 0}));
  EXPECT_EQ(Connectors("A = 1"), (std::vector<int>{0}));
}

TEST_F(ExtendedFilterOnTable, ShortenedStringTermsShrinkTheHeaderLength) {
  struct Case {
    const char* Filter;
    Bytes Term;
  } Cases[] = {
      {"Name = '??ab*'", {0, 2, 0, 2, 0, 1, 0, 'a', 'b'}},
      {"Name = 'a?*'", {0, 1, 0, 0, 0, 1, 0, 'a'}},
      {"Name = '*'", {0, 1, 0, 0, 0, 5, 0, 0}},
      {"Name < 'ab*'", {0, 2, 0, 0, 0, 6, 0, 'a', 'b'}},
      {"Name > 'ab*'", {0, 2, 0, 0, 0, 2, 0, 'a', 'b'}},
      {"LName = 'Smith'", {10, 10, 0, 28, 0, 1, 0, 5, 'S', 'm', 'i', 't', 'h', 0, 0, 0, 0}},
  };
  for (const Case& C : Cases) {
    const Bytes B = Buffer(C.Filter);
    // The allocation follows the full field size, however short the term: 43 bytes for Name, 33
    // for LName.
    ASSERT_EQ(
        B.size(),
        8u + 7 +
            Table.GetBTRVFields()->FieldByName(C.Filter[0] == 'N' ? "Name" : "LName")->GetSize() +
            8)
        << C.Filter;
    EXPECT_EQ(B[0] | (B[1] << 8), static_cast<int>(8 + C.Term.size() + 8)) << C.Filter;
    EXPECT_EQ(Bytes(B.begin() + 8, B.begin() + 8 + C.Term.size()), C.Term) << C.Filter;
  }
}

TEST_F(ExtendedFilterOnTable, FlagsFromTheOptionsAndTheIndexes) {
  Builder().SetCaseInsensitive(true);
  // Index 8 + 5 is the first term's comparison byte: the code in the low bits, plus 128 for
  // case-insensitive and 32 for an alternate collating sequence.
  EXPECT_EQ(Buffer("Name = 'x*'")[8 + 5], 1 + 128);
  EXPECT_EQ(Buffer("A = 1")[8 + 5], 1) << "numbers are never compared without case";
  // Segments with an alternate collating sequence, named exactly as the definition.
  Table.GetIndexDefs()->Add("ByName", 0, TBTIIndexFlags{BAlternate}, "Name", 0, 0, false);
  // The index says "a" while the field is defined as "A", so the term on A below gets no collating
  // flag. The filter's own "name" still finds Name.
  Table.GetIndexDefs()->Add("ByA", 1, TBTIIndexFlags{BAlternate}, "a", 0, 0, false);
  EXPECT_EQ(Buffer("name = 'x*'")[8 + 5], 1 + 128 + 32);
  EXPECT_EQ(Buffer("A = 1")[8 + 5], 1);
  Builder().SetNoPartialCompare(true);
  EXPECT_EQ(Buffer("Name = '*'")[8 + 5], 1 + 128 + 32) << "a literal * is compared";
}

TEST_F(ExtendedFilterOnTable, NumberOfRecordsTakesEffectAtTheNextBuild) {
  // The record count opens the extractor, after the 8-byte header and one integer term of 7 + 4
  // bytes.
  const std::size_t Extractor = 8 + 11;
  EXPECT_EQ(Buffer("A = 1")[Extractor], 0) << "0 until set";
  Builder().SetNumRecs(0);
  EXPECT_EQ(Builder().GetNumRecs(), 1);
  Builder().SetNumRecs(9);
  EXPECT_EQ(static_cast<const std::uint8_t*>(Builder().GetFilterBuffer())[Extractor], 0)
      << "the built buffer is kept";
  // ClearFilter drops the built buffer but keeps the text, so the next request builds it again
  // with 9.
  Builder().ClearFilter();
  EXPECT_EQ(static_cast<const std::uint8_t*>(Builder().GetFilterBuffer())[Extractor], 9);
  Builder().SetNumRecs(100000);
  // Counts are held to 1 through 65535. Setting the same text again is enough to force the
  // rebuild.
  EXPECT_EQ(Buffer("A = 1")[Extractor] | (Buffer("A = 1")[Extractor + 1] << 8), 65535);
}

TEST_F(ExtendedFilterOnTable, EmptyTextHoldsNothing) {
  Builder().SetFilter("");
  EXPECT_EQ(Builder().GetFilterBuffer(), nullptr);
  EXPECT_EQ(Builder().GetFilterBufferSize(), 0);
  EXPECT_TRUE(Builder().GetIsEmpty());
}

TEST_F(ExtendedFilterOnTable, ParserMessages) {
  // The message quotes the tokenizer's current text and a blank. Operators appear as their code,
  // so = shows as \x01; a parenthesis or the end of text leaves the previous token's text, hence
  // '1 ' for the stray ) and nothing before the blank for an opening one.
  const std::pair<const char*, const char*> Cases[] = {
      {"A = 1 B = 2", "Unexpected token 'B '"},
      {"= 1", "Unexpected token '\x01 '"},
      {"A = 1 )", "Unexpected token '1 '"},
      {"A = 1 AND", "Unexpected token 'AND '"},
      {"(A = 1)", "Unexpected token ' '"},
      {"Nobody = 1", "Table1: Field 'Nobody' not found."},
      {"A 1", "Table1: Compare operator expected but '1 ' found."},
      {"A = TRUE", "Table1: String, number or date expected but 'TRUE ' found."},
      {"A = B", "Table1: String, number or date expected but 'B ' found."},
      {"Born = \"x\"", "'x' is not a valid date and time"},
      {"Name = 'x", "TdsFilterParser.NextToken: String constant 'x is not closed by '."},
  };
  for (const auto& [Filter, Message] : Cases)
    EXPECT_EQ(MessageOf([&] { Buffer(Filter); }), Message) << Filter;
}

TEST_F(ExtendedFilterOnTable, BuildErrorsAppearWhenTheBufferIsRequested) {
  Builder().SetFilter("Blob = 1");
  EXPECT_TRUE(Builder().GetIsEmpty()) << "nothing is built when the text is set";
  EXPECT_EQ(MessageOf([&] { Builder().GetFilterBuffer(); }),
            "Cannot filter by Real48, Bit, BLOB or Memo");
  // A bad field in a later term fails the whole build, even though the first term is valid.
  EXPECT_EQ(MessageOf([&] { Buffer("A = 1 AND R > 2"); }),
            "Cannot filter by Real48, Bit, BLOB or Memo");
  EXPECT_EQ(MessageOf([&] { Buffer("Calc = 1"); }), "Field Calc doesn't exists");
  EXPECT_EQ(MessageOf([&] { Buffer("Tiny = 300"); }),
            "Field 'Tiny' cannot hold the filter value 300.");
}

TEST_F(ExtendedFilterOnTable, AFailedParseKeepsItsTermsAndNeverHandsOutAnEmptyBuffer) {
  // Both comparisons are parsed before the stray C raises the error, so two terms remain. Their
  // presence does not mean that a buffer was built.
  Builder().SetFilter("A = 1 AND B = 2 C");
  EXPECT_THROW(Builder().GetFilterBuffer(), Exception);
  EXPECT_EQ(Builder().GetTerms().GetCount(), 2);
  EXPECT_THROW(Builder().GetFilterBuffer(), Exception) << "asked again, it fails again";
  EXPECT_THROW(Builder().GetFilterBufferSize(), Exception);
}

TEST_F(ExtendedFilterOnTable, ABufferBeyond65535BytesIsRefused) {
  // Each term on Name reserves 27 bytes: 2427 of them pass the limit.
  std::string Filter = "Name = 'x'";
  // Starts at 1 because the text already holds the first term.
  for (int i = 1; i < 2427; ++i) Filter += " OR Name = 'x'";
  EXPECT_EQ(MessageOf([&] { Buffer(Filter); }), "Extended filter too long: its buffer would take " +
                                                    std::to_string(16 + 27 * 2427) +
                                                    " bytes, at most 65535.");
  // One term fewer gives 16 + 27 * 2426 = 65518 bytes, the longest such filter that fits.
  Filter.resize(Filter.size() - std::string(" OR Name = 'x'").size());
  EXPECT_EQ(Buffer(Filter).size(), 16u + 27 * 2426);
}

TEST_F(ExtendedFilterOnTable, SettingTheTextEmptiesTheBuilder) {
  Buffer("A = 1");
  EXPECT_FALSE(Builder().GetIsEmpty());
  Builder().SetFilter("A = 2");
  EXPECT_TRUE(Builder().GetIsEmpty());
  // Index 8 + 7 is the first byte of the value, proving that the new constant was built.
  EXPECT_EQ(Buffer("A = 2")[8 + 7], 2);
  Builder().FreeFilterBuffer();
  // Releasing the buffer does not make the builder empty, so GetIsEmpty cannot tell whether a
  // buffer is currently held.
  EXPECT_FALSE(Builder().GetIsEmpty());
  EXPECT_NE(Builder().GetFilterBuffer(), nullptr) << "a released buffer is built again";
}

}  // namespace
}  // namespace btrv::test
