// The published properties the designer and component streaming see.
#include <gtest/gtest.h>

#include "platform/data/data_set.h"
#include "platform/data/data_source.h"
#include "platform/rtl/properties.h"
#include "tests/support/memory_dataset.h"

namespace btrv::test {
namespace {

// Names come out in list order, so the test can check positions as well as presence.
std::vector<std::string> Names(const TObject* Instance) {
  std::vector<std::string> names;
  for (const TPropInfo* prop : GetPropList(Instance)) names.push_back(prop->Name());
  return names;
}

TEST(PublishedProperties, DataSetsSourcesAndFieldsPublishTheFrameworksProperties) {
  TMemoryDataSet ds;
  const std::vector<std::string> names = Names(&ds);
  // This check is fatal because the next statement advances begin() by 7, which would run past the
  // end of a shorter list.
  ASSERT_GE(names.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 7),
            (std::vector<std::string>{"Name", "Tag", "Active", "AutoCalcFields", "Filter",
                                      "Filtered", "FilterOptions"}));
  EXPECT_EQ(names.back(), "OnPostError");
  // These setters take text, and the typed getters below show that it was converted. A set may be
  // written without brackets; reading it back with true as the last argument adds them.
  SetStrProp(&ds, "Filter", "ID > 1");
  SetSetProp(&ds, "FilterOptions", "foCaseInsensitive");
  SetEnumProp(&ds, "Filtered", "True");
  EXPECT_EQ(ds.GetFilter(), "ID > 1");
  EXPECT_TRUE(ds.GetFilterOptions().Contains(foCaseInsensitive));
  EXPECT_TRUE(ds.GetFiltered());
  EXPECT_EQ(GetSetProp(&ds, "FilterOptions", true), "[foCaseInsensitive]");

  TDataSource source(nullptr);
  SetObjectProp(&source, "DataSet", &ds);
  EXPECT_EQ(source.GetDataSet(), &ds);
  EXPECT_EQ(GetEnumProp(&source, "Enabled"), "True");
  source.SetDataSet(nullptr);

  TStringField text(nullptr);
  // A null here must end the test, since size is dereferenced below.
  const TPropInfo* size = GetPropInfo(&text, "Size");
  ASSERT_NE(size, nullptr);
  EXPECT_TRUE(IsDefaultPropValue(&text, *size)) << "20 characters is the default";
  TBlobField blob(nullptr);
  // The blob type is writable, and the field's data type follows it.
  SetEnumProp(&blob, "BlobType", "ftGraphic");
  EXPECT_EQ(blob.GetDataType(), ftGraphic);
  EXPECT_EQ(GetEnumProp(&text, "FieldKind"), "fkData");
}

}  // namespace
}  // namespace btrv::test
