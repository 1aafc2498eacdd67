/*
 * Works out the page size for a Btrieve record layout and writes the findings as lines of text,
 * optionally shown in a modal window. A page-size selection object does the calculation; the
 * writer prints its result for the real record length, then makes it repeat the calculation for a
 * range of nearby lengths. The best trial per page size, smaller and larger lengths apart,
 * collects in a table that is printed after each range. Both ranges share the one selection
 * object, so its record length is put back after each.
 */
#include "create/analysis_report.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "platform/designer/report_window.h"
#include "platform/rtl/float_format.h"

namespace btrv {
namespace {

constexpr char kCaptionPrefix[] = "Analisys of table ";
constexpr int kWindowWidth = 600;
constexpr int kWindowHeight = 400;
// Columns are aligned with spaces alone, so the report needs a fixed-pitch font.
constexpr char kFontName[] = "Courier New";

constexpr int kIndexNumberWidth = 2;
constexpr int kPageSizeColumn = 10;
constexpr int kSizeChangeColumn = 4;
constexpr int kFigureColumn = 7;

// Nearest integer, ties to even (the rounding of the report's record-length bounds).
int RoundHalfEven(double Value) {
  // The tie rule holds in the default floating-point rounding mode: 22.5 becomes 22 and 27.5
  // becomes 28.
  return static_cast<int>(std::nearbyint(Value));
}

// The best-fit table: per page size 512 * (k + 1) and side (0: record lengths up to the
// real one, 1: above it) the best statistics seen.
class BestFitTable {
 public:
  explicit BestFitTable(int IndexCount) {
    for (auto& row : entries_)
      for (TPageStatistics& entry : row) {
        entry.Clear(IndexCount);
        // Set after Clear so that the marker for an unused entry is what remains.
        entry.OverallWaste = kUnusableWaste;
      }
  }
  // Exact comparison works because the marker is assigned, not computed. A stored candidate
  // carrying that same waste would also count as empty.
  static bool IsEmpty(const TPageStatistics& Entry) { return Entry.OverallWaste == kUnusableWaste; }
  // Keeps Candidate (record length changed by SizeChange) when it beats the entry of
  // its page size and side. Page sizes outside the table (0 for a record that fits no
  // page, above 4096 for a large minimum) have no entry and are passed over.
  void Offer(const TPageStatistics& Candidate, int SizeChange) {
    // A page size of 1536 gives step 3 and lands in row 2; 1000 is dropped by the remainder test.
    const int step = Candidate.PageSize / kPageSizeUnit;
    if (step < 1 || step > kPageSizeSteps || Candidate.PageSize % kPageSizeUnit != 0) return;
    TPageStatistics& entry = entries_[step - 1][SizeChange > 0 ? 1 : 0];
    // On equal waste the length closer to the real one wins. With lengths offered in ascending
    // order, a later one replaces an equal entry on side 0, while on side 1 the earlier one stays.
    if (entry.OverallWaste > Candidate.OverallWaste ||
        (entry.OverallWaste == Candidate.OverallWaste &&
         std::abs(entry.SizeChange) > std::abs(SizeChange))) {
      entry = Candidate;
      // Must follow the copy, which brings along the candidate's own SizeChange.
      entry.SizeChange = SizeChange;
    }
  }
  // The entry of Side with the smallest overall waste, the smaller page size on a tie.
  const TPageStatistics& Best(int Side) const {
    // Rows ascend by page size and only a strictly smaller waste replaces the choice. If the side
    // has no entries the result is an empty one, so callers test it with IsEmpty.
    const TPageStatistics* best = &entries_[0][Side];
    for (const auto& row : entries_)
      if (row[Side].OverallWaste < best->OverallWaste) best = &row[Side];
    return *best;
  }
  const TPageStatistics& At(int Step, int Side) const { return entries_[Step][Side]; }

 private:
  std::array<std::array<TPageStatistics, 2>, kPageSizeSteps> entries_;
};

class ReportWriter {
 public:
  ReportWriter(TPageSizeSelection& Selection, TStrings& Lines)
      : selection_(Selection), lines_(Lines) {}

  TAnalyzeResult Write() {
    const TRecordShape& shape = selection_.Shape();
    Line("Minimum page size because of number of segments   : " +
         std::to_string(selection_.SegmentMinimum()));
    Line("Minimum page size because of structure of indexes : " +
         std::to_string(selection_.MinimumPageSize()));
    Line("");
    Line("Record statistics :");
    Line("Original record size : " + std::to_string(shape.RecordLength) +
         (shape.Variable ? " (variable)" : ""));
    Line("Number of indexes    : " + std::to_string(shape.Indexes.size()));
    KeyOnlyLine();
    // Select must run before DetailedBlock, which reads the statistics it leaves behind. The
    // result is held by value, so the trial runs below do not alter what is returned.
    const TAnalyzeResult result = selection_.Select();
    DetailedBlock(selection_.Statistics());
    BestFitPass(0.9, 1.1, result.KeyOnly);
    Line("");
    Line("50% comparison");
    TableHeader();
    BestFitPass(0.8, 1.5, result.KeyOnly);
    return result;
  }

 private:
  void Line(const std::string& Text) { lines_.Add(Text); }

  void KeyOnlyLine() {
    const bool asked = selection_.KeyOnlyAsked();
    const bool possible = selection_.KeyOnlyPossible();
    // Nothing is printed when the request and the possibility agree.
    if (possible && !asked) Line("File should be key-only");
    if (!possible && asked) Line("File cannot be key-only");
  }

  void DetailedBlock(const TPageStatistics& Stats) {
    Line("Optimum page size           : " + std::to_string(Stats.PageSize));
    if (Stats.SizeChange != 0)
      Line("Change in record size       : " + std::to_string(Stats.SizeChange));
    Line("Overall file waste of space : " + PercentFigure(Stats.OverallWaste) + "%");
    Line("  Data pages waste          : " + PercentFigure(Stats.DataWaste) + "%");
    // The three lists run in parallel: FitBelow and FitAbove need an element for each one in
    // IndexWaste.
    for (size_t i = 0; i < Stats.IndexWaste.size(); ++i)
      Line("  Index " + ZeroPadded(static_cast<int>(i), kIndexNumberWidth) +
           " pages waste      : " + PercentFigure(Stats.IndexWaste[i]) + "% " +
           std::to_string(Stats.FitBelow[i]) + "  " + std::to_string(Stats.FitAbove[i]));
  }

  void TableHeader() {
    Line("");
    // The spacing matches TableRow by hand: 10 for the page size, 4 for the change, 1 blank, then
    // two figures of 7, 29 characters in all. Changing a column width means changing this text
    // too.
    std::string header = "Page size dRec   Total   Data";
    for (size_t i = 0; i < selection_.Shape().Indexes.size(); ++i)
      header += Padded(ZeroPadded(static_cast<int>(i), kIndexNumberWidth), kFigureColumn,
                       TJustify::Right);
    Line(header);
  }

  static std::string Figure(double Value) {
    // The percent sign counts towards the width, so 100.00% fills all 7 characters and leaves no
    // gap before it.
    return Padded(PercentFigure(Value) + "%", kFigureColumn, TJustify::Right);
  }

  void TableRow(const TPageStatistics& Stats) {
    std::string row = Padded(std::to_string(Stats.PageSize), kPageSizeColumn, TJustify::Left) +
                      Padded(std::to_string(Stats.SizeChange), kSizeChangeColumn, TJustify::Right) +
                      " " + Figure(Stats.OverallWaste) + Figure(Stats.DataWaste);
    for (double waste : Stats.IndexWaste) row += Figure(waste);
    Line(row);
  }

  void SideBlock(const BestFitTable& Table, int Side, const std::string& Heading) {
    Line("");
    Line(Heading);
    const TPageStatistics& best = Table.Best(Side);
    if (BestFitTable::IsEmpty(best))
      Line("No record size tried on this side");
    else
      DetailedBlock(best);
  }

  // Tries each record length from r0 * A to r0 * B, both ends rounded and included. For a length
  // of 100, factors 0.9 and 1.1 give 90 to 110, 21 runs. KeyOnly stays as decided for the real
  // length.
  void BestFitPass(double A, double B, bool KeyOnly) {
    const int r0 = selection_.Shape().RecordLength;
    BestFitTable table(static_cast<int>(selection_.Shape().Indexes.size()));
    for (int r = RoundHalfEven(r0 * A); r <= RoundHalfEven(r0 * B); ++r) {
      selection_.SetRecordLength(r);
      selection_.RunOptimum(KeyOnly);
      // The statistics belong to the latest run, so they are offered before the next length is
      // set. The real length itself has change 0 and falls on side 0.
      table.Offer(selection_.Statistics(), r - r0);
    }
    selection_.SetRecordLength(r0);
    // Rounding is needed because 1 - 0.9 is not exact in binary; plain truncation could print 9
    // instead of 10.
    SideBlock(table, 0,
              "Best fit with record size up to " + std::to_string(RoundHalfEven((1 - A) * 100)) +
                  "% smaller");
    SideBlock(table, 1,
              "Best fit with record size up to " + std::to_string(RoundHalfEven((B - 1) * 100)) +
                  "% larger");
    Line("Best fits for each page size");
    TableHeader();
    for (int step = 0; step < kPageSizeSteps; ++step)
      for (int side = 0; side < 2; ++side)
        if (!BestFitTable::IsEmpty(table.At(step, side))) TableRow(table.At(step, side));
  }

  // Both references are borrowed and must outlive the writer.
  TPageSizeSelection& selection_;
  TStrings& lines_;
};

}  // namespace

std::string ZeroPadded(int Value, int Width) {
  std::string text = std::to_string(Value);
  // Text already at or over the width is left whole: 7 in width 2 gives 07, while 123 stays 123.
  if (static_cast<int>(text.size()) < Width) text.insert(0, Width - text.size(), '0');
  return text;
}

std::string Padded(const std::string& S, int Width, TJustify Justify) {
  const int missing = Width - static_cast<int>(S.size());
  // Text that is too long is never cut, so an oversized value pushes the rest of its row to the
  // right.
  if (missing <= 0) return S;
  switch (Justify) {
    case TJustify::Right:
      return std::string(missing, ' ') + S;
    case TJustify::Left:
      return S + std::string(missing, ' ');
    case TJustify::Centre:
      // An odd blank goes to the left: 3 missing characters become 2 before and 1 after.
      return std::string(missing - missing / 2, ' ') + S + std::string(missing / 2, ' ');
  }
  return S;
}

std::string PercentFigure(double Value) {
  return FloatToStrF(Value, ffFixed, 3, 2);
}

TAnalyzeResult WriteAnalysisReport(const TRecordShape& Shape, TBTIFileFlags FileFlags,
                                   TStrings& Lines) {
  TPageSizeSelection selection(Shape, FileFlags);
  return ReportWriter(selection, Lines).Write();
}

TAnalyzeResult AnalyzeRecordLayout(const std::string& ComponentName, const TBTRVFields& Fields,
                                   const TBTRVIndexes& Indexes, TBTIFileFlags FileFlags,
                                   bool ShowReport) {
  // The window is built even when it will not be shown, because its line list receives the report
  // and writing the report produces the result.
  designer::TReportWindow window(nullptr);
  window.SetCaption(kCaptionPrefix + ComponentName);
  window.SetWidth(kWindowWidth);
  window.SetHeight(kWindowHeight);
  window.SetFontName(kFontName);
  window.SetScrollBars(designer::ssVertical);
  window.GetLines()->Clear();
  const TAnalyzeResult result =
      WriteAnalysisReport(RecordShapeOf(Fields, Indexes), FileFlags, *window.GetLines());
  // The report has to be complete by now, as ShowModal returns only once the window is closed.
  if (ShowReport) window.ShowModal();
  return result;
}

}  // namespace btrv
