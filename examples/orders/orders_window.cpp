#include "examples/orders/orders_window.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QSplitter>
#include <QStatusBar>
#include <QVBoxLayout>

#include "qt/field_values.h"

using btrv::qt::TableModel;

namespace orders {

namespace {

QTableView* MakeGrid(TableModel* Model) {
  auto* grid = new QTableView;
  grid->setModel(Model);
  grid->setSelectionBehavior(QAbstractItemView::SelectRows);
  grid->setSelectionMode(QAbstractItemView::SingleSelection);
  grid->verticalHeader()->hide();
  grid->horizontalHeader()->setStretchLastSection(true);
  // The grid and its table stay on the same record, whichever of the two moves.
  Model->followSelection(grid->selectionModel());
  return grid;
}

}  // namespace

OrdersWindow::OrdersWindow(OrdersBook& Book, QWidget* parent) : QMainWindow(parent), book_(Book) {
  setWindowTitle(tr("Orders"));
  // The customers grid shares the customers' data source with the orders' master link.
  customers_ = new TableModel(this);
  customers_->setDataSource(&book_.CustomersSource());
  customers_->setEditStrategy(TableModel::OnRowChange);
  orders_ = new TableModel(this);
  orders_->setDataSet(&book_.Orders());
  orders_->setEditStrategy(TableModel::OnRowChange);
  for (TableModel* model : {customers_, orders_})
    connect(model, &TableModel::errorOccurred, this, &OrdersWindow::showMessage);

  customers_grid_ = MakeGrid(customers_);
  // The notes are a memo: shown in their own box rather than as a column.
  customers_grid_->setColumnHidden(customers_->columnOf("Notes"), true);
  orders_grid_ = MakeGrid(orders_);
  orders_grid_->setColumnHidden(orders_->columnOf("CustNo"), true);

  filter_ = new QLineEdit;
  filter_->setPlaceholderText(tr("Filter customers, e.g. City = 'Ljubljana'"));
  filter_->setClearButtonEnabled(true);
  connect(filter_, &QLineEdit::returnPressed, this, &OrdersWindow::applyFilter);

  notes_ = new QPlainTextEdit;
  auto* save = new QPushButton(tr("Save notes"));
  connect(save, &QPushButton::clicked, this, &OrdersWindow::saveNotes);
  quantity_ = new QSpinBox;
  quantity_->setRange(-1000, 100000);
  auto* change = new QPushButton(tr("Change quantity"));
  connect(change, &QPushButton::clicked, this, &OrdersWindow::changeQuantity);

  auto* side = new QGroupBox(tr("Customer notes"));
  auto* side_layout = new QVBoxLayout(side);
  side_layout->addWidget(notes_);
  side_layout->addWidget(save);
  auto* order_box = new QGroupBox(tr("Current order"));
  auto* order_layout = new QFormLayout(order_box);
  order_layout->addRow(tr("Quantity"), quantity_);
  order_layout->addRow(change);
  side_layout->addWidget(order_box);

  auto* grids = new QSplitter(Qt::Vertical);
  auto* top = new QWidget;
  auto* top_layout = new QVBoxLayout(top);
  top_layout->setContentsMargins(0, 0, 0, 0);
  top_layout->addWidget(filter_);
  top_layout->addWidget(customers_grid_);
  grids->addWidget(top);
  grids->addWidget(orders_grid_);
  auto* main = new QSplitter;
  main->addWidget(grids);
  main->addWidget(side);
  main->setStretchFactor(0, 3);
  setCentralWidget(main);
  message_ = new QLabel;
  statusBar()->addWidget(message_, 1);

  connect(customers_, &TableModel::currentRowChanged, this, &OrdersWindow::showNotes);
  connect(orders_, &TableModel::currentRowChanged, this, [this](int row) {
    if (row >= 0) quantity_->setValue(orders_->data(orders_->index(row, orders_->columnOf("Quantity")), Qt::EditRole).toInt());
  });
  showNotes();
  resize(1000, 600);
}

OrdersWindow::~OrdersWindow() {
  // The models go with the widget base, after this part of the window is gone: a signal
  // they send on the way (a last current-row change) must not reach a slot of it.
  customers_->disconnect(this);
  orders_->disconnect(this);
}

void OrdersWindow::showMessage(const QString& text) {
  message_->setText(text);
}

void OrdersWindow::showNotes() {
  const int row = customers_->currentRow();
  notes_->setPlainText(row < 0 ? QString()
                               : customers_->data(customers_->index(row, customers_->columnOf("Notes")),
                                                  Qt::EditRole).toString());
}

void OrdersWindow::saveNotes() {
  const int row = customers_->currentRow();
  if (row < 0) return;
  if (customers_->setData(customers_->index(row, customers_->columnOf("Notes")), notes_->toPlainText()) &&
      customers_->submit())
    showMessage(tr("Notes saved."));
}

void OrdersWindow::applyFilter() {
  customers_->setFilterText(filter_->text());
}

bool OrdersWindow::changeQuantity() {
  // Edits in progress in the grids go first.
  if (!customers_->submit() || !orders_->submit()) return false;
  try {
    book_.ChangeQuantity(quantity_->value());
  } catch (const std::exception& error) {
    showMessage(tr("Nothing changed: %1").arg(btrv::qt::ToQString(error.what())));
    return false;
  }
  showMessage(tr("Quantity changed."));
  return true;
}

}  // namespace orders
