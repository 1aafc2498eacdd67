/*
 * Locale-aware and plain ASCII operations on 8-bit strings, plus quoting, replacing, substrings
 * counted from 1 and Boolean texts. The Ansi comparisons decode both texts to UTF-16 through the
 * code page table and hand them to an ICU collator, while the Ansi case functions look each byte
 * up in a 256-entry map. Both read FormatSettings() during the call, so a changed setting takes
 * effect on the next one. Collators are cached per thread without a lock; case maps are shared
 * between threads and built under a mutex.
 */
#include "platform/rtl/text.h"

#include <unicode/uchar.h>
#include <unicode/ucol.h>

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/rtl/code_pages_internal.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/float_format.h"
#include "platform/rtl/format_settings.h"

namespace btrv::rtl {
namespace {

using rtl_detail::CodePageTable;
using rtl_detail::GetCodePageTable;

// ---------------------------------------------------------------------------------------
// Locale-aware comparison.

struct CollatorCloser {
  void operator()(UCollator* C) const { ucol_close(C); }
};
using CollatorPtr = std::unique_ptr<UCollator, CollatorCloser>;

// Collators are opened once per thread, locale and strength: opening one is costly and
// a collator is used from one thread only.
UCollator* Collator(const std::string& Locale, UCollationStrength Strength) {
  thread_local std::map<std::pair<std::string, int>, CollatorPtr> Cache;
  // Strength belongs in the key because it is set on the collator itself: sharing one collator
  // would let the case-insensitive comparison change the case-sensitive one.
  auto Key = std::make_pair(Locale, static_cast<int>(Strength));
  auto It = Cache.find(Key);
  if (It != Cache.end()) return It->second.get();
  UErrorCode Status = U_ZERO_ERROR;
  CollatorPtr C(ucol_open(Locale.c_str(), &Status));
  if (U_FAILURE(Status)) {
    // ICU calls return at once when handed a failed status, so it must be reset before the second
    // attempt.
    Status = U_ZERO_ERROR;
    C.reset(ucol_open("", &Status));  // the root collation
    if (U_FAILURE(Status)) throw Exception("Text collation is not available");
  }
  ucol_setStrength(C.get(), Strength);
  // The cache owns the collator and callers only borrow it. A root collator opened as fallback is
  // stored under the locale asked for, so the failed open is not repeated on this thread.
  return Cache.emplace(std::move(Key), std::move(C)).first->second.get();
}

// One byte gives exactly one UTF-16 unit, so the result has as many units as S has bytes.
std::u16string Decode(const std::string& S, const CodePageTable& Table) {
  std::u16string U(S.size(), u'\0');
  for (std::size_t I = 0; I < S.size(); ++I) U[I] = Table.ToUnicode(static_cast<uint8_t>(S[I]));
  return U;
}

int Collate(const std::string& S1, const std::string& S2, UCollationStrength Strength) {
  if (S1 == S2) return 0;  // equal in every collation: no need to ask for one
  const TFormatSettings& F = FormatSettings();
  const CodePageTable& Table = GetCodePageTable(F.AnsiCodePage);
  const std::u16string U1 = Decode(S1, Table), U2 = Decode(S2, Table);
  // Lengths are passed explicitly, so a zero character inside a text does not end the comparison.
  const UCollationResult R =
      ucol_strcoll(Collator(F.Locale, Strength), reinterpret_cast<const UChar*>(U1.data()),
                   static_cast<int32_t>(U1.size()), reinterpret_cast<const UChar*>(U2.data()),
                   static_cast<int32_t>(U2.size()));
  return R == UCOL_LESS ? -1 : (R == UCOL_GREATER ? 1 : 0);
}

// ---------------------------------------------------------------------------------------
// Case mapping tables of a code page, built once.

struct CaseMaps {
  // Both maps are indexed by the byte in the code page and give the byte to put in its place.
  std::array<uint8_t, 256> Upper{}, Lower{};
};

CaseMaps BuildCaseMaps(const CodePageTable& Table) {
  CaseMaps M;
  for (int B = 0; B < 256; ++B) {
    const char16_t C = Table.ToUnicode(static_cast<uint8_t>(B));
    const int Up = Table.Encode(static_cast<char32_t>(u_toupper(C)));
    const int Low = Table.Encode(static_cast<char32_t>(u_tolower(C)));
    // A negative result from Encode means the code page has no byte for the mapped character; the
    // byte then maps to itself.
    M.Upper[B] = static_cast<uint8_t>(Up >= 0 ? Up : B);
    M.Lower[B] = static_cast<uint8_t>(Low >= 0 ? Low : B);
  }
  return M;
}

// The returned reference stays usable after the lock is released, because entries are never
// removed or altered once built and each map sits in its own heap block.
const CaseMaps& CaseMapsOf(int CodePage) {
  static std::mutex Lock;
  static std::map<int, std::unique_ptr<CaseMaps>> Maps;
  const CodePageTable& Table = GetCodePageTable(CodePage);
  std::lock_guard<std::mutex> Guard(Lock);
  auto It = Maps.find(CodePage);
  if (It == Maps.end())
    It = Maps.emplace(CodePage, std::make_unique<CaseMaps>(BuildCaseMaps(Table))).first;
  return *It->second;
}

std::string MapBytes(const std::string& S, const std::array<uint8_t, 256>& Map) {
  std::string Out(S);
  // The cast to uint8_t matters where char is signed: without it, bytes above 127 would give
  // negative indexes.
  for (char& C : Out) C = static_cast<char>(Map[static_cast<uint8_t>(C)]);
  return Out;
}

char AsciiUpper(char C) {
  return C >= 'a' && C <= 'z' ? static_cast<char>(C - 32) : C;
}
char AsciiLower(char C) {
  return C >= 'A' && C <= 'Z' ? static_cast<char>(C + 32) : C;
}

// Walks the common length comparing folded bytes, then lets the shorter text sort first. With no
// folding, "ab" against "abc" finds no differing byte and gives 2 - 3 = -1.
template <typename Fold>
int OrdinalCompare(const std::string& S1, const std::string& S2, Fold F) {
  const std::size_t N = std::min(S1.size(), S2.size());
  for (std::size_t I = 0; I < N; ++I) {
    // Compared as unsigned, so bytes above 127 sort after all ASCII characters.
    const int A = static_cast<uint8_t>(F(S1[I])), B = static_cast<uint8_t>(F(S2[I]));
    if (A != B) return A - B;
  }
  return static_cast<int>(S1.size()) - static_cast<int>(S2.size());
}

bool IsTrimmed(char C) {
  return static_cast<uint8_t>(C) <= ' ';
}

}  // namespace

std::string AnsiUpperCase(const std::string& S) {
  return MapBytes(S, CaseMapsOf(FormatSettings().AnsiCodePage).Upper);
}

std::string AnsiLowerCase(const std::string& S) {
  return MapBytes(S, CaseMapsOf(FormatSettings().AnsiCodePage).Lower);
}

int AnsiCompareStr(const std::string& S1, const std::string& S2) {
  return Collate(S1, S2, UCOL_TERTIARY);
}

int AnsiCompareText(const std::string& S1, const std::string& S2) {
  return Collate(S1, S2, UCOL_SECONDARY);
}

bool AnsiSameStr(const std::string& S1, const std::string& S2) {
  return AnsiCompareStr(S1, S2) == 0;
}

bool AnsiSameText(const std::string& S1, const std::string& S2) {
  return AnsiCompareText(S1, S2) == 0;
}

std::string UpperCase(const std::string& S) {
  std::string Out(S);
  for (char& C : Out) C = AsciiUpper(C);
  return Out;
}

std::string LowerCase(const std::string& S) {
  std::string Out(S);
  for (char& C : Out) C = AsciiLower(C);
  return Out;
}

int CompareStr(const std::string& S1, const std::string& S2) {
  return OrdinalCompare(S1, S2, [](char C) { return C; });
}

// Folding goes to upper case, which decides where the characters between 'Z' and 'a' sort: '_'
// (95) comes after every letter, since 'z' is compared as 'Z' (90).
int CompareText(const std::string& S1, const std::string& S2) {
  return OrdinalCompare(S1, S2, AsciiUpper);
}

bool SameText(const std::string& S1, const std::string& S2) {
  // Folding never changes a length, so texts of different sizes can be rejected without looking at
  // their bytes.
  return S1.size() == S2.size() && CompareText(S1, S2) == 0;
}

std::string Trim(const std::string& S) {
  return TrimLeft(TrimRight(S));
}

std::string TrimLeft(const std::string& S) {
  std::size_t I = 0;
  while (I < S.size() && IsTrimmed(S[I])) ++I;
  return S.substr(I);
}

std::string TrimRight(const std::string& S) {
  std::size_t N = S.size();
  while (N > 0 && IsTrimmed(S[N - 1])) --N;
  return S.substr(0, N);
}

std::string QuotedStr(const std::string& S) {
  return AnsiQuotedStr(S, '\'');
}

std::string AnsiQuotedStr(const std::string& S, char Quote) {
  std::string Out(1, Quote);
  for (char C : S) {
    Out.push_back(C);
    if (C == Quote) Out.push_back(Quote);
  }
  Out.push_back(Quote);
  return Out;
}

// For 'it''s' with a single quote as Quote, the pair in the middle adds one quote and the last
// quote ends the loop, giving it's. Anything after the closing quote is dropped.
std::string AnsiDequotedStr(const std::string& S, char Quote) {
  if (S.empty() || S[0] != Quote) return S;
  std::string Out;
  for (std::size_t I = 1; I < S.size(); ++I) {
    if (S[I] == Quote) {
      if (I + 1 < S.size() && S[I + 1] == Quote) {
        Out.push_back(Quote);
        // Skips the second quote of the pair, which would otherwise be taken for the closing one.
        ++I;
        continue;
      }
      break;
    }
    Out.push_back(S[I]);
  }
  return Out;
}

std::string StringReplace(const std::string& S, const std::string& OldPattern,
                          const std::string& NewPattern, TReplaceFlags Flags) {
  if (OldPattern.empty()) return S;
  const bool IgnoreCase = (Flags & rfIgnoreCase) != 0;
  // Case mapping keeps lengths, so positions found in the folded text hold in S.
  const std::string Haystack = IgnoreCase ? AnsiUpperCase(S) : S;
  const std::string Needle = IgnoreCase ? AnsiUpperCase(OldPattern) : OldPattern;
  std::string Out;
  std::size_t From = 0;
  while (true) {
    const std::size_t At = Haystack.find(Needle, From);
    if (At == std::string::npos) break;
    // Unmatched text is copied from S, not from the folded Haystack, so its case is kept.
    Out.append(S, From, At - From);
    Out += NewPattern;
    // The search resumes after the match, so matches never overlap: replacing all "aa" in "aaa"
    // with "b" gives "ba".
    From = At + Needle.size();
    if ((Flags & rfReplaceAll) == 0) break;
  }
  Out.append(S, From, std::string::npos);
  return Out;
}

int Pos(const std::string& SubStr, const std::string& S) {
  if (SubStr.empty()) return 0;
  const std::size_t At = S.find(SubStr);
  return At == std::string::npos ? 0 : static_cast<int>(At) + 1;
}

std::string Copy(const std::string& S, int Index, int Count) {
  // Count is not reduced when Index is raised to 1: Copy("abc", 0, 2) gives "ab". At the other end
  // substr stops at the end of the text, so Copy("abc", 2, 9) gives "bc".
  if (Index < 1) Index = 1;
  if (Count <= 0 || Index > static_cast<int>(S.size())) return std::string();
  return S.substr(static_cast<std::size_t>(Index - 1), static_cast<std::size_t>(Count));
}

// Tries the two words first and then a number, so "-1" gives true and "0" false. Value is left
// untouched when the text is neither.
bool TryStrToBool(const std::string& S, bool& Value) {
  if (SameText(S, "True")) {
    Value = true;
    return true;
  }
  if (SameText(S, "False")) {
    Value = false;
    return true;
  }
  double Number = 0.0;
  if (!TryStrToFloat(S, Number)) return false;
  Value = Number != 0.0;
  return true;
}

bool StrToBool(const std::string& S) {
  bool Value = false;
  if (!TryStrToBool(S, Value)) throw EConvertError("'" + S + "' is not a valid boolean value");
  return Value;
}

std::string BoolToStr(bool B, bool UseBoolStrs) {
  if (UseBoolStrs) return B ? "True" : "False";
  return B ? "-1" : "0";
}

}  // namespace btrv::rtl
