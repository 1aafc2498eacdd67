/*
 * Keeps one process-wide registry of types, set conversions, events and classes, and reads and
 * writes object properties by name through it. Registration stores a class with its parent's C++
 * type and a publishing function; the first query for its parent or properties runs Build, which
 * copies the parent's list and merges in the class's own. Access by name goes from the instance's
 * dynamic type to a class, then to a TPropInfo, then to the getter or setter kept there. Values
 * travel as TPropValue in both directions.
 */
#include "platform/rtl/properties.h"

#include <cxxabi.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <unordered_map>

#include "platform/rtl/text.h"

namespace btrv::rtl {

namespace {

std::unique_ptr<TTypeInfo> MakeType(TTypeKind Kind, std::string Name,
                                    std::vector<std::string> Names = {}, std::int64_t Min = 0,
                                    std::int64_t Max = 0) {
  auto info = std::make_unique<TTypeInfo>();
  info->Kind = Kind;
  info->Name = std::move(Name);
  info->Names = std::move(Names);
  info->MinValue = Min;
  info->MaxValue = Max;
  return info;
}

// Everything registered. Entries are never removed, so pointers to them stay valid.
struct Registry {
  // Recursive because Build holds it while ClassInfoOf, the parent's Build and the type lookups of
  // a publishing function take it again; a plain mutex would deadlock there.
  std::recursive_mutex mutex;
  // A class type sits here under its pointer type T*, while classes below is keyed by T itself.
  std::unordered_map<std::type_index, std::unique_ptr<TTypeInfo>> types;
  std::unordered_map<std::type_index, properties_detail::SetConversion> sets;
  std::map<std::string, std::unique_ptr<TTypeInfo>> events;
  std::unordered_map<std::type_index, std::unique_ptr<TClassInfo>> classes;
  std::vector<const TClassInfo*> class_order;
  // The most derived registered class of each dynamic type met so far.
  std::unordered_map<std::type_index, const TClassInfo*> instance_classes;

  Registry() {
    // TypeInfo only looks these five types up and never creates them, so a missing entry would
    // give it a null type. Integer types are added on first use by OrdinalTypeInfo instead.
    types.emplace(typeid(bool), MakeType(tkEnumeration, "Boolean", {"False", "True"}, 0, 1));
    types.emplace(typeid(float), MakeType(tkFloat, "Single"));
    types.emplace(typeid(double), MakeType(tkFloat, "Double"));
    types.emplace(typeid(long double), MakeType(tkFloat, "Extended"));
    types.emplace(typeid(std::string), MakeType(tkString, "string"));
  }
};

// Built on the first call, so constants in other files can register during static initialisation,
// whatever order the files are initialised in.
Registry& TheRegistry() {
  // Never destroyed: static objects of other files may look classes up at exit.
  static Registry* registry = new Registry();
  return *registry;
}

// __cxa_demangle allocates its result with malloc, hence the free, which also accepts the null
// left by a failure. The raw name is returned in that case.
std::string Demangled(const char* Name) {
  int status = 0;
  char* text = abi::__cxa_demangle(Name, nullptr, nullptr, &status);
  std::string result = status == 0 && text != nullptr ? text : Name;
  std::free(text);
  return result;
}

[[noreturn]] void RaiseUnknownProperty(const std::string& Name) {
  throw EPropertyError("Property " + Name + " does not exist");
}

[[noreturn]] void RaiseInvalidElement(const std::string& Element) {
  throw EPropertyConvertError("Invalid property element: " + Element);
}

// A null Instance, or one without a registered class, has no property information and so ends in
// the same unknown property error.
const TPropInfo& RequireProp(const TObject* Instance, const std::string& PropName) {
  const TPropInfo* prop = GetPropInfo(Instance, PropName);
  if (prop == nullptr) RaiseUnknownProperty(PropName);
  return *prop;
}

// The property PropName of Instance, which must be of one of Kinds.
const TPropInfo& RequireKind(const TObject* Instance, const std::string& PropName,
                             std::initializer_list<TTypeKind> Kinds) {
  // A missing name raises EPropertyError here, before a kind outside Kinds raises
  // EPropertyConvertError. The kind check also lets callers use std::get without testing which
  // alternative the value holds.
  const TPropInfo& prop = RequireProp(Instance, PropName);
  if (std::find(Kinds.begin(), Kinds.end(), prop.Kind()) == Kinds.end())
    properties_detail::RaiseWrongKind(prop);
  return prop;
}

// Boolean has kind tkEnumeration, so Kind cannot tell it apart. Comparing pointers works because
// the registry keeps one TTypeInfo per C++ type.
bool IsBoolean(PTypeInfo Type) {
  return Type == TypeInfo<bool>();
}

}  // namespace

// --- types -----------------------------------------------------------------------

namespace properties_detail {

PTypeInfo FindRegisteredType(std::type_index Type) {
  Registry& r = TheRegistry();
  std::lock_guard<std::recursive_mutex> lock(r.mutex);
  auto it = r.types.find(Type);
  return it == r.types.end() ? nullptr : it->second.get();
}

PTypeInfo RegisterType(std::type_index Type, std::unique_ptr<TTypeInfo> Info) {
  Registry& r = TheRegistry();
  std::lock_guard<std::recursive_mutex> lock(r.mutex);
  auto [it, added] = r.types.try_emplace(Type, std::move(Info));
  // try_emplace leaves Info unmoved when the key exists, so it can still be read here. The entry
  // is updated in place because properties may already hold its address.
  if (!added && it->second->Kind == tkClass && Info && Info->Kind == tkClass) {
    // A class type met before its class was registered: now it has a name.
    it->second->Name = Info->Name;
    it->second->ClassKind = Info->ClassKind;
  }
  return it->second.get();
}

PTypeInfo OrdinalTypeInfo(std::type_index Type, const char* Name, std::int64_t Min,
                          std::int64_t Max, TTypeKind Kind) {
  // Two threads may both miss here; RegisterType then keeps the first entry and gives both the
  // same pointer.
  if (PTypeInfo found = FindRegisteredType(Type)) return found;
  return RegisterType(Type, MakeType(Kind, Name, {}, Min, Max));
}

void RaiseUnregisteredType(const char* CppName) {
  throw EPropertyError("Type " + Demangled(CppName) + " is not registered");
}

// Returns an address inside the map. It stays valid because a rehash does not move unordered_map
// elements and entries are never erased.
const SetConversion* FindSetConversion(std::type_index Type) {
  Registry& r = TheRegistry();
  std::lock_guard<std::recursive_mutex> lock(r.mutex);
  auto it = r.sets.find(Type);
  return it == r.sets.end() ? nullptr : &it->second;
}

void RegisterSetConversion(std::type_index Type, SetConversion Conversion) {
  Registry& r = TheRegistry();
  std::lock_guard<std::recursive_mutex> lock(r.mutex);
  r.sets.emplace(Type, std::move(Conversion));
}

PTypeInfo EventTypeInfo(std::string TypeName) {
  Registry& r = TheRegistry();
  std::lock_guard<std::recursive_mutex> lock(r.mutex);
  // A new name gets an empty slot, filled on the next line; events registered under the same
  // TypeName share one PTypeInfo.
  auto& slot = r.events[TypeName];
  if (!slot) slot = MakeType(tkMethod, TypeName);
  return slot.get();
}

void RaiseWrongKind(const TPropInfo& Prop) {
  throw EPropertyConvertError("Invalid value for property " + Prop.Name());
}

// A Byte property named Size given 300 reports "Value 300 out of range for property Size
// (0..255)".
void RaiseOutOfRange(const TPropInfo& Prop, std::int64_t Value) {
  PTypeInfo type = Prop.PropType();
  throw EPropertyConvertError("Value " + std::to_string(Value) + " out of range for property " +
                              Prop.Name() + " (" + std::to_string(type->MinValue) + ".." +
                              std::to_string(type->MaxValue) + ")");
}

// Tries the alternatives in turn; an object, std::monostate or text for an integer property ends
// at the last RaiseWrongKind. The result is not checked against the type's range, which
// FromPropValue and CheckedSetBits do afterwards.
std::int64_t OrdinalOf(const TPropInfo& Prop, const TPropValue& Value) {
  if (auto i = std::get_if<std::int64_t>(&Value)) return *i;
  if (auto d = std::get_if<double>(&Value)) {
    // 3.0 passes as 3 and 2.5 is refused. The bound lies just under 2^63 (about 9.22e18), so the
    // cast cannot overflow; NaN fails the first test and infinity the second.
    if (std::trunc(*d) == *d && std::fabs(*d) < 9.2e18) return static_cast<std::int64_t>(*d);
    RaiseWrongKind(Prop);
  }
  if (auto s = std::get_if<std::string>(&Value)) {
    PTypeInfo type = Prop.PropType();
    if (type->Kind == tkSet) return static_cast<std::int64_t>(StringToSet(type, *s));
    if (type->Kind == tkEnumeration) {
      int ordinal = type->GetEnumValue(Trim(*s));
      if (ordinal < 0) RaiseInvalidElement(*s);
      return ordinal;
    }
  }
  RaiseWrongKind(Prop);
}

std::uint64_t CheckedSetBits(const TPropInfo& Prop, const TPropValue& Value) {
  // A negative number becomes a mask with its high bits set, which the test below refuses for sets
  // of fewer than 64 elements.
  auto bits = static_cast<std::uint64_t>(OrdinalOf(Prop, Value));
  std::size_t elements = Prop.PropType()->Names.size();
  // With 3 elements, 5 (binary 101) passes, while 8 shifted right by 3 leaves 1 and is refused.
  // The size is tested first because shifting by 64 or more is undefined.
  if (elements < 64 && (bits >> elements) != 0)
    RaiseOutOfRange(Prop, static_cast<std::int64_t>(bits));
  return bits;
}

void RegisterClassInfo(std::unique_ptr<TClassInfo> Info) {
  Registry& r = TheRegistry();
  std::lock_guard<std::recursive_mutex> lock(r.mutex);
  // Must be read before the next line moves Info into the map.
  std::type_index type = Info->ClassType();
  auto [it, added] = r.classes.try_emplace(type, std::move(Info));
  // A class registered twice keeps its first information and appears once in class_order.
  if (!added) return;
  r.class_order.push_back(it->second.get());
  // The new class may be a closer match for dynamic types already resolved to an ancestor or to
  // nullptr, so the cached answers are dropped.
  r.instance_classes.clear();
}

}  // namespace properties_detail

// Looked up on each call, so a pointer type met before its class was registered resolves once it
// is.
const TClassInfo* TTypeInfo::GetClassInfo() const {
  return Kind == tkClass ? ClassInfoOf(ClassType) : nullptr;
}

int TTypeInfo::GetEnumValue(const std::string& Name) const {
  for (std::size_t i = 0; i < Names.size(); ++i)
    if (SameText(Names[i], Name)) return static_cast<int>(i);
  return -1;
}

// For Boolean, 1 gives "True" and 5 gives "5".
std::string TTypeInfo::GetEnumName(int Value) const {
  if (Value >= 0 && static_cast<std::size_t>(Value) < Names.size())
    return Names[static_cast<std::size_t>(Value)];
  return std::to_string(Value);
}

// --- properties ------------------------------------------------------------------

TPropInfo::TPropInfo(std::string Name, PTypeInfo PropType, Getter Get, Setter Set)
    : name_(std::move(Name)), type_(PropType), get_(std::move(Get)), set_(std::move(Set)) {}

// Getters made by TClassRegistrar cast Instance first, so null or an object of an unrelated class
// raises EInvalidCast.
TPropValue TPropInfo::GetValue(TObject* Instance) const {
  return get_(Instance);
}

void TPropInfo::SetValue(TObject* Instance, const TPropValue& Value) const {
  // set_ is empty for a property registered without a setter. Otherwise conversion and range
  // checks happen inside set_, before the class's own setter is called.
  if (!set_) throw EPropertyError("Property " + name_ + " is read-only");
  set_(Instance, Value);
}

// --- classes ---------------------------------------------------------------------

TClassInfo::TClassInfo(std::string Name, std::type_index Type, std::type_index Parent,
                       PTypeInfo TypeInfo, Caster IsInstance, ComponentFactory Factory,
                       Publisher Publish)
    : name_(std::move(Name)),
      type_(Type),
      parent_(Parent),
      is_instance_(IsInstance),
      factory_(Factory),
      publish_(std::move(Publish)),
      type_info_(TypeInfo) {}

// Waiting until first use lets classes register in any order, since the parent is looked up here
// and not at registration. The lock covers the whole build, so another thread waits for the
// finished lists.
void TClassInfo::Build() const {
  Registry& r = TheRegistry();
  std::lock_guard<std::recursive_mutex> lock(r.mutex);
  if (built_) return;
  // Set before the work, so a publishing function that asks for this class's properties does not
  // start the build again.
  built_ = true;
  // void marks a root class. An unregistered parent also leaves parent_info_ null, and the list
  // then starts empty.
  if (parent_ != typeid(void)) parent_info_ = ClassInfoOf(parent_);
  // Properties() builds the parent first, so inherited entries already have their final indexes.
  // Only pointers are copied; each TPropInfo stays owned by the class that registered it.
  if (parent_info_ != nullptr) all_ = parent_info_->Properties();
  if (publish_) publish_(own_);
  for (const auto& prop : own_) {
    auto same = std::find_if(all_.begin(), all_.end(),
                             [&](const TPropInfo* p) { return SameText(p->Name(), prop->Name()); });
    if (same != all_.end()) {
      // Takes over the replaced entry's position. If the parent lists Name at 0 and Tag at 1, a
      // class registering "tag" and "Size" has tag at 1 and Size at 2. The parent's own list is
      // unaffected.
      prop->index_ = (*same)->index_;
      *same = prop.get();
    } else {
      prop->index_ = static_cast<int>(all_.size());
      all_.push_back(prop.get());
    }
  }
}

const TClassInfo* TClassInfo::ClassParent() const {
  Build();
  return parent_info_;
}

// A class counts as inheriting from itself, and a null Other gives false. An unregistered parent
// ends the walk.
bool TClassInfo::InheritsFrom(const TClassInfo* Other) const {
  for (const TClassInfo* c = this; c != nullptr; c = c->ClassParent())
    if (c == Other) return true;
  return false;
}

const std::vector<const TPropInfo*>& TClassInfo::Properties() const {
  Build();
  return all_;
}

// Build leaves one entry per name, so the first match is the only one.
const TPropInfo* TClassInfo::FindProperty(const std::string& Name) const {
  for (const TPropInfo* prop : Properties())
    if (SameText(prop->Name(), Name)) return prop;
  return nullptr;
}

TComponent* TClassInfo::CreateComponent(TComponent* Owner) const {
  if (factory_ == nullptr) throw EClassNotFound("Class " + name_ + " cannot be created");
  return factory_(Owner);
}

// Matches the exact C++ type only; GetClassInfo is the one that falls back to ancestors.
const TClassInfo* ClassInfoOf(std::type_index Type) {
  Registry& r = TheRegistry();
  std::lock_guard<std::recursive_mutex> lock(r.mutex);
  auto it = r.classes.find(Type);
  return it == r.classes.end() ? nullptr : it->second.get();
}

const TClassInfo* GetClassInfo(const TObject* Instance) {
  if (Instance == nullptr) return nullptr;
  Registry& r = TheRegistry();
  std::lock_guard<std::recursive_mutex> lock(r.mutex);
  // Dereferencing gives the dynamic type, because TObject is polymorphic; typeid(Instance) would
  // only name the pointer type.
  std::type_index type = typeid(*Instance);
  if (auto cached = r.instance_classes.find(type); cached != r.instance_classes.end())
    return cached->second;
  // When the exact type is missing, the scan keeps the deeper of two matches. An unregistered
  // descendant of TStringList matches TPersistent, TStrings and TStringList, and ends with
  // TStringList.
  const TClassInfo* best = ClassInfoOf(type);
  if (best == nullptr) {
    // An unregistered class: its deepest registered ancestor.
    for (const TClassInfo* c : r.class_order)
      if (c->IsInstance(Instance) && (best == nullptr || c->InheritsFrom(best))) best = c;
  }
  // A nullptr answer is cached too, so the scan is not repeated for that type until another class
  // registers.
  r.instance_classes.emplace(type, best);
  return best;
}

// If two registered names differ only in letter case, the one registered earlier is returned.
const TClassInfo* GetClass(const std::string& ClassName) {
  Registry& r = TheRegistry();
  std::lock_guard<std::recursive_mutex> lock(r.mutex);
  for (const TClassInfo* c : r.class_order)
    if (SameText(c->ClassName(), ClassName)) return c;
  return nullptr;
}

const TClassInfo& FindClass(const std::string& ClassName) {
  const TClassInfo* found = GetClass(ClassName);
  if (found == nullptr) throw EClassNotFound("Class " + ClassName + " not found");
  return *found;
}

// --- access by name --------------------------------------------------------------

const TPropInfo* GetPropInfo(const TObject* Instance, const std::string& PropName) {
  const TClassInfo* info = GetClassInfo(Instance);
  return info == nullptr ? nullptr : info->FindProperty(PropName);
}

// Returns a copy, so the caller may sort or filter it without touching the class's list.
std::vector<const TPropInfo*> GetPropList(const TObject* Instance) {
  const TClassInfo* info = GetClassInfo(Instance);
  return info == nullptr ? std::vector<const TPropInfo*>() : info->Properties();
}

bool IsPublishedProp(const TObject* Instance, const std::string& PropName) {
  return GetPropInfo(Instance, PropName) != nullptr;
}

TTypeKind PropType(const TObject* Instance, const std::string& PropName) {
  return RequireProp(Instance, PropName).Kind();
}

std::int64_t GetOrdProp(TObject* Instance, const std::string& PropName) {
  const TPropInfo& prop =
      RequireKind(Instance, PropName, {tkInteger, tkInt64, tkEnumeration, tkSet});
  return std::get<std::int64_t>(prop.GetValue(Instance));
}

// Range checks happen inside SetValue: 256 for a Byte property raises EPropertyConvertError.
void SetOrdProp(TObject* Instance, const std::string& PropName, std::int64_t Value) {
  RequireKind(Instance, PropName, {tkInteger, tkInt64, tkEnumeration, tkSet})
      .SetValue(Instance, Value);
}

double GetFloatProp(TObject* Instance, const std::string& PropName) {
  return std::get<double>(RequireKind(Instance, PropName, {tkFloat}).GetValue(Instance));
}

void SetFloatProp(TObject* Instance, const std::string& PropName, double Value) {
  RequireKind(Instance, PropName, {tkFloat}).SetValue(Instance, Value);
}

std::string GetStrProp(TObject* Instance, const std::string& PropName) {
  return std::get<std::string>(RequireKind(Instance, PropName, {tkString}).GetValue(Instance));
}

void SetStrProp(TObject* Instance, const std::string& PropName, const std::string& Value) {
  RequireKind(Instance, PropName, {tkString}).SetValue(Instance, Value);
}

std::string GetEnumProp(TObject* Instance, const std::string& PropName) {
  const TPropInfo& prop = RequireKind(Instance, PropName, {tkEnumeration});
  auto ordinal = std::get<std::int64_t>(prop.GetValue(Instance));
  return prop.PropType()->GetEnumName(static_cast<int>(ordinal));
}

void SetEnumProp(TObject* Instance, const std::string& PropName, const std::string& Value) {
  const TPropInfo& prop = RequireKind(Instance, PropName, {tkEnumeration});
  int ordinal = prop.PropType()->GetEnumValue(Value);
  // Stopping at -1 here makes the error show the text that was given, not a number out of range.
  if (ordinal < 0) RaiseInvalidElement(Value);
  prop.SetValue(Instance, std::int64_t{ordinal});
}

std::string GetSetProp(TObject* Instance, const std::string& PropName, bool Brackets) {
  const TPropInfo& prop = RequireKind(Instance, PropName, {tkSet});
  auto bits = static_cast<std::uint64_t>(std::get<std::int64_t>(prop.GetValue(Instance)));
  return SetToString(prop.PropType(), bits, Brackets);
}

// The text is the whole new set: elements it leaves out are dropped, and empty text clears the
// set.
void SetSetProp(TObject* Instance, const std::string& PropName, const std::string& Value) {
  const TPropInfo& prop = RequireKind(Instance, PropName, {tkSet});
  prop.SetValue(Instance, static_cast<std::int64_t>(StringToSet(prop.PropType(), Value)));
}

TObject* GetObjectProp(TObject* Instance, const std::string& PropName) {
  return std::get<TObject*>(RequireKind(Instance, PropName, {tkClass}).GetValue(Instance));
}

void SetObjectProp(TObject* Instance, const std::string& PropName, TObject* Value) {
  const TPropInfo& prop = RequireKind(Instance, PropName, {tkClass});
  // With a setter, the pointer itself is passed on. Without one, the object that the property
  // holds stays in place and Assign is called on it with Value.
  if (prop.IsWritable()) return prop.SetValue(Instance, Value);
  auto* target = dynamic_cast<TPersistent*>(std::get<TObject*>(prop.GetValue(Instance)));
  if (target == nullptr) throw EPropertyError("Property " + prop.Name() + " is read-only");
  target->Assign(dynamic_cast<TPersistent*>(Value));
}

// A value given to Default and the value read both pass through the property's own C++ type, so a
// float default of 0.1 equals a stored 0.1f. Without a default the getter is not called.
bool IsDefaultPropValue(TObject* Instance, const TPropInfo& Prop) {
  return Prop.Default().has_value() && Prop.GetValue(Instance) == *Prop.Default();
}

// With elements a, b and c, Bits 5 gives "a,c", or "[a,c]" with Brackets. Bits past the last name
// are left out.
std::string SetToString(PTypeInfo SetType, std::uint64_t Bits, bool Brackets) {
  std::string result;
  for (std::size_t i = 0; i < SetType->Names.size() && i < 64; ++i) {
    if ((Bits & (std::uint64_t{1} << i)) == 0) continue;
    if (!result.empty()) result += ',';
    result += SetType->Names[i];
  }
  return Brackets ? "[" + result + "]" : result;
}

// With elements a, b and c, both "a,c" and "[ A , c ]" give 1 | 4 = 5. Repeating a name changes
// nothing, since the bits are combined with OR.
std::uint64_t StringToSet(PTypeInfo SetType, const std::string& Text) {
  std::string text = Trim(Text);
  if (!text.empty() && text.front() == '[') {
    // A lone "[" fails here as well, so size() - 2 below cannot wrap around.
    if (text.back() != ']') RaiseInvalidElement(Text);
    text = text.substr(1, text.size() - 2);
  }
  std::uint64_t bits = 0;
  std::size_t start = 0;
  while (start <= text.size()) {
    // After the last comma find returns npos, which min cuts down to the end of the text.
    std::size_t end = std::min(text.find(',', start), text.size());
    std::string element = Trim(text.substr(start, end - start));
    // An empty piece at the very end is let through, which makes "" and "[]" the empty set.
    if (!element.empty()) {
      auto it = std::find_if(SetType->Names.begin(), SetType->Names.end(),
                             [&](const std::string& n) { return SameText(n, element); });
      if (it == SetType->Names.end()) RaiseInvalidElement(element);
      bits |= std::uint64_t{1} << (it - SetType->Names.begin());
    } else if (end < text.size()) {
      RaiseInvalidElement(Text);  // an empty element between commas
    }
    start = end + 1;
  }
  return bits;
}

Variant GetPropValue(TObject* Instance, const std::string& PropName, bool PreferStrings) {
  const TPropInfo& prop = RequireProp(Instance, PropName);
  TPropValue value = prop.GetValue(Instance);
  switch (prop.Kind()) {
    case tkInteger:
      return Variant(static_cast<std::int32_t>(std::get<std::int64_t>(value)));
    case tkInt64:
      return Variant(std::get<std::int64_t>(value));
    case tkFloat:
      return Variant(std::get<double>(value));
    case tkString:
      return Variant(std::get<std::string>(value));
    case tkEnumeration: {
      auto ordinal = std::get<std::int64_t>(value);
      // Tested before PreferStrings, so Booleans leave as Boolean variants whatever that flag
      // says.
      if (IsBoolean(prop.PropType())) return Variant(ordinal != 0);
      if (PreferStrings) return Variant(prop.PropType()->GetEnumName(static_cast<int>(ordinal)));
      return Variant(static_cast<std::int32_t>(ordinal));
    }
    case tkSet: {
      auto bits = std::get<std::int64_t>(value);
      if (PreferStrings)
        return Variant(SetToString(prop.PropType(), static_cast<std::uint64_t>(bits), false));
      return Variant(bits);
    }
    default:
      properties_detail::RaiseWrongKind(prop);
  }
}

void SetPropValue(TObject* Instance, const std::string& PropName, const Variant& Value) {
  const TPropInfo& prop = RequireProp(Instance, PropName);
  switch (prop.Kind()) {
    case tkInteger:
    case tkInt64:
      return prop.SetValue(Instance, Value.AsInt64());
    case tkFloat:
      return prop.SetValue(Instance, Value.AsDouble());
    case tkString:
      return prop.SetValue(Instance, VarToStr(Value));
    case tkEnumeration:
      // Booleans use the variant's own conversion; other enumerations fall through to share the
      // handling of sets.
      if (IsBoolean(prop.PropType()))
        return prop.SetValue(Instance, std::int64_t{Value.AsBoolean() ? 1 : 0});
      [[fallthrough]];
    case tkSet:
      // Text is handed on unparsed; OrdinalOf, called by the setter, looks up the enumeration name
      // or splits the set's elements.
      if (VarIsStr(Value)) return prop.SetValue(Instance, Value.AsString());
      return prop.SetValue(Instance, Value.AsInt64());
    default:
      properties_detail::RaiseWrongKind(prop);
  }
}

// --- the classes of this library -------------------------------------------------

namespace {
// void makes TPersistent a root; the others name their direct parent, which Build follows to
// collect properties. The classes registered before TComponent publish nothing, so their lists are
// empty.
const TRegisterClass<TPersistent, void> kRegisterPersistent("TPersistent");
const TRegisterClass<TCollectionItem, TPersistent> kRegisterCollectionItem("TCollectionItem");
const TRegisterClass<TCollection, TPersistent> kRegisterCollection("TCollection");
const TRegisterClass<TOwnedCollection, TCollection> kRegisterOwnedCollection("TOwnedCollection");
const TRegisterClass<TStrings, TPersistent> kRegisterStrings("TStrings");
const TRegisterClass<TStringList, TStrings> kRegisterStringList("TStringList");
// The lambda runs on first use, not here. Name gets index 0 and Tag index 1, so a direct
// descendant's new properties start at 2.
const TRegisterClass<TComponent, TPersistent> kRegisterComponent(
    "TComponent", [](TClassRegistrar<TComponent>& c) {
      c.Property("Name", &TComponent::GetName, &TComponent::SetName).Stored(false);
      // Ordinals have no implicit default; without Default(0), IsDefaultPropValue would answer
      // false even for a Tag of 0.
      c.Property("Tag", &TComponent::GetTag, &TComponent::SetTag).Default(0);
    });
}  // namespace

}  // namespace btrv::rtl
