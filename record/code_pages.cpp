/*
 * Translates text between the data file's code page and the user's. DoConvertCP picks the route,
 * and its national branch runs ConvertSVN over constant tables. Rows and membership sets are both
 * indexed by TCodePage, so their order must follow that enum.
 */
#include "record/code_pages.h"

#include "platform/rtl/code_pages.h"

namespace btrv {
namespace {

// Rows of the national conversion table, columns in the order of the header's table.
constexpr TSVNRow kRows[] = {
    {0x5E, 0x40, 0x5D, 0x7B, 0x7E, 0x60, 0x5C, 0x7C, 0x7D, 0x5B},  // cp437
    {0xAC, 0xA6, 0x8F, 0xE7, 0x9F, 0xA7, 0xD1, 0xD0, 0x86, 0xE6},  // cp852
    {0xC8, 0x8E, 0xC6, 0x9A, 0xE8, 0x9E, 0xD0, 0xF0, 0xE6, 0x8A},  // cp1250
};

constexpr TCharSet256 SetOf(const TSVNRow& Row) {
  TCharSet256 set;
  for (uint8_t c : Row) set.Include(c);
  return set;
}

constexpr TCharSet256 kRowSets[] = {SetOf(kRows[cp437]), SetOf(kRows[cp852]), SetOf(kRows[cp1250])};

int ColumnOf(const TSVNRow& Row, uint8_t C) {
  for (int i = 0; i < static_cast<int>(Row.size()); ++i)
    if (Row[i] == C) return i;
  return -1;
}

std::string UpToFirstZero(std::string S) {
  const auto zero = S.find('\0');
  if (zero != std::string::npos) S.resize(zero);
  return S;
}

}  // namespace

const TSVNRow& SVNRow(TCodePage CodePage) {
  return kRows[CodePage];
}
const TCharSet256& SVNRowSet(TCodePage CodePage) {
  return kRowSets[CodePage];
}

std::string ConvertSVN(const std::string& S, TCodePage From, TCodePage To) {
  if (From == To) return S;
  const TSVNRow& from = kRows[From];
  const TSVNRow& to = kRows[To];
  const TCharSet256& members = kRowSets[From];
  std::string result = S;
  // Each character is looked up once, by its original code. From cp852 to cp1250, 0x86 (column 8)
  // becomes 0xE6; that is also a cp852 code (column 9), so a second pass would wrongly turn it
  // into 0x8A.
  for (char& ch : result) {
    const auto c = static_cast<uint8_t>(ch);
    // The membership test guarantees that ColumnOf finds a column; its -1 would index outside the
    // row.
    if (members.Contains(c)) ch = static_cast<char>(to[ColumnOf(from, c)]);
  }
  return result;
}

std::string TCodePageConverter::DoConvertCP(bool ToOEM, const std::string& S) const {
  if (S.empty()) return S;
  if (OnConvertCP) return OnConvertCP(Sender, ToOEM, S);
  switch (ConvertStrings) {
    case csNoConvert:
      return S;
    case csConvertOEM:
      return UpToFirstZero(ToOEM ? AnsiToOem(S) : OemToAnsi(S));
    case csConvertSVN:
      return ToOEM ? ConvertSVN(S, CPPresentation, CPData) : ConvertSVN(S, CPData, CPPresentation);
  }
  // Reached only if ConvertStrings holds a value outside its enumerators.
  return S;
}

}  // namespace btrv
