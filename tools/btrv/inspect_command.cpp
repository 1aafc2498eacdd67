/*
 * Builds one component from its class name, changes it as the options ask and prints its published
 * properties as an indented tree. AddInspectCommand registers the options and a callback; the
 * callback runs RunInspect, which creates the component, binds a database, adds collection items,
 * applies settings and then lists the result. The listing is recursive: ListProperties prints the
 * properties and hands collections to ListItems, which calls ListProperties for each item. Values
 * are read and set through property editors, so their text forms and value lists come from there.
 */
#include "tools/btrv/inspect_command.h"

#include <CLI/CLI.hpp>
#include <exception>
#include <iostream>
#include <memory>
#include <ostream>
#include <typeinfo>

#include "database/btrv_database.h"
#include "design/btrv_editors.h"
#include "platform/rtl/properties.h"
#include "platform/rtl/strings.h"

namespace btrv::tool {
namespace {

// Indexed by the value of TPropertyAttribute, so the order must match that enumeration.
constexpr const char* kAttributeNames[] = {
    "paValueList", "paSubProperties", "paDialog",     "paMultiSelect",   "paAutoUpdate",
    "paSortList",  "paReadOnly",      "paRevertable", "paFullWidthName", "paVolatileSubProperties",
    "paVCL",       "paNotNestable"};

std::string AttributeText(TPropertyAttributes Attributes) {
  std::string text;
  for (int a = 0; a < static_cast<int>(std::size(kAttributeNames)); ++a) {
    if (!Attributes.Contains(static_cast<TPropertyAttribute>(a))) continue;
    if (!text.empty()) text += ",";
    text += kAttributeNames[a];
  }
  return "[" + text + "]";
}

// The default editors serve every property nobody registered an editor for; only the
// others have something of their own to show.
bool HasOwnEditor(const TPropertyEditor& Editor) {
  // Exact dynamic types are compared, so an editor derived from TStringProperty still counts as
  // having something of its own.
  const std::type_info& type = typeid(Editor);
  return type != typeid(TStringProperty) && type != typeid(TPropertyEditor);
}

// The first free name of the designer's kind: the class name without its T, then 1.
std::string DefaultName(const TClassInfo& Class) {
  // TBTRVTable becomes "BTRVTable1".
  const std::string& name = Class.ClassName();
  return (name.size() > 1 && name.front() == 'T' ? name.substr(1) : name) + "1";
}

void ListValues(TPropertyEditor& Editor, TPropertyAttributes Attributes, const std::string& Indent,
                std::ostream& Out) {
  TStringList values;
  try {
    // The values are gathered before any is printed, for sorting and so that a failure shows one
    // error line instead of a partial list. The exception stops here, and the listing goes on with
    // the next property.
    Editor.GetValues([&](const std::string& S) { values.Add(S); });
  } catch (const std::exception& e) {
    Out << Indent << "error: " << e.what() << "\n";
    return;
  }
  if (Attributes.Contains(paSortList)) values.Sort();
  for (int i = 0; i < values.GetCount(); ++i) Out << Indent << values.GetStrings(i) << "\n";
}

void ListProperties(TDesigner& Designer, TPersistent* Instance, const std::string& Indent,
                    std::ostream& Out);

void ListItems(TDesigner& Designer, TObject* Held, const std::string& Indent, std::ostream& Out) {
  // dynamic_cast also yields null for a null Held, so an unset property adds no lines.
  auto* collection = dynamic_cast<TCollection*>(Held);
  if (collection == nullptr) return;
  for (int i = 0; i < collection->GetCount(); ++i) {
    TCollectionItem* item = collection->GetItem(i);
    Out << Indent << "[" << i << "] " << item->ClassName() << "\n";
    ListProperties(Designer, item, Indent + "    ", Out);
  }
}

void ListProperties(TDesigner& Designer, TPersistent* Instance, const std::string& Indent,
                    std::ostream& Out) {
  for (const TPropInfo* prop : GetPropList(Instance)) {
    std::unique_ptr<TPropertyEditor> editor =
        CreatePropertyEditor(&Designer, {Instance}, prop->Name());
    Out << Indent << prop->Name() << " = " << editor->GetValue();
    if (!HasOwnEditor(*editor)) {
      Out << "\n";
    } else {
      const TPropertyAttributes attributes = editor->GetAttributes();
      Out << "  <" << editor->ClassName() << " " << AttributeText(attributes) << ">\n";
      if (attributes.Contains(paValueList)) ListValues(*editor, attributes, Indent + "    ", Out);
    }
    // The kind is tested first, so ClassKind is read only for class-typed properties. An item's
    // own collections come back through here, one level deeper.
    if (prop->Kind() == tkClass && prop->PropType()->ClassKind == ckCollection)
      ListItems(Designer, GetObjectProp(Instance, prop->Name()), Indent + "  ", Out);
  }
}

void Apply(TDesigner& Designer, TPersistent* Instance, const std::string& Setting) {
  // The first '=' splits the setting, so the value may hold more of them: Filter=Code=5 hands the
  // editor of Filter the text "Code=5", and TableName= hands over an empty text.
  const std::string::size_type equals = Setting.find('=');
  if (equals == std::string::npos || equals == 0)
    throw Exception("A setting is written Name=Value: " + Setting);
  CreatePropertyEditor(&Designer, {Instance}, Setting.substr(0, equals))
      ->SetValue(Setting.substr(equals + 1));
}

void AddItem(TPersistent* Instance, const std::string& Property) {
  auto* collection = dynamic_cast<TCollection*>(GetObjectProp(Instance, Property));
  if (collection == nullptr) throw Exception("Property " + Property + " is not a collection");
  collection->Add();
}

}  // namespace

int RunInspect(const InspectOptions& Options, std::ostream& Out) {
  Register();
  const TClassInfo& cls = FindClass(Options.ClassName);
  // The component and the database are created with form as their owner and are not deleted here,
  // so form must live until the listing is done.
  TComponent form(nullptr);
  TComponent* component = cls.CreateComponent(&form);
  component->SetName(DefaultName(cls));
  if (!Options.Database.empty()) {
    auto* database = new TBTRVDatabase(&form);
    database->SetName("BTRVDatabase1");
    database->SetDatabaseName(Options.Database);
    SetObjectProp(component, "Database", database);
  }
  TDesigner designer;
  // Items come before settings and both before the first output, so an error in either leaves Out
  // untouched.
  for (const std::string& property : Options.Collections) AddItem(component, property);
  for (const std::string& setting : Options.Settings) Apply(designer, component, setting);

  Out << component->GetName() << ": " << cls.ClassName();
  const std::string page = FindPalettePage(&cls);
  if (!page.empty()) Out << " (palette page \"" << page << "\")";
  Out << "\n";
  ListProperties(designer, component, "  ", Out);
  return 0;
}

void AddInspectCommand(CLI::App& App) {
  // CLI11 keeps references to these fields and fills them while parsing, after this function has
  // returned; the shared pointer captured by the callback keeps them alive until then.
  auto options = std::make_shared<InspectOptions>();
  CLI::App* inspect =
      App.add_subcommand("inspect", "List a component's properties as the designer shows them");
  inspect->footer("Example: btrv inspect TBTRVTable -d db -s TableName=customers");
  inspect->add_option("class", options->ClassName, "Component class, e.g. TBTRVTable")->required();
  inspect->add_option("--database,-d", options->Database, "Bind to a database of this directory")
      ->check(CLI::ExistingDirectory);
  inspect->add_option("--add,-a", options->Collections, "Add an item to this collection property");
  inspect->add_option("--set,-s", options->Settings,
                      "Set a property through its editor: Name=Value");
  // The command runs inside the parse; RuntimeError carries its exit code out of it
  // without a message of the parser's own.
  inspect->callback([options] {
    // Stays 1 when RunInspect raises; a normal return replaces it with 0. The throw below happens
    // in both cases, and main turns it into the exit status.
    int code = 1;
    try {
      code = RunInspect(*options, std::cout);
    } catch (const std::exception& e) {
      std::cerr << "btrv: " << e.what() << "\n";
    }
    throw CLI::RuntimeError(code);
  });
}

}  // namespace btrv::tool
