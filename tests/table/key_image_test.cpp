// Key images: every segment type in its stored form, partial keys with both fill bytes,
// the conversions of open-array values by their tag, and the types a key cannot hold.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/rtl/date_time.h"
#include "tests/table/table_fixture.h"

namespace btrv::testing {
namespace {

using Bytes = std::vector<uint8_t>;

// The image FillKeyBuffer builds for Values on a one-index table over Fields.
TBTRVTable::KeyImage ImageOf(const std::vector<FieldSpec>& Fields,
                             const std::vector<std::string>& KeyFields,
                             const ArrayOfConst& Values, uint8_t Fill) {
  // The key layout comes from the definitions alone: this helper never opens the table, so the
  // file name is a placeholder and no data file is needed. The index must be selected by name
  // before FillKeyBuffer runs.
  auto table = MakeTable("unused", Fields, {{"K", 0, {}, KeyFields}});
  table->SetIndexName("K");
  // The image starts as all zeros, so 0xFF bytes found after the last segment can only have come
  // from FillKeyBuffer, which fills the whole image and not just the key's own length.
  TBTRVTable::KeyImage image{};
  table->FillKeyBuffer(image.data(), Values, Fill);
  return image;
}

// Count must not exceed the image size, as nothing checks it here.
Bytes Head(const TBTRVTable::KeyImage& Image, size_t Count) {
  return Bytes(Image.begin(), Image.begin() + Count);
}

// The length of Expected marks where the checked bytes end and where pure fill must begin, so a
// case has to list the full width of its segment, including bytes that stay at the fill value.
struct SegmentCase {
  const char* Name;
  FieldSpec Field;
  TVarRec Value;
  Bytes Expected;
};

class SegmentEncoding : public ::testing::TestWithParam<SegmentCase> {};

TEST_P(SegmentEncoding, WritesTheStoredForm) {
  const SegmentCase& c = GetParam();
  // With 0xFF as fill, a zero in Expected proves that the byte was really written, as with the
  // zero padding of a ZString.
  TBTRVTable::KeyImage image = ImageOf({c.Field}, {c.Field.Name}, {c.Value}, 0xFF);
  EXPECT_EQ(Head(image, c.Expected.size()), c.Expected);
  // Nothing beyond the segment is touched.
  for (size_t i = c.Expected.size(); i < image.size(); ++i) ASSERT_EQ(image[i], 0xFF) << i;
}

// Stored as day, month, then the year low byte first: 2001 is 0x07D1, which gives 05 03 D1 07.
const TDateTime kMarch5 = EncodeDate(2001, 3, 5);
// Stored from the smallest unit up: 250 ms become 25 hundredths (0x19), then 30 seconds, 45
// minutes and 13 hours.
const TDateTime kAfternoon = EncodeTime(13, 45, 30, 250);

// Numbers are stored low byte first and cut to the field: 300 is 0x012C, so a one-byte field keeps
// 0x2C. Currency counts ten-thousandths, so raw 15000 (0x3A98) is 1.5. The BCD packs the digits
// 12345 against a closing sign nibble D, with zeros in front. An LString spends one byte of its
// size on the length, so size 3 holds two characters. Case names become test names, so they must
// be unique and use only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    EveryType, SegmentEncoding,
    ::testing::Values(
        SegmentCase{"TinyIntLowByte", {"F", btTinyInt}, 300, {0x2C}},
        SegmentCase{"ByteFromText", {"F", btByte}, "255", {0xFF}},
        SegmentCase{"SmallIntNegative", {"F", btSmallInt}, -2, {0xFE, 0xFF}},
        SegmentCase{"Word", {"F", btWord}, 0x1234, {0x34, 0x12}},
        SegmentCase{"AutoIncSmall", {"F", btAutoIncSmall}, 7, {0x07, 0x00}},
        SegmentCase{"IntegerNegative", {"F", btInteger}, -1, {0xFF, 0xFF, 0xFF, 0xFF}},
        SegmentCase{"IntegerFromText", {"F", btInteger}, "42", {0x2A, 0, 0, 0}},
        SegmentCase{"IntegerFromFloat", {"F", btInteger}, 3.0, {0x03, 0, 0, 0}},
        SegmentCase{"IntegerFromBadText", {"F", btInteger}, "x1", {0, 0, 0, 0}},
        SegmentCase{"CardinalFromInt64", {"F", btCardinal}, int64_t{4000000000},
                    {0x00, 0x28, 0x6B, 0xEE}},
        SegmentCase{"AutoInc", {"F", btAutoInc}, 0x01020304, {0x04, 0x03, 0x02, 0x01}},
        SegmentCase{"Int64", {"F", btInt64}, int64_t{-2},
                    {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        SegmentCase{"Single", {"F", btSingle}, 1.5, {0x00, 0x00, 0xC0, 0x3F}},
        SegmentCase{"DoubleFromText", {"F", btDouble}, "1.5", {0, 0, 0, 0, 0, 0, 0xF8, 0x3F}},
        SegmentCase{"Currency", {"F", btCurrency}, Currency::FromRaw(15000),
                    {0x98, 0x3A, 0, 0, 0, 0, 0, 0}},
        SegmentCase{"BCD", {"F", btBCD, 4, -1, {}, 2}, -123.45, {0x00, 0x12, 0x34, 0x5D}},
        SegmentCase{"StringPadded", {"F", btString, 5}, "AB", {0x41, 0x42, 0x20, 0x20, 0x20}},
        SegmentCase{"StringCut", {"F", btString, 5}, "ABCDEFG", {0x41, 0x42, 0x43, 0x44, 0x45}},
        SegmentCase{"StringFromInteger", {"F", btString, 3}, 42, {0x34, 0x32, 0x20}},
        SegmentCase{"StringFromChar", {"F", btString, 2}, 'Z', {0x5A, 0x20}},
        SegmentCase{"ZString", {"F", btZString, 5}, "AB", {0x41, 0x42, 0x00, 0x00, 0x00}},
        SegmentCase{"LStringKeepsFill", {"F", btLString, 5}, "AB", {0x02, 0x41, 0x42, 0xFF, 0xFF}},
        SegmentCase{"LStringCut", {"F", btLString, 3}, "ABCD", {0x02, 0x41, 0x42}},
        SegmentCase{"Date", {"F", btDate}, kMarch5, {0x05, 0x03, 0xD1, 0x07}},
        SegmentCase{"Time", {"F", btTime}, kAfternoon, {0x19, 0x1E, 0x2D, 0x0D}},
        SegmentCase{"SmallBool", {"F", btSmallBool}, true, {0xFF}},
        SegmentCase{"LongBoolFalse", {"F", btLongBool}, false, {0x00, 0x00}},
        SegmentCase{"VariantTag", {"F", btWord}, Variant(int32_t{513}), {0x01, 0x02}}),
    [](const ::testing::TestParamInfo<SegmentCase>& Info) { return Info.param.Name; });

TEST(KeyImage, TimeStampIsTheStoredCount) {
  // 1 January 0001, 02:00 is the stored count 0; one second later it is 10^7. (Before
  // 1899 the time of day is a negative fraction.)
  TDateTime origin = EncodeDate(1, 1, 1) - EncodeTime(2, 0, 1, 0);
  // 10^7 is 0x989680, held low byte first in an eight-byte count.
  TBTRVTable::KeyImage image = ImageOf({{"F", btTimeStamp}}, {"F"}, {origin}, 0);
  EXPECT_EQ(Head(image, 8), (Bytes{0x80, 0x96, 0x98, 0x00, 0, 0, 0, 0}));
}

// The fill byte decides where a partial key sorts: 0x00 puts it before the keys that share its
// leading values, 0xFF after them. Both are tried because searches use both.
TEST(KeyImage, PartialKeysKeepTheFillByte) {
  const std::vector<FieldSpec> fields = {{"A", btInteger}, {"B", btString, 3}};
  for (uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}}) {
    TBTRVTable::KeyImage image = ImageOf(fields, {"A", "B"}, {5}, fill);
    // A takes four bytes and B three. B has no value, so it holds the fill and not the blanks that
    // pad a short string.
    EXPECT_EQ(Head(image, 7), (Bytes{0x05, 0, 0, 0, fill, fill, fill}));
    for (size_t i = 7; i < image.size(); ++i) ASSERT_EQ(image[i], fill);
  }
}

TEST(KeyImage, ExtraValuesAreIgnoredAndNoValuesGiveOnlyFill) {
  const std::vector<FieldSpec> fields = {{"A", btSmallInt}, {"B", btSmallInt}};
  // Values pair with segments by position. Two small integers end at byte 4, so fill in the next
  // two bytes shows that 3 and 4 were dropped.
  TBTRVTable::KeyImage all = ImageOf(fields, {"A", "B"}, {1, 2, 3, 4}, 0xFF);
  EXPECT_EQ(Head(all, 6), (Bytes{1, 0, 2, 0, 0xFF, 0xFF}));
  TBTRVTable::KeyImage none = ImageOf(fields, {"A", "B"}, {}, 0x00);
  EXPECT_EQ(none, TBTRVTable::KeyImage{});
}

TEST(KeyImage, RefusesTypesAKeyCannotHold) {
  // The literal is split because a hex escape runs on through every hex digit: without the break,
  // the "e" would be read as part of \xA1.
  const char* prefix = "FillKeyBuffer na tipu polja, ki \xC5\xA1" "e ni podprt. Tip polja: ";
  // Ordinal is the number expected at the end of the message, written out by hand so that a
  // reordered enumeration makes the test fail.
  struct Case {
    TBTRVDataType Type;
    uint16_t Size;
    int Ordinal;
  };
  for (Case c : {Case{btReal48, 0, 6}, Case{btBit, 0, 16}, Case{btBLOB, 8, 17},
                 Case{btMemo, 8, 18}}) {
    // The segment before the refused one stays written.
    TBTRVTable::KeyImage image{};
    // A supported field comes first, so the refusal happens partway through the key.
    auto table = MakeTable("unused", {{"A", btSmallInt}, {"F", c.Type, c.Size}},
                           {{"K", 0, {}, {"A", "F"}}});
    table->SetIndexName("K");
    // The image is declared outside the lambda and passed in directly, since ImageOf would lose
    // its bytes when the call throws.
    EXPECT_EQ(MessageOf([&] { table->FillKeyBuffer(image.data(), {9, 1}, 0); }),
              prefix + std::to_string(c.Ordinal));
    EXPECT_EQ(Head(image, 2), (Bytes{9, 0}));
  }
}

}  // namespace
}  // namespace btrv::testing
