#include "design/btrv_editors.h"

#include <exception>
#include <memory>

#include "database/btrv_database.h"
#include "database/ddf_reader.h"
#include "platform/rtl/application.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/properties.h"
#include "platform/rtl/strings.h"
#include "schema/btrv_index.h"
#include "table/btrv_table.h"

namespace btrv {
namespace {

// The first selected instance as a table. The editors are registered for tables only;
// anything else is a designer fault worth a clear message rather than a crash.
TBTRVTable& EditedTable(const TPropertyEditor& Editor) {
  auto* table = dynamic_cast<TBTRVTable*>(Editor.GetComponent(0));
  if (table == nullptr)
    throw Exception(Editor.ClassName() + " edits the properties of a TBTRVTable only");
  return *table;
}

// Puts a table back as the index listing found it: open or closed as before, controls
// enabled again. Quiet (an error already on its way) swallows a failure to restore the
// open state, so that the designer sees the first error; the controls are enabled in
// every case.
void RestoreAfterListing(TBTRVTable& Table, bool WasOpen, bool Quiet) {
  try {
    if (Table.GetActive() != WasOpen) Table.SetActive(WasOpen);
  } catch (...) {
    Table.EnableControls();
    if (Quiet) return;
    throw;
  }
  Table.EnableControls();
}

}  // namespace

// ---- TIndexNameProperty -----------------------------------------------------------------

TPropertyAttributes TIndexNameProperty::GetAttributes() {
  return {paValueList, paSortList};
}

void TIndexNameProperty::GetValues(const TGetStrProc& Proc) {
  TBTRVTable& table = EditedTable(*this);
  const bool was_open = table.GetActive();
  table.DisableControls();
  try {
    table.Open();
    // The definitions' own names rather than one name per number below the count: key
    // numbers need not run 0..n-1 (a key whose position is no field's start gets no
    // definition), and these are the names SetIndexName accepts.
    TStringList names;
    table.GetIndexNames(&names);
    for (int i = 0; i < names.GetCount(); ++i) Proc(names.GetStrings(i));
  } catch (...) {
    RestoreAfterListing(table, was_open, true);
    throw;
  }
  RestoreAfterListing(table, was_open, false);
}

// ---- TTableNameProperty -----------------------------------------------------------------

TPropertyAttributes TTableNameProperty::GetAttributes() {
  // The default database stands for "no database": a table there names its file by path.
  if (EditedTable(*this).GetDatabase() != database_list::DefaultDatabase())
    return {paValueList, paSortList};
  return {paDialog, paRevertable};
}

void TTableNameProperty::Edit() {
  EditFileName(*this, kDataFileFilter);
}

void TTableNameProperty::GetValues(const TGetStrProc& Proc) {
  TBTRVDatabase* database = EditedTable(*this).GetDatabase();
  if (database == nullptr) return;
  try {
    // The dictionary's own lookup finds FILE.DDF in whatever letter case it is spelt.
    ForEachDictionaryTableName(database->GetDatabaseName(), Proc);
  } catch (const std::exception&) {
    // A missing or unreadable dictionary offers no names; the designer shows no error.
  }
}

// ---- TACSNameProperty -------------------------------------------------------------------

TPropertyAttributes TACSNameProperty::GetAttributes() {
  return {paDialog, paRevertable};
}

void TACSNameProperty::Edit() {
  EditFileName(*this, kACSFileFilter);
}

// ---- Dialogs ------------------------------------------------------------------------------

void EditFileName(TPropertyEditor& Editor, const std::string& Filter) {
  std::unique_ptr<TOpenDialog> dialog(new TOpenDialog(Application()));
  dialog->SetFileName(Editor.GetValue());
  dialog->SetFilter(Filter);
  dialog->SetOptions(dialog->GetOptions() + TOpenOptions{ofPathMustExist, ofFileMustExist});
  if (dialog->Execute()) Editor.SetValue(dialog->GetFileName());
}

// ---- Registration -------------------------------------------------------------------------

namespace {

// The registered class information of T; registration without it would put nothing on
// the palette, so its absence is an error of the build.
template <typename T>
const TClassInfo* RegisteredClass(const char* Name) {
  const TClassInfo* info = ClassInfoOf<T>();
  if (info == nullptr) throw Exception(std::string("Class ") + Name + " is not registered");
  return info;
}

}  // namespace

void RegisterBTRVComponents() {
  RegisterComponents(kPalettePage, {RegisteredClass<TBTRVDatabase>("TBTRVDatabase"),
                                    RegisteredClass<TBTRVTable>("TBTRVTable")});
}

void RegisterBTRVPropertyEditors() {
  const PTypeInfo text = TypeInfo<std::string>();
  const TClassInfo* table = RegisteredClass<TBTRVTable>("TBTRVTable");
  RegisterPropertyEditor(text, table, "IndexName",
                         TPropertyEditorClass::Of<TIndexNameProperty>("TIndexNameProperty"));
  RegisterPropertyEditor(text, table, "TableName",
                         TPropertyEditorClass::Of<TTableNameProperty>("TTableNameProperty"));
  RegisterPropertyEditor(text, RegisteredClass<TACSItem>("TACSItem"), "FileName",
                         TPropertyEditorClass::Of<TACSNameProperty>("TACSNameProperty"));
}

void Register() {
  RegisterBTRVComponents();
  RegisterBTRVPropertyEditors();
}

}  // namespace btrv
