// The fault guard: a memory fault (SIGSEGV, SIGBUS) that a damaged file causes during an
// engine call ends that call with a status instead of ending the process.
//
// LMDB trusts its file: a page cut off by a truncation made while the file is mapped,
// or node sizes, offsets and flags changed on disk, make it (or the engine reading what
// it returns) touch memory it must not. The guard counts a fault as the file's when the
// faulting thread is inside an engine call (FaultGuard on its stack) and the fault
// address lies in one of the engine's maps (WatchedMap) or the faulting instruction lies
// in LMDB's own code. Every other fault goes on to the handler that was installed before
// ours (the host's, a sanitizer's, or the default action), as if the guard were not
// there.
//
// How a counted fault ends the call: the signal handler, which only reads thread-local
// and atomic state, rewrites the interrupted context so that on return from the handler
// the thread calls ThrowFault as if the faulting instruction had called it; ThrowFault
// throws MemoryFault, and the exception unwinds the abandoned frames (LMDB's, then the
// engine's, which is built with -fnon-call-exceptions so that any of its loads may
// throw) and runs their destructors: locks are let go, the LMDB write transaction of the
// call is aborted (FileEnv::Write), cursors and temporary read transactions are closed.
// The entry point marks the file damaged (FileEnv::MarkDamaged) and answers 2; the file
// answers 2 until the process has closed every handle of it, which unmaps it.
//
// x86-64 Linux only; elsewhere the guard is not installed and faults end the process.
#pragma once

#include <lmdb.h>

#include <atomic>
#include <cstdint>

namespace wbtrv {

// Thrown where a counted fault happened.
struct MemoryFault {
  int signal;
  uintptr_t address;
};

// An engine call in progress on this thread: faults inside it may be counted. Nests.
class FaultGuard {
 public:
  FaultGuard();
  ~FaultGuard();
  FaultGuard(const FaultGuard&) = delete;
  FaultGuard& operator=(const FaultGuard&) = delete;
};

// The address range of an environment's map, for the guard to count faults in it, and
// the flag that MarkDamagedAt sets for it. Watch again after every change of the map
// size (LMDB maps the file anew).
class WatchedMap {
 public:
  explicit WatchedMap(std::atomic<int>* damaged = nullptr) : damaged_(damaged) {}
  ~WatchedMap() { Forget(); }
  WatchedMap(const WatchedMap&) = delete;
  WatchedMap& operator=(const WatchedMap&) = delete;
  void Watch(MDB_env* env);
  void Forget();

 private:
  std::atomic<int>* damaged_;
  int slot_ = -1;
};

// Where env maps its data file (LMDB does not say), or null when it cannot be found.
const void* MapOf(MDB_env* env);

// Whether this thread is unwinding a MemoryFault that has not been caught yet: cursors
// of write transactions are then left open (CloseCursor), since the abandoned LMDB
// frames may have left the transaction's cursor list naming cursors on their stack. Every catch of MemoryFault
// calls FaultHandled.
bool UnwindingFault();
void FaultHandled();

// Sets the damaged flag of the watched map that holds address to status; false when no
// watched map holds it.
bool MarkDamagedAt(uintptr_t address, int status);

// Makes an assertion of LMDB that fails (LMDB checks a few of its pages' invariants and
// would abort the process) end the engine call as a fault does: it throws MemoryFault
// from LMDB's assertion callback. For every environment the engine opens.
void GuardAssertions(MDB_env* env);

// Puts back the handlers the guard replaced (the library is being unloaded).
void UninstallFaultGuard();

}  // namespace wbtrv
