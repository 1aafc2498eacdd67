// The client filter judged on the stored bytes of records: a move's filter reads each
// field from the record image, and a block read drops the records the filter rejects as
// the reply arrives. Both must select exactly what the field getters select, on stored
// forms where a shortcut could go wrong: texts ending in blanks, controls or zeros, a
// length byte beyond the field, null markers and null indicators, impossible dates,
// code-page conversion.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "filter/db_filter.h"
#include "tests/table/table_fixture.h"

namespace btrv::testing {
namespace {

// 60-byte records; N and T carry a null indicator in the byte before them.
const std::vector<FieldSpec> kFields = {
    {"Id", btInteger, 0, 0},
    {"Name", btString, 8, 4},
    {"Z", btZString, 8, 12},
    {"L", btLString, 8, 20},
    {"Amount", btDouble, 0, 28},
    {"Small", btSmallInt, 0, 36},
    {"Born", btDate, 0, 38},
    {"Flag", btLongBool, 0, 42},
    {"N", btInteger, 0, 45, {ffTrueNull}},
    {"T", btString, 6, 50, {ffTrueNull}},
    {"Count", btInteger, 0, 56},
};
constexpr size_t kRecordLength = 60;

struct Stored {
  int32_t Id;
  const char* Name;  // the field's bytes, up to its size (shorter: zero bytes follow)
  size_t NameBytes;
  const char* Z;
  size_t ZBytes;
  uint8_t LLength;
  const char* L;
  double Amount;
  int16_t Small;
  uint8_t Born[4];  // day, month, year low, year high
  uint8_t Flag;
  uint8_t NNull;
  int32_t N;
  uint8_t TNull;
  const char* T;  // 6 bytes
  int32_t Count;
};

// clang-format off
const Stored kRecords[] = {
  {1, "Ann     ", 8, "Ann",    3, 3,   "Ann",     10.5,         -3,  {29, 2, 0xE8, 7},  1, 0, 7,           0, "x     ",    3},
  {2, "Ann",      3, "Ann",    3, 3,   "Ann",     MErrorDouble,  0,  {31, 12, 0x34, 8}, 0, 1, 7,           1, "Bob   ",    MErrorLong},
  {3, "",         0, "",       0, 0,   "",        0.0,           0,  {0, 0, 0, 0},      0, 0, MErrorLong,  0, "      ",    -5},
  {4, "Ann \t   ", 8, "Ann ",  4, 5,   "Ann  ",   -1.0,          5,  {1, 3, 0xE8, 7},   0, 0, 0,           0, "Ann\0\0\0", 0},
  {5, "Annabel ", 8, "Bob",    3, 200, "Bobbyxxx", 100.0,      100,  {30, 2, 0xE4, 7},  2, 0, 100,         0, "Bob   ",    0},
  {6, "^ep     ", 8, "^ep",    3, 3,   "^ep",     100.5,         1,  {28, 2, 0xE8, 7},  0, 0, 5,           0, "^ep   ",    9},
};
// clang-format on

std::vector<uint8_t> RecordOf(const Stored& S) {
  std::vector<uint8_t> r(kRecordLength, 0);
  std::memcpy(&r[0], &S.Id, 4);
  std::memcpy(&r[4], S.Name, S.NameBytes);
  std::memcpy(&r[12], S.Z, S.ZBytes);
  r[20] = S.LLength;
  std::memcpy(&r[21], S.L, std::strlen(S.L) > 7 ? 7 : std::strlen(S.L));
  std::memcpy(&r[28], &S.Amount, 8);
  std::memcpy(&r[36], &S.Small, 2);
  std::memcpy(&r[38], S.Born, 4);
  r[42] = S.Flag;
  r[44] = S.NNull;
  std::memcpy(&r[45], &S.N, 4);
  r[49] = S.TNull;
  std::memcpy(&r[50], S.T, 6);
  std::memcpy(&r[56], &S.Count, 4);
  return r;
}

class StoredFilter : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string file = dir.File("stored.dat");
    table = CreateFile(file, kFields, {{"ById", 0, {BExtended}, {"Id"}}});
    if (!EngineReadsExtended(file, kRecordLength))
      GTEST_SKIP() << "the engine has no extended operations";
    {
      RawFile raw(file);
      for (const Stored& s : kRecords) raw.Insert(RecordOf(s));
    }
    table->Open();
    table->SetIndexName("");  // physical order
  }

  std::string Ids(bool Backward = false) {
    std::string ids;
    for (const std::string& id : Column(*table, "Id", Backward)) ids += id;
    return ids;
  }

  // The records whose field getters satisfy the filter, judged one by one unfiltered.
  std::string ByGetters() {
    table->SetFiltered(false);
    std::string ids;
    for (table->First(); !table->GetEof(); table->Next())
      if (table->GetFilterExpression()->Evaluate()) ids += table->FieldByName("Id")->GetAsString();
    return ids;
  }

  // The client filter alone over every way of reading: plain moves, block reads of
  // several sizes both ways (records dropped as they arrive), and a block read with
  // OnFilterRecord assigned (every record through the dataset).
  void ExpectEverywhere(const std::string& Expected) {
    EXPECT_EQ(ByGetters(), Expected) << "field getters";
    table->SetFiltered(true);
    table->SetExtendedFilter("");
    EXPECT_EQ(Ids(), Expected) << "plain moves";
    for (int block : {1, 2, 5}) {
      table->SetBlockReadSize(block);
      EXPECT_EQ(Ids(), Expected) << "block read " << block;
      table->SetBlockReadSize(0);
    }
    table->SetBlockReadSize(2);
    std::string backward(Expected.rbegin(), Expected.rend());
    EXPECT_EQ(Ids(true), backward) << "block read backward";
    table->SetOnFilterRecord([](TDataSet*, bool&) {});
    EXPECT_EQ(Ids(), Expected) << "block read, OnFilterRecord assigned";
    table->SetOnFilterRecord(nullptr);
    table->SetBlockReadSize(0);
    table->SetFiltered(false);
  }

  TempDir dir;
  std::unique_ptr<TBTRVTable> table;
};

TEST_F(StoredFilter, SelectsWhatTheFieldGettersSelect) {
  struct Case {
    const char* Filter;
    TFilterOptions Options;
    const char* Expected;
  };
  const Case cases[] = {
      // Blank-padded texts end at their first zero and lose trailing blanks and controls.
      {"Name = 'Ann'", {}, "124"},
      {"Name = 'Ann*'", {}, "1245"},
      {"Name = 'Ann '", {}, ""},
      {"Name <> 'Ann'", {}, "56"},  // a null text fails every pattern but ''
      {"Name = ''", {}, "3"},
      {"Name > 'Ann'", {}, "56"},
      {"Name = 'ANN'", {foCaseInsensitive}, "124"},
      {"Name = 'Ann*'", {foNoPartialCompare}, ""},
      {"Name = 'Annabel'", {foNoPartialCompare}, "5"},
      // Zero-ended texts keep their blanks; length-byte texts stop at the field's end.
      {"Z = 'Ann'", {}, "12"},
      {"Z = 'Ann '", {}, "4"},
      {"L = 'Ann  '", {}, "4"},
      {"L = 'Bobbyxx'", {}, "5"},
      {"L = 'Bobbyxxx'", {}, ""},
      // The null marker of a double reads 0; so does a null indicator over any value.
      {"Amount = 0", {}, "23"},
      {"Amount > 10", {}, "156"},
      {"Amount < 0", {}, "4"},
      {"Small < 0", {}, "1"},
      {"Small >= 5", {}, "45"},
      {"Count = 0", {}, "245"},
      {"Count < 0", {}, "3"},
      {"N = 0", {}, "234"},
      {"N > 5", {}, "15"},
      {"T = ''", {}, "23"},
      {"T = 'Bob'", {}, "5"},
      {"T = 'Ann'", {}, "4"},
      // Null, marker and impossible dates fail every comparison.
      {"Born = \"2/29/2024\"", {}, "1"},
      {"Born < \"3/1/2024\"", {}, "16"},
      {"Born <> \"2/29/2024\"", {}, "46"},
      {"Flag = TRUE", {}, "15"},
      {"Flag = FALSE", {}, "2346"},
      // Conjunctions stop early; other shapes evaluate every comparison.
      {"Name = 'Ann' AND Amount > 0", {}, "1"},
      {"Id > 1 AND Name = 'Ann' AND Z = 'Ann'", {}, "2"},
      {"Id > 2 AND (Name = 'Ann' OR NOT Small = 0)", {}, "456"},
      {"NOT Name = 'Ann'", {}, "356"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Filter);
    table->SetFilterOptions(c.Options);
    table->SetFilter(c.Filter);
    ExpectEverywhere(c.Expected);
  }
}

// Texts are compared as the user sees them: converted from the file's code page, so that
// neither the stored bytes of the pattern nor a test on them decides.
TEST_F(StoredFilter, ConvertedTextsAreComparedAfterTheConversion) {
  table->SetFilter("Name = '^ep'");
  ExpectEverywhere("6");
  table->SetConvertStrings(csConvertSVN);
  table->SetCPData(cp437);
  table->SetCPPresentation(cp1250);
  table->SetFilter(
      "Name = '\xC8"
      "ep'");  // cp437 '^' is C-caron, 0xC8 in cp1250
  ExpectEverywhere("6");
  table->SetFilter("Name = '^ep'");
  ExpectEverywhere("");
  table->SetConvertStrings(csNoConvert);
  int calls = 0;
  table->SetOnConvertCP([&calls](TObject*, bool, const std::string& S) {
    ++calls;  // '^' and '#' trade places both ways
    std::string swapped = S;
    for (char& c : swapped) c = c == '^' ? '#' : c == '#' ? '^' : c;
    return swapped;
  });
  table->SetFilter("Name = '#ep' AND Z = '#ep'");
  ExpectEverywhere("6");
  EXPECT_GT(calls, 0) << "the application's conversion decides";
}

// The engine-side filter derived from the client filter is only a pre-selection: on
// stored forms this library does not write (texts ending in zeros or controls, a length
// byte beyond the field, markers) it may let more through, never fewer. The engine
// compares stored bytes, the client reads values; each case names what the engine must
// still be sent, so a term given up where it could be kept shows too.
TEST_F(StoredFilter, TheDerivedEngineFilterLosesNoRecord) {
  struct Case {
    const char* Filter;
    TFilterOptions Options;
    const char* Expected;
    bool EnginePart;  // the derived text is not empty
  };
  const Case cases[] = {
      // Blank-padded: zeros, tabs and blanks after the text (records 2, 4) read as "Ann".
      {"Name = 'Ann'", {}, "124", true},
      {"Name >= 'Ann'", {}, "12456", true},
      {"Name > 'A'", {}, "12456", true},
      {"Name <= 'Ann'", {}, "124", true},
      {"Name < 'Annabel'", {}, "124", true},
      {"Name <> 'Ann'", {}, "56", true},
      {"Name = 'Ann*'", {}, "1245", true},
      {"Name = 'ANN'", {foCaseInsensitive}, "124", true},
      {"Name = 'Ann'", {foNoPartialCompare}, "124", false},
      {"Name = '' OR Name = 'Ann'", {}, "1234", false},
      // Zero-ended: the engine stops at the zero as the client does.
      {"Z = 'Ann'", {}, "12", true},
      {"Z >= 'Ann'", {}, "12456", true},
      {"Z < 'Ann '", {}, "12", true},
      // Length byte: beyond the field (record 5) the client reads the field's characters.
      {"L = 'Bobbyxx'", {}, "5", true},
      {"L >= 'Bobbyxx'", {}, "56", true},
      {"L > 'B'", {}, "56", true},
      {"L <= 'Bobbyxx'", {}, "1245", false},
      {"L <> 'Ann'", {}, "456", true},
      {"L = 'Bob*'", {}, "5", true},
      {"L = 'Bobbyxx'", {foNoPartialCompare}, "5", false},
      // Fixed-size values: numbers, markers, dates, Booleans.
      {"Amount > 10", {}, "156", true},
      {"Amount = 0", {}, "23", false},
      {"Small < 0", {}, "1", true},
      {"Count < 0", {}, "3", true},
      {"Born = \"2/29/2024\"", {}, "1", true},
      {"Flag = TRUE", {}, "15", true},
      // A null indicator over a value: the client reads null, the engine the value.
      {"N = 0", {}, "234", false},
      {"N > 5", {}, "15", true},
      {"T = ''", {}, "23", false},
      {"T = 'Ann'", {}, "4", true},
      {"Name = 'Ann' AND Amount > 0", {}, "1", true},
      {"Id > 1 AND L = 'Bobbyxx'", {}, "5", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Filter);
    table->SetFilterOptions(c.Options);
    table->SetFilter(c.Filter);
    EXPECT_EQ(ByGetters(), c.Expected) << "field getters";
    table->SetFilter(c.Filter);  // derives the engine part again
    EXPECT_EQ(!table->GetExtendedFilter().empty(), c.EnginePart) << table->GetExtendedFilter();
    table->SetFiltered(true);
    EXPECT_EQ(Ids(), c.Expected) << "plain moves, engine part " << table->GetExtendedFilter();
    for (int block : {1, 2, 5}) {
      table->SetBlockReadSize(block);
      EXPECT_EQ(Ids(), c.Expected) << "block read " << block << ", engine part "
                                   << table->GetExtendedFilter();
    }
    table->SetBlockReadSize(2);
    const std::string Expected = c.Expected;
    EXPECT_EQ(Ids(true), std::string(Expected.rbegin(), Expected.rend())) << "block read backward";
    table->SetBlockReadSize(0);
    table->SetExtendedFilter("");
    EXPECT_EQ(Ids(), c.Expected) << "engine part off";
    table->SetFiltered(false);
  }
}

// With OnFilterRecord assigned, a block read hands every record to the hook, which may
// accept what the filter rejects.
TEST_F(StoredFilter, TheRecordHookSeesEveryRecordOfABlockRead) {
  int seen = 0;
  table->SetFilter("Name = 'Ann'");
  table->SetFiltered(true);
  table->SetExtendedFilter("");
  table->SetOnFilterRecord([&seen](TDataSet*, bool& Accept) {
    ++seen;
    Accept = !Accept;  // the hook overrules the filter
  });
  table->SetBlockReadSize(4);
  EXPECT_EQ(Ids(), "356");
  EXPECT_EQ(seen, 6);
  table->SetBlockReadSize(0);
}

// A filter that fixes the leading key values starts with a key search; texts stored
// with zeros after them sort below the blank-padded start and must not be passed over.
TEST(StoredFilterStart, AKeySearchStartPassesNoStoredFormOfTheValue) {
  TempDir dir;
  const std::string file = dir.File("p.dat");
  auto table = CreateFile(
      file, {{"Id", btInteger, 0, 0}, {"Name", btString, 8, 4}},
      {{"ById", 0, {BExtended}, {"Id"}}, {"ByName", 1, {Duplicates, BExtended}, {"Name"}}});
  {
    RawFile raw(file);
    const char* names[] = {"Ann\0\0\0\0\0", "Ann     ", "Bob     ", "Ann\t    "};
    for (int i = 0; i < 4; ++i) {
      std::vector<uint8_t> r(12, 0);
      int32_t id = i + 1;
      std::memcpy(&r[0], &id, 4);
      std::memcpy(&r[4], names[i], 8);
      raw.Insert(r);
    }
  }
  table->Open();
  table->GetIndexDefs()->SetIndexName(0, "ById");
  table->GetIndexDefs()->SetIndexName(1, "ByName");
  table->SetIndexName("ByName");
  table->SetFilter("Name >= 'Ann' AND Name <= 'Z'");
  table->SetFiltered(true);
  std::string ids;
  for (table->First(); !table->GetEof(); table->Next())
    ids += table->FieldByName("Id")->GetAsString();
  EXPECT_EQ(ids, "1423") << "in key order; engine part " << table->GetExtendedFilter();
}
}  // namespace
}  // namespace btrv::testing
