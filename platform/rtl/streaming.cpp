/*
 * Turns component trees into indented "object ... end" text and reads such text back into live
 * components. Writing walks a component's properties and its owned children and gathers the lines
 * in one string. Reading first splits the whole text into tokens, then walks them once, setting
 * simple values as it meets them and queuing references to other components. Those references are
 * resolved after the whole tree has been read, and only then is Loaded called on the components.
 * If parsing or resolving fails, the components created during the read are deleted again. The
 * only state shared between calls is the global finder, which is guarded by a mutex.
 */
#include "platform/rtl/streaming.h"

#include <charconv>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/rtl/properties.h"
#include "platform/rtl/strings.h"
#include "platform/rtl/text.h"

namespace btrv::rtl {

namespace {

// A function-local static is built on first use, so the mutex is ready even when a finder is
// registered during static initialisation of another unit. Hold it around every access to
// GlobalFinder.
std::mutex& GlobalFinderMutex() {
  static std::mutex mutex;
  return mutex;
}

TFindGlobalComponent& GlobalFinder() {
  static TFindGlobalComponent finder;
  return finder;
}

// Two spaces for each level. Level must not be negative, because the cast would turn it into a
// huge length.
std::string Indent(int Level) {
  return std::string(static_cast<std::size_t>(Level) * 2, ' ');
}

// Bytes from 127 up count as unprintable, so string literals come out as plain ASCII whatever
// encoding the value holds.
bool IsPrintable(unsigned char c) {
  return c >= ' ' && c < 127;
}

// 'it''s'#9'x' style: printable runs quoted, other characters as #nn.
std::string StringLiteral(const std::string& S) {
  if (S.empty()) return "''";
  std::string result;
  bool quoted = false;
  for (unsigned char c : S) {
    if (IsPrintable(c)) {
      // The quote opens lazily, so neighbouring #nn codes follow each other without empty '' pairs
      // between them.
      if (!quoted) result += '\'';
      quoted = true;
      result += static_cast<char>(c);
      // A quote inside a run is doubled, which QuotedRun undoes when reading.
      if (c == '\'') result += '\'';
    } else {
      if (quoted) result += '\'';
      quoted = false;
      result += '#' + std::to_string(c);
    }
  }
  if (quoted) result += '\'';
  return result;
}

// Without a precision argument, to_chars gives the shortest text that parses back to the same
// double, whatever the locale. A whole number such as 2.0 therefore comes out as "2", which is why
// ReadSimpleValue accepts an integer token for a float property. The three special names are the
// ones it recognises too.
std::string FloatLiteral(double Value) {
  if (std::isnan(Value)) return "NaN";
  if (std::isinf(Value)) return Value < 0 ? "-Inf" : "Inf";
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, Value);
  return std::string(buffer, result.ptr);
}

// --- tokens ----------------------------------------------------------------------

enum class TokenKind { kEnd, kIdent, kInteger, kFloat, kString, kSymbol };

struct Token {
  TokenKind kind = TokenKind::kEnd;
  std::string text;  // identifier, number text, the string's value, or the symbol
  // The line on which the token starts, used in error messages.
  int line = 0;
};

[[noreturn]] void ReadError(int Line, const std::string& What) {
  throw EReadError("Line " + std::to_string(Line) + ": " + What);
}

bool IsIdentStart(char c) {
  // The cast matters: passing a negative char to isalpha or isalnum is undefined behaviour.
  return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool IsIdentChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Splits the text into tokens in one pass. It keeps only a reference to the text, so the string
// must outlive it. The resulting tokens own copies of their text and may be kept longer.
class Tokenizer {
 public:
  explicit Tokenizer(const std::string& Text) : text_(Text) {}

  std::vector<Token> Run() {
    std::vector<Token> tokens;
    for (;;) {
      SkipBlanks();
      Token token;
      token.line = line_;
      // The list ends with a kEnd token even for empty text, so the parser can look at the current
      // token without a bounds check.
      if (pos_ >= text_.size()) {
        tokens.push_back(token);
        return tokens;
      }
      char c = text_[pos_];
      if (c == '\'' || c == '#') {
        token.kind = TokenKind::kString;
        token.text = StringValue();
      } else if (IsIdentStart(c) ||
                 (c == '-' && pos_ + 1 < text_.size() && IsIdentStart(text_[pos_ + 1]))) {
        token.kind = TokenKind::kIdent;
        token.text = Identifier();
      } else if (IsDigit(c) ||
                 ((c == '-' || c == '+') && pos_ + 1 < text_.size() && IsDigit(text_[pos_ + 1]))) {
        Number(token);
      } else {
        token.kind = TokenKind::kSymbol;
        token.text = std::string(1, c);
        ++pos_;
      }
      tokens.push_back(std::move(token));
    }
  }

 private:
  void SkipBlanks() {
    while (pos_ < text_.size() && static_cast<unsigned char>(text_[pos_]) <= ' ') {
      if (text_[pos_] == '\n') ++line_;
      ++pos_;
    }
  }

  std::string Identifier() {
    // Takes the first character unchecked, as it may be the leading minus.
    std::size_t start = pos_++;
    while (pos_ < text_.size() &&
           (IsIdentChar(text_[pos_]) ||
            (text_[pos_] == '.' && pos_ + 1 < text_.size() && IsIdentStart(text_[pos_ + 1]))))
      ++pos_;
    return text_.substr(start, pos_ - start);
  }

  // Scans loosely and leaves validation to ReadSimpleValue. For example "1.2.3" becomes one float
  // token, which from_chars then fails to consume to its end.
  void Number(Token& Out) {
    std::size_t start = pos_;
    if (text_[pos_] == '-' || text_[pos_] == '+') ++pos_;
    bool is_float = false;
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (IsDigit(c)) {
        ++pos_;
      } else if (c == '.' || c == 'e' || c == 'E') {
        is_float = true;
        ++pos_;
        // A sign belongs to the number only directly after the exponent letter, as in "1e-5".
        // Elsewhere it ends the token, so "5-3" gives "5" and "-3".
        if ((c == 'e' || c == 'E') && pos_ < text_.size() &&
            (text_[pos_] == '-' || text_[pos_] == '+'))
          ++pos_;
      } else {
        break;
      }
    }
    Out.kind = is_float ? TokenKind::kFloat : TokenKind::kInteger;
    Out.text = text_.substr(start, pos_ - start);
    // from_chars does not accept a leading plus, so it is removed here.
    if (Out.text.front() == '+') Out.text.erase(0, 1);
  }

  // Quoted runs and #nn characters, joined; "+" at a line end continues the string.
  std::string StringValue() {
    std::string value;
    for (;;) {
      if (pos_ < text_.size() && text_[pos_] == '\'') {
        QuotedRun(value);
      } else if (pos_ < text_.size() && text_[pos_] == '#') {
        CharCode(value);
      } else {
        // Looking for "+" may cross line breaks. If no further string piece follows, both position
        // and line are put back, so the next token gets its right line number and a "+" that
        // continues nothing is left for the main loop. Strings separated only by blanks stay
        // separate tokens, which string lists rely on.
        std::size_t save = pos_;
        int save_line = line_;
        SkipBlanks();
        if (pos_ < text_.size() && text_[pos_] == '+') {
          ++pos_;
          SkipBlanks();
          if (pos_ < text_.size() && (text_[pos_] == '\'' || text_[pos_] == '#')) continue;
        }
        pos_ = save;
        line_ = save_line;
        return value;
      }
    }
  }

  void QuotedRun(std::string& Value) {
    ++pos_;
    for (;;) {
      // A quoted run may not cross a line break. Long values must be split with "+", and line
      // breaks inside a value written as character codes.
      if (pos_ >= text_.size() || text_[pos_] == '\n') ReadError(line_, "Unterminated string");
      char c = text_[pos_++];
      if (c != '\'') {
        Value += c;
      } else if (pos_ < text_.size() && text_[pos_] == '\'') {
        Value += '\'';
        ++pos_;
      } else {
        return;
      }
    }
  }

  void CharCode(std::string& Value) {
    std::size_t start = ++pos_;
    while (pos_ < text_.size() && IsDigit(text_[pos_])) ++pos_;
    int code = -1;
    auto result = std::from_chars(text_.data() + start, text_.data() + pos_, code);
    // Checks for a missing number, for overflow of int and for a code that does not fit in one
    // byte, so "#" alone and "#256" are both refused.
    if (result.ec != std::errc() || result.ptr != text_.data() + pos_ || code < 0 || code > 255)
      ReadError(line_, "Invalid character code");
    Value += static_cast<char>(code);
  }

  const std::string& text_;
  std::size_t pos_ = 0;
  int line_ = 1;
};

}  // namespace

// ---------------------------------------------------------------------------------
// Writing

// Writes a component tree; friend of TComponent for the csWriting state.
class ComponentWriter {
 public:
  explicit ComponentWriter(TComponent* Root) : root_(Root) {}

  std::string Write() {
    WriteComponent(root_, 0);
    // Moves the text out, so a writer serves for one call.
    return std::move(out_);
  }

 private:
  void WriteComponent(TComponent* Component, int Level) {
    // Sets csWriting for as long as this component and its children are being written. The
    // destructor clears it again even when a property getter throws.
    struct WritingScope {
      TComponent* c;
      explicit WritingScope(TComponent* C) : c(C) { c->SetComponentStateItem(csWriting, true); }
      ~WritingScope() { c->SetComponentStateItem(csWriting, false); }
    } writing(Component);
    out_ += Indent(Level) + "object ";
    if (!Component->GetName().empty()) out_ += Component->GetName() + ": ";
    out_ += Component->ClassName() + "\n";
    WriteProperties(Component, "", Level + 1);
    for (int i = 0; i < Component->GetComponentCount(); ++i) {
      TComponent* child = Component->GetComponents(i);
      // A child whose class has no class information is skipped together with everything it owns,
      // since the reader needs a registered class to create it.
      if (GetClassInfo(child) != nullptr) WriteComponent(child, Level + 1);
    }
    out_ += Indent(Level) + "end\n";
  }

  // Writes one line per property that is stored and differs from its default. Events are left out,
  // matching the reader, which refuses them. Prefix carries the path to a sub-object, such as
  // "Font.", so its properties appear as "Font.Size = 8" at the owner's level.
  void WriteProperties(TObject* Instance, const std::string& Prefix, int Level) {
    for (const TPropInfo* prop : GetPropList(Instance)) {
      if (prop->Kind() == tkMethod || !prop->IsStored(Instance)) continue;
      if (prop->Kind() == tkClass) {
        WriteClassProperty(Instance, *prop, Prefix, Level);
      } else if (!IsDefaultPropValue(Instance, *prop)) {
        out_ += Indent(Level) + Prefix + prop->Name() + " = " + Literal(Instance, *prop) + "\n";
      }
    }
  }

  void WriteClassProperty(TObject* Instance, const TPropInfo& Prop, const std::string& Prefix,
                          int Level) {
    TObject* value = std::get<TObject*>(Prop.GetValue(Instance));
    if (value == nullptr) return;
    std::string head = Indent(Level) + Prefix + Prop.Name() + " = ";
    switch (Prop.PropType()->ClassKind) {
      case ckComponent: {
        std::string ref = ReferenceName(static_cast<TComponent*>(value));
        // A target without a usable name path gets no line, as the reader could not look it up.
        if (!ref.empty()) out_ += head + ref + "\n";
        break;
      }
      case ckCollection:
        WriteCollection(*static_cast<TCollection*>(value), head, Level);
        break;
      case ckStrings:
        WriteStrings(*static_cast<TStrings*>(value), head, Level);
        break;
      default:
        // Any other object is flattened into dotted properties rather than written as a block. The
        // reader follows those dots in ResolvePath.
        WriteProperties(value, Prefix + Prop.Name() + ".", Level);
        break;
    }
  }

  void WriteCollection(TCollection& Collection, const std::string& Head, int Level) {
    if (Collection.GetCount() == 0) return;
    out_ += Head + "<\n";
    for (int i = 0; i < Collection.GetCount(); ++i) {
      out_ += Indent(Level + 1) + "item\n";
      WriteProperties(Collection.GetItem(i), "", Level + 2);
      out_ += Indent(Level + 1) + "end";
      // The closing ">" goes on the same line as the last item's "end".
      out_ += i + 1 == Collection.GetCount() ? ">\n" : "\n";
    }
  }

  void WriteStrings(TStrings& Strings, const std::string& Head, int Level) {
    if (Strings.GetCount() == 0) return;
    out_ += Head + "(\n";
    for (int i = 0; i < Strings.GetCount(); ++i) {
      out_ += Indent(Level + 1) + StringLiteral(Strings[i]);
      out_ += i + 1 == Strings.GetCount() ? ")\n" : "\n";
    }
  }

  static std::string Literal(TObject* Instance, const TPropInfo& Prop) {
    TPropValue value = Prop.GetValue(Instance);
    switch (Prop.Kind()) {
      case tkFloat:
        return FloatLiteral(std::get<double>(value));
      case tkString:
        return StringLiteral(std::get<std::string>(value));
      case tkEnumeration:
        return Prop.PropType()->GetEnumName(static_cast<int>(std::get<std::int64_t>(value)));
      case tkSet: {
        std::string names = SetToString(
            Prop.PropType(), static_cast<std::uint64_t>(std::get<std::int64_t>(value)), false);
        // Gives "[a, b]", with the brackets added here. An empty set becomes "[]", which ReadSet
        // reads back as zero.
        return "[" + StringReplace(names, ",", ", ", rfReplaceAll) + "]";
      }
      default:
        return std::to_string(std::get<std::int64_t>(value));
    }
  }

  // The root's name, a name path below the root, or a path from the top owner for a
  // component outside the root; "" when a name on the way is empty.
  std::string ReferenceName(TComponent* Target) const {
    std::string path;
    // Walks up the owners, putting each name in front. With root Form1 owning Panel1, which owns
    // Edit1, the path for Edit1 grows from "Edit1" to "Panel1.Edit1" and stops there, because
    // Panel1's owner is the root. A target outside the root runs on to its top owner, and that
    // full path is what the global finder receives on reading.
    for (TComponent* c = Target; c != nullptr; c = c->GetOwner()) {
      if (c->GetName().empty()) return std::string();
      path = path.empty() ? c->GetName() : c->GetName() + "." + path;
      if (c == root_ || c->GetOwner() == root_) return path;
    }
    return path;
  }

  TComponent* root_;
  std::string out_;
};

void WriteComponent(TStream& Stream, TComponent* Instance) {
  Stream.WriteString(ComponentToString(Instance));
}

std::string ComponentToString(TComponent* Instance) {
  return ComponentWriter(Instance).Write();
}

// ---------------------------------------------------------------------------------
// Reading

// Reads a component tree; friend of TComponent for the loading states and Loaded.
class ComponentReader {
 public:
  // All the text is tokenized here, so a malformed string throws before any component has been
  // touched.
  ComponentReader(const std::string& Text, TComponent* Root)
      : tokens_(Tokenizer(Text).Run()), root_(Root) {}

  // Finish stays outside the try block: once every value and reference is in place, an exception
  // from Loaded no longer deletes the components that were created.
  void Read() {
    try {
      ReadRoot();
      ResolveReferences();
    } catch (...) {
      Abandon();
      throw;
    }
    Finish();
  }

  // The class named by the root block's header, without reading further.
  static std::string RootClassName(const std::string& Text) {
    // Run returns at least the kEnd token, so tokens[0] exists even for empty text. "object Form1:
    // TForm1" takes the class from tokens[3], while "object TForm1" takes it from tokens[1].
    std::vector<Token> tokens = Tokenizer(Text).Run();
    if (tokens.size() < 3 || !IsKeyword(tokens[0], "object") || tokens[1].kind != TokenKind::kIdent)
      ReadError(tokens[0].line, "Object expected");
    return tokens[2].kind == TokenKind::kSymbol && tokens[2].text == ":" && tokens.size() > 3
               ? tokens[3].text
               : tokens[1].text;
  }

 private:
  // A component reference waiting for the rest of the tree, since it may name an object that
  // appears later in the text. Both pointers are borrowed, so the instance must stay alive until
  // ResolveReferences has run.
  struct Fixup {
    TObject* instance;
    const TPropInfo* prop;
    std::string name;
    std::string where;  // Component.Property, for messages
    int line;
  };

  // Keywords match in either case and only as identifiers, so the string 'end' never closes a
  // block.
  static bool IsKeyword(const Token& T, const char* Word) {
    return T.kind == TokenKind::kIdent && SameText(T.text, Word);
  }
  const Token& Peek() const { return tokens_[pos_]; }
  // Stays on the kEnd token instead of running past it. The returned reference remains valid after
  // moving on, because the token list does not change once built.
  const Token& Next() {
    const Token& t = tokens_[pos_];
    if (t.kind != TokenKind::kEnd) ++pos_;
    return t;
  }
  bool AtSymbol(const char* Symbol) const {
    return Peek().kind == TokenKind::kSymbol && Peek().text == Symbol;
  }
  void ExpectSymbol(const char* Symbol) {
    if (!AtSymbol(Symbol)) ReadError(Peek().line, std::string("'") + Symbol + "' expected");
    Next();
  }
  const Token& ExpectIdent(const char* What) {
    if (Peek().kind != TokenKind::kIdent) ReadError(Peek().line, std::string(What) + " expected");
    return Next();
  }

  // "object [Name:] Class": returns name and class.
  std::pair<std::string, std::string> Header() {
    if (!IsKeyword(Peek(), "object")) ReadError(Peek().line, "Object expected");
    Next();
    std::string first = ExpectIdent("Name or class").text;
    if (!AtSymbol(":")) return {std::string(), first};
    Next();
    return {first, ExpectIdent("Class name").text};
  }

  void ReadRoot() {
    int line = Peek().line;
    auto [name, class_name] = Header();
    // The class is checked before StartLoading, so a mismatch leaves the root unchanged.
    if (!ClassMatches(root_, class_name))
      ReadError(line, "Class " + class_name + " does not match " + root_->ClassName());
    StartLoading(root_);
    Apply(line, "Name", [&] {
      // A header without a name keeps the name the root already has.
      if (!name.empty()) root_->SetName(name);
    });
    ReadBody(root_);
    if (Peek().kind != TokenKind::kEnd) ReadError(Peek().line, "End of text expected");
  }

  // Accepts the same class name or a registered ancestor of the instance's class, so text written
  // for a base class can be read into a derived one. The reverse is refused.
  static bool ClassMatches(TComponent* Instance, const std::string& ClassName) {
    if (SameText(Instance->ClassName(), ClassName)) return true;
    const TClassInfo* named = GetClass(ClassName);
    const TClassInfo* actual = GetClassInfo(Instance);
    return named != nullptr && actual != nullptr && actual->InheritsFrom(named);
  }

  // Both new and reused components are entered here, parents before their children. Finish and
  // Abandon rely on this list to clear the states set here.
  void StartLoading(TComponent* Component) {
    Component->SetComponentStateItem(csLoading, true);
    Component->SetComponentStateItem(csReading, true);
    loaded_.push_back(Component);
  }

  // Properties and child objects up to the component's "end".
  void ReadBody(TComponent* Component) {
    for (;;) {
      const Token& t = Peek();
      if (t.kind == TokenKind::kEnd) ReadError(t.line, "'end' expected");
      if (IsKeyword(t, "end")) {
        Next();
        return;
      }
      if (IsKeyword(t, "object"))
        ReadChild(Component);
      else
        ReadProperty(Component, Component->GetName());
    }
  }

  // A child with this name that Parent already has is filled in rather than created again. It does
  // not go into created_, so a failed read leaves it alive.
  void ReadChild(TComponent* Parent) {
    int line = Peek().line;
    auto [name, class_name] = Header();
    TComponent* child = name.empty() ? nullptr : Parent->FindComponent(name);
    if (child != nullptr) {
      if (!ClassMatches(child, class_name))
        ReadError(line, "Class " + class_name + " does not match " + child->ClassName());
    } else {
      const TClassInfo* info = GetClass(class_name);
      if (info == nullptr) ReadError(line, "Class " + class_name + " not found");
      if (!info->CanCreate()) ReadError(line, "Class " + class_name + " cannot be created");
      child = info->CreateComponent(Parent);
      // Recorded before the name is set, so that Abandon also deletes a child whose name is
      // refused.
      created_.push_back(child);
      Apply(line, "Name", [&] { child->SetName(name); });
    }
    StartLoading(child);
    ReadBody(child);
  }

  // "Name = value" on Instance (a component, collection item or sub-object).
  void ReadProperty(TObject* Instance, const std::string& Owner) {
    const Token& name = ExpectIdent("Property name");
    int line = name.line;
    std::string path = name.text;
    ExpectSymbol("=");
    auto [target, prop] = ResolvePath(Instance, path, line);
    // Builds the place shown in messages, for example "Form1.Columns[0].Title" for a property of a
    // collection item.
    std::string where = Owner.empty() ? path : Owner + "." + path;
    switch (prop->Kind()) {
      case tkMethod:
        ReadError(line, "Property " + path + " is an event; events are not read from text");
      case tkClass:
        return ReadClassValue(target, *prop, where, line);
      default: {
        TPropValue value = ReadSimpleValue(*prop, line);
        Apply(line, where, [&] { prop->SetValue(target, value); });
      }
    }
  }

  // Follows "A.B.C" through sub-objects; returns the object holding C and C.
  std::pair<TObject*, const TPropInfo*> ResolvePath(TObject* Instance, const std::string& Path,
                                                    int Line) {
    TObject* target = Instance;
    std::size_t start = 0;
    for (;;) {
      // For "Font.Size" the first round takes "Font" and moves to the object it holds, and the
      // second takes "Size", finds no more dots and returns that object with the property.
      std::size_t dot = Path.find('.', start);
      std::string part = Path.substr(start, dot == std::string::npos ? dot : dot - start);
      const TPropInfo* prop = GetPropInfo(target, part);
      if (prop == nullptr) ReadError(Line, "Property " + Path + " does not exist");
      if (dot == std::string::npos) return {target, prop};
      // A path may pass through sub-objects but not through a component reference, whose target
      // has its own block and may not be resolved yet.
      if (prop->Kind() != tkClass || prop->PropType()->ClassKind == ckComponent)
        ReadError(Line, "Property " + Path + " does not exist");
      target = std::get<TObject*>(prop->GetValue(target));
      if (target == nullptr) ReadError(Line, "Property " + Path + " does not exist");
      start = dot + 1;
    }
  }

  // Takes one token and, for a set, everything up to the closing bracket. Each case that does not
  // fit its token breaks out to the common error at the end.
  TPropValue ReadSimpleValue(const TPropInfo& Prop, int Line) {
    const Token& t = Next();
    switch (Prop.Kind()) {
      case tkInteger:
      case tkInt64:
        if (t.kind == TokenKind::kInteger) {
          std::int64_t v = 0;
          auto r = std::from_chars(t.text.data(), t.text.data() + t.text.size(), v);
          // The number must fill the whole token and fit in 64 bits. Overflow sets ec and ends in
          // the same error as a malformed number.
          if (r.ec == std::errc() && r.ptr == t.text.data() + t.text.size()) return v;
        }
        break;
      case tkFloat:
        if (t.kind == TokenKind::kInteger || t.kind == TokenKind::kFloat) {
          double v = 0;
          auto r = std::from_chars(t.text.data(), t.text.data() + t.text.size(), v);
          if (r.ec == std::errc() && r.ptr == t.text.data() + t.text.size()) return v;
        } else if (t.kind == TokenKind::kIdent) {
          // Unlike keywords, these names must match exactly in case.
          if (t.text == "NaN") return std::nan("");
          if (t.text == "Inf") return HUGE_VAL;
          if (t.text == "-Inf") return -HUGE_VAL;
        }
        break;
      case tkString:
        if (t.kind == TokenKind::kString) return t.text;
        break;
      case tkEnumeration:
        if (t.kind == TokenKind::kIdent) {
          int ordinal = Prop.PropType()->GetEnumValue(t.text);
          if (ordinal >= 0) return std::int64_t{ordinal};
        }
        break;
      case tkSet:
        if (t.kind == TokenKind::kSymbol && t.text == "[") return std::int64_t(ReadSet(Prop, Line));
        break;
      default:
        break;
    }
    ReadError(Line, "Invalid property value");
  }

  std::uint64_t ReadSet(const TPropInfo& Prop, int Line) {
    std::uint64_t bits = 0;
    // Elements with indexes 0 and 2 give 1 | 4 = 5. The loop cannot run past the end of the text,
    // because ExpectIdent refuses the kEnd token.
    while (!AtSymbol("]")) {
      const Token& element = ExpectIdent("Set element");
      int index = Prop.PropType()->GetEnumValue(element.text);
      // The upper limit keeps the shift below within the 64 bits of the mask.
      if (index < 0 || index >= 64) ReadError(Line, "Invalid property element: " + element.text);
      bits |= std::uint64_t{1} << index;
      if (!AtSymbol("]")) ExpectSymbol(",");
    }
    Next();
    return bits;
  }

  void ReadClassValue(TObject* Instance, const TPropInfo& Prop, const std::string& Where,
                      int Line) {
    TObject* value = std::get<TObject*>(Prop.GetValue(Instance));
    switch (Prop.PropType()->ClassKind) {
      case ckComponent: {
        const Token& t = ExpectIdent("Component name");
        // "nil" is assigned at once, as there is nothing to look up. Any other name waits in
        // fixups_.
        if (SameText(t.text, "nil"))
          Apply(Line, Where, [&] { Prop.SetValue(Instance, nullptr); });
        else
          fixups_.push_back({Instance, &Prop, t.text, Where, Line});
        return;
      }
      case ckCollection:
        if (value == nullptr) ReadError(Line, "Property " + Where + " holds no collection");
        return ReadCollection(*static_cast<TCollection*>(value), Where, Line);
      case ckStrings:
        if (value == nullptr) ReadError(Line, "Property " + Where + " holds no string list");
        return ReadStrings(*static_cast<TStrings*>(value), Where, Line);
      default:
        // A sub-object cannot be given a value as a whole, only through dotted names such as
        // "Font.Size".
        ReadError(Line, "Invalid property value");
    }
  }

  // Replaces the items: the collection is emptied first, then each "item ... end" block adds one.
  // Since parsing and adding go hand in hand, an error midway leaves the items read so far in
  // place.
  void ReadCollection(TCollection& Collection, const std::string& Where, int Line) {
    ExpectSymbol("<");
    Apply(Line, Where, [&] { Collection.Clear(); });
    Collection.BeginUpdate();
    try {
      int index = 0;
      while (!AtSymbol(">")) {
        if (!IsKeyword(Peek(), "item")) ReadError(Peek().line, "'item' expected");
        int item_line = Next().line;
        std::string item_where = Where + "[" + std::to_string(index++) + "]";
        TCollectionItem* item = nullptr;
        Apply(item_line, Where, [&] { item = Collection.Add(); });
        while (!IsKeyword(Peek(), "end")) {
          if (Peek().kind == TokenKind::kEnd) ReadError(Peek().line, "'end' expected");
          ReadProperty(item, item_where);
        }
        Next();
      }
      Next();
    } catch (...) {
      // EndUpdate must match BeginUpdate on the error path too, or the collection would stay in
      // its updating state.
      Collection.EndUpdate();
      throw;
    }
    Collection.EndUpdate();
  }

  void ReadStrings(TStrings& Strings, const std::string& Where, int Line) {
    ExpectSymbol("(");
    // All lines are gathered before the list is touched, so a syntax error among them leaves the
    // old contents alone.
    std::vector<std::string> values;
    while (!AtSymbol(")")) {
      if (Peek().kind != TokenKind::kString) ReadError(Peek().line, "String expected");
      values.push_back(Next().text);
    }
    Next();
    Apply(Line, Where, [&] {
      Strings.BeginUpdate();
      try {
        Strings.Clear();
        for (const std::string& v : values) Strings.Add(v);
      } catch (...) {
        Strings.EndUpdate();
        throw;
      }
      Strings.EndUpdate();
    });
  }

  // Tries the tree first, then the global finder with the full name. For "Form1.Panel1.Edit1"
  // under root Form1, the first part selects the root, and the loop then looks up "Panel1" in it
  // and "Edit1" in that. A first part that is not the root's name is sought among the root's own
  // components, which fits the shorter paths ReferenceName writes.
  TComponent* FindReference(const std::string& Name) const {
    std::size_t dot = Name.find('.');
    std::string first = Name.substr(0, dot);
    TComponent* found = SameText(root_->GetName(), first) ? root_ : root_->FindComponent(first);
    while (found != nullptr && dot != std::string::npos) {
      std::size_t next = Name.find('.', dot + 1);
      found = found->FindComponent(
          Name.substr(dot + 1, next == std::string::npos ? next : next - dot - 1));
      dot = next;
    }
    if (found != nullptr) return found;
    // The finder is called with this non-recursive mutex held, so it must not call
    // SetFindGlobalComponent or start a read that needs the global lookup itself.
    std::lock_guard<std::mutex> lock(GlobalFinderMutex());
    return GlobalFinder() ? GlobalFinder()(Name) : nullptr;
  }

  // Runs once every component has its name, and assigns in text order. The first name that cannot
  // be found ends the whole read.
  void ResolveReferences() {
    for (const Fixup& f : fixups_) {
      TComponent* target = FindReference(f.name);
      if (target == nullptr)
        ReadError(f.line, "Unresolved reference to " + f.name + " in " + f.where);
      Apply(f.line, f.where, [&] { f.prop->SetValue(f.instance, target); });
    }
  }

  // Runs Action, turning a failure other than a read error into "Error reading Where".
  template <typename F>
  void Apply(int Line, const std::string& Where, F&& Action) {
    try {
      // A read error from Action passes through unchanged and so keeps its own, more exact line.
      Action();
    } catch (const EReadError&) {
      throw;
    } catch (const std::exception& e) {
      ReadError(Line, "Error reading " + Where + ": " + e.what());
    }
  }

  void Abandon() {
    // Goes backwards so that a created child is deleted before the created parent that owns it.
    // Each is taken out of loaded_ first, because the loop below would otherwise touch freed
    // objects. Values already set on components that existed before the read are not rolled back.
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) {
      std::erase(loaded_, *it);
      delete *it;
    }
    for (TComponent* c : loaded_) {
      c->SetComponentStateItem(csReading, false);
      c->SetComponentStateItem(csLoading, false);
    }
  }

  void Finish() {
    // Cleared on all components before the first Loaded call, so that none of them sees another
    // still marked as reading.
    for (TComponent* c : loaded_) c->SetComponentStateItem(csReading, false);
    std::exception_ptr first;
    for (TComponent* c : loaded_) {
      try {
        c->Loaded();
      } catch (...) {
        // One failing Loaded does not keep the others from being called. The first exception is
        // kept and thrown at the end, and later ones are dropped.
        if (!first) first = std::current_exception();
      }
    }
    if (first) std::rethrow_exception(first);
  }

  std::vector<Token> tokens_;
  std::size_t pos_ = 0;
  TComponent* root_;
  std::vector<TComponent*> loaded_;
  std::vector<TComponent*> created_;
  std::vector<Fixup> fixups_;
};

void ReadComponent(TStream& Stream, TComponent* Instance) {
  // Takes everything from the current position to the end of the stream. The component must be the
  // last thing in it, as ReadRoot refuses text after the closing "end".
  std::int64_t rest = Stream.GetSize() - Stream.GetPosition();
  StringToComponent(Stream.ReadString(rest > 0 ? rest : 0), Instance);
}

void StringToComponent(const std::string& Text, TComponent* Instance) {
  ComponentReader(Text, Instance).Read();
}

TComponent* CreateComponentFromString(const std::string& Text, TComponent* Owner) {
  const TClassInfo& info = FindClass(ComponentReader::RootClassName(Text));
  // If reading throws, Abandon deletes the children it created and this pointer deletes the root.
  // Only after a complete read does release hand the component to the caller.
  std::unique_ptr<TComponent> component(info.CreateComponent(Owner));
  StringToComponent(Text, component.get());
  return component.release();
}

// Replaces the finder for all later reads in the process. An empty one switches the global lookup
// off, so names outside the tree then count as unresolved.
void SetFindGlobalComponent(TFindGlobalComponent Finder) {
  std::lock_guard<std::mutex> lock(GlobalFinderMutex());
  GlobalFinder() = std::move(Finder);
}

}  // namespace btrv::rtl
