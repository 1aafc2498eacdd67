// Transactions: Begin (19, 1019 + lock bias), End (20), Abort (21), per client, over any
// number of files.
//
// A transaction keeps its changes in one write set per file (overlay.h) that the
// client's own reads see through; nobody else sees them before End. The first change
// to a file holds the file for the transaction: other clients' writes to it answer 85
// until End or Abort, in this process and in others (FileEnv::LockForTransaction). No
// LMDB write transaction stays open between calls.
//
// End applies the write sets. One file: a single LMDB commit, synced. Several files, in
// the order of their absolute paths, the first being the coordinator:
//   1. every other file (participant) stores "pending:<id>" in its meta: the
//      coordinator's path and the serialized write set; synced;
//   2. the coordinator applies its write set and stores "committed:<id>" with the
//      participants' paths, in one commit; synced. This is the commit point;
//   3. every participant applies its write set and removes "pending:<id>" in one commit;
//   4. the coordinator removes "committed:<id>".
// A file opened after a crash (RecoverPendingCommits) applies a pending write set whose
// coordinator holds "committed:<id>" and drops one whose coordinator does not; a
// coordinator drops "committed:<id>" once no participant is pending. A transaction
// that reached the commit point is never reported as aborted.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <mutex>
#include <vector>

#include "platform/wbtrv32/clients.h"
#include "platform/wbtrv32/overlay.h"
#include "platform/wbtrv32/store.h"

namespace wbtrv {

class Transaction {
 public:
  explicit Transaction(const ClientKey& client) : client_(client) {}
  const ClientKey& client() const { return client_; }
  // Held by every operation of the client while it runs.
  std::mutex mu;

  // The write set of file, null when the transaction has not changed it.
  WriteSet* Find(const FileEnv* file);
  // The write set of file, holding the file for this transaction at the first change.
  // Status 85 when another client holds it.
  int Join(const std::shared_ptr<FileEnv>& file, WriteSet** out);

  int Commit();  // End
  void Abort();

 private:
  struct Part {
    std::shared_ptr<FileEnv> file;
    std::unique_ptr<WriteSet> ws;
  };
  // Applies part's write set, in the same LMDB commit adding the meta record addKey and
  // removing dropKey (when not empty), and syncs the file.
  int CommitOne(Part& part, const std::string& addKey, const std::vector<uint8_t>& addValue,
                const std::string& dropKey);
  int CommitMany(std::vector<Part*>& parts);
  void Release();

  ClientKey client_;
  std::vector<Part> parts_;
};

class Transactions {
 public:
  static Transactions& Get();
  // Frees the process's instance (the library is being unloaded; see unload.cpp).
  static void Release();
  // The client's transaction, or null. Cheap when no client has one.
  std::shared_ptr<Transaction> Of(const ClientKey& client);
  int Begin(const ClientKey& client);  // 37 when one is active
  int End(const ClientKey& client);    // 39 when none is
  int Abort(const ClientKey& client);  // 39 when none is
  void AbortAll();

 private:
  std::shared_ptr<Transaction> Take(const ClientKey& client);
  std::mutex mu_;
  std::atomic<int> active_{0};
  std::vector<std::shared_ptr<Transaction>> list_;
};

}  // namespace wbtrv
