/*
 * Implements copying between persistent objects, self-registering collection items, and the
 * ownership tree of components. Both containers hold raw owning pointers and a back pointer in the
 * child, and the insert and remove helpers change the two together. Destruction relies on this: a
 * child's destructor unlinks it from its container, so the loops that empty a container delete the
 * last element until none is left. Collections funnel changes through an update counter that holds
 * back Update, while components broadcast insertions and removals down the tree and along mutual
 * free-notification links.
 */
#include "platform/rtl/classes.h"

#include <algorithm>

#include "platform/rtl/lists.h"
#include "platform/rtl/properties.h"
#include "platform/rtl/text.h"

namespace btrv::rtl {

// ---------------------------------------------------------------------------------
// TPersistent

void TPersistent::Assign(TPersistent* Source) {
  // AssignError does not return, so Source is non-null on the next line.
  if (Source == nullptr) AssignError(nullptr);
  Source->AssignTo(this);
}

void TPersistent::AssignTo(TPersistent* Dest) {
  if (Dest == nullptr) throw EConvertError("Cannot assign a " + ClassName() + " to a nil");
  // Called on Dest with this object as the source, so the message names both classes the right way
  // round.
  Dest->AssignError(this);
}

std::string TPersistent::GetNamePath() const {
  return ClassName();
}

void TPersistent::AssignError(const TPersistent* Source) const {
  std::string source_name = Source != nullptr ? Source->ClassName() : "nil";
  throw EConvertError("Cannot assign a " + source_name + " to a " + ClassName());
}

// ---------------------------------------------------------------------------------
// TCollectionItem

TCollectionItem::TCollectionItem(TCollection* Collection) {
  SetCollection(Collection);
}

TCollectionItem::~TCollectionItem() {
  // Derived parts are already gone here, so the collection's Notify receives an item reduced to
  // its TCollectionItem base.
  SetCollection(nullptr);
}

void TCollectionItem::SetCollection(TCollection* Value) {
  if (collection_ == Value) return;
  // Leaving comes first because RemoveItem clears collection_, which InsertItem then sets to the
  // new collection. The item also draws a new ID there.
  if (collection_ != nullptr) collection_->RemoveItem(this);
  if (Value != nullptr) Value->InsertItem(this);
}

int TCollectionItem::GetIndex() const {
  if (collection_ == nullptr) return -1;
  const auto& items = collection_->items_;
  return static_cast<int>(std::find(items.begin(), items.end(), this) - items.begin());
}

void TCollectionItem::SetIndex(int Value) {
  int current = GetIndex();
  if (current < 0 || current == Value) return;
  auto& items = collection_->items_;
  // Checked before the erase, so a bad index leaves the order untouched.
  if (Value < 0 || Value >= static_cast<int>(items.size())) RaiseListIndexError(Value);
  items.erase(items.begin() + current);
  // Value is the final position, counted after the removal: moving A from 0 to 2 in A B C D gives
  // B C D, then B C A D.
  items.insert(items.begin() + Value, this);
  Changed(true);
}

void TCollectionItem::SetDisplayName(const std::string&) {
  Changed(false);
}

TPersistent* TCollectionItem::GetOwner() const {
  return collection_;
}

std::string TCollectionItem::GetNamePath() const {
  if (collection_ == nullptr) return ClassName();
  return collection_->GetNamePath() + "[" + std::to_string(GetIndex()) + "]";
}

void TCollectionItem::Changed(bool AllItems) {
  if (collection_ != nullptr && collection_->update_count_ == 0)
    collection_->Update(AllItems ? nullptr : this);
}

// ---------------------------------------------------------------------------------
// TCollection

namespace {
// Keeps a collection inside BeginUpdate/EndUpdate for a scope.
class UpdateScope {
 public:
  // Closing the update in the destructor keeps the counter balanced when an item's Assign or a
  // factory throws.
  explicit UpdateScope(TCollection& Collection) : collection_(Collection) {
    collection_.BeginUpdate();
  }
  ~UpdateScope() { collection_.EndUpdate(); }
  UpdateScope(const UpdateScope&) = delete;
  UpdateScope& operator=(const UpdateScope&) = delete;

 private:
  TCollection& collection_;
};
}  // namespace

TCollection::TCollection(TCollectionItemClass ItemClass) : item_class_(std::move(ItemClass)) {}

TCollection::~TCollection() {
  // A non-zero count keeps Changed from calling Update while the items go. Each delete shrinks
  // items_ through the item's destructor, which ends the loop.
  update_count_ = 1;
  while (!items_.empty()) delete items_.back();
}

TCollectionItem* TCollection::Add() {
  TCollectionItem* item = item_class_.Create(this);
  // A factory whose item does not pass the collection on still yields a member.
  if (item->GetCollection() != this) item->SetCollection(this);
  return item;
}

TCollectionItem* TCollection::Insert(int Index) {
  if (Index < 0 || Index > GetCount()) RaiseListIndexError(Index);
  // The item joins at the end first and is then moved, so outside an update Update runs once for
  // joining and again for the move; inserting at the end skips the second.
  TCollectionItem* item = Add();
  item->SetIndex(Index);
  return item;
}

void TCollection::Delete(int Index) {
  TCollectionItem* item = GetItem(Index);
  // Sent while the item is still whole; its destructor then causes cnExtracting.
  Notify(item, cnDeleting);
  delete item;
}

void TCollection::Clear() {
  if (items_.empty()) return;
  UpdateScope update(*this);
  while (!items_.empty()) delete items_.back();
}

void TCollection::SetItem(int Index, TCollectionItem* Value) {
  GetItem(Index)->Assign(Value);
}

TCollectionItem* TCollection::FindItemID(int ID) const {
  for (TCollectionItem* item : items_)
    if (item->GetID() == ID) return item;
  return nullptr;
}

void TCollection::BeginUpdate() {
  ++update_count_;
}

void TCollection::EndUpdate() {
  // The guard stops an unmatched call from making the count negative, which would block updates
  // because they require exactly 0.
  if (update_count_ > 0) --update_count_;
  Changed();
}

void TCollection::Assign(TPersistent* Source) {
  auto* source = dynamic_cast<TCollection*>(Source);
  // The cast yields null for a null Source as well as for another class, and the base raises the
  // error or asks the source.
  if (source == nullptr) return TPersistent::Assign(Source);
  if (source == this) return;  // clearing first would lose the items
  UpdateScope update(*this);
  Clear();
  for (TCollectionItem* item : source->items_) Add()->Assign(item);
}

std::string TCollection::GetNamePath() const {
  TPersistent* owner = GetOwner();
  if (owner == nullptr) return ClassName();
  std::string owner_path = owner->GetNamePath();
  if (owner_path.empty()) return ClassName();
  // The owner does not tell which property holds this collection, so its class properties are
  // searched for this very object. For an owner path Table1 and a property Columns the result is
  // Table1.Columns, and the item at index 2 adds [2].
  for (const TPropInfo* prop : GetPropList(owner)) {
    if (prop->Kind() != tkClass) continue;
    TPropValue value = prop->GetValue(owner);
    if (std::get<TObject*>(value) == static_cast<const TObject*>(this))
      return owner_path + "." + prop->Name();
  }
  return ClassName();
}

void TCollection::Update(TCollectionItem*) {}

void TCollection::Notify(TCollectionItem*, TCollectionNotification) {}

void TCollection::Changed() {
  if (update_count_ == 0) Update(nullptr);
}

void TCollection::InsertItem(TCollectionItem* Item) {
  items_.push_back(Item);
  Item->collection_ = this;
  Item->id_ = next_id_++;
  // Membership and ID are set before the notification, so a handler can already use both.
  Notify(Item, cnAdded);
  Changed();
}

void TCollection::RemoveItem(TCollectionItem* Item) {
  // Sent before the erase, so a handler can still ask for the item's index.
  Notify(Item, cnExtracting);
  std::erase(items_, Item);
  Item->collection_ = nullptr;
  Changed();
}

// ---------------------------------------------------------------------------------
// TComponent

TComponent::TComponent(TComponent* AOwner) {
  // The name is still empty at this point, so the duplicate check cannot fail. The owner's
  // opInsert arrives before derived constructors have run.
  if (AOwner != nullptr) AOwner->InsertComponent(this);
}

TComponent::~TComponent() {
  BeforeDestruction();
}

void TComponent::BeforeDestruction() {
  if (destruction_started_) return;
  destruction_started_ = true;
  Destroying();
  while (!free_notifies_.empty()) {
    TComponent* other = free_notifies_.back();
    // Popping here and unlinking the other side before notifying means neither component keeps a
    // pointer to the other.
    free_notifies_.pop_back();
    other->RemoveNotify(this);
    other->Notification(this, opRemove);
  }
  DestroyComponents();
  // Skipped when the owner is the one deleting, since DestroyComponents has already cleared
  // owner_.
  if (owner_ != nullptr) owner_->RemoveComponent(this);
}

void TComponent::SetName(const std::string& NewName) {
  // The comparison is exact, so a change of letter case alone still goes through and is stored.
  if (name_ == NewName) return;
  if (!NewName.empty() && !IsValidIdent(NewName))
    throw EComponentError("'" + NewName + "' is not a valid component name");
  if (owner_ != nullptr)
    owner_->ValidateRename(this, name_, NewName);
  else
    ValidateRename(nullptr, name_, NewName);
  ChangeName(NewName);
}

TComponent* TComponent::GetComponents(int Index) const {
  if (Index < 0 || Index >= GetComponentCount()) RaiseListIndexError(Index);
  return components_[static_cast<std::size_t>(Index)];
}

int TComponent::GetComponentIndex() const {
  if (owner_ == nullptr) return -1;
  const auto& list = owner_->components_;
  return static_cast<int>(std::find(list.begin(), list.end(), this) - list.begin());
}

void TComponent::SetComponentIndex(int Value) {
  if (owner_ == nullptr) return;
  auto& list = owner_->components_;
  int current = GetComponentIndex();
  // Out-of-range positions are clamped instead of raising: with 3 siblings, -5 becomes 0 and 99
  // becomes 2.
  Value = std::clamp(Value, 0, static_cast<int>(list.size()) - 1);
  if (Value == current) return;
  list.erase(list.begin() + current);
  list.insert(list.begin() + Value, this);
}

TComponent* TComponent::FindComponent(const std::string& AName) const {
  // Unnamed components never match, so an owner can hold several of them.
  if (AName.empty()) return nullptr;
  for (TComponent* c : components_)
    if (SameText(c->name_, AName)) return c;
  return nullptr;
}

void TComponent::InsertComponent(TComponent* AComponent) {
  if (AComponent == nullptr || AComponent->owner_ == this) return;
  // Walks up from this to the root; accepting an ancestor would close a cycle in the ownership
  // tree.
  for (const TComponent* c = this; c != nullptr; c = c->owner_)
    if (c == AComponent) throw EComponentError("A component cannot own itself");
  if (FindComponent(AComponent->name_) != nullptr)
    throw EComponentError("A component named " + AComponent->name_ + " already exists");
  // Reached only after both checks, so a refused component stays with its previous owner.
  if (AComponent->owner_ != nullptr) AComponent->owner_->RemoveComponent(AComponent);
  InsertOwned(AComponent);
  if (state_.Contains(csDesigning)) AComponent->SetDesigning(true);
  Notification(AComponent, opInsert);
}

void TComponent::RemoveComponent(TComponent* AComponent) {
  if (AComponent == nullptr || AComponent->owner_ != this) return;
  // Sent while the component is still in the list, so the base broadcast reaches it as well as its
  // siblings.
  Notification(AComponent, opRemove);
  RemoveOwned(AComponent);
}

void TComponent::DestroyComponents() {
  while (!components_.empty()) {
    TComponent* last = components_.back();
    // Removing before deleting clears owner_, so the destructor does not call back into this list.
    // The last element is read afresh each round because a destructor may free siblings.
    RemoveComponent(last);
    delete last;
  }
}

void TComponent::Destroying() {
  if (state_.Contains(csDestroying)) return;
  state_.Include(csDestroying);
  for (TComponent* c : components_) c->Destroying();
}

void TComponent::FreeNotification(TComponent* AComponent) {
  if (AComponent == nullptr || AComponent == this) return;
  // Siblings under one owner need no link, because the owner's broadcast already reaches them. Two
  // components without owner do get one.
  if (owner_ == nullptr || AComponent->owner_ != owner_) {
    AddNotify(AComponent);
    AComponent->AddNotify(this);
  }
  state_.Include(csFreeNotification);
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
  if (AComponent == nullptr) return;
  RemoveNotify(AComponent);
  AComponent->RemoveNotify(this);
}

void TComponent::SetDesigning(bool Value, bool SetChildren) {
  SetComponentStateItem(csDesigning, Value);
  if (SetChildren)
    for (TComponent* c : components_) c->SetDesigning(Value, true);
}

std::string TComponent::GetNamePath() const {
  return name_;
}

void TComponent::Notification(TComponent* AComponent, TOperation Operation) {
  // Drops the link in both directions, so a removed component is not notified again through a
  // stale entry.
  if (Operation == opRemove && AComponent != nullptr) RemoveFreeNotification(AComponent);
  // Receivers may free components; re-check the bound on each step.
  for (std::size_t i = components_.size(); i-- > 0;)
    if (i < components_.size()) components_[i]->Notification(AComponent, Operation);
}

void TComponent::Loaded() {
  state_.Exclude(csLoading);
}

void TComponent::ValidateRename(TComponent* AComponent, const std::string& CurName,
                                const std::string& NewName) {
  // SameText lets edit1 become Edit1; otherwise the lookup would find the component itself and
  // report a duplicate.
  if (AComponent != nullptr && !SameText(CurName, NewName) && AComponent->owner_ == this &&
      FindComponent(NewName) != nullptr)
    throw EComponentError("A component named " + NewName + " already exists");
}

void TComponent::SetComponentStateItem(TComponentStateItem Item, bool On) {
  if (On)
    state_.Include(Item);
  else
    state_.Exclude(Item);
}

void TComponent::InsertOwned(TComponent* AComponent) {
  components_.push_back(AComponent);
  AComponent->owner_ = this;
}

void TComponent::RemoveOwned(TComponent* AComponent) {
  std::erase(components_, AComponent);
  AComponent->owner_ = nullptr;
}

void TComponent::AddNotify(TComponent* AComponent) {
  // Kept free of duplicates, so repeated requests still give one notification.
  if (std::find(free_notifies_.begin(), free_notifies_.end(), AComponent) == free_notifies_.end())
    free_notifies_.push_back(AComponent);
  state_.Include(csFreeNotification);
}

void TComponent::RemoveNotify(TComponent* AComponent) {
  std::erase(free_notifies_, AComponent);
}

bool IsValidIdent(const std::string& Ident) {
  if (Ident.empty()) return false;
  // Compares ASCII ranges directly, so the result does not depend on the locale and accented
  // letters are refused.
  auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!alpha(Ident[0])) return false;
  return std::all_of(Ident.begin() + 1, Ident.end(),
                     [&](char c) { return alpha(c) || (c >= '0' && c <= '9'); });
}

}  // namespace btrv::rtl
