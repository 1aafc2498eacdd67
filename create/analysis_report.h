// The record layout analysis report: the page-size selection written out as text.
//
// The report gives the minimum page sizes, the record statistics, the waste of space at
// the selected page size, and two best-fit passes over nearby record lengths (within
// 10% of the real one, then from 20% smaller to 50% larger) that show how much space a
// slightly shorter or longer record would save at each page size.
//
// TBTRVTable::AnalyzeRecord gathers the table's definitions and calls AnalyzeRecordLayout,
// which writes the report into a report window (platform/designer) captioned "Analisys
// of table <Name>" and shows it when asked. The definitions are only read, so the
// table's FileFlags stay as they were whatever happens.
#pragma once

#include <string>

#include "create/page_size.h"
#include "engine/btrv_const.h"
#include "platform/rtl/strings.h"

namespace btrv {

class TBTRVFields;
class TBTRVIndexes;

// Runs the selection for Shape and FileFlags, writes the report's lines into Lines
// (appended) and returns the selected page size and key-only mark.
TAnalyzeResult WriteAnalysisReport(const TRecordShape& Shape, TBTIFileFlags FileFlags,
                                   TStrings& Lines);

// AnalyzeRecord of a table named ComponentName: creates the report window (600 x 400,
// "Courier New", vertical scroll bar), writes the report into it, shows it modally when
// ShowReport, and frees it, also when the selection raises (the FieldByName error of a
// segment naming no field).
TAnalyzeResult AnalyzeRecordLayout(const std::string& ComponentName, const TBTRVFields& Fields,
                                   const TBTRVIndexes& Indexes, TBTIFileFlags FileFlags,
                                   bool ShowReport);

// Text formatting of the report.
enum class TJustify { Right, Left, Centre };
// Value in decimal with leading "0" characters up to at least Width characters.
std::string ZeroPadded(int Value, int Width);
// S with blanks up to Width: right-justified (blanks on the left), left-justified
// (blanks on the right) or centred (blanks on both sides, the odd one on the left). A
// text that is not shorter than Width is returned as it is, never cut.
std::string Padded(const std::string& S, int Width, TJustify Justify);
// A waste figure as FloatToStrF(Value, ffFixed, 3, 2) gives it.
std::string PercentFigure(double Value);

}  // namespace btrv
