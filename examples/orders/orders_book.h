// The orders application's data: a customers file and an orders file in one database
// directory, created and filled with a few records on first start.
//
// Orders follow the current customer: the orders table is the detail of the customers
// table (MasterSource = the customers' data source, MasterFields = CustNo, browsed by
// its ByCustomer key), so moving to another customer ranges the orders to that
// customer's. A customer's Balance is what its orders amount to (Quantity * Price);
// ChangeQuantity edits an order and the balance together in one transaction, and rolls
// both back when the new balance would pass the customer's credit limit or a write fails.
#pragma once

#include <memory>
#include <string>

#include "database/btrv_database.h"
#include "platform/data/data_source.h"
#include "table/btrv_table.h"

namespace orders {

class OrdersBook {
 public:
  // Opens the database in Directory, creating its files on first start.
  explicit OrdersBook(const std::string& Directory);
  ~OrdersBook();

  btrv::TBTRVDatabase& Database() { return database_; }
  btrv::TBTRVTable& Customers() { return *customers_; }
  btrv::TBTRVTable& Orders() { return *orders_; }
  // The customers' data source: the customers grid and the orders' master link use it.
  btrv::TDataSource& CustomersSource() { return customers_source_; }

  // Sets the current order's quantity and the current customer's balance in one
  // transaction. Raises (after rolling back, both records as they were) when the
  // quantity is not positive, the balance would pass the credit limit, or a write fails.
  void ChangeQuantity(int Quantity);

 private:
  void Create();

  std::string directory_;
  btrv::TBTRVDatabase database_{nullptr};
  std::unique_ptr<btrv::TBTRVTable> customers_;
  std::unique_ptr<btrv::TBTRVTable> orders_;
  btrv::TDataSource customers_source_{nullptr};
};

}  // namespace orders
