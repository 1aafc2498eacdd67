// The property editor base of the form designer.
//
// The designer (an object inspector) shows each published property of the selected
// components through a property editor: an object that reads the property's value as
// text, writes text back, tells the inspector what it can offer (a value list, a
// dialog button, ...) and lists the values. Editors for special properties derive from
// TPropertyEditor or TStringProperty and override GetAttributes, GetValues and Edit;
// registration.h tells which editor class serves which property.
//
// A property editor edits one property of a selection of one or more instances (the
// selected components, or collection items). The selection and the designer are not
// owned; they outlive the editor, which lives as long as the inspector shows the
// property. Property access goes through the published-property registry
// (platform/rtl/properties.h). Not thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/rtl/classes.h"
#include "platform/rtl/properties.h"

namespace btrv::designer {

// What an editor offers the inspector (the framework's ordinals).
enum TPropertyAttribute {
  paValueList = 0,              // a list of values to choose from (GetValues)
  paSubProperties = 1,          // nested properties
  paDialog = 2,                 // an ellipsis button that calls Edit
  paMultiSelect = 3,            // shown when several components are selected
  paAutoUpdate = 4,             // SetValue on every change of the text
  paSortList = 5,               // the value list is shown sorted
  paReadOnly = 6,               // the text cannot be edited
  paRevertable = 7,             // can be reverted to the inherited value
  paFullWidthName = 8,          // the name takes the inspector's full width
  paVolatileSubProperties = 9,  // nested properties change with the value
  paVCL = 10,                   // a property of a framework object
  paNotNestable = 11,           // not shown when nested
};
using TPropertyAttributes = rtl::EnumSet<TPropertyAttribute>;

// Receives one value of a value list.
using TGetStrProc = std::function<void(const std::string& S)>;

// The designer an editor works for: it is told when an editor changed a property.
class TDesigner {
 public:
  virtual ~TDesigner() = default;
  // Counts the change and calls OnModified when assigned.
  virtual void Modified();
  int GetModifiedCount() const { return modified_count_; }
  void SetOnModified(std::function<void()> Value) { on_modified_ = std::move(Value); }

 private:
  int modified_count_ = 0;
  std::function<void()> on_modified_;
};

// One selected instance with the property being edited on it.
struct TPropEntry {
  rtl::TPersistent* Instance = nullptr;
  const rtl::TPropInfo* PropInfo = nullptr;
};

class TPropertyEditor : public rtl::TObject {
 public:
  // Selection must not be empty (EListError otherwise).
  TPropertyEditor(TDesigner* Designer, std::vector<TPropEntry> Selection);
  std::string ClassName() const override { return "TPropertyEditor"; }

  TDesigner* GetDesigner() const { return designer_; }
  // The number of selected instances.
  int PropCount() const { return static_cast<int>(selection_.size()); }
  // The selected instance at Index (0 is the first); EListError when out of range.
  rtl::TPersistent* GetComponent(int Index) const;
  const rtl::TPropInfo* GetPropInfo() const { return selection_.front().PropInfo; }
  rtl::PTypeInfo GetPropType() const { return GetPropInfo()->PropType(); }

  // The property's name.
  virtual std::string GetName() const;
  // The base offers paRevertable, and for enumerations paValueList and paSortList.
  virtual TPropertyAttributes GetAttributes();
  // The value of the first instance as text: strings as they are, integers in decimal,
  // floats as FloatToStr gives them, enumerations by value name, sets as "[a,b]",
  // objects as "(<class name>)", events as "" or "(assigned)".
  virtual std::string GetValue();
  // Writes the text into the property of every selected instance (strings as they are;
  // numbers, enumeration names and set texts converted), then Modified. Raises the
  // conversion errors of the registry and of the number conversions.
  virtual void SetValue(const std::string& Value);
  // Passes each value of the value list to Proc; the base lists an enumeration's
  // names and nothing for other types.
  virtual void GetValues(const TGetStrProc& Proc);
  // What a double click does: the base moves a value-list property to the value after
  // its current one (the first after the last).
  virtual void Edit();
  // Whether every selected instance has the first one's value.
  virtual bool AllEqual();
  // The longest text the inspector lets the user type.
  virtual int GetEditLimit() { return 255; }

  // Tells the designer that the property changed.
  void Modified();

 protected:
  std::string GetStrValue() const { return GetStrValueAt(0); }
  std::string GetStrValueAt(int Index) const;
  void SetStrValue(const std::string& Value);
  int64_t GetOrdValue() const { return GetOrdValueAt(0); }
  int64_t GetOrdValueAt(int Index) const;
  void SetOrdValue(int64_t Value);

 private:
  void SetPropValue(const rtl::TPropValue& Value);

  TDesigner* designer_;
  std::vector<TPropEntry> selection_;
};

// The editor of string properties: the text is the value.
class TStringProperty : public TPropertyEditor {
 public:
  using TPropertyEditor::TPropertyEditor;
  std::string ClassName() const override { return "TStringProperty"; }

  // paMultiSelect, paRevertable.
  TPropertyAttributes GetAttributes() override;
  std::string GetValue() override { return GetStrValue(); }
  void SetValue(const std::string& Value) override { SetStrValue(Value); }
};

}  // namespace btrv::designer

namespace btrv {
using namespace designer;
}
