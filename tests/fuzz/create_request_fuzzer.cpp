// Fuzz target: the create request parser, and for every request it accepts, the key
// codec on records made of the rest of the input and the Stat encoder on short buffers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/wbtrv32/file_layout.h"
#include "platform/wbtrv32/indexes.h"
#include "platform/wbtrv32/key_codec.h"

namespace {

void Require(bool ok) {
  if (!ok) __builtin_trap();
}

void ExerciseKeys(const wbtrv::FileSpec& spec, const uint8_t* data, size_t size) {
  std::vector<uint8_t> record(spec.recordLength, 0);
  std::memcpy(record.data(), data, std::min(size, record.size()));
  for (const wbtrv::Key& key : spec.keys) {
    Require(key.length <= BTR_MAX_KEY_LEN && key.normLength <= wbtrv::kMaxNormalizedKey);
    wbtrv::IndexEntry a, b;
    wbtrv::BuildEntry(spec, key, record.data(), 1, &a);
    wbtrv::BuildEntry(spec, key, record.data(), 1, &b);
    Require(a == b);  // normalization is a function of the record
    if (a.present) Require(a.length == key.normLength + (key.duplicates() ? 4 : 0));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  wbtrv::FileSpec spec;
  if (wbtrv::ParseCreateRequest({data, size}, &spec) != 0) return 0;
  // What the file keeps must parse again to the same description.
  wbtrv::FileSpec again;
  Require(wbtrv::ParseCreateRequest(spec.request, &again) == 0);
  Require(again.request == spec.request && again.keys.size() == spec.keys.size());
  size_t used = spec.request.size();
  ExerciseKeys(spec, data + std::min(used, size), size - std::min(used, size));
  std::vector<uint32_t> counts(spec.keys.size(), 7);
  for (size_t cap : {size_t(0), size_t(5), size_t(16), used - 1, used, used + 3}) {
    std::vector<uint8_t> out(cap, 0xCC);
    Require(wbtrv::EncodeStat(spec, 42, counts, out) == used);
  }
  return 0;
}
