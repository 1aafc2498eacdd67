// btrv describe, create, stat, clone, copy, rebuild: a data file as a whole.
#include <fmt/format.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <tuple>

#include "create/file_layout.h"
#include "engine/protocol.h"
#include "platform/rtl/files.h"
#include "table/btrv_table.h"
#include "tools/btrv/commands.h"
#include "tools/btrv/common.h"
#include "tools/btrv/engine_file.h"
#include "tools/btrv/errors.h"
#include "tools/btrv/transfer.h"

namespace btrv::tool {

using json = nlohmann::ordered_json;

namespace {

// ---- describe, create ----------------------------------------------------------------

struct DescribeOptions {
  std::string File, Out;
  LayoutOptions Layout;
};

// An empty name or a single dash means standard output. Otherwise an existing file is cut to
// nothing before the text is written.
void WriteText(const std::string& Out, const std::string& Text) {
  if (Out.empty() || Out == "-") {
    std::cout << Text;
    return;
  }
  std::ofstream out(Out, std::ios::trunc);
  out << Text;
  // A failed open leaves the stream in a failed state and the write above does nothing, so this
  // one test also catches a file that could not be opened.
  if (!out) throw ToolError(Out + ": cannot write the file");
}

// The description combines the file's own statistics with the layout from --dict or --layout when
// there is one. The final line break is added here, since dump does not write one.
int RunDescribe(const DescribeOptions& O) {
  Target file = ResolveTarget(O.File, O.Layout);
  Description d = EffectiveLayout(file, ReadStatistics(file));
  WriteText(O.Out, DescriptionToJson(d).dump(2) + "\n");
  return kExitOk;
}

struct CreateOptions {
  std::string File, From;
  bool Replace = false;
};

int RunCreate(const CreateOptions& O) {
  std::string path = ExpandFileName(O.File);
  // The description is read before the table is touched, so an unreadable one leaves an existing
  // file alone even with --replace.
  Description d = ReadDescriptionFile(O.From);
  if (FileExists(path) && !O.Replace)
    throw ToolError(O.File + ": create: the file exists (give --replace to overwrite it)");
  // ApplyForCreate lists here the files it makes for the creation. They must stay until
  // CreateTable has run and are then removed on both paths, after success and before the exception
  // goes on.
  std::vector<std::string> temporary;
  try {
    Guard(O.File, "create", [&] {
      TBTRVTable table(nullptr);
      table.SetName("btrv");
      ApplyForCreate(d, table, temporary);
      table.SetTableName(EngineName(path));
      table.CreateTable();
    });
  } catch (...) {
    for (const std::string& t : temporary) std::remove(t.c_str());
    throw;
  }
  for (const std::string& t : temporary) std::remove(t.c_str());
  if (!Globals().Quiet) std::cerr << "created " << O.File << "\n";
  return kExitOk;
}

// ---- stat -----------------------------------------------------------------------------

const char* KeyTypeName(int Type) {
  // Returns null for a number without a name here. StatJson then writes the number itself, and
  // PrintStat shows it as "type" and the number.
  switch (Type) {
    case 0: return "String";
    case 1: return "Integer";
    case 2: return "Float";
    case 3: return "Date";
    case 4: return "Time";
    case 5: return "Decimal";
    case 6: return "Money";
    case 7: return "Logical";
    case 8: return "Numeric";
    case 9: return "BFloat";
    case 10: return "LString";
    case 11: return "ZString";
    case 14: return "UnsignedBinary";
    case 15: return "AutoIncrement";
    case 16: return "Bit";
    case 19: return "Currency";
    case 20: return "TimeStamp";
    case 21: return "BLOB";
    default: return nullptr;
  }
}

// Walks the statistics buffer from front to back: the file's description, then one block for each
// key segment, then the collating sequences. The offset at is the only record of how far the walk
// has come.
json StatJson(const Target& File, const std::vector<std::uint8_t>& S) {
  TFileSpec spec = TFileSpec::Read(S.data());
  json j;
  j["file"] = File.Path;
  j["record_length"] = spec.RecordLength;
  j["page_size"] = spec.PageSize;
  j["records"] = spec.RecordCount;
  j["file_flags"] = FileFlagNames(spec.FileFlags);
  j["variable_length"] = (spec.FileFlags & 0x0001) != 0;
  j["blank_truncation"] = (spec.FileFlags & 0x0002) != 0;
  j["compression"] = (spec.FileFlags & 0x0008) != 0;
  j["duplicate_pointers"] = S[file_spec::kDuplicatePointers];
  j["preallocated_pages"] = protocol::ReadU16(S.data() + file_spec::kPreallocatedPages);
  j["keys"] = json::array();
  std::size_t at = file_spec::kSize;
  // Only the low byte holds the number of keys: 0x0103 gives 3. CloneRequest reads the same byte.
  int keys = spec.KeyCount & 0xFF;
  // The size test stops the walk before a block that the buffer does not hold in full, so a short
  // answer gives fewer keys and no read past the end.
  for (int k = 0; k < keys && at + key_spec::kSize <= S.size(); ++k) {
    json key;
    json segments = json::array();
    // One turn for each segment, while k counts whole keys. Two keys, the first with two segments,
    // take two turns of the outer loop and three blocks.
    for (;;) {
      TKeySpec ks = TKeySpec::Read(S.data() + at);
      std::uint32_t unique = protocol::ReadU32(S.data() + at + key_spec::kUniqueValues);
      at += key_spec::kSize;
      // What belongs to the key as a whole is taken from its first segment. The key gets a masked
      // part of the flags, while each segment below lists its own in full.
      if (segments.empty()) {
        key["number"] = ks.KeyNumber;
        key["unique_values"] = unique;
        key["flags"] = KeyFlagNames(ks.Flags & 0x028B);
      }
      const char* type = KeyTypeName(ks.ExtendedType);
      segments.push_back({{"position", ks.Position},
                          {"length", ks.Length},
                          {"type", type ? json(type) : json(ks.ExtendedType)},
                          {"flags", KeyFlagNames(ks.Flags)},
                          {"null_value", ks.NullValue},
                          {"acs", ks.ACS}});
      // The segmented flag says that the next block belongs to the same key. The size test ends
      // the key early when the buffer has no further full block.
      if (!ks.Segmented() || at + key_spec::kSize > S.size()) break;
    }
    key["segments"] = segments;
    j["keys"].push_back(key);
  }
  // Whatever follows the last key block is counted in whole collating sequence blocks, and a
  // partial one is dropped. The minimum keeps the unsigned subtraction from wrapping round when at
  // lies beyond the end.
  std::size_t acs = (S.size() - std::min(S.size(), at)) / kACSBlockSize;
  j["collating_sequences"] = acs;
  return j;
}

// Expects a list of strings, since get raises on another type. An empty list gives "none", so the
// printed line never ends in a bare label.
std::string Joined(const json& List) {
  std::string s;
  for (const auto& v : List) s += (s.empty() ? "" : " ") + v.get<std::string>();
  return s.empty() ? "none" : s;
}

// Reads its values from the JSON that StatJson built and not from the buffer, so a renamed member
// there must be renamed here too.
void PrintStat(const json& J) {
  std::cout << fmt::format("File             {}\n", J["file"].get<std::string>())
            << fmt::format("Record length    {} bytes{}\n", J["record_length"].get<int>(),
                           J["variable_length"].get<bool>() ? " and a variable-length part" : "")
            << fmt::format("Page size        {}\n", J["page_size"].get<int>())
            << fmt::format("Records          {}\n", J["records"].get<std::uint32_t>())
            << fmt::format("File flags       {}\n", Joined(J["file_flags"]))
            << fmt::format("Keys             {}\n", J["keys"].size());
  for (const auto& k : J["keys"]) {
    std::cout << fmt::format("  key {}: {} unique values, {}\n", k["number"].get<int>(),
                             k["unique_values"].get<std::uint32_t>(), Joined(k["flags"]));
    int s = 0;
    for (const auto& seg : k["segments"])
      std::cout << fmt::format("    segment {}: position {}, length {}, {}, null {}, ACS {}; {}\n", s++,
                               seg["position"].get<int>(), seg["length"].get<int>(),
                               seg["type"].is_string() ? seg["type"].get<std::string>()
                                                       : "type " + seg["type"].dump(),
                               seg["null_value"].get<int>(), seg["acs"].get<int>(), Joined(seg["flags"]));
  }
  if (J["collating_sequences"].get<int>() > 0)
    std::cout << fmt::format("Collating sequences {}\n", J["collating_sequences"].get<int>());
}

struct StatOptions {
  std::string File, Format = "text";
  LayoutOptions Layout;
};

int RunStat(const StatOptions& O) {
  // Tested before the target is resolved, so a wrong format is reported even when the file does
  // not exist.
  if (O.Format != "text" && O.Format != "json") UsageError("unknown format '" + O.Format + "' (text or json)");
  Target file = ResolveTarget(O.File, O.Layout);
  json j = StatJson(file, ReadStatistics(file));
  if (O.Format == "json")
    std::cout << j.dump(2) << "\n";
  else
    PrintStat(j);
  return kExitOk;
}

// ---- clone, copy, rebuild -----------------------------------------------------------

// The create request of a file like the one whose statistics these are: the same
// file and key descriptions and collating sequences, without the counts.
std::vector<std::uint8_t> CloneRequest(std::vector<std::uint8_t> S) {
  // The buffer was passed by value, so these changes are made in a copy and the caller's
  // statistics keep their counts.
  protocol::WriteU32(S.data() + file_spec::kRecordCount, 0);
  int keys = S[file_spec::kKeyCount];
  // Writing the low byte back as a 16-bit value clears the high byte, so the request carries the
  // number of keys alone.
  protocol::WriteU16(S.data() + file_spec::kKeyCount, static_cast<std::uint16_t>(keys));
  std::size_t at = file_spec::kSize;
  // k moves on only after the last segment of a key, while at moves with each block. For one key
  // of three segments the loop runs three times and clears three counts.
  for (int k = 0; k < keys && at + key_spec::kSize <= S.size();) {
    TKeySpec ks = TKeySpec::Read(S.data() + at);
    protocol::WriteU32(S.data() + at + key_spec::kUniqueValues, 0);
    at += key_spec::kSize;
    if (!ks.Segmented()) ++k;
  }
  return S;
}

// Turns a record of the source into one of the destination (in place); raises
// rtl::Exception or ToolError with the reason.
using RecordConversion = std::function<void(std::vector<std::uint8_t>& Record)>;

// Inserts every record of Source, converted when Convert is given, into Destination in
// batched transactions. The first refusal takes out every record inserted and raises,
// naming the record: a copy is whole or nothing.
std::int64_t CopyRecords(EngineFile& Source, EngineFile& Destination, const char* Operation,
                         const RecordConversion& Convert = {}) {
  // The total for the progress display is the record count in the source's statistics, read once
  // before the first record.
  Progress progress(Operation, TFileSpec::Read(Source.Stat().data()).RecordCount);
  Loader loader(Destination, 100000);
  std::vector<std::uint8_t> record;
  std::int64_t count = 0;
  // Builds the message at the moment of the call. As count holds the records already done, count +
  // 1 is the number of the current one, starting at 1.
  auto refused = [&](const std::string& Reason) {
    return ToolError(fmt::format("{}: {}: record {} of {}: {}", Destination.Path(), Operation, count + 1,
                                 Source.Path(), Reason));
  };
  // Records are read in their physical order and not by a key, so a source without keys can be
  // copied too.
  for (bool more = Source.StepFirst(record); more; more = Source.StepNext(record)) {
    // The failure is kept and handed to Fail only after the handlers. If Fail were called inside
    // the try block, the exception it raises would be caught there and wrapped a second time.
    std::optional<ToolError> failure;
    try {
      if (Convert) Convert(record);
      // A false result is reported as a duplicate key; other refusals arrive as exceptions and
      // keep their own reason.
      if (!loader.Insert(record)) failure = refused(StatusDescription(protocol::kStatusDuplicateKey));
    } catch (const ToolError& e) {
      failure = ToolError(fmt::format("{} (record {} of {})", e.what(), count + 1, Source.Path()));
    } catch (const std::exception& e) {
      failure = refused(e.what());
    }
    // Fail raises, so the count and the progress below move only for records that went in.
    if (failure) loader.Fail(*failure, "copied");
    ++count;
    progress.Advance();
  }
  // Needed for the records inserted since the last batch was committed.
  loader.Commit();
  progress.Finish();
  return count;
}

struct TwoFileOptions {
  std::string Source, Destination;
  bool Replace = false;
};

// Only the description is carried over; no record of the source is read.
int RunClone(const TwoFileOptions& O) {
  std::string source = ExpandFileName(O.Source), destination = ExpandFileName(O.Destination);
  if (!FileExists(source)) throw ToolError(O.Source + ": no such file");
  // Declared outside the block so that it outlives the source file, which is closed before the
  // destination is created.
  std::vector<std::uint8_t> stat;
  {
    EngineFile file(source, EngineFile::Mode::ReadOnly, O.Source);
    stat = file.Stat();
  }
  if (FileExists(destination) && !O.Replace)
    throw ToolError(O.Destination + ": clone: the file exists (give --replace to overwrite it)");
  CreateFile(destination, CloneRequest(stat), true);
  if (!Globals().Quiet) std::cerr << "created " << O.Destination << " like " << O.Source << "\n";
  return kExitOk;
}

struct CopyOptions {
  std::string Source, Destination;
  LayoutOptions Layout;                 // the source's; --dict names the destination too
  std::string ToDict, ToLayout;  // the destination's
};

// Fields are compared in order and by all their properties, keys not at all. The same fields in
// another order count as different, which sends the copy through FieldsByName and still gives the
// right values.
bool SameFields(const Description& A, const Description& B) {
  auto key = [](const FieldDescription& F) {
    return std::tie(F.Name, F.Type, F.Offset, F.Size, F.Decimals, F.Bit, F.TrueNull);
  };
  return A.RecordLength == B.RecordLength && A.Fields.size() == B.Fields.size() &&
         std::equal(A.Fields.begin(), A.Fields.end(), B.Fields.begin(),
                    [&](const FieldDescription& F, const FieldDescription& G) { return key(F) == key(G); });
}

std::string NameList(const std::vector<std::string>& Names) {
  std::string list;
  for (const std::string& n : Names) list += (list.empty() ? "" : ", ") + n;
  return list;
}

// The conversion of records of From into records of To, field by field by name: a
// field's value goes through its text into the field of the same name.
class FieldsByName {
 public:
  // Pairs the fields of both sides by exact name and prepares all that the conversion of a record
  // needs. The messages about fields left out or left empty therefore appear once, before the
  // first record.
  FieldsByName(const Target& From, const std::vector<std::uint8_t>& FromStat, const Target& To,
               const std::vector<std::uint8_t>& ToStat) {
    PrepareColumns(from_, From, FromStat);
    PrepareColumns(to_, To, ToStat);
    std::vector<std::string> carried, left;
    // With the source fields Id, Name, Old and the destination fields Name, Id, Note, carried is
    // Id, Name and left is Old. map_ becomes 1, 0, and Note is reported as left empty.
    for (const TBTRVField* f : from_.Fields) {
      bool there = std::any_of(to_.Fields.begin(), to_.Fields.end(),
                               [&](const TBTRVField* g) { return g->GetFieldName() == f->GetFieldName(); });
      (there ? carried : left).push_back(f->GetFieldName());
      // fields_ grows in step with carried, from which map_ is made, so one index i fits fields_,
      // map_ and row_. The pointers come from from_, which must live as long as they are used.
      if (there) fields_.push_back(f);
    }
    if (carried.empty())
      throw ToolError(fmt::format("{}: copy: no field of {} has a namesake in {}", To.Label, From.Label, To.Label));
    map_ = MapHeader(to_, carried);
    std::vector<std::string> empty;
    for (const TBTRVField* g : to_.Fields)
      if (std::find(carried.begin(), carried.end(), g->GetFieldName()) == carried.end())
        empty.push_back(g->GetFieldName());
    // Only messages follow, so the object is complete at this point. New preparation steps must go
    // above this line.
    if (Globals().Quiet) return;
    if (!left.empty()) std::cerr << fmt::format("copy: left out, not fields of {}: {}\n", To.Label, NameList(left));
    if (!empty.empty())
      std::cerr << fmt::format("copy: left empty, not fields of {}: {}\n", From.Label, NameList(empty));
  }

  // Turns each carried value into text and then builds a new record from the texts. A value
  // without text resets its row entry, which keeps a null apart from an empty string.
  void operator()(std::vector<std::uint8_t>& Record) {
    // A record shorter than the fixed part gives a shorter span, so the view never reaches past
    // the record's end.
    std::span<const std::uint8_t> fixed(Record.data(), std::min(Record.size(), from_.FixedLength));
    // BLOB data is read from the whole record, as it lies outside the fixed part. Record must
    // therefore stay unchanged until all fields have been turned into text.
    BlobReader blob = [&](const TBTRVField& b) { return BlobDataOf(b, Record); };
    row_.resize(fields_.size());
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      std::string text;
      if (AppendFieldText(*fields_[i], fixed, blob, BinaryForm::Base64, text))
        row_[i] = std::move(text);
      else
        row_[i].reset();
    }
    // The binary form must be the one used to make the texts above, or BLOB values would be read
    // back wrongly.
    RowRecord(to_, map_, row_, BinaryForm::Base64, converted_);
    // The record is built in its own buffer and then exchanged, so the old buffer is kept for the
    // next call.
    Record.swap(converted_);
  }

 private:
  Columns from_, to_;
  std::vector<const TBTRVField*> fields_;  // the source's fields that are carried
  std::vector<int> map_;                   // fields_[i] feeds to_.Fields[map_[i]]
  Row row_;
  std::vector<std::uint8_t> converted_;
};

int RunCopy(const CopyOptions& O) {
  Target from = ResolveTarget(O.Source, O.Layout);
  LayoutOptions toLayout{O.ToDict, O.ToLayout};
  // The source's dictionary is used for the destination only when neither --to-dict nor
  // --to-layout was given. A destination layout file thus stands on its own.
  if (toLayout.Dict.empty() && toLayout.Layout.empty()) toLayout.Dict = O.Layout.Dict;
  Target to = ResolveTarget(O.Destination, toLayout, false);
  if (!FileExists(to.Path)) throw ToolError(O.Destination + ": no such file (btrv clone makes one)");
  // The source is opened for reading only, and the destination in normal mode, without the
  // exclusive hold that rebuild takes.
  EngineFile source(from.Path, EngineFile::Mode::ReadOnly, from.Label);
  EngineFile destination(to.Path, EngineFile::Mode::Normal, to.Label);
  std::vector<std::uint8_t> fromStat = source.Stat(), toStat = destination.Stat();
  TFileSpec a = TFileSpec::Read(fromStat.data()), b = TFileSpec::Read(toStat.data());
  // Stays empty when records can go across unchanged; CopyRecords then inserts the bytes as they
  // were read.
  RecordConversion convert;
  // The cases are tried in order. Two differing layouts lead to a copy by field name, even when
  // the lengths are equal. Without them, lengths of 100 and 120 bytes are refused, and equal
  // lengths are copied whole.
  if (from.Layout && to.Layout && !SameFields(EffectiveLayout(from, fromStat), EffectiveLayout(to, toStat))) {
    auto byName = std::make_shared<FieldsByName>(from, fromStat, to, toStat);
    // A std::function must be copyable, so it holds a shared pointer and all its copies use the
    // one converter with its buffers.
    convert = [byName](std::vector<std::uint8_t>& Record) { (*byName)(Record); };
  } else if (a.RecordLength != b.RecordLength) {
    throw ToolError(fmt::format("{}: copy: its records have {} bytes, those of {} {}; give the layouts of both "
                                "(--dict, or --layout and --to-layout) to copy field by field",
                                to.Label, b.RecordLength, from.Label, a.RecordLength));
  } else if (!TBTIFileFlags::FromWord(b.FileFlags).Contains(VarRecs)) {
    // A destination without variable parts takes the fixed part only: say so, not 22.
    convert = [&](std::vector<std::uint8_t>& Record) {
      // For a destination with fixed records of 80 bytes, a source record of 95 bytes is refused
      // here, with both lengths named.
      if (Record.size() > b.RecordLength)
        throw ToolError(fmt::format("{}: copy: a record of {} bytes (a variable part), but {} has fixed-length "
                                    "records of {}", to.Label, Record.size(), to.Label, b.RecordLength));
    };
  }
  // The length check above refers to b and to by reference. Both are locals of this function and
  // outlive the call.
  std::int64_t n = CopyRecords(source, destination, "copy", convert);
  if (!Globals().Quiet) std::cerr << fmt::format("{} records copied into {}\n", n, to.Label);
  return kExitOk;
}

// Copies into a new file beside the old one and renames it over the old one at the end. Until that
// rename the old file keeps its name and its records.
int RunRebuild(const std::string& File) {
  std::string path = ExpandFileName(File);
  if (!FileExists(path)) throw ToolError(File + ": no such file");
  // The copy lies in the same directory, because rename can replace a file only within one file
  // system.
  std::string fresh = path + ".rebuild";
  std::int64_t n = 0;
  {
    // Held exclusively, so nobody changes the file while it is copied.
    EngineFile old(path, EngineFile::Mode::Exclusive, File);
    std::vector<std::uint8_t> stat = old.Stat();
    CreateFile(fresh, CloneRequest(stat), true);
    try {
      // Declared inside the try block, so the copy is closed before the handler removes its file.
      EngineFile copy(fresh, EngineFile::Mode::Exclusive);
      n = CopyRecords(old, copy, "rebuild");
    } catch (...) {
      std::remove(fresh.c_str());
      // The lock file bears the copy's name with -lock added and is a file of its own, so it has
      // to be removed separately.
      std::remove((fresh + "-lock").c_str());
      throw;
    }
  }
  // Only a complete copy replaces the old file.
  if (std::rename(fresh.c_str(), path.c_str()) != 0)
    throw ToolError(File + ": rebuild: cannot replace the file with its rebuilt copy " + fresh);
  // The rename moved only the data file, so the lock file under the temporary name is still to be
  // removed.
  std::remove((fresh + "-lock").c_str());
  if (!Globals().Quiet) std::cerr << fmt::format("{} rebuilt: {} records\n", File, n);
  return kExitOk;
}

}  // namespace

// Each command gets its own option object, shared with its run callback. CLI11 fills it during
// parsing, so the callback sees the final values and the defaults set in the structs.
void AddFileCommands(CLI::App& App) {
  auto describe = std::make_shared<DescribeOptions>();
  CLI::App* d = App.add_subcommand("describe", "Write the description (JSON) of a data file");
  d->add_option("file", describe->File, "Data file (a table name with --dict)")->required();
  d->add_option("--out,-o", describe->Out, "Write to this file instead of standard output");
  AddLayoutOptions(d, describe->Layout);
  d->footer("Example: btrv describe --dict db customers > customers.json");
  OnRun(d, [describe] { return RunDescribe(*describe); });

  auto create = std::make_shared<CreateOptions>();
  CLI::App* c = App.add_subcommand("create", "Create a data file from a description");
  c->add_option("file", create->File, "Data file to create")->required();
  c->add_option("--from", create->From, "Description file (btrv describe writes one)")->required();
  c->add_flag("--replace", create->Replace, "Replace an existing file (its records are lost)");
  c->footer("Example: btrv create parts.dat --from parts.json");
  OnRun(c, [create] { return RunCreate(*create); });

  auto stat = std::make_shared<StatOptions>();
  CLI::App* s = App.add_subcommand("stat", "Show a data file's statistics: records, page size, flags, keys");
  s->add_option("file", stat->File, "Data file (a table name with --dict)")->required();
  s->add_option("--format,-F", stat->Format, "text (default) or json");
  AddLayoutOptions(s, stat->Layout);
  s->footer("Example: btrv stat parts.dat --format json");
  OnRun(s, [stat] { return RunStat(*stat); });

  auto clone = std::make_shared<TwoFileOptions>();
  CLI::App* cl = App.add_subcommand("clone", "Create an empty data file with the description of another");
  cl->add_option("source", clone->Source, "Existing data file")->required();
  cl->add_option("destination", clone->Destination, "Data file to create")->required();
  cl->add_flag("--replace", clone->Replace, "Replace an existing destination");
  cl->footer("Example: btrv clone parts.dat empty-parts.dat");
  OnRun(cl, [clone] { return RunClone(*clone); });

  auto copy = std::make_shared<CopyOptions>();
  CLI::App* cp = App.add_subcommand("copy", "Insert the records of one data file into another, existing one");
  cp->add_option("source", copy->Source, "Data file to read (a table name with --dict)")->required();
  cp->add_option("destination", copy->Destination, "Existing data file to insert into (a table name with --dict)")
      ->required();
  // These options describe the source. The two below describe the destination, and RunCopy falls
  // back to this --dict when both are left out.
  AddLayoutOptions(cp, copy->Layout);
  cp->add_option("--to-dict", copy->ToDict, "Dictionary directory of the destination (default: --dict)")
      ->type_name("DIR");
  cp->add_option("--to-layout", copy->ToLayout, "Description file giving the destination's fields")
      ->type_name("FILE");
  cp->footer(
      "Records go across whole when both files' records have the same length (the destination may have\n"
      "other keys, another page size, other flags), unless two different layouts are given. With a layout\n"
      "for each file (--dict, or --layout and --to-layout) that differ, fields are copied by name through\n"
      "their values: a field only the source has is left out and one only the destination has is left\n"
      "empty (null where it has a null indicator, else zero bytes), both listed on standard error; a\n"
      "value that does not fit its new field stops the copy. Records of different lengths without two\n"
      "layouts are refused, naming both lengths. Any refusal (a duplicate key, a value that does not\n"
      "fit) takes out what was inserted: a copy is whole or nothing.\n"
      "Example: btrv copy parts.dat parts-by-name.dat\n"
      "Example: btrv copy --dict db parts parts2 (two tables of one dictionary, by field name)");
  OnRun(cp, [copy] { return RunCopy(*copy); });

  auto rebuild = std::make_shared<std::string>();
  CLI::App* r = App.add_subcommand("rebuild", "Rebuild a data file: a fresh file with the same description and records");
  r->add_option("file", *rebuild, "Data file")->required();
  r->footer("Example: btrv rebuild parts.dat");
  // The callback passes only the file name: rebuild takes no layout, because whole records are
  // copied between files of the same description.
  OnRun(r, [rebuild] { return RunRebuild(*rebuild); });
}

}  // namespace btrv::tool
