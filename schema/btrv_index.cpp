/*
 * Holds the index definitions of a table: indexes made of segments, the list of ACS file names,
 * and the lookups by number and name. Flags are split in two: those in BTICommonFlags belong to
 * the index, and each segment takes them from its index while keeping its own remaining flags.
 * Index flags must therefore be set before segments are added or copied, an order that Assign, Add
 * and the property list follow. Names are checked for duplicates before they are stored, and a
 * number without a named index still gets a name from a separate map or from its own digits.
 */
#include "schema/btrv_index.h"

#include "platform/rtl/float_format.h"
#include "platform/rtl/properties.h"
#include "platform/rtl/text.h"
#include "schema/collection_assign.h"

namespace btrv {

using schema_detail::AssignCollection;
using schema_detail::AssignToSame;

namespace {

const PTypeInfo kIndexFlagsInfo = RegisterSetType<TBTIIndexFlags>(
    "TBTIIndexFlags",
    {"Duplicates", "Modifiable", "BBinary", "BNull", "Segmented", "BAlternate", "Descending",
     "RepeatDuplicates", "BExtended", "BNullAnySegment", "CaseInsensitive", "ForNamedACS",
     "AutoIncrement", "None2", "KeyOnly", "PendingKey"});

const PTypeInfo kFileFlagsInfo = RegisterSetType<TBTIFileFlags>(
    "TBTIFileFlags", {"VarRecs", "BlankTrunc", "PagePreAlloc", "DataCompression", "FKeyOnly",
                      "BalancedIndex", "FFree_10", "FFree_20", "ReserveDuplicates", "IncSystemData",
                      "SpecifyKeyNums", "UseVats", "NoSysData"});

const TRegisterClass<TACSItem, TCollectionItem> kRegisterACSItem(
    "TACSItem", [](TClassRegistrar<TACSItem>& c) {
      c.Property("FileName", &TACSItem::GetFileName, &TACSItem::SetFileName);
    });
const TRegisterClass<TACS, TCollection> kRegisterACS("TACS");

const TRegisterClass<TBTRVSegment, TCollectionItem> kRegisterSegment(
    "TBTRVSegment", [](TClassRegistrar<TBTRVSegment>& c) {
      c.Property("Field", &TBTRVSegment::GetField, &TBTRVSegment::SetField);
      c.Property("Flags", &TBTRVSegment::GetFlags, &TBTRVSegment::SetFlags);
      c.Property("NullValue", &TBTRVSegment::GetNullValue, &TBTRVSegment::SetNullValue);
      c.Property("AutoIncrement", &TBTRVSegment::GetAutoIncrement, &TBTRVSegment::SetAutoIncrement)
          .Default(false);
    });
const TRegisterClass<TBTRVSegments, TCollection> kRegisterSegments("TBTRVSegments");

const TRegisterClass<TBTRVIndex, TCollectionItem> kRegisterIndex(
    "TBTRVIndex", [](TClassRegistrar<TBTRVIndex>& c) {
      // Shown, not stored (it has no setter); the segment Add with a field rebuilds it.
      c.Property("Fields", &TBTRVIndex::GetFields).Stored(false);
      // IndexFlags has to stay ahead of Segments: a segment's SetFlags reads the index's flags, so
      // with the reverse order loaded segments would pick up the flags the index had before.
      c.Property("IndexFlags", &TBTRVIndex::GetIndexFlags, &TBTRVIndex::SetIndexFlags);
      c.Property("Name", &TBTRVIndex::GetName, &TBTRVIndex::SetName);
      // There is no setter because the index creates its segment collection in the constructor and
      // keeps it; contents are filled in place.
      c.Property("Segments", &TBTRVIndex::GetSegments);
      c.Property("ACS", &TBTRVIndex::GetACS, &TBTRVIndex::SetACS);
      c.Property("Number", &TBTRVIndex::GetNumber, &TBTRVIndex::SetNumber);
    });
const TRegisterClass<TBTRVIndexes, TCollection> kRegisterIndexes("TBTRVIndexes");

// The index-wide part of Flags; raises when it holds both kinds of null key.
TBTIIndexFlags IndexWideFlags(TBTIIndexFlags Flags) {
  // The null-key conflict is looked for only among the index-wide flags, and the segment's own
  // flags are cut off here.
  const TBTIIndexFlags common = Flags * BTICommonFlags;
  if (common.Contains(BNull) && common.Contains(BNullAnySegment)) {
    throw Exception("SetIndexFlags");
  }
  return common;
}

}  // namespace

// ---- TACSItem, TACS -----------------------------------------------------------------

void TACSItem::Assign(TPersistent* Source) {
  if (auto* source = dynamic_cast<TACSItem*>(Source)) {
    file_name_ = source->GetFileName();
  } else {
    TCollectionItem::Assign(Source);
  }
}

void TACSItem::AssignTo(TPersistent* Dest) {
  AssignToSame<TACSItem, TCollectionItem>(*this, Dest);
}

TACS::TACS(TComponent* AOwner)
    : TCollection(TCollectionItemClass::Of<TACSItem>()), owner_(AOwner) {}

void TACS::Assign(TPersistent* Source) {
  AssignCollection<TACS, TCollection>(*this, Source);
}
void TACS::AssignTo(TPersistent* Dest) {
  AssignToSame<TACS, TCollection>(*this, Dest);
}
TPersistent* TACS::GetOwner() const {
  return owner_;
}

TACSItem* TACS::GetItem(int Index) const {
  return static_cast<TACSItem*>(TCollection::GetItem(Index));
}

// ---- TBTRVSegment, TBTRVSegments ----------------------------------------------------

TBTRVIndex* TBTRVSegment::GetOwnerIndex() const {
  // The result is null when the segment is in no collection, in one of another class, or in one
  // made without an index.
  auto* segments = dynamic_cast<TBTRVSegments*>(GetCollection());
  return segments != nullptr ? segments->GetIndex() : nullptr;
}

void TBTRVSegment::SetFlags(TBTIIndexFlags Value) {
  const TBTRVIndex* index = GetOwnerIndex();
  // The index-wide flags in Value are discarded and replaced by those of the index, so a segment
  // can neither set nor clear one by itself. They are copied now: a later SetIndexFlags on the
  // index does not rewrite segments that already exist. Without an index the segment gets none of
  // them.
  flags_ =
      (Value - BTICommonFlags) + (index != nullptr ? index->GetIndexFlags() : TBTIIndexFlags{});
}

void TBTRVSegment::Assign(TPersistent* Source) {
  auto* source = dynamic_cast<TBTRVSegment*>(Source);
  if (source == nullptr) {
    TCollectionItem::Assign(Source);
    return;
  }
  field_ = source->GetField();
  // Going through SetFlags gives the copy the index-wide flags of its new index, not those of the
  // source's index.
  SetFlags(source->GetFlags());
  null_value_ = source->GetNullValue();
  auto_increment_ = source->GetAutoIncrement();
}

void TBTRVSegment::AssignTo(TPersistent* Dest) {
  AssignToSame<TBTRVSegment, TCollectionItem>(*this, Dest);
}

std::string TBTRVSegment::GetDisplayName() const {
  return field_.empty() ? TCollectionItem::GetDisplayName() : field_;
}

TBTRVSegments::TBTRVSegments(TBTRVIndex* AIndex)
    : TCollection(TCollectionItemClass::Of<TBTRVSegment>()), index_(AIndex) {}

void TBTRVSegments::Assign(TPersistent* Source) {
  AssignCollection<TBTRVSegments, TCollection>(*this, Source);
}
void TBTRVSegments::AssignTo(TPersistent* Dest) {
  AssignToSame<TBTRVSegments, TCollection>(*this, Dest);
}
TPersistent* TBTRVSegments::GetOwner() const {
  return index_;
}


TBTRVSegment* TBTRVSegments::Add() {
  return static_cast<TBTRVSegment*>(TCollection::Add());
}

TBTRVSegment* TBTRVSegments::Add(const std::string& Field, TBTIIndexFlags Flags,
                                 std::uint8_t NullValue, bool AutoIncrement) {
  TBTRVSegment* segment = Add();
  segment->SetField(Field);
  segment->SetFlags(Flags);
  segment->SetNullValue(NullValue);
  segment->SetAutoIncrement(AutoIncrement);
  // The index's field list is rebuilt from all segments, so adding "B" after "A" gives "A;B". The
  // plain Add() leaves the list alone.
  if (index_ != nullptr) {
    std::string fields;
    for (int i = 0; i < GetCount(); ++i) {
      if (i > 0) fields += ';';
      fields += GetItem(i)->GetField();
    }
    index_->fields_ = fields;
  }
  return segment;
}

// ---- TBTRVIndex ---------------------------------------------------------------------

TBTRVIndex::TBTRVIndex(TCollection* Collection)
    : TCollectionItem(Collection), segments_(std::make_unique<TBTRVSegments>(this)) {}

TBTRVIndex::~TBTRVIndex() = default;

void TBTRVIndex::SetIndexFlags(TBTIIndexFlags Value) {
  // When the flags conflict, the exception leaves the previous ones in place.
  index_flags_ = IndexWideFlags(Value);
}

void TBTRVIndex::CheckName(const std::string& Value) const {
  // Unnamed indexes may be repeated, and an index outside a collection has nothing to clash with.
  if (Value.empty()) return;
  const TCollection* indexes = GetCollection();
  if (indexes == nullptr) return;
  for (int i = 0; i < indexes->GetCount(); ++i) {
    // The cast is valid only in a collection whose items are all TBTRVIndex, as TBTRVIndexes
    // creates them.
    auto* other = static_cast<const TBTRVIndex*>(indexes->GetItem(i));
    // An index may be given its own name again. The comparison is exact, so "Main" and "MAIN" can
    // stand side by side.
    if (other != this && other->GetName() == Value) {
      throw Exception("Index with name " + Value + " already exists.");
    }
  }
}

void TBTRVIndex::SetName(const std::string& Value) {
  CheckName(Value);
  name_ = Value;
}

void TBTRVIndex::Assign(TPersistent* Source) {
  auto* source = dynamic_cast<TBTRVIndex*>(Source);
  if (source == nullptr) {
    TCollectionItem::Assign(Source);
    return;
  }
  if (source == this) return;
  // Checked before the first change, so a name clash leaves this index as it was. It also means
  // that a named index cannot be copied onto another one in the same collection.
  CheckName(source->GetName());
  fields_ = source->GetFields();
  // The flags must be in place before the segments are copied below, because each copied segment
  // reads them from this index.
  SetIndexFlags(source->GetIndexFlags());
  SetName(source->GetName());
  acs_ = source->GetACS();
  number_ = source->GetNumber();
  // The segments are copied into this index's own collection; the two indexes share none.
  segments_->Assign(source->GetSegments());
}

void TBTRVIndex::AssignTo(TPersistent* Dest) {
  AssignToSame<TBTRVIndex, TCollectionItem>(*this, Dest);
}

std::string TBTRVIndex::GetDisplayName() const {
  return name_.empty() ? TCollectionItem::GetDisplayName() : name_;
}

// ---- TBTRVIndexes -------------------------------------------------------------------

TBTRVIndexes::TBTRVIndexes(TComponent* AOwner)
    : TCollection(TCollectionItemClass::Of<TBTRVIndex>()),
      owner_(AOwner),
      name_map_(std::make_unique<TStringList>()) {}

TBTRVIndexes::~TBTRVIndexes() = default;

void TBTRVIndexes::Assign(TPersistent* Source) {
  AssignCollection<TBTRVIndexes, TCollection>(*this, Source);
}
void TBTRVIndexes::AssignTo(TPersistent* Dest) {
  AssignToSame<TBTRVIndexes, TCollection>(*this, Dest);
}
TPersistent* TBTRVIndexes::GetOwner() const {
  return owner_;
}


// Numbers are not checked for duplicates; the first index in collection order wins.
TBTRVIndex* TBTRVIndexes::FindNumber(std::int32_t Number) const {
  for (int i = 0; i < GetCount(); ++i) {
    if (GetItem(i)->GetNumber() == Number) return GetItem(i);
  }
  return nullptr;
}

// Compares as exactly as CheckName does, which Add depends on. An empty Name finds the first
// unnamed index.
TBTRVIndex* TBTRVIndexes::FindExactName(const std::string& Name) const {
  for (int i = 0; i < GetCount(); ++i) {
    if (GetItem(i)->GetName() == Name) return GetItem(i);
  }
  return nullptr;
}

TBTRVIndex* TBTRVIndexes::Add(const std::string& Name, std::int32_t Number, TBTIIndexFlags Flags,
                              const std::string& AField, std::uint8_t NullValue, std::uint8_t ACS,
                              bool AutoIncrement) {
  if (AField.empty()) throw Exception("AField is empty string");
  // Refused before an index is created or changed.
  const TBTIIndexFlags index_flags = IndexWideFlags(Flags);
  // A known name extends that index by one segment: calls for "ByName" with the fields "Last" and
  // then "First" leave one index with the field list "Last;First". Its number, flags and ACS are
  // those of the latest call.
  TBTRVIndex* index = FindExactName(Name);
  if (index == nullptr) index = Add();
  // This cannot raise a name clash, because the lookup above found either this index or none with
  // the name.
  index->SetName(Name);
  index->SetNumber(Number);
  index->SetIndexFlags(index_flags);
  index->SetACS(ACS);
  // The full Flags can be passed on, since the segment strips the index-wide ones and takes them
  // from the index set up just above.
  index->GetSegments()->Add(AField, Flags, NullValue, AutoIncrement);
  return index;
}

// The index's own name comes first, then the name stored in the map, then the number as text, so
// number 3 with neither gives "3" and the result is not empty.
std::string TBTRVIndexes::GetIndexName(std::int32_t Number) const {
  if (const TBTRVIndex* index = FindNumber(Number); index != nullptr && !index->GetName().empty()) {
    return index->GetName();
  }
  const std::string key = IntToStr(Number);
  std::string mapped = name_map_->GetValues(key);
  return mapped.empty() ? key : mapped;
}

void TBTRVIndexes::SetIndexName(std::int32_t Number, const std::string& Name) {
  // The index is renamed first, so a name clash raises before the map is touched. The map is
  // written even when no index has the number, which lets GetIndexName answer for it.
  if (TBTRVIndex* index = FindNumber(Number)) index->SetName(Name);
  name_map_->SetValues(IntToStr(Number), Name);
}

// Unlike FindExactName this ignores letter case and raises when nothing matches, so the result
// needs no null check. Where names differ only in case, the first one is returned.
TBTRVIndex* TBTRVIndexes::IndexByName(const std::string& Name) const {
  for (int i = 0; i < GetCount(); ++i) {
    if (AnsiSameText(GetItem(i)->GetName(), Name)) return GetItem(i);
  }
  throw Exception("Can't find index with name " + Name + ".");
}

int TBTRVIndexes::NumberOfSegments() const {
  int total = 0;
  // Indexes with 2 and 1 segments give 3; an index without segments adds nothing.
  for (int i = 0; i < GetCount(); ++i) total += GetItem(i)->GetSegments()->GetCount();
  return total;
}

}  // namespace btrv
