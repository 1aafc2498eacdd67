// btrv browse and btrv get: records through the table, as typed columns.
#include <fmt/format.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>

#include "table/btrv_table.h"
#include "tools/btrv/commands.h"
#include "tools/btrv/common.h"
#include "tools/btrv/engine_file.h"
#include "tools/btrv/errors.h"
#include "tools/btrv/output.h"

namespace btrv::tool {

namespace {

// Filled by the command-line parser and shared by both commands; From, To, Filter and Backward
// have options only in browse, Values and Search only in get.
struct ReadOptions {
  std::string File;
  LayoutOptions Layout;
  std::string Key;  // number or name; empty = physical order
  std::string Fields;
  std::string Filter;
  std::string Format;
  std::string Binary = "base64";
  bool Backward = false;
  // Negative means no limit: the loops count up from 0 and stop when the count equals the limit,
  // which -1 never does.
  int Limit = -1;
  std::vector<std::string> From, To;
  // get
  std::vector<std::string> Values;
  std::string Search;  // eq, ge, gt, le, lt
};

OutputFormat ChosenFormat(const std::string& Name) {
  if (Name.empty()) return isatty(STDOUT_FILENO) ? OutputFormat::Table : OutputFormat::Csv;
  std::optional<OutputFormat> f = OutputFormatByName(Name);
  // Relies on UsageError not returning, since f is dereferenced right after.
  if (!f) UsageError("unknown format '" + Name + "' (table, csv, tsv, json or jsonl)");
  return *f;
}

// An open table over the file, with its layout.
struct Session {
  Target File;
  Description Layout;
  TBTRVTable Table{nullptr};
  // Pointers to field descriptions, not copies, so the descriptions must stay in place as long as
  // records are written.
  std::vector<const FieldDescription*> Shown;
  std::unique_ptr<RowWriter> Out;
  BinaryForm Binary = BinaryForm::Base64;

  // Call once before the other methods. The binary form and output format are checked before the
  // file is touched; then come the layout, the open table, the key and the filter. The row writer
  // is made last because its columns follow from Shown.
  void Open(const ReadOptions& O) {
    if (O.Binary != "base64" && O.Binary != "hex") UsageError("unknown binary form '" + O.Binary + "'");
    Binary = O.Binary == "hex" ? BinaryForm::Hex : BinaryForm::Base64;
    OutputFormat format = ChosenFormat(O.Format);
    File = ResolveTarget(O.File, O.Layout);
    Layout = EffectiveLayout(File, ReadStatistics(File));
    Shown = SelectFields(Layout, O.Fields, File.Label);
    OpenTable(Table, File, Layout, true);
    if (!O.Key.empty()) {
      // The user may give a number or a name. The layout resolves either to a key, and the key's
      // number then leads to the name the table has for that index.
      const KeyDescription& key = FindKey(Layout, O.Key, File.Label);
      Guard(File.Label, fmt::format("key {}", O.Key), [&] { Table.SetIndexName(TableIndexName(Table, key.Number)); });
    }
    if (!O.Filter.empty())
      Guard(File.Label, "filter", [&] {
        Table.SetFilter(O.Filter);
        Table.SetFiltered(true);
      });
    std::vector<Column> columns;
    for (const FieldDescription* f : Shown) {
      // A temporary field that exists only to ask which JSON kind the column has.
      TBTRVField definition(nullptr);
      ToDefinition(*f, definition);
      columns.push_back({f->Name, JsonKindOf(definition)});
    }
    Out = MakeRowWriter(format, std::cout, columns);
  }

  // Writes the table's current record without moving. The cells follow the order of Shown, as the
  // writer's columns do.
  void Emit() {
    Row row;
    for (const FieldDescription* f : Shown) row.push_back(TableFieldText(Table, *f, Binary));
    Out->Row(row);
  }

  // The values of the current key's fields, for a search or a range.
  ArrayOfConst KeyValues(const std::string& KeySpec, const std::vector<std::string>& Texts) {
    // Texts are matched to segments from the left and may be fewer than the segments: two texts
    // for a key of three give values for the first two. More texts than segments is a usage error.
    const KeyDescription& key = FindKey(Layout, KeySpec, File.Label);
    if (Texts.size() > key.Segments.size())
      UsageError(fmt::format("key {} has {} segment(s), {} values were given", KeySpec, key.Segments.size(), Texts.size()));
    ArrayOfConst values;
    for (std::size_t i = 0; i < Texts.size(); ++i) {
      const FieldDescription* f = Layout.FindField(key.Segments[i].Field);
      Guard(File.Label, "key value for " + f->Name, [&] { values.Add(KeyValue(*f, Texts[i], Layout.RecordLength)); });
    }
    return values;
  }
};

int RunBrowse(const ReadOptions& O) {
  Session s;
  s.Open(O);
  if ((!O.From.empty() || !O.To.empty()) && O.Key.empty()) UsageError("--from and --to need a key (-i)");
  if (!O.From.empty() || !O.To.empty()) {
    // A bound that was not given becomes an empty list, so --from M alone passes one value and an
    // empty upper bound. The check above ensures there is a key to look up.
    ArrayOfConst from = s.KeyValues(O.Key, O.From), to = s.KeyValues(O.Key, O.To);
    Guard(s.File.Label, "range", [&] { s.Table.SetRange(from, to); });
  }
  int shown = 0;
  Guard(s.File.Label, "browse", [&] {
    if (O.Backward) {
      // The limit is tested before each record is written: with --limit 2 the loop writes at
      // counts 0 and 1 and stops at 2, and with --limit 0 it writes nothing.
      for (s.Table.Last(); !s.Table.GetBof() && shown != O.Limit; s.Table.Prior(), ++shown) s.Emit();
    } else {
      for (s.Table.First(); !s.Table.GetEof() && shown != O.Limit; s.Table.Next(), ++shown) s.Emit();
    }
  });
  // Called even when no record matched, so the writer gets to complete its output in that case
  // too.
  s.Out->Finish();
  return kExitOk;
}

// Positions the table with one key search, then writes records from there onward. The
// missing-option checks come first, so they fail without opening the file.
int RunGet(const ReadOptions& O) {
  if (O.Key.empty()) UsageError("get needs a key (-i KEY)");
  if (O.Values.empty()) UsageError("get needs a search (--eq, --ge, --gt, --le or --lt) with the key's values");
  Session s;
  s.Open(O);
  ArrayOfConst values = s.KeyValues(O.Key, O.Values);
  // Search holds one of the five names set by the option callbacks, so lt is what remains after
  // the four tests.
  bool found = Guard(s.File.Label, "get", [&] {
    if (O.Search == "eq") return s.Table.GetEqual(values);
    if (O.Search == "ge") return s.Table.GetGreaterOrEqual(values);
    if (O.Search == "gt") return s.Table.GetGreater(values);
    if (O.Search == "le") return s.Table.GetLessOrEqual(values);
    return s.Table.GetLess(values);
  });
  // Finding nothing is an error here, unlike in browse, where an empty listing succeeds. The
  // message repeats the search, as in "ByName eq Kos".
  if (!found) {
    std::string joined;
    for (const std::string& v : O.Values) joined += (joined.empty() ? "" : ", ") + v;
    throw ToolError(fmt::format("{}: get: no record with key {} {} {}", s.File.Label, O.Key, O.Search, joined));
  }
  // Equal finds every duplicate; the others the one record, or --limit records onward.
  int limit = O.Limit >= 0 ? O.Limit : O.Search == "eq" ? -1 : 1;
  std::vector<std::optional<std::string>> first;
  const KeyDescription& key = FindKey(s.Layout, O.Key, s.File.Label);
  // Reads the current record's key fields, but only as many as values were given: one value on a
  // key of two segments compares the first segment alone.
  auto keyTexts = [&] {
    std::vector<std::optional<std::string>> texts;
    for (std::size_t i = 0; i < O.Values.size(); ++i)
      texts.push_back(TableFieldText(s.Table, *s.Layout.FindField(key.Segments[i].Field), s.Binary));
    return texts;
  };
  // Taken from the record found, not from the user's text, so both sides of the later comparison
  // have the same formatting.
  first = keyTexts();
  int shown = 0;
  Guard(s.File.Label, "get", [&] {
    // Starts at the record the search found, so there is no First() here. Next() is used for every
    // kind of search, so with a larger limit le and lt also continue forward in key order.
    for (; !s.Table.GetEof() && shown != limit; s.Table.Next(), ++shown) {
      // Equal records lie together in key order, so the first differing key ends the run of
      // duplicates.
      if (O.Search == "eq" && O.Limit < 0 && keyTexts() != first) break;
      s.Emit();
    }
  });
  s.Out->Finish();
  return kExitOk;
}

// The options are bound by reference to the fields of O, which must therefore still exist when the
// command line is parsed.
void AddReadOptions(CLI::App* C, ReadOptions& O) {
  C->add_option("file", O.File, "Data file (a table name with --dict)")->required();
  AddLayoutOptions(C, O.Layout);
  C->add_option("--fields", O.Fields, "Only these fields, in this order: a,b,c");
  C->add_option("--format,-F", O.Format, "table, csv, tsv, json or jsonl (default: table on a terminal, else csv)");
  C->add_option("--binary", O.Binary, "BLOB data as base64 (default) or hex");
  C->add_option("--limit,-n", O.Limit, "At most this many records");
}

}  // namespace

void AddBrowseCommands(CLI::App& App) {
  // Shared ownership, because parsing and running happen after this function has returned; the
  // copy in the OnRun callback keeps the options alive until then.
  auto browse = std::make_shared<ReadOptions>();
  CLI::App* b = App.add_subcommand("browse", "List records as typed columns, in key or physical order");
  AddReadOptions(b, *browse);
  b->add_option("--index,-i", browse->Key, "Key number or name to browse in (default: physical order)");
  b->add_option("--filter,-f", browse->Filter, "Filter in the library's filter language: \"City = 'Kranj'\"");
  b->add_flag("--backward,-b", browse->Backward, "From the last record to the first");
  // Sixteen is only the parser's upper limit; KeyValues compares the count with the segments the
  // chosen key really has.
  b->add_option("--from", browse->From, "Lowest key value (one per segment)")->expected(1, 16);
  b->add_option("--to", browse->To, "Highest key value (one per segment)")->expected(1, 16);
  b->footer("Example: btrv browse --dict db customers -i ByName --from M --format json");
  OnRun(b, [browse] { return RunBrowse(*browse); });

  auto get = std::make_shared<ReadOptions>();
  CLI::App* g = App.add_subcommand("get", "Find records by key: equal, greater, less");
  AddReadOptions(g, *get);
  g->add_option("--index,-i", get->Key, "Key number or name")->required();
  // The five options write to the same Values, and the callback notes in Search which one was
  // used. It runs once per value, which just stores the same name again. Capturing op by value is
  // enough, as it points to a string literal.
  for (const char* op : {"eq", "ge", "gt", "le", "lt"}) {
    g->add_option(std::string("--") + op, get->Values, std::string("Search ") + op + " these key values (one per segment)")
        ->expected(1, 16)
        ->each([get, op](const std::string&) { get->Search = op; });
  }
  g->footer("Example: btrv get --dict db customers -i ByName --eq Kos");
  OnRun(g, [get] { return RunGet(*get); });
}

}  // namespace btrv::tool
