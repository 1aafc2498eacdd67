// Shared helpers of the engine tests: a fresh temporary directory per test, a builder
// for create requests, and thin wrappers over the C entry points.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/wbtrv32/wbtrv32.h"

namespace wbtrv_test {

using Bytes = std::vector<uint8_t>;

inline void PutLe16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline uint16_t GetLe16(const uint8_t* p) {
  return uint16_t(p[0] | p[1] << 8);
}
inline uint32_t GetLe32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

struct SegmentSpec {
  uint16_t position;  // counted from 1
  uint16_t length;
  uint16_t flags = 0;
  uint8_t type = BTR_TYPE_STRING;
  uint8_t nullValue = 0;
  uint8_t acs = 0;
  uint8_t keyNumber = 0;
};

// Builds a create request. Keys are lists of segments; Segmented is set on every
// segment but a key's last.
class SpecBuilder {
 public:
  SpecBuilder(uint16_t recordLength, uint16_t pageSize = 4096, uint16_t fileFlags = 0)
      : recordLength_(recordLength), pageSize_(pageSize), fileFlags_(fileFlags) {}

  SpecBuilder& Key(std::vector<SegmentSpec> segments) {
    keys_.push_back(std::move(segments));
    return *this;
  }
  // One extended-type segment.
  SpecBuilder& Key(uint16_t position, uint16_t length, uint8_t type, uint16_t flags = 0) {
    return Key({SegmentSpec{position, length, uint16_t(flags | BTR_KEY_EXTENDED), type}});
  }
  SpecBuilder& Acs(const uint8_t table[256], const char* name = "TESTACS") {
    Bytes block(BTR_ACS_BLOCK_SIZE, 0);
    block[0] = 0xAC;
    std::memcpy(block.data() + 1, name, std::min<size_t>(8, std::strlen(name)));
    std::memcpy(block.data() + 9, table, 256);
    acs_.push_back(block);
    return *this;
  }

  Bytes Build() const {
    Bytes out(BTR_FILE_SPEC_SIZE, 0);
    PutLe16(out.data(), recordLength_);
    PutLe16(out.data() + 2, pageSize_);
    PutLe16(out.data() + 4, uint16_t(keys_.size()));
    PutLe16(out.data() + 10, fileFlags_);
    for (const auto& key : keys_) {
      for (size_t s = 0; s < key.size(); ++s) {
        uint8_t spec[BTR_KEY_SPEC_SIZE] = {};
        const SegmentSpec& seg = key[s];
        PutLe16(spec, seg.position);
        PutLe16(spec + 2, seg.length);
        uint16_t flags = seg.flags;
        if (s + 1 < key.size()) flags |= BTR_KEY_SEGMENTED;
        PutLe16(spec + 4, flags);
        spec[10] = seg.type;
        spec[11] = seg.nullValue;
        spec[14] = seg.keyNumber;
        spec[15] = seg.acs;
        out.insert(out.end(), spec, spec + BTR_KEY_SPEC_SIZE);
      }
    }
    for (const auto& block : acs_) out.insert(out.end(), block.begin(), block.end());
    return out;
  }

 private:
  uint16_t recordLength_, pageSize_, fileFlags_;
  std::vector<std::vector<SegmentSpec>> keys_;
  std::vector<Bytes> acs_;
};

// The key buffer as the library offers it: 255 bytes with a zero-terminated text.
inline Bytes PathKey(const std::string& path) {
  Bytes key(255, 0);
  std::memcpy(key.data(), path.data(), std::min<size_t>(path.size(), 254));
  return key;
}

inline int16_t Call(uint16_t op, void* pos, void* data, uint32_t* len, void* key, uint8_t keyLen,
                    int8_t keyNum, const void* client = nullptr) {
  if (client) {
    return BTRCALLID(op, pos, data, len, key, keyLen, keyNum, const_cast<void*>(client));
  }
  return BTRCALL(op, pos, data, len, key, keyLen, keyNum);
}

inline int16_t CreateFile(const std::string& path, const Bytes& request, int8_t keyNum = -1) {
  Bytes spec = request;
  Bytes key = PathKey(path);
  uint32_t len = uint32_t(spec.size());
  uint8_t pos[BTR_POS_BLOCK_SIZE] = {};
  return Call(BTR_OP_CREATE, pos, spec.data(), &len, key.data(), 255, keyNum);
}

// One open file: its position block, a key buffer and the calls on it.
class File {
 public:
  explicit File(const void* client = nullptr) : client_(client) {}
  ~File() {
    if (open_) Close();
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  int16_t Open(const std::string& path, int8_t mode = BTR_MODE_NORMAL,
               const std::string& owner = "") {
    Bytes key = PathKey(path);
    uint8_t ownerBuf[9] = {};
    std::memcpy(ownerBuf, owner.data(), std::min<size_t>(owner.size(), 8));
    uint32_t len = sizeof ownerBuf;
    int16_t status = Call(BTR_OP_OPEN, pos, ownerBuf, &len, key.data(), 255, mode, client_);
    open_ = status == 0;
    return status;
  }
  int16_t Close() {
    uint32_t len = 0;
    int16_t status = Call(BTR_OP_CLOSE, pos, nullptr, &len, key, 255, 0, client_);
    if (status == 0) open_ = false;
    return status;
  }
  // A data operation with the record buffer rec (resized to the returned length).
  int16_t Op(uint16_t op, Bytes& rec, int8_t keyNum) {
    uint32_t len = uint32_t(rec.size());
    int16_t status = Call(op, pos, rec.data(), &len, key, 255, keyNum, client_);
    if (len <= rec.size()) rec.resize(len);
    return status;
  }
  int16_t Insert(Bytes rec, int8_t keyNum = 0) { return Op(BTR_OP_INSERT, rec, keyNum); }
  int16_t Update(Bytes rec, int8_t keyNum = 0) { return Op(BTR_OP_UPDATE, rec, keyNum); }
  int16_t Delete() {
    uint32_t len = 0;
    return Call(BTR_OP_DELETE, pos, nullptr, &len, key, 255, 0, client_);
  }
  // A get with a key image in the key buffer (keyImage may be empty).
  int16_t Get(uint16_t op, Bytes& rec, int8_t keyNum, const Bytes& keyImage = {},
              size_t capacity = 4096) {
    for (size_t i = 0; i < keyImage.size(); ++i) key[i] = keyImage[i];
    rec.assign(capacity, 0);
    return Op(op, rec, keyNum);
  }
  uint32_t Position() const { return GetLe32(pos + BTR_POSITION_OFFSET); }
  Bytes Stat(size_t capacity = 4096, int16_t* status = nullptr) {
    Bytes out(capacity, 0);
    uint32_t len = uint32_t(capacity);
    int16_t s = Call(BTR_OP_STAT, pos, out.data(), &len, key, 255, -1, client_);
    if (status) *status = s;
    out.resize(std::min<size_t>(len, capacity));
    return out;
  }

  uint8_t pos[BTR_POS_BLOCK_SIZE] = {};
  uint8_t key[255] = {};

 private:
  const void* client_;
  bool open_ = false;
};

// An extended get of the count records after (before) the handle's place in the order
// of key keyNum ("EG", no filter, no reject limit), each as its first length bytes: the
// status, with the data buffer's reply in *reply.
inline int16_t GetRecordsAfter(File& f, bool forward, int8_t keyNum, uint16_t count,
                               uint16_t length, Bytes* reply) {
  const uint8_t request[] = {16,
                             0,
                             'E',
                             'G',
                             0,
                             0,
                             0,
                             0,
                             uint8_t(count),
                             uint8_t(count >> 8),
                             1,
                             0,
                             uint8_t(length),
                             uint8_t(length >> 8),
                             0,
                             0};
  reply->assign(4096, 0);
  std::memcpy(reply->data(), request, sizeof request);
  uint32_t len = uint32_t(reply->size());
  int16_t status = Call(forward ? BTR_OP_GET_NEXT_EXTENDED : BTR_OP_GET_PREVIOUS_EXTENDED, f.pos,
                        reply->data(), &len, f.key, 255, keyNum);
  reply->resize(std::min<size_t>(len, reply->size()));
  return status;
}

// A fresh directory per test, removed afterwards.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/wbtrv32-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    uint32_t len = 0;
    uint8_t pos[BTR_POS_BLOCK_SIZE] = {};
    BTRCALL(BTR_OP_STOP, pos, nullptr, &len, nullptr, 0, 0);  // closes what a test left open
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  std::string dir_;
};

// A record of n bytes, zero except for text at offset.
inline Bytes Record(size_t n, size_t offset = 0, const std::string& text = "") {
  Bytes rec(n, 0);
  std::memcpy(rec.data() + offset, text.data(), std::min(text.size(), n - offset));
  return rec;
}

}  // namespace wbtrv_test
