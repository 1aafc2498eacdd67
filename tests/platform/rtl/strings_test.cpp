/*
 * Checks a string list in its several roles: name and value pairs, sorted lines, plain and
 * delimited text, a source of change events and an owner of objects. Tests typically edit a list
 * and then compare all of its lines at once through Items. Settings such as sorting, duplicate
 * mode, case sensitivity and separators change what later calls do, so the order of setters and
 * additions matters. Failure cases also check that the list keeps its former contents.
 */
#include "platform/rtl/strings.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/rtl/streams.h"
#include "tests/support/temp_dir.h"

namespace btrv {
namespace {

// Copies the lines in index order, so a single comparison covers count, order and text.
std::vector<std::string> Items(const TStrings& List) {
  std::vector<std::string> result;
  for (int i = 0; i < List.GetCount(); ++i) result.push_back(List[i]);
  return result;
}

using Lines = std::vector<std::string>;

TEST(StringListNameValueTest, ValuesReadWriteAndDelete) {
  TStringList list;
  list.SetText("Path=/data\nplain line\nMode=fast=really\n=anonymous\n");
  EXPECT_EQ(list.GetValues("path"), "/data");        // names ignore letter case
  EXPECT_EQ(list.GetValues("MODE"), "fast=really");  // split at the first separator only
  // A line without a separator has neither name nor value, so an empty result doesn't tell whether
  // the line exists. IndexOfName gives -1 for a missing name instead.
  EXPECT_EQ(list.GetValues("plain line"), "");
  EXPECT_EQ(list.GetNames(1), "");
  EXPECT_EQ(list.GetValueFromIndex(1), "");
  EXPECT_EQ(list.GetNames(2), "Mode");
  EXPECT_EQ(list.GetValueFromIndex(3), "anonymous");
  EXPECT_EQ(list.IndexOfName("mode"), 2);
  EXPECT_EQ(list.IndexOfName("missing"), -1);

  // An existing name keeps its place and gets the new value, while an unknown name is appended at
  // the end.
  list.SetValues("Mode", "slow");
  list.SetValues("New", "1");
  list.SetValues("Path", "");  // an empty value deletes the line
  EXPECT_EQ(Items(list), (Lines{"plain line", "Mode=slow", "=anonymous", "New=1"}));
  // Deleting the "Path" line moved "Mode" from index 2 to 1. Only the part after the separator
  // changes.
  list.SetValueFromIndex(1, "medium");
  EXPECT_EQ(list[1], "Mode=medium");
}

TEST(StringListNameValueTest, SeparatorAndCaseAreHonoured) {
  TStringList list;
  list.SetNameValueSeparator(':');
  list.Add("Key:v1");
  list.Add("key:v2");
  // Without case sensitivity both lines match "KEY", and the first one wins. With it, "key"
  // reaches the second line and "KEY" finds nothing.
  EXPECT_EQ(list.GetValues("KEY"), "v1");
  list.SetCaseSensitive(true);
  EXPECT_EQ(list.GetValues("key"), "v2");
  EXPECT_EQ(list.GetValues("KEY"), "");
}

TEST(StringListNameValueTest, SetValuesOnSortedListKeepsOrder) {
  TStringList list;
  list.SetSorted(true);
  list.Add("b=2");
  list.Add("c=3");
  list.SetValues("b", "9");  // a sorted list refuses in-place replacement; this must not raise
  // The name is new, yet the line must go to its sorted place at the front and not to the end as
  // in an unsorted list.
  list.SetValues("a", "1");
  list.SetValues("c", "0");
  EXPECT_EQ(Items(list), (Lines{"a=1", "b=9", "c=0"}));
  list.SetValues("b", "");
  EXPECT_EQ(Items(list), (Lines{"a=1", "c=0"}));
}

// One duplicate mode with the lines expected afterwards. The returned index is compared only in
// rows that don't raise.
struct DuplicateCase {
  TDuplicates mode;
  Lines expected;
  int returned;
  bool raises;
};

TEST(StringListSortedTest, DuplicatesFollowTheMode) {
  // "banana" equals "Banana" when case is ignored. dupIgnore returns the index of the line already
  // there, 1, and dupAccept inserts before that line, also at 1, so only the contents tell the two
  // modes apart.
  const DuplicateCase cases[] = {
      {dupIgnore, {"apple", "Banana", "cherry"}, 1, false},
      {dupAccept, {"apple", "banana", "Banana", "cherry"}, 1, false},
      {dupError, {"apple", "Banana", "cherry"}, -1, true},
  };
  for (const DuplicateCase& c : cases) {
    TStringList list;
    list.SetSorted(true);
    list.SetDuplicates(c.mode);
    // The lines arrive in reverse order, so each Add has to find the insertion point itself.
    for (const char* s : {"cherry", "Banana", "apple"}) list.Add(s);
    if (c.raises) {
      try {
        list.Add("banana");
        ADD_FAILURE() << "dupError accepted a duplicate";
      } catch (const EStringListError& e) {
        EXPECT_EQ(e.Message(), "String list does not allow duplicates");
      }
    } else {
      EXPECT_EQ(list.Add("banana"), c.returned) << c.mode;
    }
    // Also reached after dupError raised, which shows that the refused line left nothing behind.
    EXPECT_EQ(Items(list), c.expected) << c.mode;
  }
}

TEST(StringListSortedTest, UnsortedListAcceptsDuplicatesWhateverTheMode) {
  TStringList list;
  // The duplicate mode takes effect only on a sorted list, so even dupError lets the second "x"
  // in.
  list.SetDuplicates(dupError);
  list.Add("x");
  list.Add("x");
  EXPECT_EQ(list.GetCount(), 2);
}

TEST(StringListSortedTest, FindGivesFirstMatchOrInsertionPoint) {
  TStringList list;
  list.SetDuplicates(dupAccept);
  for (const char* s : {"d", "b", "b", "f", "B"}) list.Add(s);
  // Sorts the lines already present: the three spellings of b take 0 to 2, d is at 3 and f at 4. A
  // search for "e" therefore fails with insertion point 4, and "z" gives 5, the count.
  list.SetSorted(true);
  int index = -1;
  EXPECT_TRUE(list.Find("B", index));
  EXPECT_EQ(index, 0);
  EXPECT_FALSE(list.Find("e", index));
  EXPECT_EQ(index, 4);
  EXPECT_FALSE(list.Find("z", index));
  EXPECT_EQ(index, 5);
  EXPECT_EQ(list.IndexOf("F"), 4);
}

TEST(StringListSortedTest, CaseSensitivityChangesOrderAndLookup) {
  TStringList list;
  list.SetSorted(true);
  for (const char* s : {"beta", "Alpha", "alpha"}) list.Add(s);
  EXPECT_EQ(list.GetCount(), 2);  // "alpha" equals "Alpha" without regard to case
  // The existing lines must be put in order under the new comparison, or later searches would run
  // over a wrongly ordered list. "alpha" now differs from "Alpha" and is accepted as a third line.
  list.SetCaseSensitive(true);
  list.Add("alpha");
  EXPECT_EQ(list.GetCount(), 3);
  EXPECT_EQ(list.IndexOf("ALPHA"), -1);
  // A strict "less than" between neighbours proves both the order and the absence of equal lines,
  // without fixing which spelling comes first.
  for (int i = 1; i < list.GetCount(); ++i)
    EXPECT_LT(list.CompareStrings(list[i - 1], list[i]), 0) << list.GetText();
}

TEST(StringListSortedTest, PositionalEditsAreRefused) {
  TStringList list;
  list.SetSorted(true);
  list.Add("a");
  list.Add("b");
  // Insert, SetStrings and Move would each let a caller choose a line's position and so break the
  // sort order. They must refuse before changing anything.
  EXPECT_THROW(list.Insert(0, "c"), EStringListError);
  EXPECT_THROW(list.SetStrings(0, "z"), EStringListError);
  EXPECT_THROW(list.Move(0, 1), EStringListError);
  EXPECT_EQ(Items(list), (Lines{"a", "b"}));
}

TEST(StringListTest, CustomSortSeesTheListBeforeSorting) {
  TStringList list;
  for (const char* s : {"ccc", "a", "bb", "dd"}) list.AddObject(s, nullptr);
  // The callback receives indexes and looks the lines up itself, so an index must still lead to
  // the line being compared while the sort runs. "bb" and "dd" have equal length, and the expected
  // result keeps them in their original order.
  list.CustomSort([](TStringList& l, int a, int b) {
    return static_cast<int>(l[a].size()) - static_cast<int>(l[b].size());
  });
  EXPECT_EQ(Items(list), (Lines{"a", "bb", "dd", "ccc"}));
}

TEST(StringListTest, BadIndexRaisesListError) {
  TStringList list;
  list.Add("only");
  try {
    // One line means that 0 is the only valid index. The message quotes the index that was asked
    // for.
    list.GetStrings(1);
    ADD_FAILURE() << "no exception";
  } catch (const EListError& e) {
    EXPECT_EQ(e.Message(), "List index out of bounds (1)");
  }
  EXPECT_THROW(list.Delete(-1), EStringListError);
  // Index 2 lies beyond even the position just after the last line.
  EXPECT_THROW(list.Insert(2, "x"), EStringListError);
  EXPECT_EQ(list.GetCount(), 1);
}

TEST(StringListTextTest, LineEndsOfEveryKindAreRead) {
  TStringList list;
  // A "\r\n" pair counts as one line end, so two pairs in a row make one empty line and not three.
  list.SetText("one\r\ntwo\nthree\rfour\r\n\r\nsix");
  EXPECT_EQ(Items(list), (Lines{"one", "two", "three", "four", "", "six"}));
  EXPECT_EQ(list.GetText(), "one\ntwo\nthree\nfour\n\nsix\n");
  // GetText ends the last line too, and reading that back must not add an empty seventh item.
  list.SetText(list.GetText());
  EXPECT_EQ(list.GetCount(), 6);
  list.SetText("");
  EXPECT_EQ(list.GetCount(), 0);
  // One line end makes one empty line, while empty text makes none.
  list.SetText("\n");
  EXPECT_EQ(Items(list), (Lines{""}));
}

struct DelimitedCase {
  const char* text;
  Lines items;
};

TEST(StringListDelimitedTest, CommaTextSplitsAsTheFrameworkDoes) {
  // A delimiter promises another item, so "a," gives a second, empty one. Empty input gives no
  // items, but a quoted empty string gives one. Inside quotes, a doubled quote stands for a single
  // one.
  const DelimitedCase cases[] = {
      {"a,b,c", {"a", "b", "c"}},
      {"  a , b", {"a", "b"}},
      {"a b", {"a", "b"}},  // blanks delimit too
      {"\"a b\",c", {"a b", "c"}},
      {"\"say \"\"hi\"\"\",x", {"say \"hi\"", "x"}},
      {"a,,b", {"a", "", "b"}},
      {"a,", {"a", ""}},
      {"\"\"", {""}},
      {"", {}},
  };
  for (const DelimitedCase& c : cases) {
    TStringList list;
    list.SetCommaText(c.text);
    EXPECT_EQ(Items(list), c.items) << c.text;
  }
}

TEST(StringListDelimitedTest, WritingQuotesWhatNeedsIt) {
  TStringList list;
  for (const char* s : {"plain", "with space", "with,comma", "q\"uote", ""}) list.Add(s);
  // A blank, a comma or a quote in an item forces quoting. The empty last item is written as
  // nothing after the comma.
  EXPECT_EQ(list.GetCommaText(), "plain,\"with space\",\"with,comma\",\"q\"\"uote\",");
  TStringList back;
  back.SetCommaText(list.GetCommaText());
  // A trailing empty string survives as the empty item after the last delimiter.
  EXPECT_EQ(Items(back), Items(list));

  TStringList single;
  // A list with one empty line needs explicit quotes, because empty text would read back as no
  // lines at all.
  single.Add("");
  EXPECT_EQ(single.GetCommaText(), "\"\"");
}

TEST(StringListDelimitedTest, StrictDelimiterKeepsBlanks) {
  TStringList list;
  list.SetDelimiter(';');
  list.SetQuoteChar('\'');
  list.SetStrictDelimiter(true);
  // With strict delimiting only ';' separates, so the blanks stay part of the first item, and the
  // quoted ';' doesn't split "c;d".
  list.SetDelimitedText(" a b ;'c;d';e");
  EXPECT_EQ(Items(list), (Lines{" a b ", "c;d", "e"}));
  EXPECT_EQ(list.GetDelimitedText(), " a b ;'c;d';e");
  // Here the blanks force quotes, while ';' is an ordinary character and "c;d" stays bare.
  EXPECT_EQ(list.GetCommaText(), "\" a b \",c;d,e");  // CommaText ignores the settings
}

TEST(StringListEventsTest, ChangesNotifyOncePerUpdate) {
  TStringList list;
  std::vector<std::string> log;
  list.SetOnChanging([&](TObject* sender) {
    EXPECT_EQ(sender, &list);
    log.push_back("changing");
  });
  list.SetOnChange([&](TObject*) { log.push_back("change:" + std::to_string(list.GetCount())); });
  list.Add("a");
  // Three edits and a nested pair lie inside this outer pair, yet one "changing" and one "change"
  // are logged. The count of 3 in the latter comes from x, y and z, so the event fires after the
  // last edit.
  list.BeginUpdate();
  list.Add("b");
  list.BeginUpdate();
  list.Delete(0);
  list.EndUpdate();
  list.SetText("x\ny\nz");
  list.EndUpdate();
  EXPECT_EQ(log, (Lines{"changing", "change:1", "changing", "change:3"}));
}

// Records its own destruction. The log is held by reference and must outlive the object.
class Tracked : public TObject {
 public:
  explicit Tracked(std::vector<std::string>& Log, std::string Name)
      : log_(Log), name_(std::move(Name)) {}
  ~Tracked() override { log_.push_back(name_); }

 private:
  std::vector<std::string>& log_;
  std::string name_;
};

TEST(StringListObjectsTest, OwnedObjectsAreFreedWithTheirLines) {
  std::vector<std::string> freed;
  {
    // The argument true makes the list the owner of its objects, so deleting a line frees the
    // object attached to it.
    TStringList list(true);
    list.AddObject("a", new Tracked(freed, "a"));
    list.AddObject("b", new Tracked(freed, "b"));
    list.AddObject("c", new Tracked(freed, "c"));
    list.Delete(1);
    EXPECT_EQ(freed, (Lines{"b"}));
    list.SetSorted(true);
    // The new value may move a line in a sorted list, so the line can be taken out and put back.
    // That must carry the object along without freeing it.
    list.SetValues("a", "1");  // the object follows its line
    EXPECT_EQ(freed, (Lines{"b"}));
  }
  // Leaving the block frees "a" and "c" as well: 1 + 2 = 3.
  EXPECT_EQ(freed.size(), 3u);

  // This object lives on the stack, so a list that deleted it would destroy it twice. The count is
  // read before the object's own destructor adds to the log.
  Tracked kept(freed, "kept");
  TStringList borrowing;
  borrowing.AddObject("k", &kept);
  borrowing.Clear();  // not owned: not freed
  EXPECT_EQ(freed.size(), 3u);
}

TEST(StringListAssignTest, AssignCopiesStringsObjectsAndSettings) {
  TObject marker;
  TStringList source;
  source.SetDelimiter('|');
  source.AddObject("one", &marker);
  source.Add("two");
  TStringList dest;
  dest.Add("old");
  dest.Assign(&source);
  EXPECT_EQ(Items(dest), (Lines{"one", "two"}));
  // The pointer is copied, not the object, so both lists refer to the same marker.
  EXPECT_EQ(dest.GetObjects(0), &marker);
  EXPECT_EQ(dest.GetDelimitedText(), "one|two");
  // Assigning a list to itself must not clear the lines before they are copied.
  dest.Assign(&dest);
  EXPECT_EQ(Items(dest), (Lines{"one", "two"}));

  TStringList other;
  dest.AddStrings(other);
  EXPECT_TRUE(dest.Equals(source));
}

TEST(StringListAssignTest, AssignFromAnotherClassRaises) {
  class TThing : public TPersistent {
   public:
    // This name is what appears in the error message below.
    std::string ClassName() const override { return "TThing"; }
  } thing;
  TStringList list;
  list.Add("kept");
  try {
    list.Assign(&thing);
    ADD_FAILURE() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "Cannot assign a TThing to a TStringList");
  }
  // The refusal has to come before the list is cleared.
  EXPECT_EQ(Items(list), (Lines{"kept"}));
}

TEST(StringListFileTest, SavedFileLoadsBack) {
  testing::TempDir dir;
  TStringList list;
  list.SetText("first\nsecond line\n");
  list.SaveToFile(dir.File("list.txt"));
  TStringList back;
  back.LoadFromFile(dir.File("list.txt"));
  EXPECT_EQ(Items(back), Items(list));
  // The file must be opened before the old lines are dropped, so a failed load leaves the list as
  // it was.
  EXPECT_THROW(back.LoadFromFile(dir.File("missing.txt")), EFOpenError);
  EXPECT_EQ(Items(back), Items(list));
}

}  // namespace
}  // namespace btrv
