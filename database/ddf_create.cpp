// TBTRVDatabase::CreateDDFs: an empty dictionary in the database directory.
#include <utility>

#include "database/btrv_database.h"
#include "database/ddf_reader.h"
#include "database/ddf_structures.h"
#include "platform/rtl/files.h"

namespace btrv {

namespace {

constexpr std::pair<const char*, void (*)(TBTRVTable*)> kCreatedFiles[] = {
    {"FILE.DDF", &GetFileDDFStruct},
    {"FIELD.DDF", &GetFieldDDFStruct},
    {"INDEX.DDF", &GetIndexDDFStruct},
};

}  // namespace

// Creating a file over an existing one empties it, so an existing dictionary (in any
// spelling) is refused before anything is created.
void TBTRVDatabase::CreateDDFs() {
  for (const auto& [name, define] : kCreatedFiles) {
    std::string file = DictionaryFileName(database_name_, name);
    if (FileExists(file)) throw Exception("Dictionary file " + file + " already exists.");
  }
  for (const auto& [name, define] : kCreatedFiles) {
    TBTRVTable table(nullptr);
    define(&table);
    table.SetTableName(database_name_ + name);
    table.CreateTable();
  }
}

}  // namespace btrv
