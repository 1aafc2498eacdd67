// Conversion of 8-bit text between single-byte code pages.
//
// Any single-byte code page known to ICU by its Windows number is accepted: at least
// 437, 850, 852 (the OEM pages) and 1250, 1252 (the ANSI pages), and further 737, 775,
// 855, 857, 866, 1251, 1253 to 1258 and others. A multi-byte or unknown code page raises
// EConvertError "Code page N is not supported".
//
// Conversion goes byte by byte through Unicode, so the result always has the length of
// the text (zero bytes included). A character that the target page lacks is replaced as
// the system's best-fit conversion does: by the page's fallback mapping if it has one,
// else by the base letter when the character is a letter with accents that the page
// holds without them ("À" -> "A"), else by "?". Bytes that a page leaves undefined
// (0x81 in 1252) stand for the control characters of the same code, as on Windows.
// In the pages listed above bytes 0x00 to 0x7F are ASCII and pass unchanged.
//
// AnsiToOem / OemToAnsi convert between FormatSettings().AnsiCodePage and
// FormatSettings().OemCodePage (the system's CharToOem / OemToChar).
// Conversion tables are built once per code page and shared; all functions are safe to
// call from several threads.
#pragma once

#include <string>

namespace btrv::rtl {

bool IsCodePageSupported(int CodePage);
std::string ConvertCodePage(const std::string& S, int FromCodePage, int ToCodePage);
std::string AnsiToOem(const std::string& S);
std::string OemToAnsi(const std::string& S);

// Between a code page and UTF-8 (for output to terminals and files). Characters that
// the page lacks become "?" on the way in.
std::string CodePageToUtf8(const std::string& S, int CodePage);
std::string Utf8ToCodePage(const std::string& S, int CodePage);

}  // namespace btrv::rtl

namespace btrv {
using namespace rtl;
}
