/*
 * Turns the byte request that describes a file into a checked FileSpec, and builds new byte forms
 * from that spec. A request is a file header, then key segment descriptions, then collating
 * sequence blocks; parsing walks it in that order because the end of the descriptions is known
 * only once each key's last segment has been read. The spec keeps a cleaned copy of the request,
 * and adding a key, dropping a key and answering a stat all edit copies of those bytes instead of
 * encoding the spec afresh. Key numbers may be replaced after parsing, so the keys in the spec,
 * not the kept bytes, hold the current ones.
 */
#include "platform/wbtrv32/file_layout.h"

#include <algorithm>
#include <cstring>

#include "platform/wbtrv32/bytes.h"
#include "platform/wbtrv32/key_codec.h"

namespace wbtrv {
namespace {

using namespace spec_layout;

constexpr uint16_t kMinRecordLength = 4;
// Bytes of a data page the record manager keeps for itself, and per record.
constexpr int kPageOverhead = 6;
constexpr int kRecordOverhead = 2;
constexpr int kDuplicatePointer = 8;
constexpr int kVariablePointer = 4;

// The most key segments a page of that size describes.
size_t MaxSegments(uint16_t pageSize) {
  if (pageSize <= 512) return 8;
  if (pageSize <= 1024) return 23;
  if (pageSize <= 1536) return 24;
  // Between the listed sizes the next row applies: a 2048 byte page allows 54 segments.
  if (pageSize < 4096) return 54;
  return BTR_MAX_KEYS;
}

bool ValidPageSize(uint16_t pageSize) {
  return pageSize >= 512 && pageSize <= 4096 && pageSize % 512 == 0;
}

// Reads one key description. Collating sequence numbers are checked by ParseAcs, once
// the number of blocks after the segments is known.
int ParseSegment(const uint8_t* p, const FileSpec& spec, Segment* seg) {
  uint16_t position = LoadLe16(p + kSegPosition);
  seg->length = LoadLe16(p + kSegLength);
  seg->flags = LoadLe16(p + kSegFlags);
  seg->nullValue = p[kSegNullValue];
  if (seg->length == 0 || seg->length > BTR_MAX_KEY_LEN) return BTR_STATUS_KEY_LENGTH;
  // Positions count from 1 and the sum is taken in 32 bits so that it cannot wrap. Position 5 with
  // length 4 covers bytes 5 to 8: a record length of 8 accepts it, 7 does not, and the stored
  // offset becomes 4.
  if (position == 0 || uint32_t(position) + seg->length - 1 > spec.recordLength) {
    return BTR_STATUS_KEY_POSITION;
  }
  seg->offset = uint16_t(position - 1);
  // The type byte counts only with the extended flag; otherwise the binary flag alone chooses
  // between the two basic types.
  if (seg->flags & BTR_KEY_EXTENDED) {
    seg->type = p[kSegType];
  } else {
    seg->type = (seg->flags & BTR_KEY_BINARY) ? BTR_TYPE_UNSIGNED_BINARY : BTR_TYPE_STRING;
  }
  if (int status = CheckKeyType(seg->type, seg->length)) return status;
  if (SegmentTakesCollation(seg->type)) {
    // An alternate collating sequence takes precedence: the case-insensitive flag is then not
    // looked at.
    if (seg->flags & BTR_KEY_ALTERNATE) {
      seg->acs = p[kSegAcs];
    } else {
      seg->foldCase = seg->flags & BTR_KEY_CASE_INSENSITIVE;
    }
  }
  return 0;
}

// keyCount counts keys, not descriptions: each key runs on until a segment without
// BTR_KEY_SEGMENTED, so two keys of two and one segments take three descriptions. The record
// length and file flags must already be in *spec, as the segment checks and the numbering use
// them.
int ParseKeys(std::span<const uint8_t> req, size_t keyCount, FileSpec* spec,
              size_t* segmentsEnd) {
  size_t at = BTR_FILE_SPEC_SIZE;
  size_t segments = 0;
  for (size_t k = 0; k < keyCount; ++k) {
    Key key;
    for (bool more = true; more;) {
      if (at + BTR_KEY_SPEC_SIZE > req.size()) return BTR_STATUS_DATA_BUFFER_LENGTH;
      // segments counts the finished keys only, so the segments of the key being read are added to
      // it.
      if (segments + key.segments.size() >= BTR_MAX_KEYS) return BTR_STATUS_NUMBER_OF_KEYS;
      const uint8_t* p = req.data() + at;
      Segment seg;
      if (int status = ParseSegment(p, *spec, &seg)) return status;
      // The first segment speaks for the whole key: its flags and number are taken, and those of
      // later segments are not consulted for them.
      if (key.segments.empty()) {
        key.flags = seg.flags & kKeyWideFlags;
        key.number = (spec->fileFlags & BTR_FILE_SPECIFY_KEY_NUMS) ? p[kSegKeyNumber]
                                                                    : uint8_t(k);
      }
      // Offsets are the lengths summed so far: segments of 4 and 10 bytes start at 0 and 4 in a
      // key of 14. The normalized form keeps its own sums, since its widths come from
      // NormalizedWidth.
      seg.keyOffset = key.length;
      seg.normOffset = key.normLength;
      seg.normLength = NormalizedWidth(seg.type, seg.length);
      key.length = uint16_t(key.length + seg.length);
      key.normLength = uint16_t(key.normLength + seg.normLength);
      if (key.length > BTR_MAX_KEY_LEN) return BTR_STATUS_KEY_LENGTH;
      more = seg.flags & BTR_KEY_SEGMENTED;
      key.segments.push_back(seg);
      at += BTR_KEY_SPEC_SIZE;
    }
    if ((key.flags & BTR_KEY_NULL) && (key.flags & BTR_KEY_NULL_ANY_SEGMENT)) {
      return BTR_STATUS_INCONSISTENT_KEY_FLAGS;
    }
    segments += key.segments.size();
    spec->keys.push_back(std::move(key));
  }
  *segmentsEnd = at;
  return 0;
}

// Where the key descriptions end in a stored request.
size_t SegmentsEnd(const FileSpec& spec) {
  return BTR_FILE_SPEC_SIZE + spec.segmentCount() * BTR_KEY_SPEC_SIZE;
}

// Maps a key number to the key's place in spec->keys, -1 where no key has the number. Keys
// numbered 3 and 0, in that order, give keyIndex[3] = 0 and keyIndex[0] = 1. A number that is too
// large or used twice is refused.
int AssignKeyNumbers(FileSpec* spec) {
  spec->keyIndex.fill(-1);
  for (size_t i = 0; i < spec->keys.size(); ++i) {
    uint8_t number = spec->keys[i].number;
    if (number >= BTR_MAX_KEYS || spec->keyIndex[number] >= 0) {
      return BTR_STATUS_INVALID_KEY_NUMBER;
    }
    spec->keyIndex[number] = int8_t(i);
  }
  return 0;
}

// A segment names its collating sequence by a one-byte number.
constexpr size_t kMaxAcsTables = 256;

int ParseAcs(std::span<const uint8_t> req, size_t segmentsEnd, FileSpec* spec) {
  // segmentsEnd must not exceed the request size, or this unsigned difference would wrap;
  // ParseKeys has checked each description against the buffer. The division ignores an incomplete
  // block at the end.
  size_t count = (req.size() - segmentsEnd) / BTR_ACS_BLOCK_SIZE;
  // More could not be named; and a file's damaged description, as long as its value
  // claims, must not make the engine allocate that much.
  if (count > kMaxAcsTables) return BTR_STATUS_INVALID_ACS;
  for (const Key& key : spec->keys) {
    for (const Segment& seg : key.segments) {
      if (seg.acs < 0) continue;
      if (size_t(seg.acs) >= count) return BTR_STATUS_INVALID_ACS;
      const uint8_t* block = req.data() + segmentsEnd + size_t(seg.acs) * BTR_ACS_BLOCK_SIZE;
      if (block[kAcsSignature] != kAcsSignatureByte) return BTR_STATUS_INVALID_ACS;
    }
  }
  spec->acsTables.resize(count);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* block = req.data() + segmentsEnd + i * BTR_ACS_BLOCK_SIZE;
    std::memcpy(spec->acsTables[i].data(), block + kAcsTable, 256);
  }
  return 0;
}

// The record manager's rule that one record fits a data page.
bool RecordFitsPage(const FileSpec& spec) {
  int physical = spec.recordLength + kRecordOverhead;
  for (const Key& key : spec.keys) {
    // The pointer is counted once per key, however many segments it has. A 100 byte record with
    // one such key and a variable part needs 100 + 2 + 8 + 4 = 114 bytes, against 506 usable in a
    // 512 byte page.
    if (key.duplicates() && !(key.flags & BTR_KEY_REPEAT_DUPLICATES)) {
      physical += kDuplicatePointer;
    }
  }
  if (spec.varRecs()) physical += kVariablePointer;
  return physical <= spec.pageSize - kPageOverhead;
}

}  // namespace

size_t FileSpec::segmentCount() const {
  size_t n = 0;
  for (const Key& key : keys) n += key.segments.size();
  return n;
}

// Works on a local spec, so *out is untouched on failure. The order of the checks also decides
// which status a request with several errors gets.
int ParseCreateRequest(std::span<const uint8_t> req, FileSpec* out) {
  FileSpec spec;
  if (req.size() < BTR_FILE_SPEC_SIZE) return BTR_STATUS_DATA_BUFFER_LENGTH;
  spec.recordLength = LoadLe16(req.data() + kRecordLength);
  spec.pageSize = LoadLe16(req.data() + kPageSize);
  size_t keyCount = LoadLe16(req.data() + kKeyCount);
  spec.fileFlags = LoadLe16(req.data() + kFileFlags);
  spec.dupPointers = req[kDupPointers];
  spec.preallocPages = LoadLe16(req.data() + kPreallocPages);
  if (!ValidPageSize(spec.pageSize)) return BTR_STATUS_PAGE_SIZE;
  if (spec.recordLength < kMinRecordLength) return BTR_STATUS_RECORD_LENGTH;
  if (keyCount > BTR_MAX_KEYS) return BTR_STATUS_NUMBER_OF_KEYS;
  size_t segmentsEnd = 0;
  if (int status = ParseKeys(req, keyCount, &spec, &segmentsEnd)) return status;
  if (spec.segmentCount() > MaxSegments(spec.pageSize)) return BTR_STATUS_NUMBER_OF_KEYS;
  if (int status = AssignKeyNumbers(&spec)) return status;
  if (int status = ParseAcs(req, segmentsEnd, &spec)) return status;
  if (!RecordFitsPage(spec)) return BTR_STATUS_RECORD_LENGTH;

  // Keeps just the bytes that were parsed, without any tail shorter than a block, and zeroes the
  // count fields, which EncodeStat fills in its reply.
  size_t stored = segmentsEnd + spec.acsTables.size() * BTR_ACS_BLOCK_SIZE;
  spec.request.assign(req.begin(), req.begin() + long(stored));
  StoreLe32(spec.request.data() + kRecordCount, 0);
  for (size_t at = BTR_FILE_SPEC_SIZE; at < segmentsEnd; at += BTR_KEY_SPEC_SIZE) {
    StoreLe32(spec.request.data() + at + kSegUniqueCount, 0);
  }
  *out = std::move(spec);
  return 0;
}

// Takes one number per key, in the order of spec->keys. The numbers are written before they are
// checked, so after a failure the spec must not be used.
int ApplyKeyNumbers(std::span<const uint8_t> numbers, FileSpec* spec) {
  if (numbers.size() != spec->keys.size()) return BTR_STATUS_INVALID_KEY_NUMBER;
  for (size_t i = 0; i < numbers.size(); ++i) spec->keys[i].number = numbers[i];
  return AssignKeyNumbers(spec);
}

// Checks only the extent of the added key; its field values are copied unexamined, for a parse of
// the result to judge.
int RequestWithKey(const FileSpec& spec, std::span<const uint8_t> added, uint8_t number,
                   std::vector<uint8_t>* out) {
  size_t segments = 0;
  bool alternate = false;
  for (bool more = true; more; ++segments) {
    size_t at = segments * BTR_KEY_SPEC_SIZE;
    if (at + BTR_KEY_SPEC_SIZE > added.size() || segments >= BTR_MAX_KEYS) {
      return BTR_STATUS_DATA_BUFFER_LENGTH;
    }
    uint16_t flags = LoadLe16(added.data() + at + kSegFlags);
    more = flags & BTR_KEY_SEGMENTED;
    alternate = alternate || (flags & BTR_KEY_ALTERNATE);
  }
  const size_t keysEnd = SegmentsEnd(spec);
  const size_t addedEnd = segments * BTR_KEY_SPEC_SIZE;
  std::vector<uint8_t> req(spec.request.begin(), spec.request.begin() + long(keysEnd));
  StoreLe16(req.data() + kKeyCount, uint16_t(spec.keys.size() + 1));
  size_t at = BTR_FILE_SPEC_SIZE;
  for (const Key& key : spec.keys) {
    for (size_t s = 0; s < key.segments.size(); ++s, at += BTR_KEY_SPEC_SIZE) {
      // ApplyKeyNumbers changes the spec but not the kept request, so the current numbers are
      // written here.
      req[at + kSegKeyNumber] = key.number;
    }
  }
  req.insert(req.end(), added.begin(), added.begin() + long(addedEnd));
  std::vector<uint8_t> blocks(spec.request.begin() + long(keysEnd), spec.request.end());
  // Without a complete block after the added segments, their own sequence numbers stay and refer
  // to the blocks the file already has.
  const bool withBlock = alternate && added.size() - addedEnd >= BTR_ACS_BLOCK_SIZE;
  size_t acs = 0;
  if (withBlock) {
    const uint8_t* block = added.data() + addedEnd;
    size_t count = blocks.size() / BTR_ACS_BLOCK_SIZE;
    // An identical block is reused. With two blocks held, a match with the second gives number 1
    // and adds nothing; a new block is appended as number 2, which leaves the numbers used by
    // existing keys valid.
    for (acs = 0; acs < count; ++acs) {
      if (std::memcmp(blocks.data() + acs * BTR_ACS_BLOCK_SIZE, block, BTR_ACS_BLOCK_SIZE) == 0) {
        break;
      }
    }
    if (acs == count) blocks.insert(blocks.end(), block, block + BTR_ACS_BLOCK_SIZE);
  }
  for (size_t s = 0; s < segments; ++s) {
    uint8_t* seg = req.data() + keysEnd + s * BTR_KEY_SPEC_SIZE;
    seg[kSegKeyNumber] = number;
    if (withBlock && (LoadLe16(seg + kSegFlags) & BTR_KEY_ALTERNATE)) seg[kSegAcs] = uint8_t(acs);
  }
  // Blocks go last because ParseAcs looks for them directly after the final description.
  req.insert(req.end(), blocks.begin(), blocks.end());
  *out = std::move(req);
  return 0;
}

// keyIndex is a place in spec.keys, not a key number, and must be in range, as the key count is
// lowered regardless.
std::vector<uint8_t> RequestWithoutKey(const FileSpec& spec, size_t keyIndex) {
  std::vector<uint8_t> req(spec.request.begin(), spec.request.begin() + BTR_FILE_SPEC_SIZE);
  StoreLe16(req.data() + kKeyCount, uint16_t(spec.keys.size() - 1));
  size_t at = BTR_FILE_SPEC_SIZE;
  for (size_t k = 0; k < spec.keys.size(); ++k) {
    size_t n = spec.keys[k].segments.size() * BTR_KEY_SPEC_SIZE;
    if (k != keyIndex) {
      req.insert(req.end(), spec.request.begin() + long(at), spec.request.begin() + long(at + n));
    }
    at += n;
  }
  // Every block is kept, even one that only the dropped key used, since removing it would shift
  // the numbers by which other segments name theirs.
  req.insert(req.end(), spec.request.begin() + long(at), spec.request.end());
  return req;
}

// uniqueCounts follows the order of spec.keys; each segment of a key gets that key's count, and a
// key beyond its end gets 0.
size_t EncodeStat(const FileSpec& spec, uint32_t recordCount,
                  std::span<const uint32_t> uniqueCounts, std::span<uint8_t> out) {
  std::vector<uint8_t> reply = spec.request;
  StoreLe32(reply.data() + kRecordCount, recordCount);
  size_t at = BTR_FILE_SPEC_SIZE;
  for (size_t k = 0; k < spec.keys.size(); ++k) {
    for (size_t s = 0; s < spec.keys[k].segments.size(); ++s, at += BTR_KEY_SPEC_SIZE) {
      StoreLe32(reply.data() + at + kSegUniqueCount, k < uniqueCounts.size() ? uniqueCounts[k] : 0);
      reply[at + kSegKeyNumber] = spec.keys[k].number;
    }
  }
  size_t n = std::min(out.size(), reply.size());
  CopyBytes(out.data(), reply.data(), n);
  // The full size is returned even when out was shorter, which lets the caller see the cut: a 200
  // byte reply into 100 bytes writes 100 and returns 200.
  return reply.size();
}

}  // namespace wbtrv
