// The database of a table that names none. The default database is a TBTRVDatabase,
// which the database layer above creates on first use; that layer sets the source here
// when it is loaded (its CMake target makes every program that links it load the unit
// that does), so the table layer never refers to it by name.
#pragma once

#include "table/table_database.h"

namespace btrv {

// What the source gives, or nullptr while no source is set (a program without the
// database layer).
TTableDatabase* DefaultTableDatabase();
// Set once, during start-up.
void SetDefaultTableDatabase(TTableDatabase* (*Source)());

}  // namespace btrv
