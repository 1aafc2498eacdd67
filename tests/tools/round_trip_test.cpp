// save then load into a clone gives the same record bytes, in each of the three formats,
// for random records over every data type (null values, BLOB and memo data included,
// some of it long enough that records pass the 65535 bytes one engine call carries);
// copy and rebuild keep the same bytes.
#include <nlohmann/json.hpp>

#include <cinttypes>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>

#include "tests/support/test_seed.h"
#include "tests/tools/tool_runner.h"

namespace btrv::tool_test {
namespace {

// One row drives three things: the field's entry in the JSON description, its column in the CSV
// header and the generator branch chosen in Values::For.
struct FieldSpec {
  const char* Name;
  const char* Type;
  // Data bytes only; the indicator byte of a TrueNull field is not counted.
  int Size;
  int Decimals = 0;
  bool TrueNull = false;
};

// Every data type once, a few of them twice with a null indicator.
const FieldSpec kFields[] = {
    {"Id", "Integer", 4},         {"Tiny", "TinyInt", 1},         {"Small", "SmallInt", 2},
    {"Word", "Word", 2},          {"Card", "Cardinal", 4},        {"Single", "Single", 4},
    {"Real", "Real48", 6},        {"Double", "Double", 8},        {"Str", "String", 12},
    {"LStr", "LString", 12},      {"ZStr", "ZString", 12},        {"Date", "Date", 4},
    {"Time", "Time", 4},          {"Stamp", "TimeStamp", 8},      {"Auto", "AutoInc", 4},
    {"Money", "Currency", 8},     {"Bit", "Bit", 1},              {"Byte", "Byte", 1},
    {"Big", "Int64", 8},          {"Dec", "BCD", 6, 2},           {"AutoS", "AutoIncSmall", 2},
    {"SBool", "SmallBool", 1},    {"LBool", "LongBool", 2},       {"NDouble", "Double", 8, 0, true},
    {"NZStr", "ZString", 10, 0, true}, {"NDate", "Date", 4, 0, true}, {"Memo", "Memo", 8, 0, true},
    {"Blob", "BLOB", 8},
};

// Lays the fields out back to back in table order, so inserting a row shifts the offset of every
// later field.
nlohmann::ordered_json Description() {
  nlohmann::ordered_json fields = nlohmann::ordered_json::array();
  int offset = 0;
  for (const FieldSpec& f : kFields) {
    // The offset written is that of the data, one past the indicator. The fields before NDouble
    // fill 116 bytes, so its indicator is byte 116 and its offset is 117.
    if (f.TrueNull) ++offset;  // the null indicator
    nlohmann::ordered_json o = {{"name", f.Name}, {"type", f.Type}, {"offset", offset}, {"size", f.Size}};
    if (f.Decimals) o["decimals"] = f.Decimals;
    if (std::string(f.Type) == "Bit") o["bit"] = 16;
    if (f.TrueNull) o["true_null"] = true;
    fields.push_back(o);
    offset += f.Size;
  }
  // The only key is on Id and does not allow duplicates, which is why For gives every row its own
  // Id.
  return {{"page_size", 4096},
          {"fields", fields},
          {"keys", {{{"number", 0}, {"name", "ById"}, {"segments", {{{"field", "Id"}, {"flags", {"BExtended"}}}}}}}}};
}

// All values come from one generator in sequence, so adding a draw or reordering kFields changes
// every value after it, even with the same seed.
class Values {
 public:
  explicit Values(std::uint64_t Seed) : random_(Seed) {}

  // A random value's text for the type, or nothing for null.
  std::optional<std::string> For(const FieldSpec& F, int Row) {
    std::string type = F.Type;
    // Comes before the null draw: the key field is never null and runs 1, 2, 3 and so on, so no
    // load fails on a duplicate.
    if (type == "Integer" && std::string(F.Name) == "Id") return std::to_string(Row + 1);
    // One value in ten is null, also for fields without a null indicator.
    if (Pick(10) == 0) return std::nullopt;
    if (type == "TinyInt" || type == "Byte") return std::to_string(Pick(256));
    if (type == "SmallInt") return std::to_string(static_cast<int>(Pick(65536)) - 32768);
    if (type == "Word" || type == "AutoIncSmall") return std::to_string(Pick(65536));
    // Pick returns 0 to 4294967294 here, so the result runs from -2147483647 to 2147483647; the
    // lowest 32-bit value does not occur.
    if (type == "Integer" || type == "AutoInc") return std::to_string(static_cast<std::int64_t>(Pick(4294967295u)) - 2147483647);
    if (type == "Cardinal") return std::to_string(Pick(4294967296u));
    if (type == "Int64") return std::to_string(static_cast<std::int64_t>(random_()));
    if (type == "Single") {
      float f;
      // Random bits reach very small and very large magnitudes alike; infinities and NaN are drawn
      // again.
      do {
        auto bits = static_cast<std::uint32_t>(random_());
        std::memcpy(&f, &bits, 4);
      } while (!std::isfinite(f));
      return Shortest(f);
    }
    if (type == "Double") {
      double d;
      do {
        std::uint64_t bits = random_();
        std::memcpy(&d, &bits, 8);
      } while (!std::isfinite(d));
      return Shortest(d);
    }
    // An integer of at most 30 bits scaled by a power of two from -30 to 29, so the value fits the
    // 40-bit precision of a Real48 exactly.
    if (type == "Real48") return Shortest(std::ldexp(static_cast<double>(Pick(1u << 30)) - (1 << 29), static_cast<int>(Pick(60)) - 30));
    if (type == "String" || type == "ZString") return Text(F.Size);
    // One byte less than the field, as the length byte takes the first: at most 11 characters in
    // 12 bytes.
    if (type == "LString") return Text(F.Size - 1);
    if (type == "Date") return DateText();
    if (type == "Time") return TimeText(2);
    if (type == "TimeStamp") return DateText() + "T" + TimeText(7);
    if (type == "Currency") {
      // The shift leaves 63 bits, so neither the sign change here nor the negation below can
      // overflow.
      auto raw = static_cast<std::int64_t>(random_() >> 1) * (Pick(2) ? 1 : -1);
      std::string digits = std::to_string(raw < 0 ? -raw : raw);
      // Padding to five digits leaves one before the point: a raw 42 becomes 00042 and then
      // 0.0042.
      digits.insert(0, digits.size() < 5 ? 5 - digits.size() : 0, '0');
      return (raw < 0 ? "-" : "") + digits.substr(0, digits.size() - 4) + "." + digits.substr(digits.size() - 4);
    }
    if (type == "BCD") {
      std::string digits;
      // Six bytes hold twelve half-bytes, and one is kept back, giving 11 digits: nine before the
      // point and two after. The two must agree with Decimals in the Dec row.
      for (int i = 0; i < 2 * F.Size - 1; ++i) digits += static_cast<char>('0' + Pick(10));
      return (Pick(2) ? "-" : "") + digits.substr(0, digits.size() - 2) + "." + digits.substr(digits.size() - 2);
    }
    if (type == "Bit" || type == "SmallBool" || type == "LongBool") return Pick(2) ? "true" : "false";
    // Memo bytes go into the CSV raw, zero bytes, quotes and line ends included; BLOB bytes go in
    // as Base64.
    if (type == "Memo") return Bytes(VariableLength(), 0);
    if (type == "BLOB") return Base64(Bytes(VariableLength(), 0));
    // A type added to kFields without a branch here fails the test instead of passing as null.
    ADD_FAILURE() << "no generator for " << type;
    return std::nullopt;
  }

 private:
  std::uint64_t Pick(std::uint64_t N) { return random_() % N; }
  // Mostly short; one in twenty past 64 KiB, up to a few pieces of 64 KiB.
  std::size_t VariableLength() { return Pick(20) == 0 ? 65000 + Pick(200000) : Pick(300); }
  // Raises the precision until the text reads back as the same value; 17 digits are enough for any
  // double, so the loop always ends with an exact text. 0.1 stops at the first pass.
  template <typename T>
  static std::string Shortest(T V) {
    char buffer[64];
    for (int precision = 1; precision <= 17; ++precision) {
      std::snprintf(buffer, sizeof buffer, "%.*g", precision, static_cast<double>(V));
      // A float is parsed with strtof, because going through double could round twice.
      T back = sizeof(T) == 4 ? static_cast<T>(std::strtof(buffer, nullptr)) : static_cast<T>(std::strtod(buffer, nullptr));
      if (back == V) break;
    }
    return buffer;
  }
  // Bytes range from Lowest to 255; a Lowest of 1 keeps zero bytes out.
  std::string Bytes(std::size_t N, int Lowest) {
    std::string s;
    for (std::size_t i = 0; i < N; ++i) s += static_cast<char>(Lowest + static_cast<int>(Pick(static_cast<std::uint64_t>(256 - Lowest))));
    return s;
  }
  // Texts of 8-bit characters without a zero byte.
  std::string Text(int Capacity) { return Bytes(Pick(static_cast<std::uint64_t>(Capacity) + 1), 1); }
  std::string DateText() {
    char b[16];
    // Days stop at 28, so every month and year gives a valid date.
    std::snprintf(b, sizeof b, "%04d-%02d-%02d", 1901 + static_cast<int>(Pick(199)), 1 + static_cast<int>(Pick(12)),
                  1 + static_cast<int>(Pick(28)));
    return b;
  }
  std::string TimeText(int Digits) {
    char b[32];
    // Digits is the zero-padded width of the fraction, and the range drawn fits only 2 or 7: a
    // fraction of 3 prints as .03 or .0000003.
    std::snprintf(b, sizeof b, "%02d:%02d:%02d.%0*" PRIu64, static_cast<int>(Pick(24)), static_cast<int>(Pick(60)),
                  static_cast<int>(Pick(60)), Digits, Pick(Digits == 2 ? 100 : 10000000));
    return b;
  }
  static std::string Base64(const std::string& Data) {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < Data.size(); i += 3) {
      // The casts to unsigned keep bytes from 128 up from spreading their sign over the other
      // bits. A single byte 65 gives QQ==.
      std::uint32_t n = static_cast<std::uint8_t>(Data[i]) << 16;
      if (i + 1 < Data.size()) n |= static_cast<std::uint8_t>(Data[i + 1]) << 8;
      if (i + 2 < Data.size()) n |= static_cast<std::uint8_t>(Data[i + 2]);
      out += a[n >> 18 & 63];
      out += a[n >> 12 & 63];
      out += i + 1 < Data.size() ? a[n >> 6 & 63] : '=';
      out += i + 2 < Data.size() ? a[n & 63] : '=';
    }
    return out;
  }
  std::mt19937_64 random_;
};

// A CSV field written independently of the program's writer: every value quoted.
std::string CsvField(const std::optional<std::string>& V) {
  // Null is an empty field without quotes, while an empty string is written as a pair of quotes,
  // so the two stay distinct.
  if (!V) return "";
  std::string q = "\"";
  for (char c : *V) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

// Whether a sequential file holds a record longer than Length bytes.
bool HasRecordLongerThan(const std::string& Sequential, std::size_t Length) {
  // Each record is its length in decimal, a comma, the bytes and CR LF. The loop jumps by the
  // length, since the data may itself hold commas and line ends: 3,abc moves from 0 to 7.
  for (std::size_t at = 0; at < Sequential.size();) {
    std::size_t comma = Sequential.find(',', at);
    if (comma == std::string::npos) break;
    std::size_t n = std::stoul(Sequential.substr(at, comma - at));
    if (n > Length) return true;
    at = comma + 1 + n + 2;
  }
  return false;
}

class RoundTrip : public ToolTest {};

// The first save of all.dat is the reference, and each later path must end in a sequential file
// equal to it.
TEST_F(RoundTrip, SaveThenLoadIntoACloneKeepsEveryRecordByteForByte) {
  const btrv::testing::TestSeed seed;
  Values values(seed.Value());
  Write("all.json", Description().dump(2));
  Ok({"create", "all.dat", "--from", "all.json"});
  std::string input;
  for (const FieldSpec& f : kFields) input += std::string(input.empty() ? "" : ",") + f.Name;
  input += "\r\n";
  constexpr int kRecords = 300;
  for (int r = 0; r < kRecords; ++r) {
    std::string line;
    for (const FieldSpec& f : kFields) line += (line.empty() && &f == kFields ? "" : ",") + CsvField(values.For(f, r));
    input += line + "\r\n";
  }
  Write("in.csv", input);
  Ok({"load", "all.dat", "in.csv", "--layout", "all.json"});
  Ok({"save", "all.dat", "all.seq"});
  std::string reference = Read("all.seq");
  ASSERT_FALSE(reference.empty());
  // Guards the test itself: with only short records the comparisons below would pass without
  // trying the multi-call path.
  ASSERT_TRUE(HasRecordLongerThan(reference, 65535)) << "no record needs more than one call";

  for (const char* format : {"seq", "csv", "jsonl"}) {
    SCOPED_TRACE(format);
    std::string saved = std::string("out.") + format, clone = std::string("clone-") + format + ".dat";
    Ok({"save", "all.dat", saved, "--layout", "all.json"});
    Ok({"clone", "all.dat", clone});
    Ok({"load", clone, saved, "--layout", "all.json"});
    Ok({"save", clone, "back.seq"});
    // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of binary data.
    EXPECT_TRUE(Read("back.seq") == reference) << "records differ after a round trip through " << format;
  }
  // Whole records without a layout travel too.
  Ok({"save", "all.dat", "whole.csv"});
  Ok({"clone", "all.dat", "whole.dat"});
  Ok({"load", "whole.dat", "whole.csv"});
  Ok({"save", "whole.dat", "whole.seq"});
  EXPECT_TRUE(Read("whole.seq") == reference);

  Ok({"clone", "all.dat", "copied.dat"});
  Ok({"copy", "all.dat", "copied.dat"});
  Ok({"save", "copied.dat", "copied.seq"});
  EXPECT_TRUE(Read("copied.seq") == reference) << "records differ after copy";
  // Rebuild works on all.dat itself, so it comes after every step that uses the file as its
  // source.
  Ok({"rebuild", "all.dat"});
  Ok({"save", "all.dat", "rebuilt.seq"});
  EXPECT_TRUE(Read("rebuilt.seq") == reference) << "records differ after rebuild";
}

// Records of several megabytes, which go in outside a transaction: saved, loaded,
// copied and rebuilt whole, and taken out again when a later record is refused.
TEST_F(RoundTrip, RecordsOfSeveralMegabytesMoveWhole) {
  const btrv::testing::TestSeed seed;
  std::mt19937_64 random(seed.Value());
  Write("big.json", R"({"page_size": 4096, "fields": [{"name": "Id", "type": "Integer", "offset": 0, "size": 4},
    {"name": "Data", "type": "BLOB", "offset": 4, "size": 8}],
    "keys": [{"number": 0, "segments": [{"field": "Id", "flags": ["BExtended"]}]}]})");
  // Builds one record in sequential form by hand: Id, BLOB length and BLOB position as
  // little-endian 32-bit numbers, then the data. record(1, 10) has 22 bytes and starts with 22 and
  // a comma.
  auto record = [&](std::uint32_t Id, std::uint32_t Length) {
    std::string r(12 + Length, '\0');
    for (int i = 0; i < 4; ++i) {
      r[i] = static_cast<char>(Id >> (8 * i));
      r[4 + i] = static_cast<char>(Length >> (8 * i));
      // The data starts at byte 12, right after the 4-byte Id and the 8-byte BLOB field.
      r[8 + i] = static_cast<char>(12 >> (8 * i));
    }
    for (std::uint32_t i = 0; i < Length; ++i) r[12 + i] = static_cast<char>(random());
    return std::to_string(r.size()) + "," + r + "\r\n";
  };
  // BLOBs of 3145728, 1572871 and 70000 bytes stand between short ones. Ids ascend, so key order
  // and input order are the same and the saved file can equal the input.
  std::string input = record(1, 10) + record(2, 3 << 20) + record(3, 100) + record(4, (3 << 19) + 7) + record(5, 70000);
  Write("big.seq", input);
  Ok({"create", "big.dat", "--from", "big.json"});
  Ok({"load", "big.dat", "big.seq"});
  Ok({"save", "big.dat", "back.seq"});
  EXPECT_TRUE(Read("back.seq") == input);
  Ok({"save", "big.dat", "big.csv", "--layout", "big.json"});
  Ok({"clone", "big.dat", "csv.dat"});
  Ok({"load", "csv.dat", "big.csv", "--layout", "big.json"});
  Ok({"clone", "big.dat", "copy.dat"});
  // The source is the file loaded from CSV, so the one comparison below covers CSV, copy and
  // rebuild together.
  Ok({"copy", "csv.dat", "copy.dat"});
  Ok({"rebuild", "copy.dat"});
  Ok({"save", "copy.dat", "copy.seq"});
  EXPECT_TRUE(Read("copy.seq") == input) << "records differ after CSV, copy and rebuild";

  // The first three records are acceptable and the fourth repeats Id 2, so the refusal comes when
  // there are already records to take out, one of them with 2 MiB of data.
  Write("dup.seq", record(6, 10) + record(7, 2 << 20) + record(8, 10) + record(2, 10));
  Result r = Run({"load", "big.dat", "dup.seq", "--batch", "1"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_THAT(r.Err, ::testing::HasSubstr("dup.seq: load: record 4: duplicate key value (status 5); nothing loaded"));
  Ok({"save", "big.dat", "after.seq"});
  EXPECT_TRUE(Read("after.seq") == input) << "a failed load left records behind";
}

}  // namespace
}  // namespace btrv::tool_test
