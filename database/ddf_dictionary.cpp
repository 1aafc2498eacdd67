// TBTRVDatabase: reading a table's layout from the dictionary, and creating an empty
// dictionary.
//
// FILE.DDF names the table and the location of its data file; FIELD.DDF holds one record
// per field (by key 4: table number, offset, decimals) and records of type 255 that name
// the table's keys; FIELDEXT.DDF may give a field a data type of the library's own.
// INDEX.DDF is not read: keys come from the engine when the table opens.
#include <memory>

#include "database/btrv_database.h"
#include "database/ddf_structures.h"
#include "platform/rtl/files.h"

namespace btrv {

namespace {

// FIELD.DDF data types with a meaning of their own.
constexpr int kSkippedType = 227;
// Tested against the type stored in FIELD.DDF before FIELDEXT.DDF is consulted, so a 255 that
// comes from FIELDEXT.DDF never counts as a key name and reaches DDFTypeToBTRVDataType as
// btReal48.
constexpr int kIndexNameType = 255;
// Xe$Flags bits.
constexpr int kNullIndicatorFlag = 0x0004;
constexpr int kBinaryBlobFlag = 0x1000;

// Restores the process's current directory when the reading ends.
class CurrentDirectory {
 public:
  // The old directory is saved before the change. If the change fails, the constructor throws and
  // the destructor does not run, which is right because there is nothing to restore.
  explicit CurrentDirectory(const std::string& Directory) : saved_(GetCurrentDir()) {
    if (!SetCurrentDir(Directory)) throw EInOutError("Cannot change to directory " + Directory);
  }
  ~CurrentDirectory() { SetCurrentDir(saved_); }
  // A copy would restore the directory a second time, at the end of its own lifetime.
  CurrentDirectory(const CurrentDirectory&) = delete;
  CurrentDirectory& operator=(const CurrentDirectory&) = delete;

 private:
  std::string saved_;
};

// Directory and Name are joined without a separator, so Directory must end in a delimiter, as
// SetDatabaseName stores it. The layout is defined before the open, and the caller owns the open
// table.
std::unique_ptr<TBTRVTable> OpenDictionaryFile(const std::string& Directory, const char* Name,
                                               void (*Define)(TBTRVTable*)) {
  auto table = std::make_unique<TBTRVTable>(nullptr);
  Define(table.get());
  table->SetTableName(Directory + Name);
  table->Open();
  return table;
}

// Being noreturn, it lets the default branch of DDFTypeToBTRVDataType end without a return value.
[[noreturn]] void RaiseUnknownType(const std::string& Name, int Type, const std::string& Size) {
  throw Exception("\r\nUnknown data type.\r\nField name   :" + Name + "\r\n" +
                  "DDF data type:" + std::to_string(Type) + "\r\n" + "DDF data size:" + Size);
}

}  // namespace

// Absolute means a leading PathDelim, a colon at any position or a leading double backslash:
// "C:\data\a.dat" qualifies, "data/a.dat" does not. An empty location counts as relative.
bool IsAbsoluteDictionaryLocation(const std::string& Location) {
  return (!Location.empty() && Location[0] == PathDelim) ||
         Location.find(':') != std::string::npos || Location.rfind("\\\\", 0) == 0;
}

// Where the size selects the variant, an unlisted size mostly falls back to btZString: type 1 with
// size 4 gives btInteger, with size 3 btZString. Only an unlisted type raises.
TBTRVDataType DDFTypeToBTRVDataType(int Type, int Size, int Flags, const std::string& Name) {
  switch (Type) {
    case 0:
      return btString;
    case 1:
      return Size == 1 ? btTinyInt : Size == 2 ? btSmallInt : Size == 4 ? btInteger : btZString;
    case 2:
      return Size == 4 ? btSingle : Size == 8 ? btDouble : btZString;
    case 3:
      return btDate;
    case 4:
      return btTime;
    case 5:
    case 6:
      return btBCD;
    case 7:
      return Size == 1 ? btSmallBool : Size == 2 ? btLongBool : btZString;
    case 10:
      return btLString;
    case 11:
      return btZString;
    case 14:
      return Size == 1   ? btByte
             : Size == 2 ? btWord
             : Size == 4 ? btCardinal
             : Size == 8 ? btInt64
                         : btZString;
    case 15:
      // No string fallback here: every size other than 2 becomes btAutoInc.
      return Size == 2 ? btAutoIncSmall : btAutoInc;
    case 16:
      return btBit;
    case 19:
      return btCurrency;
    case 20:
      return btTimeStamp;
    case 21:
      return (Flags & kBinaryBlobFlag) ? btBLOB : btMemo;
    case 255:
      return btReal48;
    default:
      RaiseUnknownType(Name, Type, std::to_string(Size));
  }
}

void TBTRVDatabase::StructFromDDF(TBTRVTable* Table) {
  CurrentDirectory inDatabase(FDatabaseName);
  std::unique_ptr<TBTRVTable> extensions;
  auto files = OpenDictionaryFile(FDatabaseName, "FILE.DDF", &GetFileDDFStruct);
  const std::string& name = Table->GetTableName();
  if (!files->Locate("Xf$Name", Variant(name), TLocateOptions{loCaseInsensitive}))
    throw Exception("Can't find record for " + name + " in File.ddf.");
  int tableNumber = files->FieldByName("Xf$Id")->GetAsInteger();
  // Cleared only after the lookup succeeded, so an unknown table name leaves the existing field
  // definitions untouched.
  Table->GetBTRVFields()->Clear();
  std::string location = files->FieldByName("Xf$Loc")->GetAsString();
  Table->SetResolvedFileName(IsAbsoluteDictionaryLocation(location) ? location
                                                                    : FDatabaseName + location);
  // The table number and location are already held in locals, so nothing below reads this table
  // again.
  files->Close();

  if (FUseExtFieldTypes) {
    extensions = OpenDictionaryFile(FDatabaseName, "FIELDEXT.DDF", &GetFieldExtDDFStruct);
    extensions->SetIndexName("0");
  }
  auto fields = OpenDictionaryFile(FDatabaseName, "FIELD.DDF", &GetFieldDDFStruct);
  fields->SetIndexName("4");
  // Positions on the first key at or above (table number, 0, 0). If table 7 has no such records,
  // this may land on one of table 8, and the Xe$File test ends the loop at once.
  fields->GetGreaterOrEqual({tableNumber, 0, 0});
  while (!fields->GetEof() && fields->FieldByName("Xe$File")->GetAsInteger() == tableNumber) {
    int type = fields->FieldByName("Xe$DataType")->GetAsInteger();
    std::string fieldName = fields->FieldByName("Xe$Name")->GetAsString();
    int offset = fields->FieldByName("Xe$Offset")->GetAsInteger();
    if (type == kIndexNameType) {
      // In a key-name record Xe$Offset holds the key number, not a byte position.
      Table->GetIndexDefs()->SetIndexName(offset, fieldName);
    } else if (type != kSkippedType) {
      int size = fields->FieldByName("Xe$Size")->GetAsInteger();
      int flags = fields->FieldByName("Xe$Flags")->GetAsInteger();
      int decimals = fields->FieldByName("Xe$Dec")->GetAsInteger();
      // Without extensions the lookup is short-circuited; when no record matches the table number
      // and field ID, the FIELD.DDF type stands.
      if (extensions &&
          extensions->GetEqual({tableNumber, fields->FieldByName("Xe$Id")->GetAsInteger()}))
        type = extensions->FieldByName("XX$DataType")->GetAsInteger();
      TBTRVField* field = Table->GetBTRVFields()->Add();
      field->SetFieldName(fieldName);
      field->SetDataType(DDFTypeToBTRVDataType(type, size, flags, fieldName));
      // The cast wraps modulo 65536, so a size read as -25536 is stored as 40000.
      field->SetSize(static_cast<uint16_t>(size));
      // For a bit field Xe$Dec carries the bit mask instead of a count of decimals.
      if (field->GetDataType() == btBit)
        field->SetOffsetBit(static_cast<uint8_t>(decimals));
      else
        field->SetDecimals(static_cast<uint8_t>(decimals));
      field->SetOffset(static_cast<uint16_t>(offset));
      field->SetTrueNull((flags & kNullIndicatorFlag) != 0);
    }
    // Runs for key names and skipped records too; without it the loop would stay on such a record
    // forever.
    fields->Next();
  }
}

// Each table object is freed before the next file is started. An exception from CreateTable ends
// the loop, and files created earlier stay on disk.
void TBTRVDatabase::CreateDDFs() {
  for (auto [name, define] :
       {std::pair{"FILE.DDF", &GetFileDDFStruct}, std::pair{"FIELD.DDF", &GetFieldDDFStruct},
        std::pair{"INDEX.DDF", &GetIndexDDFStruct}}) {
    auto table = std::make_unique<TBTRVTable>(nullptr);
    define(table.get());
    table->SetTableName(FDatabaseName + name);
    table->CreateTable();
  }
}

}  // namespace btrv
