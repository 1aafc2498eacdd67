// The orders window: the customers in one grid, the current customer's orders in a
// second grid below it, the customer's notes (a memo field) beside them, a filter box
// over the customers and a quantity box that changes the current order in a
// transaction.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>

#include "examples/orders/orders_book.h"
#include "qt/table_model.h"

namespace orders {

class OrdersWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit OrdersWindow(OrdersBook& Book, QWidget* parent = nullptr);
  ~OrdersWindow() override;

  QTableView* customersGrid() const { return customers_grid_; }
  QTableView* ordersGrid() const { return orders_grid_; }
  btrv::qt::TableModel* customers() const { return customers_; }
  btrv::qt::TableModel* orders() const { return orders_; }
  QLineEdit* filterBox() const { return filter_; }
  QPlainTextEdit* notes() const { return notes_; }
  QSpinBox* quantity() const { return quantity_; }
  QString lastMessage() const { return message_->text(); }

 public slots:
  void applyFilter();
  // Writes the notes box into the current customer's memo.
  void saveNotes();
  // Gives the current order the quantity in the box (see OrdersBook::ChangeQuantity).
  bool changeQuantity();

 private:
  void showNotes();
  void showMessage(const QString& text);

  OrdersBook& book_;
  btrv::qt::TableModel* customers_;
  btrv::qt::TableModel* orders_;
  QTableView* customers_grid_;
  QTableView* orders_grid_;
  QLineEdit* filter_;
  QPlainTextEdit* notes_;
  QSpinBox* quantity_;
  QLabel* message_;
};

}  // namespace orders
