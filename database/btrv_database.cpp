// TBTRVDatabase and the library-wide database list.
#include "database/btrv_database.h"

#include <algorithm>
#include <mutex>

#include "database/ddf_reader.h"
#include "database/ddf_structures.h"
#include "engine/btrv_api.h"
#include "engine/protocol.h"
#include "platform/rtl/files.h"
#include "platform/rtl/properties.h"
#include "table/default_database.h"

namespace btrv {

using namespace protocol;

namespace {

constexpr const char* kDictionaryFiles[] = {"FILE.DDF", "FIELD.DDF", "INDEX.DDF"};

// The database list. It is created on first use; at process end every database still
// listed is freed and the engine's Stop is sent.
class DatabaseList {
 public:
  static DatabaseList& Instance() {
    static DatabaseList instance;
    return instance;
  }
  TThreadList& List() { return list_; }

  ~DatabaseList() {
    for (;;) {
      TBTRVDatabase* first = nullptr;
      {
        TThreadListLock locked(list_);
        if (locked->GetCount() == 0) break;
        first = static_cast<TBTRVDatabase*>(locked->First());
      }
      delete first;  // leaves the list under the lock itself
    }
    SendStop();
  }

 private:
  DatabaseList() { list_.SetDuplicates(dupAccept); }

  static void SendStop() {
    uint8_t position[TBTRVTable::kPositionBlockSize] = {};
    uint8_t data[1] = {};
    uint8_t key[TBTRVTable::kKeyBufferSize] = {};
    uint16_t length = 0;
    BTRV(kOpStop, position, data, length, key, 0);  // the status does not matter at exit
  }

  TThreadList list_;
};

// True on the thread that is creating the default database (its constructor must not
// wait for its own creation).
thread_local bool g_creating_default = false;

// Creates the default database once, before any other database joins the list, so that
// it is item 0 with client ID 0.
void EnsureDefaultDatabase() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_creating_default = true;
    auto* database = new TBTRVDatabase(nullptr);
    database->SetName("DefaultDatabase");
    g_creating_default = false;
  });
}

TThreadList& ListOf() {
  return DatabaseList::Instance().List();
}

// Registered beside the constructor, so that every program that creates a database
// links the registration in. Declaration order is the order a stored component loads in.
const PTypeInfo kTransactionTypeType =
    RegisterEnumType<TTransactionType>("TTransactionType", {"ttExclusive", "ttConcurent"});

void PublishDatabase(TClassRegistrar<TBTRVDatabase>& c) {
  using D = TBTRVDatabase;
  c.Property("Connected", &D::GetConnected, &D::SetConnected);
  c.Property("DatabaseName", &D::GetDatabaseName, &D::SetDatabaseName);
  c.Property("TransactionType", &D::GetTransactionType, &D::SetTransactionType);
  c.Property("TransactionFlags", &D::GetTransactionFlags, &D::SetFlags);
  c.Property("UseExtFieldTypes", &D::GetUseExtFieldTypes, &D::SetUseExtFieldTypes);
  c.Property("ClientID", &D::GetClientID, &D::SetClientID);
  c.Property("ClientApp", &D::GetClientApp, &D::SetClientApp);
}

// Published as the framework's TComponent descendant: TTableDatabase is the table
// layer's view of it, not a class of the framework.
const TRegisterClass<TBTRVDatabase, TComponent> kRegisterDatabase("TBTRVDatabase", PublishDatabase);

TTableDatabase* DefaultDatabaseOfTables() {
  return database_list::DefaultDatabase();
}

}  // namespace

// Tables that name no database work through the default one. The database target links
// with this symbol required, so every program that links the layer runs this.
extern "C" const bool btrv_default_database_source =
    (SetDefaultTableDatabase(&DefaultDatabaseOfTables), true);

namespace database_list {

TBTRVDatabase* DefaultDatabase() {
  EnsureDefaultDatabase();
  TThreadListLock locked(ListOf());
  return locked->GetCount() == 0 ? nullptr : static_cast<TBTRVDatabase*>(locked->First());
}

std::vector<TBTRVDatabase*> Snapshot() {
  EnsureDefaultDatabase();
  TThreadListLock locked(ListOf());
  std::vector<TBTRVDatabase*> result;
  for (void* item : *locked) result.push_back(static_cast<TBTRVDatabase*>(item));
  return result;
}

}  // namespace database_list

TBTRVDatabase::TBTRVDatabase(TComponent* AOwner) : TTableDatabase(AOwner) {
  if (!g_creating_default) EnsureDefaultDatabase();
  client_rec_[kClientAppOffset] = 'A';
  client_rec_[kClientAppOffset + 1] = 'A';
  TThreadListLock locked(ListOf());
  uint16_t id = 0;
  for (void* item : *locked) {
    uint16_t other = static_cast<TBTRVDatabase*>(item)->GetClientID();
    if (other >= id) id = static_cast<uint16_t>(other + 1);
  }
  client_rec_[kClientIdOffset] = static_cast<uint8_t>(id & 0xFF);
  client_rec_[kClientIdOffset + 1] = static_cast<uint8_t>(id >> 8);
  locked->Add(this);
}

TBTRVDatabase::~TBTRVDatabase() {
  Close();
  TThreadListLock locked(ListOf());
  locked->Remove(this);
}

void TBTRVDatabase::SetConnected(bool Value) {
  if (Value == connected_) return;
  if (!Value) {
    CloseDatasets();
    connected_ = false;
  } else if (Exists()) {
    connected_ = true;
  }
}

void TBTRVDatabase::SetDatabaseName(const std::string& Value) {
  if (Value == database_name_) return;
  SetConnected(false);
  database_name_ = Value.empty() ? Value : IncludeTrailingPathDelimiter(Value);
}

void TBTRVDatabase::SetTransactionType(TTransactionType Value) {
  if (in_transaction_) throw Exception("Cannot set transaction type when already in transaction");
  transaction_type_ = Value;
}

void TBTRVDatabase::SetFlags(TLockFlags Value) {
  if (in_transaction_) throw Exception("Cannot set transaction flags when already in transaction");
  if (Value.Contains(tfMultiLock)) Value.Exclude(tfSingleLock);
  transaction_flags_ = Value;
}

uint16_t TBTRVDatabase::GetClientID() const {
  return static_cast<uint16_t>(client_rec_[kClientIdOffset] |
                               (client_rec_[kClientIdOffset + 1] << 8));
}

void TBTRVDatabase::SetClientID(uint16_t Value) {
  if (in_transaction_) throw Exception("Cannot set client ID while transaction is active");
  CloseDatasets();
  client_rec_[kClientIdOffset] = static_cast<uint8_t>(Value & 0xFF);
  client_rec_[kClientIdOffset + 1] = static_cast<uint8_t>(Value >> 8);
}

std::string TBTRVDatabase::GetClientApp() const {
  return std::string(reinterpret_cast<const char*>(&client_rec_[kClientAppOffset]), 2);
}

void TBTRVDatabase::SetClientApp(const std::string& Value) {
  if (in_transaction_)
    throw Exception("Cannot set client application ID while transaction is active");
  CloseDatasets();
  std::string app = (Value + "AA").substr(0, 2);
  for (int i = 0; i < 2; ++i) {
    auto c = static_cast<uint8_t>(app[i]);
    client_rec_[kClientAppOffset + i] = c < 'A' ? 'A' : c;
  }
}

void TBTRVDatabase::DoConnect() {
  if (!DirectoryExists(database_name_)) throw Exception(database_name_ + " doesn't exists.");
  connected_ = true;
}

bool TBTRVDatabase::Exists() const {
  if (database_name_.empty()) return false;
  return std::all_of(
      std::begin(kDictionaryFiles), std::end(kDictionaryFiles),
      [this](const char* name) { return FileExists(DictionaryFileName(database_name_, name)); });
}

int16_t TBTRVDatabase::TransactionCall(uint16_t Operation) {
  data_length_ = 0;
  status_ = BTRVID(Operation, position_block_.data(), position_block_.data(), data_length_,
                   position_block_.data(), 0, client_rec_.data());
  return status_;
}

void TBTRVDatabase::StartTransaction() {
  if (in_transaction_) throw Exception("Transaction already started");
  uint16_t operation = kOpBeginTransaction;
  if (transaction_type_ == ttConcurent)
    operation = static_cast<uint16_t>(kConcurrentTransaction + LockBiasOf(transaction_flags_) +
                                      kOpBeginTransaction);
  if (TransactionCall(operation) == 0) in_transaction_ = true;
}

void TBTRVDatabase::Commit() {
  if (!in_transaction_) throw Exception("Not in transaction");
  if (TransactionCall(kOpEndTransaction) == 0) in_transaction_ = false;
}

void TBTRVDatabase::Rollback() {
  if (!in_transaction_) throw Exception("Not in transaction");
  if (TransactionCall(kOpAbortTransaction) == 0) in_transaction_ = false;
}

void TBTRVDatabase::CloseDatasets() {
  // Copy first: closing a table may make it unregister (a table freed by an event).
  std::vector<TDataSet*> datasets;
  for (void* item : datasets_) datasets.push_back(static_cast<TDataSet*>(item));
  for (TDataSet* dataset : datasets) dataset->Close();
}

void TBTRVDatabase::RegisterDataset(TDataSet* DataSet) {
  datasets_.Add(DataSet);
}

void TBTRVDatabase::UnRegisterDataset(TDataSet* DataSet) {
  datasets_.Remove(DataSet);
}

TDataSet* TBTRVDatabase::GetDataset(int i) const {
  return static_cast<TDataSet*>(datasets_.GetItems(i));
}

int TBTRVDatabase::GetDataSetCount() const {
  return datasets_.GetCount();
}

void TBTRVDatabase::GetTablesList(TStrings* List) {
  if (!connected_) throw Exception("Database not connected");
  ForEachDictionaryTableName(database_name_, [List](const std::string& Name) { List->Add(Name); });
}

}  // namespace btrv
