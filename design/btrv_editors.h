// Design-time integration: the property editors of the table's index and table names
// and of a collating sequence's file name, and the registration of the components on
// the designer's palette.
//
// The designer calls Register once when it installs the library: the components go on
// the palette page "Data Access" and the editors are attached to their properties.
// From then on the designer (or the inspector program) finds the editors through the
// registry of platform/designer/registration.h.
//
// Each editor edits the property of the first selected instance (GetComponent(0)); a
// value chosen from a dialog is written into every selected instance, as any string
// editor does. The editors hold no state of their own; the instances they edit are the
// designer's. Editors run on the designer's thread only.
#pragma once

#include <string>

#include "engine/export.h"
#include "platform/designer/dialogs.h"
#include "platform/designer/property_editors.h"
#include "platform/designer/registration.h"

BTRV_PUBLIC_BEGIN

namespace btrv {

class TBTRVTable;

// The dialog filters, in the dialog's notation (description|pattern pairs).
inline constexpr const char* kDataFileFilter = "Btrieve tables (*.dat)|*.dat|All Files (*.*)|*.*";
inline constexpr const char* kACSFileFilter = "Btrieve tables (*.alt)|*.alt|All Files (*.*)|*.*";

// The page that receives the components.
inline constexpr const char* kPalettePage = "Data Access";

// IndexName of a TBTRVTable: a sorted list of the table's index names.
class TIndexNameProperty : public TStringProperty {
 public:
  using TStringProperty::TStringProperty;
  std::string ClassName() const override { return "TIndexNameProperty"; }

  // [paValueList, paSortList].
  TPropertyAttributes GetAttributes() override;
  // Passes the name of every index definition of the table, in collection order. A
  // closed table is opened for the listing and closed again; its controls are disabled
  // meanwhile. Whatever happens, the open state and the controls are restored before
  // an error (a table that cannot be opened, say) passes to the caller.
  void GetValues(const TGetStrProc& Proc) override;
};

// TableName of a TBTRVTable: the tables of the database's dictionary when the table is
// bound to a database of its own, otherwise a file-open dialog for the data file.
class TTableNameProperty : public TStringProperty {
 public:
  using TStringProperty::TStringProperty;
  std::string ClassName() const override { return "TTableNameProperty"; }

  // [paValueList, paSortList] when the table's Database is assigned (a database other
  // than the default one), otherwise [paDialog, paRevertable].
  TPropertyAttributes GetAttributes() override;
  // The file-open dialog with kDataFileFilter; see EditFileName.
  void Edit() override;
  // Passes the "Xf$Name" text of every record of FILE.DDF in the database's directory
  // (spelt in any letter case, as the dictionary finds it), in file order. Errors (no dictionary,
  // an unreadable one) are not reported: they end the list where it stands, which may leave it
  // empty.
  void GetValues(const TGetStrProc& Proc) override;
};

// FileName of a TACSItem: a file-open dialog for the collating sequence file.
class TACSNameProperty : public TStringProperty {
 public:
  using TStringProperty::TStringProperty;
  std::string ClassName() const override { return "TACSNameProperty"; }

  // [paDialog, paRevertable].
  TPropertyAttributes GetAttributes() override;
  // The file-open dialog with kACSFileFilter; see EditFileName.
  void Edit() override;
};

// The edit of both dialog editors: a file-open dialog owned by the application object,
// showing the property's current text and Filter, requiring that the path and the file
// exist. A confirmed name is written into the property as the dialog returns it; a
// cancelled dialog changes nothing. The dialog is freed whatever happens.
void EditFileName(TPropertyEditor& Editor, const std::string& Filter);

// Puts TBTRVDatabase and TBTRVTable, in this order, on the palette page "Data Access".
void RegisterBTRVComponents();
// Attaches the editors to the string properties IndexName and TableName of TBTRVTable
// and FileName of TACSItem.
void RegisterBTRVPropertyEditors();
// Both registrations: what the designer calls when it installs the library.
void Register();

}  // namespace btrv

BTRV_PUBLIC_END
