// Field values on real files: every data type written by the engine's raw interface,
// read through the table's fields and written back through them unchanged; null forms;
// code-page conversion on the way in and out; calculated fields.
#include <cmath>
#include <cstring>
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/rtl/date_time.h"
#include "tests/table/table_fixture.h"

namespace btrv::testing {
namespace {

using ::testing::ElementsAreArray;

struct TypeCase {
  FieldSpec Field;
  std::vector<uint8_t> Stored;
  std::function<void(TField&)> Check;  // the value read through the field
};

std::vector<uint8_t> BytesOf(const void* Value, size_t Size) {
  const auto* p = static_cast<const uint8_t*>(Value);
  return {p, p + Size};
}
template <typename T>
std::vector<uint8_t> BytesOf(T Value) {
  return BytesOf(&Value, sizeof Value);
}

TDateTime Day(int Year, int Month, int DayOfMonth) {
  return EncodeDate(Year, Month, DayOfMonth);
}

std::vector<TypeCase> EveryType() {
  // The time stamp of 5 March 2001, 06:00: the framework's milliseconds less one day and
  // two hours, in units of 100 ns.
  TTimeStamp stamp = DateTimeToTimeStamp(TDateTime(Day(2001, 3, 5) + 0.25));
  auto count = static_cast<uint64_t>((TimeStampToMSecs(stamp) - 93600000.0) * 10000.0);
  auto asInt = [](int64_t Expected) {
    return [Expected](TField& F) { EXPECT_EQ(F.GetAsLargeInt(), Expected); };
  };
  auto asFloat = [](double Expected) {
    return [Expected](TField& F) { EXPECT_DOUBLE_EQ(F.GetAsFloat(), Expected); };
  };
  auto asText = [](std::string Expected) {
    return [Expected](TField& F) { EXPECT_EQ(F.GetAsString(), Expected); };
  };
  auto asBool = [](bool Expected) {
    return [Expected](TField& F) { EXPECT_EQ(F.GetAsBoolean(), Expected); };
  };
  return {
      {{"TinyInt", btTinyInt, 0, 0}, {0xFF}, asInt(255)},
      {{"SmallInt", btSmallInt, 0, 1}, {0xFE, 0xFF}, asInt(-2)},
      {{"Integer", btInteger, 0, 3}, {0x39, 0x30, 0, 0}, asInt(12345)},
      {{"Word", btWord, 0, 7}, {0xFF, 0xFF}, asInt(65535)},
#ifdef BTRV_NO_LARGEINT
      {{"Cardinal", btCardinal, 0, 9}, {0xFF, 0xFF, 0xFF, 0xFE}, asInt(-16777217)},
#else
      {{"Cardinal", btCardinal, 0, 9}, {0xFF, 0xFF, 0xFF, 0xFE}, asInt(4278190079)},
#endif
      {{"Single", btSingle, 0, 13}, BytesOf(1.5f), asFloat(1.5)},
      // 2.5 = 1.25 * 2^1: exponent 130, fraction 2^37 (bit 5 of byte 5).
      {{"Real48", btReal48, 0, 17}, {0x82, 0, 0, 0, 0, 0x20}, asFloat(2.5)},
      {{"Double", btDouble, 0, 23}, BytesOf(-7.25), asFloat(-7.25)},
      {{"String", btString, 5, 31}, {'A', 'B', ' ', ' ', ' '}, asText("AB")},
      {{"LString", btLString, 10, 36}, {3, 'a', 'b', 'c', 0, 0, 0, 0, 0, 0}, asText("abc")},
      {{"ZString", btZString, 5, 46}, {'h', 'e', 'l', 'l', 'o'}, asText("hello")},
      {{"Date", btDate, 0, 51},
       {5, 3, 0xD1, 0x07},
       [](TField& F) { EXPECT_DOUBLE_EQ(F.GetAsDateTime(), Day(2001, 3, 5)); }},
      {{"Time", btTime, 0, 55},
       {0x4E, 0x38, 0x22, 0x0C},
       [](TField& F) {
         int h, m, s, ms;
         DecodeTime(F.GetAsDateTime(), h, m, s, ms);
         EXPECT_EQ(std::vector<int>({h, m, s, ms}), std::vector<int>({12, 34, 56, 780}));
       }},
      {{"TimeStamp", btTimeStamp, 0, 59},
       BytesOf(count),
       [](TField& F) { EXPECT_NEAR(F.GetAsDateTime(), Day(2001, 3, 5) + 0.25, 1e-9); }},
      {{"AutoInc", btAutoInc, 0, 67}, {77, 0, 0, 0}, asInt(77)},
      {{"Currency", btCurrency, 0, 71}, BytesOf(int64_t{-1234567}), asFloat(-123.4567)},
      {{"Bit", btBit, 0, 79, {}, 0, 4}, {0x04}, asBool(true)},
      {{"Byte", btByte, 0, 80}, {200}, asInt(200)},
      {{"Int64", btInt64, 0, 81}, BytesOf(int64_t{-5}), asInt(-5)},
      {{"BCD", btBCD, 4, 89, {}, 2}, {0x00, 0x12, 0x34, 0x5D}, asFloat(-123.45)},
      {{"AutoIncSmall", btAutoIncSmall, 0, 93}, {5, 0}, asInt(5)},
      // True is written as the framework's 16-bit True, all bits set.
      {{"SmallBool", btSmallBool, 0, 95}, {0xFF}, asBool(true)},
      {{"LongBool", btLongBool, 0, 96}, {0xFF, 0xFF}, asBool(true)},
  };
}
constexpr int kEveryTypeLength = 98;

class FieldValues : public ::testing::Test {
 protected:
  TempDir dir;
  std::string file = dir.File("types.dat");
};

TEST_F(FieldValues, EveryTypeReadsFromTheRawRecordAndWritesBackTheSameBytes) {
  std::vector<TypeCase> cases = EveryType();
  std::vector<FieldSpec> fields;
  std::vector<uint8_t> record(kEveryTypeLength, 0);
  for (const TypeCase& c : cases) {
    fields.push_back(c.Field);
    std::copy(c.Stored.begin(), c.Stored.end(), record.begin() + c.Field.Offset);
  }
  auto table = CreateFile(file, fields);
  uint32_t position;
  {
    RawFile raw(file);
    position = raw.Insert(record);
  }
  table->Open();
  ASSERT_FALSE(table->IsEmpty());
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(c.Field.Name);
    TField* field = table->FieldByName(c.Field.Name);
    EXPECT_FALSE(field->GetIsNull());
    c.Check(*field);
  }
  // Every value written back through its field gives the bytes it was read from.
  table->Edit();
  for (const TypeCase& c : cases) {
    TField* field = table->FieldByName(c.Field.Name);
    field->SetAsVariant(field->GetAsVariant());
  }
  table->Post();
  table->Close();
  RawFile raw(file);
  std::vector<uint8_t> written = raw.Read(position, kEveryTypeLength);
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(c.Field.Name);
    std::vector<uint8_t> bytes(written.begin() + c.Field.Offset,
                               written.begin() + c.Field.Offset + c.Stored.size());
    EXPECT_THAT(bytes, ElementsAreArray(c.Stored));
  }
}

TEST_F(FieldValues, NullValuesAreStoredAsTheirMarkersAndIndicators) {
  std::vector<FieldSpec> fields = {
      {"Integer", btInteger, 0, 0},    {"Single", btSingle, 0, 4},
      {"Date", btDate, 0, 8},          {"Time", btTime, 0, 12},
      {"String", btString, 4, 16},     {"Marked", btSmallInt, 0, 21, {ffTrueNull}},
      {"SmallInt", btSmallInt, 0, 23},
  };
  auto table = CreateFile(file, fields);
  table->Open();
  table->Append();
  for (TField* field : *table->GetFields()) field->Clear();
  table->Post();
  EXPECT_TRUE(table->FieldByName("Integer")->GetIsNull());
  EXPECT_TRUE(table->FieldByName("Marked")->GetIsNull());
  // Types without a null form read back as their zero value.
  EXPECT_FALSE(table->FieldByName("SmallInt")->GetIsNull());
  EXPECT_FALSE(table->FieldByName("String")->GetIsNull());
  table->Close();
  RawFile raw(file);
  std::vector<std::vector<uint8_t>> records = raw.All(25);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_THAT(records[0],
              ElementsAreArray(std::vector<uint8_t>{0x01, 0x00, 0x00, 0x80,  // MErrorLong
                                                    0x00, 0x00, 0xFF, 0xCE,  // the single marker
                                                    0x1F, 0x0C, 0x34, 0x08,  // 31.12.2100
                                                    0x63, 0x3B, 0x3B, 0x17,  // 23:59:59.99
                                                    ' ',  ' ',  ' ',  ' ',   // blanks
                                                    0x01,        // the indicator of Marked
                                                    0x00, 0x00,  // Marked itself
                                                    0x00, 0x00}));
}

TEST_F(FieldValues, TheIndicatorByteDecidesForTrueNullFields) {
  std::vector<FieldSpec> fields = {{"Id", btInteger, 0, 0},
                                   {"Age", btSmallInt, 0, 5, {ffTrueNull}}};
  auto table = CreateFile(file, fields);
  {
    RawFile raw(file);
    raw.Insert({1, 0, 0, 0, 1, 42, 0});  // a value behind an indicator saying null
    raw.Insert({2, 0, 0, 0, 0, 42, 0});
    raw.Insert({3, 0, 0, 0, 2, 42, 0});  // only exactly 1 means null
  }
  table->Open();
  std::vector<bool> nulls;
  for (table->First(); !table->GetEof(); table->Next())
    nulls.push_back(table->FieldByName("Age")->GetIsNull());
  EXPECT_EQ(nulls, (std::vector<bool>{true, false, false}));
  table->First();
  table->Edit();
  table->FieldByName("Age")->SetAsInteger(7);
  table->Post();
  EXPECT_EQ(table->FieldByName("Age")->GetAsInteger(), 7);
  table->Edit();
  table->FieldByName("Age")->Clear();
  table->Post();
  EXPECT_TRUE(table->FieldByName("Age")->GetIsNull());
}

TEST_F(FieldValues, TextsAreConvertedBetweenTheDataAndThePresentationCodePage) {
  std::vector<FieldSpec> fields = {{"Name", btString, 6}};
  auto table = CreateFile(file, fields);
  {
    RawFile raw(file);
    raw.Insert({0x5E, 0x65, 0x76, 0x61, 0x70, 0x69});  // "^evapi" in the 7-bit variant
  }
  table->SetConvertStrings(csConvertSVN);
  table->SetCPData(cp437);
  table->SetCPPresentation(cp1250);
  table->Open();
  EXPECT_EQ(table->FieldByName("Name")->GetAsString(),
            "\xC8"
            "evapi");
  table->Edit();
  table->FieldByName("Name")->SetAsString(
      "\xC8"
      "ez");
  table->Post();
  table->Close();
  RawFile raw(file);
  EXPECT_THAT(raw.All(6)[0], ElementsAreArray(std::vector<uint8_t>{0x5E, 'e', 'z', ' ', ' ', ' '}));
}

TEST_F(FieldValues, AConversionHandlerReplacesTheBuiltInConversions) {
  auto table = CreateFile(file, {{"Name", btZString, 8}});
  {
    RawFile raw(file);
    raw.Insert({'a', 'b', 0, 0, 0, 0, 0, 0});
  }
  int calls = 0;
  table->SetOnConvertCP([&](TObject* Sender, bool ToOEM, const std::string& S) {
    ++calls;
    EXPECT_EQ(Sender, table.get());
    return ToOEM ? S + "<" : S + ">";
  });
  table->Open();
  EXPECT_EQ(table->FieldByName("Name")->GetAsString(), "ab>");
  EXPECT_GT(calls, 0);
}

// Text fields hand their stored text over directly while no conversion applies; with a
// conversion handler (here one that changes nothing) they read through the native
// buffer. Both must give the same texts and nulls for every stored form.
TEST_F(FieldValues, TextsReadTheSameDirectlyAndThroughTheNativeBuffer) {
  // S: btString 6 at 0; L: btLString 6 at 6; Z: btZString 6 at 12; N: btString 4 at 19
  // behind its null indicator at 18. Null is written as "<null>".
  struct TextCase {
    std::vector<uint8_t> Record;
    std::vector<std::string> Expected;  // S, L, Z, N
  };
  const std::string null = "<null>";
  auto record = [](std::string S, std::vector<uint8_t> L, std::string Z, uint8_t Indicator,
                   std::string N) {
    std::vector<uint8_t> r;
    r.insert(r.end(), S.begin(), S.end());
    r.insert(r.end(), L.begin(), L.end());
    r.insert(r.end(), Z.begin(), Z.end());
    r.push_back(Indicator);
    r.insert(r.end(), N.begin(), N.end());
    return r;
  };
  const std::string zeros6(6, '\0'), zeros4(4, '\0');
  const std::vector<TextCase> cases = {
      {record("AB    ", {3, 'a', 'b', 'c', 0, 0}, std::string("hello\0", 6), 0, "xy  "),
       {"AB", "abc", "hello", "xy"}},
      // Blanks are a value (the empty text); zeros are null.
      {record("      ", {0, 'x', 0, 0, 0, 0}, std::string("\0abc\0\0", 6), 0, "    "),
       {"", "", "", ""}},
      {record(zeros6, {0, 0, 0, 0, 0, 0}, zeros6, 0, zeros4), {null, null, null, null}},
      // Full width; a length byte beyond the field; trailing control characters.
      {record("ABCDEF", {9, 'a', 'b', 'c', 'd', 'e'}, "abcdef", 0, "wxyz"),
       {"ABCDEF", "abcde", "abcdef", "wxyz"}},
      {record(" A\t\x01  ", {2, 'a', 0, 'c', 0, 0}, std::string("a\0b\0\0\0", 6), 0, std::string("q\0r ", 4)),
       {" A", "a", "a", "q"}},
      // The indicator decides for N alone.
      {record("S     ", {1, 'l', 0, 0, 0, 0}, std::string("z\0\0\0\0\0", 6), 1, "kept"),
       {"S", "l", "z", null}},
  };
  auto table = CreateFile(file, {{"S", btString, 6, 0},
                                 {"L", btLString, 6, 6},
                                 {"Z", btZString, 6, 12},
                                 {"N", btString, 4, 19, {ffTrueNull}}});
  {
    RawFile raw(file);
    for (const TextCase& c : cases) raw.Insert(c.Record);
  }
  auto readAll = [&] {
    std::vector<std::vector<std::string>> texts;
    for (table->First(); !table->GetEof(); table->Next()) {
      std::vector<std::string> row;
      for (const char* name : {"S", "L", "Z", "N"}) {
        TField* field = table->FieldByName(name);
        const std::string text = field->GetAsString();
        const Variant value = field->GetAsVariant();
        EXPECT_EQ(field->GetIsNull(), VarIsNull(value)) << name;
        EXPECT_EQ(VarIsNull(value) ? std::string() : value.AsString(), text) << name;
        row.push_back(VarIsNull(value) ? null : text);
      }
      texts.push_back(row);
    }
    return texts;
  };
  table->Open();
  std::vector<std::vector<std::string>> direct = readAll();
  table->SetOnConvertCP([](TObject*, bool, const std::string& S) { return S; });
  std::vector<std::vector<std::string>> converted = readAll();
  ASSERT_EQ(direct.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(direct[i], cases[i].Expected);
    EXPECT_EQ(converted[i], cases[i].Expected);
  }
  // In editing the text read is the one just written, not the stored one.
  table->SetOnConvertCP(nullptr);
  table->First();
  table->Edit();
  table->FieldByName("S")->SetAsString("new");
  EXPECT_EQ(table->FieldByName("S")->GetAsString(), "new");
  table->Cancel();
  EXPECT_EQ(table->FieldByName("S")->GetAsString(), "AB");
}

TEST_F(FieldValues, CalculatedFieldsLiveBehindTheRecord) {
  std::vector<FieldSpec> fields = {{"Id", btInteger}, {"Age", btSmallInt}};
  auto table = CreateFile(file, fields);
  {
    RawFile raw(file);
    raw.Insert({1, 0, 0, 0, 20, 0});
    raw.Insert({2, 0, 0, 0, 40, 0});
  }
  // Persistent fields: the two data fields and a calculated one.
  for (auto [name, kind] :
       {std::pair{"Id", fkData}, std::pair{"Age", fkData}, std::pair{"Twice", fkCalculated}}) {
    TField* field = name == std::string("Age") ? new TSmallintField(table.get())
                                               : new TIntegerField(table.get());
    field->SetFieldName(name);
    field->SetFieldKind(kind);
    field->SetDataSet(table.get());
  }
  table->SetOnCalcFields([](TDataSet* DataSet) {
    int age = DataSet->FieldByName("Age")->GetAsInteger();
    if (age > 30)
      DataSet->FieldByName("Twice")->SetAsInteger(2 * age);
    else
      DataSet->FieldByName("Twice")->Clear();
  });
  table->Open();
  EXPECT_TRUE(table->FieldByName("Twice")->GetIsNull());
  table->Next();
  EXPECT_EQ(table->FieldByName("Twice")->GetAsInteger(), 80);
  // The record image is untouched by the calculated area.
  EXPECT_EQ(table->GetRecordImage().size(), 6u);
}

}  // namespace
}  // namespace btrv::testing
