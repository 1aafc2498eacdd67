/*
 * Presents a dataset as a Qt table by keeping one fixed-size bookmark per fetched row and the cell
 * values of only some of them. Dataset notifications arrive through the link and mostly just set
 * flags. A queued processPending then reconciles the rows with the records and fetches up to the
 * current one. Reading other records moves the dataset's single cursor, so walk does it inside a
 * scope that puts the cursor back, and only while the dataset is browsing. Two counters guard
 * against re-entry: busy_ marks the model's own cursor moves, and quiet_ marks stretches in which
 * views may ask for data but must not cause a read.
 */
#include "qt/table_model.h"

#include <QMetaObject>
#include <algorithm>
#include <climits>
#include <cstring>
#include <unordered_set>

#include "platform/data/data_set.h"
#include "platform/data/data_source.h"
#include "platform/rtl/text.h"
#include "qt/field_values.h"
#include "table/btrv_table.h"

namespace btrv::qt {

// ---- The data link ----------------------------------------------------------------------

class TableModel::Link : public data::TDataLink {
 public:
  explicit Link(TableModel* Model) : model_(Model) {}

 protected:
  void ActiveChanged() override { model_->onActiveChanged(); }
  void LayoutChanged() override { model_->onLayoutChanged(); }
  void DataSetChanged() override { model_->onDataSetChanged(); }
  // The distance is dropped because trackCurrent finds the row by bookmark, which also works when
  // rows and records have drifted apart.
  void DataSetScrolled(int) override { model_->onScrolled(); }
  void RecordChanged(data::TField* Field) override { model_->onRecordChanged(Field); }
  void EditingChanged() override { model_->onEditingChanged(); }

 private:
  TableModel* model_;
};

// A counter held up for a scope.
class TableModel::Counter {
 public:
  explicit Counter(int& Value) : value_(Value) { ++value_; }
  ~Counter() { --value_; }
  // A copy would lower the counter a second time when it is destroyed.
  Counter(const Counter&) = delete;
  Counter& operator=(const Counter&) = delete;

 private:
  int& value_;
};

// The model's own moves: the controls are disabled meanwhile and the cursor returns to
// the record it stood on. A record that went away meanwhile leaves the cursor where it
// is; the reconcile that follows finds it.
class TableModel::CursorScope {
 public:
  explicit CursorScope(TableModel& Model) : model_(Model), dataset_(*Model.dataSet()) {
    // Raised before the controls are disabled, so that notifications set off by the scope's own
    // moves are ignored by the handlers that test busy_.
    ++model_.busy_;
    saved_ = dataset_.GetBookmarkStr();
    dataset_.DisableControls();
  }
  ~CursorScope() {
    try {
      // Block reading, which walk may have switched on, has to end before the cursor goes back to
      // a single record. This also covers a walk that stopped early or threw.
      if (dataset_.GetState() == data::dsBlockRead) dataset_.SetBlockReadSize(0);
      if (!saved_.empty()) dataset_.SetBookmarkStr(saved_);
    } catch (const std::exception&) {
      // An exception must not leave a destructor, as that would end the program. The failure
      // becomes a request to reconcile instead.
      model_.need_reconcile_ = true;
      model_.schedule();
    }
    try {
      dataset_.EnableControls();
    } catch (const std::exception& error) {
      model_.fail(error);
    }
    // Lowered last, so that whatever EnableControls sends still counts as the model's own doing.
    --model_.busy_;
  }
  CursorScope(const CursorScope&) = delete;
  CursorScope& operator=(const CursorScope&) = delete;

 private:
  TableModel& model_;
  data::TDataSet& dataset_;
  std::string saved_;
};

// ---- Construction and binding -------------------------------------------------------------

TableModel::TableModel(QObject* parent) : QAbstractTableModel(parent), link_(new Link(this)) {}

TableModel::~TableModel() {
  // Leave the source before anything the link's handlers use goes away; nobody is told
  // (the receivers may be going too, as when the window that owns the model closes).
  blockSignals(true);
  link_->SetDataSource(nullptr);
  link_.reset();
  own_source_.reset();
}

void TableModel::setDataSource(data::TDataSource* source) {
  if (source == link_->GetDataSource()) return;
  link_->SetDataSource(source);
  // The model's own source may be destroyed only now that the link has moved off it.
  if (own_source_ && own_source_.get() != source) own_source_.reset();
  resetRows();
}

data::TDataSource* TableModel::dataSource() const {
  return link_->GetDataSource();
}

void TableModel::setDataSet(data::TDataSet* dataSet) {
  if (dataSet == nullptr) {
    setDataSource(nullptr);
    return;
  }
  auto source = std::make_unique<data::TDataSource>(nullptr);
  source->SetDataSet(dataSet);
  // The link moves to the new source first. The assignment below then destroys the previous own
  // source, which nothing here uses any more.
  link_->SetDataSource(source.get());
  own_source_ = std::move(source);
  resetRows();
}

data::TDataSet* TableModel::dataSet() const {
  return link_->GetDataSet();
}

void TableModel::setPageSize(int rows) {
  // At least one row, because a page of 0 would make fetchRows return at once and the list would
  // stay empty.
  page_size_ = std::max(1, rows);
  // The cache holds at least a page, or evict could drop rows that loadAround has just read. A
  // smaller page later does not shrink it.
  cache_rows_ = std::max(cache_rows_, page_size_);
}

void TableModel::setCacheRows(int rows) {
  cache_rows_ = std::max(rows, page_size_);
}

// ---- Rows ---------------------------------------------------------------------------------

int TableModel::storedCount() const {
  // The bookmarks lie end to end in one string, so 12 bytes at size 4 are 3 rows. The test for 0
  // avoids a division by zero while no dataset is active.
  return bookmark_size_ == 0 ? 0 : static_cast<int>(bookmarks_.size()) / bookmark_size_;
}

// Maps a row as the view counts it to its place in bookmarks_ and cells_, which know nothing of
// the record being inserted. With pending_row_ 2, rows 0 and 1 stay, row 2 gives -1 and row 3
// gives 2.
int TableModel::storedRow(int row) const {
  if (pending_row_ < 0 || row < pending_row_) return row;
  return row == pending_row_ ? -1 : row - 1;
}

// The inverse of storedRow: with pending_row_ 2, stored row 1 stays 1 and stored row 2 becomes 3.
int TableModel::modelRow(int stored) const {
  return pending_row_ >= 0 && stored >= pending_row_ ? stored + 1 : stored;
}

std::string TableModel::bookmarkAt(int stored) const {
  return bookmarks_.substr(static_cast<size_t>(stored) * bookmark_size_, bookmark_size_);
}

bool TableModel::browsing() const {
  const data::TDataSet* dataset = dataSet();
  return dataset != nullptr && dataset->GetState() == data::dsBrowse;
}

// Reads from whatever record the cursor stands on, so the caller has to position the dataset
// first.
TableModel::Cell TableModel::readCell(data::TField* f) const {
  Cell cell;
  try {
    if (!f->GetIsNull()) cell.display = ToQString(f->GetDisplayText());
    // A BLOB cell keeps only its display text. The content is fetched by blobValue when an editor
    // asks for it.
    if (!IsBlobField(*f)) cell.value = FieldValue(*f);
  } catch (const std::exception& error) {
    // A value the layout cannot decode shows as its error rather than hiding the file.
    cell.display = QStringLiteral("#") + ToQString(error.what());
    cell.value = QVariant();
  }
  return cell;
}

TableModel::Cells TableModel::readCells() const {
  Cells cells;
  cells.reserve(fields_.size());
  for (data::TField* f : fields_) cells.push_back(readCell(f));
  return cells;
}

void TableModel::resetRows() {
  // Views query the model while it resets. With quiet_ up, those queries cannot start a walk over
  // half-built state.
  Counter quiet(quiet_);
  beginResetModel();
  fields_.clear();
  bookmarks_.clear();
  cells_.clear();
  cached_rows_ = 0;
  pending_row_ = -1;
  need_reconcile_ = false;
  need_track_ = false;
  data::TDataSet* dataset = dataSet();
  const bool active = dataset != nullptr && link_->GetActive();
  // Without an active dataset the list counts as complete, which stops canFetchMore and fetchRows.
  at_end_ = !active;
  bookmark_size_ = active ? dataset->GetBookmarkSize() : 0;
  if (active) {
    for (data::TField* f : *dataset->GetFields()) {
      if (f->GetVisible()) fields_.push_back(f);
    }
    // The model may be attached while an insert is already open. No rows are stored yet, so the
    // new record is row 0.
    if (dataset->GetState() == data::dsInsert) pending_row_ = 0;
  }
  // Rows are kept by bookmark: a dataset without bookmarks cannot be listed.
  if (active && bookmark_size_ <= 0) at_end_ = true;
  endResetModel();
  // Signalled after the reset has ended, so that receivers find the new rows in place.
  setCurrent(pending_row_);
  if (active && bookmark_size_ <= 0) {
    emit errorOccurred(tr("The dataset has no bookmarks; its records cannot be listed."));
  } else if (active) {
    need_track_ = true;
    // The first page is not read here, because this may run inside a dataset notification. The
    // event loop does it later.
    schedule();
  }
}

void TableModel::setCurrent(int row) {
  if (row == current_row_) return;
  current_row_ = row;
  emit currentRowChanged(row);
}

// ---- Deferred work --------------------------------------------------------------------------

void TableModel::schedule() {
  // Several notifications in a row share one queued call.
  if (scheduled_) return;
  scheduled_ = true;
  // Queued, so the work starts after the dataset call that sent the notification has returned. Qt
  // discards the call if the model is destroyed first.
  QMetaObject::invokeMethod(this, &TableModel::processPending, Qt::QueuedConnection);
}

void TableModel::processPending() {
  // Cleared before the work, so that a failure during it can schedule another round.
  scheduled_ = false;
  if (busy_ > 0 || quiet_ > 0) {
    schedule();
    return;
  }
  // Editing ends with a notification that schedules this again.
  if (!browsing()) return;
  // Reconciling comes first because fetchToCurrent continues from the last stored bookmark, which
  // may belong to a record that is gone.
  if (need_reconcile_) reconcile();
  need_track_ = false;
  fetchToCurrent();
}

// Works at once while browsing. During an edit only the flag stays, and the reconcile happens when
// the edit ends.
void TableModel::refresh() {
  need_reconcile_ = true;
  processPending();
}

// ---- Link notifications ---------------------------------------------------------------------

void TableModel::onActiveChanged() {
  resetRows();
}

void TableModel::onLayoutChanged() {
  resetRows();
}

void TableModel::onDataSetChanged() {
  if (busy_ > 0) return;
  Counter quiet(quiet_);
  const data::TDataSetState state = dataSet()->GetState();
  // During an edit the cursor must stay on the record, so only the row being edited is repainted
  // and nothing is read again.
  if (state == data::dsInsert || state == data::dsEdit) {
    const int row = state == data::dsInsert ? pending_row_ : current_row_;
    if (row >= 0 && !fields_.empty())
      emit dataChanged(index(row, 0), index(row, static_cast<int>(fields_.size()) - 1));
    return;
  }
  need_reconcile_ = true;
  schedule();
}

void TableModel::onScrolled() {
  if (busy_ > 0) return;
  Counter quiet(quiet_);
  trackCurrent(true);
}

void TableModel::onRecordChanged(data::TField* changed) {
  if (busy_ > 0) return;
  Counter quiet(quiet_);
  const data::TDataSetState state = dataSet()->GetState();
  // A change outside an edit may concern values already kept, so the rows are compared with the
  // records again.
  if (state != data::dsInsert && state != data::dsEdit) {
    need_reconcile_ = true;
    schedule();
    return;
  }
  const int row = state == data::dsInsert ? pending_row_ : current_row_;
  if (row < 0 || fields_.empty()) return;
  const auto it = std::find(fields_.begin(), fields_.end(), changed);
  // A field that is not visible has no column to repaint. A null field stands for the whole record
  // and repaints all columns.
  if (changed != nullptr && it == fields_.end()) return;
  const int first = changed == nullptr ? 0 : static_cast<int>(it - fields_.begin());
  const int last = changed == nullptr ? static_cast<int>(fields_.size()) - 1 : first;
  emit dataChanged(index(row, first), index(row, last));
}

// Does not test busy_, unlike the handlers above: a move of the model's own can post an open edit,
// and the end of that edit must still be seen.
void TableModel::onEditingChanged() {
  Counter quiet(quiet_);
  data::TDataSet* dataset = dataSet();
  if (dataset == nullptr || !dataset->GetActive()) return;
  const data::TDataSetState state = dataset->GetState();
  const int columns = static_cast<int>(fields_.size());
  if (state == data::dsInsert && pending_row_ < 0) {
    // An append stands after the last record (Eof); an insert before the current one.
    int row = storedCount();
    // With 5 stored rows an append gives row 5, while an insert at current row 2 gives row 2 and
    // pushes the old row 2 down to 3.
    if (!dataset->GetEof() && current_row_ >= 0) row = storedRow(current_row_);
    beginInsertRows(QModelIndex(), row, row);
    // Set between begin and end because rowCount counts the pending row from this moment on.
    pending_row_ = row;
    endInsertRows();
    setCurrent(row);
    return;
  }
  if (state != data::dsInsert && pending_row_ >= 0) {
    const int row = pending_row_;
    beginRemoveRows(QModelIndex(), row, row);
    pending_row_ = -1;
    endRemoveRows();
    // Set directly, without the signal. The record's row is not known until the work scheduled
    // below has looked for it, and finding it then counts as a change.
    current_row_ = -1;
  } else if (current_row_ >= 0 && columns > 0) {
    // The current row switches between the live record and the values kept.
    emit dataChanged(index(current_row_, 0), index(current_row_, columns - 1));
  }
  // Once an edit is over the record may have new values or a new place in the order. When an edit
  // has just begun there is nothing to read yet.
  if (state != data::dsEdit) {
    need_reconcile_ = true;
    schedule();
  }
}

// ---- Fetching -------------------------------------------------------------------------------

bool TableModel::walk(const std::string& start, bool inclusive, int expected, const Visit& visit) {
  data::TDataSet& dataset = *dataSet();
  CursorScope scope(*this);
  if (start.empty()) {
    dataset.First();
  } else {
    dataset.SetBookmarkStr(start);
    if (!inclusive) dataset.Next();
  }
  // Records after the first come in blocks of up to a page per engine call.
  if (expected > 1 && !dataset.GetEof()) dataset.SetBlockReadSize(std::min(expected, page_size_));
  while (!dataset.GetEof()) {
    if (!visit()) return false;
    dataset.Next();
  }
  return true;
}

// Appends up to count rows after the last stored one, ending early with the row whose bookmark
// equals until. With capture false the rows get empty cell slots. Returns the number of rows
// added, 0 also when reading is not allowed now.
int TableModel::fetchRows(int count, bool capture, const std::string& until) {
  if (!browsing() || at_end_ || count <= 0 || busy_ > 0 || quiet_ > 0) return 0;
  data::TDataSet& dataset = *dataSet();
  const int stored = storedCount();
  // Collected aside and appended only after the walk, so an exception half way leaves the stored
  // rows as they were, and views are told once the cursor is back.
  std::string bookmarks;
  std::vector<std::unique_ptr<Cells>> cells;
  bool end = false;
  try {
    end = walk(stored > 0 ? bookmarkAt(stored - 1) : std::string(), false, count, [&] {
      const std::string bookmark = dataset.GetBookmarkStr();
      bookmarks += bookmark;
      // The null slot keeps cells_ as long as the list of bookmarks.
      cells.push_back(capture ? std::make_unique<Cells>(readCells()) : nullptr);
      if (!until.empty() && bookmark == until) return false;
      return static_cast<int>(cells.size()) < count;
    });
  } catch (const std::exception&) {
    // Most often the last row's record went away meanwhile; the reconcile reads the
    // rows from the start and reports what really fails.
    need_reconcile_ = true;
    schedule();
    return 0;
  }
  Counter quiet(quiet_);
  const int fetched = static_cast<int>(cells.size());
  if (fetched > 0) {
    // With 5 rows stored and 3 fetched this announces rows 5 to 7.
    beginInsertRows(QModelIndex(), modelRow(stored), modelRow(stored) + fetched - 1);
    bookmarks_ += bookmarks;
    for (auto& row : cells) {
      if (row) ++cached_rows_;
      cells_.push_back(std::move(row));
    }
    endInsertRows();
  }
  // A walk stopped by its count does not know whether more follows. With 100 records and pages of
  // 50, the third fetch returns no rows and only then sets at_end_.
  at_end_ = end;
  evict(storedCount() - 1);
  return fetched;
}

bool TableModel::canFetchMore(const QModelIndex& parent) const {
  return !parent.isValid() && !at_end_ && link_->GetActive() && browsing();
}

void TableModel::fetchMore(const QModelIndex& parent) {
  if (parent.isValid()) return;
  // The record under the cursor may be among the new rows, so its row number is looked up again.
  if (fetchRows(page_size_, true) > 0) trackCurrent(false);
}

void TableModel::fetchToCurrent() {
  data::TDataSet* dataset = dataSet();
  if (dataset == nullptr || !browsing()) return;
  // Taken before fetching, to know which record the rows have to reach.
  const std::string target = dataset->GetBookmarkStr();
  if (storedCount() == 0 && !at_end_) fetchRows(page_size_, true);
  trackCurrent(false);
  if (target.empty() || current_row_ >= 0 || at_end_) return;
  // The rows on the way keep only their bookmarks; the rows around the target are read
  // when the view shows them.
  fetchRows(INT_MAX, false, target);
  trackCurrent(false);
}

// ---- Values kept --------------------------------------------------------------------------

const TableModel::Cells* TableModel::cellsOf(int stored) const {
  // Remembered for reconcile, which reads values again only around the row last asked for.
  focus_ = stored;
  // The result may be null, for example during an edit, when the cursor cannot leave the record.
  // data then returns an empty value.
  if (!cells_[static_cast<size_t>(stored)] && browsing() && busy_ == 0 && quiet_ == 0)
    const_cast<TableModel*>(this)->loadAround(stored);
  return cells_[static_cast<size_t>(stored)].get();
}

void TableModel::loadAround(int stored) {
  // Half a page before the row and the rest after it: page 50 and row 100 read rows 75 to 124.
  // Near the top the page starts at row 0.
  const int first = std::max(0, stored - page_size_ / 2);
  const int count = std::min(page_size_, storedCount() - first);
  data::TDataSet& dataset = *dataSet();
  int row = first;
  try {
    walk(bookmarkAt(first), true, count, [&] {
      // The walk follows the records as they are now, so each one must match the stored bookmark
      // or its values would land in another record's row.
      if (dataset.GetBookmarkStr() != bookmarkAt(row)) {
        // The records changed since they were fetched: reconcile before reading more.
        need_reconcile_ = true;
        schedule();
        return false;
      }
      auto& slot = cells_[static_cast<size_t>(row)];
      if (!slot) {
        slot = std::make_unique<Cells>(readCells());
        ++cached_rows_;
      }
      return ++row < first + count;
    });
  } catch (const std::exception&) {
    need_reconcile_ = true;
    schedule();
  }
  evict(stored);
}

// Drops cell values far from focus but keeps the bookmarks, so the rows stay listed and are read
// again on demand. With a cache of 100 and focus 200, rows 150 to 250 keep theirs.
void TableModel::evict(int focus) {
  if (cached_rows_ <= cache_rows_) return;
  const int low = focus - cache_rows_ / 2;
  const int high = focus + cache_rows_ / 2;
  for (int row = 0; row < static_cast<int>(cells_.size()); ++row) {
    if ((row < low || row > high) && cells_[static_cast<size_t>(row)]) {
      cells_[static_cast<size_t>(row)].reset();
      --cached_rows_;
    }
  }
}

QVariant TableModel::blobValue(int stored, int column) const {
  data::TDataSet* dataset = dataSet();
  data::TField* f = fields_[static_cast<size_t>(column)];
  // Also true for the pending row when it is current, since both sides are then -1. The field is
  // read in place, which gives unsaved content and moves nothing.
  const bool current = current_row_ >= 0 && storedRow(current_row_) == stored;
  try {
    if (current) return FieldValue(*f);
    if (!browsing() || busy_ > 0 || quiet_ > 0) return {};
    QVariant value;
    const std::string bookmark = bookmarkAt(stored);
    const_cast<TableModel*>(this)->walk(bookmark, true, 1, [&] {
      // Checked because the cursor may land elsewhere if the record is gone, and another record's
      // BLOB must not be returned.
      if (dataset->GetBookmarkStr() == bookmark) value = FieldValue(*f);
      return false;
    });
    return value;
  } catch (const std::exception&) {
    return {};
  }
}

// ---- Reconciling with the dataset -----------------------------------------------------------

void TableModel::reconcile() {
  // Cleared before the walk, so that a request made while it runs is not lost.
  need_reconcile_ = false;
  if (!browsing()) {
    need_reconcile_ = true;
    return;
  }
  const int old_count = storedCount();
  if (old_count == 0) {
    // An empty list may have been marked complete, and fetchRows does nothing while at_end_ is
    // set.
    at_end_ = false;
    fetchRows(page_size_, true);
    return;
  }
  data::TDataSet& dataset = *dataSet();
  const std::string last = bookmarkAt(old_count - 1);
  const bool was_at_end = at_end_;
  // Values are read again only around where the view looks; the others on request.
  const int low = focus_ - cache_rows_ / 2;
  const int high = focus_ + cache_rows_ / 2;
  std::string fresh;
  std::vector<std::unique_ptr<Cells>> fresh_cells;
  bool disjoint = false;
  // True when none of the bookmarks read so far belongs to a stored row, as after a change that
  // replaced the whole list.
  auto first_page_disjoint = [&] {
    std::unordered_set<std::string> page;
    for (size_t i = 0; i < fresh.size(); i += static_cast<size_t>(bookmark_size_))
      page.insert(fresh.substr(i, static_cast<size_t>(bookmark_size_)));
    for (int row = 0; row < old_count; ++row) {
      if (page.count(bookmarkAt(row))) return false;
    }
    return true;
  };
  bool end = false;
  try {
    end = walk(std::string(), true, old_count + page_size_, [&] {
      const std::string bookmark = dataset.GetBookmarkStr();
      fresh += bookmark;
      const int row = static_cast<int>(fresh_cells.size());
      fresh_cells.push_back(row >= low && row <= high ? std::make_unique<Cells>(readCells())
                                                      : nullptr);
      const int count = row + 1;
      // Tested once, after a full page. With nothing in common a reset is coming anyway, so
      // reading on to the old row count would be wasted.
      if (count == page_size_ && first_page_disjoint()) {
        disjoint = true;
        return false;
      }
      // Past the last row shown the records are new only when all had been fetched.
      if (bookmark == last && !was_at_end) return false;
      return count < old_count + page_size_;
    });
  } catch (const std::exception& error) {
    // The stored rows were not touched yet, so they stay as they are.
    fail(error);
    return;
  }
  const int new_count = static_cast<int>(fresh_cells.size());
  // A result shorter than a page never reached the test inside the walk.
  if (!disjoint && new_count < page_size_ && new_count > 0) disjoint = first_page_disjoint();

  Counter quiet(quiet_);
  if (disjoint || new_count == 0) {
    beginResetModel();
    bookmarks_ = std::move(fresh);
    cells_ = std::move(fresh_cells);
    cached_rows_ = static_cast<int>(
        std::count_if(cells_.begin(), cells_.end(), [](const auto& c) { return c != nullptr; }));
    at_end_ = end;
    endResetModel();
    // The row number means nothing after a reset. The callers look up the current record
    // afterwards.
    current_row_ = -1;
    return;
  }

  // The rows that stayed at both ends; what lies between went and came.
  const size_t size = static_cast<size_t>(bookmark_size_);
  // Compares two rows by the bytes of their bookmarks, without building strings.
  auto same = [&](int old_row, int new_row) {
    return std::memcmp(bookmarks_.data() + old_row * size, fresh.data() + new_row * size, size) == 0;
  };
  int prefix = 0;
  while (prefix < old_count && prefix < new_count && same(prefix, prefix)) ++prefix;
  int suffix = 0;
  // The limits keep the suffix from counting rows already in the prefix. With identical lists the
  // prefix takes everything, and removed would otherwise become negative.
  while (suffix < old_count - prefix && suffix < new_count - prefix &&
         same(old_count - 1 - suffix, new_count - 1 - suffix)) {
    ++suffix;
  }
  // Old A B C D and new A X C D give prefix 1 and suffix 2, so one row is removed and one added,
  // both at row 1.
  const int removed = old_count - prefix - suffix;
  const int added = new_count - prefix - suffix;
  // Removing comes before inserting, and data changes only between each begin and end pair, so the
  // row count views see agrees with what was announced.
  if (removed > 0) {
    beginRemoveRows(QModelIndex(), prefix, prefix + removed - 1);
    bookmarks_.erase(prefix * size, removed * size);
    for (int i = prefix; i < prefix + removed; ++i) {
      if (cells_[static_cast<size_t>(i)]) --cached_rows_;
    }
    cells_.erase(cells_.begin() + prefix, cells_.begin() + prefix + removed);
    endRemoveRows();
  }
  if (added > 0) {
    beginInsertRows(QModelIndex(), prefix, prefix + added - 1);
    bookmarks_.insert(prefix * size, fresh, prefix * size, added * size);
    for (int i = prefix; i < prefix + added; ++i) {
      // The values move out of fresh_cells here, which is why the comparison below skips the added
      // rows.
      auto& row = fresh_cells[static_cast<size_t>(i)];
      if (row) ++cached_rows_;
      cells_.insert(cells_.begin() + i, std::move(row));
    }
    endInsertRows();
  }
  at_end_ = end;
  // The rows that stayed take the values read now; those that changed are reported.
  const int columns = static_cast<int>(fields_.size());
  auto report = [&](int first, int last) {
    if (first >= 0 && first <= last && columns > 0) emit dataChanged(index(first, 0), index(last, columns - 1));
  };
  int run = -1;
  // The stored rows now line up with the fresh ones, so the same number means the same record in
  // both lists. Neighbouring changed rows are gathered into one run and reported by a single
  // signal.
  for (int row = 0; row < new_count; ++row) {
    if (row >= prefix && row < prefix + added) {
      // The added rows were announced by the insert, so a run ends just before them. With no run
      // open, first is -1 and report does nothing.
      report(run, row - 1);
      run = -1;
      continue;
    }
    auto& kept = cells_[static_cast<size_t>(row)];
    auto& now = fresh_cells[static_cast<size_t>(row)];
    bool changed = false;
    if (kept && now) {
      for (int c = 0; c < columns && !changed; ++c) {
        const Cell& a = (*kept)[static_cast<size_t>(c)];
        const Cell& b = (*now)[static_cast<size_t>(c)];
        changed = a.display != b.display || a.value != b.value;
      }
      kept = std::move(now);
    } else if (kept) {
      // Not read again: dropped, so that it is read when shown.
      kept.reset();
      --cached_rows_;
      changed = true;
    } else if (now) {
      kept = std::move(now);
      ++cached_rows_;
    }
    if (changed && run < 0) run = row;
    if (!changed && run >= 0) {
      report(run, row - 1);
      run = -1;
    }
  }
  // A run that reaches the last row has not been closed inside the loop.
  if (run >= 0) report(run, new_count - 1);
}

// Finds the row of the record under the cursor and makes it current, or -1 if it is not stored.
// fetch asks for the rows up to it to be read later. fetchToCurrent passes false, since it does
// that reading itself and would otherwise schedule again.
void TableModel::trackCurrent(bool fetch) {
  data::TDataSet* dataset = dataSet();
  if (dataset == nullptr || !dataset->GetActive()) {
    setCurrent(-1);
    return;
  }
  if (pending_row_ >= 0) {
    setCurrent(pending_row_);
    return;
  }
  const std::string bookmark = dataset->GetBookmarkStr();
  // The comparison below reads exactly bookmark_size_ bytes, so an empty or shorter bookmark must
  // not get that far.
  if (static_cast<int>(bookmark.size()) != bookmark_size_ || bookmark_size_ == 0) {
    setCurrent(-1);
    return;
  }
  const int count = storedCount();
  const size_t size = static_cast<size_t>(bookmark_size_);
  auto at = [&](int row) {
    return row >= 0 && row < count &&
           std::memcmp(bookmarks_.data() + row * size, bookmark.data(), size) == 0;
  };
  // Most moves are to a neighbour of the row that was current.
  const int hint = current_row_ >= 0 ? std::max(0, storedRow(current_row_)) : 0;
  int found = -1;
  // For a hint of 10 the order is 10, 11, 9, 12, 8. The scan over all rows follows only when these
  // miss.
  for (int d = 0; d <= 2 && found < 0; ++d) {
    if (at(hint + d)) found = hint + d;
    else if (at(hint - d)) found = hint - d;
  }
  for (int row = 0; row < count && found < 0; ++row) {
    if (at(row)) found = row;
  }
  if (found >= 0) {
    setCurrent(modelRow(found));
    return;
  }
  setCurrent(-1);
  if (fetch && !at_end_) {
    need_track_ = true;
    schedule();
  }
}

// ---- Qt's model interface -------------------------------------------------------------------

int TableModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  // The record being inserted has a row of its own although it has no bookmark yet.
  return storedCount() + (pending_row_ >= 0 ? 1 : 0);
}

int TableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(fields_.size());
}

data::TField* TableModel::field(int column) const {
  if (column < 0 || column >= static_cast<int>(fields_.size())) return nullptr;
  return fields_[static_cast<size_t>(column)];
}

// Returns -1 for a name that no visible field has. The name is converted to the dataset's code
// page before comparing.
int TableModel::columnOf(const QString& fieldName) const {
  const std::string name = FromQString(fieldName);
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (rtl::SameText(fields_[i]->GetFieldName(), name)) return static_cast<int>(i);
  }
  return -1;
}

bool TableModel::valid(const QModelIndex& index) const {
  return index.isValid() && index.model() == this && index.row() < rowCount() &&
         index.column() < columnCount();
}

QVariant TableModel::data(const QModelIndex& index, int role) const {
  if (!valid(index)) return {};
  data::TField* f = fields_[static_cast<size_t>(index.column())];
  if (role == Qt::TextAlignmentRole) return FieldAlignment(*f);
  if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
  const int row = index.row();
  const data::TDataSet* dataset = dataSet();
  // A record being inserted or edited is read from the fields themselves, so the view shows
  // unsaved input. Other rows come from the values kept.
  const bool live = isPendingRow(row) || (row == current_row_ && dataset->GetState() == data::dsEdit);
  if (live) {
    if (role == Qt::EditRole && IsBlobField(*f)) return blobValue(storedRow(row), index.column());
    const Cell cell = readCell(f);
    return role == Qt::DisplayRole ? QVariant(cell.display) : cell.value;
  }
  const int stored = storedRow(row);
  if (role == Qt::EditRole && IsBlobField(*f)) return blobValue(stored, index.column());
  const Cells* cells = cellsOf(stored);
  if (cells == nullptr) return {};
  const Cell& cell = (*cells)[static_cast<size_t>(index.column())];
  return role == Qt::DisplayRole ? QVariant(cell.display) : cell.value;
}

QVariant TableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role == Qt::TextAlignmentRole && orientation == Qt::Horizontal) {
    if (const data::TField* f = field(section)) return FieldAlignment(*f);
    return {};
  }
  if (role != Qt::DisplayRole) return {};
  if (orientation == Qt::Horizontal) {
    if (const data::TField* f = field(section)) return ToQString(f->GetDisplayLabel());
    return {};
  }
  if (section < 0 || section >= rowCount()) return {};
  if (isPendingRow(section)) return QStringLiteral("*");
  // Record numbers leave out the pending row: with pending_row_ 2, the row below it still shows 3.
  return storedRow(section) + 1;
}

Qt::ItemFlags TableModel::flags(const QModelIndex& index) const {
  if (!valid(index)) return Qt::NoItemFlags;
  Qt::ItemFlags result = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
  const data::TField* f = fields_[static_cast<size_t>(index.column())];
  // setData relies on this flag, so a field that is not a data field or cannot be modified is
  // refused there as well.
  if (f->GetFieldKind() == data::fkData && f->GetCanModify()) result |= Qt::ItemIsEditable;
  return result;
}

// ---- Editing --------------------------------------------------------------------------------

bool TableModel::fail(const std::exception& error) {
  emit errorOccurred(ToQString(error.what()));
  data::TDataSet* dataset = dataSet();
  if (dataset == nullptr) return false;
  const data::TDataSetState state = dataset->GetState();
  if (state == data::dsEdit || state == data::dsInsert) {
    try {
      dataset->Cancel();
    } catch (const std::exception& cancel) {
      emit errorOccurred(ToQString(cancel.what()));
    }
  }
  return false;
}

// Turns exceptions derived from std::exception into the error signal and a false result, so that
// they do not travel through Qt's event handling.
template <typename Body>
bool TableModel::guarded(Body&& body) {
  try {
    body();
    return true;
  } catch (const std::exception& error) {
    return fail(error);
  }
}

void TableModel::setCurrentRow(int row) {
  if (row < 0 || row >= rowCount() || row == current_row_ || isPendingRow(row)) return;
  data::TDataSet* dataset = dataSet();
  // Copied before the move, because leaving the record may post it and change what the row number
  // refers to.
  const std::string target = bookmarkAt(storedRow(row));
  auto move = [&] {
    Counter busy(busy_);
    dataset->SetBookmarkStr(target);
  };
  // Leaving a record posts it; when that fails the edit is cancelled and the move made.
  if (!guarded(move)) guarded(move);
  // A post on the way may have reordered the rows, so they are put right before the row is looked
  // up.
  if (busy_ == 0 && quiet_ == 0 && browsing() && need_reconcile_) reconcile();
  trackCurrent(true);
}

bool TableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable)) return false;
  data::TDataSet* dataset = dataSet();
  data::TField* f = fields_[static_cast<size_t>(index.column())];
  const int row = index.row();
  if (!isPendingRow(row)) {
    const std::string target = bookmarkAt(storedRow(row));
    setCurrentRow(row);
    // The move can fail or end elsewhere. Without this test the value would be written into a
    // different record.
    if (dataset->GetBookmarkStr() != target) return false;
  }
  const bool ok = guarded([&] {
    // Only from browsing: an open edit or insert simply takes one more field.
    if (dataset->GetState() == data::dsBrowse) dataset->Edit();
    SetFieldValue(*f, value);
    // A new record is not posted field by field. It stays open until submit or until the cursor
    // leaves it.
    if (strategy_ == OnFieldChange && dataset->GetState() == data::dsEdit) dataset->Post();
  });
  // Done now rather than from the event loop, so the rows are up to date when the view gets its
  // answer.
  if (browsing()) processPending();
  return ok;
}

// Returns true when there is nothing to post. A refused Post is reported and the edit cancelled by
// guarded, so the result is then false and the input gone.
bool TableModel::submit() {
  data::TDataSet* dataset = dataSet();
  if (dataset == nullptr) return true;
  const data::TDataSetState state = dataset->GetState();
  if (state != data::dsEdit && state != data::dsInsert) return true;
  const bool ok = guarded([&] { dataset->Post(); });
  if (browsing()) processPending();
  return ok;
}

void TableModel::revert() {
  data::TDataSet* dataset = dataSet();
  if (dataset == nullptr) return;
  const data::TDataSetState state = dataset->GetState();
  if (state != data::dsEdit && state != data::dsInsert) return;
  guarded([&] { dataset->Cancel(); });
  if (browsing()) processPending();
}

bool TableModel::insertRows(int row, int count, const QModelIndex& parent) {
  // A dataset holds one new record at a time.
  if (parent.isValid() || count != 1 || row < 0 || row > rowCount() || pending_row_ >= 0 ||
      !browsing()) {
    return false;
  }
  data::TDataSet* dataset = dataSet();
  // Appending needs no move. The model's row appears through onEditingChanged, not here.
  if (row == rowCount()) return guarded([&] { dataset->Append(); });
  setCurrentRow(row);
  // If the move failed or the rows shifted, an Insert would open the record at the wrong place.
  if (current_row_ != row) return false;
  return guarded([&] { dataset->Insert(); });
}

bool TableModel::removeRows(int row, int count, const QModelIndex& parent) {
  if (parent.isValid() || count < 1 || row < 0 || row + count > rowCount()) return false;
  data::TDataSet* dataset = dataSet();
  // The bookmarks are gathered first, because row numbers shift with the first deletion.
  std::vector<std::string> targets;
  bool pending = false;
  for (int r = row; r < row + count; ++r) {
    if (isPendingRow(r)) {
      pending = true;
    } else {
      targets.push_back(bookmarkAt(storedRow(r)));
    }
  }
  bool ok = true;
  // The pending row has no record to delete, so it is removed by cancelling the insert.
  if (pending) ok = guarded([&] { dataset->Cancel(); });
  for (const std::string& target : targets) {
    // The first failure ends the loop, and records deleted before it stay deleted.
    if (!ok) break;
    ok = guarded([&] {
      {
        // Only the move is hidden from the handlers. Delete runs with busy_ lowered, so its
        // notification leads to a reconcile.
        Counter busy(busy_);
        dataset->SetBookmarkStr(target);
      }
      dataset->Delete();
    });
  }
  if (browsing()) processPending();
  return ok;
}

// ---- Order, filter, range -------------------------------------------------------------------

void TableModel::sort(int column, Qt::SortOrder order) {
  data::TField* f = field(column);
  auto* table = dynamic_cast<TBTRVTable*>(dataSet());
  if (f == nullptr) return;
  if (table == nullptr) {
    emit errorOccurred(tr("Only a table has indexes and key ranges."));
    return;
  }
  const TBTRVIndexes* indexes = table->GetIndexDefs();
  QString chosen;
  bool chosen_matches = false;
  for (int i = 0; i < indexes->GetCount(); ++i) {
    const TBTRVIndex* index = indexes->GetItem(i);
    size_t pos = 0;
    if (!rtl::SameText(data::ExtractFieldName(index->GetFields(), pos), f->GetFieldName())) continue;
    const bool descending = index->GetIndexFlags().Contains(Descending);
    const bool matches = descending == (order == Qt::DescendingOrder);
    // The first index found is kept unless a later one fits the direction. If only an ascending
    // index exists, a descending request still gets it.
    if (chosen.isEmpty() || (matches && !chosen_matches)) {
      chosen = ToQString(index->GetName());
      chosen_matches = matches;
    }
  }
  if (chosen.isEmpty()) {
    emit errorOccurred(tr("No index begins with the field %1; the order stays as it is.")
                           .arg(ToQString(f->GetDisplayLabel())));
    return;
  }
  setIndexName(chosen);
}

bool TableModel::changeTable(const std::function<void(TBTRVTable&)>& change) {
  auto* table = dynamic_cast<TBTRVTable*>(dataSet());
  if (table == nullptr) {
    emit errorOccurred(tr("Only a table has indexes and key ranges."));
    return false;
  }
  const bool ok = guarded([&] {
    Counter busy(busy_);
    change(*table);
  });
  // Also after a failure, since the change may have taken effect in part. The rows are then read
  // anew in whatever order the table has.
  resetRows();
  return ok;
}

bool TableModel::setIndexName(const QString& name) {
  return changeTable([&](TBTRVTable& table) { table.SetIndexName(FromQString(name)); });
}

QString TableModel::indexName() const {
  const auto* table = dynamic_cast<const TBTRVTable*>(dataSet());
  return table == nullptr ? QString() : ToQString(table->GetIndexName());
}

bool TableModel::setFilterText(const QString& filter) {
  data::TDataSet* dataset = dataSet();
  if (dataset == nullptr || !dataset->GetActive()) return false;
  const std::string text = FromQString(filter.trimmed());
  const std::string old_text = dataset->GetFilter();
  const bool old_filtered = dataset->GetFiltered();
  // Used for the new filter and again for the old one. First is part of it, so an error raised
  // while finding the first record also counts as a refusal.
  auto apply = [&](const std::string& value, bool filtered) {
    Counter busy(busy_);
    dataset->CheckBrowseMode();
    dataset->SetFilter(value);
    dataset->SetFiltered(filtered);
    dataset->First();
  };
  // Blank text switches filtering off rather than setting an empty filter that is on.
  const bool ok = guarded([&] { apply(text, !text.empty()); });
  // A filter the dataset refuses leaves the one it had.
  if (!ok) guarded([&] { apply(old_text, old_filtered); });
  resetRows();
  return ok;
}

QString TableModel::filterText() const {
  const data::TDataSet* dataset = dataSet();
  // A filter text that is set but not switched on is reported as none.
  if (dataset == nullptr || !dataset->GetFiltered()) return {};
  return ToQString(dataset->GetFilter());
}

bool TableModel::setRange(const QVariantList& start, const QVariantList& end) {
  return changeTable([&](TBTRVTable& table) {
    table.SetRange(ToArrayOfConst(start), ToArrayOfConst(end));
  });
}

bool TableModel::cancelRange() {
  return changeTable([](TBTRVTable& table) { table.CancelRange(); });
}

// ---- Views ----------------------------------------------------------------------------------

void TableModel::followSelection(QItemSelectionModel* selection) {
  connect(selection, &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current, const QModelIndex&) {
            if (current.isValid()) setCurrentRow(current.row());
          });
  // With the selection model as context, the connection ends when that object is destroyed.
  connect(this, &TableModel::currentRowChanged, selection, [this, selection](int row) {
    if (row < 0 || selection->currentIndex().row() == row) return;
    // A selection without a current index gives column -1, so column 0 is used.
    const int column = std::max(0, selection->currentIndex().column());
    selection->setCurrentIndex(index(row, column), QItemSelectionModel::ClearAndSelect |
                                                       QItemSelectionModel::Rows);
  });
}

}  // namespace btrv::qt
