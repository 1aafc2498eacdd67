// The published-property registry: which properties a class publishes, in what
// order, of what type, how to read and write them, and whether a value is stored.
//
// The designer's property editors and the text streaming of components work from it,
// so a class shows and streams exactly what it registers. Each class registers once,
// with its parent class; its property list is the parent's list followed by its own
// properties in declaration order (a property registered again under a parent's name
// replaces the parent's in its place). Names compare without regard to letter case.
//
// Registering a class, in the .cpp that defines it:
//
//   namespace {
//   const TRegisterClass<TBTRVField, TCollectionItem> kRegisterField(
//       "TBTRVField", [](TClassRegistrar<TBTRVField>& c) {
//         c.Property("FieldName", &TBTRVField::GetFieldName, &TBTRVField::SetFieldName);
//         c.Property("DataType", &TBTRVField::GetDataType, &TBTRVField::SetDataType)
//             .Default(btTinyInt);
//         c.Property("TrueNull", &TBTRVField::GetTrueNull, &TBTRVField::SetTrueNull)
//             .Stored(false);
//       });
//   }
//
// The publishing function runs on first use of the class's information, after static
// initialisation, so it may name enumeration and set types registered in other files
// (RegisterEnumType / RegisterSetType, also at static initialisation or earlier).
//
// Kinds, from the getter's C++ type: bool -> Boolean (an enumeration False, True);
// integers up to 32 bits -> tkInteger, 64-bit -> tkInt64 (values range-checked on
// write); float, double -> tkFloat; std::string -> tkString; a registered enumeration
// -> tkEnumeration; a registered set type -> tkSet; a pointer to a TComponent
// descendant -> tkClass, a reference to another component; a pointer to another
// TPersistent descendant -> tkClass, an owned sub-object (collections, string lists);
// std::function events registered with Event -> tkMethod.
//
// Defaults, as the framework: an ordinal or set property has a default only when
// registered with Default(...); a string's default is "" and a float's 0 unless
// Default says otherwise; a component reference's is nullptr; events and sub-objects
// have none (sub-objects stream their own contents). IsDefaultPropValue compares
// with it; streaming skips default values and properties whose Stored predicate
// answers false.
//
// Errors: an unknown property raises EPropertyError "Property <name> does not exist";
// a value of the wrong kind, an unknown enumeration or set element, or an integer out
// of the property's range raises EPropertyConvertError; writing a read-only property
// raises EPropertyError "Property <name> is read-only". Setters' own exceptions pass
// through unchanged.
//
// Thread safety: registration and lookups may happen on any thread (the registry is
// locked); property access is as safe as the object's own accessors.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

#include "platform/rtl/classes.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/object.h"
#include "platform/rtl/strings.h"
#include "platform/rtl/variant.h"

namespace btrv::rtl {

class TClassInfo;

class EPropertyError : public Exception {
 public:
  using Exception::Exception;
};

class EPropertyConvertError : public Exception {
 public:
  using Exception::Exception;
};

// A class name that is not registered: "Class <name> not found".
class EClassNotFound : public Exception {
 public:
  using Exception::Exception;
};

// Type kinds, with the framework's ordinals for the ones used here.
enum TTypeKind {
  tkUnknown = 0,
  tkInteger = 1,
  tkEnumeration = 3,
  tkFloat = 4,
  tkString = 5,
  tkSet = 6,
  tkClass = 7,
  tkMethod = 8,
  tkInt64 = 16,
};

// What a tkClass property holds, which decides how it streams.
enum TClassKind {
  ckNone = 0,        // not a class property
  ckComponent = 1,   // a reference to a component (by name)
  ckCollection = 2,  // an owned collection (items)
  ckStrings = 3,     // an owned string list (its strings)
  ckPersistent = 4,  // another owned sub-object (its own published properties)
};

// The description of a property type.
struct TTypeInfo {
  TTypeKind Kind = tkUnknown;
  std::string Name;  // "Integer", "Word", "string", "Boolean", "TBTRVDataType", ...
  // tkEnumeration: value names by ordinal. tkSet: element names by bit number.
  std::vector<std::string> Names;
  // tkInteger / tkInt64: the range of the C++ type; tkEnumeration: 0..count-1;
  // tkSet: 0..the mask of all elements.
  std::int64_t MinValue = 0;
  std::int64_t MaxValue = 0;
  // tkClass (Name is the class name once the class is registered).
  TClassKind ClassKind = ckNone;
  std::type_index ClassType = typeid(void);

  // The registered class of a tkClass type, or nullptr when it is not registered.
  const TClassInfo* GetClassInfo() const;
  // tkEnumeration: the ordinal named Name (letter case ignored), or -1.
  int GetEnumValue(const std::string& Name) const;
  // tkEnumeration: the name of ordinal Value; the number in decimal when out of range.
  std::string GetEnumName(int Value) const;
};
using PTypeInfo = const TTypeInfo*;

// The value of a property on its way in or out: ordinals (integers, enumeration
// ordinals, Booleans 0/1, set bits) as std::int64_t; floats as double; strings;
// objects as TObject* (nullptr allowed); std::monostate for events.
using TPropValue = std::variant<std::monostate, std::int64_t, double, std::string, TObject*>;

// --- types -----------------------------------------------------------------------

namespace properties_detail {
PTypeInfo FindRegisteredType(std::type_index Type);
PTypeInfo RegisterType(std::type_index Type, std::unique_ptr<TTypeInfo> Info);
PTypeInfo OrdinalTypeInfo(std::type_index Type, const char* Name, std::int64_t Min,
                          std::int64_t Max, TTypeKind Kind);
[[noreturn]] void RaiseUnregisteredType(const char* CppName);

template <typename T>
constexpr const char* OrdinalName() {
  if constexpr (std::is_same_v<T, std::int8_t> || std::is_same_v<T, signed char>)
    return "ShortInt";
  else if constexpr (std::is_same_v<T, std::uint8_t>)
    return "Byte";
  else if constexpr (std::is_same_v<T, std::int16_t>)
    return "SmallInt";
  else if constexpr (std::is_same_v<T, std::uint16_t>)
    return "Word";
  else if constexpr (std::is_same_v<T, std::int32_t>)
    return "Integer";
  else if constexpr (std::is_same_v<T, std::uint32_t>)
    return "Cardinal";
  else if constexpr (std::is_same_v<T, std::int64_t>)
    return "Int64";
  else if constexpr (std::is_same_v<T, std::uint64_t>)
    return "UInt64";
  else if constexpr (std::is_same_v<T, char>)
    return "Char";
  else
    return "Integer";
}

template <typename T>
TClassKind ClassKindOf() {
  if constexpr (std::is_base_of_v<TComponent, T>)
    return ckComponent;
  else if constexpr (std::is_base_of_v<TCollection, T>)
    return ckCollection;
  else if constexpr (std::is_base_of_v<TStrings, T>)
    return ckStrings;
  else
    return ckPersistent;
}

// Set types: anything with Bits() and FromBits(uint64) (EnumSet), unless registered
// with explicit conversions.
template <typename S>
concept BitSet = requires(const S& s) {
  { s.Bits() } -> std::convertible_to<std::uint64_t>;
  { S::FromBits(std::uint64_t{}) } -> std::same_as<S>;
};

struct SetConversion {
  std::function<std::uint64_t(const void*)> to_bits;
  std::function<void(void*, std::uint64_t)> from_bits;
};
const SetConversion* FindSetConversion(std::type_index Type);
void RegisterSetConversion(std::type_index Type, SetConversion Conversion);
PTypeInfo EventTypeInfo(std::string TypeName);
}  // namespace properties_detail

// The type information of a C++ type used by properties: the built-in numbers,
// bool, std::string, registered enumerations and sets, and pointers to TPersistent
// descendants. Raises EPropertyError for an enumeration or set not registered.
template <typename T>
PTypeInfo TypeInfo() {
  namespace d = properties_detail;
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, bool>) {
    return d::FindRegisteredType(typeid(bool));
  } else if constexpr (std::is_integral_v<U>) {
    constexpr bool wide = sizeof(U) == 8;
    return d::OrdinalTypeInfo(
        typeid(U), d::OrdinalName<U>(),
        wide && std::is_unsigned_v<U> ? 0 : std::int64_t(std::numeric_limits<U>::min()),
        wide ? std::numeric_limits<std::int64_t>::max()
             : std::int64_t(std::numeric_limits<U>::max()),
        wide ? tkInt64 : tkInteger);
  } else if constexpr (std::is_floating_point_v<U> || std::is_same_v<U, std::string>) {
    return d::FindRegisteredType(typeid(U));
  } else if constexpr (std::is_pointer_v<U>) {
    using C = std::remove_cv_t<std::remove_pointer_t<U>>;
    static_assert(std::is_base_of_v<TPersistent, C>, "class properties hold TPersistent objects");
    if (PTypeInfo found = d::FindRegisteredType(typeid(U))) return found;
    auto info = std::make_unique<TTypeInfo>();
    info->Kind = tkClass;
    info->ClassKind = d::ClassKindOf<C>();
    info->ClassType = typeid(C);
    return d::RegisterType(typeid(U), std::move(info));
  } else {
    if (PTypeInfo found = d::FindRegisteredType(typeid(U))) return found;
    d::RaiseUnregisteredType(typeid(U).name());
  }
}

// Registers enumeration E (values 0..Names.size()-1) under the framework's type name.
// Registering it again returns the first registration.
template <typename E>
PTypeInfo RegisterEnumType(std::string Name, std::vector<std::string> Names) {
  static_assert(std::is_enum_v<E>);
  namespace d = properties_detail;
  if (PTypeInfo found = d::FindRegisteredType(typeid(E))) return found;
  auto info = std::make_unique<TTypeInfo>();
  info->Kind = tkEnumeration;
  info->Name = std::move(Name);
  info->Names = std::move(Names);
  info->MinValue = 0;
  info->MaxValue = static_cast<std::int64_t>(info->Names.size()) - 1;
  return d::RegisterType(typeid(E), std::move(info));
}

// Registers set type S whose element n is named ElementNames[n]. ToBits/FromBits
// convert to and from the bit mask (member n = bit n); they may be omitted for types
// with Bits() and FromBits() such as EnumSet.
template <typename S>
PTypeInfo RegisterSetType(std::string Name, std::vector<std::string> ElementNames,
                          std::function<std::uint64_t(const S&)> ToBits = {},
                          std::function<S(std::uint64_t)> FromBits = {}) {
  namespace d = properties_detail;
  if (PTypeInfo found = d::FindRegisteredType(typeid(S))) return found;
  if (!ToBits) {
    if constexpr (d::BitSet<S>) {
      ToBits = [](const S& s) { return static_cast<std::uint64_t>(s.Bits()); };
      FromBits = [](std::uint64_t b) { return S::FromBits(b); };
    }
  }
  d::RegisterSetConversion(
      typeid(S), {[ToBits](const void* s) { return ToBits(*static_cast<const S*>(s)); },
                  [FromBits](void* s, std::uint64_t b) { *static_cast<S*>(s) = FromBits(b); }});
  auto info = std::make_unique<TTypeInfo>();
  info->Kind = tkSet;
  info->Name = std::move(Name);
  info->Names = std::move(ElementNames);
  std::size_t elements = std::min<std::size_t>(info->Names.size(), 63);
  info->MaxValue = static_cast<std::int64_t>((std::uint64_t{1} << elements) - 1);
  return d::RegisterType(typeid(S), std::move(info));
}

// --- properties ------------------------------------------------------------------

// One published property. Created by a TClassRegistrar; lives as long as the process.
class TPropInfo {
 public:
  using Getter = std::function<TPropValue(TObject*)>;
  using Setter = std::function<void(TObject*, const TPropValue&)>;
  using Predicate = std::function<bool(TObject*)>;

  TPropInfo(std::string Name, PTypeInfo PropType, Getter Get, Setter Set);

  const std::string& Name() const { return name_; }
  PTypeInfo PropType() const { return type_; }
  TTypeKind Kind() const { return type_->Kind; }
  // Position in the owning class's full property list.
  int Index() const { return index_; }
  bool IsWritable() const { return static_cast<bool>(set_); }

  // Reads and writes through the class's accessors; Instance must be of the class
  // that registered the property (EInvalidCast otherwise). SetValue converts between
  // the integer and float alternatives and range-checks integers, or raises
  // EPropertyConvertError.
  TPropValue GetValue(TObject* Instance) const;
  void SetValue(TObject* Instance, const TPropValue& Value) const;

  // Whether the value is to be stored (the Stored predicate; true without one).
  bool IsStored(TObject* Instance) const { return stored_ ? stored_(Instance) : true; }
  // The default described in the file comment, or nothing.
  const std::optional<TPropValue>& Default() const { return default_; }

 private:
  template <typename T, typename R>
  friend class TPropBuilder;
  template <typename T>
  friend class TClassRegistrar;
  friend class TClassInfo;

  std::string name_;
  PTypeInfo type_;
  Getter get_;
  Setter set_;
  Predicate stored_;
  std::optional<TPropValue> default_;
  int index_ = 0;
};

namespace properties_detail {
[[noreturn]] void RaiseWrongKind(const TPropInfo& Prop);
[[noreturn]] void RaiseOutOfRange(const TPropInfo& Prop, std::int64_t Value);
// The ordinal in Value: an integer, an integral double, or for enumerations and sets
// a value name / set text; EPropertyConvertError otherwise.
std::int64_t OrdinalOf(const TPropInfo& Prop, const TPropValue& Value);
// The bits in Value, refusing bits beyond the set's elements.
std::uint64_t CheckedSetBits(const TPropInfo& Prop, const TPropValue& Value);

template <typename T>
T& InstanceAs(TObject* Instance) {
  T* typed = dynamic_cast<T*>(Instance);
  if (typed == nullptr) throw EInvalidCast();
  return *typed;
}

// Conversions between a getter's C++ type R and TPropValue.
template <typename R>
TPropValue ToPropValue(const R& Value) {
  if constexpr (std::is_same_v<R, bool>)
    return std::int64_t{Value ? 1 : 0};
  else if constexpr (std::is_integral_v<R>)
    return static_cast<std::int64_t>(Value);
  else if constexpr (std::is_enum_v<R>)
    return static_cast<std::int64_t>(Value);
  else if constexpr (std::is_floating_point_v<R>)
    return static_cast<double>(Value);
  else if constexpr (std::is_same_v<R, std::string>)
    return Value;
  else if constexpr (std::is_pointer_v<R>)
    return static_cast<TObject*>(const_cast<std::remove_cv_t<std::remove_pointer_t<R>>*>(Value));
  else {
    const SetConversion* conv = FindSetConversion(typeid(R));
    if (conv == nullptr) RaiseUnregisteredType(typeid(R).name());
    return static_cast<std::int64_t>(conv->to_bits(&Value));
  }
}

template <typename R>
R FromPropValue(const TPropInfo& Prop, const TPropValue& Value) {
  if constexpr (std::is_same_v<R, bool>) {
    return OrdinalOf(Prop, Value) != 0;
  } else if constexpr (std::is_integral_v<R> || std::is_enum_v<R>) {
    std::int64_t v = OrdinalOf(Prop, Value);
    if (v < Prop.PropType()->MinValue || v > Prop.PropType()->MaxValue) RaiseOutOfRange(Prop, v);
    return static_cast<R>(v);
  } else if constexpr (std::is_floating_point_v<R>) {
    if (auto d = std::get_if<double>(&Value)) return static_cast<R>(*d);
    if (auto i = std::get_if<std::int64_t>(&Value)) return static_cast<R>(*i);
    RaiseWrongKind(Prop);
  } else if constexpr (std::is_same_v<R, std::string>) {
    if (auto s = std::get_if<std::string>(&Value)) return *s;
    RaiseWrongKind(Prop);
  } else if constexpr (std::is_pointer_v<R>) {
    auto o = std::get_if<TObject*>(&Value);
    if (o == nullptr) RaiseWrongKind(Prop);
    if (*o == nullptr) return nullptr;
    auto typed = dynamic_cast<R>(*o);
    if (typed == nullptr) RaiseWrongKind(Prop);
    return typed;
  } else {
    R result{};
    FindSetConversion(typeid(R))->from_bits(&result, CheckedSetBits(Prop, Value));
    return result;
  }
}
}  // namespace properties_detail

// Configures a property just registered: its default and its Stored predicate.
template <typename T, typename R>
class TPropBuilder {
 public:
  explicit TPropBuilder(TPropInfo& Info) : info_(Info) {}

  // The default value, in the property's own type (or convertible to it).
  template <typename V>
  TPropBuilder& Default(const V& Value) {
    info_.default_ = properties_detail::ToPropValue<R>(static_cast<R>(Value));
    return *this;
  }
  // No default: the value is always stored.
  TPropBuilder& NoDefault() {
    info_.default_.reset();
    return *this;
  }
  TPropBuilder& Stored(bool Value) {
    info_.stored_ = [Value](TObject*) { return Value; };
    return *this;
  }
  // A member function or a callable taking T& that answers whether to store.
  template <typename P>
  requires std::is_invocable_r_v<bool, P, T&> TPropBuilder& Stored(P Predicate) {
    info_.stored_ = [Predicate](TObject* o) {
      return std::invoke(Predicate, properties_detail::InstanceAs<T>(o));
    };
    return *this;
  }

 private:
  TPropInfo& info_;
};

// Collects the published properties of class T while its publishing function runs.
template <typename T>
class TClassRegistrar {
 public:
  // Getter: a member function of T or a callable taking T&; Setter: a member
  // function taking the value or a callable taking (T&, value).
  template <typename G, typename S>
  auto Property(std::string Name, G Getter, S Setter) {
    using R = std::remove_cvref_t<std::invoke_result_t<G, T&>>;
    TPropInfo& info = Add(std::move(Name), TypeInfo<R>(), MakeGetter<R>(Getter), {});
    info.set_ = [Setter, &info](TObject* o, const TPropValue& v) {
      std::invoke(Setter, properties_detail::InstanceAs<T>(o),
                  properties_detail::FromPropValue<R>(info, v));
    };
    SetImplicitDefault<R>(info);
    return TPropBuilder<T, R>(info);
  }

  // A property without setter: an owned sub-object (a collection, a string list)
  // whose contents stream, or a value shown but not written.
  template <typename G>
  auto Property(std::string Name, G Getter) {
    using R = std::remove_cvref_t<std::invoke_result_t<G, T&>>;
    TPropInfo& info = Add(std::move(Name), TypeInfo<R>(), MakeGetter<R>(Getter), {});
    SetImplicitDefault<R>(info);
    return TPropBuilder<T, R>(info);
  }

  // An event (a std::function member). Its value reads as 1 when a handler is
  // assigned, 0 otherwise; writing std::monostate or 0 removes the handler. Events
  // are not streamed.
  template <typename G, typename S>
  auto Event(std::string Name, std::string TypeName, G Getter, S Setter) {
    using F = std::remove_cvref_t<std::invoke_result_t<G, T&>>;
    TPropInfo& info = Add(
        std::move(Name), EventType(std::move(TypeName)),
        [Getter](TObject* o) -> TPropValue {
          return std::int64_t{
              static_cast<bool>(std::invoke(Getter, properties_detail::InstanceAs<T>(o))) ? 1 : 0};
        },
        {});
    info.set_ = [Setter, &info](TObject* o, const TPropValue& v) {
      if (!std::holds_alternative<std::monostate>(v) && properties_detail::OrdinalOf(info, v) != 0)
        properties_detail::RaiseWrongKind(info);
      std::invoke(Setter, properties_detail::InstanceAs<T>(o), F{});
    };
    return TPropBuilder<T, std::int64_t>(info);
  }

  // Used by TRegisterClass.
  explicit TClassRegistrar(std::vector<std::unique_ptr<TPropInfo>>& Out) : out_(Out) {}

 private:
  template <typename R, typename G>
  static TPropInfo::Getter MakeGetter(G Getter) {
    return [Getter](TObject* o) -> TPropValue {
      return properties_detail::ToPropValue<R>(
          std::invoke(Getter, properties_detail::InstanceAs<T>(o)));
    };
  }
  template <typename R>
  static void SetImplicitDefault(TPropInfo& Info) {
    if constexpr (std::is_same_v<R, std::string>)
      Info.default_ = std::string();
    else if constexpr (std::is_floating_point_v<R>)
      Info.default_ = 0.0;
    else if constexpr (std::is_pointer_v<R>) {
      if (Info.PropType()->ClassKind == ckComponent) Info.default_ = static_cast<TObject*>(nullptr);
    }
  }
  static PTypeInfo EventType(std::string TypeName);
  TPropInfo& Add(std::string Name, PTypeInfo Type, TPropInfo::Getter Get, TPropInfo::Setter Set) {
    out_.push_back(
        std::make_unique<TPropInfo>(std::move(Name), Type, std::move(Get), std::move(Set)));
    return *out_.back();
  }

  std::vector<std::unique_ptr<TPropInfo>>& out_;
};

template <typename T>
PTypeInfo TClassRegistrar<T>::EventType(std::string TypeName) {
  return properties_detail::EventTypeInfo(std::move(TypeName));
}

// --- classes ---------------------------------------------------------------------

// The registered information of one class. Lives as long as the process.
class TClassInfo {
 public:
  using Publisher = std::function<void(std::vector<std::unique_ptr<TPropInfo>>& Out)>;
  using Caster = bool (*)(const TObject*);
  using ComponentFactory = TComponent* (*)(TComponent* Owner);

  TClassInfo(std::string Name, std::type_index Type, std::type_index Parent, PTypeInfo TypeInfo,
             Caster IsInstance, ComponentFactory Factory, Publisher Publish);

  const std::string& ClassName() const { return name_; }
  std::type_index ClassType() const { return type_; }
  // The registered parent class, or nullptr for a root (TPersistent).
  const TClassInfo* ClassParent() const;
  bool InheritsFrom(const TClassInfo* Other) const;
  // Whether Instance is of this class or a descendant.
  bool IsInstance(const TObject* Instance) const { return is_instance_(Instance); }
  // The type of properties holding a pointer to this class (TypeInfo<T*>()).
  PTypeInfo TypeInfo() const { return type_info_; }

  // Every published property, the parent's first, in declaration order.
  const std::vector<const TPropInfo*>& Properties() const;
  // The property named Name (letter case ignored), or nullptr.
  const TPropInfo* FindProperty(const std::string& Name) const;

  // Whether CreateComponent can make instances (a TComponent descendant with a
  // constructor taking the owner).
  bool CanCreate() const { return factory_ != nullptr; }
  // Creates an instance owned by Owner; raises EClassNotFound "Class <name> cannot be
  // created" when CanCreate is false.
  TComponent* CreateComponent(TComponent* Owner) const;

 private:
  void Build() const;

  std::string name_;
  std::type_index type_;
  std::type_index parent_;
  Caster is_instance_;
  ComponentFactory factory_;
  Publisher publish_;
  PTypeInfo type_info_;
  mutable bool built_ = false;
  mutable const TClassInfo* parent_info_ = nullptr;
  mutable std::vector<std::unique_ptr<TPropInfo>> own_;
  mutable std::vector<const TPropInfo*> all_;
};

namespace properties_detail {
void RegisterClassInfo(std::unique_ptr<TClassInfo> Info);
}  // namespace properties_detail

// Registers class T with parent class Parent (void for a root) under Name, with the
// properties that Publish registers. Define one as a namespace-scope constant in the
// class's .cpp file. T becomes creatable by name when it is a TComponent descendant
// constructible from its owner.
template <typename T, typename Parent>
class TRegisterClass {
 public:
  explicit TRegisterClass(std::string Name, std::function<void(TClassRegistrar<T>&)> Publish = {}) {
    static_assert(std::is_base_of_v<TPersistent, T>, "published classes are TPersistent");
    TClassInfo::ComponentFactory factory = nullptr;
    if constexpr (std::is_base_of_v<TComponent, T> && std::is_constructible_v<T, TComponent*> &&
                  !std::is_abstract_v<T>)
      factory = [](TComponent* owner) -> TComponent* { return new T(owner); };
    auto type = std::make_unique<TTypeInfo>();
    type->Kind = tkClass;
    type->Name = Name;
    type->ClassKind = properties_detail::ClassKindOf<T>();
    type->ClassType = typeid(T);
    PTypeInfo type_info = properties_detail::RegisterType(typeid(T*), std::move(type));
    properties_detail::RegisterClassInfo(std::make_unique<TClassInfo>(
        std::move(Name), typeid(T), typeid(Parent), type_info,
        [](const TObject* o) { return dynamic_cast<const T*>(o) != nullptr; }, factory,
        [Publish](std::vector<std::unique_ptr<TPropInfo>>& out) {
          TClassRegistrar<T> registrar(out);
          if (Publish) Publish(registrar);
        }));
  }
};

// The registered class of C++ type T, or nullptr.
const TClassInfo* ClassInfoOf(std::type_index Type);
template <typename T>
const TClassInfo* ClassInfoOf() {
  return ClassInfoOf(typeid(T));
}
// The most derived registered class of Instance, or nullptr when none of its classes
// is registered.
const TClassInfo* GetClassInfo(const TObject* Instance);
// The registered class named ClassName (letter case ignored), or nullptr.
const TClassInfo* GetClass(const std::string& ClassName);
// As GetClass, but raises EClassNotFound "Class <name> not found".
const TClassInfo& FindClass(const std::string& ClassName);

// --- access by name (the framework's TypInfo functions) --------------------------

// The published property PropName of Instance's class, or nullptr.
const TPropInfo* GetPropInfo(const TObject* Instance, const std::string& PropName);
// Every published property of Instance's class in declaration order (empty when the
// class is not registered).
std::vector<const TPropInfo*> GetPropList(const TObject* Instance);
bool IsPublishedProp(const TObject* Instance, const std::string& PropName);
// The kind of the property; raises EPropertyError when it does not exist.
TTypeKind PropType(const TObject* Instance, const std::string& PropName);

// Typed access; each raises EPropertyError for an unknown property and
// EPropertyConvertError for a property of another kind.
std::int64_t GetOrdProp(TObject* Instance, const std::string& PropName);  // ordinals, sets
void SetOrdProp(TObject* Instance, const std::string& PropName, std::int64_t Value);
double GetFloatProp(TObject* Instance, const std::string& PropName);
void SetFloatProp(TObject* Instance, const std::string& PropName, double Value);
std::string GetStrProp(TObject* Instance, const std::string& PropName);
void SetStrProp(TObject* Instance, const std::string& PropName, const std::string& Value);
// Enumerations (and Booleans) by value name.
std::string GetEnumProp(TObject* Instance, const std::string& PropName);
void SetEnumProp(TObject* Instance, const std::string& PropName, const std::string& Value);
// Sets as "a,b" (Brackets: "[a,b]"); reading accepts either, with blanks.
std::string GetSetProp(TObject* Instance, const std::string& PropName, bool Brackets = false);
void SetSetProp(TObject* Instance, const std::string& PropName, const std::string& Value);
TObject* GetObjectProp(TObject* Instance, const std::string& PropName);
// Calls the setter; for a sub-object without a setter, assigns Value to the object
// the property holds.
void SetObjectProp(TObject* Instance, const std::string& PropName, TObject* Value);

// The value as a Variant, as the framework's GetPropValue: tkInteger as an Integer
// variant, tkInt64 as Int64, floats as Double, strings as String, Booleans as
// Boolean; enumerations by value name and sets as "[a,b]" with PreferStrings,
// otherwise as their ordinal / bit mask. Class and event properties raise
// EPropertyConvertError.
Variant GetPropValue(TObject* Instance, const std::string& PropName, bool PreferStrings = true);
// Sets the property from a Variant converted by the variant's rules; strings take
// VarToStr (Null gives ""); enumerations accept a value name or an ordinal, sets
// "a,b" or "[a,b]" text or a bit mask, Booleans a Boolean, a number or
// "True"/"False". Null for a number raises EVariantError as the conversion does.
void SetPropValue(TObject* Instance, const std::string& PropName, const Variant& Value);

// Whether the property's current value equals its default (false without one).
bool IsDefaultPropValue(TObject* Instance, const TPropInfo& Prop);

// Set text and bits of a tkSet type.
std::string SetToString(PTypeInfo SetType, std::uint64_t Bits, bool Brackets);
std::uint64_t StringToSet(PTypeInfo SetType, const std::string& Text);

}  // namespace btrv::rtl

namespace btrv {
using namespace rtl;
}
