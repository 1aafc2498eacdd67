// A test's handle on the recording engine that the call layer has loaded. Tests never
// load it themselves: the call layer's own search is what is under test.
#pragma once

#include <dlfcn.h>

#include <stdexcept>
#include <string>

#include "tests/engine/recording_engine.h"

class Recorder {
 public:
  // Takes the engine library if it is loaded; IsLoaded() tells whether it was.
  Recorder() {
    library_ = dlopen("libWBTRV32.so", RTLD_NOW | RTLD_NOLOAD);
    if (library_ == nullptr) return;
    last_call_ = Find<RecordingLastCallProc>("RecordingLastCall");
    call_count_ = Find<RecordingCallCountProc>("RecordingCallCount");
    script_ = Find<RecordingScriptProc>("RecordingScript");
    reset_ = Find<RecordingResetProc>("RecordingReset");
  }
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;
  ~Recorder() {
    if (library_ != nullptr) dlclose(library_);
  }

  bool IsLoaded() const { return library_ != nullptr; }
  void* Symbol(const char* Name) const { return dlsym(library_, Name); }

  const RecordedCall& LastCall() const { return *last_call_(); }
  int CallCount() const { return call_count_(); }
  void Script(std::int16_t Status) { script_(Status, 0, false); }
  void Script(std::int16_t Status, std::uint32_t Length) { script_(Status, Length, true); }
  void Reset() { reset_(); }

 private:
  template <typename Proc>
  Proc Find(const char* Name) {
    void* p = dlsym(library_, Name);
    if (p == nullptr) throw std::runtime_error(std::string("recording engine lacks ") + Name);
    return reinterpret_cast<Proc>(p);
  }

  void* library_ = nullptr;
  RecordingLastCallProc last_call_ = nullptr;
  RecordingCallCountProc call_count_ = nullptr;
  RecordingScriptProc script_ = nullptr;
  RecordingResetProc reset_ = nullptr;
};
