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

namespace btrv::qt_test {

// One column of a dictionary entry: name, FIELD.DDF type code, offset, size.
struct DictionaryField {
  const char* Name;
  int Type;
  int Offset;
  int Size;
};

// Writes a dictionary into Directory (creating its files when missing) that names the
// data file Location as Table with these fields, and names its keys (number order).
void AddToDictionary(const std::string& Directory, const std::string& Table,
                     const std::string& Location, const std::vector<DictionaryField>& Fields,
                     const std::vector<std::string>& KeyNames);

// Runs `btrv demo Directory` (the command-line program's sample database, a customers
// file) and gives it a dictionary: the table "customers".
void MakeSampleDatabase(const std::string& Tool, const std::string& Directory);

}  // namespace btrv::qt_test
