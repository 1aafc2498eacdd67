/*
 * Checks the persistent, collection and component base classes through small subclasses that make
 * their hooks visible. Assignment tries the destination first and then the source, and fails with
 * an error that names both classes. The collection and component subclasses append hook calls to a
 * log owned by the test, so the expected order can be compared as one list. That log has to be
 * declared before the objects that write to it, because components also write while they are being
 * destroyed. The component tests then follow ownership, removal notices, naming rules and
 * inherited state.
 */
#include "platform/rtl/classes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/rtl/properties.h"

namespace btrv {
namespace {

using Log = std::vector<std::string>;

// --- TPersistent -------------------------------------------------------------------

class TPoint : public TPersistent {
 public:
  std::string ClassName() const override { return "TPoint"; }
  // Handles only a TPoint source. Any other class, and also null, for which the cast gives null,
  // goes to the base, which lets the source try its AssignTo before it raises.
  void Assign(TPersistent* Source) override {
    if (auto* p = dynamic_cast<TPoint*>(Source)) {
      x = p->x;
      return;
    }
    TPersistent::Assign(Source);
  }
  int x = 0;
};

// Knows how to copy itself into a TPoint, which does not know it.
class TPolar : public TPersistent {
 public:
  std::string ClassName() const override { return "TPolar"; }
  // Reached from TPersistent::Assign after the destination has failed to recognise this object.
  // With the default radius, assigning to a TPoint sets its x to 5.
  void AssignTo(TPersistent* Dest) override {
    if (auto* p = dynamic_cast<TPoint*>(Dest)) {
      p->x = radius;
      return;
    }
    // The end of the chain: neither side knows the other, so the base raises EConvertError.
    TPersistent::AssignTo(Dest);
  }
  int radius = 5;
};

TEST(PersistentTest, AssignGoesThroughEitherSide) {
  TPoint a, b;
  b.x = 3;
  a.Assign(&b);
  EXPECT_EQ(a.x, 3);
  TPolar polar;
  a.Assign(&polar);  // TPoint does not know TPolar: TPolar::AssignTo does it
  EXPECT_EQ(a.x, 5);
}

// TPolar has no Assign of its own and TPoint no AssignTo, so the first case falls through both
// base methods. The message names the source first and the destination second, with "nil" in place
// of a missing source.
TEST(PersistentTest, UnknownPairRaisesTheAssignError) {
  TPoint point;
  point.x = 9;
  TPolar polar;
  struct Case {
    std::function<void()> action;
    const char* message;
  } cases[] = {
      {[&] { polar.Assign(&point); }, "Cannot assign a TPoint to a TPolar"},
      {[&] { point.Assign(nullptr); }, "Cannot assign a nil to a TPoint"},
  };
  for (const Case& c : cases) {
    try {
      c.action();
      ADD_FAILURE() << c.message << ": no exception";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
  // A refused assignment must leave both objects as they were.
  EXPECT_EQ(point.x, 9);
  EXPECT_EQ(polar.radius, 5);
}

// --- collections -------------------------------------------------------------------

class TNamedItem : public TCollectionItem {
 public:
  explicit TNamedItem(TCollection* Collection) : TCollectionItem(Collection) {}
  std::string ClassName() const override { return "TNamedItem"; }
  // Copies the contents only; ID and position belong to the item's place in its collection and
  // stay. A source of another class is left to the base, which raises.
  void Assign(TPersistent* Source) override {
    if (auto* s = dynamic_cast<TNamedItem*>(Source)) {
      name = s->name;
      value = s->value;
      return;
    }
    TCollectionItem::Assign(Source);
  }
  // An empty name falls back to the base text, which is the class name.
  std::string GetDisplayName() const override {
    return name.empty() ? TCollectionItem::GetDisplayName() : name;
  }
  std::string name;
  int value = 0;
};

class TOtherItem : public TCollectionItem {
 public:
  explicit TOtherItem(TCollection* Collection) : TCollectionItem(Collection) {}
  std::string ClassName() const override { return "TOtherItem"; }
};

class TLoggingCollection : public TCollection {
 public:
  explicit TLoggingCollection(Log& L)
      : TCollection(TCollectionItemClass::Of<TNamedItem>()), log(L) {}
  // The static_cast holds because the constructor passes TNamedItem as the item class, so Add
  // creates nothing else. Name and value are set after Add returns, and therefore after its
  // notifications have been logged.
  TNamedItem* AddNamed(std::string Name, int Value = 0) {
    auto* item = static_cast<TNamedItem*>(Add());
    item->name = std::move(Name);
    item->value = Value;
    return item;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (int i = 0; i < GetCount(); ++i) names.push_back(GetItem(i)->GetDisplayName());
    return names;
  }
  Log& log;

 protected:
  // A null Item means the collection as a whole changed, as after adding or removing.
  void Update(TCollectionItem* Item) override {
    log.push_back(Item == nullptr ? "update:all" : "update:" + Item->GetDisplayName());
  }
  void Notify(TCollectionItem* Item, TCollectionNotification Action) override {
    // Indexed by the notification's numeric value, so the order here must match the enumeration: 0
    // added, 1 extracting, 2 deleting.
    static const char* names[] = {"added", "extracting", "deleting"};
    // Logs the ID and not the name, since at "added" AddNamed has not yet set the name.
    log.push_back(std::string(names[Action]) + ":" + std::to_string(Item->GetID()));
  }
};

// Delete logs "deleting" and then "extracting" before the update, while deleting the item object
// itself logs only "extracting". After Delete(0) the remaining item is at index 0 but keeps ID 1,
// hence "extracting:1" at the end.
TEST(CollectionTest, MembershipChangesNotifyInOrder) {
  Log log;
  TLoggingCollection c(log);
  c.AddNamed("a");
  c.AddNamed("b");
  c.Delete(0);
  delete c.GetItem(0);  // an item deleted directly leaves its collection
  EXPECT_EQ(c.GetCount(), 0);
  EXPECT_EQ(log, (Log{"added:0", "update:all", "added:1", "update:all", "deleting:0",
                      "extracting:0", "update:all", "extracting:1", "update:all"}));
}

// Calls nest: the first EndUpdate leaves one level open, so adding "b" still causes no update.
// Only Update is held back; the "added" notifications arrive at once.
TEST(CollectionTest, UpdatesWaitForTheOutermostEndUpdate) {
  Log log;
  TLoggingCollection c(log);
  c.BeginUpdate();
  c.BeginUpdate();
  c.AddNamed("a");
  c.EndUpdate();
  c.AddNamed("b");
  c.EndUpdate();
  EXPECT_EQ(log, (Log{"added:0", "added:1", "update:all"}));
}

// IDs run 0, 1, 2 and the next item gets 3 although 2 has been freed. Moving "d" to the front
// changes its index from 2 to 0, but it is still found by ID 3.
TEST(CollectionTest, IdsAreUniqueAndSurviveMoves) {
  Log log;
  TLoggingCollection c(log);
  c.AddNamed("a");
  c.AddNamed("b");
  c.AddNamed("c");
  c.Delete(2);
  TCollectionItem* d = c.AddNamed("d");
  EXPECT_EQ(d->GetID(), 3);  // the deleted item's ID is not reused
  d->SetIndex(0);
  EXPECT_EQ(c.Names(), (std::vector<std::string>{"d", "a", "b"}));
  EXPECT_EQ(c.FindItemID(3), d);
  EXPECT_EQ(c.FindItemID(2), nullptr);
  EXPECT_EQ(d->GetIndex(), 0);

  // Inserting at 1 puts the new item between "d" and "a" and shifts the later ones up.
  auto* inserted = static_cast<TNamedItem*>(c.Insert(1));
  inserted->name = "i";
  EXPECT_EQ(c.Names(), (std::vector<std::string>{"d", "i", "a", "b"}));
}

// Two items give valid indexes 0 and 1, so 2 is just past the end for both GetItem and SetIndex.
// The final name check proves that none of the refused calls altered the list.
TEST(CollectionTest, BadPositionsRaiseAndChangeNothing) {
  Log log;
  TLoggingCollection c(log);
  c.AddNamed("a");
  c.AddNamed("b");
  EXPECT_THROW(c.GetItem(2), EListError);
  EXPECT_THROW(c.Delete(-1), EListError);
  EXPECT_THROW(c.Insert(3), EListError);
  EXPECT_THROW(c.GetItem(0)->SetIndex(2), EListError);
  EXPECT_EQ(c.Names(), (std::vector<std::string>{"a", "b"}));
}

TEST(CollectionTest, ItemsMoveBetweenCollections) {
  Log log;
  TLoggingCollection first(log), second(log);
  TNamedItem* item = first.AddNamed("x");
  // The same object changes collections, without a copy, so the pointer stays valid.
  item->SetCollection(&second);
  EXPECT_EQ(first.GetCount(), 0);
  EXPECT_EQ(second.GetItem(0), item);
  EXPECT_EQ(item->GetOwner(), &second);
  item->SetCollection(nullptr);  // now the caller's
  // A detached item is no longer freed by a collection; without this holder it would leak.
  std::unique_ptr<TCollectionItem> owned(item);
  EXPECT_EQ(second.GetCount(), 0);
  EXPECT_EQ(item->GetIndex(), -1);
}

TEST(CollectionTest, AssignReplacesItemsInOrder) {
  Log log;
  TLoggingCollection source(log), dest(log);
  source.AddNamed("a", 1);
  source.AddNamed("b", 2);
  dest.AddNamed("old", 9);
  // Clears the entries from the setup, so the counts below cover Assign alone.
  log.clear();
  dest.Assign(&source);
  ASSERT_EQ(dest.GetCount(), 2);
  EXPECT_EQ(dest.Names(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(static_cast<TNamedItem*>(dest.GetItem(1))->value, 2);
  EXPECT_NE(dest.GetItem(0), source.GetItem(0));  // copies, not shared items
  EXPECT_EQ(log.back(), "update:all");
  // Removing "old" and adding two copies would give several updates if Assign did not group them.
  EXPECT_EQ(std::count(log.begin(), log.end(), "update:all"), 1);  // one update for it all

  // Assigning a collection to itself must not clear the items it is about to read.
  dest.Assign(&dest);
  EXPECT_EQ(dest.Names(), (std::vector<std::string>{"a", "b"}));
}

TEST(CollectionTest, AssignOfIncompatibleItemsRaises) {
  Log log;
  TLoggingCollection dest(log);
  // A plain collection with another item class. Copying its item reaches TNamedItem::Assign, which
  // does not recognise it and passes it to the base, so the error names the item classes and not
  // the collections.
  TCollection others(TCollectionItemClass::Of<TOtherItem>());
  others.Add();
  try {
    dest.Assign(&others);
    ADD_FAILURE() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "Cannot assign a TOtherItem to a TNamedItem");
  }
}

TEST(CollectionTest, DisplayNameAndNamePath) {
  Log log;
  TLoggingCollection c(log);
  TNamedItem* unnamed = c.AddNamed("");
  EXPECT_EQ(unnamed->GetDisplayName(), "TNamedItem");
  EXPECT_EQ(unnamed->GetNamePath(), "TCollection[0]");  // no owner: the class name
  // Belongs to no collection, yet still has to supply a display name.
  TCollectionItem loose;
  EXPECT_EQ(loose.GetDisplayName(), "TCollectionItem");
}

// A component publishing a collection, so the collection can name itself.
class TWithItems : public TComponent {
 public:
  // Passes itself as the collection's owner, which is where the collection's name path begins.
  explicit TWithItems(TComponent* AOwner)
      : TComponent(AOwner), items_(this, TCollectionItemClass::Of<TNamedItem>()) {}
  std::string ClassName() const override { return "TWithItems"; }
  TOwnedCollection* GetItems() { return &items_; }

 private:
  TOwnedCollection items_;
};

// Built during static initialization, so the property is known before a test runs. Publishing
// GetItems under "Items" links the collection to a property name; without it the path below could
// not contain "Items".
const TRegisterClass<TWithItems, TComponent> kRegisterWithItems("TWithItems",
                                                                [](TClassRegistrar<TWithItems>& c) {
                                                                  c.Property("Items",
                                                                             &TWithItems::GetItems);
                                                                });

TEST(CollectionTest, OwnedCollectionNamesItselfByItsProperty) {
  TWithItems holder(nullptr);
  holder.SetName("Holder");
  TCollectionItem* item = holder.GetItems()->Add();
  // A second item, so the path must show index 1 and a constant 0 would be noticed.
  item = holder.GetItems()->Add();
  EXPECT_EQ(holder.GetItems()->GetOwner(), &holder);
  EXPECT_EQ(item->GetNamePath(), "Holder.Items[1]");
}

// --- components --------------------------------------------------------------------

// Logs notifications and destruction; may hold a reference to another component.
class TProbe : public TComponent {
 public:
  // The base constructor joins the owner before SetName runs, so whatever is logged while joining
  // has no name yet. Tests that compare the whole log clear it after setup.
  TProbe(TComponent* AOwner, const std::string& Name, Log& L) : TComponent(AOwner), log_(L) {
    SetName(Name);
  }
  ~TProbe() override {
    // Notifications about this component then reach it (and its receivers) whole.
    BeforeDestruction();
    // The suffix appears only if BeforeDestruction has not set csDestroying, so each plain
    // "destroy X" in an expected log also checks that state.
    log_.push_back("destroy " + GetName() +
                   (GetComponentState().Contains(csDestroying) ? "" : " (not destroying)"));
  }
  std::string ClassName() const override { return "TProbe"; }

  // Drops the link to the old partner before the pointer is overwritten, since afterwards nothing
  // here could reach it. Null just clears the reference; a new partner is asked to report its
  // removal to this component.
  void SetPartner(TProbe* Partner) {
    if (partner_ != nullptr) partner_->RemoveFreeNotification(this);
    partner_ = Partner;
    if (partner_ != nullptr) partner_->FreeNotification(this);
  }
  TProbe* GetPartner() const { return partner_; }

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override {
    TComponent::Notification(AComponent, Operation);
    // Reads the name of the component being removed, which must therefore still be intact when the
    // notice is sent.
    log_.push_back(GetName() + (Operation == opInsert ? " +" : " -") + AComponent->GetName());
    // Forgets a partner that is going away, so that neither GetPartner nor a later SetPartner
    // touches a freed object.
    if (Operation == opRemove && AComponent == partner_) partner_ = nullptr;
  }

 private:
  Log& log_;
  TProbe* partner_ = nullptr;
};

// B, inserted last, is freed first: B, A and the owner hear of it, and only then is B destroyed.
// "destroy Owner" is last because the owned components go during its BeforeDestruction, before it
// logs its own line.
TEST(ComponentTest, OwnerFreesOwnedLastInsertedFirst) {
  Log log;
  {
    TProbe owner(nullptr, "Owner", log);
    new TProbe(&owner, "A", log);
    new TProbe(&owner, "B", log);
    EXPECT_EQ(owner.GetComponentCount(), 2);
    EXPECT_EQ(owner.GetComponents(1)->GetOwner(), &owner);
    log.clear();
  }
  // Each removal is announced to the owner (and through it to the survivors) first.
  EXPECT_EQ(log, (Log{"B -B", "A -B", "Owner -B", "destroy B", "A -A", "Owner -A", "destroy A",
                      "destroy Owner"}));
}

TEST(ComponentTest, DeletingAnOwnedComponentLeavesTheOwner) {
  Log log;
  TProbe owner(nullptr, "Owner", log);
  auto* a = new TProbe(&owner, "A", log);
  new TProbe(&owner, "B", log);
  log.clear();
  owner.InsertComponent(new TProbe(nullptr, "C", log));
  // The newcomer is already in the list when the notice goes out, and the list is told from last
  // to first with the owner at the end.
  EXPECT_EQ(log, (Log{"C +C", "B +C", "A +C", "Owner +C"}));
  log.clear();
  delete a;
  EXPECT_EQ(owner.GetComponentCount(), 2);
  // Lookup ignores case, so "a" would still match a component named "A" if it had stayed in the
  // list.
  EXPECT_EQ(owner.FindComponent("a"), nullptr);
  EXPECT_EQ(log, (Log{"C -A", "B -A", "A -A", "Owner -A", "destroy A"}));
}

TEST(ComponentTest, FreeNotificationAcrossOwnersClearsReferences) {
  Log log;
  auto form1 = std::make_unique<TProbe>(nullptr, "Form1", log);
  auto form2 = std::make_unique<TProbe>(nullptr, "Form2", log);
  auto* table = new TProbe(form1.get(), "Table", log);
  auto* database = new TProbe(form2.get(), "Database", log);
  table->SetPartner(database);
  // The flag is set on the table although the request was made to the database: the link is
  // recorded on both sides.
  EXPECT_TRUE(table->GetComponentState().Contains(csFreeNotification));
  log.clear();
  form2.reset();  // frees the database: the table hears of it
  EXPECT_EQ(table->GetPartner(), nullptr);
  // Searches for one entry, because the form's destruction logs other notices as well.
  EXPECT_NE(std::find(log.begin(), log.end(), "Table -Database"), log.end());

  // The other way round: the holder goes first; the target must not call it later.
  auto* other = new TProbe(nullptr, "Other", log);
  // The notice has already cleared the old partner, so SetPartner does not call into the freed
  // database.
  table->SetPartner(other);
  delete table;
  log.clear();
  delete other;
  // No "Table -Other" entry: destroying the table took it off the other component's list.
  EXPECT_EQ(log, (Log{"destroy Other"}));
}

TEST(ComponentTest, RemoveFreeNotificationUnlinksBothWays) {
  Log log;
  TProbe a(nullptr, "A", log);
  auto* b = new TProbe(nullptr, "B", log);
  a.SetPartner(b);
  a.SetPartner(nullptr);
  log.clear();
  delete b;
  // A link left behind would have added "A -B".
  EXPECT_EQ(log, (Log{"destroy B"}));
}

TEST(ComponentTest, SiblingsHearOfEachOtherDuringTheOwnersDestruction) {
  Log log;
  auto owner = std::make_unique<TProbe>(nullptr, "Owner", log);
  auto* later = new TProbe(owner.get(), "Later", log);
  // Inserted second and so freed first, while the component that refers to it is still alive.
  auto* earlier = new TProbe(owner.get(), "Earlier", log);  // freed first
  later->SetPartner(earlier);  // same owner: no link of their own, the owner tells
  owner.reset();
  EXPECT_NE(std::find(log.begin(), log.end(), "Later -Earlier"), log.end());
}

struct NameCase {
  const char* name;
  const char* message;  // nullptr: accepted
};

// Each case gets a fresh owner with a "Sibling" and starts from the name "Before", so a refused
// name can be shown to leave the old one in place. "SIBLING" clashes because uniqueness ignores
// case; the empty name is accepted.
TEST(ComponentTest, NamesAreValidatedAndUniqueWithinTheOwner) {
  const NameCase cases[] = {
      {"Table1", nullptr},
      {"_x9", nullptr},
      {"", nullptr},
      {"1abc", "'1abc' is not a valid component name"},
      {"a b", "'a b' is not a valid component name"},
      {"a.b", "'a.b' is not a valid component name"},
      {"SIBLING", "A component named SIBLING already exists"},
  };
  for (const NameCase& c : cases) {
    TComponent owner(nullptr);
    (new TComponent(&owner))->SetName("Sibling");
    auto* component = new TComponent(&owner);
    component->SetName("Before");
    try {
      component->SetName(c.name);
      EXPECT_EQ(c.message, nullptr) << c.name << " was accepted";
      EXPECT_EQ(component->GetName(), c.name);
    } catch (const EComponentError& e) {
      // Has to stop the test here, as the next comparison would read a null message.
      ASSERT_NE(c.message, nullptr) << c.name << ": " << e.Message();
      EXPECT_EQ(e.Message(), c.message);
      EXPECT_EQ(component->GetName(), "Before");
    }
  }
}

TEST(ComponentTest, RenamingToAnotherCaseAndFinding) {
  TComponent owner(nullptr);
  auto* c = new TComponent(&owner);
  c->SetName("grid");
  // Differs only in case from the component's own name, so the uniqueness check must not count the
  // component as its own duplicate.
  c->SetName("Grid");
  EXPECT_EQ(owner.FindComponent("GRID"), c);
  EXPECT_EQ(owner.FindComponent(""), nullptr);
  EXPECT_EQ(c->GetNamePath(), "Grid");
}

TEST(ComponentTest, InsertingMovesOwnershipAndRefusesDuplicatesAndCycles) {
  Log log;
  TProbe first(nullptr, "First", log);
  TProbe second(nullptr, "Second", log);
  auto* child = new TProbe(&first, "Child", log);
  new TProbe(&second, "Child2", log);
  // Inserting a component that already has an owner takes it out of the first list.
  second.InsertComponent(child);
  EXPECT_EQ(child->GetOwner(), &second);
  EXPECT_EQ(first.GetComponentCount(), 0);

  auto* twin = new TProbe(&first, "Child2", log);
  // The name is checked against the new owner before anything moves, so the twin stays with the
  // first.
  EXPECT_THROW(second.InsertComponent(twin), EComponentError);
  EXPECT_EQ(twin->GetOwner(), &first);
  // The second probe already owns the child, so this would make each the owner of the other.
  EXPECT_THROW(child->InsertComponent(&second), EComponentError);
  EXPECT_EQ(second.GetOwner(), nullptr);

  first.RemoveComponent(twin);
  // Removal hands the component to the caller, who must now free it.
  std::unique_ptr<TProbe> released(twin);
  EXPECT_EQ(twin->GetOwner(), nullptr);
}

TEST(ComponentTest, DesigningStatePropagatesToOwned) {
  TComponent owner(nullptr);
  auto* early = new TComponent(&owner);
  owner.SetDesigning(true);
  // Created after the flag was set, so it has to take the state from its owner on joining.
  auto* late = new TComponent(&owner);
  EXPECT_TRUE(early->GetComponentState().Contains(csDesigning));
  EXPECT_TRUE(late->GetComponentState().Contains(csDesigning));
  // The second argument keeps the change to the owner itself; owned components stay in design
  // state.
  owner.SetDesigning(false, false);
  EXPECT_FALSE(owner.GetComponentState().Contains(csDesigning));
  EXPECT_TRUE(early->GetComponentState().Contains(csDesigning));
}

TEST(ComponentTest, ComponentIndexReordersTheOwnersList) {
  TComponent owner(nullptr);
  auto* a = new TComponent(&owner);
  auto* b = new TComponent(&owner);
  // The index is raised to 0, which pushes the other component from 0 to 1.
  b->SetComponentIndex(-5);  // clamped
  EXPECT_EQ(owner.GetComponents(0), b);
  EXPECT_EQ(a->GetComponentIndex(), 1);
  EXPECT_THROW(owner.GetComponents(2), EListError);
}

}  // namespace
}  // namespace btrv
