// The source of the default database.
#include "table/default_database.h"

#include <atomic>

namespace btrv {

namespace {

// Constant-initialised, so that a source set by another unit's start-up code is never
// overwritten by this one's.
std::atomic<TTableDatabase* (*)()> g_default_source{nullptr};

}  // namespace

TTableDatabase* DefaultTableDatabase() {
  TTableDatabase* (*source)() = g_default_source.load(std::memory_order_acquire);
  return source ? source() : nullptr;
}

void SetDefaultTableDatabase(TTableDatabase* (*Source)()) {
  g_default_source.store(Source, std::memory_order_release);
}

}  // namespace btrv
