/*
 * Converts record layouts between JSON, the engine's statistics bytes, dictionary structures and
 * the library's table definitions, with Description as the common form. JSON input is checked as
 * it is read, and a fault is reported with its place, such as keys[1].segments[0].field.
 * Statistics supply the keys as the file has them, while a given layout contributes fields and key
 * names. ApplyLayout prepares a table for opening; ApplyForCreate builds on it with keys,
 * collating sequences, flags and page size. Key flags are kept in two parts, index-wide ones on
 * the key and the others on its segments, and are joined again on creation.
 */
#include "tools/btrv/description.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>

#include "create/file_layout.h"
#include "database/btrv_database.h"
#include "database/ddf_reader.h"
#include "engine/btrv_const.h"
#include "platform/rtl/files.h"
#include "table/btrv_table.h"
#include "schema/data_type_traits.h"
#include "tools/btrv/engine_names.h"
#include "tools/btrv/errors.h"
#include "tools/btrv/field_text.h"

namespace btrv::tool {

using json = nlohmann::ordered_json;

namespace {

// A name's position is its bit number: Duplicates is 0x0001, CaseInsensitive, at index 10, is
// 0x0400. Both directions of the conversion use this order, and the names appear in saved
// descriptions, so changing either alters what existing files mean.
constexpr const char* kKeyFlagNames[16] = {
    "Duplicates", "Modifiable", "BBinary",         "BNull",       "Segmented",       "BAlternate",
    "Descending", "RepeatDuplicates", "BExtended", "BNullAnySegment", "CaseInsensitive",
    "ForNamedACS", "AutoIncrement", "None2",       "KeyOnly",     "PendingKey"};
constexpr const char* kFileFlagNames[13] = {
    "VarRecs",       "BlankTrunc", "PagePreAlloc", "DataCompression",   "FKeyOnly",
    "BalancedIndex", "FFree_10",   "FFree_20",     "ReserveDuplicates", "IncSystemData",
    "SpecifyKeyNums", "UseVats",   "NoSysData"};
// Bits 0, 1, 3, 7 and 9: Duplicates, Modifiable, BNull, RepeatDuplicates and BNullAnySegment.
// These hold for a whole key, so they are stored on the KeyDescription and masked out of its
// segments.
constexpr std::uint16_t kIndexWideFlags = 0x028B;  // BTICommonFlags
constexpr std::uint16_t kExtendedFlag = 0x0100;
constexpr std::size_t kACSSize = kACSBlockSize;
constexpr int kFillerSize = 255;

// Being noreturn, it lets callers use a value right after its check, without a return of their
// own.
[[noreturn]] void Invalid(const std::string& Where, const std::string& What) {
  throw ToolError(Where + ": " + What);
}

template <std::size_t N>
json FlagNames(std::uint16_t Word, const char* const (&Names)[N]) {
  json list = json::array();
  // All 16 bits are visited even when the table has fewer names, so a set bit 14 of the file flags
  // is shown as "bit14" instead of being dropped.
  for (std::size_t bit = 0; bit < 16; ++bit)
    if (Word & (1u << bit)) list.push_back(bit < N ? std::string(Names[bit]) : fmt::format("bit{}", bit));
  return list;
}

template <std::size_t N>
std::uint16_t FlagWord(const json& List, const char* const (&Names)[N], const std::string& Where) {
  // Callers pass a null value for an absent list, which means no flags.
  if (List.is_null()) return 0;
  if (!List.is_array()) Invalid(Where, "a list of flag names is expected");
  std::uint16_t word = 0;
  for (std::size_t i = 0; i < List.size(); ++i) {
    if (!List[i].is_string()) Invalid(fmt::format("{}[{}]", Where, i), "a flag name is expected");
    std::string name = List[i];
    auto it = std::find_if(std::begin(Names), std::end(Names), [&](const char* n) { return name == n; });
    if (it == std::end(Names)) Invalid(fmt::format("{}[{}]", Where, i), "unknown flag '" + name + "'");
    // The index found becomes the bit, so ["Duplicates", "Modifiable"] gives 0x0003. Naming a flag
    // twice has no further effect.
    word |= static_cast<std::uint16_t>(1u << (it - std::begin(Names)));
  }
  return word;
}

int IntAt(const json& Object, const char* Name, const std::string& Where, int Default, int Min, int Max) {
  // The default is returned without a range check, which lets a caller use a value outside Min to
  // Max, such as -1, to mark a member that was not given.
  if (!Object.contains(Name)) return Default;
  const json& v = Object[Name];
  if (!v.is_number_integer()) Invalid(Where + "." + Name, "an integer is expected");
  // The value is taken in a wider type so that the range is checked before it is narrowed to int.
  auto n = v.get<long long>();
  if (n < Min || n > Max) Invalid(Where + "." + Name, fmt::format("{} is outside {} to {}", n, Min, Max));
  return static_cast<int>(n);
}

bool BoolAt(const json& Object, const char* Name, const std::string& Where) {
  if (!Object.contains(Name)) return false;
  if (!Object[Name].is_boolean()) Invalid(Where + "." + Name, "true or false is expected");
  return Object[Name].get<bool>();
}

std::string StringAt(const json& Object, const char* Name, const std::string& Where, bool Required) {
  // An absent optional text and one given as "" look the same to the caller.
  if (!Object.contains(Name)) {
    if (Required) Invalid(Where, std::string("\"") + Name + "\" is missing");
    return {};
  }
  if (!Object[Name].is_string()) Invalid(Where + "." + Name, "a text is expected");
  return Object[Name].get<std::string>();
}

// The fixed size of a type, 0 for the ones whose size is given (texts, packed decimals).
int FixedSize(TBTRVDataType Type) { return TraitsOf(Type).FixedSize; }

FieldDescription FieldFromJson(const json& F, const std::string& Where) {
  if (!F.is_object()) Invalid(Where, "an object is expected");
  FieldDescription d;
  d.Name = StringAt(F, "name", Where, true);
  std::string type = StringAt(F, "type", Where, true);
  std::optional<TBTRVDataType> t = DataTypeByName(type);
  if (!t) Invalid(Where + ".type", "unknown data type '" + type + "'");
  d.Type = *t;
  // An offset of -1 means not given; DescriptionFromJson then places the field after the ones
  // already read.
  d.Offset = IntAt(F, "offset", Where, -1, 0, 65534);
  int fixed = FixedSize(d.Type);
  int limit = d.Type == btBCD ? 64 : 255;
  // For a type of fixed size that size is both default and upper limit, so a larger value fails
  // here and a smaller one in the next check. For other types the default is 0, and the check
  // after that insists that a size was written.
  d.Size = IntAt(F, "size", Where, fixed, 1, fixed ? fixed : limit);
  if (fixed && d.Size != fixed)
    Invalid(Where + ".size", fmt::format("{} has the size {}", type, fixed));
  if (!fixed && !F.contains("size")) Invalid(Where, "\"size\" is missing (" + type + " has no fixed size)");
  // Packed decimals hold two digits per byte less one half byte for the sign, so a size of 4
  // allows up to 7 decimals. Other types accept 0 only.
  d.Decimals = IntAt(F, "decimals", Where, 0, 0, d.Type == btBCD ? 2 * d.Size - 1 : 0);
  d.Bit = IntAt(F, "bit", Where, d.Type == btBit ? 1 : 0, 0, 255);
  d.TrueNull = BoolAt(F, "true_null", Where);
  if (d.TrueNull && d.Offset == 0) Invalid(Where + ".true_null", "the null indicator needs the byte before the field");
  d.Required = BoolAt(F, "required", Where);
  d.ReadOnly = BoolAt(F, "read_only", Where);
  return d;
}

std::string Hex(const std::uint8_t* P, std::size_t N) {
  return HexEncode(std::string_view(reinterpret_cast<const char*>(P), N));
}

}  // namespace

json KeyFlagNames(std::uint16_t Word) { return FlagNames(Word, kKeyFlagNames); }
json FileFlagNames(std::uint16_t Word) { return FlagNames(Word, kFileFlagNames); }

// Names are compared exactly, case included. The pointer is into Fields and is lost when that
// vector grows or is reordered.
const FieldDescription* Description::FindField(const std::string& Name) const {
  for (const FieldDescription& f : Fields)
    if (f.Name == Name) return &f;
  return nullptr;
}

Description DescriptionFromJson(const json& J) {
  if (!J.is_object()) Invalid("description", "a JSON object is expected");
  Description d;
  d.PageSize = IntAt(J, "page_size", "description", 0, 0, 65535);
  d.FileFlags = FlagWord(J.value("file_flags", json()), kFileFlagNames, "file_flags");
  // True adds the variable-length bit; false does not remove it when "file_flags" already names
  // VarRecs.
  if (BoolAt(J, "variable_length", "description")) d.FileFlags |= 0x0001;
  if (!J.contains("fields") || !J["fields"].is_array() || J["fields"].empty())
    Invalid("fields", "a list of at least one field is expected");
  int end = 0;
  for (std::size_t i = 0; i < J["fields"].size(); ++i) {
    std::string where = fmt::format("fields[{}]", i);
    FieldDescription f = FieldFromJson(J["fields"][i], where);
    // The field starts after the highest byte used so far, not after the field listed before it.
    // With A at offset 10, size 4, then B at offset 0, size 2, a third field without an offset
    // lands at 14.
    if (f.Offset < 0) f.Offset = end;
    if (d.FindField(f.Name)) Invalid(where + ".name", "a second field named '" + f.Name + "'");
    end = std::max(end, f.Offset + f.Size);
    d.Fields.push_back(f);
  }
  // Without a record length the record ends with its last field. A larger one is accepted, and
  // FillFields covers the remaining bytes with fillers.
  d.RecordLength = IntAt(J, "record_length", "description", end, 1, 65535);
  if (d.RecordLength < end)
    Invalid("record_length", fmt::format("{} is shorter than the fields ({} bytes)", d.RecordLength, end));
  if (J.contains("keys")) {
    if (!J["keys"].is_array()) Invalid("keys", "a list of keys is expected");
    for (std::size_t k = 0; k < J["keys"].size(); ++k) {
      std::string where = fmt::format("keys[{}]", k);
      const json& K = J["keys"][k];
      if (!K.is_object()) Invalid(where, "an object is expected");
      KeyDescription key;
      // A key without a number takes its place in the list, counted from 0.
      key.Number = IntAt(K, "number", where, static_cast<int>(k), 0, 118);
      key.Name = StringAt(K, "name", where, false);
      key.Flags = FlagWord(K.value("flags", json()), kKeyFlagNames, where + ".flags");
      if (key.Flags & ~kIndexWideFlags)
        Invalid(where + ".flags", "only Duplicates, Modifiable, BNull, RepeatDuplicates and BNullAnySegment belong to a key; the others to its segments");
      key.ACS = IntAt(K, "acs", where, 0, 0, 255);
      if (!K.contains("segments") || !K["segments"].is_array() || K["segments"].empty())
        Invalid(where + ".segments", "a list of at least one segment is expected");
      for (std::size_t s = 0; s < K["segments"].size(); ++s) {
        std::string sw = fmt::format("{}.segments[{}]", where, s);
        const json& S = K["segments"][s];
        if (!S.is_object()) Invalid(sw, "an object is expected");
        SegmentDescription seg;
        seg.Field = StringAt(S, "field", sw, true);
        if (!d.FindField(seg.Field)) Invalid(sw + ".field", "no field is named '" + seg.Field + "'");
        // The Segmented flag is accepted in the text but dropped, because ApplyForCreate works it
        // out from each segment's position.
        seg.Flags = FlagWord(S.value("flags", json()), kKeyFlagNames, sw + ".flags") &
                    static_cast<std::uint16_t>(~key_spec::kSegmentedFlag);
        seg.NullValue = IntAt(S, "null_value", sw, 0, 0, 255);
        key.Segments.push_back(seg);
      }
      d.Keys.push_back(key);
    }
  }
  if (J.contains("acs")) {
    if (!J["acs"].is_array()) Invalid("acs", "a list is expected");
    for (std::size_t a = 0; a < J["acs"].size(); ++a) {
      std::string where = fmt::format("acs[{}]", a);
      const json& A = J["acs"][a];
      if (!A.is_object()) Invalid(where, "an object is expected");
      std::string file = StringAt(A, "file", where, false);
      std::string bytes = StringAt(A, "bytes", where, file.empty());
      if (!file.empty()) {
        // ACSFiles and ACSBlocks grow together, so one index finds a sequence in both. An empty
        // block marks a sequence given by file, an empty file name one given by bytes; when both
        // are written, the file is used.
        d.ACSFiles.push_back(file);
        d.ACSBlocks.emplace_back();
        continue;
      }
      std::string raw;
      try {
        raw = HexDecode(bytes);
      } catch (const std::exception& e) {
        Invalid(where + ".bytes", e.what());
      }
      if (raw.size() != kACSSize) Invalid(where + ".bytes", fmt::format("{} bytes, not {}", raw.size(), kACSSize));
      d.ACSFiles.emplace_back();
      d.ACSBlocks.push_back(raw);
    }
  }
  // This check has to wait until both lists are read. It concerns only keys with a segment flagged
  // 0x0020 (BAlternate), so the default "acs" of 0 does no harm in a description without
  // sequences.
  for (const KeyDescription& k : d.Keys)
    if (k.ACS >= static_cast<int>(d.ACSBlocks.size()) &&
        std::any_of(k.Segments.begin(), k.Segments.end(), [](const SegmentDescription& s) { return s.Flags & 0x0020; }))
      Invalid("keys", fmt::format("key {} uses collating sequence {}, which \"acs\" does not give", k.Number, k.ACS));
  return d;
}

Description ReadDescriptionFile(const std::string& Path) {
  std::ifstream in(Path);
  if (!in) throw ToolError(Path + ": cannot read the description");
  json j;
  try {
    j = json::parse(in);
  } catch (const json::parse_error& e) {
    throw ToolError(Path + ": not a JSON description: " + e.what());
  }
  try {
    return DescriptionFromJson(j);
  } catch (const ToolError& e) {
    // The path is put before the place within the description, giving messages such as "x.json:
    // fields[2].type: unknown data type".
    throw ToolError(Path + ": " + e.what());
  }
}

json DescriptionToJson(const Description& D) {
  json j;
  j["record_length"] = D.RecordLength;
  j["page_size"] = D.PageSize;
  j["file_flags"] = FileFlagNames(D.FileFlags);
  // This repeats bit 0 of the file flags in plain form; reading the description back merges the
  // two.
  j["variable_length"] = (D.FileFlags & 0x0001) != 0;
  j["fields"] = json::array();
  for (const FieldDescription& f : D.Fields) {
    json o = {{"name", f.Name}, {"type", DataTypeName(f.Type)}, {"offset", f.Offset}, {"size", f.Size}};
    // Members that are left out here are the ones whose defaults FieldFromJson restores.
    if (f.Type == btBCD) o["decimals"] = f.Decimals;
    if (f.Type == btBit) o["bit"] = f.Bit;
    if (f.TrueNull) o["true_null"] = true;
    if (f.Required) o["required"] = true;
    if (f.ReadOnly) o["read_only"] = true;
    j["fields"].push_back(o);
  }
  j["keys"] = json::array();
  for (const KeyDescription& k : D.Keys) {
    json o = {{"number", k.Number}};
    if (!k.Name.empty()) o["name"] = k.Name;
    o["flags"] = KeyFlagNames(k.Flags);
    o["acs"] = k.ACS;
    o["segments"] = json::array();
    for (const SegmentDescription& s : k.Segments)
      o["segments"].push_back({{"field", s.Field}, {"flags", KeyFlagNames(s.Flags)}, {"null_value", s.NullValue}});
    j["keys"].push_back(o);
  }
  if (!D.ACSBlocks.empty()) {
    j["acs"] = json::array();
    for (std::size_t i = 0; i < D.ACSBlocks.size(); ++i)
      j["acs"].push_back(D.ACSFiles.size() > i && !D.ACSFiles[i].empty()
                             ? json{{"file", D.ACSFiles[i]}}
                             : json{{"bytes", Hex(reinterpret_cast<const std::uint8_t*>(D.ACSBlocks[i].data()), D.ACSBlocks[i].size())}});
  }
  return j;
}

// The engine's key types are the dictionary's data types; a segment whose length its
// type does not have is described as text of that length.
TBTRVDataType SegmentDataType(int KeyType, int Length) {
  TBTRVDataType type = btString;
  try {
    // A key type the dictionary conversion does not know raises an exception, and the segment is
    // then described as text.
    type = DDFTypeToBTRVDataType(KeyType, Length, 0, "");
  } catch (const std::exception&) {
    return btString;
  }
  int fixed = FixedSize(type);
  // BLOBs, and types whose fixed size differs from the segment's length, become text: a 4-byte
  // type on a 3-byte segment gives 3 bytes of btString. The 64-byte limit on packed decimals is
  // the one FieldFromJson enforces.
  if (IsBlobType(type) || (fixed != 0 && fixed != Length) || (type == btBCD && Length > 64)) return btString;
  return type;
}

Description DescribeStatistics(const std::vector<std::uint8_t>& Stat, const Description* Layout) {
  // The buffer must hold at least the file specification; the key specifications and collating
  // sequences behind it are bounds-checked as they are read.
  if (Stat.size() < static_cast<std::size_t>(file_spec::kSize)) throw ToolError("statistics too short");
  TFileSpec spec = TFileSpec::Read(Stat.data());
  Description d;
  d.RecordLength = spec.RecordLength;
  d.PageSize = spec.PageSize;
  d.FileFlags = spec.FileFlags;
  // The low byte alone holds the number of keys.
  int keyCount = spec.KeyCount & 0xFF;
  std::size_t at = file_spec::kSize;
  struct Seg {
    int Key;
    int Index;
    TKeySpec Spec;
  };
  std::vector<Seg> segs;
  // A key's specifications follow one another until one without the Segmented flag. Two keys, the
  // first with two segments, give the (key, index) pairs (0,0), (0,1) and (1,0). Both loops also
  // stop at the end of the buffer.
  for (int k = 0; k < keyCount && at + key_spec::kSize <= Stat.size(); ++k) {
    for (int s = 0; at + key_spec::kSize <= Stat.size(); ++s) {
      TKeySpec ks = TKeySpec::Read(Stat.data() + at);
      at += key_spec::kSize;
      segs.push_back({k, s, ks});
      if (!ks.Segmented()) break;
    }
  }
  // Collating sequences follow the last key specification, so this relies on where the loops above
  // left the position. A remainder shorter than one block is ignored.
  while (at + kACSSize <= Stat.size()) {
    d.ACSBlocks.emplace_back(reinterpret_cast<const char*>(Stat.data() + at), kACSSize);
    d.ACSFiles.emplace_back();
    at += kACSSize;
  }
  if (Layout) d.Fields = Layout->Fields;
  // The field of each segment: the layout's at that offset and length, else a new one.
  auto fieldFor = [&](const Seg& s) -> std::string {
    // Positions count from 1, offsets from 0: position 5 is offset 4.
    int offset = s.Spec.Position - 1;
    for (const FieldDescription& f : d.Fields)
      if (f.Offset == offset && f.Size == s.Spec.Length) return f.Name;
    FieldDescription f;
    // A key with one segment gives a name like key3, one with several gives key3_0, key3_1 and so
    // on. The number is the key's place in the statistics, which may differ from its KeyNumber.
    bool alone = std::none_of(segs.begin(), segs.end(), [&](const Seg& o) { return o.Key == s.Key && o.Index > 0; });
    f.Name = alone ? fmt::format("key{}", s.Key) : fmt::format("key{}_{}", s.Key, s.Index);
    f.Type = SegmentDataType(s.Spec.ExtendedType, s.Spec.Length);
    f.Offset = offset;
    f.Size = s.Spec.Length;
    // Once added, the field is found by a later segment over the same bytes, so keys share it. The
    // name is returned instead of a pointer, since growth and the sort below move the fields.
    d.Fields.push_back(f);
    return f.Name;
  };
  for (const Seg& s : segs) {
    // Segments come in key order, so index 0 starts a new key and the later ones belong to the key
    // at the back of the list.
    if (s.Index == 0) {
      KeyDescription key;
      key.Number = s.Spec.KeyNumber;
      if (Layout)
        for (const KeyDescription& lk : Layout->Keys)
          if (lk.Number == key.Number) key.Name = lk.Name;
      // The index-wide flags are taken from the first segment. A flag word of 0x0103 splits into
      // 0x0003 here and 0x0100 for the segment.
      key.Flags = s.Spec.Flags & kIndexWideFlags;
      key.ACS = s.Spec.ACS;
      d.Keys.push_back(key);
    }
    SegmentDescription seg;
    seg.Field = fieldFor(s);
    seg.Flags = s.Spec.Flags & static_cast<std::uint16_t>(~(kIndexWideFlags | key_spec::kSegmentedFlag));
    seg.NullValue = s.Spec.NullValue;
    d.Keys.back().Segments.push_back(seg);
  }
  // The sort is stable, so at equal offsets the layout's own fields stay ahead of those added for
  // keys.
  std::stable_sort(d.Fields.begin(), d.Fields.end(),
                   [](const FieldDescription& a, const FieldDescription& b) { return a.Offset < b.Offset; });
  return d;
}

Description LayoutFromDictionary(const std::string& Directory, const std::string& Table,
                                 std::string& FileName) {
  return Guard(Directory, "dictionary", [&] {
    TBTRVDatabase database(nullptr);
    database.SetDatabaseName(EngineDirectory(Directory));
    if (!database.Exists())
      throw ToolError(Directory + ": not a dictionary directory (FILE.DDF, FIELD.DDF and INDEX.DDF are missing)");
    TBTRVTable table(nullptr);
    table.SetDatabase(&database);
    table.SetTableName(Table);
    database.StructFromDDF(&table);
    // The lookup uses the directory as the database holds it, and the file name goes back to the
    // caller through the reference.
    FileName = RealName(FindDictionaryTable(database.GetDatabaseName(), Table).FileName);
    return LayoutOfTable(table);
  });
}

// Page size and file flags are not filled in, and the keys carry a number and a name but no
// segments. The result therefore suits DescribeStatistics, which completes it from the file, but
// not ApplyForCreate, which adds an index entry per segment.
Description LayoutOfTable(TBTRVTable& Table) {
  Description d;
  TBTRVFields* fields = Table.GetBTRVFields();
  for (int i = 0; i < fields->GetCount(); ++i) {
    TBTRVField* f = fields->GetItem(i);
    FieldDescription fd;
    fd.Name = f->GetFieldName();
    fd.Type = f->GetDataType();
    fd.Offset = f->GetOffset();
    fd.Size = f->GetSize();
    fd.Decimals = f->GetDecimals();
    fd.Bit = f->GetOffsetBit();
    fd.TrueNull = f->GetTrueNull();
    fd.Required = f->GetFlags().Contains(ffRequired);
    fd.ReadOnly = f->GetFlags().Contains(ffReadOnly);
    d.Fields.push_back(fd);
    // The length reaches the end of the furthest field; bytes after it that no field covers are
    // not counted.
    d.RecordLength = std::max(d.RecordLength, fd.Offset + fd.Size);
  }
  for (int k = 0; k < 119; ++k) {
    std::string name = Table.GetIndexDefs()->GetIndexName(k);
    // A name that equals the key's own number counts as no name, so the key is skipped.
    if (name != std::to_string(k)) {
      KeyDescription key;
      key.Number = k;
      key.Name = name;
      d.Keys.push_back(key);
    }
  }
  return d;
}

// This tests the beginning of the name, so it covers both the numbered fillers and
// "~filler-variable" that FillFields adds. Those names must keep the prefix, or SelectFields would
// show them.
bool IsFiller(const std::string& FieldName) { return FieldName.rfind("~filler", 0) == 0; }

void FillFields(const Description& D, TBTRVFields& Fields) {
  TBTRVFields* fields = &Fields;
  fields->Clear();
  // Pointers are sorted so that the caller's description stays as it is; fields reach the table in
  // offset order, and equal offsets keep their listed order.
  std::vector<const FieldDescription*> sorted;
  for (const FieldDescription& f : D.Fields) sorted.push_back(&f);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const FieldDescription* a, const FieldDescription* b) { return a->Offset < b->Offset; });
  int end = 0;
  for (const FieldDescription* f : sorted) {
    TBTRVField* field = fields->Add(f->Name, f->Type, static_cast<std::uint16_t>(f->Size),
                                    static_cast<std::uint16_t>(f->Offset));
    field->SetDecimals(static_cast<std::uint8_t>(f->Decimals));
    field->SetOffsetBit(static_cast<std::uint8_t>(f->Bit));
    TBTRVFieldFlags flags;
    if (f->TrueNull) flags.Include(ffTrueNull);
    if (f->Required) flags.Include(ffRequired);
    if (f->ReadOnly) flags.Include(ffReadOnly);
    field->SetFlags(flags);
    end = std::max(end, f->Offset + f->Size);
  }
  // Filler up to the record length, so the definitions describe the whole record.
  for (int n = 0; end < D.RecordLength; ++n) {
    // One filler takes at most 255 bytes. Fields ending at 40 in a 600-byte record are followed by
    // fillers of 255, 255 and 50 bytes. Gaps between fields get none.
    int size = std::min(kFillerSize, D.RecordLength - end);
    fields->Add(fmt::format("~filler{}", n), btString, static_cast<std::uint16_t>(size),
                static_cast<std::uint16_t>(end));
    end += size;
  }
  // A table passes over a record's variable part only when it knows BLOB fields; a
  // layout without one gets a hidden one, never read, so that records of a file with a
  // variable part can be read through its fixed part.
  bool blobs = std::any_of(D.Fields.begin(), D.Fields.end(),
                           [](const FieldDescription& f) { return IsBlobType(f.Type); });
  // The hidden field lies over the record's first 8 bytes, which real fields may also use, hence
  // the condition that the record has that many.
  if ((D.FileFlags & 0x0001) && !blobs && D.RecordLength >= 8) fields->Add("~filler-variable", btBLOB, 8, 0);
}

void ApplyLayout(const Description& D, TBTRVTable& Table) {
  FillFields(D, *Table.GetBTRVFields());
  // Keys without a name are passed over, and the table goes on naming them by number.
  for (const KeyDescription& k : D.Keys)
    if (!k.Name.empty()) Table.GetIndexDefs()->SetIndexName(k.Number, k.Name);
}

void ApplyForCreate(const Description& D, TBTRVTable& Table, std::vector<std::string>& TempFiles) {
  ApplyLayout(D, Table);
  TBTRVIndexes* indexes = Table.GetIndexDefs();
  // The index definitions are built afresh, so entries from an earlier use of the table do not end
  // up in the new file.
  indexes->Clear();
  for (std::size_t k = 0; k < D.Keys.size(); ++k) {
    const KeyDescription& key = D.Keys[k];
    std::string name = key.Name.empty() ? fmt::format("key{}", key.Number) : key.Name;
    for (std::size_t s = 0; s < key.Segments.size(); ++s) {
      const SegmentDescription& seg = key.Segments[s];
      std::uint16_t flags = key.Flags | seg.Flags;
      // Every segment but the last is marked Segmented: three segments get set, set, clear. This
      // is the same chain that DescribeStatistics follows when it reads a file's keys.
      if (s + 1 < key.Segments.size()) flags |= key_spec::kSegmentedFlag;
      const FieldDescription* field = D.FindField(seg.Field);
      bool autoInc = field && (field->Type == btAutoInc || field->Type == btAutoIncSmall);
      // The segments of a key are tied together by sharing one name and one index number. That
      // number is the key's place in D.Keys; key.Number serves only for the fallback name.
      indexes->Add(name, static_cast<std::int32_t>(k), IntToBTIIndexFlags(flags), seg.Field,
                   static_cast<std::uint8_t>(seg.NullValue), static_cast<std::uint8_t>(key.ACS),
                   autoInc);
    }
  }
  TACS* acs = Table.GetACS();
  acs->Clear();
  // Sequences are added in list order because a key refers to its sequence by index.
  for (std::size_t i = 0; i < D.ACSBlocks.size(); ++i) {
    if (i < D.ACSFiles.size() && !D.ACSFiles[i].empty()) {
      acs->Add()->SetFileName(D.ACSFiles[i]);
      continue;
    }
    // The table takes sequences as file names, so one held as bytes is first written to a file.
    // mkstemp replaces the X characters in the array with a unique ending and creates the file.
    char name[] = "/tmp/btrv-acs-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) throw ToolError("cannot write a collating sequence to a temporary file");
    FILE* out = fdopen(fd, "wb");
    std::fwrite(D.ACSBlocks[i].data(), 1, D.ACSBlocks[i].size(), out);
    // The stream took over the descriptor in fdopen, so this closes both.
    std::fclose(out);
    // Nothing here deletes the file; its path goes to the caller, who must keep it until the table
    // has been created.
    TempFiles.push_back(name);
    acs->Add()->SetFileName(name);
  }
  Table.SetFileFlags(TBTIFileFlags::FromWord(D.FileFlags));
  // A page size of 0 means that none was given, and the table's own setting is left alone.
  if (D.PageSize > 0) {
    Table.SetPageSize(static_cast<std::uint16_t>(D.PageSize));
    Table.SetForcePageSize(true);
  }
}

}  // namespace btrv::tool
