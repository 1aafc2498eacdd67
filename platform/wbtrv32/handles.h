// Handles: one per open position block. The engine writes the handle's id and a token
// into the caller's 128-byte position block at Open and checks both on every call, so
// a block that was never opened, was closed, was zeroed, holds garbage or belongs to
// another client is refused with status 3.
//
// Position block layout (the rest is left as the caller has it):
//   0  4 bytes "WB32"
//   4  u32 handle id
//   8  u64 token: a keyed hash of the id and the slot's generation under a random
//      per-process secret
//  41  u32 current position (BTR_POSITION_OFFSET), little-endian
//
// A handle is used under its slot's mutex (HandleLease), so calls on one block from
// several threads run one after another.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/wbtrv32/clients.h"
#include "platform/wbtrv32/indexes.h"
#include "platform/wbtrv32/store.h"

namespace wbtrv {

// Where a handle stands. Physical currency is a record position (Step, Get Direct,
// Get Position); logical currency an entry of one key (Get Next, Get Previous).
// "Gone" means the record was deleted through this handle: the next and previous
// operations continue from where it stood.
struct Currency {
  enum State : uint8_t { kNone, kOn, kGone };
  State physical = kNone;
  uint32_t pos = 0;
  uint32_t version = 0;  // version of the record when this handle last read or wrote it
  State logical = kNone;
  int keyIndex = -1;
  IndexEntry entry;
  // The snapshot's cursor of keyIndex (resp. the records cursor) stands on entry (pos),
  // valid while the snapshot's epoch equals cursorEpoch.
  uint64_t cursorEpoch = 0;
  bool keyCursorAt = false;
  bool recordCursorAt = false;
};

struct Handle {
  uint32_t id = 0;
  ClientKey client;
  std::shared_ptr<FileEnv> file;
  OpenMode mode = OpenMode::kNormal;
  bool readOnly = false;
  bool ownerRights = true;  // opened with the owner name, or the file has none
  uint32_t singleLock = 0;  // position of the single-record lock, 0 for none
  std::vector<uint32_t> multiLocks;
  Currency cur;
  Snapshot snap;
};

class HandleTable;

// Exclusive use of one handle for the duration of a call.
class HandleLease {
 public:
  HandleLease() = default;
  HandleLease(const HandleLease&) = delete;
  HandleLease& operator=(const HandleLease&) = delete;
  ~HandleLease() { release(); }
  Handle* operator->() const { return handle_; }
  Handle& operator*() const { return *handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  friend class HandleTable;
  void release() {
    if (lock_.owns_lock()) lock_.unlock();
    handle_ = nullptr;
  }
  std::unique_lock<std::mutex> lock_;
  Handle* handle_ = nullptr;
  uint32_t slot_ = 0;
};

class HandleTable {
 public:
  HandleTable();
  static HandleTable& Get();
  // Frees the process's instance (the library is being unloaded; see unload.cpp).
  static void Release();

  // Takes the handle, writes its id and token into posBlock and enters it with its
  // client. Status 87 when the table is full; the handle is then left to the caller.
  int Open(std::unique_ptr<Handle>& handle, uint8_t* posBlock);
  // Validates posBlock for client; status 3 when it names no handle of that client.
  int Lease(const uint8_t* posBlock, const ClientKey& client, HandleLease* lease);
  // Leases the handle with that id whatever its client (Stop, Reset).
  bool LeaseById(uint32_t id, HandleLease* lease);
  // Closes the leased handle: releases its file; the block is refused from now on.
  void Close(HandleLease& lease);
  // Ids of every open handle.
  std::vector<uint32_t> OpenIds();

 private:
  struct Slot {
    std::mutex mu;
    uint64_t token = 0;
    uint32_t generation = 0;
    std::unique_ptr<Handle> handle;
  };
  static constexpr uint32_t kChunk = 256;
  static constexpr uint32_t kMaxChunks = 4096;

  Slot* SlotAt(uint32_t id);
  uint64_t TokenFor(uint32_t id, uint32_t generation) const;

  uint64_t secret_ = 0;
  std::mutex mu_;  // allocation: free list and chunk creation
  std::vector<uint32_t> free_;
  uint32_t used_ = 0;
  std::unique_ptr<Slot[]> chunks_[kMaxChunks];
  std::atomic<Slot*> chunkPtr_[kMaxChunks] = {};
};

}  // namespace wbtrv
