#include "engine/btrv_api.h"

#include <dlfcn.h>
#include <link.h>

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace btrv {

TBtrCallbackProc BTRCALLBACK = nullptr;
TBtrCallProc BTRCALL = nullptr;
TBtrCallIDProc BTRCALLID = nullptr;

namespace {

// The library's name for the ordinary search (the engine is "WBTRV32").
constexpr const char* kEngineLibraryName = "libWBTRV32.so";
// The environment variable naming an engine library to load instead (a path).
constexpr const char* kEngineLibraryVariable = "BTRV_ENGINE_LIBRARY";

// Constant-initialised, so it reads "not loaded" even for a call made by another
// unit's static initialiser before this unit's turn.
void* engine_library = nullptr;

template <typename Proc>
Proc LookUp(void* library, const char* name) {
  return reinterpret_cast<Proc>(dlsym(library, name));
}

std::int16_t LoadEngineLibrary();

// The folders that the loader searches for libraries opened by the object holding
// this code (the program, or the library it is linked into): LD_LIBRARY_PATH, that
// object's RUNPATH, the system folders, in the loader's order.
std::vector<std::string> SearchFoldersOfThisObject() {
  Dl_info info;
  link_map* self_map = nullptr;
  if (dladdr1(reinterpret_cast<void*>(&LoadEngineLibrary), &info,
              reinterpret_cast<void**>(&self_map), RTLD_DL_LINKMAP) == 0 ||
      self_map == nullptr) {
    return {};
  }
  // The main program's map has an empty name; dlopen(nullptr) names it.
  const char* self_name = self_map->l_name[0] != '\0' ? self_map->l_name : nullptr;
  void* self = dlopen(self_name, RTLD_NOW | RTLD_NOLOAD);
  if (self == nullptr) return {};
  std::vector<std::string> folders;
  Dl_serinfo size;
  if (dlinfo(self, RTLD_DI_SERINFOSIZE, &size) == 0) {
    std::unique_ptr<std::max_align_t[]> storage(
        new std::max_align_t[size.dls_size / sizeof(std::max_align_t) + 1]);
    auto* list = reinterpret_cast<Dl_serinfo*>(storage.get());
    *list = size;
    if (dlinfo(self, RTLD_DI_SERINFO, list) == 0) {
      for (unsigned i = 0; i < list->dls_cnt; ++i) folders.push_back(list->dls_serpath[i].dls_name);
    }
  }
  dlclose(self);
  return folders;
}

// dlopen searches the folders of the object that calls it. An interposed dlopen (a
// sanitizer's, for one) makes that object the interposer, whose search path lacks our
// RUNPATH; so when the plain search fails, the folders of this object are tried by name.
void* OpenEngineLibrary() {
  // A program may run against another engine exporting the same entry points.
  if (const char* chosen = std::getenv(kEngineLibraryVariable); chosen != nullptr && *chosen != '\0')
    return dlopen(chosen, RTLD_NOW | RTLD_LOCAL);
  if (void* library = dlopen(kEngineLibraryName, RTLD_NOW | RTLD_LOCAL)) return library;
  for (const std::string& folder : SearchFoldersOfThisObject()) {
    const std::string path = folder + "/" + kEngineLibraryName;
    if (void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return library;
  }
  return nullptr;
}

std::int16_t LoadEngineLibrary() {
  void* library = OpenEngineLibrary();
  if (library == nullptr) return BTRVStatusEngineNotLoaded;
  engine_library = library;
  BTRCALLBACK = LookUp<TBtrCallbackProc>(library, "BTRCALLBACK");
  BTRCALL = LookUp<TBtrCallProc>(library, "BTRCALL");
  BTRCALLID = LookUp<TBtrCallIDProc>(library, "BTRCALLID");
  return 0;
}

// The steps both wrappers share: load on demand, check the buffers, widen the length
// for the engine and narrow it back. Invoke(std::uint32_t*) makes the engine call.
template <typename Invoke>
std::int16_t Send(bool (*has_entry_point)(), void* position_block, void* data_buffer,
                  std::uint16_t& data_length, void* key_buffer, Invoke invoke) {
  if (engine_library == nullptr) {
    if (std::int16_t status = LoadEngineLibrary(); status != 0) return status;
  }
  if (key_buffer == nullptr || data_buffer == nullptr || position_block == nullptr) {
    return BTRVStatusMissingBuffer;
  }
  // A library without the entry point cannot serve the call; report it like an engine
  // that is not there.
  if (!has_entry_point()) return BTRVStatusEngineNotLoaded;
  std::uint32_t length = data_length;
  std::int16_t status = invoke(&length);
  data_length = static_cast<std::uint16_t>(length);
  return status;
}

// Frees the engine library when the process ends. The priority makes this object one
// of the first constructed and so one of the last destroyed: finalisation elsewhere in
// the library (which sends the engine's Stop) still finds the engine loaded.
struct EngineLibraryFinalizer {
  ~EngineLibraryFinalizer() { UnloadEngineLibrary(); }
};
__attribute__((init_priority(101))) EngineLibraryFinalizer engine_library_finalizer;

}  // namespace

std::int16_t BTRV(std::uint16_t Operation, void* PositionBlock, void* DataBuffer,
                  std::uint16_t& DataLength, void* KeyBuffer, std::int16_t KeyNumber) {
  return Send([] { return BTRCALL != nullptr; }, PositionBlock, DataBuffer, DataLength, KeyBuffer,
              [&](std::uint32_t* length) {
                return BTRCALL(Operation, PositionBlock, DataBuffer, length, KeyBuffer,
                               BTRVKeyBufferLength, static_cast<std::int8_t>(KeyNumber));
              });
}

std::int16_t BTRVID(std::uint16_t Operation, void* PositionBlock, void* DataBuffer,
                    std::uint16_t& DataLength, void* KeyBuffer, std::int16_t KeyNumber,
                    void* ClientID) {
  return Send([] { return BTRCALLID != nullptr; }, PositionBlock, DataBuffer, DataLength, KeyBuffer,
              [&](std::uint32_t* length) {
                return BTRCALLID(Operation, PositionBlock, DataBuffer, length, KeyBuffer,
                                 BTRVKeyBufferLength, static_cast<std::int8_t>(KeyNumber),
                                 ClientID);
              });
}

void UnloadEngineLibrary() {
  if (engine_library == nullptr) return;
  dlclose(engine_library);
  engine_library = nullptr;
  BTRCALLBACK = nullptr;
  BTRCALL = nullptr;
  BTRCALLID = nullptr;
}

}  // namespace btrv
