/*
 * Runs the btrv program through the shell inside a temporary directory made for the test, and
 * hands its exit status and output back. SetUp stores that directory in Dir, which the file
 * helpers and Run depend on. Ok wraps Run with a check for success, and MakeSample chains Ok calls
 * that each need the result of the one before.
 */
#include "tests/tools/tool_runner.h"

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace btrv::tool_test {

namespace {

// A quote inside the text closes the string, adds an escaped quote and opens it again, so it's
// becomes 'it'\''s'.
std::string Quoted(const std::string& S) {
  std::string q = "'";
  for (char c : S) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace

void ToolTest::SetUp() {
  std::string pattern = (std::filesystem::temp_directory_path() / "btrv-tool-XXXXXX").string();
  // mkdtemp overwrites the X characters in place, so Dir is taken from pattern only afterwards.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  Dir = pattern;
}

void ToolTest::TearDown() {
  if (HasFailure()) std::cerr << "files of the failed test: " << Dir << "\n";
  else std::filesystem::remove_all(Dir);
}

void ToolTest::Write(const std::string& Name, const std::string& Text) const {
  std::ofstream(Path(Name), std::ios::binary) << Text;
}

std::string ToolTest::Read(const std::string& Name) const {
  std::ifstream in(Path(Name), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

Result ToolTest::Run(const std::vector<std::string>& Args, const std::string& Input) {
  Write(".stdin", Input);
  std::string command = "cd " + Quoted(Dir) + " && " + Quoted(BTRV_TOOL);
  for (const std::string& a : Args) command += " " + Quoted(a);
  // The redirections take effect after cd, so the three files land in Dir.
  command += " <.stdin >.stdout 2>.stderr";
  int raw = std::system(command.c_str());
  Result r;
  r.Status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.Out = Read(".stdout");
  r.Err = Read(".stderr");
  return r;
}

std::string ToolTest::Ok(const std::vector<std::string>& Args) {
  Result r = Run(Args);
  std::string line;
  for (const std::string& a : Args) line += a + " ";
  EXPECT_EQ(r.Status, 0) << "btrv " << line << "\n" << r.Err;
  return r.Out;
}

void ToolTest::MakeSample() {
  Ok({"demo", "db"});
  Ok({"dict", "create", "db"});
  Ok({"dict", "define", "db", "customers", "--from", "db/customers.json", "--file", "customers.dat"});
}

}  // namespace btrv::tool_test
