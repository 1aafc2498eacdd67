/*
 * Registers two small component classes with published properties and then reads, writes and lists
 * those properties by name. The accessor signatures given at registration decide each property's
 * kind, range and writability, and the tests compare the resulting descriptions with fixed names
 * and limits. Values travel in typed form, as text or as variants, and a rejected write must leave
 * the object as it was. Further tests cover class lookup, events and the rule that tells whether a
 * value equals its default.
 */
#include "platform/rtl/properties.h"

#include <gtest/gtest.h>

#include <vector>

namespace btrv {
namespace {

enum TShape { shCircle, shSquare, shTriangle };
using TShapes = EnumSet<TShape>;

// Constants at namespace scope in one source file are initialised in order of definition. Both
// shape types are therefore registered before kRegisterGadget is constructed with properties that
// use them.
const PTypeInfo kShapeType =
    RegisterEnumType<TShape>("TShape", {"shCircle", "shSquare", "shTriangle"});
const PTypeInfo kShapesType =
    RegisterSetType<TShapes>("TShapes", {"shCircle", "shSquare", "shTriangle"});

class TGadget : public TComponent {
 public:
  using TComponent::TComponent;
  std::string ClassName() const override { return "TGadget"; }

  std::uint16_t GetSize() const { return size_; }
  void SetSize(std::uint16_t Value) { size_ = Value; }
  std::int64_t GetBig() const { return big_; }
  void SetBig(std::int64_t Value) { big_ = Value; }
  double GetRatio() const { return ratio_; }
  void SetRatio(double Value) { ratio_ = Value; }
  const std::string& GetCaption() const { return caption_; }
  void SetCaption(const std::string& Value) { caption_ = Value; }
  bool GetEnabled() const { return enabled_; }
  void SetEnabled(bool Value) { enabled_ = Value; }
  TShape GetShape() const { return shape_; }
  void SetShape(TShape Value) { shape_ = Value; }
  TShapes GetShapes() const { return shapes_; }
  void SetShapes(TShapes Value) { shapes_ = Value; }
  TGadget* GetBuddy() const { return buddy_; }
  // The gadget keeps a bare pointer and never frees it, so the buddy must outlive its use here.
  void SetBuddy(TGadget* Value) { buddy_ = Value; }
  // Hands out the address of a member, so the string list lives exactly as long as the gadget and
  // cannot be replaced by another object.
  TStringList* GetLines() { return &lines_; }
  const TNotifyEvent& GetOnClick() const { return on_click_; }
  void SetOnClick(TNotifyEvent Value) { on_click_ = std::move(Value); }
  int GetComputed() const { return 42; }

 private:
  std::uint16_t size_ = 10;
  std::int64_t big_ = 0;
  double ratio_ = 0;
  std::string caption_;
  bool enabled_ = true;
  TShape shape_ = shCircle;
  TShapes shapes_;
  TGadget* buddy_ = nullptr;
  TStringList lines_;
  TNotifyEvent on_click_;
};

const TRegisterClass<TGadget, TComponent> kRegisterGadget(
    "TGadget", [](TClassRegistrar<TGadget>& c) {
      // The declared default has to agree with the initial value of size_. IsDefaultPropValue
      // compares the current value with the declared one, and a new gadget is expected to count as
      // default.
      c.Property("Size", &TGadget::GetSize, &TGadget::SetSize).Default(10);
      c.Property("Big", &TGadget::GetBig, &TGadget::SetBig);
      c.Property("Ratio", &TGadget::GetRatio, &TGadget::SetRatio);
      c.Property("Caption", &TGadget::GetCaption, &TGadget::SetCaption);
      c.Property("Enabled", &TGadget::GetEnabled, &TGadget::SetEnabled).Default(true);
      c.Property("Shape", &TGadget::GetShape, &TGadget::SetShape).Default(shCircle);
      c.Property("Shapes", &TGadget::GetShapes, &TGadget::SetShapes);
      c.Property("Buddy", &TGadget::GetBuddy, &TGadget::SetBuddy);
      // With a getter alone, an object property can still be written: the contents are assigned to
      // the existing object. A plain value such as Computed becomes read-only instead.
      c.Property("Lines", &TGadget::GetLines);
      c.Property("Computed", &TGadget::GetComputed);
      // The event type name is passed as text here, while the other properties take their type
      // from the accessor.
      c.Event("OnClick", "TNotifyEvent", &TGadget::GetOnClick, &TGadget::SetOnClick);
    });

// Republishes Size with another default and adds a property of its own.
class TBigGadget : public TGadget {
 public:
  using TGadget::TGadget;
  std::string ClassName() const override { return "TBigGadget"; }
  int GetDepth() const { return depth_; }
  void SetDepth(int Value) { depth_ = Value; }

 private:
  int depth_ = 0;
};

const TRegisterClass<TBigGadget, TGadget> kRegisterBigGadget(
    "TBigGadget", [](TClassRegistrar<TBigGadget>& c) {
      c.Property("Depth", &TBigGadget::GetDepth, &TBigGadget::SetDepth).Default(0);
      // Republishing replaces the inherited entry in its old position rather than adding a second
      // one. Only the declared default changes to 99; size_ still starts at 10.
      c.Property("Size", &TBigGadget::GetSize, &TBigGadget::SetSize).Default(99);
    });

// Not registered: its instances use TBigGadget's information.
class TUnregisteredGadget : public TBigGadget {
 public:
  using TBigGadget::TBigGadget;
};

std::vector<std::string> Names(const std::vector<const TPropInfo*>& Props) {
  std::vector<std::string> names;
  for (const TPropInfo* p : Props) names.push_back(p->Name());
  return names;
}

TEST(PropertyRegistryTest, ListsInheritInDeclarationOrder) {
  TBigGadget big(nullptr);
  EXPECT_EQ(Names(GetPropList(&big)),
            (std::vector<std::string>{"Name", "Tag", "Size", "Big", "Ratio", "Caption", "Enabled",
                                      "Shape", "Shapes", "Buddy", "Lines", "Computed", "OnClick",
                                      "Depth"}));
  // The lower-case name finds the property registered as Size, so lookup ignores case.
  const TPropInfo* size = GetPropInfo(&big, "size");
  ASSERT_NE(size, nullptr);
  // Positions count from zero across the whole inherited list: Name is 0, Tag is 1 and Size is 2.
  EXPECT_EQ(size->Index(), 2);
  EXPECT_EQ(std::get<std::int64_t>(*size->Default()), 99);  // the republished default
  // The parent's own description must keep 10 after the derived class has republished the
  // property.
  TGadget plain(nullptr);
  EXPECT_EQ(std::get<std::int64_t>(*GetPropInfo(&plain, "Size")->Default()), 10);
}

TEST(PropertyRegistryTest, KindsAndTypesComeFromTheAccessors) {
  TGadget g(nullptr);
  struct Case {
    const char* name;
    TTypeKind kind;
    const char* type;
  } cases[] = {
      {"Size", tkInteger, "Word"},           {"Big", tkInt64, "Int64"},
      {"Ratio", tkFloat, "Double"},          {"Caption", tkString, "string"},
      {"Enabled", tkEnumeration, "Boolean"}, {"Shape", tkEnumeration, "TShape"},
      {"Shapes", tkSet, "TShapes"},          {"Buddy", tkClass, "TGadget"},
      {"OnClick", tkMethod, "TNotifyEvent"}, {"Tag", tkInteger, "Integer"},
  };
  for (const Case& c : cases) {
    const TPropInfo* p = GetPropInfo(&g, c.name);
    // A missing property ends the test here, because the checks that follow dereference p.
    ASSERT_NE(p, nullptr) << c.name;
    EXPECT_EQ(p->Kind(), c.kind) << c.name;
    EXPECT_EQ(p->PropType()->Name, c.type) << c.name;
  }
  EXPECT_EQ(GetPropInfo(&g, "Buddy")->PropType()->ClassKind, ckComponent);
  EXPECT_EQ(GetPropInfo(&g, "Lines")->PropType()->ClassKind, ckStrings);
  // The limit comes from the accessor's std::uint16_t, and the same range appears in the
  // out-of-range messages further down.
  EXPECT_EQ(GetPropInfo(&g, "Size")->PropType()->MaxValue, 65535);
  EXPECT_EQ(GetPropInfo(&g, "Buddy")->PropType()->GetClassInfo(), ClassInfoOf<TGadget>());
}

TEST(PropertyRegistryTest, ClassesAreFoundByInstanceAndName) {
  TUnregisteredGadget u(nullptr);
  EXPECT_EQ(GetClassInfo(&u), ClassInfoOf<TBigGadget>());
  EXPECT_TRUE(GetClassInfo(&u)->InheritsFrom(ClassInfoOf<TComponent>()));
  EXPECT_FALSE(ClassInfoOf<TComponent>()->InheritsFrom(ClassInfoOf<TGadget>()));
  // An object without registered class information gives a null class and an empty property list,
  // not an exception.
  TList not_persistent;
  EXPECT_EQ(GetClassInfo(&not_persistent), nullptr);
  EXPECT_TRUE(GetPropList(&not_persistent).empty());

  EXPECT_EQ(GetClass("tbiggadget"), ClassInfoOf<TBigGadget>());
  try {
    // FindClass raises for an unknown name and quotes that name in its message.
    FindClass("TNoSuchThing");
    ADD_FAILURE() << "no exception";
  } catch (const EClassNotFound& e) {
    EXPECT_EQ(e.Message(), "Class TNoSuchThing not found");
  }
  TComponent owner(nullptr);
  // The new component gets owner as its owner, so the test does not delete it itself.
  TComponent* made = FindClass("TGadget").CreateComponent(&owner);
  EXPECT_NE(dynamic_cast<TGadget*>(made), nullptr);
  EXPECT_EQ(made->GetOwner(), &owner);
  EXPECT_FALSE(ClassInfoOf<TCollection>()->CanCreate());
}

TEST(PropertyAccessTest, TypedAccessReadsAndWrites) {
  TGadget g(nullptr);
  TGadget buddy(nullptr);
  SetOrdProp(&g, "Size", 300);
  // 1 << 40 does not fit in 32 bits, so the value survives only if the whole path carries 64 bits.
  SetOrdProp(&g, "Big", std::int64_t{1} << 40);
  SetFloatProp(&g, "Ratio", 2.5);
  SetStrProp(&g, "Caption", "Hello");
  SetEnumProp(&g, "Enabled", "false");
  // Element names are matched without regard to case but read back in their registered spelling,
  // shSquare.
  SetEnumProp(&g, "Shape", "SHSQUARE");
  // Blanks around the brackets and names are ignored on input. The text read back has none, and
  // brackets appear only when the third argument of GetSetProp is true.
  SetSetProp(&g, "Shapes", " [ shCircle , shTriangle ] ");
  SetObjectProp(&g, "Buddy", &buddy);
  EXPECT_EQ(g.GetSize(), 300);
  EXPECT_EQ(GetOrdProp(&g, "Big"), std::int64_t{1} << 40);
  EXPECT_EQ(GetFloatProp(&g, "Ratio"), 2.5);
  EXPECT_EQ(GetStrProp(&g, "Caption"), "Hello");
  EXPECT_EQ(GetEnumProp(&g, "Enabled"), "False");
  EXPECT_EQ(GetEnumProp(&g, "Shape"), "shSquare");
  EXPECT_EQ(GetSetProp(&g, "Shapes"), "shCircle,shTriangle");
  EXPECT_EQ(GetSetProp(&g, "Shapes", true), "[shCircle,shTriangle]");
  EXPECT_EQ(g.GetShapes(), (TShapes{shCircle, shTriangle}));
  EXPECT_EQ(GetObjectProp(&g, "Buddy"), &buddy);
  EXPECT_EQ(GetOrdProp(&g, "Computed"), 42);
}

TEST(PropertyAccessTest, SubObjectWithoutSetterIsAssigned) {
  TGadget g(nullptr);
  TStringList lines;
  lines.SetText("a\nb");
  SetObjectProp(&g, "Lines", &lines);
  // GetText ends every line with a line break, so the unterminated "b" comes back as "b\n".
  EXPECT_EQ(g.GetLines()->GetText(), "a\nb\n");
  // The gadget must still hold its own list; keeping the address of the local one would leave it
  // dangling after the test.
  EXPECT_NE(GetObjectProp(&g, "Lines"), &lines);
}

// One rejected access: what labels a failure, action performs the access, and message is the exact
// text expected.
struct ErrorCase {
  const char* what;
  std::function<void(TGadget&)> action;
  const char* message;
};

TEST(PropertyAccessTest, BadAccessRaisesAndLeavesTheValue) {
  // The upper limits follow from the registered names. Three names give ordinals 0 to 2, so 3 is
  // refused. The same three names as set bits add up to 1 + 2 + 4 = 7, so 8 is the first value
  // with an unknown bit.
  const ErrorCase cases[] = {
      {"unknown", [](TGadget& g) { SetOrdProp(&g, "Colour", 1); },
       "Property Colour does not exist"},
      {"word range", [](TGadget& g) { SetOrdProp(&g, "Size", 70000); },
       "Value 70000 out of range for property Size (0..65535)"},
      {"negative word", [](TGadget& g) { SetOrdProp(&g, "Size", -1); },
       "Value -1 out of range for property Size (0..65535)"},
      {"enum name", [](TGadget& g) { SetEnumProp(&g, "Shape", "shOval"); },
       "Invalid property element: shOval"},
      {"enum ordinal", [](TGadget& g) { SetOrdProp(&g, "Shape", 3); },
       "Value 3 out of range for property Shape (0..2)"},
      {"set element", [](TGadget& g) { SetSetProp(&g, "Shapes", "[shCircle,shOval]"); },
       "Invalid property element: shOval"},
      {"set bits", [](TGadget& g) { SetOrdProp(&g, "Shapes", 8); },
       "Value 8 out of range for property Shapes (0..7)"},
      {"wrong kind", [](TGadget& g) { SetStrProp(&g, "Size", "5"); },
       "Invalid value for property Size"},
      {"read-only", [](TGadget& g) { SetOrdProp(&g, "Computed", 1); },
       "Property Computed is read-only"},
      {"wrong class",
       [](TGadget& g) {
         // A plain TComponent is not a TGadget, which is the only class SetBuddy takes. It is also
         // destroyed when this action returns, so a stored pointer to it would dangle.
         TComponent other(nullptr);
         SetObjectProp(&g, "Buddy", &other);
       },
       "Invalid value for property Buddy"},
  };
  for (const ErrorCase& c : cases) {
    TGadget g(nullptr);
    // Joins four properties into one string to compare before and after. A new gadget's string
    // starts with "100": an empty caption, size 10 and shape ordinal 0. Buddy is not part of it
    // and is checked on its own below.
    std::string before = GetStrProp(&g, "Caption") + std::to_string(g.GetSize()) +
                         std::to_string(g.GetShape()) + GetSetProp(&g, "Shapes");
    try {
      c.action(g);
      ADD_FAILURE() << c.what << ": no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.message) << c.what;
    }
    EXPECT_EQ(GetStrProp(&g, "Caption") + std::to_string(g.GetSize()) +
                  std::to_string(g.GetShape()) + GetSetProp(&g, "Shapes"),
              before)
        << c.what;
    EXPECT_EQ(g.GetBuddy(), nullptr) << c.what;
  }
}

TEST(PropertyAccessTest, VariantsFollowTheFrameworksForms) {
  TGadget g(nullptr);
  g.SetShapes({shSquare});
  EXPECT_EQ(GetPropValue(&g, "Enabled").VarType(), varBoolean);
  EXPECT_EQ(VarToStr(GetPropValue(&g, "Shape")), "shCircle");
  // Passing false asks for ordinals instead of names. For the set this gives the bit mask:
  // shSquare has ordinal 1, so its bit is 1 << 1 = 2.
  EXPECT_EQ(GetPropValue(&g, "Shape", false).AsInteger(), 0);
  EXPECT_EQ(VarToStr(GetPropValue(&g, "Shapes")), "shSquare");
  EXPECT_EQ(GetPropValue(&g, "Shapes", false).AsInt64(), 2);
  EXPECT_EQ(GetPropValue(&g, "Size").VarType(), varInteger);
  EXPECT_EQ(GetPropValue(&g, "Big").VarType(), varInt64);

  // Writing converts to the property's type: the text "123" becomes a number, 0 becomes False, and
  // Null becomes an empty string. Null has no integer form, so the same write to Size raises.
  SetPropValue(&g, "Size", Variant("123"));
  SetPropValue(&g, "Shape", Variant("shTriangle"));
  SetPropValue(&g, "Shapes", Variant("[shCircle]"));
  SetPropValue(&g, "Enabled", Variant(0));
  SetPropValue(&g, "Caption", Null());
  SetPropValue(&g, "Ratio", Variant(3));
  EXPECT_EQ(g.GetSize(), 123);
  EXPECT_EQ(g.GetShape(), shTriangle);
  EXPECT_EQ(g.GetShapes(), TShapes{shCircle});
  EXPECT_FALSE(g.GetEnabled());
  EXPECT_EQ(g.GetCaption(), "");
  EXPECT_EQ(g.GetRatio(), 3.0);
  EXPECT_THROW(SetPropValue(&g, "Size", Null()), EVariantError);
  EXPECT_THROW(GetPropValue(&g, "Buddy"), EPropertyConvertError);
}

TEST(PropertyAccessTest, EventsReadAsAssignedAndClear) {
  TGadget g(nullptr);
  // An event reads as a flag, 0 while unassigned and 1 once a handler is set.
  EXPECT_EQ(std::get<std::int64_t>(GetPropInfo(&g, "OnClick")->GetValue(&g)), 0);
  g.SetOnClick([](TObject*) {});
  const TPropInfo* click = GetPropInfo(&g, "OnClick");
  EXPECT_EQ(std::get<std::int64_t>(click->GetValue(&g)), 1);
  // The flag does not say which handler to install, so writing 1 is refused. Only the empty value
  // is accepted here, and it clears the event.
  EXPECT_THROW(click->SetValue(&g, std::int64_t{1}), EPropertyConvertError);
  click->SetValue(&g, std::monostate{});
  EXPECT_FALSE(g.GetOnClick());
}

TEST(PropertyAccessTest, DefaultsAsTheFrameworkDefinesThem) {
  TGadget g(nullptr);
  auto is_default = [&](const char* name) {
    // The result of the lookup is dereferenced unchecked, so the helper must be given names that
    // exist on TGadget.
    return IsDefaultPropValue(&g, *GetPropInfo(&g, name));
  };
  EXPECT_TRUE(is_default("Size"));
  EXPECT_TRUE(is_default("Caption"));  // strings: ""
  EXPECT_TRUE(is_default("Ratio"));    // floats: 0
  EXPECT_TRUE(is_default("Buddy"));    // references: nil
  EXPECT_FALSE(is_default("Big"));     // an ordinal without a default is always stored
  EXPECT_FALSE(is_default("Shapes"));
  g.SetSize(11);
  g.SetCaption("x");
  g.SetBuddy(&g);
  EXPECT_FALSE(is_default("Size"));
  EXPECT_FALSE(is_default("Caption"));
  EXPECT_FALSE(is_default("Buddy"));
  EXPECT_FALSE(GetPropInfo(&g, "Name")->IsStored(&g));  // written in the object header
}

TEST(PropertyAccessTest, PropertiesOfAnotherClassRefuseTheInstance) {
  TGadget g(nullptr);
  TComponent plain(nullptr);
  const TPropInfo* size = GetPropInfo(&g, "Size");
  // The description must check the instance's class first, since its accessors are members of
  // TGadget and plain is not one.
  EXPECT_THROW(size->GetValue(&plain), EInvalidCast);
  // GetPropInfo reports a missing property with null, whereas PropType raises.
  EXPECT_EQ(GetPropInfo(&plain, "Size"), nullptr);
  EXPECT_THROW(PropType(&plain, "Size"), EPropertyError);
}

}  // namespace
}  // namespace btrv
