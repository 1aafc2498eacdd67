// What the commands share: naming a file (directly, or by its dictionary name), its
// record layout, opening it as a table, typed values for fields and keys, progress.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/rtl/var_rec.h"
#include "tools/btrv/description.h"
#include "tools/btrv/field_text.h"

namespace CLI {
class App;
}

namespace btrv {
class TBTRVTable;
}  // namespace btrv

namespace btrv::tool {

// Options every command takes.
struct GlobalOptions {
  bool Quiet = false;
  std::string Engine;  // engine library to load instead of the embedded one
};
GlobalOptions& Globals();

// --dict DIR / --layout FILE.
struct LayoutOptions {
  std::string Dict;
  std::string Layout;
};
void AddLayoutOptions(CLI::App* Command, LayoutOptions& Options);

// A data file named on the command line.
struct Target {
  std::string Path;   // absolute path of the data file
  std::string Label;  // how messages name it: as the user gave it
  std::optional<Description> Layout;  // from --dict or --layout
};
// Resolves Name: a dictionary table name with --dict, else a path. Raises ToolError
// "<name>: no such file" when the file does not exist and MustExist.
Target ResolveTarget(const std::string& Name, const LayoutOptions& Options, bool MustExist = true);

// The statistics of a file (Stat through the call layer).
std::vector<std::uint8_t> ReadStatistics(const Target& File);

// The layout records are read with: the given one completed from the file's keys
// (DescribeStatistics), or only the key fields when none is given.
Description EffectiveLayout(const Target& File, const std::vector<std::uint8_t>& Statistics);

// Opens Table on File with Layout; raises ToolError for the library's refusals.
void OpenTable(TBTRVTable& Table, const Target& File, const Description& Layout, bool ReadOnly);

// The fields of Layout a command shows: all (fillers excepted), or those --fields names.
std::vector<const FieldDescription*> SelectFields(const Description& Layout, const std::string& Names,
                                                  const std::string& Label);

// A field description as the library's definition, for the field codec.
void ToDefinition(const FieldDescription& F, TBTRVField& Definition);

// The text of Field of the table's current record.
std::optional<std::string> TableFieldText(TBTRVTable& Table, const FieldDescription& Field, BinaryForm Binary);
// Sets the dataset field of the current record (in editing or key-editing state).
void SetTableFieldText(TBTRVTable& Table, const FieldDescription& Field,
                       const std::optional<std::string>& Text, int RecordLength, BinaryForm Binary);
// A key value for the table's searches from its text.
TVarRec KeyValue(const FieldDescription& Field, const std::string& Text, int RecordLength);

// The key of Layout that Spec names (a number or a key name); raises ToolError.
const KeyDescription& FindKey(const Description& Layout, const std::string& Spec, const std::string& Label);
// The index name the table knows key Number by.
std::string TableIndexName(TBTRVTable& Table, int Number);

// "Name=Value" settings.
std::vector<std::pair<std::string, std::string>> ParseSettings(const std::vector<std::string>& Settings);

// A progress bar on standard error, shown when it is a terminal, --quiet is not given
// and the work has taken over a second.
class Progress {
 public:
  Progress(std::string Label, std::int64_t Total);  // Total 0 = unknown
  ~Progress();
  void Advance(std::int64_t Count = 1);
  // Draws the bar complete and ends its line, so that a summary may follow.
  void Finish();

 private:
  void Draw(bool Final);
  std::string label_;
  std::int64_t total_;
  std::int64_t done_ = 0;
  bool enabled_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace btrv::tool
