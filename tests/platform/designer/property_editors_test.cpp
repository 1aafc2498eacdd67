/*
 * Edits the published properties of a small component as text through property editors. An editor
 * is made for a selection of instances: it reads from the first, writes to them all and tells the
 * designer of the change. The component class and its enum type are registered by namespace-scope
 * constants, so both are known before a test asks for an editor.
 */
#include "platform/designer/property_editors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/designer/registration.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/properties.h"

namespace btrv {
namespace {

enum TShade { shLight = 0, shDark = 1, shGrey = 2 };

// A small published component to edit.
class TGadget : public TComponent {
 public:
  explicit TGadget(TComponent* AOwner) : TComponent(AOwner) {}
  std::string ClassName() const override { return "TGadget"; }
  const std::string& GetCaption() const { return caption_; }
  void SetCaption(const std::string& Value) { caption_ = Value; }
  int32_t GetCount() const { return count_; }
  void SetCount(int32_t Value) { count_ = Value; }
  TShade GetShade() const { return shade_; }
  void SetShade(TShade Value) { shade_ = Value; }

 private:
  std::string caption_;
  int32_t count_ = 0;
  TShade shade_ = shLight;
};

// Stands before kRegisterGadget because objects in one file are initialised in order of
// declaration, so the names exist when Shade is published. They are listed in value order, from
// shLight for 0 to shGrey for 2.
const PTypeInfo kShadeType = RegisterEnumType<TShade>("TShade", {"shLight", "shDark", "shGrey"});
const TRegisterClass<TGadget, TComponent> kRegisterGadget("TGadget", [](auto& c) {
  c.Property("Caption", &TGadget::GetCaption, &TGadget::SetCaption);
  c.Property("Count", &TGadget::GetCount, &TGadget::SetCount);
  c.Property("Shade", &TGadget::GetShade, &TGadget::SetShade);
});

class PropertyEditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    a_.SetCaption("first");
    b_.SetCaption("second");
  }
  // The editor gets a pointer to designer_, which as a fixture member outlives the editors local
  // to a test.
  std::unique_ptr<TPropertyEditor> Editor(std::vector<TPersistent*> Instances,
                                          const std::string& Property) {
    return CreatePropertyEditor(&designer_, Instances, Property);
  }
  std::vector<std::string> Values(TPropertyEditor& E) {
    std::vector<std::string> values;
    E.GetValues([&values](const std::string& S) { values.push_back(S); });
    return values;
  }

  TDesigner designer_;
  TGadget a_{nullptr};
  TGadget b_{nullptr};
};

TEST_F(PropertyEditorTest, StringPropertyReadsTheFirstAndWritesAll) {
  auto editor = Editor({&a_, &b_}, "Caption");
  EXPECT_EQ(editor->ClassName(), "TStringProperty");
  EXPECT_EQ(editor->GetName(), "Caption");
  EXPECT_EQ(editor->PropCount(), 2);
  EXPECT_EQ(editor->GetComponent(1), &b_);
  // With two instances the valid indexes are 0 and 1.
  EXPECT_THROW(editor->GetComponent(2), EListError);
  EXPECT_EQ(editor->GetAttributes(), (TPropertyAttributes{paMultiSelect, paRevertable}));
  EXPECT_EQ(editor->GetValue(), "first");
  EXPECT_FALSE(editor->AllEqual());
  editor->SetValue("same");
  EXPECT_EQ(a_.GetCaption(), "same");
  EXPECT_EQ(b_.GetCaption(), "same");
  EXPECT_TRUE(editor->AllEqual());
  // One SetValue counts as one modification, although it wrote to two components.
  EXPECT_EQ(designer_.GetModifiedCount(), 1);
}

TEST_F(PropertyEditorTest, OtherKindsAsText) {
  a_.SetCount(42);
  auto count = Editor({&a_}, "Count");
  EXPECT_EQ(count->ClassName(), "TPropertyEditor");
  EXPECT_EQ(count->GetValue(), "42");
  count->SetValue("-7");
  EXPECT_EQ(a_.GetCount(), -7);
  // Text that is not a number raises before anything is stored, so the count stays at -7.
  EXPECT_THROW(count->SetValue("seven"), EConvertError);
  EXPECT_EQ(a_.GetCount(), -7);

  auto shade = Editor({&a_}, "Shade");
  EXPECT_EQ(shade->GetValue(), "shLight");
  EXPECT_TRUE(shade->GetAttributes().Contains(paValueList));
  EXPECT_EQ(Values(*shade), (std::vector<std::string>{"shLight", "shDark", "shGrey"}));
  shade->SetValue("shGrey");
  EXPECT_EQ(a_.GetShade(), shGrey);
}

TEST_F(PropertyEditorTest, EditStepsThroughTheValueList) {
  auto shade = Editor({&a_}, "Shade");
  // Edit moves to the next value in the list: shLight to shDark here, then shGrey, then round to
  // shLight. Each step is a write, hence three modifications.
  shade->Edit();
  EXPECT_EQ(a_.GetShade(), shDark);
  shade->Edit();
  shade->Edit();
  EXPECT_EQ(a_.GetShade(), shLight);  // after the last comes the first
  EXPECT_EQ(designer_.GetModifiedCount(), 3);
  // A property without a value list is left alone.
  auto caption = Editor({&a_}, "Caption");
  caption->Edit();
  EXPECT_EQ(a_.GetCaption(), "first");
}

TEST_F(PropertyEditorTest, DesignerHearsOfChanges) {
  int heard = 0;
  designer_.SetOnModified([&heard] { ++heard; });
  // The temporary editor lives until the end of this statement, long enough for the handler to be
  // called.
  Editor({&a_}, "Caption")->SetValue("x");
  EXPECT_EQ(heard, 1);
}

TEST_F(PropertyEditorTest, UnpublishedPropertyRaises) {
  EXPECT_THROW(Editor({&a_}, "Colour"), EPropertyError);
  // Caption is published, but an empty selection has no first instance to read from, and the error
  // is a list error, not a property error.
  EXPECT_THROW(Editor({}, "Caption"), EListError);
}

}  // namespace
}  // namespace btrv
