/*
 * Builds the sample database by running the program through the shell three times in a fixed
 * order, since the last command needs the customers.json and the dictionary left by the first two.
 */
#include "tests/qt/sample_database.h"

#include <cstdlib>
#include <stdexcept>

namespace btrv::qt_test {

void MakeSampleDatabase(const std::string& Tool, const std::string& Directory) {
  const std::string dir = "'" + Directory + "'";
  for (const std::string& arguments :
       {"demo " + dir, "dict create " + dir,
        "dict define " + dir + " customers --from " + dir + "/customers.json --file customers.dat"}) {
    const std::string command = "'" + Tool + "' " + arguments + " > /dev/null";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
  }
}

}  // namespace btrv::qt_test
