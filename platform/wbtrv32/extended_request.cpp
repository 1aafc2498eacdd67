#include "platform/wbtrv32/extended_request.h"

#include <cstring>

#include "platform/wbtrv32/bytes.h"
#include "platform/wbtrv32/key_codec.h"

namespace wbtrv {
namespace {

using namespace ext_layout;

enum Comparison : uint8_t { kEq = 1, kGt = 2, kLt = 3, kNe = 4, kGe = 5, kLe = 6 };

constexpr int kMalformed = BTR_STATUS_INCORRECT_DESCRIPTOR;
// The longest fixed part, normalized.
constexpr size_t kMaxFieldNorm = 4096 + 1;

// The term's field as a one-segment key, so that both sides normalize like key values.
int DescribeField(const FileSpec& spec, uint8_t type, uint16_t length, uint16_t offset,
                  uint8_t flags, Key* key) {
  if (length == 0 || length >= kMaxFieldNorm || uint32_t(offset) + length > spec.recordLength) {
    return kMalformed;
  }
  if (CheckKeyType(type, length) != 0) return kMalformed;
  Segment seg;
  seg.offset = offset;
  seg.length = length;
  seg.type = type;
  if (SegmentTakesCollation(type)) {
    if ((flags & kAcsFlag) && !spec.acsTables.empty()) seg.acs = 0;
    seg.foldCase = seg.acs < 0 && (flags & kCaseFlag);
  }
  seg.normLength = NormalizedWidth(type, length);
  key->segments = {seg};
  key->length = length;
  key->normLength = seg.normLength;
  return 0;
}

// The holds bits of a comparison: bit 0 for less, 1 for equal, 2 for greater.
uint8_t HoldsOn(uint8_t comparison) {
  switch (comparison) {
    case kEq:
      return 0b010;
    case kGt:
      return 0b100;
    case kLt:
      return 0b001;
    case kNe:
      return 0b101;
    case kGe:
      return 0b110;
    default:
      return 0b011;
  }
}

[[gnu::always_inline]] inline uint64_t LoadBe64(const uint8_t* p) {
  return __builtin_bswap64(LoadLe64(p));
}
[[gnu::always_inline]] inline uint16_t LoadBe16(const uint8_t* p) {
  return __builtin_bswap16(LoadLe16(p));
}

// The normalized form of an IEEE number of n (4 or 8) bytes as an integer: NormalizeFloat.
template <size_t n>
[[gnu::always_inline]] inline uint64_t FloatOrder(uint64_t v) {
  constexpr uint64_t sign = uint64_t(1) << (8 * n - 1);
  constexpr uint64_t all = n == 8 ? ~uint64_t(0) : (sign << 1) - 1;
  if (!(v & sign)) return v ^ sign;
  return v == sign ? sign : ~v & all;  // -0 orders as +0
}

// The number the term's form compares for a field at p: its order is that of the
// field's normalized form. Odd lengths take two overlapping loads: a little-endian
// number gets the common bytes on the same bits; for bytes, the first ones then the
// last ones order as memcmp, since the last ones overlap only first ones, which are
// equal when they are compared.
[[gnu::always_inline]] inline uint64_t Order(const ExtTerm& term, const uint8_t* p) {
  const size_t n = term.length;
  switch (term.form) {
    case TermForm::kLe1:
      return p[0] ^ term.numberFlip;
    case TermForm::kLe2:
      return LoadLe16(p) ^ term.numberFlip;
    case TermForm::kLe4:
      return LoadLe32(p) ^ term.numberFlip;
    case TermForm::kLe8:
      return LoadLe64(p) ^ term.numberFlip;
    case TermForm::kLeOdd:
      if (n == 3) return (LoadLe16(p) | uint64_t(p[2]) << 16) ^ term.numberFlip;
      return (LoadLe32(p) | uint64_t(LoadLe32(p + n - 4)) << (8 * (n - 4))) ^ term.numberFlip;
    case TermForm::kFloat4:
      return FloatOrder<4>(LoadLe32(p));
    case TermForm::kFloat8:
      return FloatOrder<8>(LoadLe64(p));
    case TermForm::kBe1:
      return p[0];
    case TermForm::kBe2:
      return uint64_t(LoadBe16(p)) << 16 | LoadBe16(p + n - 2);
    default:  // kBe4
      return uint64_t(LoadBe32(p)) << 32 | LoadBe32(p + n - 4);
  }
}

[[gnu::always_inline]] inline int Sign(uint64_t a, uint64_t b) {
  return (a > b) - (a < b);
}

// memcmp's sign on n > 8 bytes, eight a step, the last step overlapping.
int CompareBytes(const uint8_t* a, const uint8_t* b, size_t n) {
  for (size_t at = 0;; at += 8) {
    if (at + 8 > n) at = n - 8;
    uint64_t x = LoadBe64(a + at), y = LoadBe64(b + at);
    if (x != y) return x < y ? -1 : 1;
    if (at + 8 == n) return 0;
  }
}

// Picks the term's form from its field's description.
void ChooseForm(ExtTerm* term) {
  const Segment& seg = term->key.segments.front();
  const size_t n = seg.length;
  term->offset = seg.offset;
  term->length = seg.length;
  term->holdsOn = HoldsOn(term->comparison);
  auto number = [&](bool isSigned) {
    if (n > 8) return TermForm::kNormalized;
    if (isSigned) term->numberFlip = uint64_t(1) << (8 * n - 1);
    return n == 1   ? TermForm::kLe1
           : n == 2 ? TermForm::kLe2
           : n == 4 ? TermForm::kLe4
           : n == 8 ? TermForm::kLe8
                    : TermForm::kLeOdd;
  };
  switch (seg.type) {
    case BTR_TYPE_STRING:
      term->form = seg.acs >= 0 || seg.foldCase ? TermForm::kNormalized
                   : n > 8                      ? TermForm::kBytes
                   : n >= 4                     ? TermForm::kBe4
                   : n >= 2                     ? TermForm::kBe2
                                                : TermForm::kBe1;
      break;
    case BTR_TYPE_INTEGER:
    case BTR_TYPE_AUTOINCREMENT:
    case BTR_TYPE_CURRENCY:
      term->form = number(true);
      break;
    case BTR_TYPE_FLOAT:
      term->form = n == 4 ? TermForm::kFloat4 : TermForm::kFloat8;
      break;
    case BTR_TYPE_UNSIGNED_BINARY:
    case BTR_TYPE_LOGICAL:
    case BTR_TYPE_BIT:
    case BTR_TYPE_TIMESTAMP:
    case BTR_TYPE_DATE:  // year, month, day: the bytes reversed
    case BTR_TYPE_TIME:
      term->form = number(false);
      break;
    default:  // ZSTRING, LSTRING, DECIMAL, MONEY
      term->form = TermForm::kNormalized;
      break;
  }
  if (term->withField || term->form == TermForm::kBytes || term->form == TermForm::kNormalized) {
    return;
  }
  // The value is normalized already: big-endian, read as bytes are.
  const uint8_t* v = term->value.data();
  if (term->form >= TermForm::kBe1) {
    term->number = Order(*term, v);
  } else {
    for (size_t i = 0; i < n; ++i) term->number = term->number << 8 | v[i];
  }
}

int ParseTerm(std::span<const uint8_t> req, size_t* at, const FileSpec& spec, ExtTerm* term) {
  if (*at + kTermHeader > req.size()) return kMalformed;
  const uint8_t* p = req.data() + *at;
  uint8_t type = p[0];
  uint16_t length = LoadLe16(p + 1);
  uint16_t offset = LoadLe16(p + 3);
  uint8_t comparison = p[5];
  term->connector = p[6];
  term->comparison = comparison & 7;
  term->withField = comparison & kFieldFlag;
  if (term->comparison < kEq || term->comparison > kLe || (comparison & 0x18) ||
      term->connector > 2) {
    return kMalformed;
  }
  if (int status = DescribeField(spec, type, length, offset, comparison, &term->key)) {
    return status;
  }
  size_t valueLength = term->withField ? 2 : length;
  if (*at + kTermHeader + valueLength > req.size()) return kMalformed;
  const uint8_t* value = p + kTermHeader;
  if (term->withField) {
    term->otherOffset = LoadLe16(value);
    if (uint32_t(term->otherOffset) + length > spec.recordLength) return kMalformed;
  } else {
    term->value.resize(term->key.normLength);
    NormalizeKey(spec, term->key, value, term->value.data());
  }
  *at += kTermHeader + valueLength;
  ChooseForm(term);
  return 0;
}

}  // namespace

// Out of line: its buffers stay off the typed forms' stack.
__attribute__((noinline)) int CompareTermNormalized(const FileSpec& spec, const ExtTerm& term,
                                                    const uint8_t* record) {
  // A term's field lies inside the fixed part; packed decimals normalize one byte longer.
  uint8_t mine[kMaxFieldNorm], other[kMaxFieldNorm];
  NormalizeKey(spec, term.key, record + term.offset, mine);
  const uint8_t* theirs = term.value.data();
  if (term.withField) {
    NormalizeKey(spec, term.key, record + term.otherOffset, other);
    theirs = other;
  }
  int c = std::memcmp(mine, theirs, term.key.normLength);
  return (c > 0) - (c < 0);
}

namespace {

// CompareTerm, inlined into the loops that run it for every record.
[[gnu::always_inline]] inline int Compare(const FileSpec& spec, const ExtTerm& term,
                                          const uint8_t* record) {
  const uint8_t* field = record + term.offset;
  switch (term.form) {
    case TermForm::kBytes:
      return CompareBytes(field, term.withField ? record + term.otherOffset : term.value.data(),
                          term.length);
    case TermForm::kNormalized:
      return CompareTermNormalized(spec, term, record);
    default:
      return Sign(Order(term, field),
                  term.withField ? Order(term, record + term.otherOffset) : term.number);
  }
}

}  // namespace

int CompareTerm(const FileSpec& spec, const ExtTerm& term, const uint8_t* record) {
  return Compare(spec, term, record);
}

int ParseExtendedRequest(std::span<const uint8_t> req, const FileSpec& spec, ExtRequest* out) {
  ExtRequest& r = *out;
  r.startAtCurrent = false;
  r.records = 0;
  r.fields.clear();
  r.extractLength = 0;
  if (req.size() < kHeaderSize) return kMalformed;
  size_t declared = LoadLe16(req.data() + kBufferLength);
  if (declared < kHeaderSize || declared > req.size()) return kMalformed;
  req = req.first(declared);
  const uint8_t* sig = req.data() + kSignature;
  if (sig[0] == 'U' && sig[1] == 'C') {
    r.startAtCurrent = true;
  } else if (!(sig[0] == 'E' && sig[1] == 'G')) {
    return kMalformed;
  }
  r.maxReject = LoadLe16(req.data() + kMaxReject);
  if (r.maxReject == 0) r.maxReject = kDefaultRejects;
  size_t terms = LoadLe16(req.data() + kTermCount);
  size_t at = kHeaderSize;
  for (size_t i = 0; i < terms; ++i) {
    if (i == r.terms.size()) r.terms.emplace_back();
    ExtTerm& term = r.terms[i];
    // Anew, but on the buffers the term had.
    std::vector<Segment> segments = std::move(term.key.segments);
    std::vector<uint8_t> value = std::move(term.value);
    term = ExtTerm{};
    term.key.segments = std::move(segments);
    term.value = std::move(value);
    if (int status = ParseTerm(req, &at, spec, &term)) return status;
    bool last = i + 1 == terms;
    if ((term.connector == 0) != last) return kMalformed;
  }
  r.terms.resize(terms);
  if (at + 4 > req.size()) return kMalformed;
  r.records = LoadLe16(req.data() + at);
  if (r.records == 0) return kMalformed;
  size_t fields = LoadLe16(req.data() + at + 2);
  at += 4;
  if (fields == 0 || at + fields * 4 > req.size()) return kMalformed;
  for (size_t i = 0; i < fields; ++i) {
    ExtField f{LoadLe16(req.data() + at), LoadLe16(req.data() + at + 2)};
    if (f.length == 0 || uint32_t(f.offset) + f.length > spec.recordLength) return kMalformed;
    r.extractLength += f.length;
    r.fields.push_back(f);
    at += 4;
  }
  if (r.extractLength > 0xFFFF) return kMalformed;
  return 0;
}

bool MatchesTerms(const FileSpec& spec, const ExtRequest& request, const uint8_t* record) {
  for (const ExtTerm& term : request.terms) {
    bool holds = term.Holds(Compare(spec, term, record));
    if (term.connector == 0) return holds;
    if (term.connector == 1 && !holds) return false;
    if (term.connector == 2 && holds) return true;
  }
  return true;
}

bool PastLastMatch(const FileSpec& spec, const ExtRequest& request, const Key& key, bool forward,
                   const uint8_t* record) {
  const Segment& first = key.segments.front();
  if (first.descending()) return false;
  // Only the terms of the leading AND chain must hold for every match; the chain ends
  // with the first term whose connector is OR.
  for (const ExtTerm& term : request.terms) {
    if (term.connector == 2) return false;
    const Segment& seg = term.key.segments.front();
    // A shorter STRING term compares a prefix, whose order follows the key's.
    bool prefix = seg.type == BTR_TYPE_STRING && seg.length < first.length;
    if (term.withField || seg.offset != first.offset || (seg.length != first.length && !prefix) ||
        seg.type != first.type || seg.acs != first.acs || seg.foldCase != first.foldCase) {
      continue;
    }
    int c = Compare(spec, term, record);
    bool past = forward ? ((term.comparison == kEq || term.comparison == kLe) && c > 0) ||
                              (term.comparison == kLt && c >= 0)
                        : ((term.comparison == kEq || term.comparison == kGe) && c < 0) ||
                              (term.comparison == kGt && c <= 0);
    if (past) return true;
  }
  return false;
}

}  // namespace wbtrv
