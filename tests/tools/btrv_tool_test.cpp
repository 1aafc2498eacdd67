// Each command's main path and its bad input, driven as a user drives the program.
#include <nlohmann/json.hpp>

#include "tests/tools/tool_runner.h"

namespace btrv::tool_test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class Describe : public ToolTest {};

// Goes from a file to its description and back to a file, then compares what stat reports for
// both. The description is taken through the dictionary, which is where the field and key names
// checked at the end come from.
TEST_F(Describe, CreatesAFileIdenticalToTheDescribedOne) {
  MakeSample();
  Write("customers.json", Ok({"describe", "--dict", "db", "customers"}));
  Ok({"create", "copy.dat", "--from", "customers.json"});
  auto original = nlohmann::json::parse(Ok({"stat", "db/customers.dat", "--format", "json"}));
  auto created = nlohmann::json::parse(Ok({"stat", "copy.dat", "--format", "json"}));
  EXPECT_EQ(created["records"], 0);
  for (auto* j : {&original, &created}) {
    // Only what must differ is removed: the file name, the record count, which is zero in the new
    // file, and the count of unique values per key, which depends on the records. Everything else
    // stat reports has to agree.
    j->erase("file");
    j->erase("records");
    for (auto& k : (*j)["keys"]) k.erase("unique_values");
  }
  EXPECT_EQ(original, created);
  // The description names the fields the dictionary gives and the keys it names.
  auto description = nlohmann::json::parse(Read("customers.json"));
  EXPECT_EQ(description["fields"][1]["name"], "Name");
  EXPECT_EQ(description["keys"][1]["name"], "ByName");
}

TEST_F(Describe, CarriesAlternateCollatingSequences) {
  // A sequence that sorts lower-case letters as upper-case ones.
  std::string block = "\xac" "UPPER   ";
  // The block is one signature byte, eight characters of name and 256 table entries, 265 bytes in
  // all. Each entry gives the sort weight of the character at its index: 'a' (97) becomes 65, the
  // value of 'A', and other characters keep their own.
  for (int c = 0; c < 256; ++c) block += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  static const char* kHex = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : block) hex += std::string{kHex[c >> 4], kHex[c & 15]};
  // The key's "acs" is an index into the "acs" list at the end, which holds the 265 bytes as 530
  // hexadecimal digits. BAlternate on the segment is what makes the key use the sequence.
  nlohmann::json d = {
      {"page_size", 1024},
      {"fields", {{{"name", "Code"}, {"type", "String"}, {"offset", 0}, {"size", 10}}}},
      {"keys", {{{"number", 0}, {"flags", {"Duplicates"}}, {"acs", 0},
                 {"segments", {{{"field", "Code"}, {"flags", {"BAlternate", "BExtended"}}}}}}}},
      {"acs", {{{"bytes", hex}}}}};
  Write("acs.json", d.dump());
  Ok({"create", "a.dat", "--from", "acs.json"});
  Write("described.json", Ok({"describe", "a.dat"}));
  EXPECT_EQ(nlohmann::json::parse(Read("described.json"))["acs"][0]["bytes"], hex);
  // The second file is made from the description of the first, so the sort order tested below has
  // passed through a data file and back into a description.
  Ok({"create", "b.dat", "--from", "described.json"});
  // The rows arrive in the order E, D, C of their last letter. Under the sequence they compare as
  // ABE, ABD and ABC and come out as abc, ABD, abe; plain byte order would put ABD first, since
  // capitals precede small letters.
  Write("rows.csv", "Code\r\nabe\r\nABD\r\nabc\r\n");
  Ok({"load", "b.dat", "rows.csv", "--layout", "acs.json"});
  EXPECT_EQ(Ok({"browse", "b.dat", "--layout", "acs.json", "-i", "0", "-F", "csv"}), "Code\r\nabc\r\nABD\r\nabe\r\n");
}

// Without a layout only the key segments are known, so the sample's two keys give two fields,
// named by key. The record length still comes from the file and covers bytes that neither field
// describes.
TEST_F(Describe, WithoutALayoutGivesOneFieldPerKeySegment) {
  Ok({"demo", "db"});
  auto d = nlohmann::json::parse(Ok({"describe", "db/customers.dat"}));
  ASSERT_EQ(d["fields"].size(), 2u);
  EXPECT_EQ(d["fields"][0]["name"], "key0");
  EXPECT_EQ(d["fields"][0]["type"], "AutoInc");
  EXPECT_EQ(d["fields"][1]["type"], "ZString");
  EXPECT_EQ(d["record_length"], 57);
}

// The refusal is a failure of the command, status 1, and not a usage error. With --replace the
// sample's records are gone, because create makes an empty file from the description.
TEST_F(Describe, CreateRefusesAnExistingFileUnlessReplacing) {
  MakeSample();
  Write("c.json", Ok({"describe", "--dict", "db", "customers"}));
  Result r = Run({"create", "db/customers.dat", "--from", "c.json"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_THAT(r.Err, HasSubstr("the file exists"));
  Ok({"create", "db/customers.dat", "--from", "c.json", "--replace"});
  EXPECT_THAT(Ok({"stat", "db/customers.dat"}), HasSubstr("Records          0"));
}

// A file with a memo and a BLOB field (a variable-length part) and two keys.
const char* kNotes = R"({
  "page_size": 1024,
  "fields": [
    {"name": "Id", "type": "Integer", "offset": 0, "size": 4},
    {"name": "Title", "type": "ZString", "offset": 4, "size": 20},
    {"name": "Body", "type": "Memo", "offset": 25, "size": 8, "true_null": true},
    {"name": "Picture", "type": "BLOB", "offset": 33, "size": 8}
  ],
  "keys": [
    {"number": 0, "name": "ById", "segments": [{"field": "Id", "flags": ["BExtended"]}]},
    {"number": 1, "name": "ByTitle", "flags": ["Duplicates", "Modifiable"],
     "segments": [{"field": "Title", "flags": ["BExtended", "CaseInsensitive"]}]}
  ]
})";

class Notes : public ToolTest {
 protected:
  // The base class prepares first, then every test of this group starts with the same three
  // records. Their Ids are 1 to 3, so a test that wants a duplicate reuses one of these and a test
  // that wants a new record goes above them.
  void SetUp() override {
    ToolTest::SetUp();
    Write("notes.json", kNotes);
    Ok({"create", "notes.dat", "--from", "notes.json"});
    // The first memo contains a line break and doubled quotes, so the reader must not split rows
    // at every line end. Pictures are base64: AAEC is the bytes 00 01 02 and /w== is the single
    // byte ff. Record 2 has neither memo nor picture, and record 3 has a memo written as an empty
    // quoted string.
    Write("notes.csv",
          "Id,Title,Body,Picture\r\n"
          "1,first,\"two\r\nlines, \"\"quoted\"\"\",AAEC\r\n"
          "2,second,,\r\n"
          "3,Third,\"\",/w==\r\n");
    Ok({"load", "notes.dat", "notes.csv", "--layout", "notes.json"});
  }
};

// The Title key allows duplicates, but the three titles differ, so it reports 3 unique values. The
// page size is the one asked for in the description.
TEST_F(Notes, StatShowsTheVariablePartAndEveryKey) {
  auto j = nlohmann::json::parse(Ok({"stat", "notes.dat", "--format", "json"}));
  EXPECT_EQ(j["records"], 3);
  EXPECT_EQ(j["variable_length"], true);
  EXPECT_EQ(j["page_size"], 1024);
  ASSERT_EQ(j["keys"].size(), 2u);
  EXPECT_EQ(j["keys"][1]["segments"][0]["type"], "ZString");
  EXPECT_EQ(j["keys"][1]["unique_values"], 3);
  EXPECT_THAT(Ok({"stat", "notes.dat"}), HasSubstr("variable-length part"));
}

TEST_F(Notes, BrowseShowsMemoAsTextAndBlobsAsBase64OrHex) {
  // The output equals the loaded text except for record 3, whose empty quoted memo comes back as
  // an empty column like the missing one of record 2.
  EXPECT_EQ(Ok({"browse", "notes.dat", "--layout", "notes.json", "-F", "csv"}),
            "Id,Title,Body,Picture\r\n"
            "1,first,\"two\r\nlines, \"\"quoted\"\"\",AAEC\r\n"
            "2,second,,\r\n"
            "3,Third,,/w==\r\n");
  EXPECT_EQ(Ok({"browse", "notes.dat", "--layout", "notes.json", "-F", "jsonl", "--binary", "hex", "-n", "1"}),
            "{\"Id\":1,\"Title\":\"first\",\"Body\":\"two\\r\\nlines, \\\"quoted\\\"\",\"Picture\":\"000102\"}\n");
  // ByTitle ignores letter case, so forward order is first, second, Third, and backward order
  // starts with Third. A key that compared bytes would put the capital T before the small letters,
  // and backward Third would come last.
  std::string table = Ok({"browse", "notes.dat", "--layout", "notes.json", "-F", "table", "-i", "ByTitle", "-b"});
  EXPECT_THAT(table, StartsWith("Id  Title   Body"));
  EXPECT_LT(table.find("Third"), table.find("second"));  // backward, letter case ignored
}

TEST_F(Notes, BrowseWithoutALayoutShowsTheKeyFields) {
  // Titles come from the key's definition in the file, under the names key0 and key1. The memo and
  // the picture belong to no key, so they are not shown.
  EXPECT_EQ(Ok({"browse", "notes.dat", "-F", "csv", "-i", "1"}), "key0,key1\r\n1,first\r\n2,second\r\n3,Third\r\n");
}

TEST_F(Notes, SelectedFieldsRangesFiltersAndLimits) {
  // Each case is appended to one common command line. "--from" and "--to" are bounds on the chosen
  // key and both are inclusive. The bound "s" on ByTitle keeps second and Third, since the key
  // ignores case and "third" sorts after "s". With "-b" and a limit of 2, Ids 3 and 2 come out.
  struct Case {
    std::vector<std::string> Args;
    std::string Out;
  } cases[] = {
      {{"--fields", "Title,Id"}, "Title,Id\r\nfirst,1\r\nsecond,2\r\nThird,3\r\n"},
      {{"-i", "ById", "--from", "2"}, "Id\r\n2\r\n3\r\n"},
      {{"-i", "ById", "--from", "1", "--to", "2"}, "Id\r\n1\r\n2\r\n"},
      {{"-i", "0", "-b", "-n", "2"}, "Id\r\n3\r\n2\r\n"},
      {{"-f", "Id > 1 AND Title <> 'second'"}, "Id\r\n3\r\n"},
      {{"-i", "ByTitle", "--from", "s"}, "Id\r\n2\r\n3\r\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"browse", "notes.dat", "--layout", "notes.json", "-F", "csv"};
    // Reduces the output to Id unless the case itself chooses the fields, so that the expected
    // text holds only what the case is about.
    if (c.Args[0] != "--fields") args.insert(args.end(), {"--fields", "Id"});
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    EXPECT_EQ(Ok(args), c.Out) << c.Args[0] << " " << c.Args[1];
  }
}

// Each search returns one record: for key 2, "--gt" gives the next one above, 3, and "--lt" the
// next one below, 1, while "--ge" and "--le" stop at 2 itself. The upper-case THIRD finds Third
// because ByTitle ignores letter case.
TEST_F(Notes, GetSearchesByKey) {
  struct Case {
    const char* Op;
    const char* Value;
    const char* Ids;
  } cases[] = {{"--eq", "2", "Id\r\n2\r\n"}, {"--ge", "2", "Id\r\n2\r\n"}, {"--gt", "2", "Id\r\n3\r\n"},
               {"--le", "2", "Id\r\n2\r\n"}, {"--lt", "2", "Id\r\n1\r\n"}, {"--eq", "THIRD", "Id\r\n3\r\n"}};
  for (const Case& c : cases) {
    // The only value that is a title goes to ByTitle; the numbers go to ById.
    std::string key = std::string(c.Value) == "THIRD" ? "ByTitle" : "ById";
    EXPECT_EQ(Ok({"get", "notes.dat", "--layout", "notes.json", "-i", key, c.Op, c.Value, "--fields", "Id", "-F", "csv"}), c.Ids)
        << c.Op << " " << c.Value;
  }
  // A search without a match is a failure with a message and status 1, not an empty listing.
  Result miss = Run({"get", "notes.dat", "--layout", "notes.json", "-i", "ById", "--eq", "9"});
  EXPECT_EQ(miss.Status, 1);
  EXPECT_THAT(miss.Err, HasSubstr("no record with key ById eq 9"));
}

// One record passes through its whole life: inserted with a memo, found by key and renamed while
// its memo is set to null, and still present after another record is deleted. The remaining Ids
// are therefore 2, 3 and 7.
TEST_F(Notes, InsertUpdateDeleteByKey) {
  Ok({"insert", "notes.dat", "--layout", "notes.json", "--set", "Id=7", "--set", "Title=new", "--set", "Body=text"});
  Ok({"update", "notes.dat", "--layout", "notes.json", "-i", "ById", "--eq", "7", "--set", "Title=renamed",
      "--null", "Body"});
  EXPECT_EQ(Ok({"get", "notes.dat", "--layout", "notes.json", "-i", "ById", "--eq", "7", "-F", "csv", "--fields",
                "Title,Body"}),
            "Title,Body\r\nrenamed,\r\n");
  Ok({"delete", "notes.dat", "--layout", "notes.json", "-i", "ById", "--eq", "1"});
  EXPECT_EQ(Ok({"browse", "notes.dat", "--layout", "notes.json", "--fields", "Id", "-F", "csv"}),
            "Id\r\n2\r\n3\r\n7\r\n");
  // ById has no Duplicates flag, so the engine itself refuses the second record with Id 2.
  Result duplicate = Run({"insert", "notes.dat", "--layout", "notes.json", "--set", "Id=2"});
  EXPECT_EQ(duplicate.Status, 1);
  EXPECT_THAT(duplicate.Err, HasSubstr("duplicate key value (status 5)"));
  // The text is turned into the field's type by the tool, so this error names the value and
  // carries no engine status.
  Result bad = Run({"update", "notes.dat", "--layout", "notes.json", "-i", "ById", "--eq", "2", "--set", "Id=x"});
  EXPECT_EQ(bad.Status, 1);
  EXPECT_THAT(bad.Err, HasSubstr("'x' is not an integer"));
}

TEST_F(Notes, LoadReportsTheFirstBadLineAndLoadsNothing) {
  struct Case {
    const char* Input;
    const char* Message;
  } cases[] = {
      {"Id,Title\r\n10,ok\r\n11,much too long for twenty bytes\r\n", "line 3: field Title: text of 30 bytes does not fit ZString (20 bytes)"},
      {"Id,Title\r\n10,ok\r\n2,taken\r\n", "line 3: duplicate key value (status 5)"},
      {"Id,Title\r\n10,ok\r\n12\r\n", "line 3: 1 fields, the header has 2"},
      {"Id,Nope\r\n", "header: column 'Nope' is no field of the layout"},
      {"Id,Title\r\n1x,ok\r\n", "line 2: field Id: '1x' is not an integer"},
      {"Id,Title\r\n10,ok\r\n11,\"open\r\n", "line 3: unterminated quoted field"},
  };
  for (const Case& c : cases) {
    Write("bad.csv", c.Input);
    // A batch of 1 is the hardest setting for the promise that nothing is loaded: the good row may
    // already be finished when the bad one is met, and it has to be taken out again.
    Result r = Run({"load", "notes.dat", "bad.csv", "--layout", "notes.json", "--batch", "1"});
    EXPECT_EQ(r.Status, 1) << c.Input;
    EXPECT_THAT(r.Err, HasSubstr(c.Message));
    // Three is the count from SetUp. Checking it in every round also shows that no case leaves a
    // record behind for the next.
    EXPECT_THAT(Ok({"stat", "notes.dat"}), HasSubstr("Records          3")) << c.Input;
  }
}

// Enough lines that reading runs ahead of the inserts by many blocks: a refusal still
// names its own line, and the whole input loads.
TEST_F(Notes, ALongInputNamesTheLineOfItsRefusal) {
  std::string input = "Id,Title\r\n";
  for (int i = 0; i < 30000; ++i) input += std::to_string(100 + i) + ",t" + std::to_string(i) + "\r\n";
  Write("long.csv", input + "2,dup\r\n");
  // With 7000 records to a batch, four batches (28000 records) lie before the refused line, and
  // all of them must be undone.
  Result r = Run({"load", "notes.dat", "long.csv", "--layout", "notes.json", "--batch", "7000"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_THAT(r.Err, HasSubstr("long.csv: load: line 30002: duplicate key value (status 5); nothing loaded"));
  EXPECT_THAT(Ok({"stat", "notes.dat"}), HasSubstr("Records          3"));
  Write("long.csv", input);
  Ok({"load", "notes.dat", "long.csv", "--layout", "notes.json"});
  // The same input without its last line loads completely: 30000 new records and the 3 from SetUp.
  // The last one, Id 30099, is then fetched to show that the end of the input arrived.
  EXPECT_THAT(Ok({"stat", "notes.dat"}), HasSubstr("Records          30003"));
  EXPECT_THAT(Ok({"get", "notes.dat", "--layout", "notes.json", "-i", "ById", "--eq", "30099", "-F", "csv"}),
              HasSubstr("30099,t29999"));
}

// Two of the three lines load and the count goes from 3 to 5; the line with the existing Id 2 is
// rejected. The exit status is still 1, so a caller can tell that something was left out.
TEST_F(Notes, KeepGoingLoadsTheRestAndWritesTheRejectedLines) {
  Write("mixed.jsonl", "{\"Id\":10,\"Title\":\"a\"}\n{\"Id\":2,\"Title\":\"dup\"}\n{\"Id\":11,\"Body\":\"b\"}\n");
  Result r = Run({"load", "notes.dat", "mixed.jsonl", "--layout", "notes.json", "-k", "--rejects", "rej.jsonl"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_THAT(r.Err, HasSubstr("2 records loaded"));
  EXPECT_THAT(r.Err, HasSubstr("1 rejected (the first: mixed.jsonl: load: line 2: duplicate key value"));
  // The rejected line is written exactly as it was read, so it can be corrected and loaded again.
  EXPECT_EQ(Read("rej.jsonl"), "{\"Id\":2,\"Title\":\"dup\"}\n");
  EXPECT_THAT(Ok({"stat", "notes.dat"}), HasSubstr("Records          5"));
  // The same from standard input, CSV with its header in the rejected lines.
  Result piped = Run({"load", "notes.dat", "-", "-F", "csv", "--layout", "notes.json", "-k", "--rejects", "rej.csv"},
                     "Id,Title\r\n20,x\r\n3,dup\r\n21,y\r\n");
  EXPECT_EQ(piped.Status, 1);
  EXPECT_THAT(piped.Err, HasSubstr("2 records loaded"));
  EXPECT_THAT(piped.Err, HasSubstr("(the first: -: load: line 3: duplicate key value"));
  EXPECT_EQ(Read("rej.csv"), "Id,Title\r\n3,dup\r\n");
  // The count continues from the 5 of the first run, as both loads go into the same file.
  EXPECT_THAT(Ok({"stat", "notes.dat"}), HasSubstr("Records          7"));
}

// Saved sequential files serve as the measure here: equal bytes mean the same records in the same
// order. The file is cloned empty, filled by copy, and later rebuilt in place, and each step is
// compared with the first save.
TEST_F(Notes, CloneCopyAndRebuildKeepTheRecords) {
  Ok({"clone", "notes.dat", "empty.dat"});
  EXPECT_THAT(Ok({"stat", "empty.dat"}), HasSubstr("Records          0"));
  Ok({"copy", "notes.dat", "empty.dat"});
  Ok({"save", "notes.dat", "a.seq"});
  Ok({"save", "empty.dat", "b.seq"});
  EXPECT_EQ(Read("a.seq"), Read("b.seq"));
  // The destination already holds these records, so the first one collides on its unique Id. The
  // count of 3 afterwards shows that the earlier contents stay.
  Result again = Run({"copy", "notes.dat", "empty.dat"});
  EXPECT_EQ(again.Status, 1);
  EXPECT_THAT(again.Err, HasSubstr("empty.dat: copy: record 1 of notes.dat: duplicate key value (status 5); nothing copied"));
  EXPECT_THAT(Ok({"stat", "empty.dat"}), HasSubstr("Records          3"));
  Ok({"rebuild", "notes.dat"});
  Ok({"save", "notes.dat", "c.seq"});
  EXPECT_EQ(Read("a.seq"), Read("c.seq"));
  EXPECT_THAT(Ok({"stat", "notes.dat"}), HasSubstr("Page size        1024"));
  // Clone does not empty or replace a file that is already there, even one that was made by clone.
  Result exists = Run({"clone", "notes.dat", "empty.dat"});
  EXPECT_EQ(exists.Status, 1);
  EXPECT_THAT(exists.Err, HasSubstr("the file exists"));
}

// The destination of a copy with other keys and another page size takes the records
// whole; with a layout for each file, another layout takes them field by field by name.
TEST_F(Notes, CopyGoesIntoOtherKeysAndOtherLayouts) {
  // Starts from the same fields, so record bytes fit both files; only the keys and the page size
  // change.
  nlohmann::json byTitle = nlohmann::json::parse(kNotes);
  byTitle["page_size"] = 512;
  byTitle["keys"] = nlohmann::json::parse(
      R"([{"number": 0, "flags": ["Duplicates"], "segments": [{"field": "Title", "flags": ["BExtended"]}]}])");
  Write("bytitle.json", byTitle.dump());
  Ok({"create", "bytitle.dat", "--from", "bytitle.json"});
  Ok({"copy", "notes.dat", "bytitle.dat"});
  Ok({"save", "notes.dat", "a.seq"});
  Ok({"save", "bytitle.dat", "b.seq"});
  // Save does not follow the Title key of the destination: that order would start with Third, and
  // the two files would differ.
  EXPECT_EQ(Read("a.seq"), Read("b.seq"));
  // This key has no CaseInsensitive flag, so bytes decide and the capital T (84) comes before f
  // (102) and s (115).
  EXPECT_THAT(Ok({"browse", "bytitle.dat", "--layout", "bytitle.json", "-i", "0", "--fields", "Title", "-F", "csv"}),
              HasSubstr("Third\r\nfirst\r\nsecond"));

  // Title moves from offset 4 to 6 and is longer, and Body moves from 25 to 37, so copying whole
  // records would put values in the wrong fields. Only the names connect the two layouts.
  Write("other.json", R"({"page_size": 1024, "fields": [
    {"name": "Id", "type": "Integer", "offset": 0, "size": 4},
    {"name": "Rating", "type": "SmallInt", "offset": 4, "size": 2},
    {"name": "Title", "type": "ZString", "offset": 6, "size": 30},
    {"name": "Body", "type": "Memo", "offset": 37, "size": 8, "true_null": true}],
    "keys": [{"number": 0, "segments": [{"field": "Id", "flags": ["BExtended"]}]}]})");
  Ok({"create", "other.dat", "--from", "other.json"});
  Result byName = Run({"copy", "notes.dat", "other.dat", "--layout", "notes.json", "--to-layout", "other.json"});
  // Fields without a partner are no error. The copy succeeds and reports both directions on the
  // error stream: Picture is left out, and Rating gets zero in each record.
  EXPECT_EQ(byName.Status, 0) << byName.Err;
  EXPECT_THAT(byName.Err, HasSubstr("left out, not fields of other.dat: Picture"));
  EXPECT_THAT(byName.Err, HasSubstr("left empty, not fields of notes.dat: Rating"));
  EXPECT_EQ(Ok({"browse", "other.dat", "--layout", "other.json", "-F", "csv"}),
            "Id,Rating,Title,Body\r\n1,0,first,\"two\r\nlines, \"\"quoted\"\"\"\r\n2,0,second,\r\n3,0,Third,\r\n");
}

// A refused copy names the record and the reason, and leaves the destination empty.
TEST_F(Notes, CopyRefusalsLeaveTheDestinationAsItWas) {
  // Without layouts the lengths must agree: 4 + 40 = 44 bytes against 33 + 8 = 41. Equal lengths
  // fail too when the destination has no variable part, since record 1 needs 41 + 20 bytes of memo
  // + 3 of picture = 64. With layouts, "first" fits 5 bytes and "second" does not. Rating has no
  // source, so it is zero in every record and its unique key refuses the second one. The last case
  // shares no field name at all.
  struct Case {
    const char* Description;
    bool Layouts;
    const char* Message;
  } cases[] = {
      {R"({"fields": [{"name": "Id", "type": "Integer", "offset": 0, "size": 4},
                      {"name": "Title", "type": "ZString", "offset": 4, "size": 40}],
           "keys": [{"number": 0, "segments": [{"field": "Id", "flags": ["BExtended"]}]}]})",
       false, "x.dat: copy: its records have 44 bytes, those of notes.dat 41; give the layouts of both"},
      {R"({"record_length": 41, "fields": [{"name": "Id", "type": "Integer", "offset": 0, "size": 4}],
           "keys": [{"number": 0, "segments": [{"field": "Id", "flags": ["BExtended"]}]}]})",
       false, "a record of 64 bytes (a variable part), but x.dat has fixed-length records of 41 (record 1 of notes.dat); nothing copied"},
      {R"({"fields": [{"name": "Id", "type": "Integer", "offset": 0, "size": 4},
                      {"name": "Title", "type": "ZString", "offset": 4, "size": 5}],
           "keys": [{"number": 0, "segments": [{"field": "Id", "flags": ["BExtended"]}]}]})",
       true, "x.dat: copy: record 2 of notes.dat: field Title: text of 6 bytes does not fit ZString (5 bytes); nothing copied"},
      {R"({"fields": [{"name": "Title", "type": "ZString", "offset": 0, "size": 20},
                      {"name": "Rating", "type": "SmallInt", "offset": 20, "size": 2}],
           "keys": [{"number": 0, "segments": [{"field": "Rating", "flags": ["BExtended"]}]}]})",
       true, "x.dat: copy: record 2 of notes.dat: duplicate key value (status 5); nothing copied"},
      {R"({"fields": [{"name": "Other", "type": "Integer", "offset": 0, "size": 4}],
           "keys": [{"number": 0, "segments": [{"field": "Other", "flags": ["BExtended"]}]}]})",
       true, "x.dat: copy: no field of notes.dat has a namesake in x.dat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Message);
    Write("x.json", c.Description);
    // The same name is used in every round, so the file left by the previous case has to be
    // replaced.
    Ok({"create", "x.dat", "--from", "x.json", "--replace"});
    std::vector<std::string> args = {"copy", "notes.dat", "x.dat"};
    if (c.Layouts) args.insert(args.end(), {"--layout", "notes.json", "--to-layout", "x.json"});
    Result r = Run(args);
    EXPECT_EQ(r.Status, 1);
    EXPECT_THAT(r.Err, HasSubstr(c.Message));
    // In the cases that fail at record 2, the first record had been accepted before, so a count of
    // zero shows that it was taken back.
    EXPECT_THAT(Ok({"stat", "x.dat"}), HasSubstr("Records          0"));
  }
}

TEST_F(Notes, SequentialFilesOfOtherUtilitiesLoadByteForByte) {
  // Records as another engine's utility writes them, the last one ended by Ctrl-Z.
  std::string record(41, '\0');
  // The record is built by hand from the layout: the low byte of Id at 0, Title from byte 4, and
  // at byte 24 the null indicator in front of Body. Both variable-length fields are left as zeros.
  record[0] = 9;
  record.replace(4, 3, "abc");
  record[24] = 1;  // Body null
  // In this format a record is its length in digits, a comma, that many bytes and a line end.
  // Reading goes by the announced length, so the zero bytes inside the record do no harm.
  Write("other.seq", "41," + record + "\r\n\x1a");
  Ok({"load", "notes.dat", "other.seq"});
  EXPECT_EQ(Ok({"get", "notes.dat", "--layout", "notes.json", "-i", "ById", "--eq", "9", "-F", "csv"}),
            "Id,Title,Body,Picture\r\n9,abc,,\r\n");
  // Three bytes follow an announced length of 41, which has to be reported as a cut file and not
  // loaded as a short record.
  Write("cut.seq", "41,abc");
  Result r = Run({"load", "notes.dat", "cut.seq"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_THAT(r.Err, HasSubstr("record 1 at byte 0: the file ends inside the record (41 bytes announced)"));
  // A record the engine refuses (shorter than the fixed part) after a committed batch.
  record[0] = 10;
  Write("short.seq", "41," + record + "\r\n3,abc\r\n");
  // With batches of 1 the record with Id 10 is finished before the 3-byte one is refused. The
  // count stays at 4, the three from SetUp and the one loaded above, so Id 10 was removed again.
  Result refused = Run({"load", "notes.dat", "short.seq", "--batch", "1"});
  EXPECT_EQ(refused.Status, 1);
  EXPECT_THAT(refused.Err, HasSubstr("short.seq: load: record 2: notes.dat: insert: data buffer too short (status 22); nothing loaded"));
  EXPECT_THAT(Ok({"stat", "notes.dat"}), HasSubstr("Records          4"));
}

class Dictionary : public ToolTest {};

// The dictionary stands in for both the path and the layout: a directory and a table name are
// enough to read the data with its field names. The search for "kos" finds Kos, so ByName ignores
// letter case. Defining the table again or creating the dictionary again is refused, because both
// exist already.
TEST_F(Dictionary, DefinesTablesAndBrowsesThroughThem) {
  MakeSample();
  EXPECT_THAT(Ok({"dict", "tables", "db"}), HasSubstr("customers\t"));
  std::string shown = Ok({"dict", "show", "db", "customers"});
  EXPECT_THAT(shown, HasSubstr("Balance"));
  EXPECT_THAT(shown, HasSubstr("Currency"));
  EXPECT_THAT(shown, HasSubstr("key 1: ByName"));
  EXPECT_EQ(Ok({"get", "--dict", "db", "customers", "-i", "ByName", "--eq", "kos", "-F", "csv"}),
            "Id,Name,City,Balance,Joined,Active\r\n8,Kos,Kranj,15.25,2023-02-28,true\r\n");
  Result again = Run({"dict", "define", "db", "customers", "--from", "db/customers.json"});
  EXPECT_EQ(again.Status, 1);
  EXPECT_THAT(again.Err, HasSubstr("has a table customers already"));
  Result twice = Run({"dict", "create", "db"});
  EXPECT_EQ(twice.Status, 1);
  EXPECT_THAT(twice.Err, HasSubstr("already exists"));
}

class Conventions : public ToolTest {};

// Versions are matched only by their beginning, so a new minor release does not break the test. An
// unknown command is a usage error and ends with status 2, and a close command name is suggested.
TEST_F(Conventions, HelpVersionAndSuggestions) {
  EXPECT_THAT(Ok({"--help"}), HasSubstr("browse"));
  EXPECT_THAT(Ok({"help", "load"}), HasSubstr("Example: btrv load"));
  EXPECT_THAT(Ok({"load", "--help"}), HasSubstr("--keep-going"));
  std::string version = Ok({"version"});
  EXPECT_THAT(version, HasSubstr("btrv 0."));
  EXPECT_THAT(version, HasSubstr("engine 1.0"));
  Result unknown = Run({"brwse", "x.dat"});
  EXPECT_EQ(unknown.Status, 2);
  EXPECT_THAT(unknown.Err, HasSubstr("unknown command 'brwse' (did you mean 'browse'?)"));
}

// Repeating the command must not overwrite data that the user may have changed since; only an
// explicit --replace does.
TEST_F(Conventions, DemoRefusesAnExistingSampleUnlessAsked) {
  Ok({"demo", "db"});
  Result again = Run({"demo", "db"});
  EXPECT_EQ(again.Status, 1);
  EXPECT_THAT(again.Err, HasSubstr("a sample database is there already"));
  Ok({"demo", "db", "--replace"});
}

// A directory deeper than the engine's 79-character file names, and than its 255-byte
// key buffer: data files and dictionaries in it work, and the other paths of a command
// keep their meaning (an output file named relatively lands in the current directory).
TEST_F(Conventions, LongPathsWork) {
  std::string deep = "d";
  // Each part adds 29 characters, a slash, 27 letters and hyphens and a digit, so the ten parts
  // and the leading "d" make 291. The relative path alone is longer than both limits.
  for (int i = 0; i < 10; ++i) deep += "/directory-with-a-long-name-" + std::to_string(i);
  Ok({"demo", deep});
  // The absolute form of the same path. Some commands below get this one and others the relative
  // one, and both must reach the same file.
  std::string file = Dir + "/" + deep + "/customers.dat";
  ASSERT_GT(file.size(), 255u);
  EXPECT_THAT(Ok({"stat", file}), HasSubstr("Records          8"));

  Ok({"dict", "create", deep});
  Ok({"dict", "define", deep, "customers", "--from", deep + "/customers.json"});
  // The dictionary was defined through the relative directory but lists the table under its full
  // path.
  EXPECT_THAT(Ok({"dict", "tables", deep}), HasSubstr("customers\t" + file));
  EXPECT_THAT(Ok({"dict", "show", deep, "customers"}), HasSubstr("Balance"));
  EXPECT_THAT(Ok({"browse", "--dict", deep, "customers", "-F", "csv"}), HasSubstr("8,Kos,Kranj,15.25,2023-02-28,true"));
  Ok({"save", "--dict", deep, "customers", "out.csv"});
  EXPECT_THAT(Read("out.csv"), HasSubstr("8,Kos,Kranj"));
  Ok({"clone", file, deep + "/copy.dat"});
  Ok({"load", deep + "/copy.dat", "out.csv", "--layout", deep + "/customers.json"});
  Ok({"save", deep + "/copy.dat", "copy.csv", "--layout", deep + "/customers.json"});
  // Saves the records, loads them into an empty clone and saves them again. Equal text means that
  // nothing was lost in the long directory on the way.
  EXPECT_EQ(Read("copy.csv"), Read("out.csv"));
  Ok({"rebuild", deep + "/copy.dat"});
  Ok({"recover", deep + "/copy.dat", deep + "/recovered.dat"});
  EXPECT_THAT(Ok({"stat", deep + "/recovered.dat"}), HasSubstr("Records          8"));

  // Messages name the files by their own paths.
  Result again = Run({"dict", "create", deep});
  EXPECT_EQ(again.Status, 1);
  EXPECT_THAT(again.Err, HasSubstr("Dictionary file " + Dir + "/" + deep + "/FILE.DDF already exists"));
  // Whatever path is used to reach the directory, the user must see the one that was given and not
  // one under /proc.
  EXPECT_THAT(again.Err, Not(HasSubstr("/proc/")));
}

// The bad inputs of every command: the message names the file, the operation and the
// reason (a status with its text), and the exit status tells usage from failure.
TEST_F(Conventions, BadInputs) {
  // The sample gives the commands a good file to fail on, and the three files below are bad in
  // different ways: not a data file, valid JSON with an unknown type, and JSON that breaks off.
  MakeSample();
  Write("notdata.dat", "just some text, not a data file\n");
  Write("bad.json", "{\"fields\": [{\"name\": \"A\", \"type\": \"Strng\", \"size\": 4}]}");
  Write("broken.json", "{\"fields\": [");
  // Status 2 marks a command line that cannot be run, such as a missing argument or an unknown
  // format. Status 1 marks a command that was understood but failed on its file, key, field or
  // value.
  struct Case {
    std::vector<std::string> Args;
    int Status;
    std::string Message;
  } cases[] = {
      {{"stat", "missing.dat"}, 1, "btrv: missing.dat: no such file"},
      {{"stat", "notdata.dat"}, 1, "notdata.dat: open: not a data file of this engine (status 30)"},
      {{"browse", "db/customers.dat", "--layout", "db/customers.json", "-f", "City = = 3"}, 1, "db/customers.dat: filter: "},
      {{"browse", "db/customers.dat", "-i", "7"}, 1, "db/customers.dat: no key 7 (the keys: 0, 1)"},
      {{"browse", "--dict", "db", "customers", "-i", "ByCity"}, 1, "customers: no key ByCity (the keys: 0 (ById), 1 (ByName))"},
      {{"browse", "db/customers.dat", "--fields", "Nope"}, 1, "no field named 'Nope'"},
      {{"create", "x.dat", "--from", "bad.json"}, 1, "bad.json: fields[0].type: unknown data type 'Strng'"},
      {{"create", "x.dat", "--from", "broken.json"}, 1, "broken.json: not a JSON description"},
      {{"browse", "db/customers.dat", "-F", "xml"}, 2, "unknown format 'xml'"},
      {{"browse"}, 2, "browse: file is required"},
      {{"get", "db/customers.dat", "-i", "0"}, 2, "get needs a search"},
      {{"load", "db/customers.dat", "nothere.csv"}, 1, "nothere.csv: load: cannot read the file"},
      {{"dict", "tables", "."}, 1, ".: not a dictionary directory"},
      {{"browse", "--dict", "db", "nosuch"}, 1, "Can't find record for nosuch in File.ddf."},
      {{"update", "db/customers.dat", "-i", "0", "--eq", "1", "--set", "x"}, 1, "editing needs the record layout"},
      {{"--engine", "/nonexistent/libengine.so", "stat", "db/customers.dat"}, 1, "db/customers.dat: open: engine library not loaded (status 20)"},
  };
  for (const Case& c : cases) {
    Result r = Run(c.Args);
    std::string line;
    // Joins the arguments into the command as typed, so that a failure in this long table shows
    // which case it belongs to.
    for (const std::string& a : c.Args) line += a + " ";
    EXPECT_EQ(r.Status, c.Status) << line << "\n" << r.Err;
    EXPECT_THAT(r.Err, HasSubstr(c.Message)) << line;
    EXPECT_THAT(r.Err, StartsWith("btrv: ")) << line;
    // Nothing may reach standard output when a command fails, so that a program reading it does
    // not take an error for data.
    EXPECT_EQ(r.Out, "") << line;
  }
}

}  // namespace
}  // namespace btrv::tool_test

namespace btrv::tool_test {
namespace {

class Maintenance : public ToolTest {};

TEST_F(Maintenance, IndexAddAndDropThroughTheEngine) {
  Ok({"demo", "db"});
  const std::string layout = "--layout=db/customers.json";
  // The sample has keys 0 and 1, so the new key becomes number 2. Its 6 unique values over 8
  // records mean that cities repeat, which is why --duplicates is needed here.
  Ok({"index", "add", "db/customers.dat", layout, "--segment", "City", "--duplicates"});
  auto j = nlohmann::json::parse(Ok({"stat", "db/customers.dat", "--format", "json"}));
  ASSERT_EQ(j["keys"].size(), 3u);
  EXPECT_EQ(j["keys"][2]["unique_values"], 6);
  EXPECT_EQ(Ok({"browse", "db/customers.dat", layout, "-i", "2", "--fields", "City", "-n", "2", "-F", "csv"}),
            "City\r\nCelje\r\nKoper\r\n");
  // A unique key over repeated values is refused and leaves the file as it was.
  Result unique = Run({"index", "add", "db/customers.dat", "--segment", "29:16:String", "--number", "7"});
  EXPECT_EQ(unique.Status, 1);
  EXPECT_THAT(unique.Err, HasSubstr("db/customers.dat: index add: duplicate key value (status 5)"));
  Result field = Run({"index", "add", "db/customers.dat", layout, "--segment", "Town"});
  EXPECT_EQ(field.Status, 1);
  EXPECT_THAT(field.Err, HasSubstr("no field named 'Town'"));
  // Dropping key 1 renumbers the keys above it, so the City key changes from 2 to 1. Anyone who
  // addresses keys by number has to look them up again after a drop.
  Ok({"index", "drop", "db/customers.dat", "1"});
  j = nlohmann::json::parse(Ok({"stat", "db/customers.dat", "--format", "json"}));
  ASSERT_EQ(j["keys"].size(), 2u);
  EXPECT_EQ(j["keys"][1]["segments"][0]["position"], 29);  // the City key moved down
  Result missing = Run({"index", "drop", "db/customers.dat", "5"});
  EXPECT_EQ(missing.Status, 1);
  EXPECT_THAT(missing.Err, HasSubstr("no key 5"));
}

TEST_F(Maintenance, CheckFindsDamageAndRecoverCopiesTheReadableRecords) {
  Ok({"demo", "db"});
  std::string rows = "Name,City\r\n";
  // Adds enough records to spread the file over many pages, so that damage in one place leaves
  // most of them readable. With the 8 of the sample the total is 3008.
  for (int i = 0; i < 3000; ++i) rows += "Name" + std::to_string(i) + ",City" + std::to_string(i % 7) + "\r\n";
  Write("rows.csv", rows);
  Ok({"load", "db/customers.dat", "rows.csv", "--layout", "db/customers.json"});
  Result good = Run({"check", "db/customers.dat"});
  EXPECT_EQ(good.Status, 0);
  EXPECT_EQ(good.Out, "");
  EXPECT_THAT(good.Err, HasSubstr("no problem found (3008 records"));

  // Bytes overwritten inside the file, a third of the way in.
  std::string bytes = Read("db/customers.dat");
  // Rounds a third of the size down to a multiple of 4096 and then goes 1000 bytes further, so the
  // 200 overwritten bytes stay within one such block. For a file of 300000 bytes that is 100000,
  // then 24 * 4096 = 98304, and finally 99304.
  std::size_t at = bytes.size() / 3 / 4096 * 4096 + 1000;
  // Replaces as many bytes as it removes, so the file keeps its size and only its contents are
  // damaged.
  bytes.replace(at, 200, std::string(200, 'Z'));
  Write("db/customers.dat", bytes);
  Result bad = Run({"check", "db/customers.dat"});
  EXPECT_EQ(bad.Status, 1);
  EXPECT_NE(bad.Out, "");  // one line per problem
  EXPECT_THAT(bad.Err, HasSubstr("db/customers.dat: check: the file is damaged"));

  Result recovered = Run({"recover", "db/customers.dat", "saved.dat"});
  EXPECT_EQ(recovered.Status, 0) << recovered.Err;
  EXPECT_THAT(recovered.Err, HasSubstr("records copied to saved.dat"));
  EXPECT_EQ(Run({"check", "saved.dat"}).Status, 0);
  auto stat = nlohmann::json::parse(Ok({"stat", "saved.dat", "--format", "json"}));
  // How many records are lost depends on what the damaged bytes held, so the test asks only for
  // more than 2000 of the 3008. The new file must itself pass the check.
  EXPECT_GT(stat["records"].get<int>(), 2000);
  // The saved copy may be the only good one, so a second recovery does not write over it.
  Result again = Run({"recover", "db/customers.dat", "saved.dat"});
  EXPECT_EQ(again.Status, 1);
  EXPECT_THAT(again.Err, HasSubstr("saved.dat: recover: the file exists"));
}

}  // namespace
}  // namespace btrv::tool_test
