/*
 * Converts key fields from their record layout into bytes that memcmp can order, and decides which
 * records count as null for a key. ExtractKey first gathers the segments into an image; IsNullKey
 * and NormalizeKey both work on that image, not on the record. NormalizeSegment does the
 * conversion by type and applies the descending inversion last, over the finished bytes.
 * CheckKeyType and NormalizedWidth give the lengths that the conversions rely on.
 */
#include "platform/wbtrv32/key_codec.h"

#include <cstring>

namespace wbtrv {
namespace {

bool IsStringType(uint8_t type) {
  return type == BTR_TYPE_STRING || type == BTR_TYPE_LSTRING || type == BTR_TYPE_ZSTRING;
}

uint8_t FoldAscii(uint8_t c) { return (c >= 'a' && c <= 'z') ? uint8_t(c - 32) : c; }

// Maps text bytes through the segment's collating table or case folding.
void MapText(const FileSpec& spec, const Segment& seg, const uint8_t* src, size_t n,
             uint8_t* dst) {
  // A collating table takes precedence, and foldCase is then ignored.
  if (seg.acs >= 0) {
    const auto& table = spec.acsTables[size_t(seg.acs)];
    for (size_t i = 0; i < n; ++i) dst[i] = table[src[i]];
  } else if (seg.foldCase) {
    for (size_t i = 0; i < n; ++i) dst[i] = FoldAscii(src[i]);
  } else {
    std::memcpy(dst, src, n);
  }
}

void ReverseBytes(const uint8_t* src, size_t n, uint8_t* dst) {
  for (size_t i = 0; i < n; ++i) dst[i] = src[n - 1 - i];
}

// Inverting a negative makes a larger magnitude sort lower, and setting the top bit puts positives
// above all negatives. As 4-byte floats, 1.0 becomes BF 80 00 00 and -1.0 becomes 40 7F FF FF.
void NormalizeFloat(const uint8_t* src, size_t n, uint8_t* dst) {
  ReverseBytes(src, n, dst);
  bool negative = dst[0] & 0x80;
  bool negativeZero = negative && dst[0] == 0x80;
  // Negative zero is the sign bit alone with every other byte zero; it must give the same key as
  // +0.
  for (size_t i = 1; negativeZero && i < n; ++i) negativeZero = dst[i] == 0;
  if (negativeZero) dst[0] = 0;
  if (negative && !negativeZero) {
    for (size_t i = 0; i < n; ++i) dst[i] = uint8_t(~dst[i]);
  } else {
    dst[0] ^= 0x80;
  }
}

// The low nibble of the last byte is the sign, and only 0x0D counts as negative. In two bytes, +12
// (01 2C) becomes 01 01 20 and -12 (01 2D) becomes 00 FE DF.
void NormalizeDecimal(const uint8_t* src, size_t n, uint8_t* dst) {
  bool negative = (src[n - 1] & 0x0F) == 0x0D;
  bool zero = (src[n - 1] & 0xF0) == 0;
  for (size_t i = 0; zero && i + 1 < n; ++i) zero = src[i] == 0;
  // A negative zero is treated as positive so that both zeros give one key.
  negative = negative && !zero;
  dst[0] = negative ? 0 : 1;
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = (i + 1 == n) ? uint8_t(src[i] & 0xF0) : src[i];
    dst[1 + i] = negative ? uint8_t(~b) : b;
  }
}

void NormalizeSegment(const FileSpec& spec, const Segment& seg, const uint8_t* src,
                      uint8_t* dst) {
  const size_t n = seg.length;
  switch (seg.type) {
    case BTR_TYPE_STRING:
      MapText(spec, seg, src, n, dst);
      break;
    case BTR_TYPE_ZSTRING: {
      size_t len = 0;
      while (len < n && src[len] != 0) ++len;
      MapText(spec, seg, src, len, dst);
      // Bytes after the terminator are dropped, so values that differ only there compare equal.
      // The padding is written directly and does not pass through the collating table.
      std::memset(dst + len, 0, n - len);
      break;
    }
    case BTR_TYPE_LSTRING: {
      size_t text = n - 1;
      // A length byte larger than the room for text is cut to that room, which keeps the read
      // inside the segment.
      size_t len = src[0] < text ? src[0] : text;
      MapText(spec, seg, src + 1, len, dst);
      std::memset(dst + len, 0, text - len);
      dst[text] = src[0];
      break;
    }
    case BTR_TYPE_INTEGER:
    case BTR_TYPE_AUTOINCREMENT:
    case BTR_TYPE_CURRENCY:
      ReverseBytes(src, n, dst);
      // Flipping the sign bit puts negatives first: in two bytes, -1 becomes 7F FF and 1 becomes
      // 80 01.
      dst[0] ^= 0x80;
      break;
    case BTR_TYPE_FLOAT:
      NormalizeFloat(src, n, dst);
      break;
    case BTR_TYPE_DATE:
      dst[0] = src[3];
      dst[1] = src[2];
      dst[2] = src[1];
      dst[3] = src[0];
      break;
    case BTR_TYPE_TIME:
      ReverseBytes(src, 4, dst);
      break;
    case BTR_TYPE_DECIMAL:
    case BTR_TYPE_MONEY:
      NormalizeDecimal(src, n, dst);
      break;
    default:  // unsigned binary, logical, bit, timestamp
      ReverseBytes(src, n, dst);
      break;
  }
  if (seg.descending()) {
    // Runs over normLength, not length, so that the extra sign byte of a decimal is inverted too.
    for (size_t i = 0; i < seg.normLength; ++i) dst[i] = uint8_t(~dst[i]);
  }
}

bool IsNullSegment(const Segment& seg, const uint8_t* image) {
  const uint8_t* p = image + seg.keyOffset;
  for (size_t i = 0; i < seg.length; ++i) {
    if (p[i] != seg.nullValue) return false;
  }
  return true;
}

}  // namespace

int CheckKeyType(uint8_t type, uint16_t length) {
  auto oneOf = [length](std::initializer_list<uint16_t> allowed) {
    for (uint16_t a : allowed) {
      if (a == length) return 0;
    }
    return int(BTR_STATUS_KEY_LENGTH);
  };
  switch (type) {
    case BTR_TYPE_STRING:
    case BTR_TYPE_LSTRING:
    case BTR_TYPE_ZSTRING:
    case BTR_TYPE_UNSIGNED_BINARY:
    case BTR_TYPE_DECIMAL:
    case BTR_TYPE_MONEY:
      return 0;
    case BTR_TYPE_INTEGER:
      return oneOf({1, 2, 4, 8});
    case BTR_TYPE_AUTOINCREMENT:
      return oneOf({2, 4, 8});
    case BTR_TYPE_FLOAT:
      return oneOf({4, 8});
    case BTR_TYPE_DATE:
    case BTR_TYPE_TIME:
      return oneOf({4});
    case BTR_TYPE_LOGICAL:
      return oneOf({1, 2});
    case BTR_TYPE_BIT:
      return oneOf({1});
    case BTR_TYPE_CURRENCY:
    case BTR_TYPE_TIMESTAMP:
      return oneOf({8});
    default:
      return BTR_STATUS_KEY_TYPE;
  }
}

uint16_t NormalizedWidth(uint8_t type, uint16_t length) {
  return (type == BTR_TYPE_DECIMAL || type == BTR_TYPE_MONEY) ? uint16_t(length + 1) : length;
}

void ExtractKey(const Key& key, const uint8_t* record, uint8_t* image) {
  for (const Segment& seg : key.segments) {
    std::memcpy(image + seg.keyOffset, record + seg.offset, seg.length);
  }
}

bool IsNullKey(const Key& key, const uint8_t* image) {
  // This flag is tested first, so it decides when both null flags are set: one null segment is
  // enough here, while BTR_KEY_NULL needs all of them.
  if (key.flags & BTR_KEY_NULL_ANY_SEGMENT) {
    for (const Segment& seg : key.segments) {
      if (IsNullSegment(seg, image)) return true;
    }
    return false;
  }
  if (key.flags & BTR_KEY_NULL) {
    for (const Segment& seg : key.segments) {
      if (!IsNullSegment(seg, image)) return false;
    }
    return true;
  }
  return false;
}

void NormalizeKey(const FileSpec& spec, const Key& key, const uint8_t* image, uint8_t* out) {
  for (const Segment& seg : key.segments) {
    // Offsets in the image and in the output differ once a decimal segment, one byte wider when
    // normalized, comes before this one.
    NormalizeSegment(spec, seg, image + seg.keyOffset, out + seg.normOffset);
  }
}

bool Key::hasAutoIncrement() const {
  for (const Segment& seg : segments) {
    if (seg.type == BTR_TYPE_AUTOINCREMENT) return true;
  }
  return false;
}

bool SegmentTakesCollation(uint8_t type) { return IsStringType(type); }

}  // namespace wbtrv
