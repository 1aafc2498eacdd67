/*
 * Translates 8-bit text by table lookup, with ICU supplying the tables. For a code page the table
 * object holds the character of each byte and the reverse map; a conversion between two pages
 * composes them into one 256-byte map, while the UTF-8 functions use a page's table directly.
 * Tables and maps are built on first use and kept in static maps under a mutex. An unsupported
 * page throws while its table is being built, before anything is stored for it.
 */
#include "platform/rtl/code_pages.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/unorm2.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <map>
#include <memory>
#include <string>

#include "platform/rtl/code_pages_internal.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format_settings.h"

namespace btrv::rtl {
namespace rtl_detail {
namespace {

[[noreturn]] void RaiseUnsupported(int CodePage) {
  throw EConvertError("Code page " + std::to_string(CodePage) + " is not supported");
}

// ICU's names for a Windows code page number, most specific first.
UConverter* OpenConverter(int CodePage) {
  const std::string N = std::to_string(CodePage);
  for (const std::string& Name : {"windows-" + N, "ibm-" + N, "cp" + N}) {
    UErrorCode Status = U_ZERO_ERROR;
    UConverter* C = ucnv_open(Name.c_str(), &Status);
    if (U_SUCCESS(Status)) {  // an ambiguous-alias warning still names the Windows table
      // A page that needs more than one byte per character ends the search here: the 256-entry
      // tables cannot describe it.
      if (ucnv_getMaxCharSize(C) == 1) return C;
      ucnv_close(C);
      return nullptr;
    }
    if (C) ucnv_close(C);
  }
  return nullptr;
}

// Where ICU's table of a page differs from the system's own.
struct ByteOverride {
  int CodePage;
  uint8_t Byte;
  char16_t Char;
};
// In page 852 the byte 0xAA reads as U+00AC whatever ICU says.
constexpr ByteOverride kOverrides[] = {{852, 0xAA, 0x00AC}};

bool IsControl(char16_t C) {
  return C < 0x20 || C == 0x7F;
}

// Typographic punctuation that the system's best fit writes as plain ASCII.
char PunctuationFit(char32_t C) {
  switch (C) {
    case 0x2018:
    case 0x2019:
    case 0x201A:
    case 0x201B:
    case 0x2032:
      return '\'';
    case 0x201C:
    case 0x201D:
    case 0x201E:
    case 0x201F:
    case 0x2033:
      return '"';
    case 0x2010:
    case 0x2011:
    case 0x2012:
    case 0x2013:
    case 0x2014:
    case 0x2212:
      return '-';
    case 0x00A0:
    case 0x2002:
    case 0x2003:
    case 0x2009:
      return ' ';
    default:
      return 0;
  }
}

}  // namespace

CodePageTable::CodePageTable(int CodePage) : code_page_(CodePage) {
  converter_ = OpenConverter(CodePage);
  if (!converter_) RaiseUnsupported(CodePage);
  for (int B = 0; B < 256; ++B) {
    const char In = static_cast<char>(B);
    // Room for four units lets a byte that yields several characters show up as Len != 1 and be
    // treated as undefined.
    UChar Out[4];
    UErrorCode Status = U_ZERO_ERROR;
    ucnv_reset(converter_);
    const int32_t Len = ucnv_toUChars(converter_, Out, 4, &In, 1, &Status);
    char16_t C = (U_SUCCESS(Status) && Len == 1) ? Out[0] : 0xFFFD;
    // IBM tables swap some control codes, and leave some bytes undefined; the system
    // keeps controls as they are and reads an undefined byte as the same code.
    if (B < 0x80 && IsControl(C)) C = static_cast<char16_t>(B);
    // ICU marks an unmapped byte with U+FFFD or the substitute 0x1A, so 0x81 in 1252 becomes
    // U+0081. Byte 0x1A itself is exempt because there the value is genuine.
    if (C == 0xFFFD || (C == 0x1A && B != 0x1A)) C = static_cast<char16_t>(B);
    to_unicode_[B] = C;
  }
  // Overrides must be in place before the reverse map is filled, or the two directions would
  // disagree.
  for (const ByteOverride& O : kOverrides)
    if (O.CodePage == CodePage) to_unicode_[O.Byte] = O.Char;
  // Counting down makes the lowest byte win when several bytes share a character, since the last
  // write stays.
  for (int B = 255; B >= 0; --B) from_unicode_[to_unicode_[B]] = static_cast<uint8_t>(B);
  UErrorCode Status = U_ZERO_ERROR;
  ucnv_setFallback(converter_, true);
  // With the stop callback an unmappable character is an error instead of a substitute byte;
  // EncodeBestFit needs that to know it must try its next step.
  ucnv_setFromUCallBack(converter_, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &Status);
}

CodePageTable::~CodePageTable() {
  ucnv_close(converter_);
}

int CodePageTable::Encode(char32_t Char) const {
  // The map has 16-bit keys. Without this test U+10041 would be cut to U+0041 and pass for "A".
  if (Char > 0xFFFF) return -1;
  const auto It = from_unicode_.find(static_cast<char16_t>(Char));
  return It == from_unicode_.end() ? -1 : It->second;
}

// Tries in turn the exact byte, ICU's fallback, the base letter, the punctuation table and finally
// "?", so it returns a byte for every input.
uint8_t CodePageTable::EncodeBestFit(char32_t Char) const {
  if (const int B = Encode(Char); B >= 0) return static_cast<uint8_t>(B);
  {
    // The converter carries state between calls and the table is shared between threads, so even
    // this const method has to lock it.
    std::lock_guard<std::mutex> Lock(converter_lock_);
    UChar In[2];
    int32_t InLen = 0;
    UBool Error = false;
    U16_APPEND(In, InLen, 2, static_cast<UChar32>(Char), Error);
    char Out[4];
    UErrorCode Status = U_ZERO_ERROR;
    ucnv_resetFromUnicode(converter_);
    const int32_t Len = ucnv_fromUChars(converter_, Out, 4, In, InLen, &Status);
    // A fallback that lands on a control code is refused, and the character moves on to the later
    // steps.
    if (!Error && U_SUCCESS(Status) && Len == 1 && !IsControl(static_cast<uint8_t>(Out[0])))
      return static_cast<uint8_t>(Out[0]);
  }
  UErrorCode Status = U_ZERO_ERROR;
  const UNormalizer2* Nfd = unorm2_getNFDInstance(&Status);
  UChar Decomposed[8];
  if (U_SUCCESS(Status)) {
    const int32_t Len =
        unorm2_getDecomposition(Nfd, static_cast<UChar32>(Char), Decomposed, 8, &Status);
    if (U_SUCCESS(Status) && Len > 0) {
      UChar32 Base;
      int32_t I = 0;
      // Only the first code point of the decomposition counts: "é" gives "e" plus U+0301, and the
      // accent is dropped. The base must have an exact byte in the page.
      U16_NEXT(Decomposed, I, Len, Base);
      if (const int B = Encode(static_cast<char32_t>(Base)); B >= 0) return static_cast<uint8_t>(B);
    }
  }
  if (const char P = PunctuationFit(Char)) return static_cast<uint8_t>(P);
  return '?';
}

const CodePageTable& GetCodePageTable(int CodePage) {
  static std::mutex Lock;
  static std::map<int, std::unique_ptr<CodePageTable>> Tables;
  // The lock is held while a table is built, so two threads never build the same page twice. If
  // the constructor throws, nothing is inserted and the next request tries again.
  std::lock_guard<std::mutex> Guard(Lock);
  auto It = Tables.find(CodePage);
  if (It == Tables.end())
    It = Tables.emplace(CodePage, std::make_unique<CodePageTable>(CodePage)).first;
  return *It->second;
}

}  // namespace rtl_detail

namespace {

using rtl_detail::CodePageTable;
using rtl_detail::GetCodePageTable;

using ByteMap = std::array<uint8_t, 256>;

// The byte-to-byte table of one conversion, built once.
const ByteMap& ConversionMap(int From, int To) {
  static std::mutex Lock;
  static std::map<std::pair<int, int>, std::unique_ptr<ByteMap>> Maps;
  // Both tables are fetched before this function's own lock is taken, so the two cache locks are
  // never held together.
  const CodePageTable& Source = GetCodePageTable(From);
  const CodePageTable& Target = GetCodePageTable(To);
  std::lock_guard<std::mutex> Guard(Lock);
  auto It = Maps.find({From, To});
  if (It == Maps.end()) {
    auto Map = std::make_unique<ByteMap>();
    // From 1252 to 850, byte 0xC9 reads as "É" and is stored as 0x90. Each direction has its own
    // map, because best fit cannot be reversed.
    for (int B = 0; B < 256; ++B)
      (*Map)[B] = Target.EncodeBestFit(Source.ToUnicode(static_cast<uint8_t>(B)));
    It = Maps.emplace(std::make_pair(From, To), std::move(Map)).first;
  }
  return *It->second;
}

// Code pages hold only characters of the basic plane, never surrogates.
void AppendUtf8(std::string& Out, char16_t C) {
  // U+20AC takes the last branch: 0xE0 | 2, 0x80 | 0x02 and 0x80 | 0x2C give E2 82 AC.
  if (C < 0x80) {
    Out.push_back(static_cast<char>(C));
  } else if (C < 0x800) {
    Out.push_back(static_cast<char>(0xC0 | (C >> 6)));
    Out.push_back(static_cast<char>(0x80 | (C & 0x3F)));
  } else {
    Out.push_back(static_cast<char>(0xE0 | (C >> 12)));
    Out.push_back(static_cast<char>(0x80 | ((C >> 6) & 0x3F)));
    Out.push_back(static_cast<char>(0x80 | (C & 0x3F)));
  }
}

}  // namespace

bool IsCodePageSupported(int CodePage) {
  // The answer comes from building the table, so a supported page is already cached afterwards.
  try {
    GetCodePageTable(CodePage);
    return true;
  } catch (const EConvertError&) {
    return false;
  }
}

std::string ConvertCodePage(const std::string& S, int FromCodePage, int ToCodePage) {
  if (FromCodePage == ToCodePage) {
    GetCodePageTable(FromCodePage);  // still refuse an unsupported page
    return S;
  }
  const ByteMap& Map = ConversionMap(FromCodePage, ToCodePage);
  std::string Out(S.size(), '\0');
  // The cast to uint8_t keeps bytes from 0x80 up from becoming negative indexes where char is
  // signed.
  for (std::size_t I = 0; I < S.size(); ++I)
    Out[I] = static_cast<char>(Map[static_cast<uint8_t>(S[I])]);
  return Out;
}

std::string AnsiToOem(const std::string& S) {
  const TFormatSettings& F = FormatSettings();
  return ConvertCodePage(S, F.AnsiCodePage, F.OemCodePage);
}

std::string OemToAnsi(const std::string& S) {
  const TFormatSettings& F = FormatSettings();
  return ConvertCodePage(S, F.OemCodePage, F.AnsiCodePage);
}

std::string CodePageToUtf8(const std::string& S, int CodePage) {
  const CodePageTable& Table = GetCodePageTable(CodePage);
  std::string Out;
  Out.reserve(S.size() * 2);
  for (char C : S) {
    AppendUtf8(Out, Table.ToUnicode(static_cast<uint8_t>(C)));
  }
  return Out;
}

std::string Utf8ToCodePage(const std::string& S, int CodePage) {
  const CodePageTable& Table = GetCodePageTable(CodePage);
  std::string Out;
  // A character takes at least one byte in UTF-8 and exactly one here, so the result never
  // outgrows this.
  Out.reserve(S.size());
  const auto* Bytes = reinterpret_cast<const uint8_t*>(S.data());
  const int32_t Len = static_cast<int32_t>(S.size());
  int32_t I = 0;
  while (I < Len) {
    UChar32 C;
    U8_NEXT(Bytes, I, Len, C);
    Out.push_back(static_cast<char>(C < 0 ? '?' : Table.EncodeBestFit(static_cast<char32_t>(C))));
  }
  return Out;
}

}  // namespace btrv::rtl
