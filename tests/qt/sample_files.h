// Files the Qt tests and benchmarks work on: a people file with several field types,
// three keys and a memo, filled with a known, reproducible set of records.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "table/btrv_table.h"

namespace btrv::qt_test {

// Id (unique key ById), Name (key ByName, duplicates allowed), City (key ByCity),
// Amount, Born, Notes (memo). Record i (1-based) has Id i, Name NameOf(i), City CityOf(i),
// Amount i * 1.5, Born 1990-01-01 plus i days, Notes only on every tenth record.
std::string NameOf(int Id);
std::string CityOf(int Id);

// Gives Table the people layout (replacing what it has).
void DefinePeople(TBTRVTable& Table, bool WithMemo = true);
// Creates File with Count people (a transaction per ten thousand) and returns a table over
// it, closed, its index ByName selected for the next open.
std::unique_ptr<TBTRVTable> MakePeople(const std::string& File, int Count, bool WithMemo = true);

}  // namespace btrv::qt_test
