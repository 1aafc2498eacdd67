// btrv stat and btrv browse: a data file seen through its own statistics.
//
// A data file does not describe its fields, only its keys. Browsing without a dictionary
// therefore takes one field per key segment from the file's key specifications (named
// key<k> for a one-segment key and key<k>_<s> for segment s of key k), so that records
// can be read in key order, filtered and shown by their key values beside their bytes.
#include <algorithm>
#include <cstring>
#include <iomanip>
#include <ostream>
#include <sstream>

#include "create/file_layout.h"
#include "platform/rtl/files.h"
#include "table/btrv_table.h"
#include "tools/btrv/commands.h"

namespace btrv::tool {

namespace {

// The place in the array is the bit number, so the names must stay in bit order: BBinary is bit 2
// (0x0004) and BExtended bit 8 (0x0100), the two flags SegmentDataType tests by number.
constexpr const char* kIndexFlagNames[] = {
    "Duplicates",    "Modifiable",      "BBinary",         "BNull",
    "Segmented",     "BAlternate",      "Descending",      "RepeatDuplicates",
    "BExtended",     "BNullAnySegment", "CaseInsensitive", "ForNamedACS",
    "AutoIncrement", "None2",           "KeyOnly",         "PendingKey"};
// Thirteen names for bits 0 to 12; a higher bit is printed by its number, so 0x2000 reads "bit13
// (0x2000)".
constexpr const char* kFileFlagNames[] = {
    "VarRecs",        "BlankTrunc", "PagePreAlloc", "DataCompression",   "FKeyOnly",
    "BalancedIndex",  "FFree_10",   "FFree_20",     "ReserveDuplicates", "IncSystemData",
    "SpecifyKeyNums", "UseVats",    "NoSysData"};

// N is deduced from the array, so there is no separate count to keep in step. Names come lowest
// bit first, then the raw word: 0x0005 with kIndexFlagNames gives "Duplicates BBinary (0x0005)",
// and 0 gives "none (0x0000)".
template <size_t N>
std::string FlagNames(uint16_t Word, const char* const (&Names)[N]) {
  std::string result;
  for (size_t bit = 0; bit < 16; ++bit) {
    if (!(Word & (1u << bit))) continue;
    if (!result.empty()) result += " ";
    result += bit < N ? Names[bit] : "bit" + std::to_string(bit);
  }
  std::ostringstream word;
  word << "0x" << std::hex << std::setw(4) << std::setfill('0') << Word;
  return (result.empty() ? "none" : result) + " (" + word.str() + ")";
}

struct KeySegment {
  int Key;
  int Segment;
  TKeySpec Spec;
};

// The key specifications follow the file specification as fixed-size entries; a tail shorter than
// one entry is ignored. Key numbers are counted, not read: a set Segmented flag means the next
// entry continues the same key. Entries flagged yes, no, no become key 0 segment 0, key 0 segment
// 1 and key 1 segment 0.
std::vector<KeySegment> KeySegmentsOf(std::span<const uint8_t> Statistics) {
  std::vector<KeySegment> result;
  int key = 0;
  int segment = 0;
  for (size_t at = file_spec::kSize; at + key_spec::kSize <= Statistics.size();
       at += key_spec::kSize) {
    TKeySpec spec = TKeySpec::Read(Statistics.data() + at);
    result.push_back({key, segment, spec});
    if (spec.Segmented()) {
      ++segment;
    } else {
      ++key;
      segment = 0;
    }
  }
  return result;
}

// The data type a key segment's bytes have, from its extended key type and length.
TBTRVDataType SegmentDataType(const TKeySpec& Spec) {
  // Without the extended flag, ExtendedType is not consulted: the binary flag selects 14, the
  // unsigned integers, and anything else falls to btString. A two-byte segment with flags 0x0004
  // becomes btWord, with flags 0 btString.
  bool extended = (Spec.Flags & 0x0100) != 0;
  int type = extended ? Spec.ExtendedType : ((Spec.Flags & 0x0004) ? 14 : 0);
  switch (type) {
    case 1:
      return Spec.Length == 1   ? btTinyInt
             : Spec.Length == 2 ? btSmallInt
             : Spec.Length == 8 ? btInt64
                                : btInteger;
    case 2:
      return Spec.Length == 4 ? btSingle : btDouble;
    case 3:
      return btDate;
    case 4:
      return btTime;
    case 5:
      return btBCD;
    case 7:
      return Spec.Length == 1 ? btSmallBool : btLongBool;
    case 10:
      return btLString;
    case 11:
      return btZString;
    case 14:
      return Spec.Length == 1   ? btByte
             : Spec.Length == 2 ? btWord
             : Spec.Length == 8 ? btInt64
                                : btCardinal;
    case 15:
      return Spec.Length == 2 ? btAutoIncSmall : btAutoInc;
    case 19:
      return btCurrency;
    case 20:
      return btTimeStamp;
    default:
      return btString;
  }
}

// Whether a segment of that type and length can be described by a field.
bool Describable(TBTRVDataType Type, int Length) {
  // A segment outside these lengths gets no field of its own; its bytes still appear in the dump
  // that PrintRecord writes.
  switch (Type) {
    case btString:
    case btLString:
    case btZString:
      return Length >= 1 && Length <= 255;
    case btBCD:
      return Length >= 1 && Length <= 64;
    default:
      return true;
  }
}

// One field per distinct key segment of the file, in record order (the index
// definitions of an open table are found by their fields' offsets).
void DefineKeyFields(TBTRVTable& Table, std::span<const uint8_t> Statistics) {
  std::vector<KeySegment> segments = KeySegmentsOf(Statistics);
  struct Field {
    uint16_t Offset;
    std::string Name;
    TBTRVDataType Type;
    uint16_t Size;
  };
  std::vector<Field> wanted;
  for (const KeySegment& s : segments) {
    // Key positions count from 1 and field offsets from 0, so position 1 is offset 0.
    auto offset = static_cast<uint16_t>(s.Spec.Position - 1);
    TBTRVDataType type = SegmentDataType(s.Spec);
    // Segments are told apart by offset alone: with key 0 at position 1 for 10 bytes and key 1 at
    // position 1 for 4, only key0 is made. A segment dropped as not describable is not recorded,
    // so a later one at the same offset can still get the field.
    bool taken = std::any_of(wanted.begin(), wanted.end(),
                             [&](const Field& f) { return f.Offset == offset; });
    if (taken || !Describable(type, s.Spec.Length)) continue;
    // Decided from the specifications, not from the fields made, so a field keeps its segment
    // suffix even when the key's other segments were dropped.
    bool alone = std::none_of(segments.begin(), segments.end(),
                              [&](const KeySegment& o) { return o.Key == s.Key && o.Segment > 0; });
    std::string name = "key" + std::to_string(s.Key);
    if (!alone) name += "_" + std::to_string(s.Segment);
    wanted.push_back({offset, name, type, s.Spec.Length});
  }
  std::sort(wanted.begin(), wanted.end(),
            [](const Field& a, const Field& b) { return a.Offset < b.Offset; });
  TBTRVFields* fields = Table.GetBTRVFields();
  fields->Clear();
  for (const Field& f : wanted) fields->Add(f.Name, f.Type, f.Size)->SetOffset(f.Offset);
}

std::string HexLine(std::span<const uint8_t> Bytes, size_t From, size_t Count) {
  std::ostringstream line;
  line << "    " << std::hex << std::setfill('0') << std::setw(4) << From << "  ";
  std::string text;
  for (size_t i = From; i < From + Count; ++i) {
    if (i < Bytes.size()) {
      // std::setw lasts for one output and is repeated, while hex and the zero fill stay set. The
      // cast is needed because a uint8_t would be printed as a character.
      line << std::setw(2) << static_cast<int>(Bytes[i]) << ' ';
      text += (Bytes[i] >= 0x20 && Bytes[i] < 0x7F) ? static_cast<char>(Bytes[i]) : '.';
    } else {
      // Blanks in place of the missing bytes keep the text column of a short last row in line with
      // the rows above.
      line << "   ";
    }
  }
  return line.str() + " " + text;
}

void PrintRecord(TBTRVTable& Table, std::ostream& Out) {
  TBookmarkStr bookmark = Table.GetBookmarkStr();
  uint32_t position = 0;
  // The first four bytes of the bookmark are taken as the position, in the machine's byte order; a
  // shorter bookmark leaves 0. memcpy avoids relying on the string's alignment.
  if (bookmark.size() >= 4) std::memcpy(&position, bookmark.data(), 4);
  Out << "  #" << position;
  for (TField* field : *Table.GetFields())
    Out << "  " << field->GetFieldName() << "="
        << (field->GetIsNull() ? "<null>" : field->GetAsString());
  Out << "\n";
  std::span<const uint8_t> image = Table.GetRecordImage();
  for (size_t at = 0; at < image.size(); at += 16) Out << HexLine(image, at, 16) << "\n";
}

// Opens File read-only with one field per key segment.
void OpenWithKeyFields(TBTRVTable& Table, const std::string& File) {
  Table.SetTableName(ExpandFileName(File));
  Table.SetReadOnly(true);
  Table.Open();
  // Copied because the table is closed before the statistics are used. The table is still closed
  // on return, with its fields defined; RunBrowse selects the index and opens it again.
  std::vector<uint8_t> statistics(Table.GetStatistics().begin(), Table.GetStatistics().end());
  Table.Close();
  DefineKeyFields(Table, statistics);
}

}  // namespace

int RunStat(const std::string& File, std::ostream& Out) {
  TBTRVTable table(nullptr);
  table.SetTableName(ExpandFileName(File));
  table.SetReadOnly(true);
  table.Open();
  std::span<const uint8_t> statistics = table.GetStatistics();
  TFileSpec spec = TFileSpec::Read(statistics.data());
  Out << "File         " << table.GetFileName() << "\n"
      << "Record       " << spec.RecordLength << " bytes\n"
      << "Page size    " << spec.PageSize << "\n"
      << "Records      " << spec.RecordCount << "\n"
      << "File flags   " << FlagNames(spec.FileFlags, kFileFlagNames) << "\n"
      << "Keys         " << (spec.KeyCount & 0xFF) << "\n";
  for (const KeySegment& s : KeySegmentsOf(statistics)) {
    Out << "  key " << s.Key << " segment " << s.Segment << ": position " << s.Spec.Position
        << ", length " << s.Spec.Length << ", type " << static_cast<int>(s.Spec.ExtendedType)
        << ", null " << static_cast<int>(s.Spec.NullValue) << ", ACS "
        << static_cast<int>(s.Spec.ACS) << "\n"
        << "    flags " << FlagNames(s.Spec.Flags, kIndexFlagNames) << "\n";
  }
  return 0;
}

int RunBrowse(const BrowseOptions& Options, std::ostream& Out) {
  TBTRVTable table(nullptr);
  OpenWithKeyFields(table, Options.File);
  // A negative index sets no index name; the heading then says "physical order".
  if (Options.Index >= 0) table.SetIndexName(std::to_string(Options.Index));
  table.Open();
  if (!Options.Filter.empty()) {
    table.SetFilter(Options.Filter);
    table.SetFiltered(true);
  }
  if (Options.BlockRead > 0) table.SetBlockReadSize(Options.BlockRead);
  Out << table.GetFileName() << ": " << table.GetRecordCount() << " records, "
      << (Options.Index >= 0 ? "key " + std::to_string(Options.Index) : "physical order")
      << (Options.Backward ? ", backward" : "") << "\n";
  int shown = 0;
  if (Options.Backward) {
    for (table.Last(); !table.GetBof(); table.Prior()) {
      // Limit 0 means no limit. The test comes before the printing, so with a limit of 2 the loop
      // stops at the third record, leaves it unprinted and reports "2 shown".
      if (Options.Limit && shown == Options.Limit) break;
      PrintRecord(table, Out);
      ++shown;
    }
  } else {
    for (table.First(); !table.GetEof(); table.Next()) {
      if (Options.Limit && shown == Options.Limit) break;
      PrintRecord(table, Out);
      ++shown;
    }
  }
  Out << shown << " shown\n";
  return 0;
}

}  // namespace btrv::tool
