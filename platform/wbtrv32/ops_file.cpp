// File-level operations: Open, Close, Create, Stat, Version, the owner name, and the
// Reset and Stop that release a client's or the process's handles.
#include <string>

#include "platform/wbtrv32/bytes.h"
#include "platform/wbtrv32/navigate.h"
#include "platform/wbtrv32/owner.h"

namespace wbtrv {
namespace {

constexpr uint16_t kVersionMajor = 1;
constexpr uint16_t kVersionMinor = 0;
constexpr uint8_t kPlatform = 'L';
constexpr uint32_t kVersionReply = 5;

// The path in the key buffer: up to its first zero, without trailing blanks.
std::string PathOf(const Request& r) {
  std::string_view raw = OwnerName(r.key, r.keyCap);
  while (!raw.empty() && raw.back() == ' ') raw.remove_suffix(1);
  return std::string(raw);
}

int CloseHandles(const std::vector<uint32_t>& ids) {
  for (uint32_t id : ids) {
    HandleLease lease;
    // An id whose handle has gone since the list was made gives no lease and is passed over.
    if (HandleTable::Get().LeaseById(id, &lease)) HandleTable::Get().Close(lease);
  }
  return 0;
}

// What Open may do with a file that has an owner name, given the name offered.
int OwnerAccess(const OwnerInfo& owner, std::string_view offered, Handle* h) {
  if (!owner.set) return 0;
  if (!offered.empty() && OwnerMatches(owner, offered)) return 0;
  bool readable = owner.mode == kOwnerReadOnly || owner.mode == kOwnerReadOnlyCrypt;
  // A wrong name is refused even where offering none would do: in a read-only mode an empty name
  // opens the file for reading, a wrong one gets the invalid owner status.
  if (!offered.empty() || !readable) return BTR_STATUS_INVALID_OWNER;
  h->readOnly = true;
  h->ownerRights = false;
  return 0;
}

}  // namespace

int OpOpen(Request& r) {
  if (!r.posBlock) return BTR_STATUS_INVALID_OPERATION;
  OpenMode mode;
  bool readOnly = false;
  switch (r.keyNum) {
    case BTR_MODE_NORMAL:
    case BTR_MODE_ACCELERATED:
    case BTR_MODE_VERIFY:
      mode = OpenMode::kNormal;
      break;
    case BTR_MODE_READ_ONLY:
      mode = OpenMode::kNormal;
      readOnly = true;
      break;
    case BTR_MODE_EXCLUSIVE:
      mode = OpenMode::kExclusive;
      break;
    default:
      return BTR_STATUS_INVALID_OPERATION;
  }
  std::string path = PathOf(r);
  if (path.empty()) return BTR_STATUS_INVALID_FILE_NAME;
  auto h = std::make_unique<Handle>();
  h->client = r.client;
  h->mode = mode;
  h->readOnly = readOnly;
  // From here on the handle holds the file, and each later failure status must give it back with
  // Release in the same mode.
  if (int status = FileEnv::Acquire(path, mode, &h->file)) return status;
  const OwnerInfo owner = h->file->owner();
  int status = OwnerAccess(owner, OwnerName(r.data, r.dataCap), h.get());
  // Settled before the owner name may be stored again below, since that writes to the file.
  if (status == 0 && h->file->readOnlyMedium()) h->readOnly = true;
  if (status == 0 && owner.legacy && h->ownerRights && !h->readOnly) {
    // The name was just proven: store it in the current form while it is at hand. A
    // failure leaves the legacy form, which stays valid; the next such Open tries again.
    try {
      h->file->SetOwner(MakeOwner(OwnerName(r.data, r.dataCap), owner.mode));
    } catch (const MdbFailure&) {
    }
  }
  if (status != 0) {
    FileEnv::Release(h->file, mode);
    return status;
  }
  // The snapshot is registered before the table makes the handle known to others; if the table
  // refuses it, both the registration and the hold on the file are undone, in reverse order.
  h->file->Register(&h->snap);
  status = HandleTable::Get().Open(h, r.posBlock);
  if (status != 0) {
    h->file->Unregister(&h->snap);
    FileEnv::Release(h->file, mode);
  }
  return status;
}

int OpClose(Request&, HandleLease& lease) {
  HandleTable::Get().Close(lease);
  return 0;
}

int OpCreate(Request& r) {
  bool replace;
  if (r.keyNum == 0) {
    replace = true;
  } else if (r.keyNum == -1) {
    replace = false;
  } else {
    return BTR_STATUS_INVALID_OPERATION;
  }
  std::string path = PathOf(r);
  if (path.empty()) return BTR_STATUS_INVALID_FILE_NAME;
  FileSpec spec;
  // The whole request is parsed before Create runs, so a malformed one cannot replace an existing
  // file.
  if (int status = ParseCreateRequest({r.data, r.dataCap}, &spec)) return status;
  return FileEnv::Create(path, spec, replace);
}

int OpStat(Request& r, Handle& h) {
  const FileEnv& file = *h.file;
  const FileSpec& spec = file.spec();
  ClientView view = ViewFor(h);
  ReadScope scope(*h.file, h.snap);
  // Inside a transaction that has loaded its own state, the counts come from there and so include
  // the client's changes; otherwise they are read from the snapshot.
  FileState state = view.ws && view.ws->stateLoaded ? view.ws->state : ReadState(h.snap.txn, file);
  std::vector<uint32_t> unique(spec.keys.size());
  for (size_t k = 0; k < spec.keys.size(); ++k) {
    // A key with duplicates has an entry for each record, so counting entries would not give its
    // distinct values: A, A, B are three entries but two values. In a unique key both numbers
    // agree, and the entries are counted.
    unique[k] = spec.keys[k].duplicates() ? state.distinct[k]
                                          : uint32_t(KeyEntries(h, k, view.ws).Count());
  }
  size_t records = RecordEntries(h, view.ws).Count();
  size_t full = EncodeStat(spec, uint32_t(records), unique, {r.data, r.dataCap});
  // The encoded length may exceed the buffer: with 100 bytes to give and room for 60, the caller
  // is told 60 and gets the buffer length status.
  r.ReturnData(uint32_t(std::min<size_t>(full, r.dataCap)));
  return full > r.dataCap ? BTR_STATUS_DATA_BUFFER_LENGTH : 0;
}

int OpVersion(Request& r) {
  if (r.dataCap < kVersionReply) return BTR_STATUS_DATA_BUFFER_LENGTH;
  StoreLe16(r.data, kVersionMajor);
  StoreLe16(r.data + 2, kVersionMinor);
  r.data[4] = kPlatform;
  r.ReturnData(kVersionReply);
  return 0;
}

int OpSetOwner(Request& r, Handle& h) {
  if (h.readOnly) return BTR_STATUS_ACCESS_DENIED;
  std::string_view name = OwnerName(r.data, r.dataCap);
  std::string_view again = OwnerName(r.key, r.keyCap);
  // The name must arrive twice, in the data buffer and in the key buffer, and both must agree, so
  // a mistyped name is not set.
  if (name.empty() || name.size() > BTR_OWNER_NAME_MAX || name != again) {
    return BTR_STATUS_INVALID_OWNER;
  }
  // Checked before the cast to uint8_t below, which would cut 257 down to 1.
  if (r.keyNum < kOwnerNoAccess || r.keyNum > kOwnerReadOnlyCrypt) {
    return BTR_STATUS_INVALID_OPERATION;
  }
  if (h.file->owner().set) return BTR_STATUS_OWNER_ALREADY_SET;
  // What a handle may do was decided by OwnerAccess when it was opened, so the owner changes only
  // while no other handle holds an older decision.
  if (!h.file->soleHandle()) return BTR_STATUS_FILE_IN_USE;
  return h.file->SetOwner(MakeOwner(name, uint8_t(r.keyNum)));
}

int OpClearOwner(Request&, Handle& h) {
  // Clearing a name that is not set succeeds, even for a read-only handle.
  if (!h.file->owner().set) return 0;
  // A handle opened without the name has no owner rights and cannot remove it.
  if (!h.ownerRights || h.readOnly) return BTR_STATUS_INVALID_OWNER;
  if (!h.file->soleHandle()) return BTR_STATUS_FILE_IN_USE;
  return h.file->SetOwner(OwnerInfo{});
}

int OpReset(Request& r) {
  // The transaction goes first, so no changes of the client are pending when its handles close.
  // Forget comes last, as the list of handles to close is read from the client table.
  Transactions::Get().Abort(r.client);
  CloseHandles(ClientTable::Get().HandlesOf(r.client));
  ClientTable::Get().Forget(r.client);
  return 0;
}

int OpStop(Request&) {
  // The same order as in OpReset, for all clients at once.
  Transactions::Get().AbortAll();
  CloseHandles(HandleTable::Get().OpenIds());
  ClientTable::Get().ForgetAll();
  return 0;
}

}  // namespace wbtrv
