// The subcommands of the command-line program. Each returns the process's exit code
// and writes to Out; errors raise and are reported by main.
#pragma once

#include <iosfwd>
#include <string>

namespace btrv::tool {

struct BrowseOptions {
  std::string File;
  int Index = -1;         // key number; -1 = physical order
  std::string Filter;     // client filter text (needs a record layout)
  bool Backward = false;  // from the last record to the first
  int BlockRead = 0;      // records read ahead per engine call; 0 = none
  int Limit = 0;          // at most this many records; 0 = all
};

// Creates a sample database in Directory and shows what the library does with it.
int RunDemo(const std::string& Directory, std::ostream& Out);
// The file and key specifications of a data file.
int RunStat(const std::string& File, std::ostream& Out);
// The records of a data file, as bytes (the file does not describe its fields).
int RunBrowse(const BrowseOptions& Options, std::ostream& Out);

}  // namespace btrv::tool
