/*
 * Sets up a customers table and an orders table, fills them with sample rows when a file is
 * missing, and changes an order together with its customer's balance. The constructor defines both
 * tables, runs Create if needed, and only then links orders to customers, so the sample rows are
 * written to unlinked tables. Afterwards the tables' current records are shared state:
 * ChangeQuantity takes no record argument, so a caller must first move to the customer and the
 * order it means. Balance is stored, not computed on reading, so changes to orders must adjust it
 * too.
 */
#include "examples/orders/orders_book.h"

#include "platform/rtl/date_time.h"
#include "platform/rtl/files.h"
#include "platform/rtl/float_format.h"

using namespace btrv;

namespace orders {

namespace {

struct Customer {
  const char* Name;
  const char* City;
  double Limit;
  const char* Notes;
};

// Row order matters: a row's position plus one becomes its CustNo, and kOrders refers to rows by
// position.
constexpr Customer kCustomers[] = {
    {"Novak d.o.o.", "Ljubljana", 5000, "Pays on the 15th.\nAsk for Mrs Novak."},
    {"Horvat i sinovi", "Zagreb", 1200, "Delivery only on weekdays."},
    {"Kovacic trade", "Maribor", 800, ""},
    {"Zupan market", "Celje", 10000, "Key account since 2017."},
    {"Kos & Kos", "Kranj", 300, "New customer: prepayment above the limit."},
};

struct Order {
  int Customer;  // index into kCustomers
  const char* Item;
  int Quantity;
  double Price;
};

constexpr Order kOrders[] = {
    {0, "Oak table", 2, 450.00},    {0, "Chair", 8, 65.50},        {0, "Lamp", 3, 39.90},
    {1, "Bookshelf", 1, 320.00},    {1, "Chair", 4, 65.50},        {2, "Desk", 1, 540.00},
    {3, "Sofa", 2, 1290.00},        {3, "Rug", 5, 120.00},         {3, "Lamp", 10, 39.90},
    {3, "Mirror", 2, 85.00},        {4, "Stool", 2, 45.00},
};

void DefineCustomers(TBTRVTable& Table) {
  TBTRVFields* fields = Table.GetBTRVFields();
  fields->Add("CustNo", btInteger);
  fields->Add("Name", btZString, 30);
  fields->Add("City", btZString, 20);
  fields->Add("Balance", btCurrency);
  fields->Add("Limit", btCurrency);
  fields->Add("Notes", btMemo);
  TBTRVIndexes* indexes = Table.GetIndexDefs();
  indexes->Add("ByNumber", 0, {BExtended}, "CustNo", 0, 0, false);
  // Names may repeat and may be edited, so this key allows both; the CustNo key allows neither.
  indexes->Add("ByName", 1, {Duplicates, Modifiable, BExtended, CaseInsensitive}, "Name", 0, 0, false);
  indexes->SetIndexName(0, "ByNumber");
  indexes->SetIndexName(1, "ByName");
}

void DefineOrders(TBTRVTable& Table) {
  TBTRVFields* fields = Table.GetBTRVFields();
  fields->Add("OrderNo", btInteger);
  fields->Add("CustNo", btInteger);
  fields->Add("Ordered", btDate);
  fields->Add("Item", btZString, 30);
  fields->Add("Quantity", btInteger);
  fields->Add("Price", btCurrency);
  TBTRVIndexes* indexes = Table.GetIndexDefs();
  indexes->Add("ByNumber", 0, {BExtended}, "OrderNo", 0, 0, false);
  // An order's customer, then its number: the orders of one customer in order.
  indexes->Add("ByCustomer", 1, {Segmented, Modifiable, BExtended}, "CustNo", 0, 0, false);
  // Second segment of key 1: Segmented on the entry above joins the two, and its absence here ends
  // the key.
  indexes->Add("ByCustomer", 1, {Modifiable, BExtended}, "OrderNo", 0, 0, false);
  indexes->SetIndexName(0, "ByNumber");
  indexes->SetIndexName(1, "ByCustomer");
}

}  // namespace

OrdersBook::OrdersBook(const std::string& Directory)
    : directory_(IncludeTrailingPathDelimiter(ExpandFileName(Directory))) {
  if (!ForceDirectories(directory_)) throw Exception("Cannot create directory " + directory_);
  database_.SetName("Orders");
  database_.SetDatabaseName(directory_);
  // Files are named by their full path: the database has no dictionary, and without one
  // a table name is not taken inside the database's directory.
  customers_ = std::make_unique<TBTRVTable>(nullptr);
  customers_->SetName("Customers");
  customers_->SetDatabase(&database_);
  customers_->SetTableName(directory_ + "customers.dat");
  DefineCustomers(*customers_);
  orders_ = std::make_unique<TBTRVTable>(nullptr);
  orders_->SetName("Orders");
  orders_->SetDatabase(&database_);
  orders_->SetTableName(directory_ + "orders.dat");
  DefineOrders(*orders_);
  // One missing file is enough to run Create, which creates and fills both tables.
  if (!customers_->Exists() || !orders_->Exists()) Create();

  customers_->SetIndexName("ByName");
  customers_->Open();
  customers_source_.SetDataSet(customers_.get());
  // The master link ranges on CustNo, the leading segment of this key.
  orders_->SetIndexName("ByCustomer");
  orders_->SetDataSource(&customers_source_);
  orders_->SetMasterFields("CustNo");
  orders_->Open();
}

OrdersBook::~OrdersBook() {
  orders_->Close();
  customers_->Close();
}

void OrdersBook::Create() {
  customers_->CreateTable();
  orders_->CreateTable();
  // No master link is set yet, so orders of different customers can be appended without a current
  // customer limiting them.
  customers_->Open();
  orders_->Open();
  database_.StartTransaction();
  int number = 0;
  for (const Customer& c : kCustomers) {
    double balance = 0;
    for (const Order& o : kOrders) {
      // Compares addresses, so c must stay a reference; a copy would match no row. The first
      // customer gets 2 * 450 + 8 * 65.50 + 3 * 39.90 = 1543.70.
      if (&kCustomers[o.Customer] == &c) balance += o.Quantity * o.Price;
    }
    customers_->Append();
    customers_->FieldByName("CustNo")->SetAsInteger(++number);
    customers_->FieldByName("Name")->SetAsString(c.Name);
    customers_->FieldByName("City")->SetAsString(c.City);
    customers_->FieldByName("Balance")->SetAsFloat(balance);
    customers_->FieldByName("Limit")->SetAsFloat(c.Limit);
    if (*c.Notes) customers_->FieldByName("Notes")->SetAsString(c.Notes);
    customers_->Post();
  }
  int order = 1000;
  for (const Order& o : kOrders) {
    orders_->Append();
    orders_->FieldByName("OrderNo")->SetAsInteger(++order);
    orders_->FieldByName("CustNo")->SetAsInteger(o.Customer + 1);
    // Spreads the dates by order number: 1001 % 40 is 1, giving 2 November, and the last order,
    // 1011, falls on 12 November.
    orders_->FieldByName("Ordered")->SetAsDateTime(EncodeDate(2026, 11, 1) + order % 40);
    orders_->FieldByName("Item")->SetAsString(o.Item);
    orders_->FieldByName("Quantity")->SetAsInteger(o.Quantity);
    orders_->FieldByName("Price")->SetAsFloat(o.Price);
    orders_->Post();
  }
  database_.Commit();
  orders_->Close();
  customers_->Close();
}

void OrdersBook::ChangeQuantity(int Quantity) {
  if (orders_->IsEmpty()) throw Exception("The customer has no order to change.");
  TField* quantity = orders_->FieldByName("Quantity");
  const double price = orders_->FieldByName("Price")->GetAsFloat();
  // Worked out before the edit, while the field still holds the old quantity. Only the difference
  // counts: going from 2 to 3 at 450 adds 450.
  const double balance =
      customers_->FieldByName("Balance")->GetAsFloat() + (Quantity - quantity->GetAsInteger()) * price;
  database_.StartTransaction();
  try {
    // Thrown inside the try so that the transaction already started is rolled back.
    if (Quantity <= 0) throw Exception("A quantity must be at least 1.");
    orders_->Edit();
    quantity->SetAsInteger(Quantity);
    orders_->Post();
    // The order is already posted here, so the throw relies on the rollback to undo it. The second
    // customer's bookshelf raised from 1 to 3 gives 582 + 640 = 1222, above the limit of 1200.
    if (balance > customers_->FieldByName("Limit")->GetAsFloat())
      throw Exception("The new balance " + FloatToStrF(balance, ffCurrency, 15, 2) +
                      " passes the customer's credit limit.");
    customers_->Edit();
    customers_->FieldByName("Balance")->SetAsFloat(balance);
    customers_->Post();
    database_.Commit();
  } catch (...) {
    // Drops an edit that a failed step left open; the rollback then undoes what was posted.
    orders_->Cancel();
    customers_->Cancel();
    database_.Rollback();
    // The records as the files have them again.
    orders_->Refresh();
    customers_->Refresh();
    throw;
  }
}

}  // namespace orders
