// btrv demo: a small sample database created, filled and browsed through the library.
#include <CLI/CLI.hpp>
#include <fstream>
#include <iostream>
#include <memory>
#include <ostream>

#include "database/btrv_database.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/files.h"
#include "table/btrv_table.h"
#include "tools/btrv/commands.h"
#include "tools/btrv/description.h"
#include "tools/btrv/engine_file.h"
#include "tools/btrv/errors.h"

namespace btrv::tool {

namespace {

// One sample row. It has no Id, because Fill leaves that field to the auto-increment key.
struct Customer {
  const char* Name;
  const char* City;
  double Balance;
  int Year, Month, Day;
  bool Active;
};

// The steps in RunDemo rely on these values. Of the three Ljubljana rows, Novak (1250.50) and
// Mlakar (720.00) pass the filter's balance above 100 and Krajnc (0.00) does not. "kos" has a
// match in Kos once case is ignored, and Mlakar is the first name at or after "M".
constexpr Customer kCustomers[] = {
    {"Novak", "Ljubljana", 1250.50, 2019, 3, 14, true},
    {"Horvat", "Zagreb", -40.00, 2020, 11, 2, true},
    {"Kovacic", "Maribor", 310.75, 2018, 6, 30, false},
    {"Krajnc", "Ljubljana", 0.00, 2021, 1, 8, true},
    {"Zupan", "Celje", 9870.10, 2017, 9, 21, true},
    {"Potocnik", "Koper", 45.00, 2022, 5, 5, false},
    {"Mlakar", "Ljubljana", 720.00, 2016, 12, 1, true},
    {"Kos", "Kranj", 15.25, 2023, 2, 28, true},
};

// The customers file: several field types, a unique auto-increment key and a
// case-insensitive key on the name that allows duplicates.
void DefineCustomers(TBTRVTable& Table) {
  TBTRVFields* fields = Table.GetBTRVFields();
  fields->Add("Id", btAutoInc);
  fields->Add("Name", btZString, 24);
  fields->Add("City", btString, 16);
  fields->Add("Balance", btCurrency);
  fields->Add("Joined", btDate);
  fields->Add("Active", btSmallBool);
  TBTRVIndexes* indexes = Table.GetIndexDefs();
  // The second argument is the key's number, and the SetIndexName calls below must use the same
  // numbers.
  indexes->Add("ById", 0, {BExtended}, "Id", 0, 0, true);
  indexes->Add("ByName", 1, {Duplicates, Modifiable, BExtended, CaseInsensitive}, "Name", 0, 0,
               false);
  // Keep the names across opens (an open names keys by number otherwise).
  indexes->SetIndexName(0, "ById");
  indexes->SetIndexName(1, "ByName");
}

void PrintRow(TBTRVTable& Table, std::ostream& Out) {
  Out << "  " << Table.FieldByName("Id")->GetAsString() << "\t"
      << Table.FieldByName("Name")->GetAsString() << "\t"
      << Table.FieldByName("City")->GetAsString() << "\t"
      << Table.FieldByName("Balance")->GetAsString() << "\t"
      << Table.FieldByName("Joined")->GetAsString() << "\t"
      << (Table.FieldByName("Active")->GetAsBoolean() ? "active" : "inactive") << "\n";
}

void BrowseForward(TBTRVTable& Table, const std::string& Title, std::ostream& Out) {
  Out << "\n" << Title << "\n";
  // Eof is tested before each row is printed, so an empty result, such as a filter that matches
  // nothing, prints just the title.
  for (Table.First(); !Table.GetEof(); Table.Next()) PrintRow(Table, Out);
}

void BrowseBackward(TBTRVTable& Table, const std::string& Title, std::ostream& Out) {
  Out << "\n" << Title << "\n";
  for (Table.Last(); !Table.GetBof(); Table.Prior()) PrintRow(Table, Out);
}

void Fill(TBTRVTable& Table) {
  for (const Customer& c : kCustomers) {
    // Each row is its own Append and Post, so the secondary key is kept up row by row.
    Table.Append();
    Table.FieldByName("Name")->SetAsString(c.Name);
    Table.FieldByName("City")->SetAsString(c.City);
    Table.FieldByName("Balance")->SetAsFloat(c.Balance);
    Table.FieldByName("Joined")->SetAsDateTime(EncodeDate(c.Year, c.Month, c.Day));
    Table.FieldByName("Active")->SetAsBoolean(c.Active);
    Table.Post();
  }
}

}  // namespace

int RunDemo(const std::string& Directory, std::ostream& Out) {
  // The trailing delimiter lets file names be appended directly in the rest of the function.
  std::string directory = IncludeTrailingPathDelimiter(ExpandFileName(Directory));
  if (!ForceDirectories(directory)) throw Exception("Cannot create directory " + directory);
  // RunDemo itself does not overwrite a sample. The --replace option works because the command
  // deletes the old data file before calling here.
  if (FileExists(directory + "customers.dat"))
    throw ToolError(Directory + ": demo: a sample database is there already (give --replace to make it afresh)");

  // Declared before the table, the database is destroyed after it, so the pointer given to
  // SetDatabase stays valid for the table's whole life.
  TBTRVDatabase database(nullptr);
  database.SetName("Sample");
  database.SetDatabaseName(directory);
  database.SetClientApp("DM");
  TBTRVTable customers(nullptr);
  customers.SetName("Customers");
  customers.SetDatabase(&database);
  customers.SetTableName(EngineName(directory + "customers.dat"));
  // CreateTable builds the file from these definitions, so they must be complete before it runs.
  DefineCustomers(customers);

  Out << "Sample database in " << directory << " (client " << database.GetClientApp() << " "
      << database.GetClientID() << ")\n\n";
  customers.AnalyzeRecord(true);
  customers.CreateTable();
  Out << "\nCreated " << customers.GetFileName() << "\n";

  customers.Open();
  Fill(customers);
  Out << customers.GetRecordCount() << " customers\n";

  customers.SetIndexName("ById");
  BrowseForward(customers, "By id:", Out);
  customers.SetIndexName("ByName");
  BrowseBackward(customers, "By name, backward:", Out);

  Out << "\nKey search for \"kos\" (the name key ignores case):\n";
  if (customers.FindKey({"kos"}))
    PrintRow(customers, Out);
  else
    Out << "  not found\n";
  Out << "Nearest to \"M\":\n";
  customers.FindNearest({"M"});
  PrintRow(customers, Out);

  customers.SetFilter("City = 'Ljubljana' AND Balance > 100");
  customers.SetFiltered(true);
  BrowseForward(customers, "Filtered: City = 'Ljubljana' AND Balance > 100", Out);
  // The filter is switched off again so that the browse in physical order and the transaction
  // below cover all eight rows.
  customers.SetFiltered(false);

  customers.SetIndexName("");
  customers.SetBlockReadSize(3);
  BrowseForward(customers, "Physical order, read ahead three records per engine call:", Out);
  // Read-ahead ends before the editing loop, which works on one current record at a time.
  customers.SetBlockReadSize(0);

  Out << "\nA rolled-back transaction leaves the balances as they were:\n";
  // Each balance is set to zero and posted inside the transaction, and the rollback undoes them
  // together.
  database.StartTransaction();
  for (customers.First(); !customers.GetEof(); customers.Next()) {
    customers.Edit();
    customers.FieldByName("Balance")->SetAsFloat(0);
    customers.Post();
  }
  database.Rollback();
  // The table may still hold values read before the rollback, so it is refreshed before the first
  // row is printed as proof.
  customers.Refresh();
  customers.First();
  PrintRow(customers, Out);
  // The sample's layout as a description, for the dictionary and the other commands.
  Description own = LayoutOfTable(customers);
  Description layout = DescribeStatistics(
      std::vector<uint8_t>(customers.GetStatistics().begin(), customers.GetStatistics().end()), &own);
  // Opening the stream truncates an earlier customers.json, which is why --replace need not delete
  // it.
  std::ofstream(directory + "customers.json") << DescriptionToJson(layout).dump(2) << "\n";
  Out << "\nIts layout, as a description: " << directory << "customers.json\n";
  customers.Close();
  return 0;
}

void AddDemoCommand(CLI::App& App) {
  struct Options {
    std::string Directory;
    bool Replace = false;
  };
  // CLI11 writes into these members during the parse, and the work runs later still, both after
  // this function has returned. The lambda's copy of the shared pointer keeps them alive until
  // then.
  auto options = std::make_shared<Options>();
  CLI::App* demo = App.add_subcommand("demo", "Create a sample database and show what the library does with it");
  demo->add_option("dir", options->Directory, "Directory for the sample database (created)")->required();
  demo->add_flag("--replace", options->Replace, "Make the sample afresh over an existing one");
  demo->footer("Example: btrv demo /tmp/sample");
  OnRun(demo, [options] {
    std::string directory = IncludeTrailingPathDelimiter(ExpandFileName(options->Directory));
    if (options->Replace) {
      // Results are ignored, so --replace also works where no sample exists. If the data file
      // could not be deleted, the check in RunDemo still stops the run.
      for (const char* name : {"customers.dat", "customers.dat-lock"}) DeleteFile(directory + name);
    }
    return RunDemo(options->Directory, std::cout);
  });
}

}  // namespace btrv::tool
