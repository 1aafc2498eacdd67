// The check wrapper finds the embedded engine's check entry point and reports through it.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "engine/btrv_api.h"
#include "engine/btrv_check.h"

namespace btrv {
namespace {

class EmbeddedCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/btrv-check-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/people.dat";
    // 8-byte records (an integer id, then "rec" and the id's digit) with the id as key 0.
    std::array<std::uint8_t, 32> spec{};
    spec[0] = 8;                    // record length
    spec[3] = 0x10;                 // page size 4096
    spec[4] = 1;                    // one key
    spec[16] = 1;                   // key position 1
    spec[18] = 4;                   // key length 4
    spec[20] = 0x00, spec[21] = 1;  // extended key type
    spec[26] = 1;                   // integer
    Call(14, spec.data(), spec.size());
    Call(0, nullptr, 0);
    std::array<std::uint8_t, 8> rec{0, 0, 0, 0, 'r', 'e', 'c', 0};
    for (std::uint8_t id = 1; id <= 3; ++id) {
      rec[0] = id;
      rec[7] = std::uint8_t('0' + id);
      Call(2, rec.data(), rec.size());
    }
    Call(1, nullptr, 0);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void Call(std::uint16_t op, std::uint8_t* data, std::uint16_t length) {
    std::array<char, 255> key{};
    std::memcpy(key.data(), path_.data(), path_.size());
    std::uint8_t none = 0;
    ASSERT_EQ(BTRV(op, pos_.data(), data ? data : &none, length, key.data(), 0), 0) << op;
  }

  std::string dir_, path_;
  std::array<std::uint8_t, 128> pos_{};
};

TEST_F(EmbeddedCheck, AWholeFilePassesAndItsCopyHoldsItsRecords) {
  std::vector<std::string> lines;
  TBTRVCheckSummary summary;
  const std::string copy = dir_ + "/copy.dat";
  EXPECT_EQ(BTRVCheckFile(path_, copy, [&](const std::string& l) { lines.push_back(l); },
                          &summary),
            0);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(summary.Records, 3u);
  EXPECT_EQ(summary.IndexEntries, 3u);
  EXPECT_EQ(summary.Salvaged, 3u);
  EXPECT_EQ(BTRVCheckFile(copy, "", nullptr, &summary), 0);
  EXPECT_EQ(summary.Records, 3u);
  // The engine's statuses come through as they are.
  EXPECT_EQ(BTRVCheckFile(dir_ + "/missing.dat", "", nullptr, nullptr), 12);
  EXPECT_EQ(BTRVCheckFile(path_, copy, nullptr, nullptr), 59);
}

TEST_F(EmbeddedCheck, ProblemsComeAsLinesAndAReportThatThrowsIsRaisedAfterTheCheck) {
  // The stored record with id 2 gets id 7 on disk (and in any older copy LMDB keeps):
  // its checksum no longer matches it.
  std::string bytes;
  {
    std::ifstream in(path_, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::string was("\x02\0\0\0rec2", 8), now("\x07\0\0\0rec2", 8);
  size_t found = 0;
  for (size_t at = bytes.find(was); at != std::string::npos; at = bytes.find(was, at + 1)) {
    bytes.replace(at, now.size(), now);
    ++found;
  }
  ASSERT_GT(found, 0u);
  std::ofstream(path_, std::ios::binary | std::ios::trunc) << bytes;

  std::vector<std::string> lines;
  TBTRVCheckSummary summary;
  EXPECT_EQ(BTRVCheckFile(path_, "", [&](const std::string& l) { lines.push_back(l); }, &summary),
            2);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(summary.Problems, lines.size());
  EXPECT_NE(lines[0].find("record at position 2: its checksum does not match"), std::string::npos)
      << lines[0];
  int calls = 0;
  EXPECT_THROW(BTRVCheckFile(path_, "",
                             [&](const std::string&) {
                               ++calls;
                               throw std::runtime_error("stop");
                             },
                             nullptr),
               std::runtime_error);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace btrv
