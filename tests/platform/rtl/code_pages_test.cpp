/*
 * Checks conversion between single-byte code pages and UTF-8, first by round trips over all 256
 * byte values and then by known codes. Further tests cover substitutes for characters a page
 * lacks, refused pages, the ANSI and OEM helpers that read the current settings, and first use
 * from several threads. Many checks rely on each input byte giving exactly one output byte.
 */
#include "platform/rtl/code_pages.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/format_settings.h"
#include "tests/platform/rtl/expect_raises.h"

namespace btrv::rtl {
namespace {

using testing_support::ExpectRaises;

const int kPages[] = {437, 850, 852, 1250, 1252};

// The explicit size keeps the zero byte inside the string, and index B holds byte B, so the first
// 128 positions are exactly ASCII.
std::string AllBytes() {
  std::string S(256, '\0');
  for (int B = 0; B < 256; ++B) S[B] = static_cast<char>(B);
  return S;
}

// Getting all 256 bytes back means no two share a character. Bytes without an assigned character,
// such as 0x81 in 1252, also need one of their own.
TEST(CodePagesTest, EveryByteHasItsOwnCharacter) {
  for (int Page : kPages) {
    SCOPED_TRACE(Page);
    const std::string Utf8 = CodePageToUtf8(AllBytes(), Page);
    EXPECT_EQ(Utf8ToCodePage(Utf8, Page), AllBytes());
  }
}

TEST(CodePagesTest, AsciiPassesUnchangedIncludingControls) {
  const std::string Ascii = AllBytes().substr(0, 128);
  for (int From : kPages)
    for (int To : kPages) EXPECT_EQ(ConvertCodePage(Ascii, From, To), Ascii) << From << "->" << To;
  // Page 437 has screen symbols for these three bytes, but they must stay control codes.
  EXPECT_EQ(CodePageToUtf8("\x1A\x1C\x7F", 437), "\x1A\x1C\x7F");
}

TEST(CodePagesTest, RoundTripsKeepEveryCharacterBothPagesHold) {
  for (int A : kPages) {
    for (int B : kPages) {
      // Positions are kept, so the byte at an index in Back comes from the same index in the
      // input.
      const std::string There = ConvertCodePage(AllBytes(), A, B);
      const std::string Back = ConvertCodePage(There, B, A);
      for (int Byte = 0; Byte < 256; ++Byte) {
        const std::string Char = CodePageToUtf8(std::string(1, static_cast<char>(Byte)), A);
        // A character is in B if it survives the trip there and back. A grave from 1252 becomes
        // "A" in 437 and returns as "A", so it is not compared.
        const bool InB = CodePageToUtf8(Utf8ToCodePage(Char, B), B) == Char;
        if (InB) {
          // Cast to unsigned first, because a signed char would turn bytes from 128 up into
          // negative numbers.
          EXPECT_EQ(static_cast<uint8_t>(Back[Byte]), Byte) << A << "->" << B << " byte " << Byte;
        }
      }
    }
  }
}

TEST(CodePagesTest, KnownLettersLandOnTheirCodes) {
  // The ten Slovene and Croatian letters in 852 and in 1250, in the same order.
  const std::string In852 = "\xAC\xA6\x8F\xE7\x9F\xA7\xD1\xD0\x86\xE6";
  const std::string In1250 = "\xC8\x8E\xC6\x9A\xE8\x9E\xD0\xF0\xE6\x8A";
  EXPECT_EQ(ConvertCodePage(In852, 852, 1250), In1250);
  EXPECT_EQ(ConvertCodePage(In1250, 1250, 852), In852);
  EXPECT_EQ(ConvertCodePage("\xE9", 1252, 437), "\x82");  // e acute
  EXPECT_EQ(ConvertCodePage("\xE9", 1252, 850), "\x82");
  EXPECT_EQ(ConvertCodePage("\x82", 437, 1252), "\xE9");
  // The two bytes carry the bits 00100 and 001101, which together make 0x10D.
  EXPECT_EQ(CodePageToUtf8("\xE8", 1250), "\xC4\x8D");  // U+010D
  EXPECT_EQ(ConvertCodePage("\xAA", 852, 1250), "\xAC") << "852 holds the not sign at 0xAA";
}

TEST(CodePagesTest, MissingCharactersGetTheBestFit) {
  EXPECT_EQ(ConvertCodePage("\xC0", 1252, 437), "A");         // A grave: the plain letter
  EXPECT_EQ(ConvertCodePage("\x93\x94", 1252, 437), "\"\"");  // typographic quotes
  EXPECT_EQ(ConvertCodePage("\x80", 1252, 437), "?");         // the euro sign
  EXPECT_EQ(Utf8ToCodePage("\xE2\x82\xAC x \xFF", 1252), "\x80 x ?") << "invalid UTF-8 is '?'";
  // Four bytes of UTF-8 are one character and give one question mark, not four.
  EXPECT_EQ(Utf8ToCodePage("\xF0\x9F\x98\x80", 1252), "?");
  // The length is given because a plain literal would end at the zero byte.
  const std::string WithZero("a\0b", 3);
  EXPECT_EQ(ConvertCodePage(WithZero, 1252, 437), WithZero) << "the length never changes";
}

TEST(CodePagesTest, UnsupportedPagesAreRefused) {
  EXPECT_TRUE(IsCodePageSupported(866));
  EXPECT_FALSE(IsCodePageSupported(932));    // multi-byte
  EXPECT_FALSE(IsCodePageSupported(65001));  // UTF-8
  EXPECT_FALSE(IsCodePageSupported(12345));
  ExpectRaises<EConvertError>([&] { ConvertCodePage("x", 932, 1252); },
                              "Code page 932 is not supported");
  // The target page is checked as well as the source.
  EXPECT_THROW(ConvertCodePage("x", 1252, 1252 * 10), EConvertError);
  // Equal pages need no conversion, but an unsupported number must still be refused.
  EXPECT_THROW(ConvertCodePage("x", 99, 99), EConvertError);
}

TEST(CodePagesTest, AnsiAndOemFollowTheCurrentSettings) {
  TFormatSettings F = TFormatSettings::Default();
  {
    // Ends with its block, before the pages in F are changed and installed again below.
    TFormatSettingsScope Scope(F);
    EXPECT_EQ(AnsiToOem("caf\xE9"), "caf\x82");
    EXPECT_EQ(OemToAnsi("caf\x82"), "caf\xE9");
  }
  F.AnsiCodePage = 1250;
  F.OemCodePage = 852;
  TFormatSettingsScope Scope(F);
  EXPECT_EQ(AnsiToOem("\xE8"), "\x9F");
  EXPECT_EQ(OemToAnsi("\x9F"), "\xE8");
}

TEST(CodePagesTest, ConcurrentFirstUseBuildsEachTableOnce) {
  // Apart from the support check on 866, no other test here names these pages, so their first use
  // is most likely to fall in the threads.
  const int Pages[] = {737, 775, 855, 857, 866, 1251, 1253, 1254};
  // Sized in advance, so each thread writes its own element and the vector never reallocates.
  std::vector<std::string> Results(16);
  std::vector<std::thread> Threads;
  for (int T = 0; T < 16; ++T)
    Threads.emplace_back([&, T] {
      // Threads T and T + 8 take the same page, so every page is requested by two threads.
      const int Page = Pages[T % 8];
      Results[T] =
          ConvertCodePage(ConvertCodePage(AllBytes().substr(0, 128), 1252, Page), Page, 1252);
    });
  for (std::thread& T : Threads) T.join();
  for (const std::string& R : Results) EXPECT_EQ(R, AllBytes().substr(0, 128));
}

}  // namespace
}  // namespace btrv::rtl
