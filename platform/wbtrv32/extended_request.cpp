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
  return 0;
}

int CompareTerm(const FileSpec& spec, const ExtTerm& term, const uint8_t* record) {
  // A term's field lies inside the fixed part; packed decimals normalize one byte longer.
  uint8_t mine[kMaxFieldNorm], other[kMaxFieldNorm];
  NormalizeKey(spec, term.key, record + term.key.segments.front().offset, mine);
  const uint8_t* theirs = term.value.data();
  if (term.withField) {
    NormalizeKey(spec, term.key, record + term.otherOffset, other);
    theirs = other;
  }
  return std::memcmp(mine, theirs, term.key.normLength);
}

bool Holds(uint8_t comparison, int c) {
  switch (comparison) {
    case kEq:
      return c == 0;
    case kGt:
      return c > 0;
    case kLt:
      return c < 0;
    case kNe:
      return c != 0;
    case kGe:
      return c >= 0;
    default:
      return c <= 0;
  }
}

}  // namespace

int ParseExtendedRequest(std::span<const uint8_t> req, const FileSpec& spec, ExtRequest* out) {
  ExtRequest r;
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
    ExtTerm term;
    if (int status = ParseTerm(req, &at, spec, &term)) return status;
    bool last = i + 1 == terms;
    if ((term.connector == 0) != last) return kMalformed;
    r.terms.push_back(std::move(term));
  }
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
  *out = std::move(r);
  return 0;
}

bool MatchesTerms(const FileSpec& spec, const ExtRequest& request, const uint8_t* record) {
  for (const ExtTerm& term : request.terms) {
    bool holds = Holds(term.comparison, CompareTerm(spec, term, record));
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
    int c = CompareTerm(spec, term, record);
    bool past = forward ? ((term.comparison == kEq || term.comparison == kLe) && c > 0) ||
                              (term.comparison == kLt && c >= 0)
                        : ((term.comparison == kEq || term.comparison == kGe) && c < 0) ||
                              (term.comparison == kGt && c <= 0);
    if (past) return true;
  }
  return false;
}

}  // namespace wbtrv
