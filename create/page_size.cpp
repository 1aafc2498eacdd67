/*
 * Searches page sizes in steps of 512 bytes for the one that leaves the smallest share of space
 * empty. RecordShapeOf reduces the definitions to lengths and flags, and Select runs the key-only
 * or the ordinary search on them. Both leave their outcome in stats_, which each usable evaluation
 * overwrites. Within an evaluation the records per page, the data waste and the index figures must
 * be set, as fractions, before OverallWaste combines them and turns them into percentages.
 */
#include "create/page_size.h"

#include <algorithm>
#include <cmath>

#include "schema/btrv_fields.h"
#include "schema/btrv_index.h"

namespace btrv {
namespace {

constexpr int kPageHeader = 6;        // bytes of a data or index page before its entries
constexpr int kIndexPageHeader = 12;  // bytes of an index page outside its entries
constexpr int kMaxRecordsPerPage = 256;
constexpr int kLinkedEntryOverhead = 12;
constexpr int kPlainEntryOverhead = 8;
constexpr int kDuplicatePointer = 8;  // per index with linked duplicates, in each record
constexpr int kRecordOverhead = 2;
constexpr int kVariablePointer = 4;
constexpr int kMaxKeyOnlyRecord = 253;
constexpr int kMaxKeyLength = 255;

bool HasLinkedDuplicates(TBTIIndexFlags Flags) {
  return Flags.Contains(Duplicates) && !Flags.Contains(RepeatDuplicates);
}

int RoundUpToPageUnit(int Value) {
  return (Value + kPageSizeUnit - 1) / kPageSizeUnit * kPageSizeUnit;
}

}  // namespace

TRecordShape RecordShapeOf(const TBTRVFields& Fields, const TBTRVIndexes& Indexes) {
  TRecordShape shape;
  for (int i = 0; i < Fields.GetCount(); ++i) {
    const TBTRVField* field = Fields.GetItem(i);
    shape.RecordLength = std::max(shape.RecordLength, field->GetOffset() + field->GetSize());
    const TBTRVDataType type = field->GetDataType();
    if (type == btBLOB || type == btMemo) shape.Variable = true;
  }
  for (int i = 0; i < Indexes.GetCount(); ++i) {
    const TBTRVIndex* index = Indexes.GetItem(i);
    const TBTRVSegments* segments = index->GetSegments();
    TIndexShape indexShape;
    // The two marks have different sources: the index's own flags decide on the pointer kept in
    // each record, its first segment's flags on the entry overhead in the index page.
    indexShape.LinkedDuplicates = HasLinkedDuplicates(index->GetIndexFlags());
    if (segments->GetCount() > 0 && HasLinkedDuplicates(segments->GetItem(0)->GetFlags()))
      indexShape.EntryOverhead = kLinkedEntryOverhead;
    for (int s = 0; s < segments->GetCount(); ++s)
      indexShape.KeyLength += Fields.FieldByName(segments->GetItem(s)->GetField())->GetSize();
    shape.SegmentCount += segments->GetCount();
    shape.Indexes.push_back(indexShape);
  }
  return shape;
}

void TPageStatistics::Clear(int IndexCount) {
  *this = TPageStatistics();
  // The reset above empties the vectors, and IndexStatistics writes to them by position, so they
  // need their full length again.
  IndexWaste.assign(IndexCount, 0.0);
  KeysPerPage.assign(IndexCount, 0);
  FitBelow.assign(IndexCount, 0);
  FitAbove.assign(IndexCount, 0);
}

TPageSizeSelection::TPageSizeSelection(TRecordShape Shape, TBTIFileFlags FileFlags)
    : shape_(std::move(Shape)), file_flags_(FileFlags) {
  stats_.Clear(static_cast<int>(shape_.Indexes.size()));
}

int TPageSizeSelection::SegmentMinimum() const {
  const int s = shape_.SegmentCount;
  if (s <= 8) return 512;
  if (s <= 23) return 1024;
  if (s == 24) return 1536;
  if (s <= 54) return 2048;
  return 4096;
}

int TPageSizeSelection::MinimumPageSize() const {
  int t = 0;
  int m = 8;
  for (const TIndexShape& index : shape_.Indexes) {
    t += index.LinkedDuplicates ? kLinkedEntryOverhead : kPlainEntryOverhead;
    m = std::max(m, index.KeyLength);
  }
  // Two indexes, one of them with linked duplicates, and a longest key of 100 give (12 + 8 + 100)
  // * 8 + 12 = 972, which rounds up to 1024.
  t = (t + m) * 8 + 12;
  return RoundUpToPageUnit(std::max(SegmentMinimum(), t));
}

bool TPageSizeSelection::KeyOnlyPossible() const {
  return shape_.Indexes.size() == 1 && !shape_.Variable && shape_.RecordLength <= kMaxKeyOnlyRecord;
}

// A key-only request that cannot be met raises nothing; the file is then selected as an ordinary
// one.
bool TPageSizeSelection::KeyOnly() const {
  return file_flags_.Contains(FKeyOnly) && KeyOnlyPossible();
}

TAnalyzeResult TPageSizeSelection::Select() {
  const bool keyOnly = KeyOnly();
  RunOptimum(keyOnly);
  return TAnalyzeResult{stats_.PageSize, keyOnly};
}

void TPageSizeSelection::RunOptimum(bool KeyOnlyFile) {
  // Without this, a search that finds no usable size would return the PageSize of an earlier one.
  stats_.Clear(static_cast<int>(shape_.Indexes.size()));
  if (KeyOnlyFile && shape_.Indexes.size() == 1)
    OptimumKeyOnly();
  else
    OptimumOrdinary();
}

int TPageSizeSelection::PhysicalRecordLength() const {
  int length = shape_.RecordLength + kRecordOverhead;
  for (const TIndexShape& index : shape_.Indexes)
    if (index.LinkedDuplicates) length += kDuplicatePointer;
  if (shape_.Variable) length += kVariablePointer;
  return length;
}

double TPageSizeSelection::Evaluate(int PageSize) {
  const int l = PhysicalRecordLength();
  const int usable = PageSize - kPageHeader;
  // With L = 100 a page of 512 has 506 usable bytes: 5 records and 6 bytes left. With L = 10 a
  // page of 4096 could hold 409, so the cap leaves 4090 - 2560 = 1530 bytes empty.
  int n = usable / l;
  int empty = usable % l;
  if (n >= kMaxRecordsPerPage) {
    n = kMaxRecordsPerPage;
    empty = usable - kMaxRecordsPerPage * l;
  }
  if (n <= 0) return kUnusableWaste;
  stats_.PageSize = static_cast<uint16_t>(PageSize);
  stats_.RecordsPerPage = n;
  stats_.DataWaste = static_cast<double>(empty) / PageSize;
  IndexStatistics(PageSize, false);
  OverallWaste(PageSize);
  return stats_.OverallWaste;
}

void TPageSizeSelection::IndexStatistics(int PageSize, bool KeyOnlyFile) {
  const int entries = PageSize - kIndexPageHeader;
  for (size_t i = 0; i < shape_.Indexes.size(); ++i) {
    const TIndexShape& index = shape_.Indexes[i];
    const int overhead = index.EntryOverhead;
    const int k = (KeyOnlyFile ? shape_.RecordLength : index.KeyLength) + overhead;
    stats_.KeysPerPage[i] = (PageSize - kPageHeader) / k;
    stats_.IndexWaste[i] = static_cast<double>(entries % k) / PageSize;
    // Looks for the nearest entry sizes that divide the page exactly. With 500 entry bytes, a key
    // of 22 and overhead 8, K is 30; 25 and 50 divide 500, so the two fits are 17 and 42.
    for (int below = k; below >= overhead; --below) {
      if (entries % below == 0) {
        stats_.FitBelow[i] = below - overhead;
        break;
      }
    }
    for (int above = k; above <= overhead + kMaxKeyLength; ++above) {
      if (entries % above == 0) {
        stats_.FitAbove[i] = above - overhead;
        break;
      }
    }
  }
}

void TPageSizeSelection::OverallWaste(int PageSize) {
  // X records fill every page of the file exactly; extended precision as the product
  // of many per-page counts grows fast.
  const long double n = stats_.RecordsPerPage;
  // 5 records and 16 keys per page give X = 80, so 16 data pages and 5 index pages. With 6 and 20
  // bytes empty on them at 512 bytes, 196 of 10752 bytes are empty, or 1.82%.
  long double x = n;
  for (int32_t keys : stats_.KeysPerPage) x *= keys;
  long double pages = std::trunc(x / n + 0.99L);
  long double empty = std::trunc(x / n * PageSize * stats_.DataWaste + 0.5L);
  for (size_t i = 0; i < shape_.Indexes.size(); ++i) {
    const long double keys = stats_.KeysPerPage[i];
    if (keys <= 0) continue;  // cannot happen at or above the minimum page size
    pages += std::trunc(x / keys + 0.99L);
    empty += std::trunc(x / keys * PageSize * stats_.IndexWaste[i] + 0.5L);
  }
  stats_.OverallWaste = pages > 0 ? static_cast<double>(empty / pages / PageSize) : 0.0;
  // The formulas above need fractions, so the change to percent comes last and must run just once
  // per evaluation.
  stats_.DataWaste *= 100;
  stats_.OverallWaste *= 100;
  for (double& waste : stats_.IndexWaste) waste *= 100;
}

void TPageSizeSelection::OptimumOrdinary() {
  const int minimum = MinimumPageSize();
  double best = 100.0;
  int bestStep = 1;
  for (int step = minimum / kPageSizeUnit; step <= kPageSizeSteps; ++step) {
    const double waste = Evaluate(step * kPageSizeUnit);
    // On a tie the smaller page stays selected, and the 10,000 of an unusable size never beats the
    // starting 100.
    if (waste < best) {
      best = waste;
      bestStep = step;
    }
  }
  // The loop leaves the statistics of the last usable size, not of the best, so the winner is
  // evaluated again.
  Evaluate(std::max(minimum, bestStep * kPageSizeUnit));
}

void TPageSizeSelection::OptimumKeyOnly() {
  const int l = shape_.RecordLength + shape_.Indexes.front().EntryOverhead;
  // The page must have room for at least 8 records: a record of 100 with overhead 8 needs 108 * 8
  // + 12 = 876 bytes, so 1024.
  const int minimum = std::max(MinimumPageSize(), RoundUpToPageUnit(l * 8 + kIndexPageHeader));
  // Waste is a fraction in this search, not the percentage Evaluate returns, so it starts from 1.
  double best = 1.0;
  int bestStep = minimum / kPageSizeUnit;
  for (int step = minimum / kPageSizeUnit; step <= kPageSizeSteps; ++step) {
    const int p = step * kPageSizeUnit;
    const double waste = static_cast<double>((p - kIndexPageHeader) % l) / p;
    if (waste < best) {
      best = waste;
      bestStep = step;
    }
  }
  const int pageSize = std::max(minimum, bestStep * kPageSizeUnit);
  stats_.PageSize = static_cast<uint16_t>(pageSize);
  stats_.RecordsPerPage = (pageSize - kIndexPageHeader) / l;
  stats_.DataWaste = best;
  IndexStatistics(pageSize, true);
  OverallWaste(pageSize);
}

}  // namespace btrv
