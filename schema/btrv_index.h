// Index definitions: a file's indexes, their key segments, and the alternate collating
// sequences they use.
//
// A table owns one TBTRVIndexes (its IndexDefs) and one TACS. Each TBTRVIndex has a
// name (unique in its collection, compared exactly), the engine's key number, the
// index-wide key flags, an alternate collating sequence number (a position in the
// table's TACS) and its own TBTRVSegments, one TBTRVSegment per key segment naming a
// field of the table's BTRVFields.
//
// Flags. The five flags of BTICommonFlags (Duplicates, Modifiable, BNull,
// RepeatDuplicates, BNullAnySegment) belong to the index: IndexFlags keeps only those,
// and never BNull together with BNullAnySegment. Every other key flag is per segment.
// A segment's Flags hold its own flags together with the IndexFlags its index had when
// the segment's flags were last set, which is the word written into the engine's
// key description; changing IndexFlags later leaves existing segments alone.
//
// Names. TBTRVIndexes also keeps a name map, key number -> index name, that outlives
// its items (Clear keeps it, Assign does not copy it, it is not streamed): a table that
// rebuilds its indexes from the engine's statistics names each key by GetIndexName,
// which finds the names recorded earlier by SetIndexName. An empty name is no name: it
// is never taken as clashing with another index's.
//
// Segment field names are not checked against the field definitions here; a name that
// no field bears fails later, in TBTRVFields::FieldByName.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/export.h"
#include "engine/btrv_const.h"
#include "platform/rtl/classes.h"
#include "platform/rtl/strings.h"

BTRV_PUBLIC_BEGIN

namespace btrv {

class TBTRVIndex;

// ---- Alternate collating sequences ------------------------------------------------

// One alternate collating sequence: the path of a file in the engine's format.
class TACSItem : public TCollectionItem {
 public:
  explicit TACSItem(TCollection* Collection) : TCollectionItem(Collection) {}

  std::string ClassName() const override { return "TACSItem"; }

  // From another TACSItem: FileName. Other sources: inherited.
  void Assign(TPersistent* Source) override;
  // Into a TACSItem: Dest->Assign(this). Otherwise inherited.
  void AssignTo(TPersistent* Dest) override;

  const std::string& GetFileName() const { return file_name_; }
  void SetFileName(const std::string& Value) { file_name_ = Value; }

 private:
  std::string file_name_;
};

// A table's alternate collating sequences; position n is sequence number n. Owns its
// items; GetOwner returns the owning component.
class TACS : public TCollection {
 public:
  explicit TACS(TComponent* AOwner);

  std::string ClassName() const override { return "TACS"; }

  // From another TACS: clear, then a copy of each item in order (itself: no change).
  void Assign(TPersistent* Source) override;
  void AssignTo(TPersistent* Dest) override;
  TPersistent* GetOwner() const override;

  TACSItem* GetItem(int Index) const;
  void SetItem(int Index, TACSItem* Value) { TCollection::SetItem(Index, Value); }
  TACSItem* Add() { return static_cast<TACSItem*>(TCollection::Add()); }

 private:
  TComponent* owner_;
};

// ---- Segments -----------------------------------------------------------------------

// One key segment. Owned by its TBTRVSegments.
class TBTRVSegment : public TCollectionItem {
 public:
  explicit TBTRVSegment(TCollection* Collection) : TCollectionItem(Collection) {}

  std::string ClassName() const override { return "TBTRVSegment"; }

  // From another TBTRVSegment: Field, Flags (through SetFlags, so this segment's own
  // index contributes its IndexFlags), NullValue, AutoIncrement. Other sources:
  // inherited.
  void Assign(TPersistent* Source) override;
  void AssignTo(TPersistent* Dest) override;
  // Field, or the inherited display name when it is empty.
  std::string GetDisplayName() const override;

  // The name of the field the segment covers.
  const std::string& GetField() const { return field_; }
  void SetField(const std::string& Value) { field_ = Value; }

  TBTIIndexFlags GetFlags() const { return flags_; }
  // Stores (Value - BTICommonFlags) + the owning index's current IndexFlags (none for a
  // segment outside an index).
  void SetFlags(TBTIIndexFlags Value);

  // The null (exclusion) value of the segment.
  std::uint8_t GetNullValue() const { return null_value_; }
  void SetNullValue(std::uint8_t Value) { null_value_ = Value; }

  // Marks a segment over an auto-increment key; kept and copied only.
  bool GetAutoIncrement() const { return auto_increment_; }
  void SetAutoIncrement(bool Value) { auto_increment_ = Value; }

  // The index whose segment this is, or nullptr.
  TBTRVIndex* GetOwnerIndex() const;

 private:
  std::string field_;
  TBTIIndexFlags flags_;
  std::uint8_t null_value_ = 0;
  bool auto_increment_ = false;
};

// The segments of one index, in key order. Owned by the index; GetOwner returns it.
class TBTRVSegments : public TCollection {
 public:
  // AIndex may be nullptr for segments that belong to no index.
  explicit TBTRVSegments(TBTRVIndex* AIndex);

  std::string ClassName() const override { return "TBTRVSegments"; }

  // From another TBTRVSegments: clear, then a copy of each segment in order (itself:
  // no change). Other sources: inherited.
  void Assign(TPersistent* Source) override;
  void AssignTo(TPersistent* Dest) override;
  TPersistent* GetOwner() const override;

  TBTRVIndex* GetIndex() const { return index_; }

  TBTRVSegment* GetItem(int Index) const {
    return static_cast<TBTRVSegment*>(TCollection::GetItem(Index));
  }
  void SetItem(int Index, TBTRVSegment* Value) { TCollection::SetItem(Index, Value); }

  // Appends an empty segment.
  TBTRVSegment* Add();
  // Appends a segment with these values (Flags through SetFlags), then rebuilds the
  // owning index's Fields from all its segments.
  TBTRVSegment* Add(const std::string& Field, TBTIIndexFlags Flags, std::uint8_t NullValue,
                    bool AutoIncrement);

 private:
  TBTRVIndex* index_;
};

// ---- Indexes ------------------------------------------------------------------------

// One index. Owns its Segments. Owned by its collection.
class TBTRVIndex : public TCollectionItem {
 public:
  explicit TBTRVIndex(TCollection* Collection);
  ~TBTRVIndex() override;

  std::string ClassName() const override { return "TBTRVIndex"; }

  // From another TBTRVIndex: Fields, IndexFlags, Name, ACS, Number, then the segments
  // (so the copies take the new IndexFlags). A Name that clashes with another index of
  // this collection raises "Index with name <name> already exists." before anything
  // changes. Other sources: inherited.
  void Assign(TPersistent* Source) override;
  void AssignTo(TPersistent* Dest) override;
  // Name, or the inherited display name when it is empty.
  std::string GetDisplayName() const override;

  // The segment field names joined by ";"; rebuilt by TBTRVSegments::Add(Field, ...).
  const std::string& GetFields() const { return fields_; }

  TBTIIndexFlags GetIndexFlags() const { return index_flags_; }
  // Keeps Value * BTICommonFlags; raises Exception "SetIndexFlags" and keeps the old
  // flags when that holds both BNull and BNullAnySegment.
  void SetIndexFlags(TBTIIndexFlags Value);

  const std::string& GetName() const { return name_; }
  // Raises Exception "Index with name <Value> already exists." and keeps the old name
  // when another index of the collection bears exactly Value (Value not empty).
  void SetName(const std::string& Value);

  TBTRVSegments* GetSegments() const { return segments_.get(); }

  // The alternate collating sequence number (a position in the table's TACS).
  std::uint8_t GetACS() const { return acs_; }
  void SetACS(std::uint8_t Value) { acs_ = Value; }

  // The engine's key number.
  std::int32_t GetNumber() const { return number_; }
  void SetNumber(std::int32_t Value) { number_ = Value; }

 private:
  friend class TBTRVSegments;
  // Raises the duplicate-name error when Value would clash.
  void CheckName(const std::string& Value) const;

  std::string fields_;
  TBTIIndexFlags index_flags_;
  std::string name_;
  std::unique_ptr<TBTRVSegments> segments_;
  std::uint8_t acs_ = 0;
  std::int32_t number_ = 0;
};

// A table's indexes. Owns its items and the name map; GetOwner returns the owning
// component.
class TBTRVIndexes : public TCollection {
 public:
  explicit TBTRVIndexes(TComponent* AOwner);
  ~TBTRVIndexes() override;

  std::string ClassName() const override { return "TBTRVIndexes"; }

  // From another TBTRVIndexes: clear, then a copy of each index in order (itself: no
  // change). The name map is not copied. Other sources: inherited.
  void Assign(TPersistent* Source) override;
  void AssignTo(TPersistent* Dest) override;
  TPersistent* GetOwner() const override;

  TBTRVIndex* GetItem(int Index) const {
    return static_cast<TBTRVIndex*>(TCollection::GetItem(Index));
  }
  void SetItem(int Index, TBTRVIndex* Value) { TCollection::SetItem(Index, Value); }
  // Appends an empty index.
  TBTRVIndex* Add() { return static_cast<TBTRVIndex*>(TCollection::Add()); }

  // Adds one segment on AField to the index named Name (exact comparison), creating
  // the index when there is none, and sets the index's Number, IndexFlags (the common
  // part of Flags) and ACS to these values; the segment gets Flags. Returns the index.
  // Raises "AField is empty string" for an empty AField and "SetIndexFlags" for Flags
  // with both BNull and BNullAnySegment; either way nothing changes.
  TBTRVIndex* Add(const std::string& Name, std::int32_t Number, TBTIIndexFlags Flags,
                  const std::string& AField, std::uint8_t NullValue, std::uint8_t ACS,
                  bool AutoIncrement);

  // The name for key Number: the first index with that Number, if its name is not
  // empty; else the name map's entry; else Number in decimal.
  std::string GetIndexName(std::int32_t Number) const;
  // Renames the first index with that Number (through SetName, which may raise), then
  // records Name for Number in the name map (an empty Name removes the entry).
  void SetIndexName(std::int32_t Number, const std::string& Name);
  // The first index whose Name equals Name without regard to letter case (locale-
  // aware); raises Exception "Can't find index with name <Name>." when there is none.
  TBTRVIndex* IndexByName(const std::string& Name) const;
  // The number of segments of all indexes together.
  int NumberOfSegments() const;

 private:
  // The first index with this Number, or nullptr.
  TBTRVIndex* FindNumber(std::int32_t Number) const;
  // The first index whose Name is exactly Name, or nullptr.
  TBTRVIndex* FindExactName(const std::string& Name) const;

  TComponent* owner_;
  std::unique_ptr<TStringList> name_map_;
};

}  // namespace btrv

BTRV_PUBLIC_END
