// What the designer knows of the installed components: which property editor serves
// which property, and which component classes sit on which palette page.
//
// A design-time package registers its editors with RegisterPropertyEditor and its
// components with RegisterComponents when it is installed; the designer (or a test, or
// the command-line program's inspector) asks GetEditorClass and the palette queries.
//
// Choosing the editor of a property P of component class C. A registration matches
// when its property type is P's type (for class properties: P's class or one of its
// ancestors), its component class is empty or C or an ancestor of C, and its property
// name is empty or P's name (letter case ignored). Of the matching registrations the
// most specific serves; specificity counts, in this order: a component class over none,
// a property name over none, an exact property type over an ancestor class, a nearer
// ancestor class of the property over a farther one, a nearer ancestor of C over a
// farther one. Among equally specific ones the latest registration serves. Without a
// match, the default editor of the property's kind serves: TStringProperty for strings,
// TPropertyEditor for every other kind.
//
// The registry is process-wide and locked; registrations live until ResetDesignRegistry.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <typeindex>
#include <vector>

#include "platform/designer/property_editors.h"
#include "platform/rtl/properties.h"

namespace btrv::designer {

// A property editor class: its name, its C++ type and how to make one.
class TPropertyEditorClass {
 public:
  using Factory =
      std::function<std::unique_ptr<TPropertyEditor>(TDesigner*, std::vector<TPropEntry>)>;

  TPropertyEditorClass(std::string Name, std::type_index Type, Factory Create)
      : name_(std::move(Name)), type_(Type), create_(std::move(Create)) {}
  // The class of editors of type T (constructible from a designer and a selection).
  template <typename T>
  static TPropertyEditorClass Of(std::string Name) {
    static_assert(std::is_base_of_v<TPropertyEditor, T>);
    return TPropertyEditorClass(std::move(Name), typeid(T),
                                [](TDesigner* D, std::vector<TPropEntry> S) {
                                  return std::unique_ptr<TPropertyEditor>(new T(D, std::move(S)));
                                });
  }

  const std::string& ClassName() const { return name_; }
  std::type_index Type() const { return type_; }
  std::unique_ptr<TPropertyEditor> Create(TDesigner* Designer,
                                          std::vector<TPropEntry> Selection) const {
    return create_(Designer, std::move(Selection));
  }

 private:
  std::string name_;
  std::type_index type_;
  Factory create_;
};

// Registers EditorClass for properties of PropertyType, on ComponentClass and its
// descendants (nullptr: any class), named PropertyName ("" : any name). Raises
// rtl::Exception when PropertyType is nullptr.
void RegisterPropertyEditor(rtl::PTypeInfo PropertyType, const rtl::TClassInfo* ComponentClass,
                            const std::string& PropertyName, TPropertyEditorClass EditorClass);

// The editor class that serves the property PropInfo of ComponentClass (see above).
TPropertyEditorClass GetEditorClass(const rtl::TClassInfo* ComponentClass,
                                    const rtl::TPropInfo* PropInfo);
// The same for the published property named PropertyName of ComponentClass; raises
// EPropertyError "Property <name> does not exist" when it publishes none.
TPropertyEditorClass GetEditorClass(const rtl::TClassInfo* ComponentClass,
                                    const std::string& PropertyName);

// An editor for the property PropertyName of the selected Instances (at least one, all
// of one class); the class that serves the first instance's class decides. Raises
// EPropertyError for a property the instances do not publish.
std::unique_ptr<TPropertyEditor> CreatePropertyEditor(
    TDesigner* Designer, const std::vector<rtl::TPersistent*>& Instances,
    const std::string& PropertyName);

// Puts Classes on the palette page Page, in order, after the classes already there. A
// class sits on one page: registering it again moves it to the end of the named page.
// Raises rtl::Exception for a nullptr class or an empty page name.
void RegisterComponents(const std::string& Page,
                        const std::vector<const rtl::TClassInfo*>& Classes);
// The pages in the order they were first named.
std::vector<std::string> GetPalettePages();
// The classes on Page (letter case ignored), in order; empty for an unknown page.
std::vector<const rtl::TClassInfo*> GetPaletteClasses(const std::string& Page);
// The page ComponentClass sits on, or "" when it is not on the palette.
std::string FindPalettePage(const rtl::TClassInfo* ComponentClass);

// Forgets every registration (a designer unloading its packages; tests).
void ResetDesignRegistry();

}  // namespace btrv::designer

namespace btrv {
using namespace designer;
}
