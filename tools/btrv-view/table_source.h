// What the viewer opens: a data file named directly, or a table named in a database's
// dictionary (its layout from FILE.DDF, FIELD.DDF and INDEX.DDF).
#pragma once

#include <memory>
#include <string>

#include "database/btrv_database.h"
#include "table/btrv_table.h"

namespace btrv::view {

struct SourceOptions {
  std::string Target;      // a data file, or with Dictionary a table's dictionary name
  std::string Dictionary;  // the database directory whose dictionary gives the layout
  std::string Layout;      // a description file (the command-line program's format)
  std::string Index;       // the index to browse by ("" = the first one)
  bool ReadOnly = false;
};

// A table and the database it works through, owned together (the table first).
struct OpenedTable {
  std::unique_ptr<TBTRVDatabase> Database;
  std::unique_ptr<TBTRVTable> Table;
  // True when the columns are typed (a dictionary or a layout named them); otherwise
  // they are the file's key segments, as the command-line program shows them.
  bool Typed = false;
};

// Opens the table; raises the library's error when it cannot.
OpenedTable OpenTable(const SourceOptions& Options);

}  // namespace btrv::view
