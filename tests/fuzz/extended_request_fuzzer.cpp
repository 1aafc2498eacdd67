// Fuzz target: the extended request parser on a file with keys of several types and a
// collating sequence, and for every request it accepts, the filter (its typed
// comparisons against the normalized forms) and the key-range test on records made of
// the input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/wbtrv32/extended_request.h"

namespace {

void Require(bool ok) {
  if (!ok) __builtin_trap();
}

void PutLe16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

// Record of 64 bytes: INTEGER 4 at 0 (key 0), STRING 10 at 4 with the collating
// sequence (key 1), ZSTRING 8 at 14 case-insensitive descending (key 2).
const wbtrv::FileSpec& Spec() {
  static const wbtrv::FileSpec spec = [] {
    std::vector<uint8_t> req(16 + 3 * 16 + BTR_ACS_BLOCK_SIZE, 0);
    PutLe16(req.data(), 64);
    PutLe16(req.data() + 2, 4096);
    PutLe16(req.data() + 4, 3);
    struct {
      uint16_t pos, len, flags;
      uint8_t type;
    } keys[] = {
        {1, 4, BTR_KEY_EXTENDED, BTR_TYPE_INTEGER},
        {5, 10, BTR_KEY_EXTENDED | BTR_KEY_ALTERNATE | BTR_KEY_DUPLICATES, BTR_TYPE_STRING},
        {15, 8,
         BTR_KEY_EXTENDED | BTR_KEY_CASE_INSENSITIVE | BTR_KEY_DESCENDING | BTR_KEY_DUPLICATES,
         BTR_TYPE_ZSTRING}};
    for (size_t k = 0; k < 3; ++k) {
      uint8_t* s = req.data() + 16 + 16 * k;
      PutLe16(s, keys[k].pos);
      PutLe16(s + 2, keys[k].len);
      PutLe16(s + 4, keys[k].flags);
      s[10] = keys[k].type;
    }
    uint8_t* acs = req.data() + 16 + 3 * 16;
    acs[0] = 0xAC;
    std::memcpy(acs + 1, "FUZZACS", 7);
    for (int i = 0; i < 256; ++i) acs[9 + i] = uint8_t(255 - i);
    wbtrv::FileSpec out;
    Require(wbtrv::ParseCreateRequest(req, &out) == 0);
    return out;
  }();
  return spec;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const wbtrv::FileSpec& spec = Spec();
  // The request in a buffer of exactly its size, so a read past it is caught.
  std::vector<uint8_t> buf(data, data + size);
  wbtrv::ExtRequest req;
  if (wbtrv::ParseExtendedRequest(buf, spec, &req) != 0) return 0;
  uint32_t extracted = 0;
  for (const wbtrv::ExtField& f : req.fields) {
    Require(f.length > 0 && uint32_t(f.offset) + f.length <= spec.recordLength);
    extracted += f.length;
  }
  Require(extracted == req.extractLength && req.records > 0 && !req.fields.empty());
  for (size_t i = 0; i < req.terms.size(); ++i) {
    Require((req.terms[i].connector == 0) == (i + 1 == req.terms.size()));
  }
  // Records made of the input, and a zero record.
  std::vector<uint8_t> record(spec.recordLength, 0);
  for (size_t round = 0; round < 2; ++round) {
    bool match = wbtrv::Matches(spec, req, record.data());
    // Each term's typed comparison orders as its normalized forms do.
    for (const wbtrv::ExtTerm& term : req.terms) {
      Require(wbtrv::CompareTerm(spec, term, record.data()) ==
              wbtrv::CompareTermNormalized(spec, term, record.data()));
    }
    for (const wbtrv::Key& key : spec.keys) {
      for (bool forward : {true, false}) {
        // Past the last match means this record does not match.
        if (wbtrv::PastLastMatch(spec, req, key, forward, record.data())) Require(!match);
      }
    }
    for (size_t i = 0; i < record.size(); ++i) record[i] = data[i % size];
  }
  return 0;
}
