/*
 * Builds test files whose contents follow from the record number alone, so a test can work out the
 * values it expects. MakePeople has DefinePeople lay out the fields and keys, then creates, fills
 * and closes the file. Tests check against NameOf and CityOf too, so changing either shifts the
 * orders and counts they rely on.
 */
#include "tests/qt/sample_files.h"

#include <array>

#include "database/btrv_database.h"
#include "platform/rtl/date_time.h"

namespace btrv::qt_test {

namespace {
constexpr std::array<const char*, 5> kCities = {"Celje", "Koper", "Kranj", "Ljubljana", "Maribor"};
}  // namespace

std::string NameOf(int Id) {
  // A permutation of the ids, so that name order differs from id order.
  const int scrambled = static_cast<int>((static_cast<long long>(Id) * 7919) % 1000003);
  // The added million keeps the number at seven digits, so text order is number order. Id 1 gives
  // N1007919, while Id 127 wraps round to 5710 and gives N1005710, which sorts before it.
  return "N" + std::to_string(1000000 + scrambled);
}

std::string CityOf(int Id) {
  // Cities repeat every five ids, from Koper for Id 1 to Celje for Id 5.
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
    // Ids 1, 10001 and so on open a transaction; each ten thousandth id or the last one commits
    // it, so a short last batch is not left open.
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
