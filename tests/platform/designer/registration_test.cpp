/*
 * Checks how the design registry picks an editor class for a property and how it places component
 * classes on palette pages. An editor registration is keyed by property type, component class and
 * property name, where a null class or an empty name matches any. The tests add registrations and
 * then ask which one serves a given class and property. The registry is shared by the whole
 * program, so the fixture resets it before and after each test, while the component classes
 * registered at namespace scope stay known.
 */
#include "platform/designer/registration.h"

#include <gtest/gtest.h>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/properties.h"

namespace btrv {
namespace {

class TBase : public TComponent {
 public:
  explicit TBase(TComponent* AOwner) : TComponent(AOwner) {}
  std::string ClassName() const override { return "TBase"; }
  std::string GetFileName() const { return file_; }
  void SetFileName(const std::string& V) { file_ = V; }
  std::string GetTitle() const { return title_; }
  void SetTitle(const std::string& V) { title_ = V; }
  TStrings* GetItems() const { return items_.get(); }

 private:
  std::string file_, title_;
  // Owned here; GetItems lends out the pointer and the caller must not delete it.
  std::unique_ptr<TStringList> items_ = std::make_unique<TStringList>();
};

class TDerived : public TBase {
 public:
  using TBase::TBase;
  std::string ClassName() const override { return "TDerived"; }
};

// Not related to TBase, yet it publishes a string property of the same name, so a test can tell a
// match on the class from a match on the name.
class TOther : public TComponent {
 public:
  using TComponent::TComponent;
  std::string ClassName() const override { return "TOther"; }
  std::string GetFileName() const { return file_; }
  void SetFileName(const std::string& V) { file_ = V; }

 private:
  std::string file_;
};

const TRegisterClass<TBase, TComponent> kBase("TBase", [](auto& c) {
  c.Property("FileName", &TBase::GetFileName, &TBase::SetFileName);
  c.Property("Title", &TBase::GetTitle, &TBase::SetTitle);
  // Published with a getter alone, and typed as TStrings* although the object behind it is a
  // TStringList.
  c.Property("Items", &TBase::GetItems);
});
// Adds no properties of its own; FileName, Title and Items are found through the ancestor TBase,
// which is registered just above.
const TRegisterClass<TDerived, TBase> kDerived("TDerived");
const TRegisterClass<TOther, TComponent> kOther("TOther", [](auto& c) {
  c.Property("FileName", &TOther::GetFileName, &TOther::SetFileName);
});

// Its attributes differ from those of a plain string editor, so a test can see that this class was
// really created. The editors below add nothing and serve as distinct types to register.
class TFileNameEditor : public TStringProperty {
 public:
  using TStringProperty::TStringProperty;
  TPropertyAttributes GetAttributes() override { return {paDialog, paRevertable}; }
};
class TAnyStringEditor : public TStringProperty {
 public:
  using TStringProperty::TStringProperty;
};
class TDerivedFileEditor : public TStringProperty {
 public:
  using TStringProperty::TStringProperty;
};
class TStringsEditor : public TPropertyEditor {
 public:
  using TPropertyEditor::TPropertyEditor;
};

class RegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetDesignRegistry(); }
  void TearDown() override { ResetDesignRegistry(); }
  // Returns the name given at registration, not the C++ type. The same editor class can therefore
  // be registered twice under two names to see which registration won.
  static std::string Served(const TClassInfo* C, const std::string& Property) {
    return GetEditorClass(C, Property).ClassName();
  }
  const TClassInfo* base_ = ClassInfoOf<TBase>();
  const TClassInfo* derived_ = ClassInfoOf<TDerived>();
  const TClassInfo* other_ = ClassInfoOf<TOther>();
  PTypeInfo string_ = TypeInfo<std::string>();
};

TEST_F(RegistrationTest, DefaultsByKind) {
  // With nothing registered, the property's type decides: a string gets TStringProperty, an object
  // the general editor.
  EXPECT_EQ(Served(base_, "FileName"), "TStringProperty");
  EXPECT_EQ(Served(base_, "Items"), "TPropertyEditor");
  EXPECT_THROW(GetEditorClass(base_, "Nothing"), EPropertyError);
}

TEST_F(RegistrationTest, MostSpecificRegistrationServes) {
  RegisterPropertyEditor(string_, nullptr, "",
                         TPropertyEditorClass::Of<TAnyStringEditor>("TAnyStringEditor"));
  RegisterPropertyEditor(string_, base_, "FileName",
                         TPropertyEditorClass::Of<TFileNameEditor>("TFileNameEditor"));
  // The class is inherited along the class chain; other classes and names keep the
  // broader registration.
  EXPECT_EQ(Served(base_, "FileName"), "TFileNameEditor");
  // Property names are compared without regard to case, and TDerived is served by the registration
  // made for its ancestor.
  EXPECT_EQ(Served(derived_, "filename"), "TFileNameEditor");
  EXPECT_EQ(Served(base_, "Title"), "TAnyStringEditor");
  EXPECT_EQ(Served(other_, "FileName"), "TAnyStringEditor");
  // A nearer class wins over a farther one, whatever the order of registration.
  RegisterPropertyEditor(string_, derived_, "FileName",
                         TPropertyEditorClass::Of<TDerivedFileEditor>("TDerivedFileEditor"));
  RegisterPropertyEditor(string_, base_, "FileName",
                         TPropertyEditorClass::Of<TFileNameEditor>("TFileNameEditor2"));
  // TDerived's own registration is an exact class match, so it beats the one for TBase even though
  // that was added later.
  EXPECT_EQ(Served(derived_, "FileName"), "TDerivedFileEditor");
  // Equally specific: the latest registration.
  EXPECT_EQ(Served(base_, "FileName"), "TFileNameEditor2");
  // Another property type does not match.
  RegisterPropertyEditor(TypeInfo<int32_t>(), base_, "Title",
                         TPropertyEditorClass::Of<TStringsEditor>("TStringsEditor"));
  // Title holds a string, so the int32_t registration is passed over although it names this class
  // and property exactly. The broad string registration still serves.
  EXPECT_EQ(Served(base_, "Title"), "TAnyStringEditor");
}

TEST_F(RegistrationTest, ClassPropertiesMatchAncestorTypes) {
  // Class and name are left open, so the match rests on the property type alone.
  RegisterPropertyEditor(TypeInfo<TStrings*>(), nullptr, "",
                         TPropertyEditorClass::Of<TStringsEditor>("TStringsEditor"));
  EXPECT_EQ(Served(base_, "Items"), "TStringsEditor");
}

TEST_F(RegistrationTest, EditorsAreCreatedForTheSelection) {
  RegisterPropertyEditor(string_, base_, "FileName",
                         TPropertyEditorClass::Of<TFileNameEditor>("TFileNameEditor"));
  // The component is a TDerived while the registration names TBase, so creation goes through the
  // same ancestor search as the lookup.
  TDerived component(nullptr);
  component.SetFileName("a.dat");
  TDesigner designer;
  auto editor = CreatePropertyEditor(&designer, {&component}, "FileName");
  EXPECT_NE(dynamic_cast<TFileNameEditor*>(editor.get()), nullptr);
  EXPECT_EQ(editor->GetAttributes(), (TPropertyAttributes{paDialog, paRevertable}));
  EXPECT_EQ(editor->GetValue(), "a.dat");
  EXPECT_EQ(editor->GetDesigner(), &designer);
}

TEST_F(RegistrationTest, PalettePages) {
  RegisterComponents("Data Access", {other_, base_});
  RegisterComponents("Samples", {derived_});
  EXPECT_EQ(GetPalettePages(), (std::vector<std::string>{"Data Access", "Samples"}));
  // Pages are found without regard to case, and classes keep the order in which they were
  // registered.
  EXPECT_EQ(GetPaletteClasses("data access"), (std::vector<const TClassInfo*>{other_, base_}));
  EXPECT_EQ(FindPalettePage(derived_), "Samples");
  // A class sits on one page.
  RegisterComponents("Samples", {other_});
  EXPECT_EQ(GetPaletteClasses("Data Access"), (std::vector<const TClassInfo*>{base_}));
  // Registering other_ again moved it: it left the first page and was appended after derived_.
  EXPECT_EQ(GetPaletteClasses("Samples"), (std::vector<const TClassInfo*>{derived_, other_}));
  // A class that was never placed gives an empty page name, and an unknown page an empty list;
  // neither raises.
  EXPECT_EQ(FindPalettePage(ClassInfoOf<TComponent>()), "");
  EXPECT_TRUE(GetPaletteClasses("Nowhere").empty());
  // An empty page name and a null class are both refused with an exception.
  EXPECT_THROW(RegisterComponents("", {base_}), Exception);
  EXPECT_THROW(RegisterComponents("X", {nullptr}), Exception);
}

}  // namespace
}  // namespace btrv
