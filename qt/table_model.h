// TableModel: a Qt table model over any TDataSet, connected the way data-aware
// controls are, through a TDataSource and a data link of its own.
//
// Columns are the dataset's visible fields (header from DisplayLabel). Rows are the
// dataset's records in its current order, filter and range, fetched a page at a time
// (canFetchMore/fetchMore) through the dataset's block reads: row N is the N-th record,
// and only the rows fetched so far exist. The model keeps one bookmark per fetched row
// and the values of a bounded number of rows near where the view last looked; rows
// whose values were dropped are read again when asked for. So memory follows the rows
// fetched (a few bytes each), not the size of the file.
//
// Roles: DisplayRole is the field's DisplayText ("" for Null), EditRole the value as a
// QVariant of the field's native type (invalid for Null; see field_values.h; a BLOB or
// memo is read only when its EditRole is asked for), TextAlignmentRole by type.
//
// Following the dataset. Whatever moves or changes the dataset (the application, a
// master dataset, another control) reaches the model through its link: a scroll moves
// currentRow() (rows are fetched up to a current record beyond the fetched ones); an
// edit in progress shows in the current row at once; a record being inserted shows as
// an extra row (at the end for an append, before the current record for an insert,
// vertical header "*") until it is posted or cancelled; any other change (a post, a
// delete, a refresh, a new filter, range or index, a master's move) is reconciled when
// control returns to the event loop: the fetched rows are read again and the model
// reports exactly the rows that went, came or changed, or resets when the first page
// has nothing in common with what it showed. Open and close reset the model.
//
// The dataset following the view. setCurrentRow moves the dataset to a row (posting an
// edit in progress, as any move does); followSelection ties a view's selection to it
// both ways. setData edits the row's record: with OnFieldChange (the default) every
// value is posted at once, with OnRowChange the record stays in edit until submit() or
// until the dataset leaves the row (views call submit() when the current row changes).
// Values given to an inserted row are posted with submit() or by leaving the row, as a
// new record usually needs several values before it can be stored. insertRows(row, 1)
// appends (row == rowCount()) or inserts before the row; removeRows deletes. A failed
// edit or post (a duplicate key, a read-only table, a bad value) is cancelled, leaves
// the row as it was, returns false and reports the library's message through
// errorOccurred.
//
// Sorting by a column selects an index of a TBTRVTable whose first segment is that field
// (the direction asked for when there is a choice); without one the order stays and
// errorOccurred says so. setFilterText, setRange and setIndexName act on the dataset
// and reset the model.
//
// While the model fetches or reads rows it moves the dataset's cursor with its controls
// disabled and returns it to the record it stood on, between events, never inside a
// notification of the dataset; the application's BeforeScroll/AfterScroll handlers see
// those moves, and other data sources see one dataset change after them. Fetching
// happens only in dsBrowse (not while a record is edited or inserted).
//
// Ownership: the model does not own the dataset nor a data source given to it; with
// setDataSet it owns the data source it creates. Either may be destroyed first (the
// model then shows nothing). The dataset must offer bookmarks (BookmarkSize > 0).
// Not thread-safe: use it from the thread of the dataset.
#pragma once

#include <QAbstractTableModel>
#include <QItemSelectionModel>
#include <QString>
#include <QVariantList>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace btrv {
class TBTRVTable;
}
namespace btrv::data {
class TDataSet;
class TDataSource;
class TField;
}  // namespace btrv::data

namespace btrv::qt {

class TableModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum EditStrategy { OnFieldChange, OnRowChange };

  explicit TableModel(QObject* parent = nullptr);
  ~TableModel() override;

  // ---- Binding ---------------------------------------------------------------------
  // The data source whose dataset the model shows (not owned; nullptr detaches).
  void setDataSource(data::TDataSource* source);
  data::TDataSource* dataSource() const;
  // Shows DataSet through a data source the model creates and owns.
  void setDataSet(data::TDataSet* dataSet);
  data::TDataSet* dataSet() const;

  EditStrategy editStrategy() const { return strategy_; }
  void setEditStrategy(EditStrategy strategy) { strategy_ = strategy; }
  // Records read per fetchMore (and per engine block read); at least 1, default 256.
  int pageSize() const { return page_size_; }
  void setPageSize(int rows);
  // Rows whose values are kept at most (at least a page); default 4,096.
  int cacheRows() const { return cache_rows_; }
  void setCacheRows(int rows);

  // ---- QAbstractItemModel ------------------------------------------------------------
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  bool insertRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;
  bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

  // ---- The dataset -------------------------------------------------------------------
  // The field shown in a column (nullptr outside), and the column of a field by name
  // (case-insensitive; -1 when it is not shown).
  data::TField* field(int column) const;
  int columnOf(const QString& fieldName) const;
  // The row of the dataset's current record; -1 when it has none.
  int currentRow() const { return current_row_; }
  // Whether a row is the record being inserted.
  bool isPendingRow(int row) const { return pending_row_ >= 0 && row == pending_row_; }
  // True once the last record has been fetched.
  bool allFetched() const { return at_end_; }
  // A client filter in the dataset's filter language; "" removes it. False (and
  // errorOccurred) when the dataset refuses it.
  bool setFilterText(const QString& filter);
  QString filterText() const;
  // A key range of a TBTRVTable on its current index (the bounds' values in segment
  // order); false (and errorOccurred) for another dataset or a refused range.
  bool setRange(const QVariantList& start, const QVariantList& end);
  bool cancelRange();
  // The current index of a TBTRVTable ("" = physical order).
  bool setIndexName(const QString& name);
  QString indexName() const;

  // Keeps a selection model and the dataset on the same row, both ways.
  void followSelection(QItemSelectionModel* selection);

 public slots:
  // Makes the record of a row the dataset's current record (a no-op for -1).
  void setCurrentRow(int row);
  // Posts the record being edited or inserted; false (and errorOccurred) on failure.
  bool submit() override;
  // Cancels the edit or insertion in progress.
  void revert() override;
  // Reconciles the rows with the dataset now rather than at the next event loop turn.
  void refresh();

 signals:
  void currentRowChanged(int row);
  void errorOccurred(const QString& message);

 private:
  class Link;
  friend class Link;
  struct Cell {
    QString display;
    QVariant value;
  };
  using Cells = std::vector<Cell>;
  class CursorScope;
  class Counter;

  // Link notifications.
  void onActiveChanged();
  void onLayoutChanged();
  void onDataSetChanged();
  void onScrolled();
  void onRecordChanged(data::TField* changed);
  void onEditingChanged();

  void resetRows();
  void schedule();
  void processPending();
  // Rows: stored rows are the fetched records; the pending row is a record in insertion.
  int storedCount() const;
  int storedRow(int row) const;
  int modelRow(int stored) const;
  std::string bookmarkAt(int stored) const;
  bool browsing() const;
  bool valid(const QModelIndex& index) const;
  Cells readCells() const;
  Cell readCell(data::TField* f) const;
  // Fetching and reading.
  using Visit = std::function<bool()>;
  bool walk(const std::string& start, bool inclusive, int expected, const Visit& visit);
  // Appends up to Count records (stopping after the one whose bookmark is Until).
  int fetchRows(int count, bool capture, const std::string& until = std::string());
  void fetchToCurrent();
  const Cells* cellsOf(int stored) const;
  void loadAround(int stored);
  void evict(int focus);
  QVariant blobValue(int stored, int column) const;
  void reconcile();
  void trackCurrent(bool fetch);
  void setCurrent(int row);
  bool fail(const std::exception& error);
  // Runs Change on the dataset when it is a TBTRVTable, then shows the rows afresh.
  bool changeTable(const std::function<void(TBTRVTable&)>& change);
  template <typename Body>
  bool guarded(Body&& body);

  std::unique_ptr<Link> link_;
  std::unique_ptr<data::TDataSource> own_source_;
  std::vector<data::TField*> fields_;
  EditStrategy strategy_ = OnFieldChange;
  int page_size_ = 256;
  int cache_rows_ = 4096;
  int bookmark_size_ = 0;
  std::string bookmarks_;  // bookmark_size_ bytes per stored row
  mutable std::vector<std::unique_ptr<Cells>> cells_;
  mutable int cached_rows_ = 0;
  bool at_end_ = false;
  int pending_row_ = -1;
  int current_row_ = -1;
  int busy_ = 0;   // inside the model's own moves: the link's events are its own
  int quiet_ = 0;  // inside a notification or a change of rows: no moves of the cursor
  mutable int focus_ = 0;  // the stored row last asked for; values are kept around it
  bool scheduled_ = false;
  bool need_reconcile_ = false;
  bool need_track_ = false;
};

}  // namespace btrv::qt
