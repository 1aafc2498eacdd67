// The command-line program's sample database, made by the program itself.
#pragma once

#include <string>

namespace btrv::qt_test {

// customers.dat and its description customers.json in Directory (`btrv demo`), with a
// dictionary defining the file as "customers" (`btrv dict create`, `btrv dict define`).
// Tool is the program. Raises std::runtime_error when one of them fails.
void MakeSampleDatabase(const std::string& Tool, const std::string& Directory);

}  // namespace btrv::qt_test
