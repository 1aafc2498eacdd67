#include "tools/btrv-view/table_source.h"

#include "platform/rtl/files.h"
#include "tools/btrv/description.h"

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
  if (!Options.Layout.empty()) {
    tool::ApplyLayout(tool::ReadDescriptionFile(Options.Layout), table);
    opened.Typed = true;
  }
  table.Open();
  if (!opened.Typed) {
    // Without a layout the columns are the key segments the file's statistics name.
    const std::span<const uint8_t> stat = table.GetStatistics();
    const tool::Description keys =
        tool::DescribeStatistics(std::vector<uint8_t>(stat.begin(), stat.end()), nullptr);
    table.Close();
    tool::ApplyLayout(keys, table);
    table.Open();
  }
  // Filler between the fields is no column of the grid.
  for (TField* field : *table.GetFields()) {
    if (tool::IsFiller(field->GetFieldName())) field->SetVisible(false);
  }
  // Browse by a key when the file has one: the grid can then sort and search by it.
  std::string index = Options.Index;
  if (index.empty() && table.GetIndexDefs()->GetCount() > 0)
    index = table.GetIndexDefs()->GetItem(0)->GetName();
  if (!index.empty()) table.SetIndexName(index);
  table.First();
  return opened;
}

}  // namespace btrv::view
