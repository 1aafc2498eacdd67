// The object model: persistent objects, collections and components.
//
// TPersistent is the base of everything that can be copied with Assign and named in
// the designer. TCollection owns a list of TCollectionItem objects of one item class.
// TComponent adds a name, an owner that frees it, and the notification protocol that
// lets components hold references to each other safely.
//
// None of these classes is copyable: they have identity (owners, notifications), and
// values move between them with Assign. None is thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/lists.h"
#include "platform/rtl/object.h"

namespace btrv::rtl {

// A set of enumeration values, member n being bit n (the framework's `set of`).
// Ordinals must be below 64.
template <typename E>
class EnumSet {
  static_assert(std::is_enum_v<E>);

 public:
  constexpr EnumSet() = default;
  constexpr EnumSet(std::initializer_list<E> Items) {
    for (E e : Items) bits_ |= Bit(e);
  }
  constexpr bool Contains(E e) const { return (bits_ & Bit(e)) != 0; }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr EnumSet& Include(E e) {
    bits_ |= Bit(e);
    return *this;
  }
  constexpr EnumSet& Exclude(E e) {
    bits_ &= ~Bit(e);
    return *this;
  }
  constexpr EnumSet operator+(EnumSet o) const { return FromBits(bits_ | o.bits_); }
  constexpr EnumSet operator-(EnumSet o) const { return FromBits(bits_ & ~o.bits_); }
  constexpr EnumSet operator*(EnumSet o) const { return FromBits(bits_ & o.bits_); }
  constexpr bool operator==(const EnumSet&) const = default;
  constexpr std::uint64_t Bits() const { return bits_; }
  static constexpr EnumSet FromBits(std::uint64_t Bits) {
    EnumSet s;
    s.bits_ = Bits;
    return s;
  }

 private:
  static constexpr std::uint64_t Bit(E e) { return std::uint64_t{1} << static_cast<unsigned>(e); }
  std::uint64_t bits_ = 0;
};

// Raised for invalid or duplicate component names and other component misuse.
class EComponentError : public Exception {
 public:
  using Exception::Exception;
};

// ---------------------------------------------------------------------------------
// TPersistent

// Base of objects that can be assigned to each other.
//
// Assign(Source) is the public way to copy: a class that knows Source's class copies
// it; otherwise it passes on to its parent class, and the base asks
// Source->AssignTo(this), which lets the source side know how to copy itself into a
// class that does not know it. When neither side knows the other, EConvertError
// "Cannot assign a <source class> to a <destination class>" is raised ("nil" names a
// null Source) and the destination is unchanged.
class TPersistent : public TObject {
 public:
  TPersistent() = default;
  TPersistent(const TPersistent&) = delete;
  TPersistent& operator=(const TPersistent&) = delete;
  ~TPersistent() override = default;

  std::string ClassName() const override { return "TPersistent"; }

  virtual void Assign(TPersistent* Source);
  // Copies this object into Dest; the base raises the assign error. Public (not
  // protected as in the framework) so that classes overriding it can also be driven
  // and tested directly.
  virtual void AssignTo(TPersistent* Dest);

  // The object that owns this one for naming purposes (a collection's component, an
  // item's collection); nullptr here.
  virtual TPersistent* GetOwner() const { return nullptr; }
  // The name the designer shows for this object; the class name here.
  virtual std::string GetNamePath() const;

 protected:
  // Raises EConvertError "Cannot assign a <Source class or nil> to a <this class>".
  [[noreturn]] void AssignError(const TPersistent* Source) const;
};

// ---------------------------------------------------------------------------------
// Collections

class TCollection;
class TCollectionItem;

// How a collection tells its descendants about a change of membership.
enum TCollectionNotification { cnAdded = 0, cnExtracting = 1, cnDeleting = 2 };

// The class of a collection's items: a factory that creates one item inside a
// collection, like the framework's virtual item constructor.
class TCollectionItemClass {
 public:
  // Creates an item that has inserted itself into Collection.
  using Factory = std::function<TCollectionItem*(TCollection* Collection)>;

  explicit TCollectionItemClass(Factory Create) : create_(std::move(Create)) {}
  // The class of items of type T; T must have a constructor T(TCollection*) that
  // passes the collection on to TCollectionItem's constructor.
  template <typename T>
  static TCollectionItemClass Of() {
    return TCollectionItemClass([](TCollection* c) -> TCollectionItem* { return new T(c); });
  }

  TCollectionItem* Create(TCollection* Collection) const { return create_(Collection); }

 private:
  Factory create_;
};

// One item of a collection. An item constructed with a collection inserts itself at
// the end of it, and from then on the collection owns it: deleting the collection (or
// Delete, Clear) deletes the item, and deleting the item removes it from the
// collection. SetCollection(nullptr) takes the item out and hands ownership to the
// caller.
class TCollectionItem : public TPersistent {
 public:
  explicit TCollectionItem(TCollection* Collection = nullptr);
  ~TCollectionItem() override;

  std::string ClassName() const override { return "TCollectionItem"; }

  TCollection* GetCollection() const { return collection_; }
  // Moves the item to another collection (appended there), or out of any.
  void SetCollection(TCollection* Value);
  // Position in the collection from 0; -1 outside a collection.
  int GetIndex() const;
  // Moves the item to position Value; raises EListError when Value is out of range.
  void SetIndex(int Value);
  // A number unique within the collection, given when the item joined it, never
  // reused; it survives moves inside the collection. -1 never in a collection.
  int GetID() const { return id_; }

  // The designer's caption of the item; the class name unless overridden.
  virtual std::string GetDisplayName() const { return ClassName(); }
  // The base ignores the text (an item has no name of its own) and reports a change.
  virtual void SetDisplayName(const std::string& Value);

  TPersistent* GetOwner() const override;
  // "<collection's name path>[<index>]".
  std::string GetNamePath() const override;

 protected:
  // Tells the collection that this item (or, with AllItems, the whole collection)
  // changed; nothing while the collection is inside BeginUpdate/EndUpdate.
  void Changed(bool AllItems);

 private:
  friend class TCollection;
  TCollection* collection_ = nullptr;
  int id_ = -1;
};

// An ordered, owning list of items of one item class.
//
// Every change of membership goes through Notify (cnAdded after an item joined;
// cnDeleting before Delete frees one; cnExtracting before any item leaves) and then
// through Changed, which calls the virtual Update(nullptr) unless an update is in
// progress; EndUpdate that closes the outermost BeginUpdate calls Update(nullptr) once.
class TCollection : public TPersistent {
 public:
  explicit TCollection(TCollectionItemClass ItemClass);
  // Deletes the items (no Update calls on the way).
  ~TCollection() override;

  std::string ClassName() const override { return "TCollection"; }

  // Creates an item of the item class at the end and returns it (owned by this).
  TCollectionItem* Add();
  // Creates an item at position Index (0..Count); EListError otherwise.
  TCollectionItem* Insert(int Index);
  // Frees the item at Index; EListError when out of range.
  void Delete(int Index);
  // Frees all items, inside one update.
  void Clear();

  int GetCount() const { return static_cast<int>(items_.size()); }
  // The item at Index; EListError "List index out of bounds (N)" when out of range.
  TCollectionItem* GetItem(int Index) const {
    if (Index < 0 || Index >= GetCount()) [[unlikely]]
      RaiseListIndexError(Index);
    return items_[static_cast<std::size_t>(Index)];
  }
  // Assigns Value to the item at Index (the item stays; its contents change).
  void SetItem(int Index, TCollectionItem* Value);
  // The item whose ID is ID, or nullptr.
  TCollectionItem* FindItemID(int ID) const;

  void BeginUpdate();
  void EndUpdate();
  int GetUpdateCount() const { return update_count_; }

  // From another TCollection: inside one update, clears this collection, then for
  // each source item in order adds an item and assigns the source item to it (so the
  // item class must accept the source items). Other sources: the inherited rules.
  void Assign(TPersistent* Source) override;

  const TCollectionItemClass& GetItemClass() const { return item_class_; }
  // "<owner's name path>.<name of the owner's published property holding this>",
  // or the class name when the collection has no owner or is not published by it.
  std::string GetNamePath() const override;

 protected:
  // Called after a change; Item is the changed item or nullptr for the whole
  // collection. The base does nothing.
  virtual void Update(TCollectionItem* Item);
  // Called on membership changes (see the class comment). The base does nothing.
  virtual void Notify(TCollectionItem* Item, TCollectionNotification Action);
  // Update(nullptr) unless inside BeginUpdate/EndUpdate.
  void Changed();

 private:
  friend class TCollectionItem;
  void InsertItem(TCollectionItem* Item);
  void RemoveItem(TCollectionItem* Item);

  TCollectionItemClass item_class_;
  std::vector<TCollectionItem*> items_;  // owned
  int update_count_ = 0;
  int next_id_ = 0;
};

// A collection that names an owner (a component, usually) for GetOwner.
class TOwnedCollection : public TCollection {
 public:
  TOwnedCollection(TPersistent* AOwner, TCollectionItemClass ItemClass)
      : TCollection(std::move(ItemClass)), owner_(AOwner) {}
  std::string ClassName() const override { return "TOwnedCollection"; }
  TPersistent* GetOwner() const override { return owner_; }

 private:
  TPersistent* owner_;
};

// ---------------------------------------------------------------------------------
// Components

class TComponent;

enum TOperation { opInsert = 0, opRemove = 1 };

enum TComponentStateItem {
  csLoading = 0,     // being read from a stream; cleared by Loaded
  csReading = 1,     // its properties are being read
  csWriting = 2,     // its properties are being written
  csDestroying = 3,  // being destroyed
  csDesigning = 4,   // in the designer
  csAncestor = 5,
  csUpdating = 6,
  csFixups = 7,
  csFreeNotification = 8,  // takes part in free notification
  csInline = 9,
  csDesignInstance = 10,
};
using TComponentState = EnumSet<TComponentStateItem>;

// A named object with an owner.
//
// Ownership: a component created with an owner (or inserted into one) is freed by
// that owner's destructor; deleting an owned component removes it from its owner
// first. Owned components are freed last-inserted first, and the owner's
// Notification(X, opRemove) is sent for each, so the siblings still alive learn of it.
//
// Notifications: inserting and removing an owned component sends Notification(X,
// opInsert / opRemove) to the owner, which passes it on to every component it owns.
// A component that refers to one with another owner calls Target->FreeNotification(
// this); the link is mutual, and whichever of the two is destroyed first sends
// Notification(itself, opRemove) to the other. In an opRemove notification sent from
// a destructor, AComponent may already be reduced to its TComponent part: compare the
// pointer, do not cast it. A class whose receivers need it whole calls
// BeforeDestruction() first thing in its own destructor.
//
// Names: empty, or a valid identifier (letter or '_', then letters, digits, '_');
// unique within the owner without regard to letter case.
class TComponent : public TPersistent {
 public:
  explicit TComponent(TComponent* AOwner);
  ~TComponent() override;

  std::string ClassName() const override { return "TComponent"; }

  const std::string& GetName() const { return name_; }
  // Raises EComponentError "'<name>' is not a valid component name" or "A component
  // named <name> already exists" (within the owner) and keeps the old name.
  virtual void SetName(const std::string& NewName);

  TComponent* GetOwner() const override { return owner_; }
  int GetComponentCount() const { return static_cast<int>(components_.size()); }
  // The owned component at Index; EListError when out of range.
  TComponent* GetComponents(int Index) const;
  // Position in the owner's list; -1 without owner.
  int GetComponentIndex() const;
  void SetComponentIndex(int Value);
  // The owned component named AName (letter case ignored), or nullptr; nullptr for "".
  TComponent* FindComponent(const std::string& AName) const;

  // Takes ownership of AComponent (leaving its previous owner); checks its name for
  // uniqueness first, raising EComponentError. Propagates csDesigning.
  void InsertComponent(TComponent* AComponent);
  // Gives up ownership of AComponent (which must be owned by this); the caller owns it.
  void RemoveComponent(TComponent* AComponent);
  // Frees every owned component now.
  void DestroyComponents();
  // Marks this component and everything it owns csDestroying.
  void Destroying();

  void FreeNotification(TComponent* AComponent);
  void RemoveFreeNotification(TComponent* AComponent);

  TComponentState GetComponentState() const { return state_; }
  // Sets or clears csDesigning, on the owned components too unless SetChildren is
  // false (the designer and tests put components into design mode this way).
  void SetDesigning(bool Value, bool SetChildren = true);

  int GetTag() const { return tag_; }
  void SetTag(int Value) { tag_ = Value; }

  // The component's Name.
  std::string GetNamePath() const override;

 protected:
  // See the class comment. The base removes AComponent's free-notification link on
  // opRemove and passes the notification on to every owned component.
  virtual void Notification(TComponent* AComponent, TOperation Operation);
  // Called once all properties of a stream have been read (and references
  // resolved); the base clears csLoading. Overrides call the base first.
  virtual void Loaded();
  // Raises EComponentError when AComponent (owned by this) may not be renamed from
  // CurName to NewName.
  virtual void ValidateRename(TComponent* AComponent, const std::string& CurName,
                              const std::string& NewName);
  // Sends the destruction notifications, frees the owned components and leaves the
  // owner, while the derived parts of this object still exist. Idempotent; the
  // destructor does it for classes that do not call it.
  void BeforeDestruction();
  // Sets the name without validation.
  void ChangeName(const std::string& NewName) { name_ = NewName; }
  void SetComponentStateItem(TComponentStateItem Item, bool On);

 private:
  friend class ComponentReader;  // streaming: sets csLoading/csReading, calls Loaded
  friend class ComponentWriter;  // streaming: sets csWriting
  void InsertOwned(TComponent* AComponent);
  void RemoveOwned(TComponent* AComponent);
  void AddNotify(TComponent* AComponent);
  void RemoveNotify(TComponent* AComponent);

  std::string name_;
  TComponent* owner_ = nullptr;
  std::vector<TComponent*> components_;  // owned
  std::vector<TComponent*> free_notifies_;
  TComponentState state_;
  int tag_ = 0;
  bool destruction_started_ = false;
};

// Whether Ident is a valid identifier: a letter or '_', then letters, digits or '_'.
bool IsValidIdent(const std::string& Ident);

}  // namespace btrv::rtl

namespace btrv {
using namespace rtl;
}
