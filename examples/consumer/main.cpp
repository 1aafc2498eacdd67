// An application of its own, built against the installed package: it creates a
// small file, fills it and reads it back in key order.
#include <btrv.h>

#include <cstdio>
#include <string>

using namespace btrv;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: consumer DIR\n");
    return 2;
  }
  try {
    ForceDirectories(argv[1]);
    TBTRVTable table(nullptr);
    table.SetTableName(IncludeTrailingPathDelimiter(argv[1]) + "parts.dat");
    table.GetBTRVFields()->Add("Code", btZString, 12);
    table.GetBTRVFields()->Add("Stock", btInteger);
    table.GetIndexDefs()->Add("ByCode", 0, {BExtended}, "Code", 0, 0, false);
    table.CreateTable();

    // The file knows its keys by number; the name map names them at every open.
    table.GetIndexDefs()->SetIndexName(0, "ByCode");
    table.SetIndexName("ByCode");
    table.Open();
    for (const char* code : {"P-300", "P-100", "P-200"}) {
      table.Append();
      table.FieldByName("Code")->SetAsString(code);
      table.FieldByName("Stock")->SetAsInteger(static_cast<int>(std::string(code).size()) * 7);
      table.Post();
    }
    std::string order;
    for (table.First(); !table.GetEof(); table.Next())
      order += table.FieldByName("Code")->GetAsString() + " ";
    table.Close();
    std::printf("consumer (%s): %s\n", PackageVersion(), order.c_str());
    return order == "P-100 P-200 P-300 " ? 0 : 1;
  } catch (const Exception& e) {
    std::fprintf(stderr, "consumer: %s\n", e.Message().c_str());
    return 1;
  }
}
