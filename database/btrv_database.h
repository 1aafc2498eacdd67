// TBTRVDatabase: a data directory, the client identification the engine uses to tell
// the application's connections apart, transactions for that identification, and the
// tables bound to it.
//
// Every TBTRVTable works through one database: the one assigned to its Database
// property or, when none is, the default database "DefaultDatabase" that the library
// creates at start-up (client ID 0, application ID "AA"). All engine calls of a table
// carry its database's client identification, so tables of one database share
// transactions and locks, and tables of different databases are different engine
// clients.
//
// The library-wide database list holds every database in order of creation (item 0 is
// the default database). It is the library's one lock-protected structure; everything
// else assumes a database and its tables are used from one thread at a time. At process
// end every database in the list is freed and the engine's Stop is sent.
//
// Ownership. The application owns its databases (or their owner component does). A
// database does not own its registered tables: it closes them when it disconnects or its
// client identification changes, and tables unregister themselves when freed.
//
// Errors. Transaction operations never raise for an engine status: the status is kept
// (GetStatus) and the in-transaction state changes only on 0. Misuse (a second begin, a
// commit outside a transaction, changes while in transaction) raises rtl::Exception with
// the messages given at each method.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "engine/export.h"
#include "database/ddf_structures.h"
#include "platform/data/data_set.h"
#include "platform/rtl/classes.h"
#include "platform/rtl/lists.h"
#include "platform/rtl/strings.h"
#include "table/btrv_table.h"
#include "table/table_database.h"

BTRV_PUBLIC_BEGIN

namespace btrv {

enum TTransactionType : uint8_t { ttExclusive = 0, ttConcurent = 1 };

class TBTRVDatabase : public TTableDatabase {
 public:
  // The 16-byte client identification record (the engine's client-ID structure).
  static constexpr int kClientRecSize = 16;
  static constexpr int kClientAppOffset = 12;  // two characters, each 'A' or above
  static constexpr int kClientIdOffset = 14;   // 16-bit little-endian client ID
  using ClientRec = std::array<uint8_t, kClientRecSize>;

  // Takes the client ID one above the highest in use (0 for the first database) and
  // appends the database to the database list.
  explicit TBTRVDatabase(TComponent* AOwner);
  // Closes (disconnects, closing the tables) and leaves the database list.
  ~TBTRVDatabase() override;

  std::string ClassName() const override { return "TBTRVDatabase"; }

  // ---- Published properties, in load order ---------------------------------------------
  // Registered with the published-property registry (platform/rtl/properties.h) in this
  // order whenever the database's unit is linked in.

  bool GetConnected() const { return connected_; }
  // True connects only when the three dictionary files exist (silently stays
  // disconnected otherwise); false closes the registered tables first.
  void SetConnected(bool Value);

  const std::string& GetDatabaseName() const override { return database_name_; }
  // A different name disconnects; a non-empty name is stored with a trailing '/'.
  void SetDatabaseName(const std::string& Value);

  TTransactionType GetTransactionType() const { return transaction_type_; }
  // Raises "Cannot set transaction type when already in transaction".
  void SetTransactionType(TTransactionType Value);

  TLockFlags GetTransactionFlags() const { return transaction_flags_; }
  // Raises "Cannot set transaction flags when already in transaction"; tfMultiLock
  // removes tfSingleLock.
  void SetFlags(TLockFlags Value);
  void SetTransactionFlags(TLockFlags Value) { SetFlags(Value); }

  bool GetUseExtFieldTypes() const { return use_ext_field_types_; }
  void SetUseExtFieldTypes(bool Value) { use_ext_field_types_ = Value; }

  uint16_t GetClientID() const;
  // Raises "Cannot set client ID while transaction is active"; closes the tables first.
  // The value is not compared with other databases' IDs.
  void SetClientID(uint16_t Value);

  std::string GetClientApp() const;
  // Raises "Cannot set client application ID while transaction is active"; closes the
  // tables; takes the first two characters of Value + "AA", each below 'A' made 'A'.
  void SetClientApp(const std::string& Value);

  // ---- Connection ------------------------------------------------------------------------

  void Open() { SetConnected(true); }
  void Close() { SetConnected(false); }
  // Connects when the directory exists, without the dictionary check; raises
  // DatabaseName + " doesn't exists." otherwise.
  void DoConnect();
  // Disconnects without closing the tables.
  void DoDisconnect() { connected_ = false; }
  // True when DatabaseName is not empty and FILE.DDF, FIELD.DDF and INDEX.DDF exist in it
  // (in any letter case, see DictionaryFileName).
  bool Exists() const override;

  // ---- Transactions ----------------------------------------------------------------------

  // Raises "Transaction already started". Exclusive: 19; concurrent: 1019 plus the lock
  // bias of TransactionFlags.
  void StartTransaction();
  // Each raises "Not in transaction" outside a transaction.
  void Commit();
  void Rollback();
  bool GetInTransaction() const { return in_transaction_; }
  // Engine status of the last transaction operation (never raised).
  int16_t GetStatus() const { return status_; }

  // ---- Tables ----------------------------------------------------------------------------

  void CloseDatasets();
  void RegisterDataset(TDataSet* DataSet) override;
  void UnRegisterDataset(TDataSet* DataSet) override;
  TDataSet* GetDataset(int i) const;
  int GetDataSetCount() const;
  // The client identification record; tables keep this address.
  uint8_t* GetClientRec() override { return client_rec_.data(); }

  TBTRVDatabase* GetBTRVDatabase() override { return this; }

  // ---- Dictionary ------------------------------------------------------------------------

  // Appends the table names of FILE.DDF to List; raises "Database not connected".
  void GetTablesList(TStrings* List);
  // Creates empty FILE.DDF, FIELD.DDF and INDEX.DDF (97-, 32- and 10-byte records with 2,
  // 5 and 3 keys) in DatabaseName, in that order; files created before a failure remain.
  // Raises "Dictionary file <name> already exists." before creating anything when one of
  // them exists, and the error of CreateTable when a file cannot be created.
  void CreateDDFs();
  // Fills Table's BTRVFields (cleared first) and resolved file name from the dictionary,
  // and records in its IndexDefs the key names FIELD.DDF holds, so that they survive the
  // rebuild of the index definitions at open. With UseExtFieldTypes, FIELDEXT.DDF may
  // replace a field's data type. Raises EInOutError when DatabaseName is not an existing
  // directory, "Can't find record for <TableName> in File.ddf." for a table FILE.DDF
  // does not name, the open error of a missing dictionary file, and the unknown-data-type
  // error of DDFTypeToBTRVDataType; fields added before an error remain. The current
  // directory is left alone.
  void StructFromDDF(TBTRVTable* Table) override;
  // The data file FILE.DDF gives TableName (FindDictionaryTable).
  std::string TableFileName(const std::string& TableName) override;

 private:
  int16_t TransactionCall(uint16_t Operation);

  int16_t status_ = 0;
  std::array<uint8_t, TBTRVTable::kPositionBlockSize> position_block_{};
  uint16_t data_length_ = 0;
  std::string database_name_;
  TTransactionType transaction_type_ = ttExclusive;
  bool in_transaction_ = false;
  TLockFlags transaction_flags_;
  bool connected_ = false;
  bool use_ext_field_types_ = false;
  ClientRec client_rec_{};
  TList datasets_;  // registered tables, in registration order (not owned)
};

// The library-wide database list. Each call locks the list for its own duration.
namespace database_list {
// The default database (item 0); created at start-up.
TBTRVDatabase* DefaultDatabase();
// A snapshot of the list in order of creation.
std::vector<TBTRVDatabase*> Snapshot();
}  // namespace database_list

}  // namespace btrv

BTRV_PUBLIC_END
