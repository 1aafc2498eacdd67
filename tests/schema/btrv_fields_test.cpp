/*
 * Exercises a collection of record fields and the rules that bind a field's type, size, offset and
 * flags. Setting the type may replace the size and drop the true-null flag, so the order in which
 * properties are set matters. Adding a field places it right behind the previous one unless an
 * offset is given, and later changes do not move its neighbours. Copying, for one field or a whole
 * collection, has to carry these values over as they are instead of working them out again.
 */
#include "schema/btrv_fields.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/rtl/strings.h"
#include "tests/support/raised.h"

namespace btrv {
namespace {

using testing::MessageOf;

// The owner is declared before the collection that holds its address, so it is built first and
// destroyed last.
class FieldsTest : public ::testing::Test {
 protected:
  TComponent owner_{nullptr};
  TBTRVFields fields_{&owner_};
};

TEST_F(FieldsTest, NewItemIsEmptyTinyIntWithoutSize) {
  TBTRVField* f = fields_.Add();
  EXPECT_EQ(f->GetFieldName(), "");
  EXPECT_EQ(f->GetDataType(), btTinyInt);
  EXPECT_EQ(f->GetSize(), 0);
  EXPECT_EQ(f->GetOffset(), 0);
  EXPECT_EQ(f->GetOffsetBit(), 0);
  EXPECT_EQ(f->GetDecimals(), 0);
  EXPECT_TRUE(f->GetFlags().Empty());
  EXPECT_EQ(fields_.GetOwner(), &owner_);
}

// Text types and btBCD have no size of their own and keep the 20 bytes the field had. The other
// types overwrite it with their fixed size.
TEST_F(FieldsTest, DataTypeGivesFixedSizesAndLeavesUserSizes) {
  struct Case {
    TBTRVDataType type;
    std::uint16_t size;  // after a text field of size 20 takes the type
  };
  const Case cases[] = {
      {btTinyInt, 1},  {btSmallInt, 2}, {btInteger, 4},      {btWord, 2},      {btCardinal, 4},
      {btSingle, 4},   {btReal48, 6},   {btDouble, 8},       {btString, 20},   {btLString, 20},
      {btZString, 20}, {btDate, 4},     {btTime, 4},         {btTimeStamp, 8}, {btAutoInc, 4},
      {btCurrency, 8}, {btBit, 1},      {btBLOB, 8},         {btMemo, 8},      {btByte, 1},
      {btInt64, 8},    {btBCD, 20},     {btAutoIncSmall, 2}, {btSmallBool, 1}, {btLongBool, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    TBTRVField* f = fields_.Add("F", btString, 20);
    f->SetDataType(c.type);
    EXPECT_EQ(f->GetDataType(), c.type);
    EXPECT_EQ(f->GetSize(), c.size);
  }
}

// The earlier user size is not remembered: 20 survives the change between text types, becomes 8
// with btDouble, and stays 8 when the field turns back into text.
TEST_F(FieldsTest, TypeChangesKeepOrReplaceTheSize) {
  TBTRVField* f = fields_.Add("F", btString, 20);
  f->SetDataType(btLString);
  EXPECT_EQ(f->GetSize(), 20);
  f->SetDataType(btDouble);
  EXPECT_EQ(f->GetSize(), 8);
  f->SetDataType(btString);
  EXPECT_EQ(f->GetSize(), 8);
}

// Texts are cut to 255 and btBCD to 64, without an error, while zero is kept for a text. For a
// fixed-size type the given size has no effect, so btInteger with 2 still has 4.
TEST_F(FieldsTest, SizeIsClampedForTextsAndDecimalsAndIgnoredOtherwise) {
  struct Case {
    TBTRVDataType type;
    std::uint16_t given;
    std::uint16_t kept;
  };
  const Case cases[] = {
      {btString, 300, 255}, {btString, 255, 255},    {btString, 10, 10}, {btLString, 256, 255},
      {btZString, 0, 0},    {btZString, 65535, 255}, {btBCD, 100, 64},   {btBCD, 64, 64},
      {btBCD, 9, 9},        {btInteger, 2, 4},       {btDate, 100, 4},   {btBLOB, 1, 8},
      {btTinyInt, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << static_cast<int>(c.type) << " size " << c.given);
    EXPECT_EQ(fields_.Add("F", c.type, c.given)->GetSize(), c.kept);
  }
}

TEST_F(FieldsTest, TrueNullIsRefusedForAutoIncrementsAndBits) {
  struct Case {
    TBTRVDataType type;
    bool keeps_true_null;
  };
  const Case cases[] = {{btBit, false},   {btAutoInc, false}, {btAutoIncSmall, false},
                        {btString, true}, {btInteger, true},  {btDate, true},
                        {btBLOB, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    TBTRVField* f = fields_.Add("F", c.type, 10);
    // For a type that cannot hold a true null the request is dropped silently; nothing is raised.
    f->SetTrueNull(true);
    EXPECT_EQ(f->GetTrueNull(), c.keeps_true_null);
    // Through SetFlags the other flags stay whatever the type.
    f->SetFlags({ffRequired, ffTrueNull, ffReadOnly});
    EXPECT_EQ(f->GetFlags().Contains(ffTrueNull), c.keeps_true_null);
    EXPECT_TRUE(f->GetFlags().Contains(ffRequired));
    EXPECT_TRUE(f->GetFlags().Contains(ffReadOnly));
  }
}

// The flag is checked again on each type change here: btInteger keeps it, btAutoInc removes it and
// leaves ffRequired in place.
TEST_F(FieldsTest, TypeChangeToAutoIncClearsTrueNull) {
  TBTRVField* f = fields_.Add("F", btString, 10);
  f->SetFlags({ffTrueNull, ffRequired});
  f->SetDataType(btInteger);
  EXPECT_TRUE(f->GetTrueNull());
  f->SetDataType(btAutoInc);
  EXPECT_FALSE(f->GetTrueNull());
  EXPECT_TRUE(f->GetFlags().Contains(ffRequired));
  // Clearing a flag that is already gone must not disturb the others.
  f->SetTrueNull(false);
  EXPECT_EQ(f->GetFlags(), TBTRVFieldFlags{ffRequired});
}

// An automatic offset is the previous field's offset plus its size: A takes 0 to 3, B starts at 4
// with 10 bytes, so C starts at 14.
TEST_F(FieldsTest, AddLaysFieldsBackToBack) {
  EXPECT_EQ(fields_.Add("A", btInteger)->GetOffset(), 0);
  EXPECT_EQ(fields_.Add("B", btString, 10)->GetOffset(), 4);
  TBTRVField* c = fields_.Add("C", btDate);
  EXPECT_EQ(c->GetOffset(), 14);
  EXPECT_EQ(c->GetSize(), 4);
  EXPECT_EQ(fields_.GetItem(1)->GetSize(), 10);

  // An explicit offset replaces the automatic one, and the next field follows it.
  EXPECT_EQ(fields_.Add("D", btSmallInt, 0, 100)->GetOffset(), 100);
  // D sits at 100 and takes 2 bytes, which gives 102.
  EXPECT_EQ(fields_.Add()->GetOffset(), 102);

  // Resizing an earlier field moves nothing behind it.
  fields_.GetItem(1)->SetSize(50);
  EXPECT_EQ(fields_.GetItem(2)->GetOffset(), 14);
}

// Offsets are 16 bits wide: 65530 + 10 = 65540, and 65540 - 65536 = 4.
TEST_F(FieldsTest, AutomaticOffsetWrapsInSixteenBits) {
  fields_.Add("A", btString, 10, 65530);
  EXPECT_EQ(fields_.Add("B", btInteger)->GetOffset(), 4);
}

// Field names need not be unique; with duplicates, even an exact match on the second one yields
// the first.
TEST_F(FieldsTest, FieldByNameIgnoresCaseAndFindsTheFirst) {
  fields_.Add("NAME", btString, 10);
  fields_.Add("Name", btString, 20);
  EXPECT_EQ(fields_.FieldByName("name"), fields_.GetItem(0));
  EXPECT_EQ(fields_.FieldByName("NAME"), fields_.GetItem(0));
  // Letters beyond ASCII too (code page 1252: "ÉTÉ" and "été").
  fields_.Add("\xC9T\xC9", btDate);
  EXPECT_EQ(fields_.FieldByName("\xE9t\xE9"), fields_.GetItem(2));
  // A failed lookup raises instead of returning null, and the message repeats the name in the
  // spelling that was asked for.
  EXPECT_EQ(MessageOf([&] { fields_.FieldByName("nAmE2"); }), "Field nAmE2 doesn't exists");
  TBTRVFields empty(nullptr);
  EXPECT_EQ(MessageOf([&] { empty.FieldByName("id"); }), "Field id doesn't exists");
}

// An unnamed field shows its class name, so it still has a label.
TEST_F(FieldsTest, DisplayNameIsTheFieldNameOrTheItemDefault) {
  TBTRVField* f = fields_.Add();
  EXPECT_EQ(f->GetDisplayName(), "TBTRVField");
  f->SetFieldName("CUSTNO");
  EXPECT_EQ(f->GetDisplayName(), "CUSTNO");
}

// Fills a field with values that differ from a new item's in every property.
void FillBCD(TBTRVField* f) {
  f->SetFieldName("PRICE");
  // The type has to come before the size and the flags. On a new tiny integer SetSize(12) would be
  // ignored, and the size would stay 1.
  f->SetDataType(btBCD);
  f->SetSize(12);
  f->SetOffset(40);
  f->SetOffsetBit(4);
  f->SetDecimals(2);
  f->SetFlags({ffRequired, ffTrueNull});
}

void ExpectBCD(const TBTRVField* f) {
  EXPECT_EQ(f->GetFieldName(), "PRICE");
  EXPECT_EQ(f->GetDataType(), btBCD);
  EXPECT_EQ(f->GetSize(), 12);
  EXPECT_EQ(f->GetOffset(), 40);
  EXPECT_EQ(f->GetOffsetBit(), 4);
  EXPECT_EQ(f->GetDecimals(), 2);
  EXPECT_EQ(f->GetFlags(), (TBTRVFieldFlags{ffRequired, ffTrueNull}));
}

// Copies in both directions, pulled by the target with Assign and pushed by the source with
// AssignTo, must give the same result.
TEST_F(FieldsTest, ItemAssignCopiesEveryProperty) {
  TBTRVField* source = fields_.Add();
  FillBCD(source);
  TBTRVField* dest = fields_.Add("OLD", btInteger);
  dest->Assign(source);
  ExpectBCD(dest);

  TBTRVField* mirrored = fields_.Add();
  source->AssignTo(mirrored);
  ExpectBCD(mirrored);

  // A user size after a fixed-size type: the type comes first, so the size sticks.
  TBTRVField* text = fields_.Add("T", btString, 30);
  TBTRVField* copy = fields_.Add("C", btDate);
  copy->Assign(text);
  EXPECT_EQ(copy->GetSize(), 30);
}

// An object of an unrelated class is refused with both class names in the message, and the target
// keeps its values.
TEST_F(FieldsTest, ItemAssignFromAnotherClassRaisesTheAssignError) {
  TBTRVField* f = fields_.Add("KEEP", btInteger);
  TStringList other;
  EXPECT_EQ(MessageOf([&] { f->Assign(&other); }), "Cannot assign a TStringList to a TBTRVField");
  EXPECT_EQ(f->GetFieldName(), "KEEP");
}

TEST_F(FieldsTest, CollectionAssignKeepsTheSourceOffsets) {
  fields_.Add("A", btString, 10, 0);
  fields_.Add("B", btInteger, 0, 10);
  FillBCD(fields_.Add());
  // Offset 3 lies inside A and out of order. Automatic placement behind B would give 10 + 4 = 14,
  // so a copy that recomputed offsets would show up below.
  fields_.GetItem(2)->SetOffset(3);

  TBTRVFields copy(nullptr);
  copy.Add("STALE", btDouble);
  copy.Assign(&fields_);
  // Assign replaces the old content: STALE is gone and just the three source fields remain.
  ASSERT_EQ(copy.GetCount(), 3);
  EXPECT_EQ(copy.GetItem(0)->GetOffset(), 0);
  EXPECT_EQ(copy.GetItem(1)->GetOffset(), 10);
  EXPECT_EQ(copy.GetItem(2)->GetOffset(), 3);
  EXPECT_EQ(copy.GetItem(0)->GetFieldName(), "A");
  EXPECT_EQ(copy.GetItem(0)->GetSize(), 10);
  EXPECT_EQ(copy.GetItem(2)->GetDecimals(), 2);
  // The owner belongs to the target and is not taken from the source.
  EXPECT_EQ(copy.GetOwner(), nullptr);

  TBTRVFields mirrored(nullptr);
  fields_.AssignTo(&mirrored);
  ASSERT_EQ(mirrored.GetCount(), 3);
  EXPECT_EQ(mirrored.GetItem(2)->GetOffset(), 3);
}

// Self-assignment needs care because a copy that first empties the target would also empty its
// source.
TEST_F(FieldsTest, CollectionAssignedToItselfKeepsItsItems) {
  fields_.Add("A", btInteger);
  fields_.Add("B", btString, 5);
  fields_.Assign(&fields_);
  ASSERT_EQ(fields_.GetCount(), 2);
  EXPECT_EQ(fields_.GetItem(1)->GetFieldName(), "B");
}

}  // namespace
}  // namespace btrv
