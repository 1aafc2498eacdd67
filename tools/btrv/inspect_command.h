// btrv inspect: a component as the designer's object inspector shows it.
//
//   btrv inspect <class> [--database <dir>] [--add <collection>]... [--set <name>=<value>]...
//
// Creates one component of the class (on a form of its own), binds it to a database of
// the given directory, adds empty items to the named collection properties, writes the
// settings through the properties' editors as the inspector would, and then lists every
// published property with its value. A property served by a registered editor shows
// the editor and its attributes, and for a value list the values the editor offers (the
// index names of a table, the tables of its database's dictionary). Items of
// collection properties are listed below their property.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace btrv::tool {

struct InspectOptions {
  std::string ClassName;
  std::string Database;                  // directory of a database to bind to; "" = none
  std::vector<std::string> Collections;  // collection properties that get one item each
  std::vector<std::string> Settings;     // "Name=Value", applied in order
};

// Lists the component described by Options on Out. Raises for an unknown class or
// property, a setting without "=", and what the properties' setters raise.
int RunInspect(const InspectOptions& Options, std::ostream& Out);

// Adds the inspect subcommand to App. It runs when parsed and ends the program with its
// exit code (reporting an error on standard error as "btrv: <message>").
void AddInspectCommand(CLI::App& App);

}  // namespace btrv::tool
