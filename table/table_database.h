// TTableDatabase: what a table asks of the database it works through. TBTRVDatabase
// (database/) is the one implementation; the table layer sits below the database layer
// (a database reads its dictionary through tables) and knows its database only as this
// class, so neither layer includes the other both ways.
//
// A table registers with its database, takes a copy of its client identification,
// resolves its file name inside the database's directory or through its dictionary, and
// reads its structure from that dictionary (StructFromDDF). A table that names no
// database works through the default database, which the database layer creates on first
// use and hands to this layer when it is loaded (table/default_database.h).
//
// Threads: as TBTRVDatabase (a database and its tables are used from one thread at a
// time); the default database's source is set once, at start-up.
#pragma once

#include <cstdint>
#include <string>

#include "engine/export.h"
#include "platform/data/data_set.h"
#include "platform/rtl/classes.h"

BTRV_PUBLIC_BEGIN

namespace btrv {

class TBTRVDatabase;
class TBTRVTable;

class TTableDatabase : public TComponent {
 public:
  using TComponent::TComponent;

  // The database component itself, for the table's Database property.
  virtual TBTRVDatabase* GetBTRVDatabase() = 0;

  // The directory, with its trailing '/', or empty.
  virtual const std::string& GetDatabaseName() const = 0;
  // True when the directory holds the dictionary files.
  virtual bool Exists() const = 0;
  // The 16-byte client identification record the table's engine calls carry.
  virtual uint8_t* GetClientRec() = 0;

  // A table joins or leaves the tables the database closes (not owned).
  virtual void RegisterDataset(TDataSet* DataSet) = 0;
  virtual void UnRegisterDataset(TDataSet* DataSet) = 0;

  // The data file the dictionary gives TableName; raises when the dictionary has no
  // such table or cannot be read.
  virtual std::string TableFileName(const std::string& TableName) = 0;
  // Gives Table its fields and key names from the dictionary.
  virtual void StructFromDDF(TBTRVTable* Table) = 0;
};

}  // namespace btrv

BTRV_PUBLIC_END
