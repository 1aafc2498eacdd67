// The engine-side filter derived from a client filter, against the client filter alone.
//
// For every type the engine can compare, every operator and constants at the edges of
// the stored values (negative, zero, equal, just above and below, nulls as the table
// writes them, letter case), a table with the derived engine part in force must accept
// exactly the records the client filter accepts with the engine part off. A term the
// engine would judge differently must stay on the client; each column names one case
// that must still reach the engine, so giving up everywhere shows too.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>

#include "platform/rtl/format_settings.h"
#include "schema/data_type_traits.h"
#include "tests/table/table_fixture.h"

namespace btrv::testing {
namespace {

constexpr const char* kNull = nullptr;  // a value the field is cleared to

struct Column {
  const char* Name;
  TBTRVDataType Type;
  uint16_t Size;  // text and packed-decimal fields only
  uint8_t Decimals;
  bool TrueNull;
  std::vector<const char*> Values;     // stored through the field, record by record
  std::vector<const char*> Constants;  // as the filter language writes them
  const char* MustSend;                // a filter whose engine part is not empty
};

// clang-format off
const std::vector<Column> kColumns = {
  {"Tiny", btTinyInt, 0, 0, false, {"0", "1", "5", "4", "6", "127", "128", "255", kNull},
   {"0", "5", "127", "128", "-1", "4.5"}, "Tiny = 128"},
  {"Small", btSmallInt, 0, 0, false, {"-32768", "-1", "0", "1", "4", "5", "6", "32767", kNull},
   {"-1", "0", "5", "-32768", "32767", "4.5"}, "Small > 4"},
  {"Int", btInteger, 0, 0, false, {"-2147483646", "-5", "-1", "0", "4", "5", "6", "2147483647", kNull},
   {"-1", "0", "5", "-2147483647", "2147483647", "4.5"}, "Int < 5"},
  {"IntN", btInteger, 0, 0, true, {"-5", "0", "5", "6", kNull},
   {"-5", "0", "5"}, "IntN > 0"},
  {"Word", btWord, 0, 0, false, {"0", "1", "4", "5", "6", "32768", "65535", kNull},
   {"0", "5", "32768", "65535", "-1"}, "Word >= 5"},
  {"Card", btCardinal, 0, 0, false, {"0", "1", "4", "5", "6", "2147483648", "2147483649", "4294967295", kNull},
   {"0", "5", "2147483648", "2147483649", "4294967295"}, "Card > 5"},
  {"Auto", btAutoInc, 0, 0, false, {"1", "4", "5", "6", "100", "2147483647", "-3"},
   {"0", "5", "2147483647", "-3"}, "Auto <> 5"},
  {"AutoS", btAutoIncSmall, 0, 0, false, {"1", "4", "5", "6", "32767", "32768", "65535"},
   {"5", "32767", "32768", "65535"}, "AutoS = 5"},
  {"Byte", btByte, 0, 0, false, {"0", "1", "4", "5", "6", "128", "255", kNull},
   {"0", "5", "128", "255"}, "Byte > 5"},
  {"Big", btInt64, 0, 0, false,
   {"-9223372036854775807", "-5", "-1", "0", "4", "5", "6", "9223372036854775807", kNull},
   {"-1", "0", "5", "-5", "9223372036854775807"}, "Big = 5"},
  {"Sing", btSingle, 0, 0, false, {"-1.5", "-0", "0", "1.5", "4.75", "5", "5.25", "3e38", kNull},
   {"-1.5", "0", "5", "4.75", "0.1"}, "Sing > 0"},
  {"Dbl", btDouble, 0, 0, false, {"-1e300", "-1.5", "0", "1.5", "4.999999", "5", "5.000001", "1e300", kNull},
   {"-1.5", "0", "5", "1.5", "0.1"}, "Dbl <= 5"},
  {"DblN", btDouble, 0, 0, true, {"-1.5", "0", "5", kNull},
   {"-1.5", "0", "5"}, "DblN = 5"},
  {"Cur", btCurrency, 0, 0, false, {"-1.5", "-0.0001", "0", "1.5", "4.9999", "5", "5.0001", kNull},
   {"-1.5", "0", "5", "4.9999", "0.00001"}, "Cur >= 5"},
  {"Bcd", btBCD, 6, 2, false, {"-1.5", "-0.01", "0", "1.5", "4.99", "5", "5.01", "99999999.99", kNull},
   {"-1.5", "0", "5", "4.99", "-0.01", "0.001"}, "Bcd < 5"},
  {"Born", btDate, 0, 0, false, {"2/28/2024", "2/29/2024", "3/1/2024", "1/1/1900", "12/31/9999", kNull},
   {"\"2/29/2024\"", "\"1/1/1900\"", "\"12/31/9999\"", "\"2/29/2024 10:00\""}, "Born > \"2/29/2024\""},
  {"BornN", btDate, 0, 0, true, {"2/28/2024", "2/29/2024", kNull},
   {"\"2/29/2024\"", "\"2/28/2024\""}, "BornN = \"2/29/2024\""},
  {"At", btTime, 0, 0, false, {"0:00:00", "0:00:01", "10:29:59", "10:30:00", "10:30:01", "23:59:59", kNull},
   {"\"10:30:00\"", "\"0:00:00\"", "\"0:00:01\"", "\"23:59:59\""}, "At < \"10:30:00\""},
  {"Stamp", btTimeStamp, 0, 0, false,
   {"2/29/2024 10:29:59", "2/29/2024 10:30:00", "2/29/2024 10:30:01", "2/29/2024", "1/1/1900", kNull},
   {"\"2/29/2024 10:30:00\"", "\"2/29/2024\"", "\"1/1/1900\""}, "Stamp >= \"2/29/2024 10:30:00\""},
  {"Flag", btSmallBool, 0, 0, false, {"True", "False", kNull},
   {"TRUE", "FALSE", "1", "0"}, "Flag = TRUE"},
  {"LFlag", btLongBool, 0, 0, false, {"True", "False", kNull},
   {"TRUE", "FALSE"}, "LFlag <> TRUE"},
  // Texts in code page 1252: \xC5 and \xE5 are A and a with a ring, \xFF y with diaeresis
  // (upper case \x9F), \xD7 the multiplication sign.
  {"Name", btString, 8, 0, false,
   {"Ann", "ann", "ANN", "Annabel", "An", "", kNull, "Bob", "a b", "Ann*", "\xC5ke", "\xE5ke", "\xFF", "\xD7",
    "O'Brien", "O'", "O"},
   {"'Ann'", "'ann'", "'An'", "'Ann*'", "'A?n'", "'*n'", "''", "'Annabelle'", "'a b'", "'B'",
    "'\xE5ke'", "'\xC5KE'", "'\xD7'", "'\xFF'", "'O''Brien'", "'O'''", "'o''*'"},
   "Name = 'O''Brien'"},
  {"Z", btZString, 8, 0, false,
   {"Ann", "ann", "ANN", "Annabel", "An", "", kNull, "Bob", "a b", "\xC5ke", "\xE5ke", "\xFF", "\xD7"},
   {"'Ann'", "'ann'", "'An'", "'Ann*'", "'A?n'", "''", "'Annabelle'", "'a b'", "'\xE5ke'", "'\xD7'",
    "'O''Brien'"},
   "Z = 'Ann'"},
  {"L", btLString, 8, 0, false,
   {"Ann", "ann", "ANN", "Annabel", "An", "", kNull, "Bob", "a b", "\xC5ke", "\xE5ke", "\xFF", "\xD7"},
   {"'Ann'", "'ann'", "'An'", "'Ann*'", "'A?n'", "''", "'Annabelle'", "'a b'", "'\xE5ke'", "'\xD7'"},
   "L = 'Ann'"},
  {"NameN", btString, 6, 0, true, {"Ann", "ann", "", kNull},
   {"'Ann'", "'ann'", "''"}, "NameN = 'Ann'"},
};
// clang-format on

// Stored forms other programs write: a copy of a record with one byte of a field
// changed by Mask (exclusive or).
struct OtherForm {
  const char* Column;
  size_t Row;  // the record copied, counted from 0
  int Byte;    // from the field's offset; -1 is its null indicator
  uint8_t Mask;
};

const std::vector<OtherForm> kOtherForms = {
    // Time stamps finer than a millisecond (row 1: 10:30:00, row 3: midnight).
    {"Stamp", 1, 0, 0x01},
    {"Stamp", 1, 0, 0x80},
    {"Stamp", 1, 1, 0x01},
    {"Stamp", 3, 0, 0x01},
    // True as 1 and as 256 (this library writes all bits set), False as another zero.
    {"Flag", 1, 0, 0x01},
    {"LFlag", 1, 0, 0x01},
    {"LFlag", 1, 1, 0x01},
    // Packed decimals with the other positive sign nibble (F for C) and B for D.
    {"Bcd", 3, 5, 0x03},
    {"Bcd", 5, 5, 0x03},
    {"Bcd", 0, 5, 0x06},
    {"Bcd", 2, 5, 0x03},
    // A null indicator set over a value (rows: IntN 5, DblN 5, BornN 2/29/2024, NameN Ann).
    {"IntN", 2, -1, 0x01},
    {"DblN", 2, -1, 0x01},
    {"BornN", 1, -1, 0x01},
    {"NameN", 0, -1, 0x01},
    // Not-a-numbers: 1.5 and -1.5 with every exponent bit set (row 3: 1.5, row 1: -1.5).
    {"Dbl", 3, 7, 0x40},
    {"Dbl", 1, 7, 0x40},
    {"Sing", 3, 3, 0x40},
    {"Sing", 1, 3, 0x40},
    // Times with hundredths, a date with a day past the month's end.
    {"At", 3, 0, 0x01},
    {"At", 0, 0, 0x63},
    {"Born", 1, 0, 0x02},
};

const char* const kOperators[] = {"=", "<>", ">", ">=", "<", "<="};

// The fields end to end behind the Id; Length is set to the record's length.
std::vector<FieldSpec> FieldsOf(const std::vector<Column>& Columns, uint16_t& Length) {
  std::vector<FieldSpec> fields = {{"Id", btInteger, 0, 0}};
  int offset = 4;
  for (const Column& c : Columns) {
    if (c.TrueNull) ++offset;  // the null indicator
    FieldSpec f{c.Name, c.Type, c.Size, offset};
    if (c.TrueNull) f.Flags = {ffTrueNull};
    f.Decimals = c.Decimals;
    fields.push_back(f);
    offset += TraitsOf(c.Type).FixedSize ? TraitsOf(c.Type).FixedSize : c.Size;
  }
  Length = static_cast<uint16_t>(offset);
  return fields;
}

std::string OptionsText(TFilterOptions Options) {
  std::string text;
  if (Options.Contains(foCaseInsensitive)) text += " [case-insensitive]";
  if (Options.Contains(foNoPartialCompare)) text += " [no partial compare]";
  return text;
}

class DerivedFilter : public ::testing::Test {
 protected:
  // Writes one record per value row through the table's fields, then the other forms
  // behind the table's back.
  // Indexed names the columns that get an index of their own ("By" and the name).
  // With Collation (a collating-sequence file) those indexes compare through it.
  void Build(const std::vector<Column>& Columns, const std::vector<OtherForm>& Others = {},
             const std::set<std::string>& Indexed = {}, const std::string& Collation = "") {
    const std::string file = dir.File("derived.dat");
    uint16_t length = 0;
    const std::vector<FieldSpec> fields = FieldsOf(Columns, length);
    std::vector<IndexSpec> indexes = {{"ById", 0, {BExtended}, {"Id"}}};
    for (const std::string& name : Indexed) {
      std::vector<std::string> segments;  // "A+B": segments over A, then B
      for (size_t from = 0, to = 0; to != std::string::npos; from = to + 1)
        segments.push_back(name.substr(from, (to = name.find('+', from)) - from));
      TBTIIndexFlags flags{Duplicates, BExtended};
      if (!Collation.empty()) flags.Include(BAlternate);
      indexes.push_back({"By" + name, static_cast<int>(indexes.size()), flags, segments});
    }
    indexed = Indexed;
    table = MakeTable(file, fields, indexes);
    if (!Collation.empty()) table->GetACS()->Add()->SetFileName(Collation);
    table->CreateTable();
    if (!EngineReadsExtended(file, length)) GTEST_SKIP() << "the engine has no extended operations";
    table->Open();
    size_t rows = 0;
    for (const Column& c : Columns) rows = std::max(rows, c.Values.size());
    for (size_t r = 0; r < rows; ++r) {
      table->Append();
      table->FieldByName("Id")->SetAsInteger(static_cast<int32_t>(r + 1));
      for (const Column& c : Columns) {
        const char* value = c.Values[r % c.Values.size()];
        if (value)
          table->FieldByName(c.Name)->SetAsString(value);
        else
          table->FieldByName(c.Name)->Clear();
      }
      table->Post();
    }
    if (!Others.empty()) {
      table->Close();
      {
        RawFile raw(file);
        const std::vector<std::vector<uint8_t>> records = raw.All(length);
        int32_t id = static_cast<int32_t>(rows);
        for (const OtherForm& o : Others) {
          std::vector<uint8_t> record = records.at(o.Row);
          ++id;
          std::memcpy(record.data(), &id, sizeof id);
          for (const FieldSpec& f : fields)
            if (f.Name == o.Column) record.at(static_cast<size_t>(f.Offset + o.Byte)) ^= o.Mask;
          raw.Insert(record);
        }
      }
      table->Open();
    }
    for (size_t i = 0; i < indexes.size(); ++i)
      table->GetIndexDefs()->SetIndexName(static_cast<int>(i), indexes[i].Name);
    table->SetIndexName("");  // physical order
  }

  std::string Ids() {
    std::string ids;
    for (table->First(); !table->GetEof(); table->Next())
      ids += table->FieldByName("Id")->GetAsString() + " ";
    return ids;
  }

  // The difference for one client filter, or "" when both readings agree. Sent is set
  // when the derived engine part is not empty.
  // Index is the order of reading ("" physical).
  std::string Difference(const std::string& Filter, TFilterOptions Options, bool& Sent,
                         const std::string& Index = "") {
    table->SetIndexName(Index);
    table->SetFilterOptions(Options);
    table->SetFilter(Filter);  // derives the engine part
    const std::string derived = table->GetExtendedFilter();
    Sent = !derived.empty();
    std::string with;
    try {
      table->SetFiltered(true);
      for (int block : {0, 3}) {
        table->SetBlockReadSize(block);
        with += Ids() + "| ";
      }
    } catch (const std::exception& e) {
      with += std::string("raises ") + e.what() + " | ";
    }
    table->SetExtendedFilter("");
    std::string alone;
    for (int block : {0, 3}) {
      table->SetBlockReadSize(block);
      alone += Ids() + "| ";
    }
    table->SetBlockReadSize(0);
    table->SetFiltered(false);
    if (with == alone) return "";
    return Filter + OptionsText(Options) + (Index.empty() ? "" : " in " + Index + " order") +
           ": engine part '" + derived + "' accepts " + with + "the client filter alone " + alone;
  }

  // Every operator and constant of every column; the differences, one a line.
  std::string Differences(const std::vector<Column>& Columns) {
    std::ostringstream out;
    for (const Column& c : Columns) {
      std::vector<TFilterOptions> options = {{}};
      if (IsTextType(c.Type))
        options = {
            {}, {foCaseInsensitive}, {foNoPartialCompare}, {foCaseInsensitive, foNoPartialCompare}};
      std::vector<std::string> orders = {""};
      if (indexed.count(c.Name)) orders.push_back(std::string("By") + c.Name);
      for (const std::string& order : orders)
        for (TFilterOptions o : options)
          for (const char* op : kOperators)
            for (const char* constant : c.Constants) {
              bool sent = false;
              const std::string d =
                  Difference(std::string(c.Name) + " " + op + " " + constant, o, sent, order);
              if (!d.empty()) out << d << "\n";
            }
      bool sent = false;
      const std::string d = Difference(c.MustSend, {}, sent);
      if (!d.empty()) out << d << "\n";
      if (!sent) out << c.MustSend << ": kept on the client only\n";
    }
    return out.str();
  }

  TempDir dir;
  std::unique_ptr<TBTRVTable> table;
  std::set<std::string> indexed;
};

TEST_F(DerivedFilter, AcceptsWhatTheClientFilterAcceptsOnEveryType) {
  // Key order too, where a key search may start the scan and the engine may stop it.
  Build(kColumns, kOtherForms,
        {"Tiny", "Small", "Int", "Word", "Card", "Byte", "Big", "Sing", "Dbl", "Cur", "Bcd", "Born",
         "At", "Stamp", "Flag", "Name", "Z", "L"});
  if (IsSkipped()) return;
  EXPECT_EQ(Differences(kColumns), "");
  // Combinations: what an AND keeps, an OR gives up and a NOT refuses.
  const char* const combined[] = {
      "Int > 4 AND Name = 'Ann'",
      "Int > 4 OR Name = 'Ann'",
      "(Tiny > 100 AND Big < 0) OR Stamp = \"2/29/2024 10:30:00\"",
      "Flag = TRUE AND (Sing > 0 OR Cur < 0)",
      "LFlag = FALSE AND Bcd >= 0 AND Born < \"3/1/2024\"",
      "NOT Int = 5 AND Dbl > 0",
      "Word > 5 OR (Card > 5 AND AutoS > 5) OR At = \"10:30:00\"",
      "Z >= 'An' AND Z <= 'B' OR L = 'Bob'",
  };
  for (const char* filter : combined)
    for (const char* order : {"", "ByInt"}) {
      bool sent = false;
      EXPECT_EQ(Difference(filter, {}, sent, order), "");
    }
}

// A text field whose index compares through a collating sequence (here one that folds
// letters to upper case and puts digits after letters): the engine compares its terms
// through the sequence, the client compares bytes.
TEST_F(DerivedFilter, AlternateCollatedTextsAreSentOnlyForEquality) {
  std::string block(265, '\0');
  block[0] = '\xAC';
  block.replace(1, 8, "UPDIGITS");
  for (int b = 0; b < 256; ++b) {
    int to = b >= 'a' && b <= 'z' ? b - 32 : b;
    if (b >= '0' && b <= '9') to = 'Z' + 1 + (b - '0');
    block[static_cast<size_t>(9 + b)] = static_cast<char>(to);
  }
  const std::string collation = dir.File("updigits.alt");
  {
    std::FILE* f = std::fopen(collation.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(block.data(), 1, block.size(), f);
    std::fclose(f);
  }
  // clang-format off
  const std::vector<Column> names = {
      {"Name", btString, 8, 0, false, {"Ann", "ann", "ANN", "Bob", "9", "A1", "Ab", "", kNull},
       {"'Ann'", "'ann'", "'A'", "'A1'", "'9'", "'B'", "''"}, "Name = 'Ann'"}};
  // clang-format on
  Build(names, {}, {"Name"}, collation);
  if (IsSkipped()) return;
  EXPECT_EQ(Differences(names), "");
}

// A filter on the leading field of a composite index starts with a key search; the
// fields after it have no start value and must not cut records off below it.
TEST_F(DerivedFilter, AKeySearchStartCutsOffNoRecord) {
  const std::vector<Column> columns = {
      {"Int", btInteger, 0, 0, false, {"4", "5", "6", "4", "5"}, {}, ""},
      {"Small", btSmallInt, 0, 0, false, {"-3", "0", "2", "7", "-1"}, {}, ""},
      {"Name", btString, 6, 0, false, {"M", "N", "M", "A", "Z"}, {}, ""},
      {"Born", btDate, 0, 0, false, {"2/28/2024", "2/29/2024", "3/1/2024"}, {}, ""},
      {"Dbl", btDouble, 0, 0, false, {"-1.5", "0", "5"}, {}, ""},
  };
  Build(columns, {}, {"Int+Small", "Name+Small", "Born+Int", "Dbl", "Small+Name"});
  if (IsSkipped()) return;
  const std::pair<const char*, const char*> cases[] = {
      {"Int >= 5 AND Int < 9", "ByInt+Small"},
      {"Int = 4 AND Small < 5", "ByInt+Small"},
      {"Name >= 'M' AND Name <= 'Y'", "ByName+Small"},
      {"Born >= \"2/29/2024\" AND Int > 0", "ByBorn+Int"},
      {"Dbl >= -1 AND Dbl < 9", "ByDbl"},
      {"Dbl <> 0", "ByDbl"},
      {"Small >= -2 AND Small < 9", "BySmall+Name"},
  };
  for (const auto& [filter, index] : cases) {
    bool sent = false;
    EXPECT_EQ(Difference(filter, {}, sent, index), "");
    EXPECT_TRUE(sent) << filter;
  }
}

// The engine folds only ASCII letters; the client folds through the ANSI code page, where
// letters above 127 have partners (\xE5 and \xC5 in 1252) and in 1254 the dotless i
// (\xFD) folds to the ASCII I; UTF-8 texts read byte by byte fold the same way. Where the
// two folds part, the term stays on the client.
TEST_F(DerivedFilter, CaseIsIgnoredOnTheEngineOnlyWhereBothFoldAlike) {
  const std::vector<Column> names = {
      {"Name",
       btString,
       8,
       0,
       false,
       {"Ik", "ik", "\xFDk", "\xDDk", "\xC5ke", "\xE5ke", "Bob", "J", "\xC3\xA5ke", "\xE3\xA5ke"},
       {},
       ""}};
  Build(names);
  if (IsSkipped()) return;
  struct Case {
    int CodePage;
    const char* Filter;
    TFilterOptions Options;
    bool Sent;
  };
  const Case cases[] = {
      {1252, "Name = 'ik'", {foCaseInsensitive}, true},
      {1252, "Name < 'J'", {foCaseInsensitive}, true},
      {1252, "Name = '\xE5ke'", {foCaseInsensitive}, false},
      {1252, "Name <> '\xC5KE'", {foCaseInsensitive}, true},  // equal bytes fold alike
      {1252, "Name > '\xE5'", {foCaseInsensitive}, false},
      {1252, "Name = '\xE5ke'", {}, true},
      // UTF-8 bytes read as 1252 text: \xC3 folds with \xE3 on the client.
      {1252, "Name = '\xC3\xA5ke'", {foCaseInsensitive}, false},
      {1252, "Name = '\xC3\xA5ke'", {}, true},
      {1252, "Name > '\xE5'", {}, true},
      {1254, "Name = 'ik'", {foCaseInsensitive}, false},
      {1254, "Name < 'J'", {foCaseInsensitive}, false},
      {1254, "Name = 'Bob'", {foCaseInsensitive}, true},
      {1254, "Name = 'ik'", {}, true},
  };
  for (const Case& c : cases) {
    TFormatSettings settings = TFormatSettings::Default();
    settings.AnsiCodePage = c.CodePage;
    TFormatSettingsScope scope(settings);
    bool sent = false;
    EXPECT_EQ(Difference(c.Filter, c.Options, sent), "") << "code page " << c.CodePage;
    EXPECT_EQ(sent, c.Sent) << c.Filter << OptionsText(c.Options) << " in code page " << c.CodePage;
  }
}

// Texts converted between the file's code page and the presentation's: the engine sees
// the stored bytes, the client the converted text. In the conversion between 437 and
// 1250 used here '^' stands for C with caron (\xC8 in 1250), so orderings differ; and a
// stored \xC8 reads as C with caron too, so not even "=" can go to the engine as '^'.
TEST_F(DerivedFilter, ConvertedTextsAreSentWhereTheConversionKeepsTheirOrder) {
  // clang-format off
  const std::vector<Column> names = {
      {"Name", btString, 8, 0, false, {"^ep", "\xC8\x65p", "Cep", "Dep", "cep", "ab", "\x80", "\x9A", "\xB0", "?"},
       {"'\xC8\x65p'", "'Cep'", "'D'", "'ab'", "'\x80'", "'\xC7'", "'?'"}, "Name = 'Cep'"}};
  // clang-format on
  Build(names);
  if (IsSkipped()) return;
  table->SetConvertStrings(csConvertSVN);
  table->SetCPData(cp437);
  table->SetCPPresentation(cp1250);
  EXPECT_EQ(Differences(names), "");
  // Between the ANSI and OEM code pages, where the characters the other page lacks read
  // as "?" (the box-drawing bytes of 437, here \xB0).
  table->SetConvertStrings(csConvertOEM);
  EXPECT_EQ(Differences(names), "");
}

}  // namespace
}  // namespace btrv::testing
