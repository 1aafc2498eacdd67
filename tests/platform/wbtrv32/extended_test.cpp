// Extended get and step operations through the entry points: filtering, extraction, the
// reply, where the handle stands afterwards, and every status they answer.
#include <algorithm>
#include <functional>

#include "tests/platform/wbtrv32/engine_fixture.h"

namespace wbtrv_test {
namespace {

// Record: 0 id INTEGER 4 (key 0), 4 name STRING 10 (key 1, duplicates), 14 qty INTEGER 4,
// 18 limit INTEGER 4, 22 tag STRING 10.
constexpr uint16_t kLength = 32;
// Offsets count from 0, as filter terms and extracted fields take them. Key definitions count from
// 1, so SetUp adds 1 when it turns kId and kName into key positions.
constexpr uint16_t kId = 0, kName = 4, kQty = 14, kLimit = 18, kTag = 22;

// One filter condition. The compare codes 1 to 6 mean =, >, <, !=, >= and <=, with 32, 64 or 128
// added as flags. The connector links a term to the next one: 1 is AND, 2 is OR, and 0 ends the
// list. Request copies value as it stands, so a constant must be exactly length bytes long.
struct Term {
  uint8_t type;
  uint16_t length;
  uint16_t offset;
  uint8_t compare;
  uint8_t connector;
  Bytes value;  // with +64: the other field's offset as 2 bytes
};

// A piece of the record to extract. The length comes first: {2, kTag} is two bytes at offset 22.
struct Field {
  uint16_t length;
  uint16_t offset;
};

Bytes Int32(int32_t v) {
  Bytes b(4);
  PutLe32(b.data(), uint32_t(v));
  return b;
}

// Pads with blanks to n bytes and cuts longer text, without a terminator: Text("n2", 10) is "n2"
// and eight blanks.
Bytes Text(const std::string& s, size_t n) {
  Bytes b(n, ' ');
  std::memcpy(b.data(), s.data(), std::min(n, s.size()));
  return b;
}

// Lays out a request: an 8-byte header (total length, signature, reject limit, number of terms), 7
// bytes plus the value for each term, then the record count, the field count and 4 bytes for each
// field. One 4-byte integer term and one field make 8 + 11 + 4 + 4 = 27 bytes. The signature "UC"
// starts at the current record, "EG" after it.
Bytes Request(const char* signature, uint16_t maxReject, const std::vector<Term>& terms,
              uint16_t records, const std::vector<Field>& fields) {
  Bytes out(8, 0);
  out[2] = uint8_t(signature[0]);
  out[3] = uint8_t(signature[1]);
  PutLe16(out.data() + 4, maxReject);
  PutLe16(out.data() + 6, uint16_t(terms.size()));
  for (const Term& t : terms) {
    uint8_t head[7] = {t.type, 0, 0, 0, 0, t.compare, t.connector};
    PutLe16(head + 1, t.length);
    PutLe16(head + 3, t.offset);
    out.insert(out.end(), head, head + 7);
    out.insert(out.end(), t.value.begin(), t.value.end());
  }
  uint8_t ext[4];
  PutLe16(ext, records);
  PutLe16(ext + 2, uint16_t(fields.size()));
  out.insert(out.end(), ext, ext + 4);
  for (const Field& f : fields) {
    uint8_t d[4];
    PutLe16(d, f.length);
    PutLe16(d + 2, f.offset);
    out.insert(out.end(), d, d + 4);
  }
  // The total length goes in last because it is known only once all terms and fields are appended.
  PutLe16(out.data(), uint16_t(out.size()));
  return out;
}

// Extracts each record from offset 0, which IdOf and Ids rely on. The default of 100 records
// exceeds what the tests store, so such a scan is ended by the data, the filter or the buffer and
// not by the count.
Bytes WholeRecordRequest(const char* signature, std::vector<Term> terms = {},
                         uint16_t records = 100, uint16_t maxReject = 0) {
  return Request(signature, maxReject, terms, records, {{kLength, 0}});
}

// One returned record: its position, comparable with File::Position, and the extracted fields back
// to back in the order they were requested.
struct Entry {
  uint32_t pos;
  Bytes data;
};

// The entries stay empty when the status is one that brings no reply, so a test must check the
// status to tell that from a scan without matches.
struct Reply {
  int16_t status;
  std::vector<Entry> entries;
};

// Sends the request in a buffer of cap bytes and splits the reply.
Reply Extended(File& f, uint16_t op, const Bytes& request, int8_t keyNum, size_t cap = 4096) {
  // The buffer is made large enough for the whole request even if cap is smaller, but the engine
  // is told only cap, which is what limits the reply.
  Bytes buf(std::max(cap, request.size()), 0);
  std::copy(request.begin(), request.end(), buf.begin());
  uint32_t len = uint32_t(cap);
  Reply reply;
  reply.status = Call(op, f.pos, buf.data(), &len, f.key, 255, keyNum);
  // Only under these statuses is the buffer parsed as a reply. A full count, the end of the file,
  // a cut record, the reject limit and the filter limit can each come with records already
  // collected.
  const int16_t replies[] = {0, BTR_STATUS_END_OF_FILE, BTR_STATUS_DATA_BUFFER_LENGTH,
                             BTR_STATUS_REJECT_COUNT, BTR_STATUS_FILTER_LIMIT};
  if (std::find(std::begin(replies), std::end(replies), reply.status) == std::end(replies)) {
    return reply;
  }
  EXPECT_GE(len, 2u);
  EXPECT_LE(len, cap);
  // The expectations above record a failure but do not stop the function, so this check keeps the
  // parsing below inside the buffer.
  if (len < 2 || len > cap) return reply;
  // The reply is a 2-byte count, then for each record a 2-byte length, a 4-byte position and the
  // data. Both bounds are checked before each entry is copied, so a wrong count or length ends the
  // loop early and shows up as the mismatch reported below.
  size_t count = GetLe16(buf.data()), at = 2;
  for (size_t i = 0; i < count && at + 6 <= len; ++i) {
    size_t n = GetLe16(buf.data() + at);
    if (at + 6 + n > len) break;
    reply.entries.push_back({GetLe32(buf.data() + at + 2),
                             Bytes(buf.begin() + long(at + 6), buf.begin() + long(at + 6 + n))});
    at += 6 + n;
  }
  EXPECT_EQ(reply.entries.size(), count) << "the reply announces more records than it holds";
  return reply;
}

// Needs at least the first four bytes of the record, so the extracted data must begin at record
// offset 0.
int32_t IdOf(const Bytes& rec) {
  return int32_t(GetLe32(rec.data() + kId));
}

// Keeps the order of the reply, so comparing the result also checks the direction of the scan.
std::vector<int32_t> Ids(const Reply& r) {
  std::vector<int32_t> ids;
  for (const Entry& e : r.entries) ids.push_back(IdOf(e.data));
  return ids;
}

class ExtendedTest : public EngineTest {
 protected:
  void SetUp() override {
    // Must run first: it creates the directory that Path builds on.
    EngineTest::SetUp();
    ASSERT_EQ(
        CreateFile(Path("ext.btr"), SpecBuilder(kLength)
                                        .Key(kId + 1, 4, BTR_TYPE_INTEGER)
                                        .Key(kName + 1, 10, BTR_TYPE_STRING, BTR_KEY_DUPLICATES)
                                        .Build()),
        0);
    ASSERT_EQ(file.Open(Path("ext.btr")), 0);
    // ids 0..9; qty = id - 5 (negative values catch unsigned comparisons); limit 0;
    // names in pairs; tags alternate in letter case.
    for (int i = 0; i < 10; ++i) {
      ASSERT_EQ(
          file.Insert(Row(i, "n" + std::to_string(i / 2), i - 5, 0, i % 2 ? "apple" : "APPLE")), 0);
      // After an insert the handle stands on the new record. Ids are inserted from 0 upwards, so
      // positions[i] is the position of id i, and the tests index it that way.
      positions.push_back(file.Position());
    }
  }

  static Bytes Row(int32_t id, const std::string& name, int32_t qty, int32_t limit,
                   const std::string& tag) {
    Bytes rec(kLength, 0);
    PutLe32(rec.data() + kId, uint32_t(id));
    Bytes n = Text(name, 10), t = Text(tag, 10);
    std::copy(n.begin(), n.end(), rec.begin() + kName);
    PutLe32(rec.data() + kQty, uint32_t(qty));
    PutLe32(rec.data() + kLimit, uint32_t(limit));
    std::copy(t.begin(), t.end(), rec.begin() + kTag);
    return rec;
  }

  // Positions on the first record of key 0 (or physical order with -1).
  void First(int8_t keyNum = 0) {
    // A failed ASSERT leaves only this helper; the calling test goes on.
    Bytes rec;
    ASSERT_EQ(file.Get(keyNum < 0 ? BTR_OP_STEP_FIRST : BTR_OP_GET_FIRST, rec, keyNum), 0);
  }

  // Ids of all matches from the first record on, with "UC" for the first call.
  std::vector<int32_t> Matching(std::vector<Term> terms) {
    // Starting on id 0 with "UC" puts all ten records before the filter. The end of the file is
    // the only status accepted, so a filter that key 0 can prove finished, such as id <= 2, does
    // not belong here: it would answer BTR_STATUS_FILTER_LIMIT.
    First();
    Reply r = Extended(file, BTR_OP_GET_NEXT_EXTENDED, WholeRecordRequest("UC", terms), 0);
    EXPECT_EQ(r.status, BTR_STATUS_END_OF_FILE);
    return Ids(r);
  }

  // This member is destroyed after TearDown, so its closing call comes after the stop operation
  // there; the destructor ignores the status.
  File file;
  std::vector<uint32_t> positions;
};

// The expected ids in ascending order, worked out from the same 0 to 9 that SetUp inserts.
std::vector<int32_t> IdsWhere(const std::function<bool(int)>& pred) {
  std::vector<int32_t> ids;
  for (int i = 0; i < 10; ++i) {
    if (pred(i)) ids.push_back(i);
  }
  return ids;
}

// qty runs from -5 to 4. For qty > 0 the signed answer is ids 6 to 9; read as unsigned, the
// negative values of ids 0 to 4 would pass as well.
TEST_F(ExtendedTest, TheSixComparisonsOnASignedField) {
  struct Case {
    uint8_t compare;
    std::function<bool(int)> qtyHolds;  // qty against 0
  };
  const Case cases[] = {
      {1, [](int q) { return q == 0; }}, {2, [](int q) { return q > 0; }},
      {3, [](int q) { return q < 0; }},  {4, [](int q) { return q != 0; }},
      {5, [](int q) { return q >= 0; }}, {6, [](int q) { return q <= 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.compare));
    EXPECT_EQ(Matching({{BTR_TYPE_INTEGER, 4, kQty, c.compare, 0, Int32(0)}}),
              IdsWhere([&](int i) { return c.qtyHolds(i - 5); }));
  }
}

TEST_F(ExtendedTest, CaseInsensitiveAnotherFieldAndCollatingFlags) {
  // +128: both spellings of the tag match.
  EXPECT_EQ(Matching({{BTR_TYPE_STRING, 5, kTag, 1 + 128, 0, Text("Apple", 5)}}),
            IdsWhere([](int) { return true; }));
  // Without the flag the case counts, so only the odd ids, tagged "apple", match. The term covers
  // five bytes and leaves out the blanks that pad the tag.
  EXPECT_EQ(Matching({{BTR_TYPE_STRING, 5, kTag, 1, 0, Text("apple", 5)}}),
            IdsWhere([](int i) { return i % 2 == 1; }));
  // +64: qty compared with the limit field (0) of the same record.
  Bytes other(2);
  // With +64 the value holds no constant but the 2-byte offset of the field to compare with, here
  // 18.
  PutLe16(other.data(), kLimit);
  EXPECT_EQ(Matching({{BTR_TYPE_INTEGER, 4, kQty, 5 + 64, 0, other}}),
            IdsWhere([](int i) { return i - 5 >= 0; }));
  // +32 on a file without a collating sequence: the bytes compare as they are.
  EXPECT_EQ(Matching({{BTR_TYPE_STRING, 5, kTag, 1 + 32, 0, Text("APPLE", 5)}}),
            IdsWhere([](int i) { return i % 2 == 0; }));
}

TEST_F(ExtendedTest, TheCollatingFlagUsesTheFilesSequence) {
  // A sequence that sorts lower case letters as upper case ones.
  uint8_t table[256];
  // Maps 'a' (97) to 'A' (65) and so on up to 'z'; every other byte keeps its own value.
  for (int i = 0; i < 256; ++i) table[i] = uint8_t(i >= 'a' && i <= 'z' ? i - 32 : i);
  ASSERT_EQ(CreateFile(Path("acs.btr"),
                       SpecBuilder(16)
                           .Key({SegmentSpec{1, 8, BTR_KEY_ALTERNATE | BTR_KEY_DUPLICATES}})
                           .Acs(table)
                           .Build()),
            0);
  File f;
  ASSERT_EQ(f.Open(Path("acs.btr")), 0);
  for (const char* word : {"apple", "APPLE", "ApplE", "pear"})
    ASSERT_EQ(f.Insert(Record(16, 0, word)), 0);
  Bytes rec;
  // Each count steps to the first record again because the scan before it ran to the end. Physical
  // order with key number -1 keeps the key out of the scan, so the end of the file is the expected
  // status.
  auto count = [&](uint8_t compare) {
    EXPECT_EQ(f.Get(BTR_OP_STEP_FIRST, rec, -1), 0);
    Reply r = Extended(
        f, BTR_OP_STEP_NEXT_EXTENDED,
        Request("UC", 0, {{BTR_TYPE_STRING, 5, 0, compare, 0, Text("aPPle", 5)}}, 10, {{8, 0}}),
        -1);
    EXPECT_EQ(r.status, BTR_STATUS_END_OF_FILE);
    return r.entries.size();
  };
  // Under the table "aPPle" equals "apple", "APPLE" and "ApplE". Compared byte by byte, as in the
  // next check, it equals none of them.
  EXPECT_EQ(count(1 + 32), 3u);
  EXPECT_EQ(count(1), 0u);
  EXPECT_EQ(count(2 + 32), 1u);  // "pear" sorts after every spelling of "apple"
}

// Each connector joins its term to everything that follows. Grouped the other way, (id = 1 OR id =
// 2) AND qty > 0 would return nothing, and (qty < -2 AND id = 9) OR qty < 100 would return all
// ten. The expected results {1} and {0, 1, 2} tell the two readings apart.
TEST_F(ExtendedTest, ConnectorsEvaluateFromLeftToRight) {
  auto qty = [](uint8_t cmp, int v, uint8_t conn) {
    return Term{BTR_TYPE_INTEGER, 4, kQty, cmp, conn, Int32(v)};
  };
  auto id = [](uint8_t cmp, int v, uint8_t conn) {
    return Term{BTR_TYPE_INTEGER, 4, kId, cmp, conn, Int32(v)};
  };
  // id = 1 OR id = 2 AND qty > 0: id 1 passes by the OR, id 2 fails the AND.
  EXPECT_EQ(Matching({id(1, 1, 2), id(1, 2, 1), qty(2, 0, 0)}), (std::vector<int32_t>{1}));
  // qty < -2 AND id = 9 OR qty < 100: the failed first term rejects id 9, A AND (B OR C).
  EXPECT_EQ(Matching({qty(3, -2, 1), id(1, 9, 2), qty(3, 100, 0)}),
            (std::vector<int32_t>{0, 1, 2}));
}

// The fields come back in the order requested, not in record order: two bytes of the tag, then the
// id, six bytes in all. The id is therefore read at offset 2, and Ids cannot be used on this
// reply.
TEST_F(ExtendedTest, TheExtractorReturnsSeveralFieldsWithEachRecordsPosition) {
  First();
  Reply r =
      Extended(file, BTR_OP_GET_NEXT_EXTENDED, Request("UC", 0, {}, 3, {{2, kTag}, {4, kId}}), 0);
  // The status is 0 because the scan ended on the three records asked for, before the end of the
  // file.
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(r.entries.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    const Entry& e = r.entries[size_t(i)];
    EXPECT_EQ(e.pos, positions[size_t(i)]);
    ASSERT_EQ(e.data.size(), 6u);
    EXPECT_EQ(std::string(e.data.begin(), e.data.begin() + 2), i % 2 ? "ap" : "AP");
    EXPECT_EQ(GetLe32(e.data.data() + 2), uint32_t(i));
  }
  // The handle stands on the last record returned, so Get Next continues after it.
  EXPECT_EQ(file.Position(), positions[2]);
  Bytes rec;
  ASSERT_EQ(file.Get(BTR_OP_GET_NEXT, rec, 0), 0);
  EXPECT_EQ(IdOf(rec), 3);
}

TEST_F(ExtendedTest, StartsAfterOrAtTheCurrentRecordInEitherOrder) {
  First();
  // The calls build on each other. This one leaves the handle on id 2, the "UC" call backwards
  // returns 2 and 1 and leaves it on 1, and the "EG" call backwards then finds only id 0.
  EXPECT_EQ(Ids(Extended(file, BTR_OP_GET_NEXT_EXTENDED, WholeRecordRequest("EG", {}, 2), 0)),
            (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(Ids(Extended(file, BTR_OP_GET_PREVIOUS_EXTENDED, WholeRecordRequest("UC", {}, 2), 0)),
            (std::vector<int32_t>{2, 1}));
  EXPECT_EQ(Ids(Extended(file, BTR_OP_GET_PREVIOUS_EXTENDED, WholeRecordRequest("EG", {}, 5), 0)),
            (std::vector<int32_t>{0}));
  // Physical order with the step forms.
  First(-1);
  Reply r = Extended(file, BTR_OP_STEP_NEXT_EXTENDED, WholeRecordRequest("EG", {}, 100), -1);
  EXPECT_EQ(r.status, BTR_STATUS_END_OF_FILE);
  EXPECT_EQ(Ids(r), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(file.Position(), positions[9]);
  // Reaching the end left the handle on id 9, so "UC" backwards begins with 9 itself.
  r = Extended(file, BTR_OP_STEP_PREVIOUS_EXTENDED, WholeRecordRequest("UC", {}, 2), -1);
  EXPECT_EQ(Ids(r), (std::vector<int32_t>{9, 8}));
}

TEST_F(ExtendedTest, ARecordThatDoesNotFitIsSentCutAndComesBackWholeWithUC) {
  // 2 + 3 * 38 = 116 bytes hold three records; the fourth is cut.
  const size_t cap = 2 + 3 * (6 + kLength) + 10;
  First();
  Reply r = Extended(file, BTR_OP_GET_NEXT_EXTENDED, WholeRecordRequest("EG"), 0, cap);
  ASSERT_EQ(r.status, BTR_STATUS_DATA_BUFFER_LENGTH);
  ASSERT_EQ(r.entries.size(), 4u);
  // Three whole records leave 10 of the 126 bytes: 6 for the header of the fourth and 4 for its
  // data.
  EXPECT_EQ(r.entries[3].data.size(), 4u);
  EXPECT_EQ(r.entries[3].pos, positions[4]);
  // The handle stands on the cut record, not on the last whole one. That is why "UC" brings it
  // back complete.
  EXPECT_EQ(file.Position(), positions[4]);
  r = Extended(file, BTR_OP_GET_NEXT_EXTENDED, WholeRecordRequest("UC", {}, 1), 0, cap);
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(r.entries.size(), 1u);
  EXPECT_EQ(r.entries[0].data, Row(4, "n2", -1, 0, "APPLE"));

  // A reply without room for the next record's header is full, not short.
  First();
  // The buffer has 45 bytes. The first record takes 2 + 38 = 40, and the 5 left cannot hold a
  // 6-byte header. The handle stays on the record sent, so the next call would have to use "EG".
  r = Extended(file, BTR_OP_GET_NEXT_EXTENDED, WholeRecordRequest("EG"), 0, 2 + 6 + kLength + 5);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Ids(r), (std::vector<int32_t>{1}));
  EXPECT_EQ(file.Position(), positions[1]);

  // Reading as the library does (drop the cut record, ask again with "UC") loses nothing.
  for (size_t small : {cap, size_t(2 + 6 + kLength + 5), size_t(2 + 2 * (6 + kLength) + 7)}) {
    SCOPED_TRACE(small);
    First();
    // Starts with id 0 because the first call uses "EG" and so returns only what follows the
    // current record.
    std::vector<int32_t> ids{0};
    const char* sig = "EG";
    // The limit ends the loop if the calls make no progress.
    for (int calls = 0; calls < 100; ++calls) {
      r = Extended(file, BTR_OP_GET_NEXT_EXTENDED, WholeRecordRequest(sig), 0, small);
      // The cut record must go before Ids reads the entries: with the last buffer size only one
      // byte of its data fits, too few for IdOf.
      if (r.status == BTR_STATUS_DATA_BUFFER_LENGTH && !r.entries.empty()) r.entries.pop_back();
      for (int32_t id : Ids(r)) ids.push_back(id);
      if (r.status == BTR_STATUS_END_OF_FILE) break;
      ASSERT_TRUE(r.status == 0 || r.status == BTR_STATUS_DATA_BUFFER_LENGTH) << r.status;
      // "UC" after a full reply would return its last record twice, and "EG" after a cut one would
      // skip the dropped record.
      sig = r.status == BTR_STATUS_DATA_BUFFER_LENGTH ? "UC" : "EG";
    }
    EXPECT_EQ(ids, IdsWhere([](int) { return true; }));
  }
}

TEST_F(ExtendedTest, UCAfterACutReplyFollowsWhatAnotherHandleWroteMeanwhile) {
  const size_t cap = 2 + 3 * (6 + kLength) + 10;  // three records whole, the fourth cut
  File other;
  ASSERT_EQ(other.Open(Path("ext.btr")), 0);

  // A record inserted between the calls: the cut one still comes back whole.
  First();
  ASSERT_EQ(Extended(file, BTR_OP_GET_NEXT_EXTENDED, WholeRecordRequest("EG"), 0, cap).status,
            BTR_STATUS_DATA_BUFFER_LENGTH);
  // Id 30 sorts behind all others in key 0, so the next two records are still 4 and 5.
  ASSERT_EQ(other.Insert(Row(30, "zz", 0, 0, "x")), 0);
  Reply r = Extended(file, BTR_OP_GET_NEXT_EXTENDED, WholeRecordRequest("UC", {}, 2), 0, cap);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Ids(r), (std::vector<int32_t>{4, 5}));

  // The cut record deleted between the calls: "UC" goes on with the one after it.
  First();
  ASSERT_EQ(Extended(file, BTR_OP_GET_NEXT_EXTENDED, WholeRecordRequest("EG"), 0, cap).status,
            BTR_STATUS_DATA_BUFFER_LENGTH);
  Bytes rec;
  // The get places the second handle on id 4, and Delete removes the record that handle stands on.
  // The first handle still refers to the deleted record.
  ASSERT_EQ(other.Get(BTR_OP_GET_EQUAL, rec, 0, Int32(4)), 0);
  ASSERT_EQ(other.Delete(), 0);
  r = Extended(file, BTR_OP_GET_NEXT_EXTENDED, WholeRecordRequest("UC", {}, 2), 0, cap);
  EXPECT_EQ(Ids(r), (std::vector<int32_t>{5, 6}));
}

TEST_F(ExtendedTest, TheRejectCountStopsTheScanWhereItStands) {
  First();
  // Only id 9 has qty 4, so every record before it counts as rejected.
  std::vector<Term> onlyNine{{BTR_TYPE_INTEGER, 4, kQty, 1, 0, Int32(4)}};
  Reply r =
      Extended(file, BTR_OP_STEP_NEXT_EXTENDED, WholeRecordRequest("EG", onlyNine, 10, 3), -1);
  EXPECT_EQ(r.status, BTR_STATUS_REJECT_COUNT);
  EXPECT_TRUE(r.entries.empty());
  EXPECT_EQ(file.Position(), positions[3]);  // ids 1, 2 and 3 rejected
  // "EG" resumes behind the last rejected record, so this call rejects 4, 5 and 6 without testing
  // any record twice.
  r = Extended(file, BTR_OP_STEP_NEXT_EXTENDED, WholeRecordRequest("EG", onlyNine, 10, 3), -1);
  EXPECT_EQ(r.status, BTR_STATUS_REJECT_COUNT);
  EXPECT_EQ(file.Position(), positions[6]);
  // Only 7 and 8 are rejected before 9 matches, which stays below the limit of 3, so the scan
  // reaches the end.
  r = Extended(file, BTR_OP_STEP_NEXT_EXTENDED, WholeRecordRequest("EG", onlyNine, 10, 3), -1);
  EXPECT_EQ(r.status, BTR_STATUS_END_OF_FILE);
  EXPECT_EQ(Ids(r), (std::vector<int32_t>{9}));
  // 0 takes the engine's default, which is far above ten.
  First();
  r = Extended(file, BTR_OP_STEP_NEXT_EXTENDED, WholeRecordRequest("EG", onlyNine, 10, 0), -1);
  EXPECT_EQ(r.status, BTR_STATUS_END_OF_FILE);
  EXPECT_EQ(Ids(r), (std::vector<int32_t>{9}));
}

// A scan along a key may stop once the order of that key rules out all later records. With id <= 2
// the scan reads id 3, sees it fail, and answers BTR_STATUS_FILTER_LIMIT with the handle on id 3.
// If the filter proves nothing, the scan runs to the end and leaves the handle on id 9.
TEST_F(ExtendedTest, TheCurrentKeyEndsAScanNoLaterRecordCanPass) {
  auto id = [](uint8_t cmp, int v, uint8_t conn) {
    return Term{BTR_TYPE_INTEGER, 4, kId, cmp, conn, Int32(v)};
  };
  auto qty = [](uint8_t cmp, int v, uint8_t conn) {
    return Term{BTR_TYPE_INTEGER, 4, kQty, cmp, conn, Int32(v)};
  };
  struct Case {
    uint16_t op;
    std::vector<Term> terms;
    int16_t status;
    std::vector<int32_t> ids;
    int stopsAt;  // the id the handle stands on afterwards
  };
  const Case cases[] = {
      {BTR_OP_GET_NEXT_EXTENDED, {id(6, 2, 0)}, BTR_STATUS_FILTER_LIMIT, {0, 1, 2}, 3},
      {BTR_OP_GET_NEXT_EXTENDED, {id(3, 2, 0)}, BTR_STATUS_FILTER_LIMIT, {0, 1}, 2},
      {BTR_OP_GET_NEXT_EXTENDED, {id(1, 1, 0)}, BTR_STATUS_FILTER_LIMIT, {1}, 2},
      // A later term of the leading AND chain proves it as well.
      {BTR_OP_GET_NEXT_EXTENDED, {qty(2, -9, 1), id(6, 1, 0)}, BTR_STATUS_FILTER_LIMIT, {0, 1}, 2},
      // Behind an OR another term could still pass: the scan runs to the end.
      {BTR_OP_GET_NEXT_EXTENDED, {id(6, 1, 2), qty(1, 4, 0)}, BTR_STATUS_END_OF_FILE, {0, 1, 9}, 9},
      // A lower bound does not end a forward scan.
      {BTR_OP_GET_NEXT_EXTENDED, {id(5, 8, 0)}, BTR_STATUS_END_OF_FILE, {8, 9}, 9},
      {BTR_OP_GET_PREVIOUS_EXTENDED, {id(5, 8, 0)}, BTR_STATUS_FILTER_LIMIT, {9, 8}, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.ids));
    Bytes rec;
    // Starts at the end the scan moves away from: the first record for next, the last one for
    // previous.
    ASSERT_EQ(
        file.Get(c.op == BTR_OP_GET_NEXT_EXTENDED ? BTR_OP_GET_FIRST : BTR_OP_GET_LAST, rec, 0), 0);
    Reply r = Extended(file, c.op, WholeRecordRequest("UC", c.terms), 0);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(Ids(r), c.ids);
    EXPECT_EQ(file.Position(), positions[size_t(c.stopsAt)]);
  }
  // A prefix of the name key: the names "n1" end where "n2" begins.
  Bytes rec;
  // In key 1 the names come in pairs, so "n1" is ids 2 and 3. The term covers two bytes of the
  // ten-byte key, and the first "n2", id 4, ends the scan.
  ASSERT_EQ(file.Get(BTR_OP_GET_FIRST, rec, 1), 0);
  Reply r =
      Extended(file, BTR_OP_GET_NEXT_EXTENDED,
               WholeRecordRequest("UC", {{BTR_TYPE_STRING, 2, kName, 1, 0, Text("n1", 2)}}), 1);
  EXPECT_EQ(r.status, BTR_STATUS_FILTER_LIMIT);
  EXPECT_EQ(Ids(r), (std::vector<int32_t>{2, 3}));
  EXPECT_EQ(file.Position(), positions[4]);
}

TEST_F(ExtendedTest, TermsOnFieldsLongerThanAKey) {
  ASSERT_EQ(CreateFile(Path("long.btr"), SpecBuilder(400).Key(1, 4, BTR_TYPE_INTEGER).Build()), 0);
  File f;
  ASSERT_EQ(f.Open(Path("long.btr")), 0);
  for (int i = 0; i < 3; ++i) {
    Bytes rec(400, 'x');
    PutLe32(rec.data(), uint32_t(i));
    // The compared field covers offsets 50 to 349, and its last byte is the only one in it that
    // differs between records. A comparison that stopped short of 300 bytes would find all three
    // equal and return id 0 as well.
    rec[50 + 299] = uint8_t('a' + i);
    ASSERT_EQ(f.Insert(rec), 0);
  }
  Bytes value(300, 'x');
  value[299] = 'b';
  Bytes rec;
  ASSERT_EQ(f.Get(BTR_OP_STEP_FIRST, rec, -1), 0);
  Reply r = Extended(f, BTR_OP_STEP_NEXT_EXTENDED,
                     Request("UC", 0, {{BTR_TYPE_STRING, 300, 50, 5, 0, value}}, 10, {{4, 0}}), -1);
  EXPECT_EQ(r.status, BTR_STATUS_END_OF_FILE);
  ASSERT_EQ(r.entries.size(), 2u);
  EXPECT_EQ(GetLe32(r.entries[0].data.data()), 1u);
  EXPECT_EQ(GetLe32(r.entries[1].data.data()), 2u);
}

TEST_F(ExtendedTest, MalformedRequestsAreRefusedWith62) {
  // This request is valid and matches only id 5. Each case changes one value in a copy, so a
  // refusal can be traced to that change.
  const Bytes good = WholeRecordRequest("EG", {{BTR_TYPE_INTEGER, 4, kQty, 1, 0, Int32(0)}});
  // good: header 0..7, term 8..18 (type 8, length 9, offset 11, compare 13, connector 14,
  // value 15..18), extractor 19..26.
  struct Case {
    const char* what;
    std::function<void(Bytes&)> spoil;
  };
  const Case cases[] = {
      {"length beyond the buffer", [](Bytes& b) { PutLe16(b.data(), uint16_t(b.size() + 1)); }},
      {"length below the header", [](Bytes& b) { PutLe16(b.data(), 4); }},
      {"signature", [](Bytes& b) { b[2] = 'X'; }},
      {"terms past the end", [](Bytes& b) { PutLe16(b.data() + 6, 500); }},
      {"comparison 0", [](Bytes& b) { b[13] = 0; }},
      {"comparison 7", [](Bytes& b) { b[13] = 7; }},
      {"comparison bit 8", [](Bytes& b) { b[13] = 1 + 8; }},
      {"connector after the last term", [](Bytes& b) { b[14] = 1; }},
      {"connector 3", [](Bytes& b) { b[14] = 3; }},
      {"field past the record", [](Bytes& b) { PutLe16(b.data() + 11, kLength - 2); }},
      {"integer of 3 bytes", [](Bytes& b) { PutLe16(b.data() + 9, 3); }},
      {"unknown key type", [](Bytes& b) { b[8] = 250; }},
      {"no records", [](Bytes& b) { PutLe16(b.data() + 19, 0); }},
      {"no fields", [](Bytes& b) { PutLe16(b.data() + 21, 0); }},
      {"fields past the end", [](Bytes& b) { PutLe16(b.data() + 21, 2); }},
      {"extracted field past the record", [](Bytes& b) { PutLe16(b.data() + 25, 1); }},
  };
  First();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bad = good;
    c.spoil(bad);
    Bytes buf = bad;
    uint32_t len = uint32_t(buf.size());
    // Calls the engine directly because Extended would announce 4096 bytes. With the exact size, a
    // request that claims 28 bytes in a buffer of 27 really does reach beyond it.
    EXPECT_EQ(Call(BTR_OP_GET_NEXT_EXTENDED, file.pos, buf.data(), &len, file.key, 255, 0),
              BTR_STATUS_INCORRECT_DESCRIPTOR);
    // A refused request must not move the handle; the valid request after the loop also relies on
    // starting from id 0.
    EXPECT_EQ(file.Position(), positions[0]);
  }
  Reply r = Extended(file, BTR_OP_GET_NEXT_EXTENDED, good, 0);
  EXPECT_EQ(r.status, BTR_STATUS_END_OF_FILE);
  EXPECT_EQ(Ids(r), (std::vector<int32_t>{5}));
}

TEST_F(ExtendedTest, PositioningAndKeyNumberStatuses) {
  Bytes req = WholeRecordRequest("EG");
  // A handle that has only been opened has no current record, so neither the key form nor the step
  // form has a place to start.
  File fresh;
  ASSERT_EQ(fresh.Open(Path("ext.btr")), 0);
  EXPECT_EQ(Extended(fresh, BTR_OP_GET_NEXT_EXTENDED, req, 0).status,
            BTR_STATUS_INVALID_POSITIONING);
  EXPECT_EQ(Extended(fresh, BTR_OP_STEP_NEXT_EXTENDED, req, -1).status,
            BTR_STATUS_INVALID_POSITIONING);
  First();
  // The position was reached through key 0. Key 1 exists but is not the key in use, while key 7
  // does not exist, and the two get different statuses.
  EXPECT_EQ(Extended(file, BTR_OP_GET_NEXT_EXTENDED, req, 1).status,
            BTR_STATUS_DIFFERENT_KEY_NUMBER);
  EXPECT_EQ(Extended(file, BTR_OP_GET_NEXT_EXTENDED, req, 7).status, BTR_STATUS_INVALID_KEY_NUMBER);
  // The lock bias is accepted on every extended operation.
  Reply r = Extended(file, uint16_t(int(BTR_OP_GET_NEXT_EXTENDED) + BTR_BIAS_SINGLE_NOWAIT),
                     WholeRecordRequest("EG", {}, 1), 0);
  EXPECT_EQ(r.status, 0);
  // Returning id 1 also shows that the refused calls above left the handle on id 0.
  EXPECT_EQ(Ids(r), (std::vector<int32_t>{1}));
}

TEST_F(ExtendedTest, AScanSeesItsClientsTransactionAndContinuesAfterADelete) {
  uint32_t len = 0;
  ASSERT_EQ(Call(BTR_OP_BEGIN_TRANSACTION, file.pos, nullptr, &len, nullptr, 0, 0), 0);
  ASSERT_EQ(file.Insert(Row(20, "zz", 0, 0, "x")), 0);
  // The insert left the handle on id 20, so without this the "UC" scan would begin there and miss
  // id 5.
  First();
  Reply r = Extended(file, BTR_OP_GET_NEXT_EXTENDED,
                     WholeRecordRequest("UC", {{BTR_TYPE_INTEGER, 4, kQty, 1, 0, Int32(0)}}), 0);
  EXPECT_EQ(Ids(r), (std::vector<int32_t>{5, 20}));
  ASSERT_EQ(Call(BTR_OP_ABORT_TRANSACTION, file.pos, nullptr, &len, nullptr, 0, 0), 0);

  // Deleting the current record: "UC" goes on with the record that followed it.
  First();
  // Removes id 0, where First left the handle. The scan must then begin with id 1: "UC" may not
  // skip the successor as if it were the current record.
  ASSERT_EQ(file.Delete(), 0);
  r = Extended(file, BTR_OP_GET_NEXT_EXTENDED, WholeRecordRequest("UC", {}, 2), 0);
  EXPECT_EQ(Ids(r), (std::vector<int32_t>{1, 2}));
}

}  // namespace
}  // namespace wbtrv_test
