// The test side of the faulty engine (faulty_engine.cpp): its control functions,
// looked up in the library the test executable loads as libWBTRV32.so.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/btrv_api.h"
#include "engine/protocol.h"

namespace btrv::testing {

class FaultyEngine {
 public:
  FaultyEngine() {
    // The call layer loads the engine its own way (a sanitizer's dlopen does not search
    // the caller's RUNPATH); the control functions are then found in the loaded library.
    uint8_t position[128] = {}, data[16] = {}, key[255] = {};
    uint16_t length = sizeof data;
    BTRV(protocol::kOpVersion, position, data, length, key, 0);
    handle_ = dlopen("libWBTRV32.so", RTLD_NOW | RTLD_NOLOAD);
    if (!handle_) throw std::runtime_error(dlerror());
    reset_ = Lookup<void (*)()>("FaultyEngineReset");
    answer_ = Lookup<void (*)(uint16_t, int16_t, int)>("FaultyEngineAnswer");
    reply_ = Lookup<void (*)(uint16_t, int16_t, const void*, uint32_t)>("FaultyEngineReply");
    calls_ = Lookup<int (*)(uint16_t)>("FaultyEngineCalls");
    last_ = Lookup<uint32_t (*)(uint16_t, void*, uint32_t)>("FaultyEngineLastData");
    key_ = Lookup<int (*)(uint16_t)>("FaultyEngineLastKeyNumber");
    mark_ = Lookup<void (*)(uint16_t, const char*)>("FaultyEngineMarkOnCall");
    reset_();
  }
  ~FaultyEngine() {
    reset_();
    dlclose(handle_);
  }
  FaultyEngine(const FaultyEngine&) = delete;
  FaultyEngine& operator=(const FaultyEngine&) = delete;

  // Forgets every answer, reply, mark and count.
  void Reset() { reset_(); }
  void Answer(uint16_t Op, int16_t Status, int Times = 1) { answer_(Op, Status, Times); }
  void MarkOnCall(uint16_t Op, const std::string& Path) { mark_(Op, Path.c_str()); }
  void Reply(uint16_t Op, int16_t Status, const std::vector<uint8_t>& Data) {
    reply_(Op, Status, Data.data(), static_cast<uint32_t>(Data.size()));
  }
  int Calls(uint16_t Op) { return calls_(Op); }
  int LastKeyNumber(uint16_t Op) { return key_(Op); }
  std::vector<uint8_t> LastData(uint16_t Op, uint32_t Max = 65536) {
    std::vector<uint8_t> data(Max);
    data.resize(last_(Op, data.data(), Max));
    return data;
  }

 private:
  template <typename F>
  F Lookup(const char* Name) {
    void* symbol = dlsym(handle_, Name);
    if (!symbol) throw std::runtime_error(std::string("not the faulty engine: ") + Name);
    return reinterpret_cast<F>(symbol);
  }

  void* handle_;
  void (*reset_)();
  void (*answer_)(uint16_t, int16_t, int);
  void (*reply_)(uint16_t, int16_t, const void*, uint32_t);
  int (*calls_)(uint16_t);
  uint32_t (*last_)(uint16_t, void*, uint32_t);
  int (*key_)(uint16_t);
  void (*mark_)(uint16_t, const char*);
};

}  // namespace btrv::testing
