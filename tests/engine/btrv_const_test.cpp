/*
 * Checks that the flag enumerations, and the sets built from them, turn into the exact 16-bit
 * words exchanged with the engine. Single flags come first, bit by bit, then whole words, the
 * named combinations and the set operators, which all rest on those bit positions. The tests share
 * no state and can run in any order.
 */
#include "engine/btrv_const.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace btrv {
namespace {

struct IndexFlagBit {
  TBTIIndexFlag flag;
  std::uint16_t word;
};

TEST(IndexFlags, EachMemberIsItsBitOfTheEngineWord) {
  const IndexFlagBit cases[] = {
      {Duplicates, 0x0001},      {Modifiable, 0x0002},
      {BBinary, 0x0004},         {BNull, 0x0008},
      {Segmented, 0x0010},       {BAlternate, 0x0020},
      {Descending, 0x0040},      {RepeatDuplicates, 0x0080},
      {BExtended, 0x0100},       {BNullAnySegment, 0x0200},
      {CaseInsensitive, 0x0400}, {ForNamedACS, 0x0800},
      {AutoIncrement, 0x1000},   {None2, 0x2000},
      {KeyOnly, 0x4000},         {PendingKey, 0x8000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.flag));
    // Both directions are compared with a fixed word, because a plain round trip would still pass
    // if two members had swapped bits.
    EXPECT_EQ(BTIIndexFlagsToInt(TBTIIndexFlags{c.flag}), c.word);
    EXPECT_EQ(IntToBTIIndexFlags(c.word), TBTIIndexFlags{c.flag});
  }
}

TEST(IndexFlags, ConversionKeepsLowSixteenBitsZeroExtended) {
  const TBTIIndexFlags dup_seg{Duplicates, Segmented};
  EXPECT_EQ(BTIIndexFlagsToInt(dup_seg), 0x0011);
  // Bit 16 lies above the word and is dropped: 0x00010011 is read as 0x0011, which is bit 0
  // (Duplicates) and bit 4 (Segmented).
  EXPECT_EQ(IntToBTIIndexFlags(0x00010011), dup_seg);
  EXPECT_EQ(IntToBTIIndexFlags(0), TBTIIndexFlags{});

  // All sixteen members: the word is 0xFFFF, never a negative number.
  const TBTIIndexFlags all = IntToBTIIndexFlags(-1);
  EXPECT_TRUE(all.Contains(Duplicates));
  EXPECT_TRUE(all.Contains(PendingKey));
  EXPECT_EQ(BTIIndexFlagsToInt(all), 0xFFFF);
}

TEST(FileFlags, EachMemberIsItsBitOfTheEngineWord) {
  const TBTIFileFlag flags[] = {VarRecs,           BlankTrunc,    PagePreAlloc,   DataCompression,
                                FKeyOnly,          BalancedIndex, FFree_10,       FFree_20,
                                ReserveDuplicates, IncSystemData, SpecifyKeyNums, UseVats,
                                NoSysData};
  std::uint16_t expected = 0x0001;
  // The order of the list is part of the test: the expected word doubles at each step, so the
  // thirteenth flag, NoSysData, must be 0x1000.
  for (TBTIFileFlag f : flags) {
    SCOPED_TRACE(static_cast<int>(f));
    EXPECT_EQ(TBTIFileFlags{f}.Word(), expected);
    expected = static_cast<std::uint16_t>(expected << 1);
  }
}

TEST(NamedCombinations, HaveTheirEngineWords) {
  EXPECT_EQ(NumberedACS.Word(), 0x0420);
  EXPECT_EQ(NamedACS.Word(), 0x0C20);
  EXPECT_EQ(BTICommonFlags.Word(), 0x028B);
  EXPECT_EQ(NoIncSysData.Word(), 0x1200);
  EXPECT_EQ(FFREE_30.Word(), 0x00C0);
  EXPECT_EQ(BTICommonFlags,
            (TBTIIndexFlags{Duplicates, Modifiable, BNull, RepeatDuplicates, BNullAnySegment}));
}

TEST(FlagSet, BehavesAsASetOfItsMembers) {
  TBTIIndexFlags s;
  EXPECT_TRUE(s.Empty());
  // Including a member twice leaves its bit set, and excluding an absent one, as Modifiable below,
  // changes nothing.
  s.Include(Segmented).Include(Duplicates).Include(Segmented);
  EXPECT_EQ(s.Word(), 0x0011);
  EXPECT_TRUE(s.Contains(Segmented));
  EXPECT_FALSE(s.Contains(Modifiable));
  s.Exclude(Segmented).Exclude(Modifiable);
  EXPECT_EQ(s, TBTIIndexFlags{Duplicates});
  EXPECT_NE(s, TBTIIndexFlags{});

  // f is 0x0053 and BTICommonFlags is 0x028B, so the intersection is 0x0003 and the difference
  // 0x0050.
  const TBTIIndexFlags f{Duplicates, Segmented, Modifiable, Descending};
  EXPECT_EQ(f * BTICommonFlags, (TBTIIndexFlags{Duplicates, Modifiable}));
  EXPECT_EQ(f - BTICommonFlags, (TBTIIndexFlags{Segmented, Descending}));
  EXPECT_EQ((f - BTICommonFlags) + (f * BTICommonFlags), f);
  EXPECT_TRUE(TBTIIndexFlags{Duplicates} <= f);
  EXPECT_FALSE(f <= BTICommonFlags);

  TBTIIndexFlags g = f;
  g -= TBTIIndexFlags{Descending};
  g += TBTIIndexFlags{PendingKey};
  // g goes from 0x0053 to 0x0013, then 0x8013, and masking with 0x8009 leaves 0x8001.
  g *= TBTIIndexFlags{PendingKey, Duplicates, BNull};
  EXPECT_EQ(g, (TBTIIndexFlags{PendingKey, Duplicates}));
}

}  // namespace
}  // namespace btrv
