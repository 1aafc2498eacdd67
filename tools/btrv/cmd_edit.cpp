// btrv insert, update, delete: single records by key, with typed values.
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>

#include "table/btrv_table.h"
#include "tools/btrv/commands.h"
#include "tools/btrv/common.h"
#include "tools/btrv/errors.h"

namespace btrv::tool {

namespace {

// One set of options serves all three commands. AddCommon registers only those a command uses, and
// the others keep their defaults.
struct EditOptions {
  std::string File;
  LayoutOptions Layout;
  std::string Key;
  std::vector<std::string> Values;  // --eq values of the key
  std::vector<std::string> Settings;
  std::vector<std::string> Nulls;
  std::string Binary = "base64";
};

// Holds the open table with its target and layout for one command. The constructor opens the
// table; update and delete then call Find to choose the record, and insert and update call Set
// between Append or Edit and Post.
struct Editor {
  Target File;
  Description Layout;
  TBTRVTable Table{nullptr};
  BinaryForm Binary = BinaryForm::Base64;

  explicit Editor(const EditOptions& O) {
    // Checked before the target is resolved, so a wrong option is reported without opening a file.
    if (O.Binary != "base64" && O.Binary != "hex") UsageError("unknown binary form '" + O.Binary + "'");
    Binary = O.Binary == "hex" ? BinaryForm::Hex : BinaryForm::Base64;
    File = ResolveTarget(O.File, O.Layout);
    // Without a layout there are no named, typed fields into which a text value could be
    // converted.
    if (!File.Layout) throw ToolError(File.Label + ": editing needs the record layout (--dict or --layout)");
    Layout = EffectiveLayout(File, ReadStatistics(File));
    OpenTable(Table, File, Layout, false);
  }

  // Positions on the record whose key KeySpec has Values; raises when there is none.
  void Find(const std::string& KeySpec, const std::vector<std::string>& Values) {
    if (KeySpec.empty() || Values.empty()) UsageError("name the record by its key: -i KEY --eq VALUE...");
    // The reference points into Layout, which belongs to this Editor and is not changed after
    // construction.
    const KeyDescription& key = FindKey(Layout, KeySpec, File.Label);
    if (Values.size() > key.Segments.size())
      UsageError(fmt::format("key {} has {} segment(s), {} values were given", KeySpec, key.Segments.size(), Values.size()));
    // Values are paired with segments in order: the first --eq belongs to segment 0. Fewer values
    // than segments are accepted, more are refused above. Each text is converted by the type of
    // its segment's field.
    ArrayOfConst values;
    for (std::size_t i = 0; i < Values.size(); ++i)
      Guard(File.Label, "key value", [&] { values.Add(KeyValue(*Layout.FindField(key.Segments[i].Field), Values[i], Layout.RecordLength)); });
    bool found = Guard(File.Label, "find", [&] {
      // The index must be chosen first, because FindKey searches the current index.
      Table.SetIndexName(TableIndexName(Table, key.Number));
      return Table.FindKey(values);
    });
    std::string joined;
    for (const std::string& v : Values) joined += (joined.empty() ? "" : ", ") + v;
    if (!found) throw ToolError(fmt::format("{}: no record with key {} = {}", File.Label, KeySpec, joined));
  }

  void Set(const EditOptions& O) {
    // Settings are applied before nulls, so a field named by both --set and --null ends up null.
    for (const auto& [name, value] : ParseSettings(O.Settings)) SetOne(name, value);
    for (const std::string& name : O.Nulls) SetOne(name, std::nullopt);
  }

  void SetOne(const std::string& Name, const std::optional<std::string>& Value) {
    const FieldDescription* f = Layout.FindField(Name);
    // Filler fields are refused like unknown names, so a command cannot write to them by name.
    if (!f || IsFiller(Name)) throw ToolError(File.Label + ": no field named '" + Name + "'");
    Guard(File.Label, "field " + Name, [&] { SetTableFieldText(Table, *f, Value, Layout.RecordLength, Binary); });
  }
};

int RunInsert(const EditOptions& O) {
  Editor e(O);
  Guard(e.File.Label, "insert", [&] {
    // The new record is only a buffer until Post. When Set raises on a bad value, Post is not
    // reached and no record is inserted.
    e.Table.Append();
    e.Set(O);
    e.Table.Post();
  });
  if (!Globals().Quiet) std::cerr << "1 record inserted into " << e.File.Label << "\n";
  return kExitOk;
}

int RunUpdate(const EditOptions& O) {
  // Checked before the Editor is built, so an update without changes does not open the file.
  if (O.Settings.empty() && O.Nulls.empty()) UsageError("update needs --set Name=Value (or --null Name)");
  Editor e(O);
  e.Find(O.Key, O.Values);
  Guard(e.File.Label, "update", [&] {
    // Edit works on the record Find has positioned on. Fields not named in the options keep the
    // values they had.
    e.Table.Edit();
    e.Set(O);
    e.Table.Post();
  });
  if (!Globals().Quiet) std::cerr << "1 record updated in " << e.File.Label << "\n";
  return kExitOk;
}

int RunDelete(const EditOptions& O) {
  Editor e(O);
  // Find raises when no record has the key value, so Delete is reached only with the table on a
  // found record.
  e.Find(O.Key, O.Values);
  Guard(e.File.Label, "delete", [&] { e.Table.Delete(); });
  if (!Globals().Quiet) std::cerr << "1 record deleted from " << e.File.Label << "\n";
  return kExitOk;
}

void AddCommon(CLI::App* C, EditOptions& O, bool Keyed, bool Values) {
  C->add_option("file", O.File, "Data file (a table name with --dict)")->required();
  AddLayoutOptions(C, O.Layout);
  if (Keyed) {
    C->add_option("--index,-i", O.Key, "Key number or name that finds the record")->required();
    // Up to 16 values pass here; Find then compares the count with the segments the chosen key
    // really has.
    C->add_option("--eq", O.Values, "The record's key value (one per segment)")->required()->expected(1, 16);
  }
  if (Values) {
    C->add_option("--set,-s", O.Settings, "A field's value: Name=Value (dates 2024-02-29)");
    C->add_option("--null", O.Nulls, "Make this field null");
    C->add_option("--binary", O.Binary, "BLOB values in base64 (default) or hex");
  }
}

}  // namespace

// Insert takes values but no key, update takes both, and delete takes only a key. The two flags
// passed to AddCommon express this, so an option a command has no use for is rejected while
// parsing.
void AddEditCommands(CLI::App& App) {
  auto insert = std::make_shared<EditOptions>();
  CLI::App* i = App.add_subcommand("insert", "Insert one record with typed values");
  AddCommon(i, *insert, false, true);
  i->footer("Example: btrv insert --dict db customers --set Name=Kos --set Joined=2024-02-29");
  OnRun(i, [insert] { return RunInsert(*insert); });

  auto update = std::make_shared<EditOptions>();
  CLI::App* u = App.add_subcommand("update", "Change fields of the record with a key value");
  AddCommon(u, *update, true, true);
  u->footer("Example: btrv update --dict db customers -i ById --eq 3 --set City=Bled");
  OnRun(u, [update] { return RunUpdate(*update); });

  auto remove = std::make_shared<EditOptions>();
  CLI::App* d = App.add_subcommand("delete", "Delete the record with a key value");
  AddCommon(d, *remove, true, false);
  d->footer("Example: btrv delete --dict db customers -i ById --eq 3");
  OnRun(d, [remove] { return RunDelete(*remove); });
}

}  // namespace btrv::tool
