// One data file: an LMDB environment opened with MDB_NOSUBDIR at the caller's path
// (LMDB keeps its "-lock" file beside it), shared by every handle of this process on
// that file. Files are found by device and inode, so two spellings of one path share
// an environment.
//
// Sub-databases:
//   meta     "format" u32 format version (kFormatVersion), "spec" the validated create
//            request, "chunk" u32 bytes per variable-part chunk, "slots" u32 records
//            per data page, "count" u64 records stored (only in files whose every key
//            may leave records out, BNull: otherwise the first key that holds every
//            record counts them, and an insert writes no meta), "state" (FileState below),
//            "owner" (present when an owner name is set; see owner.h)
//   pages    page number (u32, MDB_INTEGERKEY) -> data page (records.h)
//   over     position (u32, MDB_INTEGERKEY) -> a record kept out of its page (records.h)
//   var      position << 32 | chunk number (u64, MDB_INTEGERKEY) -> chunk bytes
//   k<n>     one per key: normalized key [+ big-endian position for keys with
//            duplicates] -> position (u32). n is the key number, unless meta holds
//            "keymap": then per key (in the order of the key descriptions) u8 key
//            number, u8 n. Indexes added and dropped on a file with records
//            (index_admin.cpp) write it, so that renumbering keys renames nothing.
//
// Concurrency: operations hold remapLock() shared; growing or adopting the map size
// takes it exclusively, after which every registered snapshot is reset. LMDB itself
// serializes write transactions across threads and processes.
//
// Durability: MDB_NOSYNC. A committed write is in the page cache when the call
// returns, so it survives the death of the process. The file is synced (fdatasync)
// by the first commit that comes at least kSyncInterval after the previous sync, and
// when the last handle of the process closes the file. See README.md.
#pragma once

#include <lmdb.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/wbtrv32/clients.h"
#include "platform/wbtrv32/fault_guard.h"
#include "platform/wbtrv32/file_layout.h"
#include "platform/wbtrv32/locks.h"
#include "platform/wbtrv32/lookahead.h"
#include "platform/wbtrv32/owner.h"
#include "platform/wbtrv32/checked_write.h"

namespace wbtrv {

// An LMDB call failed unexpectedly; caught at the entry point or by FileEnv::Write.
struct MdbFailure {
  int rc;
};
[[noreturn]] void ThrowMdb(int rc);
inline void CheckMdb(int rc) {
  if (rc != 0) ThrowMdb(rc);
}
// The status that reports an LMDB or system error code.
int StatusFromError(int rc);

// 1: one LMDB value per record (the records sub-database "records": position -> record
// value), read only by the check, whose salvage writes a copy in the current format
// (README.md, Files); 2: data pages.
constexpr uint32_t kFormatVersion = 2;
constexpr uint32_t kFirstFormat = 1;
constexpr auto kSyncInterval = std::chrono::seconds(1);

// The per-file counters that writes change. The next position is a floor: a record is
// given the larger of it and one past the highest stored position, so an insert need
// not rewrite it, and a delete of the highest record raises it so positions are never
// given twice.
struct FileState {
  uint32_t nextPosition = 1;
  size_t keyCount = 0;
  std::array<uint32_t, BTR_MAX_KEYS> distinct{};  // per key index: unique values
  std::array<int64_t, BTR_MAX_KEYS> autoInc{};    // per key index: highest value used

  static constexpr size_t kMaxEncoded = 4 + BTR_MAX_KEYS * 12;
  size_t Encode(uint8_t* out) const;  // out holds kMaxEncoded bytes
  bool Decode(const uint8_t* p, size_t n, size_t keyCount);
  bool operator==(const FileState& o) const;
};

// A write transaction's body: a reference to a callable int(MDB_txn*), valid for the
// call it is passed to.
class WriteBody {
 public:
  template <class F>
  WriteBody(F&& f)  // NOLINT: converts from any callable, as std::function does
      : object_(const_cast<void*>(static_cast<const void*>(&f))),
        call_([](void* o, MDB_txn* t) {
          return (*static_cast<std::remove_reference_t<F>*>(o))(t);
        }) {}
  int operator()(MDB_txn* txn) const { return call_(object_, txn); }

 private:
  void* object_;
  int (*call_)(void*, MDB_txn*);
};

// A handle's read snapshot: a read-only transaction with its cursors, live only for
// the length of a call (ReadScope). Between calls the transaction is reset, so that an
// idle handle never keeps freed pages from reuse; the transaction and the cursors stay
// allocated and are renewed by the next call, which finds its place again from the
// handle's currency.
struct Snapshot {
  MDB_txn* txn = nullptr;
  bool live = false;
  int scopes = 0;  // ReadScopes open on it
  uint64_t txnid = 0;
  uint64_t epoch = 0;  // changes every time the transaction is renewed
  // A cursor, opened on demand and renewed at its first use in each epoch.
  struct Slot {
    MDB_cursor* cursor = nullptr;
    uint64_t epoch = 0;
  };
  Slot records;
  std::vector<Slot> keys;  // by key index
  // The data page this snapshot's transaction read last (records.h): still valid in a
  // later call when the transaction id is the same, since no commit came in between
  // and the page's bytes are then the same; Grow, which moves the map, clears it.
  struct Pin {
    uint64_t txnid = 0;  // 0: none
    uint32_t page = 0;
    const void* data = nullptr;
    size_t size = 0;
    bool checked = false;  // its header and directory were checked
    bool valuesChecked = false;  // and every value in it
  };
  Pin pin;
  // What the look-ahead of key-order reads keeps (lookahead.h); Grow clears it too.
  LookAheadState ahead;
  // The slot's cursor, ready for use in the live transaction.
  MDB_cursor* Cursor(Slot& slot, MDB_dbi dbi);
};

// How a file is held: by a handle opened normally or exclusively, or by a transaction
// that changed it (which keeps the environment alive until End or Abort).
enum class OpenMode { kNormal, kExclusive, kTransaction };

class FileEnv {
 public:
  ~FileEnv();
  FileEnv(const FileEnv&) = delete;
  FileEnv& operator=(const FileEnv&) = delete;

  // Finds or opens the file at path for one more handle. Statuses: 12 not found,
  // 11 not a regular file, 30 not one of our files (also one of the first format,
  // unless firstFormat: the check reads those), 46 no access, 85 held exclusively by
  // someone else, 88 exclusive open refused because others have it open.
  static int Acquire(const std::string& path, OpenMode mode, std::shared_ptr<FileEnv>* out,
                     bool firstFormat = false);
  // Gives back what Acquire (or Retain) took; the last holder closes the environment.
  static void Release(std::shared_ptr<FileEnv>& file, OpenMode mode);
  // One more holder of an open file, for a transaction.
  static void Retain(const std::shared_ptr<FileEnv>& file);
  // Reads a meta value of the file at path without opening it for a handle: through
  // this process's environment when it has one, else a read-only one for the call.
  // Returns false when the file cannot be read; *value is empty when the key is absent.
  static bool PeekMeta(const std::string& path, const std::string& key, std::string* value,
                       bool* present);
  // Creates a new file (closed). Statuses: 59 exists (and may not be replaced), 85 in
  // use, 51 the file to replace has an owner name, 11 a name too long for the lock file
  // beside it, 25 create failed, 46 no access, 18 disk full.
  static int Create(const std::string& path, const FileSpec& spec, bool replace);

  const FileSpec& spec() const { return spec_; }
  // kFormatVersion, or kFirstFormat for a file the check opened (recordsDbi() is then
  // the first format's records sub-database, and there is no overflow one).
  uint32_t format() const { return format_; }
  MDB_env* env() const { return env_; }
  MDB_dbi metaDbi() const { return meta_; }
  // The data pages (records.h).
  MDB_dbi recordsDbi() const { return records_; }
  MDB_dbi overflowDbi() const { return over_; }
  MDB_dbi varDbi() const { return var_; }
  MDB_dbi keyDbi(size_t keyIndex) const { return keys_[keyIndex]; }
  // The n of the key's sub-database "k<n>".
  uint8_t keyDbId(size_t keyIndex) const { return keyDbIds_[keyIndex]; }
  static std::string KeyDbName(uint8_t id);
  uint32_t chunkSize() const { return chunkSize_; }
  uint32_t slotsPerPage() const { return slots_; }
  // Where the number of records is kept: meta "count", else the entries of the key
  // countKey() (-1 for none: the pages are counted).
  bool countsInMeta() const { return countsInMeta_; }
  int countKey() const { return countKey_; }
  // The first key that has an entry for every record (no null rule), or -1.
  static int CoveringKey(const FileSpec& spec);
  // The bytes a data page's values may fill (records.h).
  size_t pageRoom() const { return pageRoom_; }
  bool readOnlyMedium() const { return readOnlyMedium_; }

  // Runs body in a write transaction and commits it when body returns 0. The body may
  // run more than once (the map is grown and the body retried when LMDB runs out of
  // map); it must leave nothing behind but its transaction's writes. Its LMDB writes go
  // through checked_write.h: a damaged page they meet answers 2, with the transaction
  // aborted, and the file answers 2 until it is closed. durable: the file is synced
  // before Write returns 0 (once: the sync that the interval may call for is that one).
  int Write(const WriteBody& body, bool durable = false);

  // Makes the snapshot live and current: renews it when it is reset or the file changed
  // since. Called with remapLock() held shared (ReadScope does both).
  void Refresh(Snapshot& snap, std::shared_lock<std::shared_mutex>& lock);
  // Resets a live snapshot: its readers' slot no longer holds back page reuse.
  static void Park(Snapshot& snap);
  void Register(Snapshot* snap);
  void Unregister(Snapshot* snap);  // aborts its transaction and closes its cursors
  std::shared_mutex& remapLock() { return remap_; }

  // The file's absolute path, as participants of a multi-file commit name each other.
  const std::string& canonicalPath() const { return canonicalPath_; }

  // Transactions hold the files they change. Lock: 85 when another client (of this or
  // another process) holds the file. The caller then writes the "txnlock" meta record
  // in its own commit (WriteTxnLock) so that other processes' writers see it.
  int LockForTransaction(const ClientKey& client);
  void UnlockTransaction();
  // Inside a writer's transaction: 85 when a transaction of another client holds the
  // file; a mark whose holder died is repaired first (RepairIfAbandoned).
  int HeldByOther(MDB_txn* txn, const ClientKey& client);
  // Whether a transaction of another client, here or in another process, holds the
  // file now (a locked read then cannot promise the record stays as it reads it).
  bool TransactionOfOther(const ClientKey& client);
  void WriteTxnLock(MDB_txn* txn, bool held);
  // Inside a write transaction: a transaction mark whose holder (another process) died
  // gets its pending commits finished or dropped (RepairAfterDeadHolder) and goes.
  // Status 38 when a decision could not be read, 2 when a pending commit is damaged:
  // the commit then stays pending.
  int RepairIfAbandoned(MDB_txn* txn);

  // 0 when the file may be used; else the status every operation on it answers: 2 once
  // a memory fault in its map ended a call (MarkDamaged; until this process has closed
  // every handle of it), or while a multi-file commit that a dead process left in it
  // stays pending (38 for want of its decision, 2 damaged; each call tries again).
  int Usable() {
    if (int status = damaged_.load(std::memory_order_acquire)) return status;
    return recovery_.load(std::memory_order_acquire) ? RetryRecovery() : 0;
  }
  void MarkDamaged() { damaged_.store(BTR_STATUS_IO_ERROR, std::memory_order_release); }
  // Set by recovery: 0, or why a pending commit is left (see Usable).
  void SetRecoveryStatus(int status) { recovery_.store(status, std::memory_order_release); }

  RecordLocks& locks() { return *locks_; }

  OwnerInfo owner();
  int SetOwner(const OwnerInfo& owner);  // writes it to meta

  // In the child of a fork(): closes the inherited lock descriptor (see TheRegistry).
  void ForgetAfterFork();

  // Whether the calling handle is the only one on the file, in this process and in
  // every other (the owner operations need the file to themselves).
  bool soleHandle();
  // For a change of the file's keys by its only handle: 85 unless soleHandle() and no
  // transaction holds the file; then, until EndAlone, the file is held exclusively
  // against other processes and this process's opens answer 85.
  int BeginAlone();
  void EndAlone();
  // Reads the file description and the key sub-databases again after such a change.
  int ReloadMeta();

 private:
  FileEnv() = default;
  int OpenEnv(const std::string& path, OpenMode mode);
  int LoadMeta();
  int RetryRecovery();
  // A write transaction was given up after a memory fault inside it: its writer lock
  // stays held by this thread, so the environment must never be closed (closing would
  // unmap a mutex the thread still holds) nor opened again in this process. It stays,
  // damaged, in the registry until the process ends.
  void Poison();
  bool DiskFull() const;
  // A meta value read in a read transaction of this environment (see PeekMeta).
  bool ReadMeta(const std::string& key, std::string* value, bool* present);
  void Grow(bool adoptOnly);
  void AfterCommit(bool durable);

  std::string path_;
  std::string canonicalPath_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  MDB_env* env_ = nullptr;
  MDB_dbi meta_ = 0, records_ = 0, over_ = 0, var_ = 0;
  std::vector<MDB_dbi> keys_;
  std::vector<uint8_t> keyDbIds_;
  FileSpec spec_;
  uint32_t chunkSize_ = 0;
  uint32_t slots_ = 0;
  uint32_t format_ = kFormatVersion;
  bool countsInMeta_ = false;
  int countKey_ = -1;
  bool firstFormatAllowed_ = false;  // set for the open by the check
  size_t pageRoom_ = 0;
  bool readOnlyMedium_ = false;
  int lockFd_ = -1;
  std::unique_ptr<RecordLocks> locks_;

  std::shared_mutex remap_;
  std::mutex mu_;  // the fields below
  int normalHandles_ = 0;
  int transactions_ = 0;
  bool exclusive_ = false;
  bool txnHeld_ = false;
  bool poisoned_ = false;
  bool alone_ = false;  // between BeginAlone and EndAlone
  bool aloneLocked_ = false;  // BeginAlone took the exclusive lock byte
  ClientKey txnOwner_;
  OwnerInfo owner_;
  std::vector<Snapshot*> snapshots_;
  std::chrono::steady_clock::time_point lastSync_;
  std::atomic<bool> dirty_{false};
  std::atomic<int> recovery_{0};
  std::atomic<int> damaged_{0};
  WatchedMap map_{&damaged_};
  PageCheckState pages_;  // the environment's user context
};

// Holds the remap lock and a live, current snapshot for one read operation; the
// outermost scope parks the snapshot when it ends.
class ReadScope {
 public:
  ReadScope(FileEnv& file, Snapshot& snap) : snap_(snap), lock_(file.remapLock()) {
    if (snap_.scopes++ == 0) file.Refresh(snap_, lock_);
  }
  ~ReadScope() {
    if (--snap_.scopes == 0) FileEnv::Park(snap_);
  }
  ReadScope(const ReadScope&) = delete;
  ReadScope& operator=(const ReadScope&) = delete;

 private:
  Snapshot& snap_;
  std::shared_lock<std::shared_mutex> lock_;
};

// Whether txn, in which c was just opened, is read-only: LMDB renews only the cursors of
// read-only transactions (EINVAL for the others), and renewing a fresh cursor changes
// nothing.
inline bool InReadOnlyTxn(MDB_txn* txn, MDB_cursor* c) { return mdb_cursor_renew(txn, c) == 0; }

// Closes c. While a memory fault unwinds, a write transaction's cursor list may still
// name cursors of the abandoned LMDB frames, so a cursor of a write transaction is left
// open then; a read-only transaction's cursors are on no list and are always closed.
inline void CloseCursor(MDB_cursor* c, bool readOnly) {
  if (readOnly || !UnwindingFault()) mdb_cursor_close(c);
}

// A cursor for the length of a scope.
class ScopedCursor {
 public:
  ScopedCursor(MDB_txn* txn, MDB_dbi dbi) {
    CheckMdb(mdb_cursor_open(txn, dbi, &c_));
    readOnly_ = InReadOnlyTxn(txn, c_);
  }
  ~ScopedCursor() { CloseCursor(c_, readOnly_); }
  ScopedCursor(const ScopedCursor&) = delete;
  ScopedCursor& operator=(const ScopedCursor&) = delete;
  MDB_cursor* get() const { return c_; }

 private:
  MDB_cursor* c_ = nullptr;
  bool readOnly_ = false;
};

// The last key of a sub-database (empty when it has none), and as a position.
std::string LastKeyOf(MDB_txn* txn, MDB_dbi dbi);
uint32_t LastPositionOf(MDB_txn* txn, MDB_dbi dbi);

// Meta access inside a transaction.
bool GetMeta(MDB_txn* txn, MDB_dbi meta, const char* name, MDB_val* value);
void PutMeta(MDB_txn* txn, MDB_dbi meta, const char* name, const void* data, size_t size);
FileState ReadState(MDB_txn* txn, const FileEnv& file);
void WriteState(MDB_txn* txn, const FileEnv& file, const FileState& state);
void DeleteMeta(MDB_txn* txn, MDB_dbi meta, const std::string& name);

// Finishes or discards the multi-file commits a crashed process left in the file
// (txn.cpp). Runs when the first handle of the process opens the file. Status 38 when
// a commit stays pending because its decision cannot be read, 2 when it is damaged.
int RecoverPendingCommits(FileEnv& file);
// The same inside a write transaction on the file, for a writer that finds the mark of
// a transaction whose holder died while this process had the file open (HeldByOther).
// The statuses of RecoverPendingCommits; a commit left pending keeps the mark too.
int RepairAfterDeadHolder(FileEnv& file, MDB_txn* txn);

// Drops the process's registry of open files, closing every environment in it (the
// library is being unloaded; see unload.cpp).
void ReleaseFileRegistry();

}  // namespace wbtrv
