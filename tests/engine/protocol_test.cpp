/*
 * Pins two parts of the engine protocol: the texts given for status codes and the byte order of
 * integers in buffers. The status tests compare chosen codes with exact wording, then sweep a
 * range to show that no two codes share a text. The integer test writes values at several offsets,
 * looks at single bytes and reads the values back.
 */
#include "engine/protocol.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <string>

namespace btrv {
namespace {

using namespace protocol;

TEST(StatusText, NamesTheStatusesAUserMeets) {
  struct Case {
    std::int16_t status;
    const char* text;
  };
  const Case cases[] = {
      {kStatusOk, "success"},
      {kStatusKeyNotFound, "key value not found"},
      {kStatusDuplicateKey, "duplicate key value"},
      {kStatusEndOfFile, "end of file"},
      {kStatusFileNotFound, "file not found"},
      {kStatusEngineNotLoaded, "engine library not loaded"},
      {kStatusNotADataFile, "not a data file of this engine"},
      {kStatusRecordInUse, "record locked by another client"},
      {kStatusIncompatibleMode, "incompatible open mode"},
      {-3, "unknown status"},
      {13, "unknown status"},
      {1000, "unknown status"},
  };
  for (const Case& c : cases) EXPECT_EQ(StatusText(c.status), c.text) << c.status;
}

TEST(StatusText, EveryKnownStatusHasATextOfItsOwn) {
  std::map<std::string, int> seen;
  for (int status = 0; status <= 200; ++status) {
    const std::string text(StatusText(static_cast<std::int16_t>(status)));
    // Codes with the fallback text never enter the map, so a listed status that lost its text
    // fails the lookup in the last loop.
    if (text == "unknown status") continue;
    EXPECT_FALSE(text.empty()) << status;
    EXPECT_NE(text.back(), '.') << status;
    // emplace keeps the earlier entry when the text is already there, so at->second names the
    // status that used it first.
    auto [at, fresh] = seen.emplace(text, status);
    EXPECT_TRUE(fresh) << status << " and " << at->second << " read \"" << text << "\"";
  }
  // Every status of the protocol's list is among them.
  for (int status : {1,  2,  3,  5,  6,  7,  8,  10, 11, 18, 21, 22, 24, 25, 26, 27, 28, 29,
                     37, 39, 43, 45, 46, 48, 49, 50, 51, 59, 60, 62, 64, 80, 81, 85, 87, 103})
    EXPECT_TRUE(seen.contains(std::string(StatusText(static_cast<std::int16_t>(status)))))
        << status;
}

TEST(LittleEndian, ValuesRoundTripAtAnyAlignment) {
  std::array<std::uint8_t, 12> bytes{};
  // Offsets 1 and 3 are misaligned for each width, and 3 + 8 = 11 still fits the 12 bytes.
  for (std::size_t at : {0u, 1u, 3u}) {
    WriteU16(bytes.data() + at, 0xA1B2);
    EXPECT_EQ(bytes[at], 0xB2);
    EXPECT_EQ(bytes[at + 1], 0xA1);
    EXPECT_EQ(ReadU16(bytes.data() + at), 0xA1B2);
    WriteU32(bytes.data() + at, 0x01020304u);
    EXPECT_EQ(bytes[at], 0x04);
    EXPECT_EQ(bytes[at + 3], 0x01);
    EXPECT_EQ(ReadU32(bytes.data() + at), 0x01020304u);
    WriteU64(bytes.data() + at, 0x8877665544332211ull);
    EXPECT_EQ(bytes[at], 0x11);
    EXPECT_EQ(bytes[at + 7], 0x88);
    EXPECT_EQ(ReadU64(bytes.data() + at), 0x8877665544332211ull);
  }
  // A narrower width writes only its bytes and reads back the low-order part.
  bytes.fill(0xEE);
  WriteLE(bytes.data(), 0x00ABCDEFu, 3);
  // The 0xEE filler would be overwritten if a fourth byte were written, and would show up as
  // 0xEEABCDEF if a fourth byte were read.
  EXPECT_EQ(bytes[3], 0xEE);
  EXPECT_EQ(ReadLE(bytes.data(), 3), 0x00ABCDEFu);
}

}  // namespace
}  // namespace btrv
