// Unloading the engine library (dlclose by the call layer, or the end of a process that
// linked it) takes the process's engine state with it: open transactions are aborted,
// every handle and file is closed, and the tables are freed, so that the library can be
// loaded again without leaking what the previous load held.
#include "platform/wbtrv32/clients.h"
#include "platform/wbtrv32/fault_guard.h"
#include "platform/wbtrv32/handles.h"
#include "platform/wbtrv32/request.h"
#include "platform/wbtrv32/store.h"
#include "platform/wbtrv32/txn.h"

namespace wbtrv {
namespace {

__attribute__((destructor)) void ReleaseProcessState() {
  Request stop{};
  OpStop(stop);
  Transactions::Release();
  HandleTable::Release();
  ClientTable::Release();
  ReleaseFileRegistry();
  UninstallFaultGuard();
}

}  // namespace
}  // namespace wbtrv
