// Reading the dictionary: file names, locations, data types, and TBTRVDatabase::
// StructFromDDF, which gives a table its layout from FIELD.DDF (and FIELDEXT.DDF).
//
// FIELD.DDF is read through key 4 (Xe$File, Xe$Offset, Xe$Dec), so a table's fields come
// out by offset whatever their field numbers. Besides field records it holds records of
// type 255 that name the table's keys, and records of type 227 that the library skips.
// INDEX.DDF is not read: keys come from the engine when the table opens.
#include "database/ddf_reader.h"

#include <memory>
#include <optional>

#include "database/btrv_database.h"
#include "database/ddf_structures.h"
#include "platform/rtl/files.h"
#include "platform/rtl/float_format.h"
#include "platform/rtl/text.h"

namespace btrv {

namespace {

// FIELD.DDF data types with a meaning of their own.
constexpr int kSkippedType = 227;
constexpr int kIndexNameType = 255;
// Xe$Flags bits.
constexpr int kNullIndicatorFlag = 0x0004;
constexpr int kBinaryBlobFlag = 0x1000;
constexpr int kMaxTableName = 20;  // the size of Xf$Name

// Path without leading, trailing and repeated delimiters.
std::string CleanPath(const std::string& Path) {
  std::string clean;
  for (char c : Path) {
    if (c != PathDelim || (!clean.empty() && clean.back() != PathDelim)) clean += c;
  }
  if (!clean.empty() && clean.back() == PathDelim) clean.pop_back();
  return clean;
}

// A clean path without its first Count components.
std::string DropComponents(std::string Path, int Count) {
  for (; Count > 0 && !Path.empty(); --Count) {
    std::size_t delimiter = Path.find(PathDelim);
    Path = delimiter == std::string::npos ? std::string() : Path.substr(delimiter + 1);
  }
  return Path;
}

// The spelling of Full (an expanded path) that exists, each component matched without
// regard to letter case when it does not exist as spelt (a single match only).
std::optional<std::string> Spelled(const std::string& Full) {
  std::string parent = ExtractFileDir(Full);
  if (parent == Full) return Full;  // the root
  std::optional<std::string> spelledParent = Spelled(parent);
  if (!spelledParent) return std::nullopt;
  TFilenameCaseMatch match = mkNone;
  std::string found = ExpandFileNameCase(
      IncludeTrailingPathDelimiter(*spelledParent) + ExtractFileName(Full), match);
  if (match != mkExactMatch && match != mkSingleMatch) return std::nullopt;
  return found;
}

// Path as it exists: unchanged when it does, else as Spelled finds it; nothing when no
// such file exists.
std::optional<std::string> ExistingSpelling(const std::string& Path) {
  if (FileExists(Path)) return Path;
  std::optional<std::string> found = Spelled(ExpandFileName(Path));
  if (!found || !FileExists(*found)) return std::nullopt;
  return found;
}

std::string Existing(const std::string& Path) {
  return ExistingSpelling(Path).value_or(Path);
}

// A location of a system with drives, by the part after the drive (Rest, a clean path):
// the same path from the root when WithRoot, then the tails of Rest inside the database
// directory, longest first; else the name beside the dictionary.
std::string MapForeignAbsolute(const std::string& DatabaseName, const std::string& Rest,
                               bool WithRoot) {
  if (Rest.empty()) return DatabaseName;
  if (WithRoot) {
    if (auto found = ExistingSpelling(PathDelim + Rest)) return *found;
  }
  for (std::string tail = Rest; !tail.empty(); tail = DropComponents(tail, 1)) {
    if (auto found = ExistingSpelling(DatabaseName + tail)) return *found;
  }
  return DatabaseName + ExtractFileName(Rest);
}

bool HasDrive(const std::string& Location) {
  if (Location.size() < 2 || Location[1] != ':') return false;
  char lower = static_cast<char>(Location[0] | 0x20);
  return lower >= 'a' && lower <= 'z';
}

std::unique_ptr<TBTRVTable> OpenDictionaryFile(const std::string& DatabaseName, const char* Name,
                                               void (*Define)(TBTRVTable*)) {
  auto table = std::make_unique<TBTRVTable>(nullptr);
  Define(table.get());
  table->SetTableName(DictionaryFileName(DatabaseName, Name));
  table->Open();
  return table;
}

[[noreturn]] void RaiseUnknownType(const std::string& Name, int Type, int Size) {
  throw Exception("\r\nUnknown data type.\r\nField name   :" + Name + "\r\n" +
                  "DDF data type:" + IntToStr(Type) + "\r\n" + "DDF data size:" + IntToStr(Size));
}

// One FIELD.DDF record.
struct FieldRecord {
  int Id;
  std::string Name;
  int DataType;
  int Offset;  // for an index name, the key number
  int Size;
  int Dec;
  int Flags;
};

FieldRecord ReadFieldRecord(TBTRVTable& Fields) {
  auto value = [&](const char* Name) { return Fields.FieldByName(Name)->GetAsInteger(); };
  return {value("Xe$Id"),       TrimRight(Fields.FieldByName("Xe$Name")->GetAsString()),
          value("Xe$DataType"), value("Xe$Offset"),
          value("Xe$Size"),     value("Xe$Dec"),
          value("Xe$Flags")};
}

// The field's data type code: its FIELDEXT.DDF record's when it has one.
int DataTypeCode(TBTRVTable* Extensions, int TableNumber, const FieldRecord& Record) {
  if (Extensions && Extensions->GetEqual({TableNumber, Record.Id}))
    return Extensions->FieldByName("XX$DataType")->GetAsInteger();
  return Record.DataType;
}

// Offsets and sizes are stored as signed 16-bit numbers; records may be longer than
// 32,767 bytes, so they are taken as the unsigned 16-bit values of the same bits.
uint16_t Unsigned16(int Value) {
  return static_cast<uint16_t>(Value);
}

void AddField(TBTRVFields& Fields, const FieldRecord& Record, TBTRVDataType Type) {
  TBTRVField* field = Fields.Add();
  field->SetFieldName(Record.Name);
  field->SetDataType(Type);
  field->SetSize(Unsigned16(Record.Size));
  if (Type == btBit)
    field->SetOffsetBit(static_cast<uint8_t>(Record.Dec));  // the bit mask
  else
    field->SetDecimals(static_cast<uint8_t>(Record.Dec));
  field->SetOffset(Unsigned16(Record.Offset));
  field->SetTrueNull((Record.Flags & kNullIndicatorFlag) != 0);
}

}  // namespace

std::string DictionaryFileName(const std::string& DatabaseName, const std::string& Name) {
  return Existing(DatabaseName + Name);
}

std::string DictionaryLocationToFileName(const std::string& DatabaseName,
                                         const std::string& Location) {
  std::string raw = TrimRight(Location);
  if (!raw.empty() && raw[0] == PathDelim) return Existing(raw);
  std::string location = StringReplace(raw, "\\", "/", rfReplaceAll);
  if (HasDrive(location))
    return MapForeignAbsolute(DatabaseName, CleanPath(location.substr(2)), true);
  // Server and share name a place on another machine.
  if (raw.rfind("\\\\", 0) == 0)
    return MapForeignAbsolute(DatabaseName, DropComponents(CleanPath(location), 2), false);
  return Existing(DatabaseName + CleanPath(location));
}

TDictionaryTable FindDictionaryTable(const std::string& DatabaseName,
                                     const std::string& TableName) {
  auto files = OpenDictionaryFile(DatabaseName, "FILE.DDF", &GetFileDDFStruct);
  // A name longer than Xf$Name cannot be stored there; its key image would match the
  // first 20 characters of another.
  bool found = static_cast<int>(TableName.size()) <= kMaxTableName &&
               files->Locate("Xf$Name", Variant(TableName), TLocateOptions{loCaseInsensitive});
  if (!found) throw Exception("Can't find record for " + TableName + " in File.ddf.");
  return {files->FieldByName("Xf$Id")->GetAsInteger(),
          DictionaryLocationToFileName(DatabaseName, files->FieldByName("Xf$Loc")->GetAsString())};
}

void ForEachDictionaryTableName(const std::string& DatabaseName,
                                const std::function<void(const std::string&)>& Proc) {
  auto files = OpenDictionaryFile(DatabaseName, "FILE.DDF", &GetFileDDFStruct);
  for (files->First(); !files->GetEof(); files->Next())
    Proc(files->FieldByName("Xf$Name")->GetAsString());
}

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
      return Size == 2 ? btAutoIncSmall : btAutoInc;
    case 16:
      return btBit;
    case 19:
      return btCurrency;
    case 20:
      return btTimeStamp;
    case 21:
      return (Flags & kBinaryBlobFlag) ? btBLOB : btMemo;
    case 255:  // the library's own: only FIELDEXT.DDF gives it
      return btReal48;
    default:
      RaiseUnknownType(Name, Type, Size);
  }
}

// The database directory is not made the current directory: every dictionary name is
// formed from DatabaseName, and changing the process-wide directory would disturb other
// threads and break a relative DatabaseName.
std::string TBTRVDatabase::TableFileName(const std::string& TableName) {
  return FindDictionaryTable(database_name_, TableName).FileName;
}

void TBTRVDatabase::StructFromDDF(TBTRVTable* Table) {
  if (!DirectoryExists(database_name_))
    throw EInOutError("Database directory \"" + database_name_ + "\" does not exist.");
  TDictionaryTable entry = FindDictionaryTable(database_name_, Table->GetTableName());
  Table->GetBTRVFields()->Clear();
  Table->SetResolvedFileName(entry.FileName);

  std::unique_ptr<TBTRVTable> extensions;
  if (use_ext_field_types_) {
    extensions = OpenDictionaryFile(database_name_, "FIELDEXT.DDF", &GetFieldExtDDFStruct);
    extensions->SetIndexName("0");
  }
  auto fields = OpenDictionaryFile(database_name_, "FIELD.DDF", &GetFieldDDFStruct);
  fields->SetIndexName("4");
  fields->GetGreaterOrEqual({entry.Number, 0, 0});
  while (!fields->GetEof() && fields->FieldByName("Xe$File")->GetAsInteger() == entry.Number) {
    FieldRecord record = ReadFieldRecord(*fields);
    if (record.DataType == kIndexNameType) {
      Table->GetIndexDefs()->SetIndexName(record.Offset, record.Name);
    } else if (record.DataType != kSkippedType) {
      int type = DataTypeCode(extensions.get(), entry.Number, record);
      AddField(*Table->GetBTRVFields(), record,
               DDFTypeToBTRVDataType(type, record.Size, record.Flags, record.Name));
    }
    fields->Next();
  }
}

}  // namespace btrv
