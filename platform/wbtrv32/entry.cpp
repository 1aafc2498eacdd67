// The entry points: argument checks, decoding of the operation code, dispatch.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/wbtrv32/bytes.h"
#include "platform/wbtrv32/chunks.h"
#include "platform/wbtrv32/extended.h"
#include "platform/wbtrv32/handles.h"
#include "platform/wbtrv32/request.h"
#include "platform/wbtrv32/txn.h"
#include "platform/wbtrv32/wbtrv32.h"

#define WBTRV32_EXPORT extern "C" __attribute__((visibility("default")))

namespace wbtrv {
namespace {

constexpr int kMaxBias = 400;

// The operations that may carry a lock bias. It knows the plain get codes only, so Decode must
// strip the Get Key offset before asking.
bool TakesBias(int op) {
  return (op >= BTR_OP_GET_EQUAL && op <= BTR_OP_GET_LAST) || op == BTR_OP_BEGIN_TRANSACTION ||
         op == BTR_OP_GET_DIRECT || op == BTR_OP_STEP_NEXT ||
         (op >= BTR_OP_STEP_FIRST && op <= BTR_OP_STEP_PREVIOUS_EXTENDED) ||
         op == BTR_OP_GET_BY_PERCENTAGE;
}

// Splits the code into operation, lock bias, Get Key and concurrent transaction.
bool Decode(uint16_t code, Request* r) {
  // The hundreds are the bias and the last two digits the operation: a rest of 219 gives operation
  // 19 and bias 200. In this range only Begin Transaction is accepted.
  if (code >= BTR_OP_CONCURRENT) {
    int rest = code - BTR_OP_CONCURRENT;
    r->op = rest % 100;
    r->bias = rest - r->op;
    r->concurrent = true;
    return r->op == BTR_OP_BEGIN_TRANSACTION && r->bias <= kMaxBias;
  }
  r->op = code % 100;
  r->bias = code - r->op;
  if (r->op >= BTR_OP_GET_EQUAL + BTR_OP_GET_KEY && r->op <= BTR_OP_GET_LAST + BTR_OP_GET_KEY) {
    r->op -= BTR_OP_GET_KEY;
    r->keyOnly = true;
  }
  // The bias is a multiple of 100 by construction, so only the upper limit and the operation need
  // checking.
  return r->bias <= kMaxBias && (r->bias == 0 || TakesBias(r->op));
}

// A get or step with its lock bias (LockedRead). dataInput: the bytes of the data
// buffer it reads (Get Direct's position, Get By Percentage's fraction).
template <int (*Op)(Request&, Handle&)>
int Locked(Request& r, Handle& h, size_t dataInput = 0) {
  // Op is a template argument, so the lambda captures nothing. PositionedRecord gets Op's status
  // and the list of positions that LockedRead works with.
  return LockedRead(r, h, dataInput, [](Request& r, Handle& h, std::vector<uint32_t>* at) {
    return PositionedRecord(h, Op(r, h), at);
  });
}

// An extended operation's request is its input, up to the length it declares.
size_t ExtendedInput(const Request& r) {
  // A buffer under 2 bytes cannot hold the declared length and is not read; r.data is null when it
  // is empty. In a 500-byte buffer, a declared 40 gives 40 and a declared 600 gives 500.
  return r.dataCap < 2 ? r.dataCap : std::min<size_t>(r.dataCap, LoadLe16(r.data));
}

int OnHandleOp(Request& r, HandleLease& lease);

// Resolves the position block and client to a leased handle, then runs the operation while the
// lease is held.
int OnHandle(Request& r) {
  HandleLease lease;
  if (int status = HandleTable::Get().Lease(r.posBlock, r.client, &lease)) return status;
  // Comes before the Usable check, so a handle can be closed even when its file no longer passes
  // it.
  if (r.op == BTR_OP_CLOSE) return OpClose(r, lease);
  if (int status = lease->file->Usable()) return status;
  // Faults are caught here and not left to Call because the lease, which names the file to mark,
  // is gone once the stack has unwound that far.
  try {
    return OnHandleOp(r, lease);
  } catch (const MemoryFault& f) {
    FaultHandled();
    // The fault may have been in another file's map (a coordinator read by a repair).
    if (!MarkDamagedAt(f.address, BTR_STATUS_IO_ERROR)) lease->file->MarkDamaged();
    return BTR_STATUS_IO_ERROR;
  }
}

int OnHandleOp(Request& r, HandleLease& lease) {
  Handle& h = *lease;
  switch (r.op) {
    case BTR_OP_INSERT:
      return OpInsert(r, h);
    case BTR_OP_UPDATE:
      return OpUpdate(r, h);
    case BTR_OP_DELETE:
      return OpDelete(r, h);
    case BTR_OP_GET_EQUAL:
    case BTR_OP_GET_GREATER:
    case BTR_OP_GET_GREATER_OR_EQUAL:
    case BTR_OP_GET_LESS:
    case BTR_OP_GET_LESS_OR_EQUAL:
    case BTR_OP_GET_FIRST:
    case BTR_OP_GET_LAST:
      return Locked<OpGetKeyed>(r, h);
    case BTR_OP_GET_NEXT:
    case BTR_OP_GET_PREVIOUS:
      return Locked<OpGetNextPrev>(r, h);
    case BTR_OP_STAT:
      return OpStat(r, h);
    case BTR_OP_GET_POSITION:
      return OpGetPosition(r, h);
    case BTR_OP_GET_DIRECT:
      // Key number -2 selects the chunk form, which bypasses LockedRead.
      if (r.keyNum == -2) return OpGetDirectChunk(r, h);
      return Locked<OpGetDirect>(r, h, 4);
    case BTR_OP_GET_NEXT_EXTENDED:
    case BTR_OP_GET_PREVIOUS_EXTENDED:
    case BTR_OP_STEP_NEXT_EXTENDED:
    case BTR_OP_STEP_PREVIOUS_EXTENDED:
      // OpExtended fills the position list itself, as one call can return many records, so it
      // needs no Locked wrapper.
      return LockedRead(r, h, ExtendedInput(r), OpExtended);
    case BTR_OP_UPDATE_CHUNK:
      return OpUpdateChunk(r, h);
    case BTR_OP_STEP_FIRST:
    case BTR_OP_STEP_LAST:
    case BTR_OP_STEP_NEXT:
    case BTR_OP_STEP_PREVIOUS:
      return Locked<OpStep>(r, h);
    case BTR_OP_UNLOCK:
      return OpUnlock(r, h);
    case BTR_OP_SET_OWNER:
      return OpSetOwner(r, h);
    case BTR_OP_CLEAR_OWNER:
      return OpClearOwner(r, h);
    case BTR_OP_CREATE_INDEX:
      return OpCreateIndex(r, h);
    case BTR_OP_DROP_INDEX:
      return OpDropIndex(r, h);
    case BTR_OP_GET_BY_PERCENTAGE:
      return Locked<OpGetByPercentage>(r, h, 2);
    case BTR_OP_FIND_PERCENTAGE:
      return OpFindPercentage(r, h);
    // Dispatch sends every code it does not know to OnHandle, so an unknown operation gets this
    // status only after the lease and the Usable check have succeeded.
    default:
      return BTR_STATUS_INVALID_OPERATION;
  }
}

// The operations listed here run without leasing a handle first; transactions belong to the
// client, not to a file.
int Dispatch(Request& r) {
  switch (r.op) {
    case BTR_OP_OPEN:
      return OpOpen(r);
    case BTR_OP_CREATE:
      return OpCreate(r);
    case BTR_OP_VERSION:
      return OpVersion(r);
    case BTR_OP_STOP:
      return OpStop(r);
    case BTR_OP_RESET:
      return OpReset(r);
    case BTR_OP_BEGIN_TRANSACTION:
      return Transactions::Get().Begin(r.client);
    case BTR_OP_END_TRANSACTION:
      return Transactions::Get().End(r.client);
    case BTR_OP_ABORT_TRANSACTION:
      return Transactions::Get().Abort(r.client);
    default:
      return OnHandle(r);
  }
}

// The common body of both entry points. It turns the raw arguments into a Request and each
// exception into a status, because none may escape through the C interface.
int16_t Call(uint16_t op, void* posBlock, void* dataBuf, uint32_t* dataLen, void* keyBuf,
             uint8_t keyLen, int8_t keyNum, const void* clientId) {
  Request r;
  if (!Decode(op, &r)) return BTR_STATUS_INVALID_OPERATION;
  r.posBlock = static_cast<uint8_t*>(posBlock);
  // A missing buffer or length counts as capacity 0, and the pointer is null exactly when the
  // capacity is 0, so testing the capacity is enough. The key buffer below follows the same rule.
  r.dataCap = (dataBuf && dataLen) ? *dataLen : 0;
  r.data = r.dataCap ? static_cast<uint8_t*>(dataBuf) : nullptr;
  r.keyCap = keyBuf ? keyLen : 0;
  r.key = r.keyCap ? static_cast<uint8_t*>(keyBuf) : nullptr;
  r.keyNum = keyNum;
  r.client = ClientKey::From(clientId);
  int status;
  // Declared outside the try block so that it outlives the handlers as well as the dispatch.
  FaultGuard guard;
  try {
    status = Dispatch(r);
  } catch (const MemoryFault& f) {
    FaultHandled();
    // Reached by faults outside OnHandle's try block, such as in open or close. No lease is at
    // hand here, so only the address can identify the file.
    MarkDamagedAt(f.address, BTR_STATUS_IO_ERROR);
    status = BTR_STATUS_IO_ERROR;
  } catch (const MdbFailure& f) {
    status = StatusFromError(f.rc);
  } catch (const std::bad_alloc&) {
    status = BTR_STATUS_IO_ERROR;
  } catch (...) {
    status = BTR_STATUS_IO_ERROR;
  }
  // Runs after failures too, so an operation can report a length along with an error status.
  // Without reportLength the caller's value stays as it was.
  if (r.reportLength && dataLen) *dataLen = r.dataOut;
  return int16_t(status);
}

// The mutex guards the function and its user data as a pair, so that one is never seen with the
// other's predecessor.
struct Callback {
  std::mutex mu;
  BTR_CALLBACK_FUNC func = nullptr;
  void* userData = nullptr;
};

Callback& TheCallback() {
  // Built on first use, which C++ makes safe when several threads arrive at once.
  static Callback callback;
  return callback;
}

}  // namespace
}  // namespace wbtrv

WBTRV32_EXPORT int16_t BTRCALL(uint16_t op, void* posBlock, void* dataBuf, uint32_t* dataLen,
                               void* keyBuf, uint8_t keyLen, int8_t keyNum) {
  // The null client id goes through the same ClientKey::From as an explicit one.
  return wbtrv::Call(op, posBlock, dataBuf, dataLen, keyBuf, keyLen, keyNum, nullptr);
}

WBTRV32_EXPORT int16_t BTRCALLID(uint16_t op, void* posBlock, void* dataBuf, uint32_t* dataLen,
                                 void* keyBuf, uint8_t keyLen, int8_t keyNum, void* clientId) {
  return wbtrv::Call(op, posBlock, dataBuf, dataLen, keyBuf, keyLen, keyNum, clientId);
}

WBTRV32_EXPORT int16_t BTRCALLBACK(uint16_t action, uint16_t, BTR_CALLBACK_FUNC callback,
                                   BTR_CALLBACK_FUNC* previous, void* userData,
                                   void** previousUserData) {
  auto& cb = wbtrv::TheCallback();
  std::lock_guard<std::mutex> lock(cb.mu);
  // The old pair is handed out before the action is looked at, so it must be read before the
  // assignments below. An unknown action still reports it and leaves the registration unchanged.
  if (previous) *previous = cb.func;
  if (previousUserData) *previousUserData = cb.userData;
  if (action == BTR_CALLBACK_REGISTER) {
    cb.func = callback;
    cb.userData = userData;
  } else if (action == BTR_CALLBACK_UNREGISTER) {
    cb.func = nullptr;
    cb.userData = nullptr;
  } else {
    return BTR_STATUS_INVALID_OPERATION;
  }
  return 0;
}
