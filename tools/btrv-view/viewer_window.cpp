/*
 * Builds the viewer window and ties its controls to one table through the Qt model. The grid, the
 * index chooser and the filter box act through the model, while the key search moves the table
 * directly and then refreshes the model to match. Messages from these actions end in showMessage.
 * The window owns the table and the model only points to it, so the model has to be deleted first.
 */
#include "tools/btrv-view/viewer_window.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>

#include "qt/field_values.h"
#include "tools/btrv-view/statistics.h"

namespace btrv::view {

ViewerWindow::ViewerWindow(OpenedTable Opened, QWidget* parent)
    : QMainWindow(parent), opened_(std::move(Opened)) {
  setWindowTitle(tr("%1 - btrv-view").arg(qt::ToQString(table().GetFileName())));

  model_ = new qt::TableModel(this);
  model_->setEditStrategy(qt::TableModel::OnRowChange);
  model_->setDataSet(opened_.Table.get());
  connect(model_, &qt::TableModel::errorOccurred, this, &ViewerWindow::showMessage);

  grid_ = new QTableView;
  grid_->setModel(model_);
  // The view's own sorting stays off because the click handler below calls sort() itself; the
  // sections must be clickable for that signal to arrive.
  grid_->setSortingEnabled(false);
  grid_->horizontalHeader()->setSectionsClickable(true);
  grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
  grid_->setSelectionMode(QAbstractItemView::SingleSelection);
  grid_->verticalHeader()->setDefaultSectionSize(grid_->fontMetrics().height() + 6);
  // setModel() gives the view a new selection model, so this has to come after it.
  model_->followSelection(grid_->selectionModel());
  // A click on a header sorts by an index on that column, when the file has one.
  connect(grid_->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int column) {
    model_->sort(column, Qt::AscendingOrder);
    // The name is read back from the model, since the column clicked may not decide the index in
    // use. findData() returns -1 for an unknown name, which max() turns into entry 0, the physical
    // order.
    index_->setCurrentIndex(std::max(0, index_->findData(model_->indexName())));
  });

  statistics_ = new QTextBrowser;
  auto* splitter = new QSplitter;
  splitter->addWidget(grid_);
  splitter->addWidget(statistics_);
  splitter->setStretchFactor(0, 4);
  splitter->setStretchFactor(1, 1);
  setCentralWidget(splitter);

  auto* bar = addToolBar(tr("Table"));
  bar->setMovable(false);
  index_ = new QComboBox;
  index_->addItem(tr("(physical order)"), QString());
  const TBTRVIndexes* indexes = table().GetIndexDefs();
  for (int i = 0; i < indexes->GetCount(); ++i) {
    const QString name = qt::ToQString(indexes->GetItem(i)->GetName());
    index_->addItem(name, name);
  }
  index_->setCurrentIndex(std::max(0, index_->findData(model_->indexName())));
  // activated fires only on a user's choice, so the setCurrentIndex() calls that mirror the model
  // do not lead back into chooseIndex.
  connect(index_, &QComboBox::activated, this, &ViewerWindow::chooseIndex);
  filter_ = new QLineEdit;
  filter_->setPlaceholderText(tr("Filter, e.g. City = 'Kranj' AND Balance > 100"));
  filter_->setClearButtonEnabled(true);
  connect(filter_, &QLineEdit::returnPressed, this, &ViewerWindow::applyFilter);
  search_ = new QLineEdit;
  search_->setPlaceholderText(tr("Key search"));
  connect(search_, &QLineEdit::returnPressed, this, &ViewerWindow::searchKey);
  bar->addWidget(new QLabel(tr("Index ")));
  bar->addWidget(index_);
  bar->addSeparator();
  bar->addWidget(filter_);
  bar->addSeparator();
  bar->addWidget(search_);

  position_ = new QLabel;
  statusBar()->addPermanentWidget(position_);
  // Rows count from 0 and are shown from 1: row 2 with 200 rows loaded reads "Row 3 of 200", with
  // a plus sign while more remain to be fetched. A negative row clears the label.
  connect(model_, &qt::TableModel::currentRowChanged, this, [this](int row) {
    position_->setText(row < 0 ? QString() : tr("Row %1 of %2%3").arg(row + 1).arg(model_->rowCount())
                                                 .arg(model_->allFetched() ? "" : "+"));
  });
  if (!opened_.Typed)
    showMessage(tr("No dictionary or layout given: the columns are the key segments."));
  updateStatistics();
  resize(1000, 520);
}

// Members are destroyed before the QObject base deletes child objects, so leaving model_ to its
// parent would let it outlive the table in opened_.
ViewerWindow::~ViewerWindow() {
  // The model leaves the table before the table goes.
  delete model_;
}

void ViewerWindow::closeEvent(QCloseEvent* event) {
  if (model_->submit()) {
    event->accept();
  } else {
    event->ignore();
  }
}

void ViewerWindow::showMessage(const QString& message) {
  // Kept separately so that lastMessage() can return the text whatever the status bar shows later.
  last_message_ = message;
  statusBar()->showMessage(message);
}

void ViewerWindow::updateStatistics() {
  statistics_->setHtml(StatisticsText(table()));
}

void ViewerWindow::applyFilter() {
  // The count covers only rows the model has loaded, hence "so far"; it is not shown when setting
  // the filter fails.
  if (model_->setFilterText(filter_->text())) showMessage(tr("%n record(s) shown so far", "", model_->rowCount()));
  updateStatistics();
}

void ViewerWindow::chooseIndex(int item) {
  // The item's data holds the index name stored by the constructor, not the translated label.
  model_->setIndexName(index_->itemData(item).toString());
}

// Calls the table without the model in between, so the library's errors arrive here as exceptions
// and are shown as messages.
void ViewerWindow::searchKey() {
  try {
    if (table().GetIndexName().empty()) {
      showMessage(tr("Choose an index to search by."));
      return;
    }
    model_->submit();
    // The key's first field takes the text as its own value.
    table().FindNearest(qt::ToArrayOfConst({search_->text()}));
    // The search moved the table behind the model's back, so the model must be refreshed before
    // its current row is read.
    model_->refresh();
    const int row = model_->currentRow();
    if (row >= 0) grid_->scrollTo(model_->index(row, 0), QAbstractItemView::PositionAtCenter);
    showMessage(tr("Nearest to \"%1\": row %2").arg(search_->text()).arg(row + 1));
  } catch (const std::exception& error) {
    showMessage(qt::ToQString(error.what()));
  }
}

}  // namespace btrv::view
