/*
 * Streams component trees to text and back, and checks both the resulting objects and the order in
 * which their setters ran. The registered test classes append to a shared log from their setters
 * and Loaded methods, and the fixture points them at its own log for the length of one test. One
 * constant text is both the expected output of writing and the input for reading, so the two
 * directions are held to the same form. Failing input must report a line, free what it created and
 * never reach Loaded.
 */
#include "platform/rtl/streaming.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/rtl/properties.h"

namespace btrv {
namespace {

using Log = std::vector<std::string>;
// Does not own the log. It is null while no StreamingTest exists, so the setters test it before
// appending.
Log* g_log = nullptr;  // set by the fixture

// Builds a short code in fixed order: "LR" means loading and reading at once, and an empty string
// means that none of the three flags is set.
std::string StateOf(const TComponent* C) {
  std::string s;
  if (C->GetComponentState().Contains(csLoading)) s += "L";
  if (C->GetComponentState().Contains(csReading)) s += "R";
  if (C->GetComponentState().Contains(csWriting)) s += "W";
  return s;
}

enum TKind { kdText, kdNumber, kdDate };
using TOptions = EnumSet<TKind>;
const PTypeInfo kKindType = RegisterEnumType<TKind>("TKind", {"kdText", "kdNumber", "kdDate"});
const PTypeInfo kOptionsType =
    RegisterSetType<TOptions>("TOptions", {"kdText", "kdNumber", "kdDate"});

// A field description whose Size only sticks for text fields, so the order in which
// Kind and Size are applied matters.
class TColumn : public TCollectionItem {
 public:
  explicit TColumn(TCollection* Collection) : TCollectionItem(Collection) {}
  std::string ClassName() const override { return "TColumn"; }
  const std::string& GetTitle() const { return title_; }
  void SetTitle(const std::string& Value) {
    title_ = Value;
    if (g_log) g_log->push_back("Title=" + Value);
  }
  TKind GetKind() const { return kind_; }
  void SetKind(TKind Value) {
    kind_ = Value;
    // Any kind other than kdText forces the size to 8, while a change to kdText keeps the present
    // one. Setting Size 30 and then a date kind ends at 8.
    size_ = Value == kdText ? size_ : 8;
    if (g_log) g_log->push_back("Kind");
  }
  int GetSize() const { return size_; }
  void SetSize(int Value) {
    if (kind_ == kdText) size_ = Value;
    // Logged even when the value was ignored, so the log shows every attempt and not just the
    // effective ones.
    if (g_log) g_log->push_back("Size");
  }

 private:
  std::string title_;
  TKind kind_ = kdText;
  int size_ = 0;
};

const TRegisterClass<TColumn, TCollectionItem> kRegisterColumn(
    "TColumn", [](TClassRegistrar<TColumn>& c) {
      c.Property("Title", &TColumn::GetTitle, &TColumn::SetTitle);
      c.Property("Kind", &TColumn::GetKind, &TColumn::SetKind).Default(kdText);
      // A date column has size 8, which differs from this default, so its Size is written although
      // the setter will ignore it on reading.
      c.Property("Size", &TColumn::GetSize, &TColumn::SetSize).Default(0);
    });

class TSource : public TComponent {
 public:
  using TComponent::TComponent;
  std::string ClassName() const override { return "TSource"; }
  const std::string& GetPath() const { return path_; }
  void SetPath(const std::string& Value) { path_ = Value; }
  int GetLevel() const { return level_; }
  void SetLevel(int Value) {
    // Raised before level_ changes. The reader turns this into an EReadError that adds the line
    // and the component and property names.
    if (Value < 0) throw EConvertError("Level must not be negative");
    level_ = Value;
  }

 protected:
  void Loaded() override {
    TComponent::Loaded();
    if (g_log) g_log->push_back("Loaded " + GetName());
  }

 private:
  std::string path_;
  int level_ = 0;
};

const TRegisterClass<TSource, TComponent> kRegisterSource(
    "TSource", [](TClassRegistrar<TSource>& c) {
      c.Property("Path", &TSource::GetPath, &TSource::SetPath);
      c.Property("Level", &TSource::GetLevel, &TSource::SetLevel).Default(0);
    });

class TSheet : public TComponent {
 public:
  // The collection gets the sheet as its owner and TColumn as its item class. The casts of items
  // to TColumn in the tests depend on that class.
  explicit TSheet(TComponent* AOwner)
      : TComponent(AOwner), columns_(this, TCollectionItemClass::Of<TColumn>()) {}
  std::string ClassName() const override { return "TSheet"; }

  const std::string& GetCaption() const { return caption_; }
  void SetCaption(const std::string& Value) {
    caption_ = Value;
    // Records the state at the moment of the call, which is how a test can tell that the caption
    // was set during loading.
    if (g_log) g_log->push_back("Caption:" + StateOf(this));
  }
  bool GetActive() const { return active_; }
  void SetActive(bool Value) {
    // Like a dataset: while loading, remember the wish and act on it in Loaded.
    if (GetComponentState().Contains(csLoading))
      streamed_active_ = Value;
    else
      active_ = Value;
  }
  double GetScale() const { return scale_; }
  void SetScale(double Value) { scale_ = Value; }
  TOptions GetOptions() const { return options_; }
  void SetOptions(TOptions Value) { options_ = Value; }
  TSource* GetSource() const { return source_; }
  void SetSource(TSource* Value) {
    // A reference only: the sheet does not own the source, and null is a valid value that logs as
    // nil.
    source_ = Value;
    if (g_log) g_log->push_back("Source=" + (Value ? Value->GetName() : std::string("nil")));
  }
  TOwnedCollection* GetColumns() { return &columns_; }
  TStringList* GetNotes() { return &notes_; }
  int GetHidden() const { return hidden_; }
  void SetHidden(int Value) { hidden_ = Value; }
  bool seen_columns_in_loaded = false;

 protected:
  void Loaded() override {
    TComponent::Loaded();
    if (g_log)
      g_log->push_back("Loaded " + GetName() + " columns=" + std::to_string(columns_.GetCount()) +
                       " source=" + (source_ ? source_->GetName() : "nil"));
    // Acts only on a remembered True; otherwise active_ stays as it was.
    if (streamed_active_) active_ = true;
  }

 private:
  std::string caption_;
  bool active_ = false;
  bool streamed_active_ = false;
  double scale_ = 1.0;
  TOptions options_;
  TSource* source_ = nullptr;
  TOwnedCollection columns_;
  TStringList notes_;
  int hidden_ = 0;
};

const TRegisterClass<TSheet, TComponent> kRegisterSheet("TSheet", [](TClassRegistrar<TSheet>& c) {
  c.Property("Caption", &TSheet::GetCaption, &TSheet::SetCaption);
  c.Property("Active", &TSheet::GetActive, &TSheet::SetActive).Default(false);
  // Floats without a declared default are compared with 0, so without this a new sheet's scale of
  // 1.0 would be written out.
  c.Property("Scale", &TSheet::GetScale, &TSheet::SetScale).Default(1.0);
  c.Property("Options", &TSheet::GetOptions, &TSheet::SetOptions).Default(TOptions{});
  c.Property("Source", &TSheet::GetSource, &TSheet::SetSource);
  c.Property("Columns", &TSheet::GetColumns);
  c.Property("Notes", &TSheet::GetNotes);
  // Stored(false) keeps the property out of the output whatever its value.
  c.Property("Hidden", &TSheet::GetHidden, &TSheet::SetHidden).Stored(false);
});

class StreamingTest : public ::testing::Test {
 protected:
  // Members are constructed before this body runs, so log already exists. The destructor body
  // clears the pointer before log is destroyed.
  StreamingTest() { g_log = &log; }
  ~StreamingTest() override { g_log = nullptr; }

  // A sheet with a source it owns, columns and notes.
  std::unique_ptr<TComponent> MakeForm() {
    auto form = std::make_unique<TComponent>(nullptr);
    form->SetName("Form1");
    // Both children are created with the form as owner, so the returned pointer alone controls the
    // whole tree.
    auto* sheet = new TSheet(form.get());
    sheet->SetName("Sheet1");
    sheet->SetCaption("It's\tdone");
    sheet->SetScale(0.1);
    sheet->SetOptions({kdText, kdDate});
    // A value other than the initial 0, so its absence from the text is due to Stored(false) and
    // not to a default.
    sheet->SetHidden(7);
    // Created after the sheet, so the text names Source1 before defining it and reading has to
    // handle a forward reference.
    auto* source = new TSource(form.get());
    source->SetName("Source1");
    source->SetPath("/data");
    sheet->SetSource(source);
    auto* name = static_cast<TColumn*>(sheet->GetColumns()->Add());
    name->SetTitle("Name");
    name->SetSize(30);
    auto* when = static_cast<TColumn*>(sheet->GetColumns()->Add());
    when->SetKind(kdDate);
    sheet->GetNotes()->SetText("first\nsecond");
    // The setters above have already logged their calls; clearing leaves the tests with entries
    // from streaming only.
    log.clear();
    return form;
  }

  Log log;
};

// A quote inside a string is doubled and a tab is written as #9 outside the quotes. Collections
// stand in angle brackets and string lists in parentheses. Values equal to their defaults are left
// out, such as the first item's Kind, the second item's Title and the sheet's Active.
const char kFormText[] =
    "object Form1: TComponent\n"
    "  object Sheet1: TSheet\n"
    "    Caption = 'It''s'#9'done'\n"
    "    Scale = 0.1\n"
    "    Options = [kdText, kdDate]\n"
    "    Source = Source1\n"
    "    Columns = <\n"
    "      item\n"
    "        Title = 'Name'\n"
    "        Size = 30\n"
    "      end\n"
    "      item\n"
    "        Kind = kdDate\n"
    "        Size = 8\n"
    "      end>\n"
    "    Notes = (\n"
    "      'first'\n"
    "      'second')\n"
    "  end\n"
    "  object Source1: TSource\n"
    "    Path = '/data'\n"
    "  end\n"
    "end\n";

TEST_F(StreamingTest, WritesDeclarationOrderSkippingDefaultsAndUnstored) {
  auto form = MakeForm();
  EXPECT_EQ(ComponentToString(form.get()), kFormText);
  EXPECT_EQ(StateOf(form.get()), "");  // csWriting only while writing
}

TEST_F(StreamingTest, ReadsBackIntoAFreshRootAndWritesTheSame) {
  TComponent form(nullptr);
  // The root is filled in, not created, so its class must match the one in the text; its name is
  // taken from there too.
  StringToComponent(kFormText, &form);
  EXPECT_EQ(form.GetName(), "Form1");
  auto* sheet = dynamic_cast<TSheet*>(form.FindComponent("Sheet1"));
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->GetCaption(), "It's\tdone");
  EXPECT_EQ(sheet->GetScale(), 0.1);
  EXPECT_EQ(sheet->GetSource(), form.FindComponent("Source1"));
  ASSERT_EQ(sheet->GetColumns()->GetCount(), 2);
  EXPECT_EQ(static_cast<TColumn*>(sheet->GetColumns()->GetItem(1))->GetKind(), kdDate);
  EXPECT_EQ(sheet->GetNotes()->GetCount(), 2);
  EXPECT_EQ(ComponentToString(&form), kFormText);
  for (TComponent* c : {&form, static_cast<TComponent*>(sheet), form.FindComponent("Source1")})
    EXPECT_EQ(StateOf(c), "") << c->GetName();
}

TEST_F(StreamingTest, ValuesApplyInTextOrderUnderLoadingAndLoadedComesLast) {
  TComponent form(nullptr);
  StringToComponent(kFormText, &form);
  // Item properties in their order (Kind before Size, so the date column's size holds);
  // the forward reference to Source1 is set after everything was read; Loaded runs
  // last, for each component in reading order.
  EXPECT_EQ(log, (Log{"Caption:LR", "Title=Name", "Size", "Kind", "Size", "Source=Source1",
                      "Loaded Sheet1 columns=2 source=Source1", "Loaded Source1"}));
}

TEST_F(StreamingTest, StreamedActiveTakesEffectInLoaded) {
  TComponent form(nullptr);
  // The value reaches SetActive while the sheet is loading and is only remembered, so GetActive
  // can be true only if Loaded ran. The narrower indentation shows that its width does not matter.
  StringToComponent("object Form1: TComponent\n object S: TSheet\n  Active = True\n end\nend",
                    &form);
  EXPECT_TRUE(static_cast<TSheet*>(form.FindComponent("S"))->GetActive());
}

TEST_F(StreamingTest, ExistingChildrenAreReusedAndClassesCreated) {
  TComponent form(nullptr);
  auto* existing = new TSheet(&form);
  existing->SetName("Sheet1");
  // Sheet1 is found by name and filled, and only Source1 is created, which gives two children and
  // not three.
  StringToComponent(kFormText, &form);
  EXPECT_EQ(form.FindComponent("Sheet1"), existing);
  EXPECT_EQ(form.GetComponentCount(), 2);
  EXPECT_NE(dynamic_cast<TSource*>(form.FindComponent("Source1")), nullptr);
}

TEST_F(StreamingTest, CreateFromStringAndStreamsRoundTrip) {
  // Created with a null owner, so the caller has to free the result, here through the unique_ptr.
  std::unique_ptr<TComponent> made(
      CreateComponentFromString("object Solo: TSource\n  Path = 'x'\nend\n", nullptr));
  auto* source = dynamic_cast<TSource*>(made.get());
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->GetPath(), "x");

  auto form = MakeForm();
  TMemoryStream stream;
  WriteComponent(stream, form.get());
  // Writing leaves the position behind the data; reading has to start at the beginning.
  stream.SetPosition(0);
  TComponent copy(nullptr);
  ReadComponent(stream, &copy);
  EXPECT_EQ(ComponentToString(&copy), kFormText);
}

TEST_F(StreamingTest, SpecialValuesSurvive) {
  TSheet sheet(nullptr);
  sheet.SetName("S");
  // Very small, very large and infinite values must come back exactly equal, so the text form may
  // not round them.
  const double values[] = {-1e-300, 1e300, 123456.789, -0.5, HUGE_VAL};
  for (double v : values) {
    sheet.SetScale(v);
    // Combines a control byte, a byte outside ASCII and a quote, followed by ordinary letters. The
    // length of 3 covers just those special bytes.
    sheet.SetCaption(std::string("\x01\xff'", 3) + "end");
    TSheet back(nullptr);
    StringToComponent(ComponentToString(&sheet), &back);
    EXPECT_EQ(back.GetScale(), v);
    EXPECT_EQ(back.GetCaption(), sheet.GetCaption());
  }
}

TEST_F(StreamingTest, ReferencesResolveThroughTheGlobalFinder) {
  TSource global(nullptr);
  global.SetName("Shared");
  // The finder receives the whole dotted name. It captures global by reference, so it has to be
  // removed before global goes out of scope.
  SetFindGlobalComponent([&](const std::string& name) -> TComponent* {
    return name == "Other.Shared" ? &global : nullptr;
  });
  TSheet sheet(nullptr);
  StringToComponent("object S: TSheet\n  Source = Other.Shared\nend", &sheet);
  SetFindGlobalComponent(nullptr);
  EXPECT_EQ(sheet.GetSource(), &global);
}

// A faulty text with the full message expected, including its line prefix.
struct BadTextCase {
  const char* text;
  const char* message;
};

TEST_F(StreamingTest, BadTextRaisesWithTheLineAndUndoesCreation) {
  const BadTextCase cases[] = {
      {"object F: TComponent\n  object X: TSource\n    Colour = 1\n  end\nend",
       "Line 3: Property Colour does not exist"},
      {"object F: TComponent\n  object X: TNoClass\n  end\nend",
       "Line 2: Class TNoClass not found"},
      {"object F: TComponent\n  object X: TSheet\n    Scale = 'big'\n  end\nend",
       "Line 3: Invalid property value"},
      {"object F: TComponent\n  object X: TSheet\n    Options = [kdText, kdTime]\n  end\nend",
       "Line 3: Invalid property element: kdTime"},
      {"object F: TComponent\n  object X: TSheet\n    Source = Nowhere\n  end\nend",
       "Line 3: Unresolved reference to Nowhere in X.Source"},
      {"object F: TComponent\n  object X: TSheet\n    Caption = 'open\n  end\nend",
       "Line 3: Unterminated string"},
      {"object F: TComponent\n  object X: TSheet\n", "Line 3: 'end' expected"},
      {"object F: TComponent\n  object 9X: TSheet\n  end\nend", "Line 2: Name or class expected"},
      {"object F: TComponent\n  object X: TSheet\n    Columns = <\n      item\n        Size = "
       "99999999999999999999\n      end>\n  end\nend",
       "Line 5: Invalid property value"},
      {"object F: TComponent\n  object X: TSheet\n    OnClick = Handler\n  end\nend",
       "Line 3: Property OnClick does not exist"},
      {"object F: TSheet\nend", "Line 1: Class TSheet does not match TComponent"},
      {"object F: TComponent\n  object X: TSource\n    Level = -1\n  end\nend",
       "Line 3: Error reading X.Level: Level must not be negative"},
  };
  for (const BadTextCase& c : cases) {
    TComponent form(nullptr);
    // Entries from the previous case would otherwise count in the check for Loaded below.
    log.clear();
    try {
      StringToComponent(c.text, &form);
      ADD_FAILURE() << c.text << ": no exception";
    } catch (const EReadError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    EXPECT_EQ(form.GetComponentCount(), 0) << c.text;  // created children are freed
    EXPECT_EQ(StateOf(&form), "") << c.text;
    // Counts entries that begin with "Loaded". Other entries are allowed, since setters may run
    // before the error is met.
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& s) { return s.rfind("Loaded", 0) == 0; }),
              0)
        << c.text;
  }
}

TEST_F(StreamingTest, ExistingChildOfAnotherClassAndBadItemValues) {
  TComponent form(nullptr);
  (new TComponent(&form))->SetName("Taken");
  try {
    StringToComponent(
        "object F: TComponent\n  object Taken2: TSource\n  end\n"
        "  object Taken: TSource\n  end\nend",
        &form);
    ADD_FAILURE() << "no exception";
  } catch (const EReadError& e) {
    EXPECT_EQ(e.Message(), "Line 4: Class TSource does not match TComponent");
  }
  // Taken2 was created before the error and must be gone again, while Taken existed before the
  // read and must stay.
  EXPECT_EQ(form.GetComponentCount(), 1);

  TSheet sheet(nullptr);
  try {
    StringToComponent(
        "object S: TSheet\n  Columns = <\n    item\n      Title = 'a'\n    end\n"
        "    item\n      Kind = 7\n    end>\nend",
        &sheet);
    ADD_FAILURE() << "no exception";
  } catch (const EReadError& e) {
    EXPECT_EQ(e.Message(), "Line 7: Invalid property value");
  }
}

}  // namespace
}  // namespace btrv
