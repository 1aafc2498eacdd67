// One call of an entry point, with its buffers made safe: data and key are null
// exactly when their capacity is 0, and nothing is ever read or written beyond the
// capacities the caller gave.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/wbtrv32/clients.h"

namespace wbtrv {

struct Request {
  int op = 0;      // operation code without lock bias and Get Key offset
  int bias = 0;    // 0, 100, 200, 300 or 400
  bool keyOnly = false;     // Get Key (+50): position and key, no data
  bool concurrent = false;  // Begin Transaction +1000
  uint8_t* posBlock = nullptr;
  uint8_t* data = nullptr;
  uint32_t dataCap = 0;
  uint32_t dataOut = 0;      // bytes returned, written back when reportLength is set
  bool reportLength = false;
  uint8_t* key = nullptr;
  uint32_t keyCap = 0;
  int keyNum = 0;
  ClientKey client;

  void ReturnData(uint32_t n) {
    dataOut = n;
    reportLength = true;
  }
};

// Operations that need no open file.
int OpOpen(Request& r);
int OpCreate(Request& r);
int OpVersion(Request& r);
int OpStop(Request& r);
int OpReset(Request& r);

struct Handle;
class HandleLease;

// Operations on an open file, with its handle leased.
int OpClose(Request& r, HandleLease& lease);
int OpStat(Request& r, Handle& h);
int OpSetOwner(Request& r, Handle& h);
int OpClearOwner(Request& r, Handle& h);
int OpInsert(Request& r, Handle& h);
int OpUpdate(Request& r, Handle& h);
int OpDelete(Request& r, Handle& h);
int OpGetKeyed(Request& r, Handle& h);  // 5 and 8..13
int OpGetNextPrev(Request& r, Handle& h);
int OpStep(Request& r, Handle& h);
int OpGetPosition(Request& r, Handle& h);
int OpGetDirect(Request& r, Handle& h);
int OpGetByPercentage(Request& r, Handle& h);
int OpFindPercentage(Request& r, Handle& h);
int OpCreateIndex(Request& r, Handle& h);  // 31
int OpDropIndex(Request& r, Handle& h);    // 32

// Record locks (lock_ops.cpp).
//
// A read that may carry a lock bias: runs and appends to *positions the records its
// bias would lock, in reply order (positions is null for a read without a bias).
using LockableRead = int (*)(Request& r, Handle& h, std::vector<uint32_t>* positions);
// Runs read; with a lock bias, locks the records it landed on (a single-record bias the
// last one, and moves the handle's single lock there; a multiple-record bias each one)
// and runs it again under the locks, from the same request and currency, so that it
// returns the records as they are while locked, or the status of a record that went.
// When the second run lands on other records, the locks it took are let go and it
// tries again there (84 after a few such rounds). 84 at the first record another handle
// holds: the reply stays, with the records before it locked. 85 while a transaction of
// another client holds the file (waited for with a waiting bias), as its End would
// change the records whatever their locks. dataInput is how many
// bytes of the data buffer the read takes as input.
int LockedRead(Request& r, Handle& h, size_t dataInput, LockableRead read);
// For a get or step: its position when status says it made a record current (nothing
// when positions is null).
int PositionedRecord(const Handle& h, int status, std::vector<uint32_t>* positions);

// The lock an Update or Delete holds on the handle's current record for the length of
// its write (unless the handle holds one already), so that a locked read either waits
// for the write to be committed or the write answers 84. A write into a transaction
// that holds the file already takes none: locked reads of others answer 85 until End
// (locks.h).
class WriteLock {
 public:
  WriteLock() = default;
  ~WriteLock();
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;
  // 84 when another handle holds the record.
  int Take(Handle& h);
  // The same answer for a write into the client's transaction that holds the file,
  // without a lock.
  int Check(Handle& h);

 private:
  Handle* handle_ = nullptr;
  uint32_t pos_ = 0;
};

// AfterWriteLocks lets go of the locks a write ends; ReleaseLocks drops all of the
// handle's.
void AfterWriteLocks(Handle& h, uint32_t pos, bool deleted);
void ReleaseLocks(Handle& h);
int OpUnlock(Request& r, Handle& h);

}  // namespace wbtrv
