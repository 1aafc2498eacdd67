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

// Record locks (lock_ops.cpp). LockAfterRead takes the lock a read's bias asks for on
// the record it made current (84 when another handle holds it); CheckWriteLock refuses
// an Update or Delete of a record another handle locked (84); AfterWriteLocks lets go
// of the locks a write ends; ReleaseLocks drops all of the handle's.
int LockAfterRead(Request& r, Handle& h);
// The same for an extended operation (36-39) on the records of its reply, in reply
// order: a single-record bias locks the last one, a multiple-record bias each one; 84
// at the first another handle holds (the reply and the locks taken before it stay).
int LockReplied(Request& r, Handle& h, const std::vector<uint32_t>& positions);
int CheckWriteLock(const Handle& h);
void AfterWriteLocks(Handle& h, uint32_t pos, bool deleted);
void ReleaseLocks(Handle& h);
int OpUnlock(Request& r, Handle& h);

}  // namespace wbtrv
