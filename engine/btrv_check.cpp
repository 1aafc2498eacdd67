#include "engine/btrv_check.h"

#include <dlfcn.h>

#include <exception>

#include "engine/btrv_api.h"

namespace btrv {
namespace {

// The engine's extra entry point, as it declares it.
struct EngineCheckSummary {
  std::uint32_t records;
  std::uint32_t damaged;
  std::uint64_t indexEntries;
  std::uint32_t problems;
  std::uint32_t salvaged;
};
extern "C" {
using TEngineCheckReport = void (*)(void* UserData, const char* Line);
using TEngineCheckProc = std::int16_t (*)(const char* Path, const char* SalvagePath,
                                          TEngineCheckReport Report, void* UserData,
                                          EngineCheckSummary* Summary);
}

constexpr std::uint16_t kVersionOperation = 26;

// The check entry point of the engine library the call layer uses, loading it first
// with a harmless call; null when there is none.
TEngineCheckProc FindCheck() {
  if (BTRCALL == nullptr) {
    std::uint8_t position[128] = {};
    std::uint8_t data[5] = {};
    std::uint8_t key[BTRVKeyBufferLength] = {};
    std::uint16_t length = sizeof data;
    BTRV(kVersionOperation, position, data, length, key, 0);
  }
  Dl_info info;
  if (BTRCALL == nullptr || dladdr(reinterpret_cast<void*>(BTRCALL), &info) == 0) return nullptr;
  // The library stays loaded by the call layer; this only looks into it.
  void* library = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
  if (library == nullptr) return nullptr;
  auto proc = reinterpret_cast<TEngineCheckProc>(dlsym(library, "BTRCHECK"));
  dlclose(library);
  return proc;
}

struct ReportContext {
  const TBTRVCheckReport* report;
  std::exception_ptr failure;
};

void PassLine(void* user, const char* line) {
  auto* context = static_cast<ReportContext*>(user);
  if (context->failure || !*context->report) return;
  try {
    (*context->report)(line);
  } catch (...) {
    context->failure = std::current_exception();
  }
}

}  // namespace

std::int16_t BTRVCheckFile(const std::string& FileName, const std::string& SalvageFileName,
                           const TBTRVCheckReport& Report, TBTRVCheckSummary* Summary) {
  TEngineCheckProc check = FindCheck();
  if (check == nullptr) return BTRVStatusEngineNotLoaded;
  ReportContext context{&Report, nullptr};
  EngineCheckSummary counts{};
  std::int16_t status = check(FileName.c_str(),
                              SalvageFileName.empty() ? nullptr : SalvageFileName.c_str(),
                              PassLine, &context, &counts);
  if (Summary) {
    *Summary = {counts.records, counts.damaged, counts.indexEntries, counts.problems,
                counts.salvaged};
  }
  if (context.failure) std::rethrow_exception(context.failure);
  return status;
}

}  // namespace btrv
