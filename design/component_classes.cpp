/*
 * Describes the database and table components to the published-property registry, binding each
 * property name to the accessors that read and write it. The enumeration and set types are
 * registered first, then each class that has no class information yet, through a callback that
 * lists its properties. RegisterBTRVComponents and RegisterBTRVPropertyEditors raise an exception
 * when that information is absent, so this has to run before them unless the classes were
 * registered elsewhere.
 */
#include "design/component_classes.h"

#include "database/btrv_database.h"
#include "platform/rtl/properties.h"
#include "table/btrv_table.h"
#include "table/code_pages.h"

namespace btrv {
namespace {

// Runs on every call of PublishComponentClasses, even when both classes turn out to be registered
// already.
void RegisterPropertyTypes() {
  RegisterEnumType<TConvertStrings>("TConvertStrings",
                                    {"csNoConvert", "csConvertOEM", "csConvertSVN"});
  RegisterEnumType<TCodePage>("TCodePage", {"cp437", "cp852", "cp1250"});
  RegisterEnumType<TTransactionType>("TTransactionType", {"ttExclusive", "ttConcurent"});
  RegisterSetType<TLockFlags>("TLockFlags", {"tfSingleLock", "tfMultiLock", "tfWait"});
}

void PublishDatabase(TClassRegistrar<TBTRVDatabase>& c) {
  using D = TBTRVDatabase;
  c.Property("Connected", &D::GetConnected, &D::SetConnected);
  c.Property("DatabaseName", &D::GetDatabaseName, &D::SetDatabaseName);
  c.Property("TransactionType", &D::GetTransactionType, &D::SetTransactionType);
  // The setter is called SetFlags, without the property's name in it.
  c.Property("TransactionFlags", &D::GetTransactionFlags, &D::SetFlags);
  c.Property("UseExtFieldTypes", &D::GetUseExtFieldTypes, &D::SetUseExtFieldTypes);
  c.Property("ClientID", &D::GetClientID, &D::SetClientID);
  c.Property("ClientApp", &D::GetClientApp, &D::SetClientApp);
}

// The table's own properties follow the dataset's (Active, Filter, the events). Only
// ForcePageSize has a default of its own; the other values are always stored.
void PublishTable(TClassRegistrar<TBTRVTable>& c) {
  using T = TBTRVTable;
  // ACS, BTRVFields and IndexDefs have a getter only: the object it returns belongs to the table
  // and is changed in place, never replaced through the property.
  c.Property("ACS", &T::GetACS);
  c.Property("BTRVFields", &T::GetBTRVFields);
  // IsDatabaseStored lets the table itself decide whether this value is saved.
  c.Property("Database", &T::GetDatabase, &T::SetDatabase).Stored(&T::IsDatabaseStored);
  c.Property("ExtendedFilter", &T::GetExtendedFilter, &T::SetExtendedFilter);
  c.Property("FileOwner", &T::GetFileOwner, &T::SetFileOwner);
  c.Property("IndexDefs", &T::GetIndexDefs);
  // RegisterBTRVPropertyEditors attaches editors to IndexName and TableName by these exact
  // strings, so a property renamed here must be renamed there too.
  c.Property("IndexName", &T::GetIndexName, &T::SetIndexName);
  c.Property("IndexFieldNames", &T::GetIndexFieldNames, &T::SetIndexFieldNames);
  c.Property("FileFlags", &T::GetFileFlags, &T::SetFileFlags);
  c.Property("PageSize", &T::GetPageSize, &T::SetPageSize);
  c.Property("ForcePageSize", &T::GetForcePageSize, &T::SetForcePageSize).Default(false);
  c.Property("StructFromDDF", &T::GetStructFromDDF, &T::SetStructFromDDF);
  c.Property("TableName", &T::GetTableName, &T::SetTableName);
  c.Property("Exclusive", &T::GetExclusive, &T::SetExclusive);
  c.Property("ReadOnly", &T::GetReadOnly, &T::SetReadOnly);
  c.Property("KeyExclusive", &T::GetKeyExclusive, &T::SetKeyExclusive);
  c.Property("LockFlags", &T::GetLockFlags, &T::SetLockFlags);
  c.Property("ConvertStrings", &T::GetConvertStrings, &T::SetConvertStrings);
  c.Property("CPData", &T::GetCPData, &T::SetCPData);
  c.Property("CPPresentation", &T::GetCPPresentation, &T::SetCPPresentation);
  c.Property("MasterFields", &T::GetMasterFields, &T::SetMasterFields);
  // The setter is SetDataSource, although the getter carries the property's name.
  c.Property("MasterSource", &T::GetMasterSource, &T::SetDataSource);
  c.Event("OnConvertCP", "TConvertCPEvent", &T::GetOnConvertCP, &T::SetOnConvertCP);
}

}  // namespace

void PublishComponentClasses() {
  RegisterPropertyTypes();
  // Each class is tested on its own, so one registered by its own unit keeps that registration
  // while the other is still published here. A repeated call registers neither class twice.
  if (ClassInfoOf<TBTRVDatabase>() == nullptr)
    TRegisterClass<TBTRVDatabase, TComponent>("TBTRVDatabase", PublishDatabase);
  if (ClassInfoOf<TBTRVTable>() == nullptr)
    TRegisterClass<TBTRVTable, TDataSet>("TBTRVTable", PublishTable);
}

}  // namespace btrv
