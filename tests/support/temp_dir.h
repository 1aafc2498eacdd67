// A fresh temporary directory per test, removed with everything in it: the one such
// helper of the tests.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

namespace btrv::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "btrv-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    bare_ = pattern;
    path_ = pattern + "/";
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(bare_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The directory with its trailing '/', as a database name stores it.
  const std::string& Path() const { return path_; }
  // The directory without the trailing '/', for the cases that test that spelling.
  const std::string& PathWithoutSlash() const { return bare_; }
  // A file in the directory.
  std::string File(const std::string& Name) const { return path_ + Name; }

 private:
  std::string bare_;
  std::string path_;
};

}  // namespace btrv::testing
