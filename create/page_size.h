// Page-size selection: the page size at which a new file wastes the least space.
//
// The selection works on the shape of a file (TRecordShape: record length, variable
// part, and per index its key length and duplicate handling), taken from the table's
// definitions with RecordShapeOf. TPageSizeSelection evaluates page sizes of 512 to 4096
// bytes and keeps the statistics of the last evaluation in a TPageStatistics record;
// the analysis report prints those records.
//
// Arithmetic, for a page size P, record length R and n records per data page:
//   minimum page size  the larger of the segment-count minimum (0-8 segments 512, 9-23
//                      1024, 24 1536, 25-54 2048, more 4096) and (T + M) * 8 + 12, where
//                      T adds 12 per index with linked duplicates (Duplicates without
//                      RepeatDuplicates in its IndexFlags), 8 per other index, and M is
//                      the longest key but at least 8; rounded up to a multiple of 512
//   data page          L = R + 2 + 8 per index with linked duplicates + 4 with a
//                      variable part; n = min((P - 6) div L, 256); empty bytes
//                      (P - 6) mod L, or (P - 6) - 256 * L at the cap; n = 0 makes P
//                      unusable (evaluation 10,000, statistics untouched)
//   index page i       K = key length (R for a key-only file) + entry overhead (12 when
//                      the index's first segment has linked duplicates, else 8); keys
//                      per page (P - 6) div K; waste ((P - 12) mod K) / P; the exact
//                      fits below and above K (keeping their value when none exists)
//   overall waste      over X = n * p0 * p1 * ... records, the empty bytes of all data
//                      and index pages divided by all their bytes
// Waste figures are percentages once an evaluation is complete.
#pragma once

#include <cstdint>
#include <vector>

#include "create/analyze_result.h"
#include "engine/btrv_const.h"

namespace btrv {

class TBTRVFields;
class TBTRVIndexes;

// What the selection needs to know of one index.
struct TIndexShape {
  int KeyLength = 0;              // sum of the sizes of its segments' fields
  bool LinkedDuplicates = false;  // IndexFlags: Duplicates without RepeatDuplicates
  int EntryOverhead = 8;          // 12 when its first segment has linked duplicates
};

// What the selection needs to know of a file.
struct TRecordShape {
  int RecordLength = 0;   // the largest Offset + Size of the fields, 0 without fields
  bool Variable = false;  // some field is a BLOB or memo
  int SegmentCount = 0;   // segments of all indexes
  std::vector<TIndexShape> Indexes;
};

// The shape of the file described by Fields and Indexes. Segment fields are found with
// Fields.FieldByName, which raises "Field <name> doesn't exists" for a missing one.
TRecordShape RecordShapeOf(const TBTRVFields& Fields, const TBTRVIndexes& Indexes);

// The statistics of one page size. The per-index vectors have one entry per index.
struct TPageStatistics {
  uint16_t PageSize = 0;             // 0 when no page size holds a record
  int32_t SizeChange = 0;            // record length tried minus the real one (the report's)
  double OverallWaste = 0;           // percent of all file bytes left empty
  double DataWaste = 0;              // percent of a data page left empty
  int32_t RecordsPerPage = 0;        // records on one data page
  std::vector<double> IndexWaste;    // percent of an index page left empty
  std::vector<int32_t> KeysPerPage;  // keys on one index page
  std::vector<int32_t> FitBelow;     // largest key length <= the current one filling a page
  std::vector<int32_t> FitAbove;     // smallest key length >= the current one filling a page

  // All fields 0, with IndexCount entries in each vector.
  void Clear(int IndexCount);
};

// One page-size selection over a shape. Not thread-safe; cheap to create.
class TPageSizeSelection {
 public:
  // FileFlags are the table's: FKeyOnly asks for a key-only file.
  TPageSizeSelection(TRecordShape Shape, TBTIFileFlags FileFlags);

  const TRecordShape& Shape() const { return shape_; }
  // The record length the arithmetic uses; the report tries nearby lengths with it.
  void SetRecordLength(int Value) { shape_.RecordLength = Value; }

  // The minimum page size from the number of segments alone.
  int SegmentMinimum() const;
  // The larger of that and the index-structure minimum, rounded up to 512.
  int MinimumPageSize() const;
  // One index, no variable part and a record of at most 253 bytes.
  bool KeyOnlyPossible() const;
  // Whether FileFlags ask for a key-only file (FKeyOnly).
  bool KeyOnlyAsked() const { return file_flags_.Contains(FKeyOnly); }
  // Whether the file is selected as key-only: FKeyOnly asked and possible.
  bool KeyOnly() const;

  // Clears the statistics, runs the optimum search for key-only or ordinary files and
  // returns the selected page size with the key-only mark.
  TAnalyzeResult Select();
  // Clears the statistics and runs one optimum search (key-only when KeyOnlyFile).
  void RunOptimum(bool KeyOnlyFile);

  // Evaluates an ordinary file at PageSize (see the header comment); returns the overall
  // waste in percent, or 10,000 when no record fits a page.
  double Evaluate(int PageSize);
  void OptimumOrdinary();
  void OptimumKeyOnly();

  const TPageStatistics& Statistics() const { return stats_; }

 private:
  void IndexStatistics(int PageSize, bool KeyOnlyFile);
  void OverallWaste(int PageSize);
  int PhysicalRecordLength() const;

  TRecordShape shape_;
  TBTIFileFlags file_flags_;
  TPageStatistics stats_;
};

// Page sizes the selection considers: 512 * k for k = 1 .. kPageSizeSteps.
inline constexpr int kPageSizeUnit = 512;
inline constexpr int kPageSizeSteps = 8;
// Overall waste of an unusable page size, and of an empty best-fit entry.
inline constexpr double kUnusableWaste = 10000.0;

}  // namespace btrv
