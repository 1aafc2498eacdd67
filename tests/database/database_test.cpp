// TBTRVDatabase: client identification, names, connection, the rules of transactions,
// the table list of the dictionary, and transactions and record locks across tables on
// real files.
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "database/btrv_database.h"
#include "platform/rtl/properties.h"
#include "platform/rtl/streaming.h"
#include "platform/rtl/strings.h"
#include "tests/table/table_fixture.h"

namespace btrv::testing {
namespace {

TEST(DatabaseList, TheDefaultDatabaseIsFirstWithClientZero) {
  TBTRVDatabase* fallback = database_list::DefaultDatabase();
  ASSERT_NE(fallback, nullptr);
  EXPECT_EQ(fallback->GetName(), "DefaultDatabase");
  EXPECT_EQ(fallback->GetClientID(), 0);
  EXPECT_EQ(fallback->GetClientApp(), "AA");
  EXPECT_EQ(database_list::Snapshot().front(), fallback);
}

TEST(DatabaseList, ANewDatabaseTakesOneAboveTheHighestClientInUse) {
  // The numbers are set out of creation order so that the highest, 5, decides: the next database
  // takes 6, neither 4 nor a count of databases.
  TBTRVDatabase five(nullptr), three(nullptr);
  five.SetClientID(5);
  three.SetClientID(3);
  TBTRVDatabase next(nullptr);
  EXPECT_EQ(next.GetClientID(), 6);
  const uint8_t* record = next.GetClientRec();
  // The client record is read as 12 zero bytes, two letters of application ID and the client
  // number with its low byte first, 16 bytes together.
  EXPECT_EQ(std::vector<uint8_t>(record, record + 12), std::vector<uint8_t>(12, 0));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(record + 12), 2), "AA");
  EXPECT_EQ(record[14] | record[15] << 8, 6);
  std::vector<TBTRVDatabase*> list = database_list::Snapshot();
  EXPECT_EQ(list.back(), &next);
  { TBTRVDatabase gone(nullptr); }
  // The snapshot was taken before gone was made, so an equal size means that its destructor took
  // it off the list again.
  EXPECT_EQ(database_list::Snapshot().size(), list.size());
}

TEST(DatabaseProperties, TheDirectoryNameEndsWithADelimiter) {
  TBTRVDatabase database(nullptr);
  database.SetDatabaseName("/data/sales");
  EXPECT_EQ(database.GetDatabaseName(), "/data/sales/");
  database.SetDatabaseName("/data/sales");  // a different text: stored again the same way
  EXPECT_EQ(database.GetDatabaseName(), "/data/sales/");
  database.SetDatabaseName("/data/sales/");
  EXPECT_EQ(database.GetDatabaseName(), "/data/sales/");
  // An empty name stays empty; a delimiter alone would name the root directory.
  database.SetDatabaseName("");
  EXPECT_EQ(database.GetDatabaseName(), "");
}

TEST(DatabaseProperties, TheApplicationIdIsTwoLettersFromAUp) {
  TBTRVDatabase database(nullptr);
  struct Case {
    const char* Value;
    const char* Stored;
  };
  // Two characters are kept and gaps are filled with A. Characters that sort before A become A, so
  // 12 gives AA, while the lower-case z stays.
  for (Case c :
       {Case{"", "AA"}, Case{"Q", "QA"}, Case{"12", "AA"}, Case{"XYZ", "XY"}, Case{"z!", "zA"}}) {
    database.SetClientApp(c.Value);
    EXPECT_EQ(database.GetClientApp(), c.Stored) << c.Value;
  }
}

TEST(DatabaseProperties, MultipleRecordLocksReplaceSingleOnes) {
  TBTRVDatabase database(nullptr);
  // Both lock kinds are given at once; the single one is dropped and tfWait is left alone.
  database.SetFlags({tfSingleLock, tfMultiLock, tfWait});
  EXPECT_TRUE(database.GetTransactionFlags() == (TLockFlags{tfMultiLock, tfWait}));
}

TEST(DatabasePublishing, TheDatabaseRegistersItsPropertiesInLoadOrder) {
  TBTRVDatabase database(nullptr);
  EXPECT_EQ(database.ClassName(), "TBTRVDatabase");
  const TClassInfo* info = GetClassInfo(&database);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->ClassName(), "TBTRVDatabase");
  EXPECT_EQ(info->ClassParent(), ClassInfoOf<TComponent>());
  const std::vector<std::string> own = {"Connected",        "DatabaseName",     "TransactionType",
                                        "TransactionFlags", "UseExtFieldTypes", "ClientID",
                                        "ClientApp"};
  // Vectors compare in order, so moving a property fails here just as removing one does.
  EXPECT_EQ(OwnPublishedNames(&database), own);
}

// A form holding a database and a table bound to it streams out and back in: both
// classes are created by name, their own types are written by name, and the table's
// reference finds the database read with it.
TEST(DatabasePublishing, AFormWithADatabaseAndItsTableStreamsBackIn) {
  TempDir dir;
  std::string text;
  {
    // The first form lives only in this scope. It is destroyed before the text is read back, so
    // the table found later cannot be bound to the old database. Both components are given the
    // form as their owner, which frees them with it.
    TComponent form(nullptr);
    form.SetName("Form1");
    auto* database = new TBTRVDatabase(&form);
    database->SetName("Sales");
    database->SetDatabaseName(dir.Path());
    database->SetTransactionType(ttConcurent);
    database->SetFlags({tfMultiLock, tfWait});
    database->SetClientApp("QX");
    auto* table = new TBTRVTable(&form);
    table->SetName("Orders");
    table->SetDatabase(database);
    table->SetTableName("orders.dat");
    table->SetLockFlags({tfSingleLock});
    table->SetCPData(cp852);
    table->GetBTRVFields()->Add("Id", btInteger);
    table->GetBTRVFields()->Add("Name", btZString, 20);
    text = ComponentToString(&form);
  }
  EXPECT_NE(text.find("object Orders: TBTRVTable"), std::string::npos) << text;
  EXPECT_NE(text.find("TransactionType = ttConcurent"), std::string::npos) << text;

  TComponent form(nullptr);
  StringToComponent(text, &form);
  auto* database = dynamic_cast<TBTRVDatabase*>(form.FindComponent("Sales"));
  auto* table = dynamic_cast<TBTRVTable*>(form.FindComponent("Orders"));
  ASSERT_NE(database, nullptr) << text;
  ASSERT_NE(table, nullptr) << text;
  EXPECT_EQ(database->GetDatabaseName(), dir.Path());
  EXPECT_EQ(database->GetTransactionType(), ttConcurent);
  EXPECT_TRUE(database->GetTransactionFlags() == (TLockFlags{tfMultiLock, tfWait}));
  EXPECT_EQ(database->GetClientApp(), "QX");
  // The table must hold the very database found by name in the new form. The count of 1 shows that
  // loading the reference also registered the table with it.
  EXPECT_EQ(table->GetDatabase(), database);
  EXPECT_EQ(database->GetDataSetCount(), 1);
  EXPECT_EQ(table->GetTableName(), "orders.dat");
  EXPECT_TRUE(table->GetLockFlags() == TLockFlags{tfSingleLock});
  EXPECT_EQ(table->GetCPData(), cp852);
  ASSERT_EQ(table->GetBTRVFields()->GetCount(), 2);
  EXPECT_EQ(table->GetBTRVFields()->GetItem(1)->GetFieldName(), "Name");
  EXPECT_EQ(table->GetBTRVFields()->GetItem(1)->GetSize(), 20);
}

TEST(DatabaseConnection, ConnectingNeedsTheDictionaryDoConnectOnlyTheDirectory) {
  TempDir dir;
  TBTRVDatabase database(nullptr);
  database.SetDatabaseName(dir.Path());
  database.Open();
  EXPECT_FALSE(database.GetConnected());  // no dictionary: silently not connected
  EXPECT_FALSE(database.Exists());
  database.DoConnect();
  EXPECT_TRUE(database.GetConnected());
  database.DoDisconnect();
  EXPECT_FALSE(database.GetConnected());
  database.SetDatabaseName(dir.File("missing"));
  // The delimiter in the message comes from the stored name: SetDatabaseName adds it even for a
  // directory that is not there.
  EXPECT_EQ(MessageOf([&] { database.DoConnect(); }), dir.File("missing/") + " doesn't exists.");

  database.SetDatabaseName(dir.Path());
  database.CreateDDFs();
  EXPECT_TRUE(database.Exists());
  database.Open();
  EXPECT_TRUE(database.GetConnected());
}

TEST(DatabaseConnection, DisconnectingClosesTheRegisteredTables) {
  TempDir dir;
  TBTRVDatabase database(nullptr);
  database.SetDatabaseName(dir.Path());
  // Open would not connect without a dictionary, so DoConnect is used. The tables get full file
  // names and their own field definitions, and need no dictionary either.
  database.DoConnect();
  auto first = CreateFile(dir.File("a.dat"), {{"Id", btInteger}}, {}, "A");
  auto second = CreateFile(dir.File("b.dat"), {{"Id", btInteger}}, {}, "B");
  for (TBTRVTable* table : {first.get(), second.get()}) {
    table->SetDatabase(&database);
    table->Open();
  }
  // Binding through SetDatabase is what registers a table; GetDataset counts from 0 in the order
  // of binding.
  EXPECT_EQ(database.GetDataSetCount(), 2);
  EXPECT_EQ(database.GetDataset(1), second.get());
  database.Close();
  EXPECT_FALSE(first->GetActive());
  EXPECT_FALSE(second->GetActive());
  // A new client identification closes the tables too.
  first->Open();
  database.SetClientID(17);
  EXPECT_FALSE(first->GetActive());
}

TEST(DatabaseDictionary, TheTableListAppendsTheNamesOfTheDictionary) {
  TempDir dir;
  TBTRVDatabase database(nullptr);
  database.SetDatabaseName(dir.Path());
  TStringList names;
  // The refused call must leave the list empty, because the count of 3 further down relies on it.
  EXPECT_EQ(MessageOf([&] { database.GetTablesList(&names); }), "Database not connected");
  database.CreateDDFs();
  {
    // The inner scope ends the table on FILE.DDF before the database opens and reads the names.
    TBTRVTable files(nullptr);
    GetFileDDFStruct(&files);
    files.SetTableName(dir.File("FILE.DDF"));
    files.Open();
    for (auto [id, name] : {std::pair{1, "Customers"}, std::pair{2, "Orders"}}) {
      files.Append();
      files.FieldByName("Xf$Id")->SetAsInteger(id);
      files.FieldByName("Xf$Name")->SetAsString(name);
      files.FieldByName("Xf$Loc")->SetAsString(std::string(name) + ".dat");
      files.Post();
    }
  }
  database.Open();
  names.Add("Existing");
  database.GetTablesList(&names);
  ASSERT_EQ(names.GetCount(), 3);
  EXPECT_EQ(names[0], "Existing");
  EXPECT_EQ(names[1], "Customers");
  EXPECT_EQ(names[2], "Orders");
}

// ---- Transactions -----------------------------------------------------------------------

TEST(DatabaseTransactions, MisuseIsRefusedWithItsMessage) {
  TBTRVDatabase database(nullptr);
  // These two refusals need no engine transaction, so they are checked even where the rest of the
  // test is skipped.
  EXPECT_EQ(MessageOf([&] { database.Commit(); }), "Not in transaction");
  EXPECT_EQ(MessageOf([&] { database.Rollback(); }), "Not in transaction");
  if (!EngineKnows(20)) GTEST_SKIP() << "the engine has no transactions";
  database.StartTransaction();
  ASSERT_TRUE(database.GetInTransaction());
  struct Case {
    // The call is stored here and runs later inside MessageOf, which turns the exception into its
    // message.
    std::function<void()> Action;
    const char* Message;
  };
  const Case cases[] = {
      {[&] { database.StartTransaction(); }, "Transaction already started"},
      {[&] { database.SetTransactionType(ttConcurent); },
       "Cannot set transaction type when already in transaction"},
      {[&] { database.SetFlags({tfSingleLock}); },
       "Cannot set transaction flags when already in transaction"},
      {[&] { database.SetClientID(99); }, "Cannot set client ID while transaction is active"},
      {[&] { database.SetClientApp("ZZ"); },
       "Cannot set client application ID while transaction is active"},
  };
  for (const Case& c : cases) EXPECT_EQ(MessageOf(c.Action), c.Message);
  // A refused call must leave the transaction open: had one of them ended it, Rollback would raise
  // "Not in transaction".
  database.Rollback();
  EXPECT_FALSE(database.GetInTransaction());
  EXPECT_EQ(database.GetStatus(), 0);
}

class TwoTables : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so the tests need no check of their
    // own.
    if (!EngineKnows(20)) GTEST_SKIP() << "the engine has no transactions";
    database.SetDatabaseName(dir.Path());
    // The pairs hold the addresses of the members, so each created table lands in orders or lines
    // and outlives the loop.
    for (auto [table, name] : {std::pair{&orders, "orders"}, std::pair{&lines, "lines"}}) {
      *table = CreateFile(dir.File(std::string(name) + ".dat"), {{"Id", btInteger}},
                          {{"ById", 0, {BExtended}, {"Id"}}}, name);
      (*table)->SetDatabase(&database);
      (*table)->Open();
    }
  }

  // Posts one record as the client of the table's database, and so inside its transaction when one
  // is open.
  static void Add(TBTRVTable& Table, int Id) {
    Table.Append();
    Table.FieldByName("Id")->SetAsInteger(Id);
    Table.Post();
  }

  // What another client (the default database's) sees of a file.
  std::vector<std::string> SeenByAnother(const std::string& Name) {
    // No database is set, so the reads do not go through the fixture's client. A new table for
    // each call also means that nothing is kept from an earlier look.
    auto other = MakeTable(dir.File(Name + ".dat"), {{"Id", btInteger}}, {}, "Other");
    other->Open();
    return Column(*other, "Id");
  }

  // Members are destroyed in reverse order: the tables first, then the database they are bound to,
  // then the directory object.
  TempDir dir;
  TBTRVDatabase database{nullptr};
  std::unique_ptr<TBTRVTable> orders, lines;
};

TEST_F(TwoTables, ACommitMakesTheChangesOfBothTablesVisibleTogether) {
  database.StartTransaction();
  ASSERT_TRUE(database.GetInTransaction());
  Add(*orders, 1);
  Add(*lines, 10);
  Add(*lines, 11);
  // The transaction's own tables see its changes; another client does not yet.
  EXPECT_EQ(Column(*lines, "Id"), (std::vector<std::string>{"10", "11"}));
  // The open transaction does not block the other client; it reads the file as it was before the
  // changes.
  EXPECT_TRUE(SeenByAnother("orders").empty());
  database.Commit();
  EXPECT_FALSE(database.GetInTransaction());
  EXPECT_EQ(SeenByAnother("orders"), std::vector<std::string>{"1"});
  EXPECT_EQ(SeenByAnother("lines"), (std::vector<std::string>{"10", "11"}));
}

TEST_F(TwoTables, ARollbackLeavesBothTablesAsTheyWere) {
  // Record 1 is posted before the transaction starts, so the rollback has to keep it and take back
  // only 2 and 20.
  Add(*orders, 1);
  database.SetTransactionType(ttConcurent);
  database.StartTransaction();
  Add(*orders, 2);
  Add(*lines, 20);
  database.Rollback();
  // Posting record 2 left orders on a record that the rollback took back, so the table is read
  // anew first.
  orders->Refresh();
  EXPECT_EQ(Column(*orders, "Id"), std::vector<std::string>{"1"});
  EXPECT_TRUE(Column(*lines, "Id").empty());
  EXPECT_EQ(SeenByAnother("orders"), std::vector<std::string>{"1"});
}

// One file seen by two tables, each through a database of its own (two clients).
class LocksOfTwoClients : public ::testing::Test {
 protected:
  void SetUp() override {
    for (TBTRVDatabase* database : {&first, &second}) database->SetDatabaseName(dir.Path());
    locker = CreateFile(dir.File("items.dat"), {{"Id", btInteger}, {"Qty", btInteger}},
                        {{"ById", 0, {Modifiable, BExtended}, {"Id"}}}, "Locker");
    locker->SetDatabase(&first);
    writer =
        MakeTable(dir.File("items.dat"), {{"Id", btInteger}, {"Qty", btInteger}}, {}, "Writer");
    writer->SetDatabase(&second);
    locker->Open();
    for (int id : {1, 2, 3}) locker->AppendRecord({id, 0});
    // After opening without a dictionary, indexes go by their key numbers, so the key defined as
    // ById is selected as 0. The writer was given no index definitions and takes the same name
    // from the file.
    locker->SetIndexName("0");
    writer->Open();
    writer->SetIndexName("0");
  }

  // The writer's attempt to change the quantity of record Id: "" when posted, else the
  // message (the edit is then cancelled).
  std::string WriteQty(int Id, int Qty) {
    // Finding and editing a locked record succeed; the lock shows only when Post tries to update.
    // Cancel then ends the kept edit, so that the next call starts from a clean state.
    EXPECT_TRUE(writer->FindKey({Id}));
    writer->Edit();
    writer->FieldByName("Qty")->SetAsInteger(Qty);
    std::string message = MessageOf([&] { writer->Post(); });
    if (!message.empty()) {
      EXPECT_EQ(writer->GetState(), dsEdit);  // the edit is kept
      writer->Cancel();
    }
    return message;
  }

  TempDir dir;
  TBTRVDatabase first{nullptr}, second{nullptr};
  std::unique_ptr<TBTRVTable> locker, writer;
};

TEST_F(LocksOfTwoClients, ASingleLockHoldsTheRecordItWasReadWithUntilUnlocked) {
  // The locks tested here stand between clients, so the two databases must have taken different
  // numbers.
  ASSERT_NE(first.GetClientID(), second.GetClientID());
  // The lock is taken by the read itself, so the flags must be set before FindKey.
  locker->SetLockFlags({tfSingleLock});
  ASSERT_TRUE(locker->FindKey({1}));
  EXPECT_EQ(WriteQty(1, 5), "Update Writer (Status: 84)");
  EXPECT_EQ(WriteQty(2, 5), "");  // only the record read with the lock
  locker->Next();                 // the lock moves along with the reads
  EXPECT_EQ(WriteQty(1, 6), "");
  EXPECT_EQ(WriteQty(2, 6), "Update Writer (Status: 84)");
  locker->Unlock(true);
  EXPECT_EQ(WriteQty(2, 7), "");
}

TEST_F(LocksOfTwoClients, MultipleLocksAddUpAndUnlockOneOrAll) {
  locker->SetLockFlags({tfMultiLock});
  ASSERT_TRUE(locker->FindKey({1}));
  locker->Next();  // 1 and 2 locked, the locker on 2
  EXPECT_EQ(WriteQty(1, 5), "Update Writer (Status: 84)");
  EXPECT_EQ(WriteQty(2, 5), "Update Writer (Status: 84)");
  EXPECT_EQ(WriteQty(3, 5), "");
  locker->Unlock(true);  // the current record's lock only
  EXPECT_EQ(WriteQty(2, 6), "");
  EXPECT_EQ(WriteQty(1, 6), "Update Writer (Status: 84)");
  // The locker still stands on 2, whose lock is already gone; false also reaches the lock left on
  // 1.
  locker->Unlock(false);
  EXPECT_EQ(WriteQty(1, 7), "");
  writer->Refresh();
  // Each record holds the last quantity posted for it; the refused 5 and 6 for record 1 left no
  // trace.
  EXPECT_EQ(Column(*writer, "Qty"), (std::vector<std::string>{"7", "6", "5"}));
}

}  // namespace
}  // namespace btrv::testing
