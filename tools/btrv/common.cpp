/*
 * Turns what a user types into typed work on a table. A name resolves to a Target, the file's
 * statistics complete its layout into a Description, and OpenTable applies that layout before
 * opening. Field and key values share one route: a FieldDescription becomes a detached TBTRVField,
 * the text is encoded into a scratch record image, and the native value is read back from that
 * image. Progress stands apart and depends on the global options being parsed before it is
 * constructed.
 */
#include "tools/btrv/common.h"

#include <fmt/format.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>

#include "database/btrv_database.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/files.h"
#include "platform/rtl/strings.h"
#include "table/btrv_table.h"
#include "record/record_codec.h"
#include "tools/btrv/engine_file.h"
#include "tools/btrv/errors.h"

namespace btrv::tool {

GlobalOptions& Globals() {
  static GlobalOptions options;
  return options;
}

void AddLayoutOptions(CLI::App* Command, LayoutOptions& Options) {
  // CLI11 keeps a reference to each string and writes to it during parsing, so Options must
  // outlive the parse.
  Command->add_option("--dict", Options.Dict,
                      "Dictionary directory: the file is named by its table name there, with its fields")
      ->type_name("DIR");
  Command->add_option("--layout", Options.Layout, "Description file (from btrv describe) giving the fields")
      ->type_name("FILE");
}

Target ResolveTarget(const std::string& Name, const LayoutOptions& Options, bool MustExist) {
  Target t;
  t.Label = Name;
  if (!Options.Dict.empty() && !Options.Layout.empty()) UsageError("give --dict or --layout, not both");
  if (!Options.Dict.empty()) {
    std::string file;
    // With a dictionary, Name is a table name, and one lookup yields both the layout and the data
    // file's name, the latter through the out parameter.
    t.Layout = LayoutFromDictionary(Options.Dict, Name, file);
    t.Path = ExpandFileName(file);
  } else {
    t.Path = ExpandFileName(Name);
    if (!Options.Layout.empty()) t.Layout = ReadDescriptionFile(Options.Layout);
  }
  if (MustExist && !FileExists(t.Path)) throw ToolError(t.Label + ": no such file");
  return t;
}

std::vector<std::uint8_t> ReadStatistics(const Target& File) {
  EngineFile file(File.Path, EngineFile::Mode::ReadOnly, File.Label);
  return file.Stat();
}

Description EffectiveLayout(const Target& File, const std::vector<std::uint8_t>& Statistics) {
  Description d = DescribeStatistics(Statistics, File.Layout ? &*File.Layout : nullptr);
  // Bit 0 of FileFlags marks variable-length records. Without it, an 80-byte layout over 64-byte
  // records is refused, since fields would lie beyond the record; a shorter layout passes.
  if (File.Layout && File.Layout->RecordLength > d.RecordLength && !(d.FileFlags & 1))
    throw ToolError(fmt::format("{}: the layout describes {} bytes, the file's records have {}", File.Label,
                                File.Layout->RecordLength, d.RecordLength));
  return d;
}

void OpenTable(TBTRVTable& Table, const Target& File, const Description& Layout, bool ReadOnly) {
  Guard(File.Label, "open", [&] {
    // The definitions must be in place before Open, and Guard covers the whole sequence so that a
    // failure at any step is reported under the file's label.
    ApplyLayout(Layout, Table);
    Table.SetName("btrv");
    Table.SetTableName(EngineName(File.Path));
    Table.SetReadOnly(ReadOnly);
    Table.Open();
  });
}

// The result points into Layout.Fields, so Layout must outlive it and its field list must not
// change meanwhile.
std::vector<const FieldDescription*> SelectFields(const Description& Layout, const std::string& Names,
                                                  const std::string& Label) {
  std::vector<const FieldDescription*> chosen;
  if (Names.empty()) {
    for (const FieldDescription& f : Layout.Fields)
      if (!IsFiller(f.Name)) chosen.push_back(&f);
    return chosen;
  }
  std::size_t at = 0;
  // The <= lets a trailing comma count: for "Id," the last pass starts at 3, the length, and looks
  // up an empty name. Names are not trimmed, and a name given twice is chosen twice.
  while (at <= Names.size()) {
    std::size_t comma = Names.find(',', at);
    std::string name = Names.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    const FieldDescription* f = Layout.FindField(name);
    if (!f) {
      std::string known;
      for (const FieldDescription& k : Layout.Fields) known += (known.empty() ? "" : ", ") + k.Name;
      throw ToolError(Label + ": no field named '" + name + "' (the fields: " + known + ")");
    }
    chosen.push_back(f);
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return chosen;
}

// Required and ReadOnly are not carried over, as this definition serves the codec; FillFields sets
// them on a table's own definitions.
void ToDefinition(const FieldDescription& F, TBTRVField& Definition) {
  Definition.SetFieldName(F.Name);
  Definition.SetDataType(F.Type);
  Definition.SetSize(static_cast<std::uint16_t>(F.Size));
  Definition.SetOffset(static_cast<std::uint16_t>(F.Offset));
  Definition.SetDecimals(static_cast<std::uint8_t>(F.Decimals));
  Definition.SetOffsetBit(static_cast<std::uint8_t>(F.Bit));
  Definition.SetTrueNull(F.TrueNull);
}

namespace {

std::string ReadBlob(TBTRVTable& Table, const std::string& Name) {
  std::unique_ptr<TStream> stream(Table.CreateBlobStream(Table.FieldByName(Name), bmRead));
  std::string data(static_cast<std::size_t>(stream->GetSize()), '\0');
  if (!data.empty()) stream->ReadBuffer(data.data(), static_cast<std::int64_t>(data.size()));
  return data;
}

}  // namespace

std::optional<std::string> TableFieldText(TBTRVTable& Table, const FieldDescription& Field, BinaryForm Binary) {
  TBTRVField definition(nullptr);
  ToDefinition(Field, definition);
  // FieldText gets the record image for the fixed part and a callback for BLOB content, which is
  // read through a stream on the table.
  return FieldText(definition, Table.GetRecordImage(),
                   [&](const TBTRVField& F) { return ReadBlob(Table, F.GetFieldName()); }, Binary);
}

void SetTableFieldText(TBTRVTable& Table, const FieldDescription& Field, const std::optional<std::string>& Text,
                       int RecordLength, BinaryForm Binary) {
  TBTRVField definition(nullptr);
  ToDefinition(Field, definition);
  TField* field = Table.FieldByName(Field.Name);
  // A zero-filled image of its own keeps the encoding away from the table's record; just this
  // field's value is moved over afterwards.
  std::vector<std::uint8_t> scratch(static_cast<std::size_t>(RecordLength) + 1);
  std::optional<std::string> blob = SetFieldText(definition, Text, scratch, Binary);
  if (IsBlobField(definition)) {
    std::unique_ptr<TStream> stream(Table.CreateBlobStream(field, bmWrite));
    // A null and an empty text both open the write stream and write nothing to it.
    if (blob && !blob->empty()) stream->WriteBuffer(blob->data(), static_cast<std::int64_t>(blob->size()));
    return;
  }
  std::vector<std::uint8_t> native(static_cast<std::size_t>(std::max(NativeDataSize(definition), 8)) + 1);
  static const TCodePageConverter plain;
  // A false result means the field is null, so it is cleared instead of being given the buffer's
  // bytes.
  if (!ReadFieldValue(definition, scratch, native.data(), plain))
    field->Clear();
  else
    field->SetData(native.data());
}

TVarRec KeyValue(const FieldDescription& Field, const std::string& Text, int RecordLength) {
  TBTRVField definition(nullptr);
  ToDefinition(Field, definition);
  std::vector<std::uint8_t> scratch(static_cast<std::size_t>(RecordLength) + 1);
  SetFieldText(definition, Text, scratch, BinaryForm::Base64);
  // At least 8 bytes are needed because the default case below loads a double. The extra zero byte
  // ends a string that fills the whole native size.
  std::vector<std::uint8_t> native(static_cast<std::size_t>(std::max(NativeDataSize(definition), 8)) + 1);
  static const TCodePageConverter plain;
  ReadFieldValue(definition, scratch, native.data(), plain);
  auto load = [&](auto v) {
    // Copying the bytes avoids reading a byte buffer through a pointer of another type.
    std::memcpy(&v, native.data(), sizeof v);
    return v;
  };
  switch (NativeFieldType(definition)) {
    case ftSmallint:
      return TVarRec(static_cast<std::int32_t>(load(std::int16_t{})));
    case ftWord:
      return TVarRec(static_cast<std::int32_t>(load(std::uint16_t{})));
    case ftInteger:
    case ftAutoInc:
      return TVarRec(load(std::int32_t{}));
    case ftLargeint:
      return TVarRec(load(std::int64_t{}));
    case ftBoolean:
      return TVarRec(load(std::uint16_t{}) != 0);
    case ftDate:
      // Native dates count days from an earlier origin, so a stored DateDelta + 1 becomes the
      // TDateTime 1.0.
      return TVarRec(TDateTime(static_cast<double>(load(std::int32_t{}) - DateDelta)));
    case ftTime:
      // Milliseconds since midnight become a fraction of a day: 43200000 gives 0.5, noon.
      return TVarRec(TDateTime(load(std::int32_t{}) / static_cast<double>(MSecsPerDay)));
    case ftDateTime:
      // Here the days are held in milliseconds too, so the division comes before the shift of
      // origin.
      return TVarRec(TDateTime(load(double{}) / MSecsPerDay - DateDelta));
    case ftCurrency:
      return TVarRec(Currency::FromDouble(load(double{})));
    case ftString:
      return TVarRec(std::string(reinterpret_cast<const char*>(native.data())));
    default:
      return TVarRec(load(double{}));
  }
}

const KeyDescription& FindKey(const Description& Layout, const std::string& Spec, const std::string& Label) {
  // The first key in layout order whose name or number matches wins. The returned reference points
  // into Layout.
  for (const KeyDescription& k : Layout.Keys)
    if (k.Name == Spec || std::to_string(k.Number) == Spec) return k;
  std::string known;
  for (const KeyDescription& k : Layout.Keys)
    known += (known.empty() ? "" : ", ") + std::to_string(k.Number) + (k.Name.empty() ? "" : " (" + k.Name + ")");
  throw ToolError(Label + ": no key " + Spec + (known.empty() ? " (the file has no keys)" : " (the keys: " + known + ")"));
}

std::string TableIndexName(TBTRVTable& Table, int Number) { return Table.GetIndexDefs()->GetIndexName(Number); }

std::vector<std::pair<std::string, std::string>> ParseSettings(const std::vector<std::string>& Settings) {
  std::vector<std::pair<std::string, std::string>> result;
  for (const std::string& s : Settings) {
    std::size_t eq = s.find('=');
    // The split is at the first '=', so "Note=a=b" gives "a=b" as the value and "Note=" an empty
    // one; "=x" is refused for lack of a name.
    if (eq == std::string::npos || eq == 0) UsageError("a setting is written Name=Value: '" + s + "'");
    result.emplace_back(s.substr(0, eq), s.substr(eq + 1));
  }
  return result;
}

Progress::Progress(std::string Label, std::int64_t Total)
    : label_(std::move(Label)), total_(Total), enabled_(!Globals().Quiet && isatty(STDERR_FILENO)),
      start_(std::chrono::steady_clock::now()), last_(start_) {}

Progress::~Progress() { Finish(); }

void Progress::Finish() {
  // Draw sets shown_, so it is reset afterwards; the destructor then draws nothing after an
  // explicit Finish, and a bar that never appeared stays silent.
  if (shown_) Draw(true);
  shown_ = false;
}

void Progress::Advance(std::int64_t Count) {
  done_ += Count;
  // The clock is read only when the count lands on a multiple of 1024, which keeps the cost per
  // record low.
  if (!enabled_ || (done_ & 1023) != 0) return;
  auto now = std::chrono::steady_clock::now();
  if (now - start_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(100)) return;
  last_ = now;
  Draw(false);
}

void Progress::Draw(bool Final) {
  shown_ = true;
  constexpr int kWidth = 30;
  std::string line;
  if (total_ > 0) {
    // With 500 of 1000 done, 15 of 30 cells are filled. Clamping done_ to the total keeps kWidth -
    // filled from going negative before its cast to an unsigned size.
    int filled = static_cast<int>(std::min<std::int64_t>(done_, total_) * kWidth / total_);
    line = fmt::format("\r{} [{}{}] {}/{}", label_, std::string(static_cast<std::size_t>(filled), '#'),
                       std::string(static_cast<std::size_t>(kWidth - filled), ' '), done_, total_);
  } else {
    line = fmt::format("\r{} {} records", label_, done_);
  }
  if (Final) line += "\n";
  std::fputs(line.c_str(), stderr);
}

}  // namespace btrv::tool
