// Fuzz target: file contents. A small valid file (three keys, variable-length records,
// some with their variable part in chunks) is changed as the input says, then opened,
// read in every order of every key and of the records, and written to (an insert, an
// update, a delete). Whatever the file holds, every call must answer a status: a crash,
// a hang or a sanitizer report is a finding.
//
// Input: u32 cut (0: keep the whole file, else cut it to cut % its size bytes), then
// 4-byte patches: a 24-bit offset (% the file's size) and the byte to put there.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/wbtrv32/wbtrv32.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FUZZ_WITH_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define FUZZ_WITH_ASAN 1
#endif
#if defined(FUZZ_WITH_ASAN)
// LMDB asks for as much memory as a damaged free list says and answers ENOMEM when it
// does not get it: the allocator is to refuse such a request as malloc does.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#endif

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kFixed = 16;
constexpr int kMaxSteps = 64;  // the file holds fewer records: a longer scan is a finding

void Put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

int16_t Call(uint16_t op, uint8_t* pos, Bytes& data, Bytes& key, int8_t keyNum) {
  uint32_t len = uint32_t(data.size());
  return BTRCALL(op, pos, data.data(), &len, key.data(), uint8_t(key.size()), keyNum);
}

Bytes PathKey(const std::string& path) {
  Bytes key(255, 0);
  std::memcpy(key.data(), path.data(), path.size());
  return key;
}

Bytes Record(uint32_t id, size_t varLength) {
  Bytes rec(kFixed + varLength, 0);
  std::memcpy(rec.data(), &id, 4);
  std::string name = "n" + std::to_string(id % 5);
  std::memcpy(rec.data() + 4, name.data(), name.size());
  Put16(rec.data() + 12, uint16_t(id * 7));
  for (size_t i = kFixed; i < rec.size(); ++i) rec[i] = uint8_t(i * id);
  return rec;
}

// The valid file the inputs change: made once per process by the engine itself.
struct Template {
  std::string dir, path;
  Bytes bytes;

  Template() {
    char tmpl[] = "/tmp/wbtrv32-fuzz-XXXXXX";
    dir = mkdtemp(tmpl);
    path = dir + "/f.dat";
    // Inputs that fault inside a write leave their environment open for the rest of
    // the process (see the fault guard): keep maps small and descriptors plenty.
    setenv("WBTRV32_MAP_SIZE", "1048576", 1);
    rlimit lim;
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0) {
      lim.rlim_cur = lim.rlim_max;
      setrlimit(RLIMIT_NOFILE, &lim);
    }
    Bytes spec(BTR_FILE_SPEC_SIZE + 3 * BTR_KEY_SPEC_SIZE, 0);
    Put16(spec.data(), kFixed);
    Put16(spec.data() + 2, 4096);
    Put16(spec.data() + 4, 3);
    Put16(spec.data() + 10, BTR_FILE_VAR_RECS);
    struct {
      uint16_t position, length, flags;
      uint8_t type;
    } keys[] = {{1, 4, 0, BTR_TYPE_INTEGER},
                {5, 8, BTR_KEY_DUPLICATES | BTR_KEY_MODIFIABLE, BTR_TYPE_STRING},
                {13, 2, BTR_KEY_DUPLICATES, BTR_TYPE_UNSIGNED_BINARY}};
    for (int k = 0; k < 3; ++k) {
      uint8_t* p = spec.data() + BTR_FILE_SPEC_SIZE + k * BTR_KEY_SPEC_SIZE;
      Put16(p, keys[k].position);
      Put16(p + 2, keys[k].length);
      Put16(p + 4, uint16_t(keys[k].flags | BTR_KEY_EXTENDED));
      p[10] = keys[k].type;
    }
    uint8_t pos[BTR_POS_BLOCK_SIZE] = {};
    Bytes key = PathKey(path);
    if (Call(BTR_OP_CREATE, pos, spec, key, 0) != 0 || Call(BTR_OP_OPEN, pos, spec, key, 0) != 0) {
      std::abort();
    }
    const size_t lengths[] = {0, 3, 40, 300, 1100, 20000};
    for (uint32_t id = 1; id <= 12; ++id) {
      Bytes rec = Record(id, lengths[id % 6]);
      if (Call(BTR_OP_INSERT, pos, rec, key, 0) != 0) std::abort();
    }
    Bytes none;
    Call(BTR_OP_CLOSE, pos, none, key, 0);
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
};

void Scan(uint8_t* pos, Bytes& data, Bytes& key, int8_t keyNum, uint16_t first, uint16_t next) {
  data.assign(40000, 0);
  int16_t s = Call(first, pos, data, key, keyNum);
  for (int n = 0; s == 0; ++n) {
    if (n > kMaxSteps) __builtin_trap();  // the scan goes round
    data.assign(40000, 0);
    s = Call(next, pos, data, key, keyNum);
  }
}

void Exercise(const std::string& path) {
  uint8_t pos[BTR_POS_BLOCK_SIZE] = {};
  Bytes key = PathKey(path), data(40000, 0);
  if (Call(BTR_OP_OPEN, pos, data, key, 0) != 0) return;
  for (int8_t k = 0; k < 3; ++k) {
    Scan(pos, data, key, k, BTR_OP_GET_FIRST, BTR_OP_GET_NEXT);
    Scan(pos, data, key, k, BTR_OP_GET_LAST, BTR_OP_GET_PREVIOUS);
  }
  Scan(pos, data, key, -1, BTR_OP_STEP_FIRST, BTR_OP_STEP_NEXT);
  Scan(pos, data, key, -1, BTR_OP_STEP_LAST, BTR_OP_STEP_PREVIOUS);
  Bytes rec = Record(99, 30);
  Call(BTR_OP_INSERT, pos, rec, key, 0);
  data.assign(40000, 0);
  if (Call(BTR_OP_GET_FIRST, pos, data, key, 1) == 0) {
    Bytes changed = Record(98, 1500);
    std::memcpy(changed.data(), data.data(), 4);  // same key 0, new name and variable part
    Call(BTR_OP_UPDATE, pos, changed, key, 1);
  }
  data.assign(40000, 0);
  if (Call(BTR_OP_GET_LAST, pos, data, key, 0) == 0) Call(BTR_OP_DELETE, pos, data, key, 0);
  Scan(pos, data, key, 0, BTR_OP_GET_FIRST, BTR_OP_GET_NEXT);
  Bytes none;
  Call(BTR_OP_CLOSE, pos, none, key, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Template base;
  Bytes file = base.bytes;
  if (size >= 4) {
    uint32_t cut;
    std::memcpy(&cut, data, 4);
    for (size_t i = 4; i + 4 <= size; i += 4) {
      size_t at = (size_t(data[i]) | size_t(data[i + 1]) << 8 | size_t(data[i + 2]) << 16);
      file[at % file.size()] = data[i + 3];
    }
    if (cut) file.resize(cut % file.size());
  }
  const std::string path = base.dir + "/in.dat";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  }
  Exercise(path);
  unlink(path.c_str());
  unlink((path + "-lock").c_str());
  return 0;
}
