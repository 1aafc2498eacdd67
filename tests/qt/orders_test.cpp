// The orders example under the offscreen platform: moving through the customers ranges
// the orders grid to theirs, an order's quantity is posted with the customer's balance in
// one transaction, one that passes the credit limit is rolled back, the filter box and
// the notes (a memo) work, and everything is still there when the files are opened again.
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "examples/orders/orders_window.h"

using btrv::qt::TableModel;
using orders::OrdersBook;
using orders::OrdersWindow;

class OrdersTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<QTemporaryDir> dir_;
  std::unique_ptr<OrdersBook> book_;
  std::unique_ptr<OrdersWindow> window_;

  static void settle() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  }
  static QVariant value(const TableModel* model, int row, const char* field) {
    return model->data(model->index(row, model->columnOf(field)), Qt::EditRole);
  }
  // Selects a row of a grid, as a click does.
  static void select(QTableView* grid, int row) {
    grid->setCurrentIndex(grid->model()->index(row, 1));
    settle();
  }
  void open() {
    book_ = std::make_unique<OrdersBook>(dir_->path().toStdString());
    window_ = std::make_unique<OrdersWindow>(*book_);
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    settle();
  }
  // The orders grid shows exactly the current customer's orders.
  QString ordersFollow() const {
    const TableModel* customers = window_->customers();
    const TableModel* orders = window_->orders();
    const int customer = value(customers, customers->currentRow(), "CustNo").toInt();
    const int expected = QMap<int, int>{{1, 3}, {2, 2}, {3, 1}, {4, 4}, {5, 1}}.value(customer);
    if (orders->rowCount() != expected)
      return QString("customer %1: %2 orders shown").arg(customer).arg(orders->rowCount());
    for (int row = 0; row < orders->rowCount(); ++row) {
      if (value(orders, row, "CustNo").toInt() != customer)
        return QString("customer %1: order of %2 shown").arg(customer).arg(value(orders, row, "CustNo").toInt());
    }
    return {};
  }

 private slots:
  void init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    open();
  }
  void cleanup() {
    window_.reset();
    book_.reset();
  }
  void cleanupTestCase() {
    // The window as the user sees it, with the test artifacts.
    dir_ = std::make_unique<QTemporaryDir>();
    open();
    select(window_->customersGrid(), 3);
    QDir().mkpath(BTRV_ARTIFACTS);
    QVERIFY(window_->grab().save(QString(BTRV_ARTIFACTS) + "/orders-window.png", "PNG"));
    cleanup();
  }

  void createsItsFilesOnFirstStart() {
    QVERIFY(QFile::exists(dir_->filePath("customers.dat")));
    QVERIFY(QFile::exists(dir_->filePath("orders.dat")));
    QCOMPARE(window_->customers()->rowCount(), 5);
    // By name: Horvat, Kos, Kovacic, Novak, Zupan.
    QCOMPARE(value(window_->customers(), 0, "Name").toString(), QString("Horvat i sinovi"));
  }

  void theOrdersGridFollowsTheCustomers() {
    QTableView* customers = window_->customersGrid();
    for (int row : {0, 3, 4, 1, 2, 3}) {
      select(customers, row);
      QCOMPARE(window_->customers()->currentRow(), row);
      QCOMPARE(ordersFollow(), QString());
    }
    // Moved by the table itself, the grids follow too.
    book_->Customers().First();
    settle();
    QCOMPARE(customers->currentIndex().row(), 0);
    QCOMPARE(ordersFollow(), QString());
  }

  void aQuantityIsPostedWithTheBalanceAndOneIsRolledBack() {
    select(window_->customersGrid(), 3);  // Novak: 3 orders, limit 5000
    const TableModel* customers = window_->customers();
    const TableModel* orders = window_->orders();
    select(window_->ordersGrid(), 1);
    const double balance = value(customers, 3, "Balance").toDouble();
    const int quantity = value(orders, 1, "Quantity").toInt();
    const double price = value(orders, 1, "Price").toDouble();
    QCOMPARE(window_->quantity()->value(), quantity);

    window_->quantity()->setValue(quantity + 2);
    QVERIFY(window_->changeQuantity());
    settle();
    QCOMPARE(value(orders, 1, "Quantity").toInt(), quantity + 2);
    QCOMPARE(value(customers, 3, "Balance").toDouble(), balance + 2 * price);

    // Past the credit limit: the order and the balance stay as they were.
    window_->quantity()->setValue(1000);
    QVERIFY(!window_->changeQuantity());
    settle();
    QVERIFY(window_->lastMessage().contains("credit limit"));
    QCOMPARE(value(orders, 1, "Quantity").toInt(), quantity + 2);
    QCOMPARE(value(customers, 3, "Balance").toDouble(), balance + 2 * price);
    window_->quantity()->setValue(0);
    QVERIFY(!window_->changeQuantity());
    QCOMPARE(ordersFollow(), QString());

    // What was committed is in the files; what was rolled back is not.
    cleanup();
    open();
    select(window_->customersGrid(), 3);
    QCOMPARE(value(window_->customers(), 3, "Balance").toDouble(), balance + 2 * price);
    QCOMPARE(value(window_->orders(), 1, "Quantity").toInt(), quantity + 2);
  }

  void editsInTheGridsArePostedOnLeavingTheRow() {
    select(window_->customersGrid(), 1);
    TableModel* customers = window_->customers();
    QVERIFY(customers->setData(customers->index(1, customers->columnOf("City")), "Bled"));
    QCOMPARE(book_->Customers().GetState(), btrv::dsEdit);
    select(window_->customersGrid(), 2);
    QCOMPARE(book_->Customers().GetState(), btrv::dsBrowse);
    QCOMPARE(value(customers, 1, "City").toString(), QString("Bled"));
  }

  void filtersAndNotes() {
    window_->filterBox()->setText("City = 'Ljubljana' OR City = 'Celje'");
    window_->applyFilter();
    settle();
    QCOMPARE(window_->customers()->rowCount(), 2);
    select(window_->customersGrid(), 0);
    QCOMPARE(window_->notes()->toPlainText(), QString("Pays on the 15th.\nAsk for Mrs Novak."));
    QCOMPARE(ordersFollow(), QString());
    window_->notes()->setPlainText("Pays on the 20th.");
    window_->saveNotes();
    select(window_->customersGrid(), 1);
    QCOMPARE(window_->notes()->toPlainText(), QString("Key account since 2017."));
    select(window_->customersGrid(), 0);
    QCOMPARE(window_->notes()->toPlainText(), QString("Pays on the 20th."));
    window_->filterBox()->clear();
    window_->applyFilter();
    settle();
    QCOMPARE(window_->customers()->rowCount(), 5);
  }
};

QTEST_MAIN(OrdersTest)
#include "orders_test.moc"
