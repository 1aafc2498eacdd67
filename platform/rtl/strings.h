// String lists: TStrings (the abstract list of strings with associated objects) and
// TStringList (the concrete, optionally sorted list).
//
// Name=value pairs. A line "Name=Value" has the name before the first
// NameValueSeparator ('=' by default) and the value after it; a line without the
// separator has an empty name and an empty value. Names compare like the list's
// strings (CompareStrings: without regard to letter case unless CaseSensitive).
//
// Text. GetText writes every string followed by sLineBreak, the platform line break
// ("\n"). SetText accepts "\r\n", "\n" and a lone "\r" as line ends; a final line end
// does not start another line, so GetText/SetText round-trip.
//
// Delimited text. GetDelimitedText joins the strings with Delimiter (',' by default),
// quoting with QuoteChar ('"') every string that contains the delimiter, the quote
// character or, unless StrictDelimiter, any character up to and including a blank;
// quote characters inside are doubled; a list of one empty string gives two quote
// characters. SetDelimitedText splits on Delimiter and, unless StrictDelimiter, also
// on blanks and control characters (leading blanks are skipped), takes quoted parts
// as written (doubled quotes undoubled), and gives a trailing delimiter an empty last
// string. CommaText is DelimitedText with ',' and '"' whatever the properties say.
//
// Objects. Each string carries a TObject* that the list does not own, unless a
// TStringList is created with OwnsObjects, in which case Delete and Clear delete it.
//
// Change events. OnChanging fires before and OnChange after every change made
// outside BeginUpdate/EndUpdate; the outermost BeginUpdate fires OnChanging and the
// matching EndUpdate fires OnChange once, whatever happened in between.
//
// Errors: an index outside 0..Count-1 raises EStringListError "List index out of
// bounds (N)". Not thread-safe.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/rtl/classes.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/lists.h"

namespace btrv::rtl {

class TStream;

// The platform's line break, written by GetText and SaveToStream.
inline constexpr const char* sLineBreak = "\n";

// String list errors. Derived from EListError so that handlers of list errors see
// them too.
class EStringListError : public EListError {
 public:
  using EListError::EListError;
};

class TStrings : public TPersistent {
 public:
  TStrings() = default;
  ~TStrings() override = default;

  std::string ClassName() const override { return "TStrings"; }

  // Appends S (a sorted list puts it in its place) and returns its position.
  virtual int Add(const std::string& S);
  virtual int AddObject(const std::string& S, TObject* AObject);
  void Append(const std::string& S) { Add(S); }
  // Adds every string of Strings with its object, inside one update.
  virtual void AddStrings(const TStrings& Strings);
  // From another TStrings: copies the strings, objects and the delimiter, quote
  // character, strict-delimiter and name-value-separator settings.
  void Assign(TPersistent* Source) override;

  void BeginUpdate();
  void EndUpdate();

  virtual void Clear() = 0;
  virtual void Delete(int Index) = 0;
  // Inserts before position Index (0..Count).
  virtual void Insert(int Index, const std::string& S) = 0;
  virtual void InsertObject(int Index, const std::string& S, TObject* AObject);
  virtual void Exchange(int Index1, int Index2);
  virtual void Move(int CurIndex, int NewIndex);

  // Position of the first string equal to S by CompareStrings, or -1.
  virtual int IndexOf(const std::string& S) const;
  // Position of the first name=value line whose name equals Name, or -1.
  int IndexOfName(const std::string& Name) const;
  int IndexOfObject(const TObject* AObject) const;
  // Same count and the same strings, compared exactly.
  bool Equals(const TStrings& Strings) const;

  virtual int GetCount() const = 0;
  std::string GetStrings(int Index) const { return Get(Index); }
  void SetStrings(int Index, const std::string& S) { Put(Index, S); }
  std::string operator[](int Index) const { return Get(Index); }
  TObject* GetObjects(int Index) const { return GetObject(Index); }
  void SetObjects(int Index, TObject* AObject) { PutObject(Index, AObject); }

  // The name part of line Index ("" without a separator).
  std::string GetNames(int Index) const;
  // The value of the first line named Name, or "".
  std::string GetValues(const std::string& Name) const;
  // Replaces the value of the line named Name, adding "Name=Value" when there is
  // none; an empty Value deletes the line.
  void SetValues(const std::string& Name, const std::string& Value);
  // The value part of line Index ("" without a separator).
  std::string GetValueFromIndex(int Index) const;
  // Sets the value part of line Index, keeping its name; an empty value deletes it.
  void SetValueFromIndex(int Index, const std::string& Value);

  std::string GetText() const;
  void SetText(const std::string& Value);
  std::string GetCommaText() const;
  void SetCommaText(const std::string& Value);
  std::string GetDelimitedText() const;
  void SetDelimitedText(const std::string& Value);

  char GetDelimiter() const { return delimiter_; }
  void SetDelimiter(char Value) { delimiter_ = Value; }
  char GetQuoteChar() const { return quote_char_; }
  void SetQuoteChar(char Value) { quote_char_ = Value; }
  bool GetStrictDelimiter() const { return strict_delimiter_; }
  void SetStrictDelimiter(bool Value) { strict_delimiter_ = Value; }
  char GetNameValueSeparator() const { return name_value_separator_; }
  void SetNameValueSeparator(char Value) { name_value_separator_ = Value; }

  // Replaces the contents with the text from the stream's position to its end.
  virtual void LoadFromStream(TStream& Stream);
  // Writes GetText at the stream's position.
  virtual void SaveToStream(TStream& Stream) const;
  // Raise EFOpenError / EFCreateError when the file cannot be opened or created.
  void LoadFromFile(const std::string& FileName);
  void SaveToFile(const std::string& FileName) const;

  // How two strings of this list compare (<0, 0, >0). The base ignores letter case,
  // locale-aware (AnsiCompareText).
  virtual int CompareStrings(const std::string& S1, const std::string& S2) const;

 protected:
  virtual std::string Get(int Index) const = 0;
  // The base replaces the string by deleting and re-inserting it with its object.
  virtual void Put(int Index, const std::string& S);
  virtual TObject* GetObject(int Index) const;
  // The base ignores objects.
  virtual void PutObject(int Index, TObject* AObject);
  // Called by the outermost BeginUpdate (true) and the matching EndUpdate (false).
  virtual void SetUpdateState(bool Updating);
  // Replaces line Index with Line for SetValues/SetValueFromIndex; the base uses Put.
  // A sorted list moves the line to its new place instead.
  virtual void ReplaceLine(int Index, const std::string& Line) { Put(Index, Line); }
  int GetUpdateCount() const { return update_count_; }
  [[noreturn]] void IndexError(int Index) const;
  // Index of the first NameValueSeparator in S, or npos.
  std::size_t SeparatorPos(const std::string& S) const;

 private:
  std::string JoinDelimited(char Delimiter, char Quote, bool Strict) const;
  void SplitDelimited(const std::string& Value, char Delimiter, char Quote, bool Strict);

  int update_count_ = 0;
  char delimiter_ = ',';
  char quote_char_ = '"';
  bool strict_delimiter_ = false;
  char name_value_separator_ = '=';
};

class TStringList;

// Returns <0, 0 or >0 as the string at Index1 sorts before, with or after Index2.
using TStringListSortCompare = std::function<int(TStringList& List, int Index1, int Index2)>;

// The concrete string list.
//
// Sorted lists keep their strings in CompareStrings order: Add puts a string in its
// place, and Insert, SetStrings and Move raise EStringListError "Operation not allowed
// on sorted list". Duplicates governs only sorted lists: dupIgnore (the default)
// makes Add return the position of the string already there, dupError raises
// EStringListError "String list does not allow duplicates", dupAccept adds it before
// the equal strings. CompareStrings honours CaseSensitive (AnsiCompareStr or
// AnsiCompareText, both locale-aware); changing CaseSensitive re-sorts a sorted list.
class TStringList : public TStrings {
 public:
  TStringList() = default;
  explicit TStringList(bool OwnsObjects) : owns_objects_(OwnsObjects) {}
  // Deletes the objects when OwnsObjects; fires no events.
  ~TStringList() override;

  std::string ClassName() const override { return "TStringList"; }

  int Add(const std::string& S) override { return AddObject(S, nullptr); }
  int AddObject(const std::string& S, TObject* AObject) override;
  void Clear() override;
  void Delete(int Index) override;
  void Insert(int Index, const std::string& S) override { InsertObject(Index, S, nullptr); }
  void InsertObject(int Index, const std::string& S, TObject* AObject) override;
  void Exchange(int Index1, int Index2) override;
  void Move(int CurIndex, int NewIndex) override;
  int IndexOf(const std::string& S) const override;
  int GetCount() const override { return static_cast<int>(items_.size()); }

  // Looks S up. Returns true and the position of the first equal string, or false
  // and the position where S would be inserted. Binary search on a sorted list; a
  // linear search on an unsorted one (then the position of a missing S is Count).
  bool Find(const std::string& S, int& Index) const;
  // Sorts by CompareStrings (stable); fires the change events.
  virtual void Sort();
  // Sorts by Compare, which is given positions in the list as it was before the
  // sort (stable). Leaves Sorted as it is.
  void CustomSort(const TStringListSortCompare& Compare);

  bool GetSorted() const { return sorted_; }
  void SetSorted(bool Value);
  TDuplicates GetDuplicates() const { return duplicates_; }
  void SetDuplicates(TDuplicates Value) { duplicates_ = Value; }
  bool GetCaseSensitive() const { return case_sensitive_; }
  void SetCaseSensitive(bool Value);
  bool GetOwnsObjects() const { return owns_objects_; }
  void SetOwnsObjects(bool Value) { owns_objects_ = Value; }

  const TNotifyEvent& GetOnChange() const { return on_change_; }
  void SetOnChange(TNotifyEvent Value) { on_change_ = std::move(Value); }
  const TNotifyEvent& GetOnChanging() const { return on_changing_; }
  void SetOnChanging(TNotifyEvent Value) { on_changing_ = std::move(Value); }

  int CompareStrings(const std::string& S1, const std::string& S2) const override;

 protected:
  std::string Get(int Index) const override;
  void Put(int Index, const std::string& S) override;
  TObject* GetObject(int Index) const override;
  void PutObject(int Index, TObject* AObject) override;
  void SetUpdateState(bool Updating) override;
  void ReplaceLine(int Index, const std::string& Line) override;
  // Fire OnChange / OnChanging unless an update is in progress.
  virtual void Changed();
  virtual void Changing();

 private:
  struct Item {
    std::string text;
    TObject* object;
  };
  std::size_t Checked(int Index) const;
  void InsertItem(int Index, const std::string& S, TObject* AObject);
  void SortItems();
  [[noreturn]] void SortedListError() const;

  std::vector<Item> items_;
  bool sorted_ = false;
  bool case_sensitive_ = false;
  bool owns_objects_ = false;
  TDuplicates duplicates_ = dupIgnore;
  TNotifyEvent on_change_;
  TNotifyEvent on_changing_;
};

}  // namespace btrv::rtl

namespace btrv {
using namespace rtl;
}
