// 8-bit text services: case mapping, comparison, trimming, quoting, replacing.
//
// Two families, as in the framework:
//   - The Ansi... functions are locale-aware. The 8-bit text is read in the code page
//     FormatSettings().AnsiCodePage; comparison uses the collation of
//     FormatSettings().Locale (through ICU), case-sensitive comparison at tertiary
//     strength (so "a" < "A" < "b"), case-insensitive at secondary strength (accents
//     still count). Like the system comparison it stands in for, two different texts can
//     compare equal when they differ only in characters the collation ignores.
//     AnsiUpperCase/AnsiLowerCase map character by character with the Unicode simple
//     case mapping and keep a character whose mapped form the code page cannot hold
//     (so the length never changes: 1252 "ß" stays "ß", "ÿ" becomes "Ÿ").
//   - UpperCase, LowerCase, CompareStr, CompareText, SameText: ASCII only, ordinal; other
//     bytes are compared by their codes unchanged. CompareStr/CompareText return the
//     difference of the first differing bytes (as unsigned), else of the lengths.
// Trim, TrimLeft, TrimRight remove the characters of code 0 to 32 (blanks and control
// characters). Pos and Copy count characters from 1, as the framework does.
// StrToBool accepts "True"/"False" in any case and numbers (0 is False, any other True);
// BoolToStr writes "True"/"False" when UseBoolStrs, else "-1"/"0".
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/rtl/format_settings.h"

namespace btrv::rtl {

std::string AnsiUpperCase(const std::string& S);
std::string AnsiLowerCase(const std::string& S);
// Less than zero, zero or greater than zero as S1 sorts before, with or after S2.
int AnsiCompareStr(const std::string& S1, const std::string& S2);
int AnsiCompareText(const std::string& S1, const std::string& S2);
bool AnsiSameStr(const std::string& S1, const std::string& S2);
bool AnsiSameText(const std::string& S1, const std::string& S2);

std::string UpperCase(const std::string& S);
std::string LowerCase(const std::string& S);
int CompareStr(const std::string& S1, const std::string& S2);
int CompareText(const std::string& S1, const std::string& S2);
bool SameText(const std::string& S1, const std::string& S2);

std::string Trim(const std::string& S);
std::string TrimLeft(const std::string& S);
std::string TrimRight(const std::string& S);

// 'S' with each quote doubled: QuotedStr("it's") is "'it''s'".
std::string QuotedStr(const std::string& S);
std::string AnsiQuotedStr(const std::string& S, char Quote);
// The inverse of AnsiQuotedStr: when S starts with Quote, the text up to the closing
// quote with doubled quotes undoubled (an unclosed text runs to the end); otherwise S.
std::string AnsiDequotedStr(const std::string& S, char Quote);

// Flags of StringReplace.
enum TReplaceFlag : uint8_t { rfReplaceAll = 1, rfIgnoreCase = 2 };
using TReplaceFlags = uint8_t;
// Replaces the first (or with rfReplaceAll every) occurrence of OldPattern, left to
// right without rescanning replaced text; rfIgnoreCase matches through AnsiUpperCase.
// An empty OldPattern replaces nothing.
std::string StringReplace(const std::string& S, const std::string& OldPattern,
                          const std::string& NewPattern, TReplaceFlags Flags);

// The position (from 1) of the first SubStr in S; 0 when absent or SubStr is empty.
int Pos(const std::string& SubStr, const std::string& S);
// Count characters from position Index (from 1); out-of-range parts are clipped.
std::string Copy(const std::string& S, int Index, int Count);

// The answers of a lookup by name under AnsiSameText, remembered per text asked: asking
// again for a text asked before costs a string comparison per remembered text instead of
// a collation per candidate name. The owner calls Clear whenever the names it looks in
// change; a change of FormatSettings' Locale or AnsiCodePage clears it by itself. Not
// thread-safe: one memo per collection, used on the collection's thread.
template <typename T>
class TSameTextMemo {
 public:
  void Clear() { entries_.clear(); }
  // The remembered answer for Name, else Lookup() (remembered unless it raises).
  template <typename Lookup>
  T Find(const std::string& Name, Lookup&& Slow) {
    if (!SettingsUnchanged()) Clear();
    for (const auto& [Text, Answer] : entries_)
      if (Text == Name) return Answer;
    T Answer = Slow();
    if (entries_.size() >= kMaxEntries) entries_.clear();
    entries_.emplace_back(Name, Answer);
    return Answer;
  }

 private:
  static constexpr std::size_t kMaxEntries = 64;
  // Whether the collation the answers were found with still applies; takes the new one.
  bool SettingsUnchanged();

  std::vector<std::pair<std::string, T>> entries_;
  std::string locale_;
  int code_page_ = 0;
};

bool StrToBool(const std::string& S);  // raises EConvertError "'x' is not a valid boolean value"
bool TryStrToBool(const std::string& S, bool& Value);
std::string BoolToStr(bool B, bool UseBoolStrs = false);

template <typename T>
bool TSameTextMemo<T>::SettingsUnchanged() {
  const TFormatSettings& F = FormatSettings();
  if (F.AnsiCodePage == code_page_ && F.Locale == locale_) return true;
  code_page_ = F.AnsiCodePage;
  locale_ = F.Locale;
  return false;
}

}  // namespace btrv::rtl

namespace btrv {
using namespace rtl;
}
