/*
 * Checks the byte block that BuildCreateRequest makes for creating a file, and the smaller checks
 * made around it. The block is a 16-byte file description, then 16 bytes for each key segment,
 * then 265 bytes for each collating sequence, and the tests find their way by these sizes. The
 * fixture supplies three fields, two indexes and an empty sequence list, which single tests extend
 * with files written to a temporary directory. The remaining tests cover the file name buffer, the
 * page size choice, the design-time flag rules and the reading of descriptions.
 */
#include "create/create_request.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "create/file_layout.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "schema/btrv_fields.h"
#include "schema/btrv_index.h"
#include "tests/support/temp_dir.h"

namespace btrv {
namespace {

namespace fs = std::filesystem;

class CreateRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fields_.Add("Id", btInteger);       // 0..3
    fields_.Add("Price", btReal48);     // 4..9
    fields_.Add("Name", btString, 20);  // 10..29
    indexes_.Add("ById", 0, {Modifiable}, "Id", 0, 0, false);
    // An index of two segments is added as two entries with the same name and number. Segmented is
    // set on the first and left off the last, which ends the key.
    indexes_.Add("ByName", 1, {Duplicates, Segmented, BExtended}, "Name", 0x20, 1, false);
    indexes_.Add("ByName", 1, {Duplicates, BExtended}, "Price", 0, 1, false);
  }
  // The stream is a temporary, so it is flushed and closed at the end of the statement and the
  // file is complete before its path is returned. Binary mode keeps the bytes from being
  // translated.
  std::string WriteFile(const std::string& Name, const std::vector<uint8_t>& Bytes) {
    const fs::path path = dir_.File(Name);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(Bytes.data()),
               static_cast<std::streamsize>(Bytes.size()));
    return path.string();
  }

  testing::TempDir dir_;
  TBTRVFields fields_{nullptr};
  TBTRVIndexes indexes_{nullptr};
  TACS acs_{nullptr};
};

TEST_F(CreateRequestTest, FileAndKeyDescriptions) {
  const std::vector<uint8_t> request = BuildCreateRequest(fields_, indexes_, acs_, {}, 0, 1024);
  // Three segments make three descriptions although there are only two keys; KeyCount below counts
  // indexes, not segments.
  ASSERT_EQ(request.size(), 16u + 3 * 16);
  const TFileSpec file = TFileSpec::Read(request.data());
  EXPECT_EQ(file.RecordLength, 30);
  EXPECT_EQ(file.PageSize, 1024);
  EXPECT_EQ(file.KeyCount, 2);
  EXPECT_EQ(file.RecordCount, 0u);
  EXPECT_EQ(file.FileFlags, 0);
  for (int i = file_spec::kDuplicatePointers; i < file_spec::kSize; ++i) EXPECT_EQ(request[i], 0);

  struct Expected {
    uint16_t Position, Length, Flags;
    uint8_t Type, Null, ACS;
  };
  // Rows follow the order in which the segments were added. The flags are sums: 0x0111 is
  // Duplicates (0x0001), Segmented (0x0010) and BExtended (0x0100), and the last segment lacks the
  // 0x0010. Positions count from 1, so Name at offset 10 is 11.
  const Expected expected[] = {
      {1, 4, 0x0002, 1, 0, 0},       // Id at offset 0 is position 1
      {11, 20, 0x0111, 0, 0x20, 1},  // the segment's flags as given
      {5, 6, 0x0101, 255, 0, 1},     // Real48 has no engine key type
  };
  for (int k = 0; k < 3; ++k) {
    const uint8_t* p = request.data() + file_spec::kSize + k * key_spec::kSize;
    const TKeySpec spec = TKeySpec::Read(p);
    EXPECT_EQ(spec.Position, expected[k].Position) << "spec " << k;
    EXPECT_EQ(spec.Length, expected[k].Length) << "spec " << k;
    EXPECT_EQ(spec.Flags, expected[k].Flags) << "spec " << k;
    EXPECT_EQ(spec.ExtendedType, expected[k].Type) << "spec " << k;
    EXPECT_EQ(spec.NullValue, expected[k].Null) << "spec " << k;
    EXPECT_EQ(spec.ACS, expected[k].ACS) << "spec " << k;
    // The key number stays zero even for the segments of index 1, so the order of the descriptions
    // alone tells the keys apart.
    EXPECT_EQ(spec.KeyNumber, 0) << "spec " << k;
    for (int i : {6, 7, 8, 9, 12, 13}) EXPECT_EQ(p[i], 0) << "spec " << k << " byte " << i;
  }
}

TEST_F(CreateRequestTest, CollatingSequenceBlocksFollowTheKeys) {
  // Longer than a block, so that the cut at 265 bytes shows. The values start at 1 and wrap to 0
  // at index 255, so a copy that starts one byte off would not match.
  std::vector<uint8_t> longer(300);
  for (size_t i = 0; i < longer.size(); ++i) longer[i] = static_cast<uint8_t>(i + 1);
  acs_.Add()->SetFileName(WriteFile("upper.alt", longer));
  acs_.Add()->SetFileName(WriteFile("short.alt", {0xAC, 0x55}));
  const std::vector<uint8_t> request = BuildCreateRequest(fields_, indexes_, acs_, {}, 0, 512);
  ASSERT_EQ(request.size(), 16u + 3 * 16 + 2 * 265);
  // The blocks begin after the descriptions: 16 + 3 * 16 = 64.
  const uint8_t* first = request.data() + 64;
  EXPECT_TRUE(std::equal(first, first + 265, longer.begin()));
  const uint8_t* second = first + 265;
  EXPECT_EQ(second[0], 0xAC);
  EXPECT_EQ(second[1], 0x55);
  EXPECT_TRUE(std::all_of(second + 2, second + 265, [](uint8_t b) { return b == 0; }));
}

// Two indexes with three segments and one sequence give 16 + 48 + 265 = 329. The one-byte file
// still takes a whole block.
TEST_F(CreateRequestTest, RequestLengthOfTwoIndexesAndOneSequence) {
  TBTRVIndexes two(nullptr);
  two.Add("A", 0, {}, "Id", 0, 0, false);
  two.Add("B", 1, {Segmented}, "Name", 0, 0, false);
  two.Add("B", 1, {}, "Id", 0, 0, false);
  acs_.Add()->SetFileName(WriteFile("a.alt", {1}));
  EXPECT_EQ(BuildCreateRequest(fields_, two, acs_, {}, 0, 512).size(), 329u);
}

// The variable-record bit comes from the blob count passed in, not from the field list, which is
// the same in both calls: a count of 1 turns 0x0008 into 0x0009.
TEST_F(CreateRequestTest, BlobFieldsAddVariableRecords) {
  const TBTIFileFlags flags{DataCompression};
  const std::vector<uint8_t> request = BuildCreateRequest(fields_, indexes_, acs_, flags, 1, 512);
  EXPECT_EQ(TFileSpec::Read(request.data()).FileFlags, 0x0009);
  EXPECT_EQ(
      TFileSpec::Read(BuildCreateRequest(fields_, indexes_, acs_, flags, 0, 512).data()).FileFlags,
      0x0008);
}

TEST_F(CreateRequestTest, Failures) {
  indexes_.Add("Bad", 2, {}, "Nothing", 0, 0, false);
  // Written as try and catch because the text of the message is checked too; ADD_FAILURE reports
  // the case where nothing is raised.
  try {
    BuildCreateRequest(fields_, indexes_, acs_, {}, 0, 512);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Field Nothing doesn't exists");
  }
  // The bad index has to go first, or its missing field would raise again and the missing file
  // would not be what is tested.
  indexes_.Delete(indexes_.GetCount() - 1);
  acs_.Add()->SetFileName(dir_.File("missing.alt"));
  EXPECT_THROW(BuildCreateRequest(fields_, indexes_, acs_, {}, 0, 512), EFOpenError);
}

TEST_F(CreateRequestTest, LengthsBeyondSixteenBitsAreRefused) {
  // The field starts at 65500 and is 255 long, so the record would end at 65755, past the 65535
  // that a 16-bit length can hold.
  fields_.Add("Far", btString, 255, 65500);
  EXPECT_THROW(BuildCreateRequest(fields_, indexes_, acs_, {}, 0, 512), Exception);
  // Without the oversized field the record length is valid again, and the length of the request
  // itself becomes the limit. 247 sequences would still fit, with 64 + 247 * 265 = 65519 bytes.
  fields_.Delete(fields_.GetCount() - 1);
  // 248 sequences need 65,784 bytes; refused before any file is opened.
  for (int i = 0; i < 248; ++i) acs_.Add()->SetFileName(dir_.File("none.alt"));
  try {
    BuildCreateRequest(fields_, indexes_, acs_, {}, 0, 512);
    // This handler stands before the general one because handlers are tried in order, and a file
    // error caught as a plain Exception would not be told apart from the length check.
    ADD_FAILURE() << "no exception";
  } catch (const EFOpenError&) {
    ADD_FAILURE() << "files were opened";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Create request of 65784 bytes exceeds 65535 bytes");
  }
}

// The limit of 80 includes the terminator, so 79 characters are the longest name and the eightieth
// raises. Everything after the name must be zero.
TEST(FileNameKeyBuffer, HoldsUpTo79Characters) {
  const std::string name(79, 'x');
  const TFileNameKeyBuffer buffer = FileNameKeyBuffer(name);
  EXPECT_TRUE(std::equal(name.begin(), name.end(), buffer.begin()));
  EXPECT_TRUE(std::all_of(buffer.begin() + 79, buffer.end(), [](uint8_t b) { return b == 0; }));
  try {
    FileNameKeyBuffer(name + "y");
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "TableName can be up to 80 characters long including terminator.");
  }
}

TEST(CreatePageSize, ForcedOrSelected) {
  TBTRVFields fields(nullptr);
  fields.Add("Id", btInteger);
  TBTRVIndexes indexes(nullptr);
  indexes.Add("K", 0, {}, "Id", 0, 0, false);
  // A forced size is returned as given, even 0. When the size is selected instead, only its form
  // is checked, a multiple of 512 and at least 512, so the test does not depend on which size
  // wins.
  EXPECT_EQ(CreatePageSize(fields, indexes, {}, true, 0), 0);
  EXPECT_EQ(CreatePageSize(fields, indexes, {}, true, 4096), 4096);
  const uint16_t selected = CreatePageSize(fields, indexes, {}, false, 4096);
  EXPECT_GE(selected, 512);
  EXPECT_EQ(selected % 512, 0);
}

TEST(CheckDesignFileFlags, Refusals) {
  struct Row {
    const char* Name;
    TBTIFileFlags Current, Value;
    bool Active;
    int Blobs, Indexes;
    const char* Message;  // nullptr: allowed
  };
  // VarRecs is refused only when it is being added without blob fields: in the last row it is
  // already in the current flags and may stay. That row also shows that having no index matters
  // only when FKeyOnly is requested.
  const Row rows[] = {
      {"Active", {}, {}, true, 0, 1, "Cannot set file flags on open dataset"},
      {"VarRecsByHand", {}, {VarRecs}, false, 0, 1, "Cannot set VarRecs flag maunally"},
      {"VarRecsWithBlobs", {}, {VarRecs}, false, 1, 1, nullptr},
      {"KeyOnlyTwoIndexes",
       {},
       {FKeyOnly},
       false,
       0,
       2,
       "Cannot set KeyOnly flag if number of indexes is not 1"},
      {"KeyOnlyOneIndex", {}, {FKeyOnly}, false, 0, 1, nullptr},
      {"OtherFlags", {VarRecs}, {VarRecs, DataCompression}, false, 0, 0, nullptr},
  };
  for (const Row& r : rows) {
    std::string message;
    try {
      CheckDesignFileFlags(r.Current, r.Value, r.Active, r.Blobs, r.Indexes);
    } catch (const Exception& e) {
      message = e.Message();
    }
    // The message stays empty when nothing was raised, so one comparison serves both allowed and
    // refused rows.
    EXPECT_EQ(message, r.Message ? r.Message : "") << r.Name;
  }
}

// The high byte is filled with 0x7F so that reading the count as a 16-bit number would give 0x7F03
// instead of 3.
TEST(FileSpec, StatGivesTheKeyCountInTheLowByte) {
  uint8_t bytes[file_spec::kSize] = {};
  bytes[file_spec::kKeyCount] = 3;
  bytes[file_spec::kKeyCount + 1] = 0x7F;
  EXPECT_EQ(TFileSpec::Read(bytes).KeyCount, 3);
  TKeySpec spec;
  spec.Flags = key_spec::kSegmentedFlag;
  EXPECT_TRUE(spec.Segmented());
}

}  // namespace
}  // namespace btrv
