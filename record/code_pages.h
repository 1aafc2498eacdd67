// Code-page conversion of the texts a table reads and writes.
//
// A data file may hold its texts in another code page than the one the user sees. A
// table converts every text field value on its way out of the record (towards the
// user) and into it (towards the file) with a TCodePageConverter, configured by the
// table's ConvertStrings, CPData, CPPresentation and OnConvertCP properties.
//
// The national conversion (csConvertSVN) exchanges the ten letters of the Slovene and
// Croatian alphabet that ASCII lacks between three code pages. cp437 stands for the
// 7-bit national variant of ISO 646 in which ASCII punctuation takes the place of these
// letters; cp852 and cp1250 are the letters' codes in those code pages:
//
//   letter  C-caron Z-caron C-acute s-caron c-caron z-caron D-stroke d-stroke c-acute S-caron
//   cp437     5E      40      5D      7B      7E      60      5C       7C       7D      5B
//   cp852     AC      A6      8F      E7      9F      A7      D1       D0       86      E6
//   cp1250    C8      8E      C6      9A      E8      9E      D0       F0       E6      8A
//
// Beside each row stands the set of its ten codes as a 256-bit membership set, so that
// each character is tested with one bit test before the row is searched.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "engine/export.h"
#include "engine/btrv_const.h"
#include "platform/rtl/object.h"

BTRV_PUBLIC_BEGIN

namespace btrv {

// Which built-in conversion applies to texts.
enum TConvertStrings : uint8_t { csNoConvert = 0, csConvertOEM = 1, csConvertSVN = 2 };

// A row of the national conversion table.
enum TCodePage : uint8_t { cp437 = 0, cp852 = 1, cp1250 = 2 };

// A set of 8-bit character codes, one bit per code.
class TCharSet256 {
 public:
  constexpr TCharSet256() = default;
  constexpr void Include(uint8_t C) { words_[C >> 6] |= std::uint64_t{1} << (C & 63); }
  constexpr bool Contains(uint8_t C) const { return ((words_[C >> 6] >> (C & 63)) & 1) != 0; }

 private:
  std::array<std::uint64_t, 4> words_{};
};

// The ten letters of one row of the national conversion table, in column order.
using TSVNRow = std::array<uint8_t, 10>;

// The row of CodePage, and the set of its codes.
const TSVNRow& SVNRow(TCodePage CodePage);
const TCharSet256& SVNRowSet(TCodePage CodePage);

// Replaces every character of S that belongs to the row From by the character in the
// same column of the row To; other characters stay. The length never changes; S is
// returned unchanged when From equals To.
std::string ConvertSVN(const std::string& S, TCodePage From, TCodePage To);

// The conversion settings of one table and the conversion they define.
//
// A plain value: the table holds one as a member and exposes its fields as properties.
// Sender is the object passed to OnConvertCP (the table); it is not owned and must
// outlive the converter's use. Not thread-safe beyond what OnConvertCP allows.
class TCodePageConverter {
 public:
  TConvertStrings ConvertStrings = csNoConvert;
  TCodePage CPData = cp437;          // code page of the texts in the data file
  TCodePage CPPresentation = cp437;  // code page of the texts shown to the user
  TConvertCPEvent OnConvertCP;       // when assigned, replaces every built-in conversion
  TObject* Sender = nullptr;

  // Converts S towards the data file (ToOEM true, before writing) or towards the user
  // (ToOEM false, after reading):
  //   - an empty text is returned as it is, without calling OnConvertCP;
  //   - an assigned OnConvertCP decides, whatever ConvertStrings says;
  //   - csNoConvert returns S;
  //   - csConvertOEM converts between the ANSI and OEM code pages of the current
  //     FormatSettings (ANSI to OEM when ToOEM); the result ends at its first zero byte;
  //   - csConvertSVN maps CPPresentation to CPData when ToOEM, CPData to
  //     CPPresentation otherwise (ConvertSVN).
  // Raises whatever OnConvertCP raises.
  std::string DoConvertCP(bool ToOEM, const std::string& S) const;
  // True when DoConvertCP returns every text as it is (no handler, csNoConvert), so
  // that a text can be copied without being converted.
  bool PassesUnchanged() const { return !OnConvertCP && ConvertStrings == csNoConvert; }
};

}  // namespace btrv

BTRV_PUBLIC_END
