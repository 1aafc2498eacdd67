// Key flags, file flags and the code-page conversion event shared by every engine call.
//
// The engine describes keys and files with 16-bit flag words. TBTIIndexFlags and
// TBTIFileFlags are sets whose member with ordinal n is bit n of that word, so a set and
// its word convert into each other bit for bit (Word() and FromWord()) and a set can be
// written into an engine buffer as it is.
//
// Key-flag word (TBTIIndexFlag, ordinal = bit number):
//   0 Duplicates        0x0001    8 BExtended         0x0100
//   1 Modifiable        0x0002    9 BNullAnySegment   0x0200
//   2 BBinary           0x0004   10 CaseInsensitive   0x0400
//   3 BNull             0x0008   11 ForNamedACS       0x0800
//   4 Segmented         0x0010   12 AutoIncrement     0x1000
//   5 BAlternate        0x0020   13 None2             0x2000
//   6 Descending        0x0040   14 KeyOnly           0x4000
//   7 RepeatDuplicates  0x0080   15 PendingKey        0x8000
//
// File-flag word (TBTIFileFlag, ordinal = bit number; bits 13 to 15 have no member):
//   0 VarRecs           0x0001    7 FFree_20          0x0080
//   1 BlankTrunc        0x0002    8 ReserveDuplicates 0x0100
//   2 PagePreAlloc      0x0004    9 IncSystemData     0x0200
//   3 DataCompression   0x0008   10 SpecifyKeyNums    0x0400
//   4 FKeyOnly          0x0010   11 UseVats           0x0800
//   5 BalancedIndex     0x0020   12 NoSysData         0x1000
//   6 FFree_10          0x0040
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <type_traits>

#include "engine/export.h"

BTRV_PUBLIC_BEGIN

namespace btrv::rtl {
class TObject;
}

namespace btrv {

// A set of the values of enumeration E stored in one word W (16 bits unless said
// otherwise): the member with ordinal n is bit n. Ordinals must fit the word. A plain
// value type; FromWord keeps every bit it is given, so a word read from the engine
// survives a round trip unchanged.
template <typename E, typename W = std::uint16_t>
class FlagSet {
  static_assert(std::is_enum_v<E> && std::is_unsigned_v<W>);

 public:
  using WordType = W;

  constexpr FlagSet() = default;
  constexpr FlagSet(std::initializer_list<E> Members) {
    for (E e : Members) word_ = static_cast<W>(word_ | Bit(e));
  }

  constexpr bool Contains(E e) const { return (word_ & Bit(e)) != 0; }
  constexpr bool Empty() const { return word_ == 0; }
  constexpr FlagSet& Include(E e) {
    word_ = static_cast<W>(word_ | Bit(e));
    return *this;
  }
  constexpr FlagSet& Exclude(E e) {
    word_ = static_cast<W>(word_ & ~Bit(e));
    return *this;
  }

  // Union, difference, intersection, and "every member of this is in Other".
  constexpr FlagSet operator+(FlagSet Other) const { return FromWord(word_ | Other.word_); }
  constexpr FlagSet operator-(FlagSet Other) const { return FromWord(word_ & ~Other.word_); }
  constexpr FlagSet operator*(FlagSet Other) const { return FromWord(word_ & Other.word_); }
  constexpr FlagSet& operator+=(FlagSet Other) { return *this = *this + Other; }
  constexpr FlagSet& operator-=(FlagSet Other) { return *this = *this - Other; }
  constexpr FlagSet& operator*=(FlagSet Other) { return *this = *this * Other; }
  constexpr bool operator<=(FlagSet Other) const { return (word_ & ~Other.word_) == 0; }
  constexpr bool operator==(const FlagSet&) const = default;

  // The word as the engine (or a record) stores it.
  constexpr W Word() const { return word_; }
  static constexpr FlagSet FromWord(std::uint64_t Word) {
    FlagSet s;
    s.word_ = static_cast<W>(Word);
    return s;
  }
  // The same as a 64-bit mask, the form in which sets of every width are exchanged.
  constexpr std::uint64_t Bits() const { return word_; }
  static constexpr FlagSet FromBits(std::uint64_t Bits) { return FromWord(Bits); }

 private:
  static constexpr W Bit(E e) { return static_cast<W>(W{1} << static_cast<unsigned>(e)); }
  W word_ = 0;
};

enum TBTIIndexFlag : std::uint8_t {
  Duplicates = 0,
  Modifiable = 1,
  BBinary = 2,
  BNull = 3,
  Segmented = 4,
  BAlternate = 5,
  Descending = 6,
  RepeatDuplicates = 7,
  BExtended = 8,
  BNullAnySegment = 9,
  CaseInsensitive = 10,
  ForNamedACS = 11,
  AutoIncrement = 12,
  None2 = 13,
  KeyOnly = 14,
  PendingKey = 15,
};
using TBTIIndexFlags = FlagSet<TBTIIndexFlag>;

enum TBTIFileFlag : std::uint8_t {
  VarRecs = 0,
  BlankTrunc = 1,
  PagePreAlloc = 2,
  DataCompression = 3,
  FKeyOnly = 4,
  BalancedIndex = 5,
  FFree_10 = 6,
  FFree_20 = 7,
  ReserveDuplicates = 8,
  IncSystemData = 9,
  SpecifyKeyNums = 10,
  UseVats = 11,
  NoSysData = 12,
};
using TBTIFileFlags = FlagSet<TBTIFileFlag>;

static_assert(sizeof(TBTIIndexFlags) == 2 && sizeof(TBTIFileFlags) == 2);

// Alternate collating sequence by number, and by name.
inline constexpr TBTIIndexFlags NumberedACS{BAlternate, CaseInsensitive};
inline constexpr TBTIIndexFlags NamedACS{BAlternate, CaseInsensitive, ForNamedACS};
// The key flags that belong to a whole index; every other key flag is per segment.
inline constexpr TBTIIndexFlags BTICommonFlags{Duplicates, Modifiable, BNull, RepeatDuplicates,
                                               BNullAnySegment};
inline constexpr TBTIFileFlags NoIncSysData{IncSystemData, NoSysData};
inline constexpr TBTIFileFlags FFREE_30{FFree_10, FFree_20};

// The key-flag word of Flags, zero-extended.
std::int32_t BTIIndexFlagsToInt(TBTIIndexFlags Flags);
// The set of the low 16 bits of Value; higher bits are dropped.
TBTIIndexFlags IntToBTIIndexFlags(std::int32_t Value);

// Converts S between the ANSI and the OEM code page (ToOEM: towards OEM) and returns
// the converted text. Sender is the object on whose behalf the text is converted.
using TConvertCPEvent =
    std::function<std::string(rtl::TObject* Sender, bool ToOEM, const std::string& S)>;

}  // namespace btrv

BTRV_PUBLIC_END
