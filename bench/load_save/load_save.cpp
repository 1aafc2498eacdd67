// The data-file utility's load and save beside the sqlite3 shell, on the same rows, in
// one run: 10^6 customer rows (an integer key, a name key with duplicates and letter
// case ignored, a city, a currency balance, a date, a Boolean) loaded from CSV and from
// the sequential format, and saved to both; the shell imports the same CSV (.import)
// into a table with the same two indexes and exports it (.mode csv). The shell runs as
// its users run it for speed: WAL, synchronous=NORMAL, a page cache that holds the
// file, memory-mapped I/O. Each figure is the best of the repeats; a ratio is the
// shell's time over ours (above 1: ours is faster).
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>

namespace {

std::string Quoted(const std::string& S) {
  std::string q = "'";
  for (char c : S) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs Command (a shell line) and returns its wall time in seconds; ends the benchmark
// when it fails.
double Timed(const std::string& Command) {
  auto start = std::chrono::steady_clock::now();
  int status = std::system(Command.c_str());
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (status != 0) {
    std::cerr << "load_save: failed: " << Command << "\n";
    std::exit(1);
  }
  return seconds;
}

constexpr const char* kDescription = R"({
  "page_size": 4096,
  "fields": [
    {"name": "Id", "type": "Integer", "offset": 0, "size": 4},
    {"name": "Name", "type": "ZString", "offset": 4, "size": 24},
    {"name": "City", "type": "String", "offset": 28, "size": 16},
    {"name": "Balance", "type": "Currency", "offset": 44, "size": 8},
    {"name": "Joined", "type": "Date", "offset": 52, "size": 4},
    {"name": "Active", "type": "SmallBool", "offset": 56, "size": 1}
  ],
  "keys": [
    {"number": 0, "name": "ById", "segments": [{"field": "Id", "flags": ["BExtended"]}]},
    {"number": 1, "name": "ByName", "flags": ["Duplicates", "Modifiable"],
     "segments": [{"field": "Name", "flags": ["BExtended", "CaseInsensitive"]}]}
  ]
}
)";

constexpr const char* kSqliteSettings =
    "-cmd 'PRAGMA journal_mode=WAL' -cmd 'PRAGMA synchronous=NORMAL' "
    "-cmd 'PRAGMA cache_size=-2000000' -cmd 'PRAGMA mmap_size=4000000000'";

void WriteRows(const std::string& Path, long Rows) {
  static const char* kNames[] = {"Novak", "Horvat", "Kovacic", "Krajnc", "Zupan", "Potocnik", "Mlakar", "Kos"};
  static const char* kCities[] = {"Ljubljana", "Zagreb", "Maribor", "Celje", "Koper", "Kranj", "Bled", "Ptuj"};
  std::mt19937_64 random(42);
  std::ofstream out(Path, std::ios::binary);
  out << "Id,Name,City,Balance,Joined,Active\r\n";
  char line[160];
  for (long i = 1; i <= Rows; ++i) {
    std::uint64_t r = random();
    int n = std::snprintf(line, sizeof line, "%ld,%s %lu,%s,%ld.%02lu,%04lu-%02lu-%02lu,%s\r\n", i,
                          kNames[r % 8], static_cast<unsigned long>((r >> 3) % 5000), kCities[(r >> 16) % 8],
                          static_cast<long>((r >> 20) % 200000) - 50000, static_cast<unsigned long>((r >> 40) % 100),
                          1960 + (r >> 24) % 64, 1 + (r >> 32) % 12, 1 + (r >> 36) % 28, (r >> 48) % 2 ? "true" : "false");
    out.write(line, n);
  }
}

struct Best {
  double Seconds = 1e300;
  void Take(double S) { Seconds = std::min(Seconds, S); }
};

void Print(const char* Work, double Ours, const char* Peer, double Theirs) {
  std::printf("%-28s ours %7.3f s   sqlite3 %-18s %7.3f s   ratio %.2f\n", Work, Ours, Peer, Theirs, Theirs / Ours);
}

}  // namespace

int main(int argc, char** argv) {
  long rows = 1000000;
  int repeats = 2;
  std::string dir = (std::filesystem::temp_directory_path() / "btrv-load-save").string();
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-d" && i + 1 < argc)
      dir = argv[++i];
    else if (a == "-r" && i + 1 < argc)
      repeats = std::max(1, std::atoi(argv[++i]));
    else
      rows = std::atol(a.c_str());
  }
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string d = Quoted(dir) + "/";
  const std::string btrv = Quoted(BTRV_TOOL) + " -q ";
  WriteRows(dir + "/rows.csv", rows);
  std::ofstream(dir + "/rows.json") << kDescription;
  const std::string layout = " --layout " + d + "rows.json";

  Best loadCsv, loadSeq, saveCsv, saveSeq, importCsv, exportCsv;
  for (int r = 0; r < repeats; ++r) {
    std::system(("rm -f " + d + "a.dat* " + d + "b.dat* " + d + "s.db*").c_str());
    Timed(btrv + "create " + d + "a.dat --from " + d + "rows.json");
    loadCsv.Take(Timed(btrv + "load " + d + "a.dat " + d + "rows.csv" + layout));
    saveCsv.Take(Timed(btrv + "save " + d + "a.dat " + d + "out.csv" + layout));
    saveSeq.Take(Timed(btrv + "save " + d + "a.dat " + d + "out.seq"));
    Timed(btrv + "clone " + d + "a.dat " + d + "b.dat");
    loadSeq.Take(Timed(btrv + "load " + d + "b.dat " + d + "out.seq"));

    const std::string sqlite = std::string("sqlite3 ") + kSqliteSettings + " " + d + "s.db ";
    Timed(sqlite + "'CREATE TABLE customers(Id INTEGER PRIMARY KEY, Name TEXT, City TEXT, Balance NUMERIC, "
                   "Joined TEXT, Active TEXT)' 'CREATE INDEX ByName ON customers(Name COLLATE NOCASE)' >/dev/null");
    importCsv.Take(Timed(sqlite + "'.import --csv --skip 1 " + dir + "/rows.csv customers' >/dev/null"));
    exportCsv.Take(Timed(sqlite + "'.headers on' '.mode csv' '.output " + dir + "/sqlite.csv' 'SELECT * FROM customers' >/dev/null"));
  }
  // Both sides hold every row.
  auto lines = [](const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    long n = 0;
    for (std::string l; std::getline(in, l);) ++n;
    return n;
  };
  if (lines(dir + "/out.csv") != rows + 1 || lines(dir + "/sqlite.csv") != rows + 1) {
    std::cerr << "load_save: the saved files do not hold every row\n";
    return 1;
  }
  std::printf("%ld rows, best of %d\n", rows, repeats);
  Print("load CSV", loadCsv.Seconds, ".import", importCsv.Seconds);
  Print("load sequential", loadSeq.Seconds, ".import", importCsv.Seconds);
  Print("save CSV", saveCsv.Seconds, ".mode csv export", exportCsv.Seconds);
  Print("save sequential", saveSeq.Seconds, ".mode csv export", exportCsv.Seconds);
  std::filesystem::remove_all(dir);
  return 0;
}
