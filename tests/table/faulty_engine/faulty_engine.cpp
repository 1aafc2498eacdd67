// A record manager that forwards to the embedded engine but answers chosen operations
// itself, so that tests can force statuses and replies the real engine would not give.
//
// It is built as libWBTRV32.so into a folder of its own; a test executable whose RUNPATH
// names that folder loads it in place of the real engine. The test reaches the control
// functions below through dlopen/dlsym of the same library.
//
// Control (C linkage):
//   FaultyEngineReset()                        forget every rule, reply and count
//   FaultyEngineAnswer(op, status, times)      the next `times` calls of op (-1: all)
//                                              answer status and no data, without
//                                              reaching the engine
//   FaultyEngineReply(op, status, data, len)   queue one reply of op: data copied into
//                                              the caller's buffer (as far as it holds),
//                                              the length set, status returned
//   FaultyEngineMarkOnCall(op, path)           creates the file path when op is called
//   FaultyEngineCalls(op)                      calls of op seen so far
//   FaultyEngineLastKeyNumber(op)              the key number of the last call of op
//   FaultyEngineLastData(op, copy, max)        the data buffer the last call of op passed
//                                              in (before the answer), at most max bytes
// op is the whole operation code as the caller sends it (lock bias included).
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Call = int16_t (*)(uint16_t, void*, void*, uint32_t*, void*, uint8_t, int8_t);
using CallId = int16_t (*)(uint16_t, void*, void*, uint32_t*, void*, uint8_t, int8_t, void*);
using Callback = int16_t (*)(...);

struct Reply {
  int16_t Status;
  std::vector<uint8_t> Data;
};

struct Rule {
  int16_t Status;
  int Times;  // -1: for ever
};

struct State {
  std::mutex Mutex;
  std::map<uint16_t, Rule> Rules;
  std::map<uint16_t, std::deque<Reply>> Replies;
  std::map<uint16_t, int> Counts;
  std::map<uint16_t, std::vector<uint8_t>> LastData;
  std::map<uint16_t, int> LastKey;
  std::map<uint16_t, std::string> Marks;
};

// Not a static object: the library's own finalisation still calls the engine (Stop)
// after the static objects of this library may have gone. Both are released when this
// library is unloaded (below), after the last call.
State* g_state = nullptr;
void* g_real_engine = nullptr;

State& TheState() {
  static std::once_flag once;
  std::call_once(once, [] { g_state = new State; });
  return *g_state;
}

void* RealEngine() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_real_engine = dlopen(REAL_ENGINE, RTLD_NOW | RTLD_LOCAL);
    if (!g_real_engine) std::fprintf(stderr, "faulty engine: %s\n", dlerror());
  });
  return g_real_engine;
}

__attribute__((destructor)) void ReleaseOnUnload() {
  delete g_state;
  g_state = nullptr;
  if (g_real_engine) dlclose(g_real_engine);
  g_real_engine = nullptr;
}

template <typename F>
F Real(const char* Name) {
  void* engine = RealEngine();
  return engine ? reinterpret_cast<F>(dlsym(engine, Name)) : nullptr;
}

// Records the call and answers it when a rule or reply says so; returns true then.
bool Intercept(uint16_t Op, void* Data, uint32_t* Length, int8_t KeyNumber, int16_t& Status) {
  State& s = TheState();
  std::lock_guard lock(s.Mutex);
  ++s.Counts[Op];
  s.LastKey[Op] = KeyNumber;
  auto mark = s.Marks.find(Op);
  if (mark != s.Marks.end()) std::fclose(std::fopen(mark->second.c_str(), "w"));
  if (Data && Length) {
    const auto* bytes = static_cast<const uint8_t*>(Data);
    s.LastData[Op].assign(bytes, bytes + *Length);
  }
  auto replies = s.Replies.find(Op);
  if (replies != s.Replies.end() && !replies->second.empty()) {
    Reply reply = std::move(replies->second.front());
    replies->second.pop_front();
    if (Data && Length) {
      uint32_t n = std::min<uint32_t>(*Length, static_cast<uint32_t>(reply.Data.size()));
      std::memcpy(Data, reply.Data.data(), n);
      *Length = n;
    }
    Status = reply.Status;
    return true;
  }
  auto rule = s.Rules.find(Op);
  if (rule != s.Rules.end() && rule->second.Times != 0) {
    if (rule->second.Times > 0) --rule->second.Times;
    Status = rule->second.Status;
    if (Length) *Length = 0;  // an answer of its own carries no data
    return true;
  }
  return false;
}

}  // namespace

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT int16_t BTRCALL(uint16_t Op, void* Pos, void* Data, uint32_t* Length, void* Key,
                       uint8_t KeyLength, int8_t KeyNumber) {
  int16_t status = 0;
  if (Intercept(Op, Data, Length, KeyNumber, status)) return status;
  static Call real = Real<Call>("BTRCALL");
  return real ? real(Op, Pos, Data, Length, Key, KeyLength, KeyNumber) : 20;
}

EXPORT int16_t BTRCALLID(uint16_t Op, void* Pos, void* Data, uint32_t* Length, void* Key,
                         uint8_t KeyLength, int8_t KeyNumber, void* ClientId) {
  int16_t status = 0;
  if (Intercept(Op, Data, Length, KeyNumber, status)) return status;
  static CallId real = Real<CallId>("BTRCALLID");
  return real ? real(Op, Pos, Data, Length, Key, KeyLength, KeyNumber, ClientId) : 20;
}

EXPORT int16_t BTRCALLBACK() {
  return 0;
}

EXPORT void FaultyEngineReset() {
  State& s = TheState();
  std::lock_guard lock(s.Mutex);
  s.Rules.clear();
  s.Replies.clear();
  s.Counts.clear();
  s.LastData.clear();
  s.LastKey.clear();
  s.Marks.clear();
}

EXPORT void FaultyEngineMarkOnCall(uint16_t Op, const char* Path) {
  State& s = TheState();
  std::lock_guard lock(s.Mutex);
  s.Marks[Op] = Path;
}

EXPORT void FaultyEngineAnswer(uint16_t Op, int16_t Status, int Times) {
  State& s = TheState();
  std::lock_guard lock(s.Mutex);
  s.Rules[Op] = Rule{Status, Times};
}

EXPORT void FaultyEngineReply(uint16_t Op, int16_t Status, const void* Data, uint32_t Length) {
  State& s = TheState();
  std::lock_guard lock(s.Mutex);
  const auto* bytes = static_cast<const uint8_t*>(Data);
  s.Replies[Op].push_back(Reply{Status, std::vector<uint8_t>(bytes, bytes + Length)});
}

EXPORT int FaultyEngineCalls(uint16_t Op) {
  State& s = TheState();
  std::lock_guard lock(s.Mutex);
  return s.Counts[Op];
}

EXPORT int FaultyEngineLastKeyNumber(uint16_t Op) {
  State& s = TheState();
  std::lock_guard lock(s.Mutex);
  auto key = s.LastKey.find(Op);
  return key == s.LastKey.end() ? 1000 : key->second;
}

EXPORT uint32_t FaultyEngineLastData(uint16_t Op, void* Copy, uint32_t Max) {
  State& s = TheState();
  std::lock_guard lock(s.Mutex);
  const std::vector<uint8_t>& data = s.LastData[Op];
  uint32_t n = std::min<uint32_t>(Max, static_cast<uint32_t>(data.size()));
  std::memcpy(Copy, data.data(), n);
  return n;
}
