// The conversion tables behind code_pages.h, shared with the text services.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <unordered_map>

struct UConverter;

namespace btrv::rtl::rtl_detail {

// One single-byte code page: what each byte means, and the byte of each character.
// Tables live until the process ends; their members are read-only after construction
// (EncodeBestFit guards its own converter).
class CodePageTable {
 public:
  explicit CodePageTable(int CodePage);
  ~CodePageTable();
  CodePageTable(const CodePageTable&) = delete;
  CodePageTable& operator=(const CodePageTable&) = delete;

  int CodePage() const { return code_page_; }
  char16_t ToUnicode(uint8_t Byte) const { return to_unicode_[Byte]; }
  // The byte that stands exactly for Char, or -1.
  int Encode(char32_t Char) const;
  // The byte for Char, or the best substitute (fallback, unaccented letter, '?').
  uint8_t EncodeBestFit(char32_t Char) const;

 private:
  int code_page_;
  std::array<char16_t, 256> to_unicode_{};
  std::unordered_map<char16_t, uint8_t> from_unicode_;
  mutable std::mutex converter_lock_;
  UConverter* converter_ = nullptr;
};

// The table of CodePage; raises EConvertError "Code page N is not supported".
const CodePageTable& GetCodePageTable(int CodePage);

}  // namespace btrv::rtl::rtl_detail
