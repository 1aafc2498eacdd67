// The extended get and step operations: one scan that filters, extracts and fills the
// reply in the caller's data buffer, which held the request until it was parsed.
#include "platform/wbtrv32/extended.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "platform/wbtrv32/bytes.h"
#include "platform/wbtrv32/extended_request.h"
#include "platform/wbtrv32/navigate.h"

namespace wbtrv {
namespace {

using namespace ext_layout;

// Where the scan stands on a record it examined, kept so the handle can be put there
// after the cursor has moved on. Small, since the scan takes one per record.
struct Spot {
  bool set = false;
  uint32_t pos = 0;
  bool cursorOn = false;  // the scan's cursor still stands on it

  void Take(const Entry& e) {
    set = true;
    pos = e.pos;
    cursorOn = true;
  }
};

// The reply as it grows in the data buffer.
class Reply {
 public:
  Reply(uint8_t* out, size_t cap) : out_(out), cap_(cap) {}

  // Appends the record's extracted fields; with cut, only as many bytes as fit. False
  // when not even the entry's header fits.
  bool Add(const ExtRequest& req, uint32_t pos, const uint8_t* fixed, bool cut) {
    size_t room = cap_ - used_;
    if (room < kReplyEntryHeader) return false;
    size_t length = std::min<size_t>(req.extractLength, room - kReplyEntryHeader);
    if (!cut && length < req.extractLength) return false;
    uint8_t* p = out_ + used_;
    StoreLe16(p, uint16_t(length));
    StoreLe32(p + 2, pos);
    size_t at = kReplyEntryHeader;
    for (const ExtField& f : req.fields) {
      size_t take = std::min<size_t>(f.length, kReplyEntryHeader + length - at);
      std::memcpy(p + at, fixed + f.offset, take);
      at += take;
    }
    used_ += kReplyEntryHeader + length;
    ++count_;
    return true;
  }
  bool Fits(const ExtRequest& req) const {
    return cap_ - used_ >= kReplyEntryHeader + req.extractLength;
  }
  uint16_t count() const { return count_; }
  size_t Finish() {
    StoreLe16(out_, count_);
    return used_;
  }

 private:
  uint8_t* out_;
  size_t cap_;
  size_t used_ = kReplyCount;
  uint16_t count_ = 0;
};

// The first record to examine: the current one ("UC", when it still exists) or the one
// after it in the scan's direction.
bool FirstRecord(Handle& h, Entries& entries, bool keyed, bool forward, bool atCurrent, Entry* e) {
  const Currency& cur = h.cur;
  bool on = keyed ? cur.logical == Currency::kOn : cur.physical == Currency::kOn;
  if (atCurrent && on) {
    uint8_t at[4];
    StoreBe32(at, cur.pos);
    std::string_view from =
        keyed ? std::string_view(reinterpret_cast<const char*>(cur.entry.bytes), cur.entry.length)
              : std::string_view(reinterpret_cast<const char*>(at), 4);
    return entries.Find(forward, &from, true, e);
  }
  return (keyed ? StepKey(h, entries, forward, e) : StepRecords(h, entries, forward, e)) == 0;
}

}  // namespace

int OpExtended(Request& r, Handle& h) {
  const bool keyed = r.op == BTR_OP_GET_NEXT_EXTENDED || r.op == BTR_OP_GET_PREVIOUS_EXTENDED;
  const bool forward = r.op == BTR_OP_GET_NEXT_EXTENDED || r.op == BTR_OP_STEP_NEXT_EXTENDED;
  const FileSpec& spec = h.file->spec();
  size_t index = 0;
  if (keyed) {
    if (int status = KeyOf(r, h, &index)) return status;
  }
  ExtRequest req;
  if (int status = ParseExtendedRequest(std::span<const uint8_t>(r.data, r.dataCap), spec, &req)) {
    return status;
  }
  if (keyed) {
    if (h.cur.logical == Currency::kNone) return BTR_STATUS_INVALID_POSITIONING;
    if (h.cur.keyIndex != int(index)) return BTR_STATUS_DIFFERENT_KEY_NUMBER;
  } else if (h.cur.physical == Currency::kNone) {
    return BTR_STATUS_INVALID_POSITIONING;
  }
  ClientView view = ViewFor(h);
  ReadScope scope(*h.file, h.snap);
  Entries entries = keyed ? KeyEntries(h, index, view.ws) : RecordEntries(h, view.ws);
  const Key* key = keyed ? &spec.keys[index] : nullptr;
  Reply reply(r.data, r.dataCap);
  Spot examined, delivered;
  uint32_t rejects = 0;
  int status = 0;
  Entry e;
  bool have = FirstRecord(h, entries, keyed, forward, req.startAtCurrent, &e);
  for (;; have = entries.Step(forward, &e)) {
    if (!have) {
      status = BTR_STATUS_END_OF_FILE;
      break;
    }
    RecordView rec = RecordOfEntry(h, view.ws, e);
    examined.Take(e);
    if (Matches(spec, req, rec.fixed)) {
      if (!reply.Fits(req)) {
        // The record goes out cut and becomes current, so "UC" fetches it whole. When
        // not even its header fits, the reply is simply full: the handle stays on the
        // last whole record and the next "EG" goes on after it.
        if (reply.Add(req, e.pos, rec.fixed, true)) {
          status = BTR_STATUS_DATA_BUFFER_LENGTH;
        } else {
          examined = delivered;
        }
        break;
      }
      reply.Add(req, e.pos, rec.fixed, false);
      delivered = examined;
      delivered.cursorOn = false;
      if (reply.count() == req.records) break;
    } else {
      if (key && PastLastMatch(spec, req, *key, forward, rec.fixed)) {
        status = BTR_STATUS_FILTER_LIMIT;
        break;
      }
      if (++rejects >= req.maxReject) {
        status = BTR_STATUS_REJECT_COUNT;
        break;
      }
    }
  }
  if (!have) examined.cursorOn = false;  // the cursor ran off the end
  if (examined.set) {
    // The handle stands on it as a Get (resp. Step) leaves it, without the record's
    // data: the data buffer holds the reply.
    Entry at = examined.cursorOn ? e : Entry{};
    at.pos = examined.pos;
    CursorOn on = !examined.cursorOn ? CursorOn::kNone
                  : keyed            ? CursorOn::kKey
                                     : CursorOn::kRecords;
    r.keyOnly = true;
    Deliver(r, h, view.ws, at, keyed ? int(index) : -1, on);
  } else {
    h.cur.keyCursorAt = false;
    h.cur.recordCursorAt = false;
  }
  r.ReturnData(uint32_t(reply.Finish()));
  return status;
}

}  // namespace wbtrv
