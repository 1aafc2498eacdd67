#include "tests/qt/sample_files.h"

#include <array>
#include <cstdlib>

#include "database/btrv_database.h"
#include "database/ddf_structures.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/files.h"

namespace btrv::qt_test {

namespace {
constexpr std::array<const char*, 5> kCities = {"Celje", "Koper", "Kranj", "Ljubljana", "Maribor"};
}  // namespace

std::string NameOf(int Id) {
  // A permutation of the ids, so that name order differs from id order.
  const int scrambled = static_cast<int>((static_cast<long long>(Id) * 7919) % 1000003);
  return "N" + std::to_string(1000000 + scrambled);
}

std::string CityOf(int Id) {
  return kCities[static_cast<size_t>(Id) % kCities.size()];
}

void DefinePeople(TBTRVTable& Table, bool WithMemo) {
  TBTRVFields* fields = Table.GetBTRVFields();
  fields->Clear();
  fields->Add("Id", btInteger);
  fields->Add("Name", btZString, 16);
  fields->Add("City", btZString, 12);
  fields->Add("Amount", btDouble);
  fields->Add("Born", btDate);
  if (WithMemo) fields->Add("Notes", btMemo);
  TBTRVIndexes* indexes = Table.GetIndexDefs();
  indexes->Clear();
  indexes->Add("ById", 0, {Modifiable, BExtended}, "Id", 0, 0, false);
  indexes->Add("ByName", 1, {Duplicates, Modifiable, BExtended}, "Name", 0, 0, false);
  indexes->Add("ByCity", 2, {Duplicates, Modifiable, BExtended}, "City", 0, 0, false);
  indexes->SetIndexName(0, "ById");
  indexes->SetIndexName(1, "ByName");
  indexes->SetIndexName(2, "ByCity");
}

std::unique_ptr<TBTRVTable> MakePeople(const std::string& File, int Count, bool WithMemo) {
  auto table = std::make_unique<TBTRVTable>(nullptr);
  table->SetName("People");
  table->SetTableName(File);
  DefinePeople(*table, WithMemo);
  table->CreateTable();
  table->Open();
  TBTRVDatabase* database = table->GetDatabase();
  constexpr int kBatch = 10000;
  for (int id = 1; id <= Count; ++id) {
    if (id % kBatch == 1) database->StartTransaction();
    table->Append();
    table->FieldByName("Id")->SetAsInteger(id);
    table->FieldByName("Name")->SetAsString(NameOf(id));
    table->FieldByName("City")->SetAsString(CityOf(id));
    table->FieldByName("Amount")->SetAsFloat(id * 1.5);
    table->FieldByName("Born")->SetAsDateTime(EncodeDate(1990, 1, 1) + id);
    if (WithMemo && id % 10 == 0) table->FieldByName("Notes")->SetAsString("Note of " + std::to_string(id));
    table->Post();
    if (id % kBatch == 0 || id == Count) database->Commit();
  }
  table->Close();
  table->SetIndexName("ByName");
  return table;
}

}  // namespace btrv::qt_test

namespace btrv::qt_test {

namespace {

constexpr int kIndexNameType = 255;

void AppendTo(const std::string& File, void (*Define)(TBTRVTable*),
              const std::vector<std::pair<const char*, Variant>>& Values) {
  TBTRVTable table(nullptr);
  Define(&table);
  table.SetTableName(File);
  table.Open();
  table.Append();
  for (const auto& [field, value] : Values) table.FieldByName(field)->SetAsVariant(value);
  table.Post();
}

}  // namespace

void AddToDictionary(const std::string& Directory, const std::string& Table,
                     const std::string& Location, const std::vector<DictionaryField>& Fields,
                     const std::vector<std::string>& KeyNames) {
  TBTRVDatabase database(nullptr);
  database.SetDatabaseName(Directory);
  if (!database.Exists()) database.CreateDDFs();
  const std::string dir = IncludeTrailingPathDelimiter(Directory);
  int file = 1;
  {
    TBTRVTable files(nullptr);
    GetFileDDFStruct(&files);
    files.SetTableName(dir + "FILE.DDF");
    files.Open();
    file += files.GetRecordCount();
  }
  AppendTo(dir + "FILE.DDF", &GetFileDDFStruct,
           {{"Xf$Id", Variant(file)}, {"Xf$Name", Variant(Table)}, {"Xf$Loc", Variant(Location)}});
  int id = file * 100;
  auto field = [&](const std::string& name, int type, int offset, int size) {
    AppendTo(dir + "FIELD.DDF", &GetFieldDDFStruct,
             {{"Xe$Id", Variant(++id)},
              {"Xe$File", Variant(file)},
              {"Xe$Name", Variant(name)},
              {"Xe$DataType", Variant(type)},
              {"Xe$Offset", Variant(offset)},
              {"Xe$Size", Variant(size)},
              {"Xe$Dec", Variant(0)},
              {"Xe$Flags", Variant(0)}});
  };
  for (const DictionaryField& f : Fields) field(f.Name, f.Type, f.Offset, f.Size);
  for (size_t key = 0; key < KeyNames.size(); ++key)
    field(KeyNames[key], kIndexNameType, static_cast<int>(key), 0);
}

void MakeSampleDatabase(const std::string& Tool, const std::string& Directory) {
  const std::string command = "'" + Tool + "' demo '" + Directory + "' > /dev/null";
  if (std::system(command.c_str()) != 0) throw Exception("failed: " + command);
  // The sample's layout: autoinc, zstring, string, currency, date, Boolean.
  AddToDictionary(Directory, "customers", "customers.dat",
                  {{"Id", 15, 0, 4},
                   {"Name", 11, 4, 24},
                   {"City", 0, 28, 16},
                   {"Balance", 19, 44, 8},
                   {"Joined", 3, 52, 4},
                   {"Active", 7, 56, 1}},
                  {"ById", "ByName"});
}

}  // namespace btrv::qt_test
