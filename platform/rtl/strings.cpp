/*
 * Keeps an ordered list of strings, each able to carry an object pointer, and converts it to and
 * from line text, delimited text, name=value pairs, streams and files. TStrings builds these
 * operations on a few virtual primitives, and TStringList supplies the storage as a vector and
 * replaces several generic routes with direct ones. Loading runs from file to stream to SetText;
 * saving runs from GetText back out. Compound edits go through WithUpdate, whose nested count
 * turns them into one reported change. Lookups and additions on a sorted TStringList go through
 * Find, which needs the items in CompareStrings order.
 */
#include "platform/rtl/strings.h"

#include <algorithm>
#include <numeric>

#include "platform/rtl/streams.h"
#include "platform/rtl/text.h"

namespace btrv::rtl {

namespace {
// Characters that end an unquoted item of non-strict delimited text.
bool IsBlank(char c) {
  // Both bounds are needed: where char is signed, bytes from 0x80 up are negative, so the upper
  // test alone would take parts of UTF-8 letters for blanks.
  return c >= '\x01' && c <= ' ';
}

// Quotes S with Quote, doubling quotes inside.
std::string Quoted(const std::string& S, char Quote) {
  // For example, a"b with the quote character " becomes "a""b", which ExtractQuoted turns back
  // into a"b.
  std::string result(1, Quote);
  for (char c : S) {
    result += c;
    if (c == Quote) result += Quote;
  }
  result += Quote;
  return result;
}

// Reads a quoted item starting at Value[Pos] (the opening quote); leaves Pos after the
// closing quote (or at the end when it is missing).
// Runs Body between BeginUpdate and EndUpdate, ending the update also on failure.
template <typename F>
void WithUpdate(TStrings& List, F&& Body) {
  // Stays outside the try block: if it throws, the update was not counted, so no EndUpdate may
  // follow.
  List.BeginUpdate();
  try {
    Body();
  } catch (...) {
    List.EndUpdate();
    throw;
  }
  // Also outside the try block, so that an exception from here does not lead to a second
  // EndUpdate.
  List.EndUpdate();
}

// Pos is both input and output, so SplitDelimited can go on from where the item ended. With
// "a""b",c and Pos 0 the result is a"b and Pos becomes 6, the index of the comma.
std::string ExtractQuoted(const std::string& Value, std::size_t& Pos, char Quote) {
  std::string result;
  ++Pos;
  while (Pos < Value.size()) {
    char c = Value[Pos++];
    if (c != Quote) {
      result += c;
    } else if (Pos < Value.size() && Value[Pos] == Quote) {
      result += Quote;
      ++Pos;
    } else {
      break;
    }
  }
  return result;
}
}  // namespace

// ---------------------------------------------------------------------------------
// TStrings

int TStrings::Add(const std::string& S) {
  int index = GetCount();
  Insert(index, S);
  return index;
}

// The object is attached at the index Add returned, not at the end, because an override of Add may
// choose another position.
int TStrings::AddObject(const std::string& S, TObject* AObject) {
  int index = Add(S);
  PutObject(index, AObject);
  return index;
}

// Goes through the virtual AddObject, so a sorted TStringList places each string and applies its
// Duplicates rule.
void TStrings::AddStrings(const TStrings& Strings) {
  WithUpdate(*this, [&] {
    for (int i = 0; i < Strings.GetCount(); ++i) AddObject(Strings.Get(i), Strings.GetObject(i));
  });
}

// A source that is not a TStrings, or is null, is passed to TPersistent::Assign. Sorting,
// duplicates and ownership settings are not copied, so a sorted target puts the strings in its own
// order.
void TStrings::Assign(TPersistent* Source) {
  auto* source = dynamic_cast<TStrings*>(Source);
  if (source == nullptr) return TPersistent::Assign(Source);
  // Without this test, Clear would empty the source before it is copied.
  if (source == this) return;
  WithUpdate(*this, [&] {
    Clear();
    delimiter_ = source->delimiter_;
    quote_char_ = source->quote_char_;
    strict_delimiter_ = source->strict_delimiter_;
    name_value_separator_ = source->name_value_separator_;
    AddStrings(*source);
  });
}

// SetUpdateState runs while the count is still 0, because TStringList::Changing fires its event
// only at 0. Nested calls just raise the count.
void TStrings::BeginUpdate() {
  if (update_count_ == 0) SetUpdateState(true);
  ++update_count_;
}

// The count drops before SetUpdateState runs, so that Changed sees 0 and fires. A call without a
// matching BeginUpdate does nothing.
void TStrings::EndUpdate() {
  if (update_count_ == 0) return;
  if (--update_count_ == 0) SetUpdateState(false);
}

void TStrings::InsertObject(int Index, const std::string& S, TObject* AObject) {
  Insert(Index, S);
  PutObject(Index, AObject);
}

void TStrings::Exchange(int Index1, int Index2) {
  WithUpdate(*this, [&] {
    // Both strings and both objects are read before the first write, since Put and PutObject
    // overwrite them.
    std::string s1 = Get(Index1), s2 = Get(Index2);
    TObject* o1 = GetObject(Index1);
    TObject* o2 = GetObject(Index2);
    Put(Index1, s2);
    PutObject(Index1, o2);
    Put(Index2, s1);
    PutObject(Index2, o1);
  });
}

void TStrings::Move(int CurIndex, int NewIndex) {
  if (CurIndex == NewIndex) return;
  // Checked before Delete, so a bad target index cannot cost the list its string.
  if (NewIndex < 0 || NewIndex >= GetCount()) IndexError(NewIndex);
  WithUpdate(*this, [&] {
    std::string s = Get(CurIndex);
    TObject* o = GetObject(CurIndex);
    Delete(CurIndex);
    // NewIndex counts positions after the removal, so it needs no adjustment: moving 0 to 2 in a,
    // b, c leaves b, c, then inserts at 2 to give b, c, a.
    InsertObject(NewIndex, s, o);
  });
}

int TStrings::IndexOf(const std::string& S) const {
  for (int i = 0; i < GetCount(); ++i)
    if (CompareStrings(Get(i), S) == 0) return i;
  return -1;
}

// A line without a separator never matches, even for an empty Name; "=x" does match an empty Name.
// Takes time linear in the list, as names are not indexed.
int TStrings::IndexOfName(const std::string& Name) const {
  for (int i = 0; i < GetCount(); ++i) {
    std::string s = Get(i);
    std::size_t sep = SeparatorPos(s);
    if (sep != std::string::npos && CompareStrings(s.substr(0, sep), Name) == 0) return i;
  }
  return -1;
}

// Passing null finds the first string that has no object.
int TStrings::IndexOfObject(const TObject* AObject) const {
  for (int i = 0; i < GetCount(); ++i)
    if (GetObject(i) == AObject) return i;
  return -1;
}

// Uses plain string inequality rather than CompareStrings, so letter case counts here even when
// IndexOf ignores it. Objects and settings are not compared.
bool TStrings::Equals(const TStrings& Strings) const {
  if (GetCount() != Strings.GetCount()) return false;
  for (int i = 0; i < GetCount(); ++i)
    if (Get(i) != Strings.Get(i)) return false;
  return true;
}

std::string TStrings::GetNames(int Index) const {
  std::string s = Get(Index);
  std::size_t sep = SeparatorPos(s);
  return sep == std::string::npos ? std::string() : s.substr(0, sep);
}

std::string TStrings::GetValues(const std::string& Name) const {
  int index = IndexOfName(Name);
  return index < 0 ? std::string() : GetValueFromIndex(index);
}

// An existing line is rebuilt with the Name given here, not the stored spelling: setting Path to x
// on "PATH=y" in a list that ignores case leaves "Path=x".
void TStrings::SetValues(const std::string& Name, const std::string& Value) {
  int index = IndexOfName(Name);
  if (Value.empty()) {
    if (index >= 0) Delete(index);
  } else if (index < 0) {
    Add(Name + name_value_separator_ + Value);
  } else {
    // ReplaceLine rather than Put, because a sorted TStringList refuses Put and the new text may
    // belong elsewhere.
    ReplaceLine(index, Name + name_value_separator_ + Value);
  }
}

std::string TStrings::GetValueFromIndex(int Index) const {
  std::string s = Get(Index);
  std::size_t sep = SeparatorPos(s);
  // Only the first separator splits the line: "a=b=c" has the name "a" and the value "b=c".
  return sep == std::string::npos ? std::string() : s.substr(sep + 1);
}

void TStrings::SetValueFromIndex(int Index, const std::string& Value) {
  std::string name = GetNames(Index);
  if (Value.empty())
    Delete(Index);
  else
    ReplaceLine(Index, name + name_value_separator_ + Value);
}

std::string TStrings::GetText() const {
  std::string result;
  for (int i = 0; i < GetCount(); ++i) {
    result += Get(i);
    result += sLineBreak;
  }
  return result;
}

// Each pass adds the text up to the next line end, so adjacent line ends give empty strings:
// "a\r\n\nb" gives "a", "" and "b".
void TStrings::SetText(const std::string& Value) {
  WithUpdate(*this, [&] {
    Clear();
    std::size_t start = 0;
    while (start < Value.size()) {
      std::size_t end = Value.find_first_of("\r\n", start);
      if (end == std::string::npos) end = Value.size();
      Add(Value.substr(start, end - start));
      // Steps onto the "\n" of a "\r\n" pair so that the pair counts as one line end; otherwise it
      // would add an extra empty string.
      if (end < Value.size() && Value[end] == '\r' && end + 1 < Value.size() &&
          Value[end + 1] == '\n')
        ++end;
      start = end + 1;
    }
  });
}

std::string TStrings::GetCommaText() const {
  return JoinDelimited(',', '"', false);
}

void TStrings::SetCommaText(const std::string& Value) {
  SplitDelimited(Value, ',', '"', false);
}

std::string TStrings::GetDelimitedText() const {
  return JoinDelimited(delimiter_, quote_char_, strict_delimiter_);
}

void TStrings::SetDelimitedText(const std::string& Value) {
  SplitDelimited(Value, delimiter_, quote_char_, strict_delimiter_);
}

std::string TStrings::JoinDelimited(char Delimiter, char Quote, bool Strict) const {
  int count = GetCount();
  // An empty list joins to an empty text, so a list holding one empty string must be written as
  // two quotes to be told apart from it.
  if (count == 1 && Get(0).empty()) return std::string(2, Quote);
  std::string result;
  for (int i = 0; i < count; ++i) {
    std::string s = Get(i);
    // The cast to unsigned char keeps bytes from 0x80 up from comparing as negative, which would
    // quote strings merely for holding non-ASCII text.
    bool quote = std::any_of(s.begin(), s.end(), [&](char c) {
      return c == Delimiter || c == Quote || (!Strict && static_cast<unsigned char>(c) <= ' ');
    });
    if (i > 0) result += Delimiter;
    result += quote ? Quoted(s, Quote) : s;
  }
  return result;
}

// Each pass takes one item, then the blanks and at most one delimiter after it. In non-strict
// mode, with comma and double quote, the text a, "b c", gives three strings: a, then b c, then an
// empty one for the trailing comma. A delimiter met at the start of an item gives an empty string,
// so a,,b also yields three.
void TStrings::SplitDelimited(const std::string& Value, char Delimiter, char Quote, bool Strict) {
  WithUpdate(*this, [&] {
    Clear();
    std::size_t pos = 0;
    auto skip_blanks = [&] {
      if (!Strict)
        while (pos < Value.size() && IsBlank(Value[pos])) ++pos;
    };
    skip_blanks();
    while (pos < Value.size()) {
      if (Value[pos] == Quote) {
        Add(ExtractQuoted(Value, pos, Quote));
      } else {
        std::size_t start = pos;
        while (pos < Value.size() && Value[pos] != Delimiter &&
               (Strict || static_cast<unsigned char>(Value[pos]) > ' '))
          ++pos;
        Add(Value.substr(start, pos - start));
      }
      skip_blanks();
      if (pos < Value.size() && Value[pos] == Delimiter) {
        // The loop ends once pos reaches the end, so the empty string after a final delimiter has
        // to be added here.
        if (pos + 1 == Value.size()) Add(std::string());
        ++pos;
        skip_blanks();
      }
    }
  });
}

void TStrings::LoadFromStream(TStream& Stream) {
  // Only the part after the current position is read; a position beyond the end gives a negative
  // size, which is passed on as 0 and leaves the list empty.
  std::int64_t size = Stream.GetSize() - Stream.GetPosition();
  SetText(Stream.ReadString(size > 0 ? size : 0));
}

void TStrings::SaveToStream(TStream& Stream) const {
  Stream.WriteString(GetText());
}

void TStrings::LoadFromFile(const std::string& FileName) {
  TFileStream stream(FileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(stream);
}

void TStrings::SaveToFile(const std::string& FileName) const {
  TFileStream stream(FileName, fmCreate);
  SaveToStream(stream);
}

int TStrings::CompareStrings(const std::string& S1, const std::string& S2) const {
  return AnsiCompareText(S1, S2);
}

void TStrings::Put(int Index, const std::string& S) {
  // Fetched before Delete, which removes the string together with its object pointer.
  TObject* object = GetObject(Index);
  WithUpdate(*this, [&] {
    Delete(Index);
    InsertObject(Index, S, object);
  });
}

TObject* TStrings::GetObject(int) const {
  return nullptr;
}

void TStrings::PutObject(int, TObject*) {}

void TStrings::SetUpdateState(bool) {}

void TStrings::IndexError(int Index) const {
  throw EStringListError(ListIndexErrorMessage(Index));
}

std::size_t TStrings::SeparatorPos(const std::string& S) const {
  return S.find(name_value_separator_);
}

// ---------------------------------------------------------------------------------
// TStringList

TStringList::~TStringList() {
  // The handlers are dropped first, so nothing that runs while the objects are being deleted can
  // fire them.
  on_change_ = nullptr;
  on_changing_ = nullptr;
  if (owns_objects_)
    for (Item& item : items_) delete item.object;
}

// An unsorted list appends without looking for duplicates. In a sorted one, dupIgnore returns the
// existing position and AObject is not stored; the string already there keeps its own object.
int TStringList::AddObject(const std::string& S, TObject* AObject) {
  int index = GetCount();
  if (sorted_) {
    if (Find(S, index)) {
      if (duplicates_ == dupIgnore) return index;
      if (duplicates_ == dupError) throw EStringListError("String list does not allow duplicates");
    }
  }
  InsertItem(index, S, AObject);
  return index;
}

void TStringList::Clear() {
  // Clearing an empty list fires no events.
  if (items_.empty()) return;
  Changing();
  std::vector<Item> old;
  // The items move to a local vector first, so the list is already empty while the objects'
  // destructors run.
  old.swap(items_);
  if (owns_objects_)
    for (Item& item : old) delete item.object;
  Changed();
}

void TStringList::Delete(int Index) {
  std::size_t at = Checked(Index);
  Changing();
  // The pointer is saved because erase destroys the item; the object is deleted only after the
  // list has stopped referring to it.
  TObject* object = items_[at].object;
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(at));
  if (owns_objects_) delete object;
  Changed();
}

void TStringList::InsertObject(int Index, const std::string& S, TObject* AObject) {
  if (sorted_) SortedListError();
  // Index may equal the count, which appends; Checked would reject that, so the range is tested
  // here.
  if (Index < 0 || Index > GetCount()) IndexError(Index);
  InsertItem(Index, S, AObject);
}

void TStringList::Exchange(int Index1, int Index2) {
  std::size_t a = Checked(Index1), b = Checked(Index2);
  Changing();
  std::swap(items_[a], items_[b]);
  Changed();
}

void TStringList::Move(int CurIndex, int NewIndex) {
  if (sorted_) SortedListError();
  if (CurIndex == NewIndex) return;
  std::size_t from = Checked(CurIndex);
  // Called only for its range check, so both indexes are known to be valid before OnChanging fires
  // or an item moves.
  Checked(NewIndex);
  Changing();
  Item item = std::move(items_[from]);
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(from));
  items_.insert(items_.begin() + NewIndex, std::move(item));
  Changed();
}

int TStringList::IndexOf(const std::string& S) const {
  if (!sorted_) return TStrings::IndexOf(S);
  int index;
  return Find(S, index) ? index : -1;
}

// The binary search is valid only while the items are in CompareStrings order. In a, c, c, e a
// search for c narrows from 0..4 to 0..2, 0..1 and 1..1 and returns true with Index 1, the first
// of the equals; a search for d ends at 3 and returns false, the place to insert it.
bool TStringList::Find(const std::string& S, int& Index) const {
  if (!sorted_) {
    Index = TStrings::IndexOf(S);
    if (Index >= 0) return true;
    Index = GetCount();
    return false;
  }
  // Lower bound: the first string not before S.
  int low = 0, high = GetCount();
  while (low < high) {
    int mid = low + (high - low) / 2;
    if (CompareStrings(items_[static_cast<std::size_t>(mid)].text, S) < 0)
      low = mid + 1;
    else
      high = mid;
  }
  Index = low;
  return low < GetCount() && CompareStrings(items_[static_cast<std::size_t>(low)].text, S) == 0;
}

void TStringList::Sort() {
  Changing();
  SortItems();
  Changed();
}

// Sorts positions instead of items, because Compare reads the list through indexes and the list
// must stay unchanged until the last comparison. For b, c, a in alphabetical order the positions
// become 2, 0, 1, and the items are then moved out in that order.
void TStringList::CustomSort(const TStringListSortCompare& Compare) {
  std::vector<int> order(items_.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return Compare(*this, a, b) < 0; });
  Changing();
  std::vector<Item> sorted;
  sorted.reserve(items_.size());
  for (int i : order) sorted.push_back(std::move(items_[static_cast<std::size_t>(i)]));
  items_.swap(sorted);
  Changed();
}

void TStringList::SetSorted(bool Value) {
  if (sorted_ == Value) return;
  // The flag is set only after sorting, so a failed sort does not leave an unordered list marked
  // as sorted. Duplicates already present stay, and turning sorting off keeps the current order.
  if (Value) Sort();
  sorted_ = Value;
}

void TStringList::SetCaseSensitive(bool Value) {
  if (case_sensitive_ == Value) return;
  // Must change before Sort, which compares through CompareStrings and so reads this flag.
  case_sensitive_ = Value;
  if (sorted_) Sort();
}

int TStringList::CompareStrings(const std::string& S1, const std::string& S2) const {
  return case_sensitive_ ? AnsiCompareStr(S1, S2) : AnsiCompareText(S1, S2);
}

std::string TStringList::Get(int Index) const {
  return items_[Checked(Index)].text;
}

void TStringList::Put(int Index, const std::string& S) {
  if (sorted_) SortedListError();
  std::size_t at = Checked(Index);
  Changing();
  items_[at].text = S;
  Changed();
}

TObject* TStringList::GetObject(int Index) const {
  return items_[Checked(Index)].object;
}

void TStringList::PutObject(int Index, TObject* AObject) {
  std::size_t at = Checked(Index);
  Changing();
  items_[at].object = AObject;
  Changed();
}

void TStringList::SetUpdateState(bool Updating) {
  if (Updating)
    Changing();
  else
    Changed();
}

// A sorted list refuses Put, so the line is deleted and added again through AddObject, which finds
// its new place. WithUpdate joins the steps into one pair of events.
void TStringList::ReplaceLine(int Index, const std::string& Line) {
  if (!sorted_) return Put(Index, Line);
  TObject* object = GetObject(Index);
  WithUpdate(*this, [&] {
    // Detach the object first so that an owning list does not free it.
    items_[Checked(Index)].object = nullptr;
    Delete(Index);
    AddObject(Line, object);
  });
}

void TStringList::Changed() {
  // During an update this stays silent; SetUpdateState calls it again once the count is back to 0.
  if (GetUpdateCount() == 0 && on_change_) on_change_(this);
}

void TStringList::Changing() {
  if (GetUpdateCount() == 0 && on_changing_) on_changing_(this);
}

std::size_t TStringList::Checked(int Index) const {
  if (Index < 0 || Index >= GetCount()) IndexError(Index);
  return static_cast<std::size_t>(Index);
}

// Does not check Index or the sort order: callers must pass 0 up to the count and, for a sorted
// list, the position Find gave.
void TStringList::InsertItem(int Index, const std::string& S, TObject* AObject) {
  Changing();
  items_.insert(items_.begin() + Index, Item{S, AObject});
  Changed();
}

// Stable, so strings that compare equal keep their earlier order: b, B, a sorted without regard to
// case becomes a, b, B.
void TStringList::SortItems() {
  std::stable_sort(items_.begin(), items_.end(), [this](const Item& a, const Item& b) {
    return CompareStrings(a.text, b.text) < 0;
  });
}

void TStringList::SortedListError() const {
  throw EStringListError("Operation not allowed on sorted list");
}

}  // namespace btrv::rtl
