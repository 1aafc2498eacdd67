/*
 * Checks the text report on how record lengths fill file pages, and the function that can show it
 * in a window. Helpers build a record shape by hand, run WriteAnalysisReport into a string list
 * and copy the lines into a vector, so that tests compare whole lines. The fixture starts from
 * field and index definitions instead, and swaps the report presenter for a lambda that records
 * what the window holds. The two paths meet where the window's lines must equal the report of the
 * shape derived from the same definitions.
 */
#include "create/analysis_report.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "platform/designer/report_window.h"
#include "platform/rtl/exceptions.h"
#include "schema/btrv_fields.h"
#include "schema/btrv_index.h"

namespace btrv {
namespace {

std::vector<std::string> Lines(const TStrings& S) {
  std::vector<std::string> lines;
  for (int i = 0; i < S.GetCount(); ++i) lines.push_back(S.GetStrings(i));
  return lines;
}

std::vector<std::string> Report(const TRecordShape& Shape, TBTIFileFlags Flags = {}) {
  TStringList lines;
  WriteAnalysisReport(Shape, Flags, lines);
  return Lines(lines);
}

// SegmentCount is set equal to IndexCount, so each index made here has a single segment. With no
// indexes the list stays empty and the report has no index lines.
TRecordShape Shape(int RecordLength, int IndexCount = 0, bool Variable = false) {
  TRecordShape shape;
  shape.RecordLength = RecordLength;
  shape.Variable = Variable;
  shape.SegmentCount = IndexCount;
  shape.Indexes.assign(IndexCount, TIndexShape{4, false, 8});
  return shape;
}

// Matches a whole line, not a part of one: a changed space or column width in the report makes the
// search fail.
bool Contains(const std::vector<std::string>& Lines, const std::string& Line) {
  return std::find(Lines.begin(), Lines.end(), Line) != Lines.end();
}

// Padding never cuts: six characters in a width of five come back whole. Centring an odd remainder
// puts the extra space on the left, so "ab" in five gets two spaces before and one after.
// PercentFigure drops the second decimal of 12.345 but keeps that of 1.953125, and still prints
// two decimals for both.
TEST(ReportText, Formatting) {
  EXPECT_EQ(ZeroPadded(3, 2), "03");
  EXPECT_EQ(ZeroPadded(123, 2), "123");
  EXPECT_EQ(Padded("ab", 5, TJustify::Right), "   ab");
  EXPECT_EQ(Padded("ab", 5, TJustify::Left), "ab   ");
  EXPECT_EQ(Padded("ab", 5, TJustify::Centre), "  ab ");
  EXPECT_EQ(Padded("abcdef", 5, TJustify::Right), "abcdef");
  EXPECT_EQ(PercentFigure(1.953125), "1.95");
  EXPECT_EQ(PercentFigure(0), "0.00");
  EXPECT_EQ(PercentFigure(12.345), "12.30");
}

// A 4-byte record without indexes: the first pass tries only 4 bytes, so its larger
// side stays empty; the second tries 3 to 6 bytes.
TEST(Report, WholeTextOfASmallRecord) {
  // The figures can be worked out by hand with 2 extra bytes per record and 6 per page. For 4
  // bytes, 255 records of 6 fill the 1530 bytes left in 1536, so nothing is wasted. For 5 bytes,
  // 218 records of 7 take 1526, and the 4 bytes over are 0.26% of 1536. A block has a "Change in
  // record size" line only when its length differs from the original.
  const std::vector<std::string> expected = {
      "Minimum page size because of number of segments   : 512",
      "Minimum page size because of structure of indexes : 512",
      "",
      "Record statistics :",
      "Original record size : 4",
      "Number of indexes    : 0",
      "Optimum page size           : 1536",
      "Overall file waste of space : 0.00%",
      "  Data pages waste          : 0.00%",
      "",
      "Best fit with record size up to 10% smaller",
      "Optimum page size           : 1536",
      "Overall file waste of space : 0.00%",
      "  Data pages waste          : 0.00%",
      "",
      "Best fit with record size up to 10% larger",
      "No record size tried on this side",
      "Best fits for each page size",
      "",
      "Page size dRec   Total   Data",
      "1536         0   0.00%  0.00%",
      "",
      "50% comparison",
      "",
      "Page size dRec   Total   Data",
      "",
      "Best fit with record size up to 20% smaller",
      "Optimum page size           : 1536",
      "Overall file waste of space : 0.00%",
      "  Data pages waste          : 0.00%",
      "",
      "Best fit with record size up to 50% larger",
      "Optimum page size           : 2048",
      "Change in record size       : 2",
      "Overall file waste of space : 0.10%",
      "  Data pages waste          : 0.10%",
      "Best fits for each page size",
      "",
      "Page size dRec   Total   Data",
      "512         -1   0.20%  0.20%",
      "1536         0   0.00%  0.00%",
      "1536         1   0.26%  0.26%",
      "2048         2   0.10%  0.10%",
  };
  EXPECT_EQ(Report(Shape(4)), expected);
}

// The advice depends on the index count, the flag and variable length together. One index on a
// fixed record suggests key-only unless the flag is already set; two indexes with the flag set
// bring the refusal; a variable record with one index and no flag gets neither line.
TEST(Report, KeyOnlyAdvice) {
  EXPECT_TRUE(Contains(Report(Shape(40, 1)), "File should be key-only"));
  EXPECT_FALSE(Contains(Report(Shape(40, 1), {FKeyOnly}), "File should be key-only"));
  EXPECT_TRUE(Contains(Report(Shape(40, 2), {FKeyOnly}), "File cannot be key-only"));
  const std::vector<std::string> memo = Report(Shape(40, 1, true));
  EXPECT_EQ(memo[4], "Original record size : 40 (variable)");
  EXPECT_FALSE(Contains(memo, "File should be key-only"));
  EXPECT_FALSE(Contains(memo, "File cannot be key-only"));
}

// A length of 100 makes percentages and bytes the same number, so the limits below can be read
// straight from the headings: 10 either way in the first pass, then 20 down and 50 up.
TEST(Report, PassesCoverTheirRanges) {
  const std::vector<std::string> lines = Report(Shape(100, 1));
  for (const char* heading :
       {"Best fit with record size up to 10% smaller", "Best fit with record size up to 10% larger",
        "Best fit with record size up to 20% smaller",
        "Best fit with record size up to 50% larger"})
    EXPECT_TRUE(Contains(lines, heading)) << heading;
  // dRec of every table row lies within the pass's range.
  int pass = 0;
  // The table heading appears once per pass, so counting it tells which limits apply to the rows
  // that follow.
  for (const std::string& line : lines) {
    if (line == "Best fits for each page size") ++pass;
    // Table rows start with the page size, hence the digit test; the "50% comparison" title also
    // starts with a digit and has to be excluded by name.
    const bool row = !line.empty() && std::isdigit(static_cast<unsigned char>(line[0])) &&
                     line != "50% comparison";
    if (pass == 0 || !row) continue;
    // The page size column takes ten characters and dRec the next four, right-aligned: "512
    // -1" gives -1.
    const int change = std::stoi(line.substr(10, 4));
    if (pass == 1) {
      EXPECT_GE(change, -10) << line;
      EXPECT_LE(change, 10) << line;
    } else {
      EXPECT_GE(change, -20) << line;
      EXPECT_LE(change, 50) << line;
    }
  }
  EXPECT_EQ(pass, 2);
}

// 18 records of 85 bytes and 17 of 90 both come to 1530, so lengths 83 and 88 tie at no waste. The
// report must pick 88, a change of -2, rather than 83, a change of -7.
TEST(Report, EqualWasteKeepsTheLengthCloserToTheRecord) {
  // 83 and 88 bytes (physical 85 and 90) both fill a 1536-byte page exactly.
  const std::vector<std::string> lines = Report(Shape(90));
  const auto heading =
      std::find(lines.begin(), lines.end(), "Best fit with record size up to 10% smaller");
  ASSERT_NE(heading, lines.end());
  EXPECT_EQ(heading[1], "Optimum page size           : 1536");
  EXPECT_EQ(heading[2], "Change in record size       : -2");
  EXPECT_EQ(heading[3], "Overall file waste of space : 0.00%");
}

TEST(Report, OneColumnAndOneLinePerIndex) {
  const std::vector<std::string> lines = Report(Shape(60, 3));
  EXPECT_EQ(lines[5], "Number of indexes    : 3");
  EXPECT_TRUE(Contains(lines, "Page size dRec   Total   Data     00     01     02"));
  // With 60 bytes there are lengths to try on both sides in both passes, so no block is left out
  // as it is for the 4-byte record, and three indexes give 15 lines. rfind with position 0 is a
  // starts-with test.
  int indexLines = 0;
  for (const std::string& line : lines)
    if (line.rfind("  Index 0", 0) == 0) ++indexLines;
  // The selected block and four best-fit blocks.
  EXPECT_EQ(indexLines, 5 * 3);
  // Compares the label only, as the percentage begins at character 30.
  EXPECT_EQ(lines[9].substr(0, 30), "  Index 00 pages waste      : ");
}

class AnalyzeRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The values are copied out during the call so that the tests can check them after
    // AnalyzeRecordLayout has returned. The lambda holds a pointer to this fixture, which is why
    // TearDown must put the previous presenter back before the fixture is destroyed.
    previous_ = SetReportPresenter([this](TReportWindow& W) {
      ++shown_;
      caption_ = W.GetCaption();
      width_ = W.GetWidth();
      height_ = W.GetHeight();
      font_ = W.GetFontName();
      scroll_ = W.GetScrollBars();
      lines_ = Lines(*W.GetLines());
      return mrOk;
    });
    // A 4-byte Id and a 36-byte Name make a fixed 40-byte record with one index, the case that
    // earns the key-only advice checked below.
    fields_.Add("Id", btInteger);
    fields_.Add("Name", btString, 36);
    indexes_.Add("ById", 0, {}, "Id", 0, 0, false);
  }
  void TearDown() override { SetReportPresenter(previous_); }

  TReportPresenter previous_;
  int shown_ = 0;
  std::string caption_, font_;
  int width_ = 0, height_ = 0;
  TScrollStyle scroll_ = ssNone;
  std::vector<std::string> lines_;
  TBTRVFields fields_{nullptr};
  TBTRVIndexes indexes_{nullptr};
};

// The result must not depend on whether the window is shown: both calls have to agree on page size
// and key-only, and only the second may reach the presenter.
TEST_F(AnalyzeRecordTest, ShowsTheReportWindowOnlyWhenAsked) {
  const TAnalyzeResult quiet = AnalyzeRecordLayout("Table1", fields_, indexes_, {}, false);
  EXPECT_EQ(shown_, 0);
  const TAnalyzeResult shown = AnalyzeRecordLayout("Table1", fields_, indexes_, {}, true);
  EXPECT_EQ(shown_, 1);
  EXPECT_EQ(quiet.PageSize, shown.PageSize);
  EXPECT_EQ(quiet.KeyOnly, shown.KeyOnly);
  EXPECT_EQ(caption_, "Analisys of table Table1");
  EXPECT_EQ(width_, 600);
  EXPECT_EQ(height_, 400);
  EXPECT_EQ(font_, "Courier New");
  EXPECT_EQ(scroll_, ssVertical);
  EXPECT_EQ(lines_, Report(RecordShapeOf(fields_, indexes_)));
  EXPECT_TRUE(Contains(lines_, "File should be key-only"));
}

// The window is asked for here, so a count of zero shows that the unknown segment field raises
// before the presenter is called.
TEST_F(AnalyzeRecordTest, MissingSegmentFieldRaisesWithoutShowing) {
  indexes_.Add("Bad", 1, {}, "Nope", 0, 0, false);
  EXPECT_THROW(AnalyzeRecordLayout("Table1", fields_, indexes_, {}, true), Exception);
  EXPECT_EQ(shown_, 0);
}

}  // namespace
}  // namespace btrv
