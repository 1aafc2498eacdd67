// orders: customers and their orders, on files it creates on first start.
//   orders [DIR]   (default: the application's data folder)
#include <QApplication>
#include <QStandardPaths>
#include <cstdio>

#include "examples/orders/orders_window.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("btrv-orders");
  const QString directory = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                     : QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  try {
    orders::OrdersBook book(directory.toStdString());
    orders::OrdersWindow window(book);
    window.show();
    return QApplication::exec();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "orders: %s\n", error.what());
    return 1;
  }
}
