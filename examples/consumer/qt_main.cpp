// An application of its own, built against the installed package's Qt component: it
// creates a small file and shows it through the table model, in name order.
#include <btrv.h>
#include <btrv_qt.h>

#include <QCoreApplication>
#include <cstdio>

using namespace btrv;

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: consumer_qt DIR\n");
    return 2;
  }
  try {
    ForceDirectories(argv[1]);
    TBTRVTable table(nullptr);
    table.SetTableName(IncludeTrailingPathDelimiter(argv[1]) + "names.dat");
    table.GetBTRVFields()->Add("Name", btZString, 12);
    table.GetIndexDefs()->Add("ByName", 0, {BExtended}, "Name", 0, 0, false);
    table.CreateTable();
    table.GetIndexDefs()->SetIndexName(0, "ByName");
    table.SetIndexName("ByName");
    table.Open();
    for (const char* name : {"Zupan", "Kos", "Novak"}) table.AppendRecord({name});

    qt::TableModel model;
    model.setDataSet(&table);  // the model follows the table from here on
    while (model.canFetchMore({})) model.fetchMore({});
    QString names;
    for (int row = 0; row < model.rowCount(); ++row)
      names += model.data(model.index(row, 0)).toString() + " ";
    std::printf("consumer_qt (%s): %s\n", PackageVersion(), qPrintable(names));
    return names == "Kos Novak Zupan " ? 0 : 1;
  } catch (const Exception& e) {
    std::fprintf(stderr, "consumer_qt: %s\n", e.Message().c_str());
    return 1;
  }
}
