/*
 * Keeps a process-wide registry of property editors and component palette pages, and picks the
 * editor class for a property. CreatePropertyEditor resolves the property on each instance, asks
 * GetEditorClass for the best match, and creates the editor over the whole selection.
 * GetEditorClass scores each registration through Match and falls back to a default by property
 * kind when none fits. The public functions that touch the registry take its one mutex and hand
 * back copies, so results stay usable after the lock is released. That mutex is not recursive:
 * code holding it must not call another function that locks.
 */
#include "platform/designer/registration.h"

#include <algorithm>
#include <climits>
#include <mutex>
#include <optional>
#include <tuple>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/text.h"

namespace btrv::designer {
namespace {

// A null ComponentClass matches components of any class and an empty PropertyName any property.
// PropertyType is never null, because RegisterPropertyEditor refuses that, and TypeDistance relies
// on it.
struct EditorRegistration {
  rtl::PTypeInfo PropertyType;
  const rtl::TClassInfo* ComponentClass;
  std::string PropertyName;
  TPropertyEditorClass EditorClass;
};

struct PalettePage {
  std::string Name;
  std::vector<const rtl::TClassInfo*> Classes;
};

struct Registry {
  std::mutex Lock;
  std::vector<EditorRegistration> Editors;  // in registration order
  std::vector<PalettePage> Pages;           // in the order first named
};

// The function-local static is built on the first call, so registrations made during static
// initialisation of other source files find a ready registry.
Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

// Steps from Class up its parents to Ancestor, or nothing when Ancestor is none of them.
std::optional<int> Distance(const rtl::TClassInfo* Class, const rtl::TClassInfo* Ancestor) {
  int steps = 0;
  // Class itself gives 0 and its parent 1; a null Class skips the loop and gives nothing.
  for (const rtl::TClassInfo* c = Class; c != nullptr; c = c->ClassParent(), ++steps)
    if (c == Ancestor) return steps;
  return std::nullopt;
}

// How far the registered property type lies from the property's own: 0 exact, n for the
// n-th ancestor class, nothing when it does not match.
std::optional<int> TypeDistance(rtl::PTypeInfo Registered, rtl::PTypeInfo Actual) {
  if (Registered == Actual) return 0;
  // Types other than classes have no ancestors here, so they match by identical type info or not
  // at all.
  if (Registered->Kind != rtl::tkClass || Actual->Kind != rtl::tkClass) return std::nullopt;
  const rtl::TClassInfo* actual = Actual->GetClassInfo();
  const rtl::TClassInfo* registered = Registered->GetClassInfo();
  if (actual == nullptr || registered == nullptr) return std::nullopt;
  return Distance(actual, registered);
}

// Larger is more specific; nothing when the registration does not match.
using Specificity = std::tuple<bool, bool, int, int>;

std::optional<Specificity> Match(const EditorRegistration& R, const rtl::TClassInfo* Class,
                                 const rtl::TPropInfo* Prop) {
  const std::optional<int> typeDistance = TypeDistance(R.PropertyType, Prop->PropType());
  if (!typeDistance) return std::nullopt;
  // Stands for "no class given". The first tuple element already ranks such entries below those
  // with a class, so this value just ties them with each other, and it can be negated without
  // overflow.
  int classDistance = INT_MAX;
  if (R.ComponentClass != nullptr) {
    const std::optional<int> d = Distance(Class, R.ComponentClass);
    if (!d) return std::nullopt;
    classDistance = *d;
  }
  if (!R.PropertyName.empty() && !rtl::SameText(R.PropertyName, Prop->Name())) return std::nullopt;
  // Tuples compare from left to right: a given class outweighs a given name, and both outweigh the
  // distances. Distances are negated so that nearer ranks higher. A registration for the parent
  // class without a name, {true, false, 0, -1}, therefore beats one with a name but no class,
  // {false, true, 0, -INT_MAX}.
  return Specificity{R.ComponentClass != nullptr, !R.PropertyName.empty(), -*typeDistance,
                     -classDistance};
}

TPropertyEditorClass DefaultEditorClass(const rtl::TPropInfo* Prop) {
  if (Prop->Kind() == rtl::tkString)
    return TPropertyEditorClass::Of<TStringProperty>("TStringProperty");
  return TPropertyEditorClass::Of<TPropertyEditor>("TPropertyEditor");
}

const rtl::TPropInfo& PublishedProperty(const rtl::TClassInfo* Class, const std::string& Name) {
  // A null class raises the same error as a property that is not published.
  const rtl::TPropInfo* prop = Class == nullptr ? nullptr : Class->FindProperty(Name);
  if (prop == nullptr) throw rtl::EPropertyError("Property " + Name + " does not exist");
  return *prop;
}

}  // namespace

void RegisterPropertyEditor(rtl::PTypeInfo PropertyType, const rtl::TClassInfo* ComponentClass,
                            const std::string& PropertyName, TPropertyEditorClass EditorClass) {
  if (PropertyType == nullptr) throw rtl::Exception("A property editor needs a property type");
  Registry& registry = TheRegistry();
  std::lock_guard guard(registry.Lock);
  registry.Editors.push_back(
      EditorRegistration{PropertyType, ComponentClass, PropertyName, std::move(EditorClass)});
}

TPropertyEditorClass GetEditorClass(const rtl::TClassInfo* ComponentClass,
                                    const rtl::TPropInfo* PropInfo) {
  Registry& registry = TheRegistry();
  std::lock_guard guard(registry.Lock);
  const EditorRegistration* best = nullptr;
  Specificity bestSpecificity;
  for (const EditorRegistration& r : registry.Editors) {
    const std::optional<Specificity> s = Match(r, ComponentClass, PropInfo);
    // With >= the later of two equally specific registrations wins, so registering again overrides
    // an earlier editor.
    if (s && (best == nullptr || *s >= bestSpecificity)) {
      best = &r;
      bestSpecificity = *s;
    }
  }
  // best points into registry.Editors, so the copy must be made while the lock is still held.
  return best != nullptr ? best->EditorClass : DefaultEditorClass(PropInfo);
}

TPropertyEditorClass GetEditorClass(const rtl::TClassInfo* ComponentClass,
                                    const std::string& PropertyName) {
  return GetEditorClass(ComponentClass, &PublishedProperty(ComponentClass, PropertyName));
}

std::unique_ptr<TPropertyEditor> CreatePropertyEditor(
    TDesigner* Designer, const std::vector<rtl::TPersistent*>& Instances,
    const std::string& PropertyName) {
  if (Instances.empty()) throw rtl::EListError(rtl::ListIndexErrorMessage(0));
  const rtl::TClassInfo* cls = rtl::GetClassInfo(Instances.front());
  std::vector<TPropEntry> selection;
  // Selected instances may differ in class, so the property is looked up on each one's own class;
  // one instance without it fails the whole call. The editor class, however, is chosen from the
  // first instance alone.
  for (rtl::TPersistent* instance : Instances)
    selection.push_back(
        TPropEntry{instance, &PublishedProperty(rtl::GetClassInfo(instance), PropertyName)});
  // The call to GetEditorClass is sequenced before Create's arguments, so selection.front() is
  // read before the vector is moved from.
  return GetEditorClass(cls, selection.front().PropInfo).Create(Designer, std::move(selection));
}

void RegisterComponents(const std::string& Page,
                        const std::vector<const rtl::TClassInfo*>& Classes) {
  if (Page.empty()) throw rtl::Exception("A palette page needs a name");
  // All classes are checked before the registry is touched, so a null entry leaves the pages
  // unchanged.
  for (const rtl::TClassInfo* c : Classes)
    if (c == nullptr) throw rtl::Exception("Cannot register an unknown component class");
  Registry& registry = TheRegistry();
  std::lock_guard guard(registry.Lock);
  auto page = std::find_if(registry.Pages.begin(), registry.Pages.end(),
                           [&](const PalettePage& p) { return rtl::SameText(p.Name, Page); });
  // Inserting may reallocate the vector, so page must take the iterator that insert returns.
  if (page == registry.Pages.end()) page = registry.Pages.insert(page, PalettePage{Page, {}});
  for (const rtl::TClassInfo* c : Classes) {
    // Erasing from every page first keeps a class on one page at most and moves a repeated class
    // to the end: registering A and B on a page holding A, C gives C, A, B.
    for (PalettePage& p : registry.Pages) std::erase(p.Classes, c);
    page->Classes.push_back(c);
  }
}

std::vector<std::string> GetPalettePages() {
  Registry& registry = TheRegistry();
  std::lock_guard guard(registry.Lock);
  std::vector<std::string> names;
  for (const PalettePage& p : registry.Pages) names.push_back(p.Name);
  return names;
}

std::vector<const rtl::TClassInfo*> GetPaletteClasses(const std::string& Page) {
  Registry& registry = TheRegistry();
  std::lock_guard guard(registry.Lock);
  for (const PalettePage& p : registry.Pages)
    if (rtl::SameText(p.Name, Page)) return p.Classes;
  return {};
}

std::string FindPalettePage(const rtl::TClassInfo* ComponentClass) {
  Registry& registry = TheRegistry();
  std::lock_guard guard(registry.Lock);
  for (const PalettePage& p : registry.Pages)
    if (std::find(p.Classes.begin(), p.Classes.end(), ComponentClass) != p.Classes.end())
      return p.Name;
  // Empty means "on no page"; it cannot be mistaken for a page, since RegisterComponents refuses
  // empty names.
  return std::string();
}

// Afterwards GetEditorClass yields the defaults until editors are registered again.
void ResetDesignRegistry() {
  Registry& registry = TheRegistry();
  std::lock_guard guard(registry.Lock);
  registry.Editors.clear();
  registry.Pages.clear();
}

}  // namespace btrv::designer
