#include "tools/btrv-view/table_source.h"

#include "platform/rtl/files.h"

namespace btrv::view {

OpenedTable OpenTable(const SourceOptions& Options) {
  OpenedTable opened;
  opened.Database = std::make_unique<TBTRVDatabase>(nullptr);
  opened.Database->SetName("View");
  opened.Table = std::make_unique<TBTRVTable>(nullptr);
  TBTRVTable& table = *opened.Table;
  table.SetName("Table");
  if (!Options.Dictionary.empty()) {
    opened.Database->SetDatabaseName(ExpandFileName(Options.Dictionary));
    table.SetDatabase(opened.Database.get());
    table.SetStructFromDDF(true);
    opened.Typed = true;
  }
  table.SetTableName(Options.Dictionary.empty() ? ExpandFileName(Options.Target) : Options.Target);
  table.SetReadOnly(Options.ReadOnly);
  table.Open();
  // Browse by a key when the file has one: the grid can then sort and search by it.
  std::string index = Options.Index;
  if (index.empty() && table.GetIndexDefs()->GetCount() > 0)
    index = table.GetIndexDefs()->GetItem(0)->GetName();
  if (!index.empty()) table.SetIndexName(index);
  return opened;
}

}  // namespace btrv::view
