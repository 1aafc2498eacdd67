#include "platform/wbtrv32/store.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>
#include <utility>

#include "platform/wbtrv32/bytes.h"
#include "platform/wbtrv32/meta_pages.h"
#include "platform/wbtrv32/records.h"

namespace wbtrv {
namespace {


constexpr unsigned kMaxDbs = BTR_MAX_KEYS + 8;
constexpr std::string_view kLockSuffix = "-lock";  // LMDB's, with MDB_NOSUBDIR
constexpr unsigned kMaxReaders = 4096;
constexpr unsigned kCreateReaders = 16;
// Less free space than this after a short write: the file system is full.
constexpr uint64_t kNearlyFull = uint64_t(1) << 20;  // only Create's own environment reads the new file
constexpr size_t kInitialMap = size_t(1) << 30;
constexpr size_t kSmallestMap = size_t(1) << 20;
constexpr size_t kCreateMap = size_t(64) << 20;
constexpr unsigned kEnvFlags = MDB_NOSUBDIR | MDB_NOSYNC | MDB_NOTLS | MDB_NORDAHEAD;
// Files open with the kernel's readahead unless they are larger than this share of the
// machine's memory: measured on 10^6 records (180 MB), readahead makes the first block
// read of a file that is not in the page cache 6-7 times faster and changes nothing once
// it is; it only costs when the file cannot stay cached and is read at random.
constexpr size_t kReadaheadMemoryShare = 2;
// A variable-part chunk fills whole overflow pages: pages * page size - page header.
constexpr uint32_t kChunkPages = 4;
constexpr uint32_t kPageHeader = 16;

// One byte far beyond any data, locked by every process that has the file open:
// shared for normal opens, exclusively by an exclusive open (OFD locks, so they belong
// to the file description and never clash with LMDB's own locks on its lock file).
constexpr off_t kShareLockOffset = off_t(1) << 62;
// Locked exclusively by the process whose transaction holds the file.
constexpr off_t kTxnLockOffset = kShareLockOffset + 1;
// Readers that cannot write the lock file and writers keep out of each other's way
// (OpenLockless, OpenWriter): shared by every process that opened the file for writing,
// and by every process reading it without the lock file.
constexpr off_t kWritersOffset = kShareLockOffset + 2;
constexpr off_t kLocklessOffset = kShareLockOffset + 3;
// Those two are held for as long as the file is open, the check that takes them for
// a moment: how often and how long to try again while another opener checks.
constexpr int kOpenCheckTries = 2000;
constexpr auto kOpenCheckPause = std::chrono::microseconds(50);

struct Registry {
  std::mutex mu;
  // The thread holding mu. Kept here rather than in a thread_local: a library that
  // gives threads dynamic TLS blocks leaves them dangling when it is unloaded.
  std::atomic<std::thread::id> holder{};
  std::map<std::pair<dev_t, ino_t>, std::shared_ptr<FileEnv>> files;
};

Registry* g_registry = nullptr;

Registry& TheRegistry() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_registry = new Registry;
    // After fork() the parent's environments must not be touched: start afresh. The
    // child's copies of the lock descriptors would keep the parent's locks alive after
    // the parent lets go of them, so the child closes them.
    pthread_atfork(nullptr, nullptr, [] {
      for (auto& [id, file] : g_registry->files) file->ForgetAfterFork();
      g_registry = new Registry;
    });
  });
  return *g_registry;
}

bool OfdLock(int fd, short type, off_t at = kShareLockOffset) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = at;
  fl.l_len = 1;
  return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// Whether another open file description holds a lock on the byte at.
bool OfdLockedElsewhere(int fd, off_t at) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = at;
  fl.l_len = 1;
  return fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
}

// The type of a lock another open file description holds on the byte at, F_UNLCK for
// none (a lock of type type is what is asked about).
short OfdConflict(int fd, short type, off_t at) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = at;
  fl.l_len = 1;
  return fcntl(fd, F_OFD_GETLK, &fl) == 0 ? fl.l_type : short(F_WRLCK);
}

// LMDB's lock file beside the data file. Created, when missing, with the data file's
// owner, group and mode bits, so that whoever may write the data file may write it
// too. Returns 0 when this process can write it, else the errno that says why not.
// LMDB maps its lock file and writes into it without a check: on a full file system a
// page it cannot get kills the process with SIGBUS inside mdb_env_open. So the space is
// reserved first (LMDB 0.9 on x86-64: 128 bytes of header, 64 per reader slot); a file
// system without fallocate is left to LMDB.
constexpr off_t LockFileBytes(unsigned readers) { return 128 + off_t(readers) * 64; }
int ReserveLockFile(int fd, unsigned readers) {
  int rc = posix_fallocate(fd, 0, LockFileBytes(readers));
  return rc == EOPNOTSUPP || rc == EINVAL ? 0 : rc;
}

int PrepareLockFile(const std::string& path, int dataFd) {
  struct stat data;
  if (fstat(dataFd, &data) != 0) return errno;
  const std::string lock = path + std::string(kLockSuffix);
  const mode_t mode = data.st_mode & 0666;
  int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd >= 0) {
    // Only root may give it away; anyone else keeps it, with the data file's group
    // when a member of it. The mode is set after, as open's is cut by the umask.
    if (fchown(fd, data.st_uid, data.st_gid) != 0) (void)!fchown(fd, uid_t(-1), data.st_gid);
    int rc = fchmod(fd, mode) == 0 ? 0 : errno;
    if (rc == 0) rc = ReserveLockFile(fd, kMaxReaders);
    close(fd);
    if (rc != 0) unlink(lock.c_str());  // a full disk leaves nothing behind
    return rc;
  }
  if (errno != EEXIST) return errno;
  fd = open(lock.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return errno;
  int rc = ReserveLockFile(fd, kMaxReaders);  // one left short by a full disk, say
  close(fd);
  return rc;
}

bool CannotWrite(int err) {
  return err == EACCES || err == EPERM || err == EROFS;
}

// A process reading without the lock file has no slot in LMDB's reader table, so a
// writer elsewhere could reuse pages under its reads. So it shares kLocklessOffset
// only while no process holds the file for writing, and a writer takes kWritersOffset
// only after taking kLocklessOffset exclusively for a moment (no lockless reader then).
// Either answers 85 while the other kind has the file open. Only shared locks are
// asked of the reader: its descriptor may be read-only.
int OpenLockless(int fd) {
  for (int i = 0; i < kOpenCheckTries; ++i) {
    if (OfdLock(fd, F_RDLCK, kLocklessOffset)) {
      if (OfdConflict(fd, F_WRLCK, kWritersOffset) == F_UNLCK) return 0;
      OfdLock(fd, F_UNLCK, kLocklessOffset);
      return BTR_STATUS_FILE_IN_USE;
    }
    std::this_thread::sleep_for(kOpenCheckPause);  // a writer is checking
  }
  return BTR_STATUS_FILE_IN_USE;
}

int OpenWriter(int fd) {
  for (int i = 0; i < kOpenCheckTries; ++i) {
    if (OfdLock(fd, F_WRLCK, kLocklessOffset)) {
      bool ok = OfdLock(fd, F_RDLCK, kWritersOffset);
      OfdLock(fd, F_UNLCK, kLocklessOffset);
      return ok ? 0 : int(BTR_STATUS_IO_ERROR);
    }
    // A shared holder is a lockless reader; an exclusive one another writer checking.
    if (OfdConflict(fd, F_WRLCK, kLocklessOffset) == F_RDLCK) return BTR_STATUS_FILE_IN_USE;
    std::this_thread::sleep_for(kOpenCheckPause);
  }
  return BTR_STATUS_FILE_IN_USE;
}

// The registry lock is taken by Acquire, which opens files and so may recover them,
// which peeks into other files: those peeks must not lock it again.
class RegistryLock {
 public:
  explicit RegistryLock(Registry& reg)
      : reg_(reg), mine_(reg.holder.load() != std::this_thread::get_id()) {
    if (mine_) {
      reg_.mu.lock();
      reg_.holder.store(std::this_thread::get_id());
    }
  }
  ~RegistryLock() {
    if (mine_) {
      reg_.holder.store(std::thread::id{});
      reg_.mu.unlock();
    }
  }

 private:
  Registry& reg_;
  bool mine_;
};

int StatusFromOpenErrno(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return BTR_STATUS_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
      return BTR_STATUS_ACCESS_DENIED;
    case ENAMETOOLONG:
    case ELOOP:
      return BTR_STATUS_INVALID_FILE_NAME;
    default:
      return BTR_STATUS_IO_ERROR;
  }
}

// The map an environment starts with: WBTRV32_MAP_SIZE (bytes, at least 1 MiB) when
// set, so that a process with very many files can map less of each.
size_t InitialMapSize() {
  const char* env = std::getenv("WBTRV32_MAP_SIZE");
  if (!env || !*env) return kInitialMap;
  unsigned long long bytes = std::strtoull(env, nullptr, 10);
  return std::max(kSmallestMap, size_t(bytes));
}

// Whether the file starts with an LMDB meta page. A file that does not must never be
// given to mdb_env_open, which would initialize an empty one in place.
bool LooksLikeLmdb(int fd) { return CheckMetaPages(fd) != MetaPages::kNotLmdb; }

// The status of a file whose meta pages say it must not be mapped; 0 when it may be.
int StatusOfMetaPages(int fd) {
  switch (CheckMetaPages(fd)) {
    case MetaPages::kFine:
      return 0;
    case MetaPages::kNotLmdb:
      return BTR_STATUS_NOT_A_RECORD_FILE;
    case MetaPages::kDamaged:
      break;
  }
  return BTR_STATUS_IO_ERROR;
}


// The directory part of path ("." for a bare name), and its final component.
std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}
std::string_view FinalComponent(const std::string& path) {
  size_t slash = path.rfind('/');
  return std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
}

// A short name in the directory of path: a final component may use the whole length
// the file system allows, so the temporary name must not grow from it.
std::string TempName(const std::string& path) {
  uint64_t r = 0;
  if (getrandom(&r, sizeof r, 0) != ssize_t(sizeof r)) r = uint64_t(getpid()) << 20;
  char name[32];
  snprintf(name, sizeof name, ".wbtrv-%016llx", (unsigned long long)r);
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(name) : path.substr(0, slash + 1) + name;
}

// LMDB keeps the lock file at path + "-lock": a final component too long for that name
// would make a file nobody can open.
bool LockNameFits(const std::string& path) {
  long max = pathconf(DirectoryOf(path).c_str(), _PC_NAME_MAX);
  if (max <= 0) max = NAME_MAX;
  return FinalComponent(path).size() + kLockSuffix.size() <= size_t(max);
}

void SyncDirectoryOf(const std::string& path) {
  int fd = open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

// Fills a freshly created environment with the sub-databases and meta of spec.
int InitializeFile(MDB_env* env, const FileSpec& spec) {
  MDB_stat st;
  CheckMdb(mdb_env_stat(env, &st));
  uint32_t chunk = kChunkPages * st.ms_psize - kPageHeader;
  MDB_txn* txn = nullptr;
  CheckMdb(mdb_txn_begin(env, nullptr, 0, &txn));
  try {
    MDB_dbi meta, dbi;
    CheckMdb(CheckedDbiOpen(txn, "meta", MDB_CREATE, &meta));
    uint8_t word[4];
    StoreLe32(word, kFormatVersion);
    PutMeta(txn, meta, "format", word, 4);
    PutMeta(txn, meta, "spec", spec.request.data(), spec.request.size());
    // Key numbers that the request alone does not give (a copy of a file whose keys
    // were added or dropped) go into the key map.
    FileSpec plain;
    bool renumbered = ParseCreateRequest(spec.request, &plain) != 0;
    for (size_t k = 0; !renumbered && k < spec.keys.size(); ++k) {
      renumbered = plain.keys[k].number != spec.keys[k].number;
    }
    if (renumbered) {
      std::vector<uint8_t> map;
      for (const Key& key : spec.keys) map.insert(map.end(), {key.number, key.number});
      PutMeta(txn, meta, "keymap", map.data(), map.size());
    }
    StoreLe32(word, chunk);
    PutMeta(txn, meta, "chunk", word, 4);
    StoreLe32(word, SlotsPerPage(spec, PageRoomFor(st.ms_psize)));
    PutMeta(txn, meta, "slots", word, 4);
    if (FileEnv::CoveringKey(spec) < 0) {
      uint8_t count[8];
      StoreLe64(count, 0);
      PutMeta(txn, meta, "count", count, 8);
    }
    FileState state;
    state.keyCount = spec.keys.size();
    uint8_t encoded[FileState::kMaxEncoded];
    PutMeta(txn, meta, "state", encoded, state.Encode(encoded));
    CheckMdb(CheckedDbiOpen(txn, "pages", MDB_CREATE | MDB_INTEGERKEY, &dbi));
    CheckMdb(CheckedDbiOpen(txn, "over", MDB_CREATE | MDB_INTEGERKEY, &dbi));
    CheckMdb(CheckedDbiOpen(txn, "var", MDB_CREATE | MDB_INTEGERKEY, &dbi));
    for (const Key& key : spec.keys) {
      CheckMdb(CheckedDbiOpen(txn, FileEnv::KeyDbName(key.number).c_str(), MDB_CREATE, &dbi));
    }
  } catch (...) {
    mdb_txn_abort(txn);
    throw;
  }
  return mdb_txn_commit(txn);
}

// Begins a read-only transaction. Another process may have grown the file beyond this
// environment's map: adopt() then takes the larger size and the begin is tried again.
template <class Adopt>
int BeginRead(MDB_env* env, MDB_txn** txn, Adopt adopt) {
  for (;;) {
    int rc = mdb_txn_begin(env, nullptr, MDB_RDONLY, txn);
    if (rc != MDB_MAP_RESIZED) return rc;
    *txn = nullptr;
    adopt();
  }
}

// The meta value of key: false when it cannot be read, *present false when it is absent.
bool LookUp(MDB_txn* txn, MDB_dbi meta, const std::string& key, std::string* value,
            bool* present) {
  MDB_val k{key.size(), const_cast<char*>(key.data())}, v;
  int rc = mdb_get(txn, meta, &k, &v);
  *present = rc == 0;
  if (*present) value->assign(static_cast<const char*>(v.mv_data), v.mv_size);
  return rc == 0 || rc == MDB_NOTFOUND;
}

// An LMDB transaction that is aborted when its scope ends before it was committed or
// aborted: also when a memory fault unwinds the call (fault_guard.h).
class ScopedTxn {
 public:
  ScopedTxn() = default;
  ~ScopedTxn() { Abort(); }
  ScopedTxn(const ScopedTxn&) = delete;
  ScopedTxn& operator=(const ScopedTxn&) = delete;
  MDB_txn** out() { return &txn_; }
  MDB_txn* get() const { return txn_; }
  int Commit() { return mdb_txn_commit(std::exchange(txn_, nullptr)); }
  // Gives the transaction up without ending it (see FileEnv::Write).
  void Leak() { txn_ = nullptr; }
  void Abort() {
    if (txn_) mdb_txn_abort(std::exchange(txn_, nullptr));
  }

 private:
  MDB_txn* txn_ = nullptr;
};

// An environment for one look at a file, closed with its scope.
struct ScopedEnv {
  ~ScopedEnv() {
    if (env) mdb_env_close(env);
  }
  MDB_env* env = nullptr;
};

// A map size adopted by an environment that no other thread uses.
void AdoptAlone(MDB_env* env) { CheckMdb(mdb_env_set_mapsize(env, 0)); }

// Space for the new file's lock file and first pages, before LMDB maps them (see
// ReserveLockFile). The data file keeps its size 0, which LMDB takes for a new file.
int ReserveForCreate(const std::string& tmp, const FileSpec& spec) {
  int fd = open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  const off_t firstPages = off_t(8 + spec.keys.size()) * sysconf(_SC_PAGESIZE);
  int rc = fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, firstPages) == 0 ? 0 : errno;
  close(fd);
  if (rc == EOPNOTSUPP || rc == EINVAL) rc = 0;
  if (rc != 0) return rc;
  fd = open((tmp + std::string(kLockSuffix)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  rc = ReserveLockFile(fd, kCreateReaders);
  close(fd);
  return rc;
}

int CreateAt(const std::string& tmp, const FileSpec& spec) {
  MDB_env* env = nullptr;
  CheckMdb(mdb_env_create(&env));
  PageCheckState made;  // a new file: its pages are LMDB's own
  made.checked = true;
  int rc = mdb_env_set_userctx(env, &made);
  if (rc == 0) rc = mdb_env_set_maxdbs(env, kMaxDbs);
  if (rc == 0) rc = mdb_env_set_maxreaders(env, kCreateReaders);
  if (rc == 0) rc = mdb_env_set_mapsize(env, kCreateMap);
  if (rc == 0) rc = ReserveForCreate(tmp, spec);
  if (rc == 0) rc = mdb_env_open(env, tmp.c_str(), MDB_NOSUBDIR, 0644);
  if (rc == 0) {
    try {
      rc = InitializeFile(env, spec);
    } catch (const MdbFailure& f) {
      rc = f.rc;
    }
  }
  if (rc == 0) rc = mdb_env_sync(env, 1);
  mdb_env_close(env);
  unlink((tmp + std::string(kLockSuffix)).c_str());
  return rc;
}

}  // namespace

void ReleaseFileRegistry() {
  delete g_registry;
  g_registry = nullptr;
}

void ThrowMdb(int rc) { throw MdbFailure{rc}; }

std::string FileEnv::KeyDbName(uint8_t id) { return "k" + std::to_string(id); }

int StatusFromError(int rc) {
  switch (rc) {
    case ENOSPC:
    case MDB_MAP_FULL:
      return BTR_STATUS_DISK_FULL;
    case EACCES:
    case EPERM:
    case EROFS:
      return BTR_STATUS_ACCESS_DENIED;
    case ENAMETOOLONG:
      return BTR_STATUS_INVALID_FILE_NAME;
    case MDB_READERS_FULL:
      return BTR_STATUS_HANDLE_TABLE_FULL;
    case MDB_INVALID:
    case MDB_VERSION_MISMATCH:
    case MDB_INCOMPATIBLE:
      return BTR_STATUS_NOT_A_RECORD_FILE;
    default:
      return BTR_STATUS_IO_ERROR;
  }
}

size_t FileState::Encode(uint8_t* out) const {
  StoreLe32(out, nextPosition);
  for (size_t i = 0; i < keyCount; ++i) {
    StoreLe32(out + 4 + 12 * i, distinct[i]);
    StoreLe64(out + 8 + 12 * i, uint64_t(autoInc[i]));
  }
  return 4 + 12 * keyCount;
}

bool FileState::Decode(const uint8_t* p, size_t n, size_t keys) {
  if (keys > BTR_MAX_KEYS || n != 4 + keys * 12) return false;
  keyCount = keys;
  nextPosition = LoadLe32(p);
  for (size_t i = 0; i < keys; ++i) {
    distinct[i] = LoadLe32(p + 4 + 12 * i);
    autoInc[i] = int64_t(LoadLe64(p + 8 + 12 * i));
  }
  return true;
}

bool FileState::operator==(const FileState& o) const {
  if (nextPosition != o.nextPosition || keyCount != o.keyCount) return false;
  for (size_t i = 0; i < keyCount; ++i) {
    if (distinct[i] != o.distinct[i] || autoInc[i] != o.autoInc[i]) return false;
  }
  return true;
}

bool GetMeta(MDB_txn* txn, MDB_dbi meta, const char* name, MDB_val* value) {
  MDB_val key{strlen(name), const_cast<char*>(name)};
  int rc = mdb_get(txn, meta, &key, value);
  if (rc == MDB_NOTFOUND) return false;
  CheckMdb(rc);
  return true;
}

void PutMeta(MDB_txn* txn, MDB_dbi meta, const char* name, const void* data, size_t size) {
  MDB_val key{strlen(name), const_cast<char*>(name)};
  MDB_val value{size, const_cast<void*>(data)};
  CheckMdb(CheckedPut(txn, meta, &key, &value, 0));
}

std::string LastKeyOf(MDB_txn* txn, MDB_dbi dbi) {
  ScopedCursor c(txn, dbi);
  MDB_val k, v;
  int rc = mdb_cursor_get(c.get(), &k, &v, MDB_LAST);
  if (rc == MDB_NOTFOUND) return {};
  CheckMdb(rc);
  // A key longer than LMDB takes is a damaged page's (and may run past the map).
  if (k.mv_size > size_t(mdb_env_get_maxkeysize(mdb_txn_env(txn)))) ThrowMdb(MDB_CORRUPTED);
  return std::string(static_cast<const char*>(k.mv_data), k.mv_size);
}

uint32_t LastPositionOf(MDB_txn* txn, MDB_dbi dbi) {
  std::string last = LastKeyOf(txn, dbi);
  uint32_t pos = 0;
  if (last.size() == sizeof pos) std::memcpy(&pos, last.data(), sizeof pos);
  return pos;
}

void DeleteMeta(MDB_txn* txn, MDB_dbi meta, const std::string& name) {
  MDB_val key{name.size(), const_cast<char*>(name.data())};
  int rc = CheckedDel(txn, meta, &key, nullptr);
  if (rc != MDB_NOTFOUND) CheckMdb(rc);
}

FileState ReadState(MDB_txn* txn, const FileEnv& file) {
  MDB_val v;
  FileState state;
  if (!GetMeta(txn, file.metaDbi(), "state", &v) ||
      !state.Decode(static_cast<const uint8_t*>(v.mv_data), v.mv_size, file.spec().keys.size())) {
    ThrowMdb(MDB_CORRUPTED);
  }
  return state;
}

void WriteState(MDB_txn* txn, const FileEnv& file, const FileState& state) {
  uint8_t encoded[FileState::kMaxEncoded];
  PutMeta(txn, file.metaDbi(), "state", encoded, state.Encode(encoded));
}

FileEnv::~FileEnv() {
  map_.Forget();
  if (poisoned_) return;  // see Poison
  if (env_) {
    if (dirty_) mdb_env_sync(env_, 1);
    mdb_env_close(env_);
  }
  if (lockFd_ >= 0) close(lockFd_);
}

int FileEnv::Acquire(const std::string& path, OpenMode mode, std::shared_ptr<FileEnv>* out,
                     bool firstFormat) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return StatusFromOpenErrno(errno);
  if (!S_ISREG(st.st_mode)) return BTR_STATUS_INVALID_FILE_NAME;
  Registry& reg = TheRegistry();
  RegistryLock regLock(reg);
  auto it = reg.files.find({st.st_dev, st.st_ino});
  if (it != reg.files.end()) {
    FileEnv& file = *it->second;
    if (int status = file.Usable()) return status;
    if (file.format_ == kFirstFormat && !firstFormat) return BTR_STATUS_NOT_A_RECORD_FILE;
    std::lock_guard<std::mutex> lock(file.mu_);
    if (file.exclusive_ || file.alone_) return BTR_STATUS_FILE_IN_USE;
    if (mode == OpenMode::kExclusive) {
      // Also a transaction that still holds the file after its handle closed keeps it
      // shared: only a file nobody in this process uses takes the exclusive lock byte.
      if (file.normalHandles_ > 0 || file.transactions_ > 0) return BTR_STATUS_INCOMPATIBLE_MODE;
      file.exclusive_ = true;
    } else {
      ++file.normalHandles_;
    }
    *out = it->second;
    return 0;
  }
  std::shared_ptr<FileEnv> file(new FileEnv);
  file->dev_ = st.st_dev;
  file->ino_ = st.st_ino;
  file->firstFormatAllowed_ = firstFormat;
  if (int status = file->OpenEnv(path, mode)) return status;
  if (mode == OpenMode::kExclusive) {
    file->exclusive_ = true;
  } else {
    file->normalHandles_ = 1;
  }
  reg.files[{st.st_dev, st.st_ino}] = file;
  *out = std::move(file);
  return 0;
}

void FileEnv::Retain(const std::shared_ptr<FileEnv>& file) {
  std::lock_guard<std::mutex> lock(file->mu_);
  ++file->transactions_;
}

void FileEnv::Release(std::shared_ptr<FileEnv>& file, OpenMode mode) {
  if (!file) return;
  Registry& reg = TheRegistry();
  RegistryLock regLock(reg);
  bool last;
  {
    std::lock_guard<std::mutex> lock(file->mu_);
    if (mode == OpenMode::kExclusive) {
      file->exclusive_ = false;
    } else if (mode == OpenMode::kTransaction) {
      --file->transactions_;
    } else {
      --file->normalHandles_;
    }
    last = !file->exclusive_ && file->normalHandles_ == 0 && file->transactions_ == 0 &&
           !file->poisoned_;
  }
  if (last) {
    auto it = reg.files.find({file->dev_, file->ino_});
    if (it != reg.files.end() && it->second == file) reg.files.erase(it);
  }
  file.reset();
}

int FileEnv::OpenEnv(const std::string& path, OpenMode mode) {
  path_ = path;
  lockFd_ = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (lockFd_ < 0 && (errno == EACCES || errno == EROFS)) {
    readOnlyMedium_ = true;
    lockFd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (lockFd_ < 0) return StatusFromOpenErrno(errno);
  if (int status = StatusOfMetaPages(lockFd_)) return status;
  locks_ = std::make_unique<RecordLocks>(lockFd_);
  bool exclusive = mode == OpenMode::kExclusive;
  if (exclusive && readOnlyMedium_) return BTR_STATUS_ACCESS_DENIED;
  if (!OfdLock(lockFd_, exclusive ? F_WRLCK : F_RDLCK)) {
    return exclusive ? BTR_STATUS_INCOMPATIBLE_MODE : BTR_STATUS_FILE_IN_USE;
  }
  // A reader that cannot write the lock file reads without it, kept apart from writers.
  bool lockless = false;
  if (int err = PrepareLockFile(path, lockFd_)) {
    if (!CannotWrite(err)) return StatusFromError(err);
    if (exclusive) return BTR_STATUS_ACCESS_DENIED;
    readOnlyMedium_ = lockless = true;
  }
  if (int status = lockless ? OpenLockless(lockFd_) : readOnlyMedium_ ? 0 : OpenWriter(lockFd_)) {
    return status;
  }
  struct stat st {};
  size_t map = InitialMapSize();
  if (fstat(lockFd_, &st) == 0) map = std::max(map, size_t(st.st_size) * 2);
  CheckMdb(mdb_env_create(&env_));
  CheckMdb(mdb_env_set_maxdbs(env_, kMaxDbs));
  CheckMdb(mdb_env_set_maxreaders(env_, kMaxReaders));
  CheckMdb(mdb_env_set_mapsize(env_, map));
  CheckMdb(mdb_env_set_userctx(env_, &pages_));
  GuardAssertions(env_);
  unsigned flags = kEnvFlags | (readOnlyMedium_ ? MDB_RDONLY : 0) | (lockless ? MDB_NOLOCK : 0);
  const size_t memory = size_t(sysconf(_SC_PHYS_PAGES)) * size_t(sysconf(_SC_PAGESIZE));
  if (size_t(st.st_size) * kReadaheadMemoryShare <= memory) flags &= ~unsigned(MDB_NORDAHEAD);
  int rc = mdb_env_open(env_, path.c_str(), flags, 0644);
  if (rc != 0) return StatusFromError(rc);
  map_.Watch(env_);
  int dead = 0;
  mdb_reader_check(env_, &dead);
  lastSync_ = std::chrono::steady_clock::now();
  char* real = realpath(path.c_str(), nullptr);
  canonicalPath_ = real ? real : path;
  free(real);
  if (int status = LoadMeta()) return status;
  // A pending commit of the first format is left as it is: only its reader, the check,
  // opens such a file.
  return readOnlyMedium_ || format_ == kFirstFormat ? 0 : RecoverPendingCommits(*this);
}

int FileEnv::CoveringKey(const FileSpec& spec) {
  for (size_t k = 0; k < spec.keys.size(); ++k) {
    if (!(spec.keys[k].flags & (BTR_KEY_NULL | BTR_KEY_NULL_ANY_SEGMENT))) return int(k);
  }
  return -1;
}

int FileEnv::LoadMeta() {
  ScopedTxn scoped;
  CheckMdb(BeginRead(env_, scoped.out(), [&] { AdoptAlone(env_); }));
  MDB_txn* txn = scoped.get();
  int status = BTR_STATUS_NOT_A_RECORD_FILE;
  MDB_val v;
  format_ = 0;
  if (mdb_dbi_open(txn, "meta", 0, &meta_) == 0 && GetMeta(txn, meta_, "format", &v) &&
      v.mv_size == 4) {
    format_ = LoadLe32(static_cast<uint8_t*>(v.mv_data));
  }
  const bool first = format_ == kFirstFormat && firstFormatAllowed_;
  if ((format_ == kFormatVersion || first) && GetMeta(txn, meta_, "spec", &v) &&
      ParseCreateRequest({static_cast<uint8_t*>(v.mv_data), v.mv_size}, &spec_) == 0 &&
      GetMeta(txn, meta_, "chunk", &v) && v.mv_size == 4) {
    chunkSize_ = LoadLe32(static_cast<uint8_t*>(v.mv_data));
    if (GetMeta(txn, meta_, "slots", &v) && v.mv_size == 4) {
      slots_ = LoadLe32(static_cast<uint8_t*>(v.mv_data));
    }
    countsInMeta_ = GetMeta(txn, meta_, "count", &v);
    MDB_stat st;
    CheckMdb(mdb_env_stat(env_, &st));
    pageRoom_ = PageRoomFor(st.ms_psize);
    if (first || (slots_ != 0 && slots_ <= kMaxSlotsPerPage)) status = 0;
    if (GetMeta(txn, meta_, "owner", &v)) {
      if (!DecodeOwner({static_cast<uint8_t*>(v.mv_data), v.mv_size}, &owner_)) {
        status = BTR_STATUS_NOT_A_RECORD_FILE;
      }
    }
  }
  if (status == 0 && first &&
      (chunkSize_ == 0 || mdb_dbi_open(txn, "records", MDB_INTEGERKEY, &records_) ||
       mdb_dbi_open(txn, "var", MDB_INTEGERKEY, &var_))) {
    status = BTR_STATUS_NOT_A_RECORD_FILE;
  }
  if (status == 0 && !first &&
      (chunkSize_ == 0 || mdb_dbi_open(txn, "pages", MDB_INTEGERKEY, &records_) ||
       mdb_dbi_open(txn, "over", MDB_INTEGERKEY, &over_) ||
       mdb_dbi_open(txn, "var", MDB_INTEGERKEY, &var_))) {
    status = BTR_STATUS_NOT_A_RECORD_FILE;
  }
  keyDbIds_.clear();
  for (const Key& key : spec_.keys) keyDbIds_.push_back(key.number);
  if (status == 0 && GetMeta(txn, meta_, "keymap", &v)) {
    const auto* p = static_cast<const uint8_t*>(v.mv_data);
    std::vector<uint8_t> numbers;
    if (v.mv_size == 2 * spec_.keys.size()) {
      for (size_t i = 0; i < spec_.keys.size(); ++i) {
        numbers.push_back(p[2 * i]);
        keyDbIds_[i] = p[2 * i + 1];
      }
    }
    if (numbers.size() != spec_.keys.size() || ApplyKeyNumbers(numbers, &spec_) != 0) {
      status = BTR_STATUS_NOT_A_RECORD_FILE;
    }
  }
  countKey_ = CoveringKey(spec_);
  keys_.clear();
  for (size_t i = 0; status == 0 && i < spec_.keys.size(); ++i) {
    MDB_dbi dbi;
    if (mdb_dbi_open(txn, KeyDbName(keyDbIds_[i]).c_str(), 0, &dbi) != 0) {
      status = BTR_STATUS_NOT_A_RECORD_FILE;
    }
    keys_.push_back(dbi);
  }
  if (status == 0) CheckMdb(scoped.Commit());  // keeps the database handles
  return status;
}

int FileEnv::Create(const std::string& path, const FileSpec& spec, bool replace) {
  if (path.empty() || !LockNameFits(path)) return BTR_STATUS_INVALID_FILE_NAME;
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (!replace || !S_ISREG(st.st_mode)) return BTR_STATUS_FILE_EXISTS;
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return StatusFromOpenErrno(errno);
    // Only our own files are replaced; anything else at that path is left alone.
    bool ours = LooksLikeLmdb(fd);
    bool free = ours && OfdLock(fd, F_WRLCK);
    close(fd);
    if (!ours) return BTR_STATUS_FILE_EXISTS;
    Registry& reg = TheRegistry();
    RegistryLock regLock(reg);
    if (!free || reg.files.count({st.st_dev, st.st_ino})) return BTR_STATUS_FILE_IN_USE;
    // Create carries no owner name, so a protected file is never replaced; one whose
    // owner record cannot be read is not known to be unprotected.
    std::string ownerRecord;
    bool owned;
    if (!PeekMeta(path, "owner", &ownerRecord, &owned)) return BTR_STATUS_NOT_A_RECORD_FILE;
    if (owned) return BTR_STATUS_INVALID_OWNER;
  } else if (errno != ENOENT) {
    return StatusFromOpenErrno(errno);
  }
  std::string tmp = TempName(path);
  int rc = CreateAt(tmp, spec);
  if (rc == 0 && rename(tmp.c_str(), path.c_str()) != 0) rc = errno;
  if (rc != 0) {
    unlink(tmp.c_str());
    if (rc == ENOENT || rc == ENOTDIR) return BTR_STATUS_CREATE_IO;
    int status = StatusFromError(rc);
    return status == BTR_STATUS_IO_ERROR ? BTR_STATUS_CREATE_IO : status;
  }
  SyncDirectoryOf(path);
  return 0;
}

int FileEnv::Write(const WriteBody& body, bool durable) {
  if (readOnlyMedium_) return BTR_STATUS_ACCESS_DENIED;
  if (int status = damaged_.load(std::memory_order_acquire)) return status;
  for (;;) {
    std::shared_lock<std::shared_mutex> lock(remap_);
    ScopedTxn scoped;  // aborted on every way out but the commit
    int rc = mdb_txn_begin(env_, nullptr, 0, scoped.out());
    if (rc == MDB_MAP_RESIZED) {
      lock.unlock();
      Grow(true);
      continue;
    }
    CheckMdb(rc);
    MDB_txn* txn = scoped.get();
    int status;
    try {
      status = body(txn);
    } catch (const MdbFailure& f) {
      if (f.rc != MDB_MAP_FULL) throw;
      scoped.Abort();
      lock.unlock();
      Grow(false);
      continue;
    } catch (const DamagedPages&) {
      MarkDamaged();  // the transaction is aborted: LMDB has changed nothing
      return BTR_STATUS_IO_ERROR;
    } catch (const MemoryFault&) {
      // A fault inside an LMDB write call (or in what it calls) may leave the transaction
      // naming cursors on the abandoned stack, which an abort would free: the transaction
      // is given up instead (Poison).
      scoped.Leak();
      Poison();
      throw;
    }
    if (status != 0) return status;
    try {
      rc = scoped.Commit();
    } catch (const MemoryFault&) {
      Poison();
      throw;
    }
    if (rc == EIO && DiskFull()) rc = ENOSPC;  // LMDB's word for a short write
    if (rc == MDB_MAP_FULL) {
      lock.unlock();
      Grow(false);
      continue;
    }
    CheckMdb(rc);
    lock.unlock();
    AfterCommit(durable);
    return 0;
  }
}

void FileEnv::AfterCommit(bool durable) {
  dirty_ = true;
  auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!durable && now - lastSync_ < kSyncInterval) return;
    lastSync_ = now;
  }
  dirty_ = false;
  mdb_env_sync(env_, 1);
}

void FileEnv::Grow(bool adoptOnly) {
  std::unique_lock<std::shared_mutex> lock(remap_);
  {
    std::lock_guard<std::mutex> guard(mu_);
    for (Snapshot* snap : snapshots_) {
      if (snap->live) mdb_txn_reset(snap->txn);
      snap->live = false;
      snap->pin = {};
      snap->ahead = {};
    }
  }
  MDB_envinfo info;
  CheckMdb(mdb_env_info(env_, &info));
  map_.Forget();  // LMDB maps the file anew
  int rc = mdb_env_set_mapsize(env_, adoptOnly ? 0 : info.me_mapsize * 2);
  map_.Watch(env_);
  CheckMdb(rc);
}

void FileEnv::Refresh(Snapshot& snap, std::shared_lock<std::shared_mutex>& lock) {
  for (;;) {
    if (snap.live) {
      MDB_envinfo info;
      CheckMdb(mdb_env_info(env_, &info));
      if (snap.txnid == info.me_last_txnid) return;
      mdb_txn_reset(snap.txn);
      snap.live = false;
    }
    int rc;
    if (!snap.txn) {
      rc = mdb_txn_begin(env_, nullptr, MDB_RDONLY, &snap.txn);
      if (rc != 0) snap.txn = nullptr;
    } else {
      rc = mdb_txn_renew(snap.txn);
    }
    if (rc == MDB_MAP_RESIZED) {
      lock.unlock();
      Grow(true);
      lock.lock();
      continue;
    }
    CheckMdb(rc);
    snap.live = true;
    snap.txnid = mdb_txn_id(snap.txn);
    ++snap.epoch;  // the cursors are renewed when next used (Snapshot::Cursor)
    return;
  }
}

MDB_cursor* Snapshot::Cursor(Slot& slot, MDB_dbi dbi) {
  if (!slot.cursor) {
    CheckMdb(mdb_cursor_open(txn, dbi, &slot.cursor));
  } else if (slot.epoch != epoch) {
    CheckMdb(mdb_cursor_renew(txn, slot.cursor));
  }
  slot.epoch = epoch;
  return slot.cursor;
}

void FileEnv::Park(Snapshot& snap) {
  if (snap.live) mdb_txn_reset(snap.txn);
  snap.live = false;
}

void FileEnv::Register(Snapshot* snap) {
  std::lock_guard<std::mutex> lock(mu_);
  snapshots_.push_back(snap);
}

void FileEnv::Unregister(Snapshot* snap) {
  std::shared_lock<std::shared_mutex> remap(remap_);
  {
    std::lock_guard<std::mutex> lock(mu_);
    snapshots_.erase(std::remove(snapshots_.begin(), snapshots_.end(), snap), snapshots_.end());
  }
  if (snap->records.cursor) mdb_cursor_close(snap->records.cursor);
  for (Snapshot::Slot& slot : snap->keys) {
    if (slot.cursor) mdb_cursor_close(slot.cursor);
  }
  if (snap->txn) mdb_txn_abort(snap->txn);
  *snap = Snapshot{};
}

OwnerInfo FileEnv::owner() {
  std::lock_guard<std::mutex> lock(mu_);
  return owner_;
}

int FileEnv::SetOwner(const OwnerInfo& owner) {
  int status = Write([&](MDB_txn* txn) {
    MDB_val key{5, const_cast<char*>("owner")};
    if (!owner.set) {
      int rc = CheckedDel(txn, meta_, &key, nullptr);
      if (rc != MDB_NOTFOUND) CheckMdb(rc);
      return 0;
    }
    std::string value = EncodeOwner(owner);
    PutMeta(txn, meta_, "owner", value.data(), value.size());
    return 0;
  });
  if (status == 0) {
    std::lock_guard<std::mutex> lock(mu_);
    owner_ = owner;
  }
  return status;
}

int FileEnv::LockForTransaction(const ClientKey& client) {
  std::lock_guard<std::mutex> lock(mu_);
  if (txnHeld_) return txnOwner_ == client ? 0 : int(BTR_STATUS_FILE_IN_USE);
  if (readOnlyMedium_) return BTR_STATUS_ACCESS_DENIED;
  if (!OfdLock(lockFd_, F_WRLCK, kTxnLockOffset)) return BTR_STATUS_FILE_IN_USE;
  txnHeld_ = true;
  txnOwner_ = client;
  // From now on other processes take no lasting record lock (locks.h).
  locks_->NoteForeignLocks();
  return 0;
}

void FileEnv::UnlockTransaction() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!txnHeld_) return;
  locks_->ForgetForeignLocks();
  OfdLock(lockFd_, F_UNLCK, kTxnLockOffset);
  txnHeld_ = false;
}

bool FileEnv::TransactionOfOther(const ClientKey& client) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (txnHeld_) return !(txnOwner_ == client);
  }
  return OfdLockedElsewhere(lockFd_, kTxnLockOffset);
}

int FileEnv::HeldByOther(MDB_txn* txn, const ClientKey& client) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (txnHeld_) return txnOwner_ == client ? 0 : int(BTR_STATUS_FILE_IN_USE);
  }
  // Another process marks the file in the same LMDB commit that its transaction's
  // first change makes; the mark counts while that process holds the lock byte. A mark
  // without a holder was left by a process that died, perhaps inside its commit: its
  // pending changes are finished or dropped before this write, which would otherwise
  // build on half a transaction and be overwritten by the next recovery.
  MDB_val v;
  if (!GetMeta(txn, meta_, "txnlock", &v)) return 0;
  if (OfdLockedElsewhere(lockFd_, kTxnLockOffset)) return BTR_STATUS_FILE_IN_USE;
  return RepairIfAbandoned(txn);
}

int FileEnv::RepairIfAbandoned(MDB_txn* txn) {
  MDB_val v;
  if (readOnlyMedium_ || !GetMeta(txn, meta_, "txnlock", &v)) return 0;
  if (OfdLockedElsewhere(lockFd_, kTxnLockOffset)) return 0;
  int status = RepairAfterDeadHolder(*this, txn);
  SetRecoveryStatus(status);
  return status;
}

bool FileEnv::DiskFull() const {
  struct statvfs vfs;
  return fstatvfs(lockFd_, &vfs) == 0 && uint64_t(vfs.f_bavail) * vfs.f_frsize < kNearlyFull;
}

void FileEnv::Poison() {
  std::lock_guard<std::mutex> lock(mu_);
  poisoned_ = true;
  damaged_.store(BTR_STATUS_IO_ERROR, std::memory_order_release);
}

int FileEnv::RetryRecovery() {
  RecoverPendingCommits(*this);
  return recovery_.load(std::memory_order_acquire);
}

void FileEnv::WriteTxnLock(MDB_txn* txn, bool held) {
  if (held) {
    uint8_t pid[4];
    StoreLe32(pid, uint32_t(getpid()));
    PutMeta(txn, meta_, "txnlock", pid, sizeof pid);
  } else {
    DeleteMeta(txn, meta_, "txnlock");
  }
}

bool FileEnv::PeekMeta(const std::string& path, const std::string& key, std::string* value,
                       bool* present) {
  *present = false;
  value->clear();
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  std::shared_ptr<FileEnv> open;
  {
    Registry& reg = TheRegistry();
    RegistryLock regLock(reg);
    auto it = reg.files.find({st.st_dev, st.st_ino});
    if (it != reg.files.end()) open = it->second;
  }
  // A damaged file that faults is one whose decision cannot be read.
  try {
    if (open) return open->ReadMeta(key, value, present);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // Without a lock file it may write, this process would read unregistered.
    int status = StatusOfMetaPages(fd);
    if (status == 0 && PrepareLockFile(path, fd) != 0) status = BTR_STATUS_ACCESS_DENIED;
    close(fd);
    if (status != 0) return false;
    ScopedEnv scoped;
    if (mdb_env_create(&scoped.env) != 0) return false;
    MDB_env* env = scoped.env;
    mdb_env_set_maxdbs(env, kMaxDbs);
    mdb_env_set_maxreaders(env, kMaxReaders);
    GuardAssertions(env);
    if (mdb_env_open(env, path.c_str(), kEnvFlags | MDB_RDONLY, 0644) != 0) return false;
    WatchedMap map;
    map.Watch(env);
    ScopedTxn txn;
    MDB_dbi meta = 0;
    return BeginRead(env, txn.out(), [&] { AdoptAlone(env); }) == 0 &&
           mdb_dbi_open(txn.get(), "meta", 0, &meta) == 0 &&
           LookUp(txn.get(), meta, key, value, present);
  } catch (const MemoryFault& f) {
    FaultHandled();
    MarkDamagedAt(f.address, BTR_STATUS_IO_ERROR);
    return false;
  }
}

bool FileEnv::ReadMeta(const std::string& key, std::string* value, bool* present) {
  if (damaged_.load(std::memory_order_acquire)) return false;
  std::shared_lock<std::shared_mutex> lock(remap_);
  ScopedTxn txn;
  int rc = BeginRead(env_, txn.out(), [&] {
    lock.unlock();
    Grow(true);
    lock.lock();
  });
  return rc == 0 && LookUp(txn.get(), meta_, key, value, present);
}

void FileEnv::ForgetAfterFork() {
  if (lockFd_ >= 0) close(lockFd_);
  lockFd_ = -1;
  env_ = nullptr;  // the parent's: never closed here
}

int FileEnv::BeginAlone() {
  std::lock_guard<std::mutex> lock(mu_);
  if (normalHandles_ + (exclusive_ ? 1 : 0) != 1 || transactions_ > 0 || txnHeld_) {
    return BTR_STATUS_FILE_IN_USE;
  }
  if (!exclusive_) {
    if (!OfdLock(lockFd_, F_WRLCK)) return BTR_STATUS_FILE_IN_USE;
    aloneLocked_ = true;
  }
  alone_ = true;
  return 0;
}

void FileEnv::EndAlone() {
  std::lock_guard<std::mutex> lock(mu_);
  if (aloneLocked_) OfdLock(lockFd_, F_RDLCK);
  aloneLocked_ = false;
  alone_ = false;
}

int FileEnv::ReloadMeta() {
  spec_ = FileSpec{};
  return LoadMeta();
}

bool FileEnv::soleHandle() {
  std::lock_guard<std::mutex> lock(mu_);
  if (normalHandles_ + (exclusive_ ? 1 : 0) != 1) return false;
  if (exclusive_) return true;
  // Our shared lock converts to an exclusive one only when no other process holds it.
  if (!OfdLock(lockFd_, F_WRLCK)) return false;
  OfdLock(lockFd_, F_RDLCK);
  return true;
}

}  // namespace wbtrv
