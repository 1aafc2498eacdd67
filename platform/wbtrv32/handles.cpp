/*
 * Hands out open handles through slots that are addressed by id and allocated in chunks. Open
 * takes an id, stamps the slot with a fresh token and writes both into the caller's block; Lease
 * checks them against the slot and passes its locked mutex to the lease. Close empties the slot
 * and returns the id for reuse. The table mutex guards id allocation and each slot's mutex guards
 * its contents; the two are never held together here.
 */
#include "platform/wbtrv32/handles.h"

#include <pthread.h>
#include <sys/random.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "platform/wbtrv32/bytes.h"
#include "platform/wbtrv32/request.h"

namespace wbtrv {
namespace {

constexpr uint8_t kMagic[4] = {'W', 'B', '3', '2'};
constexpr size_t kIdOffset = 4;
constexpr size_t kTokenOffset = 8;

HandleTable* g_handles = nullptr;

uint64_t Mix(uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ull;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

}  // namespace

HandleTable::HandleTable() {
  // A failed or short read falls back to a secret mixed from the process id and the clock.
  if (getrandom(&secret_, sizeof secret_, 0) != ssize_t(sizeof secret_)) {
    secret_ = Mix(uint64_t(getpid()) ^
                  uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()));
  }
}

HandleTable& HandleTable::Get() {
  // Once initialized, a function-local static costs one load per call; std::call_once
  // would go through thread-local storage on every call of every entry point.
  static const bool installed = [] {
    g_handles = new HandleTable;
    // The child of a fork() may not use the parent's handles: a new table with a new
    // secret refuses every block opened before.
    pthread_atfork(nullptr, nullptr, [] { g_handles = new HandleTable; });
    return true;
  }();
  (void)installed;
  return *g_handles;
}

void HandleTable::Release() {
  delete g_handles;
  g_handles = nullptr;
}

uint64_t HandleTable::TokenFor(uint32_t id, uint32_t generation) const {
  uint64_t token = Mix(secret_ ^ Mix((uint64_t(id) << 32) | generation));
  // Zero is kept for closed slots, so a live token never equals it.
  return token ? token : 1;
}

// Takes no lock: the acquire load pairs with the release store in Open, so a visible chunk is
// fully constructed. Id 600 gives chunk 2, slot 88.
HandleTable::Slot* HandleTable::SlotAt(uint32_t id) {
  uint32_t chunk = id / kChunk;
  if (chunk >= kMaxChunks) return nullptr;
  Slot* slots = chunkPtr_[chunk].load(std::memory_order_acquire);
  return slots ? &slots[id % kChunk] : nullptr;
}

int HandleTable::Open(std::unique_ptr<Handle>& handle, uint8_t* posBlock) {
  uint32_t id;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!free_.empty()) {
      id = free_.back();
      free_.pop_back();
    } else {
      if (used_ >= kChunk * kMaxChunks) return BTR_STATUS_HANDLE_TABLE_FULL;  // keeps handle
      id = used_++;
      uint32_t chunk = id / kChunk;
      if (!chunks_[chunk]) {
        chunks_[chunk] = std::make_unique<Slot[]>(kChunk);
        chunkPtr_[chunk].store(chunks_[chunk].get(), std::memory_order_release);
      }
    }
  }
  Slot* slot = SlotAt(id);
  std::lock_guard<std::mutex> lock(slot->mu);
  // A reused id gets a new generation and so a new token, which makes blocks from its earlier use
  // fail in Lease.
  ++slot->generation;
  slot->token = TokenFor(id, slot->generation);
  handle->id = id;
  // Must precede the move below, which leaves handle empty.
  ClientTable::Get().AddHandle(handle->client, id);
  slot->handle = std::move(handle);
  std::memcpy(posBlock, kMagic, sizeof kMagic);
  StoreLe32(posBlock + kIdOffset, id);
  StoreLe64(posBlock + kTokenOffset, slot->token);
  return 0;
}

int HandleTable::Lease(const uint8_t* posBlock, const ClientKey& client, HandleLease* lease) {
  if (!posBlock || std::memcmp(posBlock, kMagic, sizeof kMagic) != 0) {
    return BTR_STATUS_FILE_NOT_OPEN;
  }
  uint32_t id = LoadLe32(posBlock + kIdOffset);
  uint64_t token = LoadLe64(posBlock + kTokenOffset);
  Slot* slot = SlotAt(id);
  if (!slot) return BTR_STATUS_FILE_NOT_OPEN;
  std::unique_lock<std::mutex> lock(slot->mu);
  // Compared under the slot's mutex, so a concurrent Close cannot empty the slot between check and
  // use.
  if (!slot->handle || slot->token != token || !(slot->handle->client == client)) {
    return BTR_STATUS_FILE_NOT_OPEN;
  }
  lease->lock_ = std::move(lock);
  lease->handle_ = slot->handle.get();
  lease->slot_ = id;
  return 0;
}

bool HandleTable::LeaseById(uint32_t id, HandleLease* lease) {
  Slot* slot = SlotAt(id);
  if (!slot) return false;
  std::unique_lock<std::mutex> lock(slot->mu);
  if (!slot->handle) return false;
  lease->lock_ = std::move(lock);
  lease->handle_ = slot->handle.get();
  lease->slot_ = id;
  return true;
}

void HandleTable::Close(HandleLease& lease) {
  Slot* slot = SlotAt(lease.slot_);
  // Owning the handle locally keeps it alive for the cleanup after the slot is unlocked.
  std::unique_ptr<Handle> handle = std::move(slot->handle);
  slot->token = 0;
  lease.release();
  if (handle->file) {
    ReleaseLocks(*handle);
    handle->file->Unregister(&handle->snap);
    FileEnv::Release(handle->file, handle->mode);
  }
  ClientTable::Get().RemoveHandle(handle->client, handle->id);
  std::lock_guard<std::mutex> lock(mu_);
  // The id becomes reusable only now, after its file and client entry are released.
  free_.push_back(handle->id);
}

// Locks each slot in turn, so the calling thread must hold no lease. A listed handle may close
// before the caller reaches it; LeaseById then returns false.
std::vector<uint32_t> HandleTable::OpenIds() {
  std::vector<uint32_t> ids;
  uint32_t used;
  {
    std::lock_guard<std::mutex> lock(mu_);
    used = used_;
  }
  for (uint32_t id = 0; id < used; ++id) {
    Slot* slot = SlotAt(id);
    std::lock_guard<std::mutex> lock(slot->mu);
    if (slot->handle) ids.push_back(id);
  }
  return ids;
}

}  // namespace wbtrv
