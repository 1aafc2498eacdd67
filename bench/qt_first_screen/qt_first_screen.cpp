// The Qt table model over a file of 10^5 and 10^6 records against the model a Qt
// developer puts over SQLite (QSqlQueryModel, QSQLITE), side by side in one process.
// SQLite runs as its users run it for speed: WAL, synchronous=NORMAL, a page cache that
// holds the file, memory-mapped I/O, an index on the order of the query.
//
// For each record count it prints
//   first_screen_ms records=N ours=<ms> sqlite=<ms> ratio=<ours/sqlite>
//     open the file, bind the model, read the first 100 rows (every column's text)
//   of_which_open_ms records=N ours=<ms> sqlite=<ms>      opening the file alone
//   first_screen_rows records=N ours=<rows> sqlite=<rows>    rows fetched by then
//   heap_after_1000_rows_kib records=N ours=<KiB> sqlite=<KiB> ratio=<ours/sqlite>
//     heap in use after fetching and reading the first 1,000 rows, less before opening
//   model_heap_after_1000_rows_kib records=N ours=<KiB> sqlite=<KiB> ratio=<ours/sqlite>
//     the same less what opening the file took (the model's own part)
// and at the end how each figure of ours grows from the smallest to the largest file:
//   growth first_screen=<ratio> heap=<ratio>
// Times are the median of three runs. Usage: qt_first_screen [RECORDS...] [-d DIR]
#include <btrv.h>
#include <btrv_qt.h>
#include <malloc.h>

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlQueryModel>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace btrv;
using Clock = std::chrono::steady_clock;

constexpr int kScreenRows = 100;
constexpr int kScrolledRows = 1000;
constexpr int kBatch = 10000;
const std::array<const char*, 5> kCities = {"Celje", "Koper", "Kranj", "Ljubljana", "Maribor"};

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "qt_first_screen: %s\n", what.c_str());
  std::exit(1);
}

// Names in an order other than the ids'.
std::string NameOf(int id, int records) {
  char text[16];
  std::snprintf(text, sizeof text, "N%07lld", (static_cast<long long>(id) * 7919) % (records * 2 + 1));
  return text;
}

size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

double Median(std::array<double, 3> v) {
  std::sort(v.begin(), v.end());
  return v[1];
}

// ---- The two sides ---------------------------------------------------------------------

void DefinePeople(TBTRVTable& table) {
  TBTRVFields* fields = table.GetBTRVFields();
  fields->Add("Id", btInteger);
  fields->Add("Name", btZString, 16);
  fields->Add("City", btZString, 12);
  fields->Add("Amount", btDouble);
  fields->Add("Born", btDate);
  table.GetIndexDefs()->Add("ById", 0, {BExtended}, "Id", 0, 0, false);
  table.GetIndexDefs()->Add("ByName", 1, {Duplicates, BExtended}, "Name", 0, 0, false);
  table.GetIndexDefs()->SetIndexName(0, "ById");
  table.GetIndexDefs()->SetIndexName(1, "ByName");
}

QSqlDatabase OpenSqlite(const std::string& path, const QString& connection) {
  QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", connection);
  db.setDatabaseName(QString::fromStdString(path));
  if (!db.open()) Fail("sqlite open: " + db.lastError().text().toStdString());
  QSqlQuery pragmas(db);
  // A page cache of 1 GiB and a mapping of 1 GiB hold the whole file at 10^6 rows.
  for (const char* p : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL",
                        "PRAGMA cache_size=-1048576", "PRAGMA mmap_size=1073741824"}) {
    if (!pragmas.exec(p)) Fail(std::string("sqlite: ") + p);
  }
  return db;
}

void Create(const std::string& dir, int records) {
  TBTRVTable table(nullptr);
  table.SetTableName(dir + "/people.dat");
  DefinePeople(table);
  table.CreateTable();
  table.Open();
  TBTRVDatabase* database = table.GetDatabase();
  {
    QSqlDatabase db = OpenSqlite(dir + "/people.sqlite", "create");
    QSqlQuery q(db);
    q.exec("CREATE TABLE people (id INTEGER PRIMARY KEY, name TEXT, city TEXT, amount REAL, born TEXT)");
    q.exec("CREATE INDEX people_name ON people(name)");
    q.prepare("INSERT INTO people VALUES (?, ?, ?, ?, ?)");
    for (int id = 1; id <= records; ++id) {
      if (id % kBatch == 1) {
        database->StartTransaction();
        db.transaction();
      }
      const std::string name = NameOf(id, records);
      const char* city = kCities[static_cast<size_t>(id) % kCities.size()];
      const TDateTime born = EncodeDate(1990, 1, 1) + id % 10000;
      table.Append();
      table.FieldByName("Id")->SetAsInteger(id);
      table.FieldByName("Name")->SetAsString(name);
      table.FieldByName("City")->SetAsString(city);
      table.FieldByName("Amount")->SetAsFloat(id * 1.5);
      table.FieldByName("Born")->SetAsDateTime(born);
      table.Post();
      q.addBindValue(id);
      q.addBindValue(QString::fromStdString(name));
      q.addBindValue(city);
      q.addBindValue(id * 1.5);
      q.addBindValue(QString::fromStdString(FormatDateTime("yyyy-mm-dd", born)));
      if (!q.exec()) Fail("sqlite insert: " + q.lastError().text().toStdString());
      if (id % kBatch == 0 || id == records) {
        database->Commit();
        db.commit();
      }
    }
  }
  QSqlDatabase::removeDatabase("create");
  table.Close();
}

// Reads every column's text of rows [0, Rows), fetching as a view scrolling there would.
void Read(QAbstractItemModel& model, int rows) {
  size_t characters = 0;
  for (int row = 0; row < rows; ++row) {
    while (row >= model.rowCount() && model.canFetchMore({})) model.fetchMore({});
    if (row >= model.rowCount()) Fail("fewer rows than asked for");
    for (int column = 0; column < model.columnCount(); ++column)
      characters += static_cast<size_t>(model.data(model.index(row, column)).toString().size());
  }
  if (characters == 0) Fail("no text read");
}

struct Sample {
  double screen_ms = 0;
  double open_ms = 0;  // of that, opening the file
  int screen_rows = 0;
  size_t heap = 0;    // after 1,000 rows, less before opening
  size_t opened = 0;  // after opening the file, less before opening
};

// Ours: the table opened on its name key, the model bound to it.
Sample Ours(const std::string& dir) {
  Sample sample;
  const size_t before = HeapInUse();
  const auto start = Clock::now();
  {
    TBTRVTable table(nullptr);
    table.SetTableName(dir + "/people.dat");
    DefinePeople(table);
    table.SetIndexName("ByName");
    table.Open();
    sample.open_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    sample.opened = HeapInUse() - before;
    qt::TableModel model;
    model.setDataSet(&table);
    QCoreApplication::processEvents();
    Read(model, kScreenRows);
    sample.screen_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    sample.screen_rows = model.rowCount();
    Read(model, kScrolledRows);
    sample.heap = HeapInUse() - before;
  }
  return sample;
}

Sample Peer(const std::string& dir) {
  Sample sample;
  const size_t before = HeapInUse();
  const auto start = Clock::now();
  {
    QSqlDatabase db = OpenSqlite(dir + "/people.sqlite", "peer");
    sample.open_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    sample.opened = HeapInUse() - before;
    QSqlQueryModel model;
    model.setQuery("SELECT id, name, city, amount, born FROM people ORDER BY name", db);
    if (model.lastError().isValid()) Fail("sqlite query: " + model.lastError().text().toStdString());
    Read(model, kScreenRows);
    sample.screen_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    sample.screen_rows = model.rowCount();
    Read(model, kScrolledRows);
    sample.heap = HeapInUse() - before;
    model.clear();
    db.close();
  }
  QSqlDatabase::removeDatabase("peer");
  return sample;
}

struct Figures {
  Sample ours, peer;
};

Figures RunCount(const std::string& root, int records) {
  const std::string dir = root + "/" + std::to_string(records);
  std::filesystem::create_directories(dir);
  Create(dir, records);
  // A first run of each warms the files into the page cache.
  Ours(dir);
  Peer(dir);
  std::array<double, 3> ours_ms{}, peer_ms{}, ours_open{}, peer_open{};
  Figures figures;
  for (size_t i = 0; i < 3; ++i) {
    figures.ours = Ours(dir);
    figures.peer = Peer(dir);
    ours_ms[i] = figures.ours.screen_ms;
    peer_ms[i] = figures.peer.screen_ms;
    ours_open[i] = figures.ours.open_ms;
    peer_open[i] = figures.peer.open_ms;
  }
  figures.ours.screen_ms = Median(ours_ms);
  figures.peer.screen_ms = Median(peer_ms);
  std::printf("first_screen_ms records=%d ours=%.2f sqlite=%.2f ratio=%.2f\n", records,
              figures.ours.screen_ms, figures.peer.screen_ms,
              figures.ours.screen_ms / figures.peer.screen_ms);
  std::printf("  of_which_open_ms records=%d ours=%.2f sqlite=%.2f\n", records, Median(ours_open),
              Median(peer_open));
  std::printf("first_screen_rows records=%d ours=%d sqlite=%d\n", records, figures.ours.screen_rows,
              figures.peer.screen_rows);
  std::printf("heap_after_1000_rows_kib records=%d ours=%.0f sqlite=%.0f ratio=%.2f\n", records,
              figures.ours.heap / 1024.0, figures.peer.heap / 1024.0,
              double(figures.ours.heap) / double(std::max<size_t>(figures.peer.heap, 1)));
  const size_t ours_model = figures.ours.heap - figures.ours.opened;
  const size_t peer_model = figures.peer.heap - figures.peer.opened;
  std::printf("model_heap_after_1000_rows_kib records=%d ours=%.0f sqlite=%.0f ratio=%.2f\n", records,
              ours_model / 1024.0, peer_model / 1024.0,
              double(ours_model) / double(std::max<size_t>(peer_model, 1)));
  std::fflush(stdout);
  std::filesystem::remove_all(dir);
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::vector<int> counts;
  std::string dir;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-d") == 0 && i + 1 < argc) {
      dir = argv[++i];
    } else if (int n = std::atoi(argv[i]); n > 0) {
      counts.push_back(n);
    } else {
      std::fprintf(stderr, "usage: qt_first_screen [RECORDS...] [-d DIR]\n");
      return 2;
    }
  }
  if (counts.empty()) counts = {100000, 1000000};
  const bool own = dir.empty();
  if (own) {
    char pattern[] = "/tmp/qt-first-screen-XXXXXX";
    if (!mkdtemp(pattern)) Fail("mkdtemp");
    dir = pattern;
  }
  try {
    std::vector<Figures> all;
    for (int records : counts) all.push_back(RunCount(dir, records));
    if (all.size() > 1) {
      std::printf("growth first_screen=%.2f heap=%.2f\n",
                  all.back().ours.screen_ms / all.front().ours.screen_ms,
                  double(all.back().ours.heap) / double(std::max<size_t>(all.front().ours.heap, 1)));
    }
  } catch (const std::exception& e) {
    Fail(std::string("exception: ") + e.what());
  }
  if (own) std::filesystem::remove_all(dir);
  return 0;
}
