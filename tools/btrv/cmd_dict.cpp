// btrv dict: the data dictionary of a database directory (FILE.DDF, FIELD.DDF,
// INDEX.DDF): list its tables, show one, create an empty dictionary, define a table.
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>

#include "database/btrv_database.h"
#include "database/ddf_reader.h"
#include "database/ddf_structures.h"
#include "platform/rtl/files.h"
#include "table/btrv_table.h"
#include "tools/btrv/commands.h"
#include "tools/btrv/common.h"
#include "tools/btrv/engine_file.h"
#include "tools/btrv/errors.h"
#include "tools/btrv/output.h"

namespace btrv::tool {

namespace {

// FIELD.DDF: the data type of an index name's entry, and Xe$Flags bits.
constexpr int kIndexNameType = 255;
// Set in Xe$Flags for a field whose description has TrueNull. RunDefine joins it by OR with
// kBinaryBlobFlag, so a BLOB field with a null indicator is stored with 0x1004.
constexpr int kNullIndicatorFlag = 0x0004;
// btBLOB and btMemo share the dictionary data type 21, so this bit is what tells a BLOB entry from
// a memo entry. Only btBLOB gets it.
constexpr int kBinaryBlobFlag = 0x1000;
// RunDefine checks the three sizes below before it opens a dictionary file, so a name that is too
// long is refused and not cut short.
constexpr std::size_t kTableNameSize = 20;  // Xf$Name
constexpr std::size_t kFieldNameSize = 20;  // Xe$Name
constexpr std::size_t kLocationSize = 64;   // Xf$Loc

// The result is absolute and ends with a delimiter. RunDefine relies on both: it appends file
// names directly and tests whether a path starts with this text.
std::string Directory(const std::string& Dir) { return IncludeTrailingPathDelimiter(ExpandFileName(Dir)); }

// Stops a command early with advice on creating the dictionary, before a missing file turns into
// an engine error. The database object has no owner and lives only for this check.
void RequireDictionary(const std::string& Dir) {
  TBTRVDatabase database(nullptr);
  database.SetDatabaseName(EngineDirectory(Dir));
  if (!database.Exists())
    throw ToolError(Dir + ": not a dictionary directory (FILE.DDF, FIELD.DDF and INDEX.DDF are missing; btrv dict create makes them)");
}

// The dictionary data type of a field type (the inverse of the dictionary reader's).
int DictionaryType(TBTRVDataType Type, const std::string& Name) {
  // Several field types fall together in one dictionary number. btTinyInt, btSmallInt and
  // btInteger all give 1, and only the size that RunDefine stores in Xe$Size still separates them,
  // so type and size must be written together.
  switch (Type) {
    case btString: return 0;
    case btTinyInt: case btSmallInt: case btInteger: return 1;
    case btSingle: case btDouble: return 2;
    case btDate: return 3;
    case btTime: return 4;
    case btBCD: return 5;
    case btSmallBool: case btLongBool: return 7;
    case btLString: return 10;
    case btZString: return 11;
    case btByte: case btWord: case btCardinal: case btInt64: return 14;
    case btAutoInc: case btAutoIncSmall: return 15;
    case btBit: return 16;
    case btCurrency: return 19;
    case btTimeStamp: return 20;
    case btBLOB: case btMemo: return 21;
    // A type without a dictionary number raises and names the field. RunDefine calls this function
    // for each field before it starts its transaction, so such a description changes nothing.
    default:
      throw ToolError("field " + Name + ": the dictionary has no data type for " + DataTypeName(Type));
  }
}

// Define puts the fixed field structure of the named DDF file on the table first, because the
// table is opened with it and later found by names such as Xf$Id. The caller owns the open table,
// and it is closed when the pointer goes out of scope.
std::unique_ptr<TBTRVTable> OpenDictionary(const std::string& Dir, const char* Name, void (*Define)(TBTRVTable*)) {
  auto table = std::make_unique<TBTRVTable>(nullptr);
  Define(table.get());
  table->SetTableName(EngineName(DictionaryFileName(Directory(Dir), Name)));
  Guard(Dir, std::string("open ") + Name, [&] { table->Open(); });
  return table;
}

int RunTables(const std::string& Dir) {
  RequireDictionary(Dir);
  Guard(Dir, "dict tables", [&] {
    ForEachDictionaryTableName(EngineDirectory(Dir), [&](const std::string& Name) {
      // The callback gets a constant name that may carry fixed-width padding. This copy loses its
      // trailing blanks and zero bytes, so that the lookup and the tab-separated output use the
      // bare name.
      std::string name = Name;
      while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.pop_back();
      std::string file = RealName(FindDictionaryTable(EngineDirectory(Dir), name).FileName);
      std::cout << name << "\t" << file << "\n";
    });
  });
  return kExitOk;
}

struct ShowOptions {
  std::string Dir, Table, Format;
};

int RunShow(const ShowOptions& O) {
  RequireDictionary(O.Dir);
  std::string file;
  // The call fills two results: the description it returns and, through the last argument, the
  // data file that both output forms print.
  Description d = LayoutFromDictionary(O.Dir, O.Table, file);
  if (O.Format == "json") {
    nlohmann::ordered_json j = DescriptionToJson(d);
    j["file"] = file;
    std::cout << j.dump(2) << "\n";
    return kExitOk;
  }
  // An empty format means the table form. The json form has already returned above, so only these
  // two values pass.
  if (!O.Format.empty() && O.Format != "table") UsageError("unknown format '" + O.Format + "' (table or json)");
  std::cout << O.Table << ": " << file << "\n";
  auto rows = MakeRowWriter(OutputFormat::Table, std::cout,
                            {{"field", JsonKind::String}, {"type", JsonKind::String}, {"offset", JsonKind::Number},
                             {"size", JsonKind::Number}, {"decimals", JsonKind::Number}, {"null", JsonKind::String}});
  // The decimals column shows the bit number for a btBit field and the decimals for other types,
  // the same choice RunDefine makes for Xe$Dec.
  for (const FieldDescription& f : d.Fields)
    rows->Row({f.Name, std::string(DataTypeName(f.Type)), std::to_string(f.Offset), std::to_string(f.Size),
               std::to_string(f.Type == btBit ? f.Bit : f.Decimals), std::string(f.TrueNull ? "indicator" : "")});
  rows->Finish();
  for (const KeyDescription& k : d.Keys) std::cout << "key " << k.Number << ": " << k.Name << "\n";
  return kExitOk;
}

int RunCreateDictionary(const std::string& Dir) {
  std::string dir = Directory(Dir);
  // Missing parent directories are made too, and a directory that is already there counts as
  // success.
  if (!ForceDirectories(dir)) throw ToolError(Dir + ": cannot create the directory");
  Guard(Dir, "dict create", [&] {
    TBTRVDatabase database(nullptr);
    database.SetDatabaseName(EngineDirectory(dir));
    database.CreateDDFs();
  });
  // Messages go to standard error, so standard output carries nothing but data a script may read.
  if (!Globals().Quiet) std::cerr << "created the dictionary in " << Dir << "\n";
  return kExitOk;
}

struct DefineOptions {
  std::string Dir, Table, From, File;
};

// The next free number of an integer field over a whole dictionary file.
int NextNumber(TBTRVTable& Table, const char* Field) {
  // Starting at 0 makes the first number in an empty file 1. With the numbers 1, 2 and 7 present
  // the result is 8: gaps are not filled. The scan moves the table's current record.
  int highest = 0;
  for (Table.First(); !Table.GetEof(); Table.Next())
    highest = std::max(highest, Table.FieldByName(Field)->GetAsInteger());
  return highest + 1;
}

// Works in two stages. Everything that can be checked from the description and the names is
// checked first; then the rows for FILE.DDF, FIELD.DDF and INDEX.DDF are written in one
// transaction.
int RunDefine(const DefineOptions& O) {
  RequireDictionary(O.Dir);
  Description d = ReadDescriptionFile(O.From);
  if (O.Table.size() > kTableNameSize) UsageError(fmt::format("a table name has at most {} characters", kTableNameSize));
  std::string dir = Directory(O.Dir);
  // The data file: as given, inside the directory by a relative name.
  std::string location = O.File.empty() ? O.Table + ".dat" : O.File;
  // The location is never empty here, since the default ends in .dat, so reading its first
  // character is valid. With the directory /data/db/, parts.dat becomes /data/db/parts.dat, while
  // /other/parts.dat stays as it is.
  std::string full = ExpandFileName(location[0] == '/' ? location : dir + location);
  // A file inside the directory is stored relative to it: /data/db/parts.dat is stored as
  // parts.dat. The trailing delimiter in dir keeps /data/db2/parts.dat from matching. A file
  // elsewhere keeps the location as it was given.
  if (full.rfind(dir, 0) == 0) location = full.substr(dir.size());
  if (location.size() > kLocationSize)
    throw ToolError(fmt::format("{}: the location {} is longer than the dictionary's {} characters", O.Dir, location, kLocationSize));
  for (const FieldDescription& f : d.Fields) {
    if (f.Name.size() > kFieldNameSize)
      throw ToolError(fmt::format("field {}: a dictionary field name has at most {} characters", f.Name, kFieldNameSize));
    // Called only for its exception; the number itself is worked out again when the field's row is
    // written.
    DictionaryType(f.Type, f.Name);
  }
  return Guard(O.Dir, "dict define", [&] {
    auto files = OpenDictionary(O.Dir, "FILE.DDF", &GetFileDDFStruct);
    // Names that differ only in case count as the same table, so Parts is refused when PARTS
    // exists.
    if (files->Locate("Xf$Name", Variant(O.Table), TLocateOptions{loCaseInsensitive}))
      throw ToolError(O.Dir + ": dict define: the dictionary has a table " + O.Table + " already");
    auto fields = OpenDictionary(O.Dir, "FIELD.DDF", &GetFieldDDFStruct);
    auto indexes = OpenDictionary(O.Dir, "INDEX.DDF", &GetIndexDDFStruct);
    // OpenDictionary names no database for its tables, and the transaction that covers their rows
    // is run on the default database.
    TBTRVDatabase& database = *database_list::DefaultDatabase();
    // This number ties the rows together: it goes into Xf$Id, into Xe$File of each field row and
    // into Xi$File of each index row.
    int fileId = NextNumber(*files, "Xf$Id");
    int fieldId = NextNumber(*fields, "Xe$Id");
    database.StartTransaction();
    try {
      files->Append();
      files->FieldByName("Xf$Id")->SetAsInteger(fileId);
      files->FieldByName("Xf$Name")->SetAsString(O.Table);
      files->FieldByName("Xf$Loc")->SetAsString(location);
      files->FieldByName("Xf$Flags")->SetAsInteger(0);
      files->Post();
      // Maps a field's name to the Xe$Id its row received, because index rows refer to fields by
      // that number. The field rows must therefore be written before the index rows.
      std::map<std::string, int> ids;
      auto addField = [&](const std::string& Name, int Type, int Offset, int Size, int Dec, int Flags) {
        fields->Append();
        fields->FieldByName("Xe$Id")->SetAsInteger(fieldId);
        fields->FieldByName("Xe$File")->SetAsInteger(fileId);
        fields->FieldByName("Xe$Name")->SetAsString(Name);
        fields->FieldByName("Xe$DataType")->SetAsInteger(Type);
        // The column is a signed 16-bit integer. An offset above 32767 keeps its 16 bits but reads
        // as negative: 40000 is stored as -25536. The size below is treated the same way.
        fields->FieldByName("Xe$Offset")->SetAsInteger(static_cast<std::int16_t>(Offset));
        fields->FieldByName("Xe$Size")->SetAsInteger(static_cast<std::int16_t>(Size));
        fields->FieldByName("Xe$Dec")->SetAsInteger(Dec);
        fields->FieldByName("Xe$Flags")->SetAsInteger(Flags);
        fields->Post();
        // Returns the number just used and moves on to the next, so field rows and index name rows
        // draw from one sequence.
        return fieldId++;
      };
      for (const FieldDescription& f : d.Fields) {
        int flags = (f.TrueNull ? kNullIndicatorFlag : 0) | (f.Type == btBLOB ? kBinaryBlobFlag : 0);
        ids[f.Name] = addField(f.Name, DictionaryType(f.Type, f.Name), f.Offset, f.Size,
                               f.Type == btBit ? f.Bit : f.Decimals, flags);
      }
      // A key's number in the dictionary is its position in the description's list, starting at 0.
      for (std::size_t k = 0; k < d.Keys.size(); ++k) {
        const KeyDescription& key = d.Keys[k];
        // An index name is kept as an extra row in FIELD.DDF with type 255, the key number in
        // Xe$Offset and size 0. Its id is not put in ids, as no segment refers to it. An unnamed
        // key gets no such row.
        if (!key.Name.empty()) addField(key.Name, kIndexNameType, static_cast<int>(k), 0, 0, 0);
        for (std::size_t s = 0; s < key.Segments.size(); ++s) {
          std::uint16_t flags = key.Flags | key.Segments[s].Flags;
          // Marks that another segment of the same key follows. In a key of three segments, parts
          // 0 and 1 carry the bit and part 2 does not.
          if (s + 1 < key.Segments.size()) flags |= 0x0010;
          indexes->Append();
          indexes->FieldByName("Xi$File")->SetAsInteger(fileId);
          // A segment that names a field missing from the description makes at() throw, which
          // leads to the rollback below.
          indexes->FieldByName("Xi$Field")->SetAsInteger(ids.at(key.Segments[s].Field));
          indexes->FieldByName("Xi$Number")->SetAsInteger(static_cast<int>(k));
          indexes->FieldByName("Xi$Part")->SetAsInteger(static_cast<int>(s));
          indexes->FieldByName("Xi$Flags")->SetAsInteger(static_cast<std::int16_t>(flags));
          indexes->Post();
        }
      }
      database.Commit();
    } catch (...) {
      // The failure may come from Commit itself, so the transaction is rolled back only if it is
      // still open. The exception then goes on to Guard.
      if (database.GetInTransaction()) database.Rollback();
      throw;
    }
    if (!Globals().Quiet) std::cerr << "defined " << O.Table << " (" << location << ") in " << O.Dir << "\n";
    return kExitOk;
  });
}

}  // namespace

// The options live in shared pointers because CLI11 writes to them while parsing, after this
// function has returned. The copy held by each run callback keeps them alive until the command has
// finished.
void AddDictCommands(CLI::App& App) {
  CLI::App* dict = App.add_subcommand("dict", "The data dictionary of a database directory");
  dict->require_subcommand(1);
  dict->footer("Example: btrv dict tables db");

  auto tables = std::make_shared<std::string>();
  CLI::App* t = dict->add_subcommand("tables", "List the tables of a dictionary and their files");
  t->add_option("dir", *tables, "Dictionary directory")->required();
  t->footer("Example: btrv dict tables db");
  OnRun(t, [tables] { return RunTables(*tables); });

  auto show = std::make_shared<ShowOptions>();
  CLI::App* s = dict->add_subcommand("show", "Show a table's fields and key names from the dictionary");
  s->add_option("dir", show->Dir, "Dictionary directory")->required();
  s->add_option("table", show->Table, "Table name")->required();
  s->add_option("--format,-F", show->Format, "table (default) or json (a description)");
  s->footer("Example: btrv dict show db customers");
  OnRun(s, [show] { return RunShow(*show); });

  auto create = std::make_shared<std::string>();
  CLI::App* c = dict->add_subcommand("create", "Create an empty dictionary in a directory");
  c->add_option("dir", *create, "Directory (created when missing)")->required();
  c->footer("Example: btrv dict create db");
  OnRun(c, [create] { return RunCreateDictionary(*create); });

  auto define = std::make_shared<DefineOptions>();
  CLI::App* d = dict->add_subcommand("define", "Add a table (its FILE, FIELD and INDEX entries) from a description");
  d->add_option("dir", define->Dir, "Dictionary directory")->required();
  d->add_option("table", define->Table, "Table name")->required();
  d->add_option("--from", define->From, "Description file (btrv describe writes one)")->required();
  d->add_option("--file", define->File, "Its data file (default: TABLE.dat in the directory)");
  d->footer("Example: btrv dict define db parts --from parts.json --file parts.dat");
  OnRun(d, [define] { return RunDefine(*define); });
}

}  // namespace btrv::tool
