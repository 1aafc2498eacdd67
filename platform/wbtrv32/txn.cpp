#include "platform/wbtrv32/txn.h"

#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/wbtrv32/bytes.h"

namespace wbtrv {
namespace {

const char kPending[] = "pending:";
constexpr size_t kTrimAfterChanges = 10000;
const char kCommitted[] = "committed:";

Transactions* g_transactions = nullptr;

// Crash points of the commit protocol, for the crash tests: WBTRV32_CRASH_POINT=n kills
// the process at step n (1 after the first prepare, 2 after all prepares, 3 after the
// commit point, 4 after the first participant applied).
void CrashPoint(int step) {
  const char* env = std::getenv("WBTRV32_CRASH_POINT");
  if (env && std::atoi(env) == step) raise(SIGKILL);
}

std::string NewId() {
  uint8_t bytes[16];
  if (getrandom(bytes, sizeof bytes, 0) != ssize_t(sizeof bytes)) ThrowMdb(EIO);
  static const char* hex = "0123456789abcdef";
  std::string id;
  for (uint8_t b : bytes) {
    id += hex[b >> 4];
    id += hex[b & 15];
  }
  return id;
}

void PutString(std::vector<uint8_t>& out, const std::string& s) {
  uint8_t len[2];
  StoreLe16(len, uint16_t(s.size()));
  out.insert(out.end(), len, len + 2);
  out.insert(out.end(), s.begin(), s.end());
}

bool GetString(const uint8_t*& p, const uint8_t* end, std::string* s) {
  if (end - p < 2) return false;
  size_t n = LoadLe16(p);
  p += 2;
  if (size_t(end - p) < n) return false;
  s->assign(reinterpret_cast<const char*>(p), n);
  p += n;
  return true;
}

// Meta keys of the file that start with prefix.
std::vector<std::string> MetaKeys(MDB_txn* txn, MDB_dbi meta, const std::string& prefix) {
  std::vector<std::string> keys;
  ScopedCursor c(txn, meta);
  MDB_val k{prefix.size(), const_cast<char*>(prefix.data())}, v;
  for (int rc = mdb_cursor_get(c.get(), &k, &v, MDB_SET_RANGE); rc == 0;
       rc = mdb_cursor_get(c.get(), &k, &v, MDB_NEXT)) {
    std::string key(static_cast<const char*>(k.mv_data), k.mv_size);
    if (key.compare(0, prefix.size(), prefix) != 0) break;
    keys.push_back(key);
  }
  return keys;
}

bool Lower(const std::shared_ptr<FileEnv>& a, const std::shared_ptr<FileEnv>& b) {
  return a->canonicalPath() < b->canonicalPath();
}

// The client key recovery holds a file under while it repairs it.
ClientKey RecoveryClient() {
  ClientKey key;
  key.isDefault = false;
  std::memset(key.id, 0xFF, sizeof key.id);
  return key;
}

// Applies or drops one pending commit. It stays, with status 38, when its coordinator's
// decision cannot be read (a coordinator moved away, unreadable, or not ours now), and
// with 2 when it is damaged: dropping it could lose half of a committed transaction.
int RecoverPending(FileEnv& file, MDB_txn* txn, const std::string& key) {
  MDB_val v;
  if (!GetMeta(txn, file.metaDbi(), key.c_str(), &v)) return 0;
  const auto* p = static_cast<const uint8_t*>(v.mv_data);
  const uint8_t* end = p + v.mv_size;
  std::string coordinator;
  std::string id = key.substr(sizeof kPending - 1);
  WriteSet ws(file.spec());
  if (!GetString(p, end, &coordinator) ||
      !DeserializeWriteSet(p, size_t(end - p), file.spec(), &ws)) {
    return BTR_STATUS_IO_ERROR;
  }
  std::string ignored;
  bool committed = false;
  if (!FileEnv::PeekMeta(coordinator, kCommitted + id, &ignored, &committed)) {
    return BTR_STATUS_TRANSACTION_CONTROL_IO;
  }
  if (committed) ApplyWriteSet(txn, file, ws);
  DeleteMeta(txn, file.metaDbi(), key);
  return 0;
}

// A coordinator forgets a decision once no participant still waits for it.
void RecoverCommitted(FileEnv& file, MDB_txn* txn, const std::string& key) {
  MDB_val v;
  if (!GetMeta(txn, file.metaDbi(), key.c_str(), &v)) return;
  const auto* p = static_cast<const uint8_t*>(v.mv_data);
  const uint8_t* end = p + v.mv_size;
  std::string id = key.substr(sizeof kCommitted - 1);
  std::string participant, ignored;
  while (GetString(p, end, &participant)) {
    // A participant that cannot be looked at now may still wait: keep the decision.
    bool pending = false;
    if (!FileEnv::PeekMeta(participant, kPending + id, &ignored, &pending) || pending) return;
  }
  DeleteMeta(txn, file.metaDbi(), key);
}

}  // namespace

int RepairAfterDeadHolder(FileEnv& file, MDB_txn* txn) {
  int status = 0;
  for (const std::string& key : MetaKeys(txn, file.metaDbi(), kPending)) {
    int one = RecoverPending(file, txn, key);
    if (one == BTR_STATUS_IO_ERROR || status == 0) status = one;
  }
  for (const std::string& key : MetaKeys(txn, file.metaDbi(), kCommitted)) {
    RecoverCommitted(file, txn, key);
  }
  // Left by a holder that died; kept while a commit waits, so that every writer, here
  // and in other processes, tries the repair again before writing.
  if (status == 0) file.WriteTxnLock(txn, false);
  return status;
}

int RecoverPendingCommits(FileEnv& file) {
  // A live process holding the file for a transaction finishes its own commit.
  if (file.LockForTransaction(RecoveryClient()) != 0) return 0;
  struct Unlock {
    FileEnv& file;
    ~Unlock() { file.UnlockTransaction(); }
  } unlock{file};
  int status = 0;
  file.Write([&](MDB_txn* txn) {
    status = RepairAfterDeadHolder(file, txn);
    return 0;
  });
  file.SetRecoveryStatus(status);
  return status;
}

WriteSet* Transaction::Find(const FileEnv* file) {
  for (Part& part : parts_) {
    if (part.file.get() == file) return part.ws.get();
  }
  return nullptr;
}

int Transaction::Join(const std::shared_ptr<FileEnv>& file, WriteSet** out) {
  if (WriteSet* ws = Find(file.get())) {
    *out = ws;
    return 0;
  }
  if (int status = file->LockForTransaction(client_)) return status;
  int status = file->Write([&](MDB_txn* txn) {
    if (int repair = file->RepairIfAbandoned(txn)) return repair;
    file->WriteTxnLock(txn, true);
    return 0;
  });
  if (status != 0) {
    file->UnlockTransaction();
    return status;
  }
  FileEnv::Retain(file);
  parts_.push_back(Part{file, std::make_unique<WriteSet>(file->spec())});
  *out = parts_.back().ws.get();
  return 0;
}

int Transaction::CommitOne(Part& part, const std::string& addKey,
                           const std::vector<uint8_t>& addValue, const std::string& dropKey) {
  FileEnv& file = *part.file;
  return file.Write(
      [&](MDB_txn* txn) {
        ApplyWriteSet(txn, file, *part.ws);
        file.WriteTxnLock(txn, false);
        if (!addKey.empty()) PutMeta(txn, file.metaDbi(), addKey.c_str(), addValue.data(), addValue.size());
        if (!dropKey.empty()) DeleteMeta(txn, file.metaDbi(), dropKey);
        return 0;
      },
      true);
}

int Transaction::CommitMany(std::vector<Part*>& parts) {
  std::sort(parts.begin(), parts.end(),
            [](const Part* a, const Part* b) { return Lower(a->file, b->file); });
  const std::string id = NewId();
  const std::string pendingKey = kPending + id;
  Part& coordinator = *parts.front();
  size_t prepared = 1;
  auto dropPrepared = [&] {
    for (size_t i = 1; i < prepared; ++i) {
      FileEnv& file = *parts[i]->file;
      file.Write([&](MDB_txn* txn) {
        DeleteMeta(txn, file.metaDbi(), pendingKey);
        return 0;
      });
    }
  };
  for (; prepared < parts.size(); ++prepared) {
    FileEnv& file = *parts[prepared]->file;
    std::vector<uint8_t> record;
    PutString(record, coordinator.file->canonicalPath());
    std::vector<uint8_t> ws = SerializeWriteSet(*parts[prepared]->ws);
    record.insert(record.end(), ws.begin(), ws.end());
    int status = file.Write(
        [&](MDB_txn* txn) {
          PutMeta(txn, file.metaDbi(), pendingKey.c_str(), record.data(), record.size());
          return 0;
        },
        true);
    if (status != 0) {
      dropPrepared();
      return status;
    }
    if (prepared == 1) CrashPoint(1);
  }
  CrashPoint(2);
  std::vector<uint8_t> decision;
  for (size_t i = 1; i < parts.size(); ++i) PutString(decision, parts[i]->file->canonicalPath());
  if (int status = CommitOne(coordinator, kCommitted + id, decision, "")) {
    dropPrepared();
    return status;
  }
  CrashPoint(3);
  // Committed. A participant that fails to apply now keeps its pending record and is
  // completed when the file is next opened after this process ends.
  bool allApplied = true;
  for (size_t i = 1; i < parts.size(); ++i) {
    allApplied = CommitOne(*parts[i], "", {}, pendingKey) == 0 && allApplied;
    if (i == 1) CrashPoint(4);
  }
  if (allApplied) {
    FileEnv& head = *coordinator.file;
    head.Write([&](MDB_txn* txn) {
      DeleteMeta(txn, head.metaDbi(), kCommitted + id);
      return 0;
    });
  }
  return 0;
}

int Transaction::Commit() {
  std::vector<Part*> changed;
  for (Part& part : parts_) {
    if (!part.ws->empty()) changed.push_back(&part);
  }
  int status = 0;
  if (changed.size() == 1) {
    status = CommitOne(*changed.front(), "", {}, "");
  } else if (changed.size() > 1) {
    status = CommitMany(changed);
  }
  Release();
  return status;
}

void Transaction::Abort() {
  Release();
}

void Transaction::Release() {
  size_t changes = 0;
  for (Part& part : parts_) changes += part.ws->records.size();
  for (Part& part : parts_) {
    FileEnv& file = *part.file;
    // Clears the mark for other processes; End already did so in its commits.
    file.Write([&](MDB_txn* txn) {
      MDB_val v;
      if (GetMeta(txn, file.metaDbi(), "txnlock", &v)) file.WriteTxnLock(txn, false);
      return 0;
    });
    file.UnlockTransaction();
    FileEnv::Release(part.file, OpenMode::kTransaction);
  }
  parts_.clear();
  // The records' bytes leave the heap full of freed blocks: hand them back to the system.
  if (changes >= kTrimAfterChanges) malloc_trim(0);
}

Transactions& Transactions::Get() {
  // Once initialized, a function-local static costs one load per call; std::call_once
  // would go through thread-local storage on every call of every entry point.
  static const bool installed = [] {
    g_transactions = new Transactions;
    pthread_atfork(nullptr, nullptr, [] { g_transactions = new Transactions; });
    return true;
  }();
  (void)installed;
  return *g_transactions;
}

void Transactions::Release() {
  delete g_transactions;
  g_transactions = nullptr;
}

std::shared_ptr<Transaction> Transactions::Of(const ClientKey& client) {
  if (active_.load(std::memory_order_acquire) == 0) return nullptr;
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& t : list_) {
    if (t->client() == client) return t;
  }
  return nullptr;
}

int Transactions::Begin(const ClientKey& client) {
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& t : list_) {
    if (t->client() == client) return BTR_STATUS_TRANSACTION_ACTIVE;
  }
  list_.push_back(std::make_shared<Transaction>(client));
  active_.fetch_add(1, std::memory_order_release);
  return 0;
}

std::shared_ptr<Transaction> Transactions::Take(const ClientKey& client) {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto it = list_.begin(); it != list_.end(); ++it) {
    if ((*it)->client() == client) {
      std::shared_ptr<Transaction> t = *it;
      list_.erase(it);
      active_.fetch_sub(1, std::memory_order_release);
      return t;
    }
  }
  return nullptr;
}

int Transactions::End(const ClientKey& client) {
  std::shared_ptr<Transaction> t = Take(client);
  if (!t) return BTR_STATUS_TRANSACTION_ERROR;
  std::lock_guard<std::mutex> lock(t->mu);
  return t->Commit();
}

int Transactions::Abort(const ClientKey& client) {
  std::shared_ptr<Transaction> t = Take(client);
  if (!t) return BTR_STATUS_TRANSACTION_ERROR;
  std::lock_guard<std::mutex> lock(t->mu);
  t->Abort();
  return 0;
}

void Transactions::AbortAll() {
  std::vector<std::shared_ptr<Transaction>> all;
  {
    std::lock_guard<std::mutex> lock(mu_);
    all.swap(list_);
    active_.store(0, std::memory_order_release);
  }
  for (auto& t : all) {
    std::lock_guard<std::mutex> lock(t->mu);
    t->Abort();
  }
}

}  // namespace wbtrv
