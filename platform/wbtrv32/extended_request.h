// The request of the extended operations (36-39) and the filter it carries.
//
// Request layout (all integers little-endian):
//   header, 8 bytes:  0 u16 buffer length   2 2 chars "EG" (start after the current
//                     record) or "UC" (start at it)   4 u16 maximum reject count
//                     (0 = kDefaultRejects)   6 u16 number of terms
//   term, 7 bytes + value:  0 u8 key type   1 u16 field length   3 u16 field offset
//                     5 u8 comparison: 1 =, 2 >, 3 <, 4 <>, 5 >=, 6 <=, plus 32 compare
//                       through the file's first collating sequence, plus 64 compare
//                       with another field (the value is then its u16 offset), plus 128
//                       case-insensitive
//                     6 u8 connector to the next term: 0 none (last), 1 AND, 2 OR
//                     7 value: field length bytes, or 2 bytes with +64
//   extractor:        0 u16 number of records   2 u16 number of fields
//                     then per field: 0 u16 length   2 u16 offset
//
// Reply: u16 number of records, then per record u16 length, u32 position and the
// extracted fields end to end.
//
// Terms are evaluated from left to right, each with the connector after it: a term that
// fails before an AND rejects the record, a term that holds before an OR accepts it, and
// the last term decides the rest. So A AND B OR C means A AND (B OR C), which is what
// lets a derived filter put an OR chain after the terms it must be ANDed with.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/wbtrv32/file_layout.h"

namespace wbtrv {

constexpr uint16_t kDefaultRejects = 4095;

namespace ext_layout {
constexpr size_t kHeaderSize = 8;
constexpr size_t kBufferLength = 0;
constexpr size_t kSignature = 2;
constexpr size_t kMaxReject = 4;
constexpr size_t kTermCount = 6;
constexpr size_t kTermHeader = 7;
constexpr size_t kReplyCount = 2;
constexpr size_t kReplyEntryHeader = 6;  // u16 length, u32 position
constexpr uint8_t kAcsFlag = 32;
constexpr uint8_t kFieldFlag = 64;
constexpr uint8_t kCaseFlag = 128;
}  // namespace ext_layout

// How a term compares its field, chosen when the request is parsed so that a scan
// orders the stored bytes directly: each form gives the sign memcmp gives on the
// normalized forms (key_codec.h), without writing them.
enum class TermForm : uint8_t {
  kLe1,  // up to 8 bytes whose normalized form is their little-endian value read
  kLe2,  // as unsigned, the sign bit flipped for signed types (numberFlip): 1, 2,
  kLe4,  // 4, 8 bytes, and the other lengths
  kLe8,
  kLeOdd,
  kFloat4,  // IEEE numbers
  kFloat8,
  kBe1,  // up to 8 bytes whose normalized form is the stored bytes (STRING, no
  kBe2,  // collation), compared as one big-endian number: 1, 2 or 3, 4 to 8 bytes
  kBe4,
  kBytes,       // the same, longer
  kNormalized,  // anything else: normalized, then memcmp
};

struct ExtTerm {
  Key key;                 // one segment describing the field, for normalization
  uint8_t comparison = 0;  // 1..6
  uint8_t connector = 0;
  bool withField = false;
  uint16_t otherOffset = 0;
  std::vector<uint8_t> value;  // normalized, unless withField
  TermForm form = TermForm::kNormalized;
  uint8_t holdsOn = 0;  // bit c + 1 set when the term holds for a comparison c of -1, 0, 1
  uint16_t offset = 0;  // the field's, in the record
  uint16_t length = 0;
  uint64_t numberFlip = 0;  // kNumber: the bit flipped
  uint64_t number = 0;      // the value as the number its form compares (not for
                            // kBytes, kNormalized, withField)

  bool Holds(int c) const { return (holdsOn >> (c + 1)) & 1; }
};

struct ExtField {
  uint16_t length = 0;
  uint16_t offset = 0;
};

struct ExtRequest {
  bool startAtCurrent = false;  // "UC"
  uint16_t maxReject = kDefaultRejects;
  std::vector<ExtTerm> terms;
  uint16_t records = 0;
  std::vector<ExtField> fields;
  uint32_t extractLength = 0;  // bytes the fields take per record
};

// Parses and checks a request against the file. Returns 0, or 62 for a request that is
// malformed: counts past its buffer, a bad signature, a comparison or connector out of
// range, a field outside the record, a key type the engine cannot compare, no fields.
// Parses into *out on the buffers it holds (a scan parses its request at every call);
// after a failure *out holds nothing of use.
int ParseExtendedRequest(std::span<const uint8_t> request, const FileSpec& spec, ExtRequest* out);

// Whether the record (its fixed part) passes the filter; without terms every record does.
bool MatchesTerms(const FileSpec& spec, const ExtRequest& request, const uint8_t* record);
inline bool Matches(const FileSpec& spec, const ExtRequest& request, const uint8_t* record) {
  return request.terms.empty() || MatchesTerms(spec, request, record);
}

// The sign (-1, 0, 1) of the term's field in the record against its value (or other
// field): the order of their normalized forms.
int CompareTerm(const FileSpec& spec, const ExtTerm& term, const uint8_t* record);
// The same through NormalizeKey and memcmp whatever the term's form: what every form
// must agree with.
int CompareTermNormalized(const FileSpec& spec, const ExtTerm& term, const uint8_t* record);

// Whether no record after this one in key order can pass, for a scan along key in the
// given direction: true when a term of the leading AND chain (the terms before the first
// OR connector) on the key's first (ascending) segment, or on a prefix of a STRING
// segment, fails for this record by its being past the term's value.
bool PastLastMatch(const FileSpec& spec, const ExtRequest& request, const Key& key, bool forward,
                   const uint8_t* record);

}  // namespace wbtrv
