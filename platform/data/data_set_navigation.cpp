// TDataSet: the buffer window, navigation, Resync and bookmarks.
//
// buffers_ holds buffer_count_ window buffers and one spare. Buffers [0, record_count_)
// hold consecutive records; the rest are free. A fetch always goes into
// buffers_[record_count_] (a free one, or the spare when the window is full), and
// MoveBuffer then puts it in its place, so no buffer is ever copied.
#include <algorithm>
#include <cstring>

#include "platform/data/data_set.h"
#include "platform/data/data_source.h"

namespace btrv::data {

// ---- The window -----------------------------------------------------------------------------


TRecordBuffer TDataSet::GetBuffer(int Index) const {
  return buffers_[static_cast<size_t>(Index)];
}

// The window must satisfy the largest request among the links: counts of 1 and 10 give 10. It is
// at least 1 even with no links.
void TDataSet::UpdateBufferCount() {
  if (!cursor_open_) return;
  int count = 1;
  for (const TDataSource* source : data_sources_) {
    for (const TDataLink* link : source->GetDataLinks()) {
      count = std::max(count, link->GetBufferCount());
    }
  }
  SetBufferCount(count);
}

void TDataSet::SetBufferCount(int Value) {
  if (Value == buffer_count_ && !buffers_.empty()) return;
  if (Value < buffer_count_ && record_count_ > Value) {
    // Keep the active record: drop records before it first, then after it.
    const int drop_front = std::max(0, active_record_ - (Value - 1));
    // Rotates the dropped leading rows behind the kept ones, where they count as free. Shrinking
    // from 5 rows to 3 with row 4 active gives drop_front 2; the active row becomes 2 and the
    // count 3.
    std::rotate(buffers_.begin(), buffers_.begin() + drop_front, buffers_.begin() + record_count_);
    active_record_ -= drop_front;
    record_count_ = std::min(record_count_ - drop_front, Value);
    if (drop_front > 0) bof_ = false;
    eof_ = false;
    CursorPosChanged();
  }
  // Keeps Value window buffers plus the spare. Those freed from the back no longer hold window
  // rows, since record_count_ is at most Value by now.
  while (static_cast<int>(buffers_.size()) > Value + 1) {
    FreeRecordBuffer(buffers_.back());
    buffers_.pop_back();
  }
  while (static_cast<int>(buffers_.size()) < Value + 1) buffers_.push_back(AllocRecordBuffer());
  // Must be set before the fetches, whose loops run until record_count_ reaches it.
  buffer_count_ = Value;
  GetNextRecords();
  GetPriorRecords();
}

void TDataSet::FreeBuffers() {
  for (TRecordBuffer& buffer : buffers_) FreeRecordBuffer(buffer);
  buffers_.clear();
  buffer_count_ = 0;
  ClearBuffers();
}

// Marks the window empty without freeing memory. Both bof_ and eof_ true stands for no records,
// and -1 matches no row, so the next SetCurrentRecord really moves the cursor.
void TDataSet::ClearBuffers() {
  record_count_ = 0;
  active_record_ = 0;
  current_record_ = -1;
  bof_ = true;
  eof_ = true;
}

// Expects the record just fetched to be in buffers_[0] with the cursor on it.
void TDataSet::ActivateBuffers() {
  record_count_ = 1;
  active_record_ = 0;
  current_record_ = 0;
  bof_ = false;
  eof_ = false;
}

// Rotates pointers so that the rows between keep their order: in A B C D, moving 3 to 0 gives D A
// B C, and moving 0 to 3 gives B C D A.
void TDataSet::MoveBuffer(int From, int To) {
  if (From == To) return;
  auto first = buffers_.begin();
  if (From < To) {
    std::rotate(first + From, first + From + 1, first + To + 1);
  } else {
    std::rotate(first + To, first + From, first + From + 1);
  }
}

// current_record_ names the row the storage cursor stands on, so a repeated request costs nothing.
// Changes to the cursor made elsewhere must be followed by CursorPosChanged or an update of
// current_record_.
void TDataSet::SetCurrentRecord(int Index) {
  if (current_record_ == Index) return;
  const TRecordBuffer buffer = buffers_[static_cast<size_t>(Index)];
  switch (GetBookmarkFlag(buffer)) {
    case bfCurrent:
    case bfInserted:
      InternalSetToRecord(buffer);
      break;
    case bfBOF:
      InternalFirst();
      break;
    case bfEOF:
      InternalLast();
      break;
  }
  // Set last, so a failed positioning call does not record a row that was not reached.
  current_record_ = Index;
}

void TDataSet::UpdateCursorPos() {
  if (record_count_ > 0) SetCurrentRecord(active_record_);
}

bool TDataSet::GetNextRecord() {
  TGetMode mode = gmNext;
  if (record_count_ > 0) {
    // gmNext is relative to the cursor, so the cursor must first stand on the last row of the
    // window.
    SetCurrentRecord(record_count_ - 1);
    // The last buffer is a record being inserted before the cursor's record: that
    // record itself is the next one.
    if (state_ == dsInsert && current_record_ == active_record_) {
      const TBookmarkFlag flag = GetBookmarkFlag(GetActiveBuffer());
      if (flag == bfCurrent || flag == bfInserted) mode = gmCurrent;
    }
  }
  if (GetRecord(buffers_[static_cast<size_t>(record_count_)], mode, true) != grOK) {
    // The failed fetch may have moved the cursor, so its remembered row can't be relied on.
    CursorPosChanged();
    return false;
  }
  if (record_count_ == 0) {
    ActivateBuffers();
  } else if (record_count_ < buffer_count_) {
    ++record_count_;
  } else {
    // The window is full and slides forward: the oldest row becomes the spare and the fetched one
    // becomes last. active_record_ drops by one to stay on the same record, for example from 2 to
    // 1; at 0 its record has left the window.
    MoveBuffer(0, record_count_);
    active_record_ = std::max(0, active_record_ - 1);
  }
  current_record_ = record_count_ - 1;
  return true;
}

// Mirror of GetNextRecord, without its insert case: a new record stands before the cursor's
// record, so the prior of that record is also the prior of the new one.
bool TDataSet::GetPriorRecord() {
  if (record_count_ > 0) SetCurrentRecord(0);
  if (GetRecord(buffers_[static_cast<size_t>(record_count_)], gmPrior, true) != grOK) {
    CursorPosChanged();
    return false;
  }
  if (record_count_ == 0) {
    ActivateBuffers();
  } else {
    // The fetched row goes to the front and all others move down one, so the active index grows
    // with them. In a full window the last row becomes the spare, and the index is held at the
    // last row.
    MoveBuffer(record_count_, 0);
    if (record_count_ < buffer_count_) {
      ++record_count_;
      ++active_record_;
    } else {
      active_record_ = std::min(active_record_ + 1, record_count_ - 1);
    }
  }
  current_record_ = 0;
  return true;
}

int TDataSet::GetNextRecords() {
  int fetched = 0;
  while (record_count_ < buffer_count_ && GetNextRecord()) ++fetched;
  return fetched;
}

int TDataSet::GetPriorRecords() {
  int fetched = 0;
  while (record_count_ < buffer_count_ && GetPriorRecord()) ++fetched;
  return fetched;
}

// ---- Navigation -----------------------------------------------------------------------------

void TDataSet::DoBeforeScroll() {
  Fire(events_.BeforeScroll);
}
void TDataSet::DoAfterScroll() {
  Fire(events_.AfterScroll);
}

// Rebuilds the window from one end. The active record is row 0 after DoEnd(true) and the last
// filled row after DoEnd(false).
void TDataSet::DoEnd(bool Start) {
  ClearBuffers();
  auto finish = [this, Start] {
    (Start ? bof_ : eof_) = true;
    DataEvent(deDataSetChange, 0);
  };
  try {
    if (Start) {
      InternalFirst();
      GetNextRecord();
      GetNextRecords();
    } else {
      InternalLast();
      GetPriorRecord();
      GetPriorRecords();
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

void TDataSet::First() {
  CheckBrowseMode();
  DoBeforeScroll();
  DoFirst();
  DoAfterScroll();
}

void TDataSet::Last() {
  CheckBrowseMode();
  DoBeforeScroll();
  DoLast();
  DoAfterScroll();
}

int TDataSet::MoveBy(int Distance) {
  CheckBrowseMode();
  DoBeforeScroll();
  if ((Distance > 0 && eof_) || (Distance < 0 && bof_) || Distance == 0) return 0;
  const int moved = DoMoveBy(Distance);
  DoAfterScroll();
  return moved;
}

// MoveBy without CheckBrowseMode and scroll events, so that scans can step through records
// quietly.
int TDataSet::StepBy(int Distance) {
  if ((Distance > 0 && eof_) || (Distance < 0 && bof_) || Distance == 0) return 0;
  return DoMoveBy(Distance);
}

// Returns the signed distance actually covered, which is shorter than Distance when an end is met.
int TDataSet::DoMoveBy(int Distance) {
  bof_ = false;
  eof_ = false;
  const int old_count = record_count_;
  int scrolled = 0;  // how far the window moved: negative forward, positive back
  int moved = 0;
  auto notify = [&] {
    // A partly filled window that gained rows needs a full change event; a scroll offset describes
    // only a window of constant size.
    if (record_count_ != old_count) {
      DataEvent(deDataSetChange, 0);
    } else {
      DataEvent(deDataSetScroll, scrolled);
    }
  };
  try {
    for (; Distance > 0; --Distance, ++moved) {
      if (active_record_ < record_count_ - 1) {
        // The row is already loaded, so only the index changes; the storage cursor stays until
        // UpdateCursorPos or a fetch needs it.
        ++active_record_;
        continue;
      }
      // Read before the fetch, which may raise record_count_. Only a window that was already full
      // slides.
      const bool full = record_count_ >= buffer_count_;
      if (!GetNextRecord()) {
        // Set only by a failed step beyond the last record; merely arriving on that record leaves
        // eof_ false.
        eof_ = true;
        break;
      }
      // In a full window of 3 with the last row active, moving by 2 fetches twice, gives scrolled
      // -2 and leaves the active row at 2.
      if (full) --scrolled;
      active_record_ = record_count_ - 1;
    }
    for (; Distance < 0; ++Distance, --moved) {
      if (active_record_ > 0) {
        --active_record_;
        continue;
      }
      const bool full = record_count_ >= buffer_count_;
      if (!GetPriorRecord()) {
        bof_ = true;
        break;
      }
      if (full) ++scrolled;
      active_record_ = 0;
    }
  } catch (...) {
    notify();
    throw;
  }
  notify();
  return moved;
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  // Resync rebuilds around the cursor, so it is put on the active record before InternalRefresh to
  // keep the user's place.
  UpdateCursorPos();
  InternalRefresh();
  Resync(TResyncMode{});
  Fire(events_.AfterRefresh);
}

bool TDataSet::FetchCurrent(TRecordBuffer Buffer, bool DoCheck) {
  return GetRecord(Buffer, gmCurrent, DoCheck) == grOK;
}

// Rebuilds the window around the storage cursor, not around the active buffer, so callers must
// position the cursor first.
void TDataSet::Resync(TResyncMode Mode) {
  CheckActive();
  const TRecordBuffer spare = buffers_[static_cast<size_t>(record_count_)];
  // rmExact insists on the cursor's own record and raises if it is missing. Otherwise the next
  // record, then the prior one, stands in, and the window is emptied if none is found.
  if (Mode.Contains(rmExact)) {
    CursorPosChanged();
    if (!FetchCurrent(spare, true)) DatabaseError(messages::kRecordNotFound, this);
  } else if (!FetchCurrent(spare, false) && GetRecord(spare, gmNext, false) != grOK &&
             GetRecord(spare, gmPrior, false) != grOK) {
    ClearBuffers();
    DataEvent(deDataSetChange, 0);
    return;
  }
  // Rows wanted above the record: half the window when centring, 2 of 5 for instance, or else the
  // old active index so the record keeps its place on screen. It must be read before
  // ActivateBuffers resets active_record_.
  int priors = Mode.Contains(rmCenter) ? (buffer_count_ - 1) / 2 : active_record_;
  MoveBuffer(record_count_, 0);
  ActivateBuffers();
  try {
    while (priors > 0 && GetPriorRecord()) --priors;
    // Rows below are filled first, then any left over are filled from above. With 5 buffers, 2
    // priors and only one record after, the last row comes from above and the active row ends at
    // 3.
    GetNextRecords();
    GetPriorRecords();
  } catch (...) {
    DataEvent(deDataSetChange, 0);
    throw;
  }
  DataEvent(deDataSetChange, 0);
}

// ---- Bookmarks ------------------------------------------------------------------------------

bool TDataSet::BookmarkAvailable() {
  // A record that is not flagged bfCurrent, such as one being appended, has no bookmark; the
  // getters then return null or an empty string.
  const bool has_state =
      state_ == dsBrowse || state_ == dsEdit || state_ == dsInsert || state_ == dsBlockRead;
  return has_state && !IsEmpty() && bookmark_size_ > 0 &&
         GetBookmarkFlag(GetActiveBuffer()) == bfCurrent;
}

TBookmark TDataSet::GetBookmark() {
  if (!BookmarkAvailable()) return nullptr;
  // The caller owns this array and must release it with FreeBookmark, whose delete[] matches this
  // allocation.
  char* bookmark = new char[static_cast<size_t>(bookmark_size_)];
  GetBookmarkData(GetActiveBuffer(), bookmark);
  return bookmark;
}

void TDataSet::FreeBookmark(TBookmark Bookmark) {
  delete[] static_cast<char*>(Bookmark);
}

void TDataSet::GotoBookmark(TBookmark Bookmark) {
  if (Bookmark == nullptr) return;
  CheckBrowseMode();
  DoBeforeScroll();
  InternalGotoBookmark(Bookmark);
  // rmExact makes a bookmark whose record no longer exists raise an error instead of landing on a
  // neighbour.
  Resync(TResyncMode{rmExact, rmCenter});
  DoAfterScroll();
}

bool TDataSet::BookmarkValid(TBookmark) {
  return false;
}

int TDataSet::CompareBookmarks(TBookmark, TBookmark) {
  return 0;
}

TBookmarkStr TDataSet::GetBookmarkStr() {
  if (!BookmarkAvailable()) return "";
  TBookmarkStr bookmark(static_cast<size_t>(bookmark_size_), '\0');
  GetBookmarkData(GetActiveBuffer(), bookmark.data());
  return bookmark;
}

void TDataSet::SetBookmarkStr(const TBookmarkStr& Value) {
  if (Value.empty()) return;
  // GotoBookmark takes a pointer to non-const data, so a local copy is passed instead of the
  // caller's string.
  TBookmarkStr copy = Value;
  GotoBookmark(copy.data());
}

}  // namespace btrv::data
