// The extended get and step operations: one scan that filters, extracts and fills the
// reply in the caller's data buffer, which held the request until it was parsed.
#include "platform/wbtrv32/extended.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "platform/wbtrv32/bytes.h"
#include "platform/wbtrv32/extended_request.h"
#include "platform/wbtrv32/lookahead.h"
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

  void Take(uint32_t at) {
    set = true;
    pos = at;
    cursorOn = true;
  }
};

// The reply as it grows in the data buffer.
class Reply {
 public:
  // With positions, every entry's position is appended to it.
  Reply(const ExtRequest& req, uint8_t* out, size_t cap, std::vector<uint32_t>* positions)
      : positions_(positions),
        fields_(req.fields.data()),
        fieldCount_(req.fields.size()),
        extract_(req.extractLength),
        out_(out),
        cap_(cap) {}

  // Appends the record's extracted fields when they fit whole; false when they do not.
  // Inline: a block read adds every record it passes.
  [[gnu::always_inline]] bool Add(uint32_t pos, const uint8_t* fixed) {
    if (cap_ - used_ < kReplyEntryHeader + extract_) return false;
    uint8_t* p = Open(pos, extract_);
    if (fieldCount_ == 1) {
      std::memcpy(p, fixed + fields_[0].offset, extract_);
    } else {
      for (size_t i = 0; i < fieldCount_; ++i) {
        std::memcpy(p, fixed + fields_[i].offset, fields_[i].length);
        p += fields_[i].length;
      }
    }
    return true;
  }
  // Appends as many bytes of the record's extracted fields as fit; false when not even
  // the entry's header fits.
  bool AddCut(uint32_t pos, const uint8_t* fixed) {
    size_t room = cap_ - used_;
    if (room < kReplyEntryHeader) return false;
    size_t length = std::min<size_t>(extract_, room - kReplyEntryHeader);
    uint8_t* p = Open(pos, length);
    for (size_t i = 0; i < fieldCount_ && length > 0; ++i) {
      size_t take = std::min<size_t>(fields_[i].length, length);
      std::memcpy(p, fixed + fields_[i].offset, take);
      p += take;
      length -= take;
    }
    return true;
  }
  uint16_t count() const { return count_; }
  size_t Finish() {
    StoreLe16(out_, count_);
    return used_;
  }

 private:
  // Writes the header of an entry of length bytes and returns where its data goes.
  [[gnu::always_inline]] uint8_t* Open(uint32_t pos, size_t length) {
    uint8_t* p = out_ + used_;
    StoreLe16(p, uint16_t(length));
    StoreLe32(p + 2, pos);
    used_ += kReplyEntryHeader + length;
    ++count_;
    if (positions_) positions_->push_back(pos);
    return p + kReplyEntryHeader;
  }

  std::vector<uint32_t>* positions_;
  const ExtField* fields_;
  size_t fieldCount_;
  size_t extract_;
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
    // Still on it since the last call ("UC" after a cut reply): no search.
    if (CursorOnCurrent(h, entries, keyed)) return entries.Current(e);
    uint8_t at[4];
    StoreBe32(at, cur.pos);
    std::string_view from =
        keyed ? std::string_view(reinterpret_cast<const char*>(cur.entry.bytes), cur.entry.length)
              : std::string_view(reinterpret_cast<const char*>(at), 4);
    return entries.Find(forward, &from, true, e);
  }
  return (keyed ? StepKey(h, entries, forward, e) : StepRecords(h, entries, forward, e)) == 0;
}

// The records a scan examines, one after the other, each as its position and fixed
// part: Start with the first one, which FirstRecord found, Next for each further one;
// entry() is the entry of the last one. Through the client's write set every step goes
// through Entries.
class MergedRecords {
 public:
  MergedRecords(Handle& h, Entries& entries, const WriteSet* ws, bool forward)
      : h_(h), entries_(entries), ws_(ws), forward_(forward) {}

  void Start(const Entry& first, uint32_t* pos, const uint8_t** fixed) {
    e_ = first;
    Take(pos, fixed);
  }
  bool Next(uint32_t* pos, const uint8_t** fixed) {
    if (!entries_.Step(forward_, &e_)) return false;
    Take(pos, fixed);
    return true;
  }
  Entry entry() const { return e_; }

 private:
  void Take(uint32_t* pos, const uint8_t** fixed) {
    RecordView rec = RecordOfEntry(h_, ws_, e_);
    *pos = e_.pos;
    *fixed = rec.fixed;
  }

  Handle& h_;
  Entries& entries_;
  const WriteSet* ws_;
  bool forward_;
  Entry e_;
};

// Without a write set the scan moves the snapshot's LMDB cursor itself and decodes the
// records in place: this loop runs for every record a block read passes. In key order the
// records ahead are readied while the scan works on this one (KeyReadAhead); records
// that share a page are read from it without another lookup (RecordReader).
// In physical order the records of a page come out of it one after the other, and
// the pages after it are asked for while it is walked (RecordCursor::Ahead).
class StoredRecords {
 public:
  StoredRecords(Handle& h, Entries& entries, bool keyed, bool forward)
      : h_(h),
        cursor_(entries.cursor()),
        records_(entries.recordCursor()),
        move_(forward ? MDB_NEXT : MDB_PREV),
        keyed_(keyed),
        file_(*h.file),
        reader_(h.snap, *h.file),
        ahead_(h.snap, *h.file, forward) {
    if (!keyed && records_.cursor()) {
      pagesAhead_.emplace(h.snap.txn, mdb_cursor_dbi(records_.cursor()));
      records_.UseAhead(&*pagesAhead_);
    }
  }
  ~StoredRecords() {
    if (pagesAhead_) records_.UseAhead(nullptr);
  }
  StoredRecords(const StoredRecords&) = delete;
  StoredRecords& operator=(const StoredRecords&) = delete;

  void Start(const Entry& first, uint32_t* pos, const uint8_t** fixed) {
    first_ = first;
    moved_ = false;
    *pos = first.pos;
    *fixed = RecordOfEntry(h_, nullptr, first).fixed;
    if (keyed_) ahead_.After(first.key);
  }
  bool Next(uint32_t* pos, const uint8_t** fixed) {
    RecordView rec;
    if (keyed_) {
      int rc = mdb_cursor_get(cursor_, &k_, &v_, move_);
      if (rc == MDB_NOTFOUND) return false;
      CheckMdb(rc);
      moved_ = true;
      if (v_.mv_size != sizeof at_) ThrowMdb(MDB_CORRUPTED);
      std::memcpy(&at_, v_.mv_data, sizeof at_);
      if (!reader_.Get(at_, &rec)) ThrowMdb(MDB_CORRUPTED);
      ahead_.After({static_cast<const char*>(k_.mv_data), k_.mv_size});
    } else {
      if (!records_.Get(move_, &at_, &v_)) return false;
      moved_ = true;
      if (!ParseRecordValue(file_, v_, &rec)) ThrowMdb(MDB_CORRUPTED);
    }
    *pos = at_;
    *fixed = rec.fixed;
    return true;
  }
  // The entry the cursor stands on, as Entries would have returned it.
  Entry entry() {
    if (!moved_) return first_;
    Entry e;
    e.pos = at_;
    if (keyed_) {
      e.key = {static_cast<const char*>(k_.mv_data), k_.mv_size};
    } else {
      StoreBe32(positionKey_, e.pos);
      e.key = {reinterpret_cast<const char*>(positionKey_), 4};
      e.stored = &v_;
    }
    return e;
  }

 private:
  Handle& h_;
  MDB_cursor* cursor_;
  RecordCursor& records_;
  MDB_cursor_op move_;
  bool keyed_;
  const FileEnv& file_;
  RecordReader reader_;
  KeyReadAhead ahead_;
  std::optional<AheadCursor> pagesAhead_;  // physical: one data page ahead of records_
  Entry first_;
  bool moved_ = false;
  uint32_t at_ = 0;
  MDB_val k_{}, v_{};
  uint8_t positionKey_[4] = {};
};

// What a scan found out, for the handle's final place and the status.
struct ScanEnd {
  int status = 0;
  bool ranOff = false;  // the cursor ran off the end of the file or key
};

// Examines records from the first one on: filters them, fills the reply, and stops at
// a full reply, the requested count, the reject count, the filter limit or the end.
template <class Records>
ScanEnd Scan(Records& records, const Entry& first, const FileSpec& spec, const ExtRequest& req,
             const Key* key, bool forward, Reply& reply, Spot* examined) {
  ScanEnd end;
  Spot delivered;
  uint32_t rejects = 0;
  uint32_t pos;
  const uint8_t* fixed;
  records.Start(first, &pos, &fixed);
  for (;;) {
    examined->Take(pos);
    if (Matches(spec, req, fixed)) {
      if (!reply.Add(pos, fixed)) {
        // The record goes out cut and becomes current, so "UC" fetches it whole. When
        // not even its header fits, the reply is simply full: the handle stays on the
        // last whole record and the next "EG" goes on after it.
        if (reply.AddCut(pos, fixed)) {
          end.status = BTR_STATUS_DATA_BUFFER_LENGTH;
        } else {
          *examined = delivered;
        }
        return end;
      }
      delivered = *examined;
      delivered.cursorOn = false;
      if (reply.count() == req.records) return end;
    } else {
      if (key && PastLastMatch(spec, req, *key, forward, fixed)) {
        end.status = BTR_STATUS_FILTER_LIMIT;
        return end;
      }
      if (++rejects >= req.maxReject) {
        end.status = BTR_STATUS_REJECT_COUNT;
        return end;
      }
    }
    if (!records.Next(&pos, &fixed)) {
      end.status = BTR_STATUS_END_OF_FILE;
      end.ranOff = true;
      return end;
    }
  }
}

// The thread's request, whose buffers serve every call. Out of line, so that a scan
// holds its address rather than finding the thread's storage again at each use.
[[gnu::noinline]] ExtRequest& ThreadRequest() {
  thread_local ExtRequest request;
  return request;
}

}  // namespace

int OpExtended(Request& r, Handle& h, std::vector<uint32_t>* replied) {
  const bool keyed = r.op == BTR_OP_GET_NEXT_EXTENDED || r.op == BTR_OP_GET_PREVIOUS_EXTENDED;
  const bool forward = r.op == BTR_OP_GET_NEXT_EXTENDED || r.op == BTR_OP_STEP_NEXT_EXTENDED;
  const FileSpec& spec = h.file->spec();
  size_t index = 0;
  if (keyed) {
    if (int status = KeyOf(r, h, &index)) return status;
  }
  ExtRequest& req = ThreadRequest();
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
  Reply reply(req, r.data, r.dataCap, r.bias ? replied : nullptr);
  Spot examined;
  ScanEnd end;
  // Both live until the handle is put on the last entry, which may point into them.
  MergedRecords merged(h, entries, view.ws, forward);
  StoredRecords stored(h, entries, keyed, forward);
  Entry e;
  if (!FirstRecord(h, entries, keyed, forward, req.startAtCurrent, &e)) {
    end = {BTR_STATUS_END_OF_FILE, true};
  } else if (entries.merged()) {
    end = Scan(merged, e, spec, req, key, forward, reply, &examined);
    e = merged.entry();
  } else {
    end = Scan(stored, e, spec, req, key, forward, reply, &examined);
    e = stored.entry();
  }
  if (end.ranOff) examined.cursorOn = false;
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
  return end.status;
}

}  // namespace wbtrv
