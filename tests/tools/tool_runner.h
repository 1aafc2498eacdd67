// Runs the btrv program as a process in a fresh directory and keeps its output.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace btrv::tool_test {

struct Result {
  int Status = -1;
  std::string Out;
  std::string Err;
};

// A fresh working directory per test; Run starts the program there.
class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs btrv with Args (and Input on standard input).
  Result Run(const std::vector<std::string>& Args, const std::string& Input = "");
  // Runs btrv and expects exit status 0, returning standard output.
  std::string Ok(const std::vector<std::string>& Args);

  std::string Path(const std::string& Name) const { return Dir + "/" + Name; }
  void Write(const std::string& Name, const std::string& Text) const;
  std::string Read(const std::string& Name) const;
  // The sample database of btrv demo in Path("db") with its dictionary defined.
  void MakeSample();

  std::string Dir;
};

}  // namespace btrv::tool_test
