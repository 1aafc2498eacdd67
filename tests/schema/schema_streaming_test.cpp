// The definition collections as a form stores them: written and read back through
// the published properties, in declaration order.
#include <gtest/gtest.h>

#include <string>

#include "platform/rtl/properties.h"
#include "platform/rtl/streaming.h"
#include "schema/btrv_fields.h"
#include "schema/btrv_index.h"

namespace btrv {
namespace {

// A component that publishes the three collections as a table does.
class TLayoutHolder : public TComponent {
 public:
  explicit TLayoutHolder(TComponent* AOwner)
      : TComponent(AOwner), fields_(this), indexes_(this), acs_(this) {}
  std::string ClassName() const override { return "TLayoutHolder"; }

  TBTRVFields* GetBTRVFields() { return &fields_; }
  TBTRVIndexes* GetIndexDefs() { return &indexes_; }
  TACS* GetACS() { return &acs_; }

 private:
  TBTRVFields fields_;
  TBTRVIndexes indexes_;
  TACS acs_;
};

// A namespace-scope object registers the class during static initialization, before the tests run.
// Each property has a getter and no setter, so reading has to fill the collection the holder
// already owns instead of replacing it.
const TRegisterClass<TLayoutHolder, TComponent> kRegisterHolder(
    "TLayoutHolder", [](TClassRegistrar<TLayoutHolder>& c) {
      c.Property("BTRVFields", &TLayoutHolder::GetBTRVFields);
      c.Property("IndexDefs", &TLayoutHolder::GetIndexDefs);
      c.Property("ACS", &TLayoutHolder::GetACS);
    });

TEST(SchemaStreaming, DefinitionsSurviveAWriteAndRead) {
  TLayoutHolder source(nullptr);
  source.SetName("Holder");
  TBTRVFields* fields = source.GetBTRVFields();
  fields->Add("ID", btInteger);
  fields->Add("NAME", btString, 20)->SetTrueNull(true);
  TBTRVField* price = fields->Add("PRICE", btBCD, 12, 40);
  price->SetDecimals(2);
  price->SetFlags({ffRequired, ffReadOnly});
  fields->Add("FLAG", btBit, 0, 52)->SetOffsetBit(8);
  source.GetIndexDefs()->Add("Primary", 0, {Modifiable}, "ID", 0, 0, true);
  source.GetIndexDefs()->Add("ByName", 1, {Duplicates, Segmented, CaseInsensitive}, "NAME", 0x20, 1,
                             false);
  // The repeated name and number extend the existing index: after three Add calls the checks below
  // find two indexes, and the second segment of ByName is PRICE. The index itself then reports
  // {Duplicates}, while its first segment keeps the three flags it was added with.
  source.GetIndexDefs()->Add("ByName", 1, {Duplicates}, "PRICE", 0x20, 1, false);
  source.GetACS()->Add()->SetFileName("/data/upper.alt");

  // The owner names the collections in the designer.
  EXPECT_EQ(fields->GetNamePath(), "Holder.BTRVFields");
  EXPECT_EQ(fields->GetItem(1)->GetNamePath(), "Holder.BTRVFields[1]");
  EXPECT_EQ(source.GetIndexDefs()->GetNamePath(), "Holder.IndexDefs");

  // The round trip goes through text into a second holder that starts without definitions, so
  // whatever the checks find in copy came from the text.
  const std::string text = ComponentToString(&source);
  TLayoutHolder copy(nullptr);
  StringToComponent(text, &copy);
  SCOPED_TRACE(text);

  TBTRVFields* read = copy.GetBTRVFields();
  // A fatal check, because the loop asks the copy for items 0 to 3 and would run past its end if
  // fewer had been read.
  ASSERT_EQ(read->GetCount(), 4);
  for (int i = 0; i < 4; ++i) {
    // Comparing with the live source proves only that both holders agree. A size that Add had
    // already altered would pass here and show up at the literal 20 and 12 after the loop.
    const TBTRVField* want = fields->GetItem(i);
    const TBTRVField* got = read->GetItem(i);
    SCOPED_TRACE(want->GetFieldName());
    EXPECT_EQ(got->GetFieldName(), want->GetFieldName());
    EXPECT_EQ(got->GetDataType(), want->GetDataType());
    EXPECT_EQ(got->GetSize(), want->GetSize());
    EXPECT_EQ(got->GetOffset(), want->GetOffset());
    EXPECT_EQ(got->GetOffsetBit(), want->GetOffsetBit());
    EXPECT_EQ(got->GetDecimals(), want->GetDecimals());
    EXPECT_EQ(got->GetFlags(), want->GetFlags());
  }
  // The user sizes hold only because the type is applied before the size.
  EXPECT_EQ(read->GetItem(1)->GetSize(), 20);
  EXPECT_EQ(read->GetItem(2)->GetSize(), 12);

  TBTRVIndexes* indexes = copy.GetIndexDefs();
  ASSERT_EQ(indexes->GetCount(), 2);
  const TBTRVIndex* by_name = indexes->GetItem(1);
  EXPECT_EQ(by_name->GetName(), "ByName");
  EXPECT_EQ(by_name->GetNumber(), 1);
  EXPECT_EQ(by_name->GetACS(), 1);
  EXPECT_EQ(by_name->GetIndexFlags(), TBTIIndexFlags{Duplicates});
  ASSERT_EQ(by_name->GetSegments()->GetCount(), 2);
  EXPECT_EQ(by_name->GetSegments()->GetItem(0)->GetFlags(),
            (TBTIIndexFlags{Duplicates, Segmented, CaseInsensitive}));
  EXPECT_EQ(by_name->GetSegments()->GetItem(1)->GetField(), "PRICE");
  EXPECT_EQ(by_name->GetSegments()->GetItem(1)->GetNullValue(), 0x20);
  // Primary was added with Modifiable and a final true; both are looked up on its segment, not on
  // the index.
  EXPECT_TRUE(indexes->GetItem(0)->GetSegments()->GetItem(0)->GetAutoIncrement());
  EXPECT_EQ(indexes->GetItem(0)->GetSegments()->GetItem(0)->GetFlags(), TBTIIndexFlags{Modifiable});
  ASSERT_EQ(copy.GetACS()->GetCount(), 1);
  EXPECT_EQ(copy.GetACS()->GetItem(0)->GetFileName(), "/data/upper.alt");
}

// Takes the published names from the class information and compares them as vectors, so a missing,
// an extra and a moved property fail alike. The order matters for reading: DataType stands before
// Size, and a user size holds only if the type was applied first.
TEST(SchemaStreaming, PropertiesArePublishedInDeclarationOrder) {
  struct Case {
    const TClassInfo* info;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {ClassInfoOf<TBTRVField>(),
       {"FieldName", "DataType", "Size", "Offset", "OffsetBit", "Decimals", "Flags", "TrueNull"}},
      {ClassInfoOf<TBTRVIndex>(), {"Fields", "IndexFlags", "Name", "Segments", "ACS", "Number"}},
      {ClassInfoOf<TBTRVSegment>(), {"Field", "Flags", "NullValue", "AutoIncrement"}},
      {ClassInfoOf<TACSItem>(), {"FileName"}},
  };
  for (const Case& c : cases) {
    // Fatal, since the next line dereferences info.
    ASSERT_NE(c.info, nullptr);
    SCOPED_TRACE(c.info->ClassName());
    std::vector<std::string> names;
    for (const TPropInfo* p : c.info->Properties()) names.push_back(p->Name());
    EXPECT_EQ(names, c.names);
  }
  // Fields is shown, never written back.
  EXPECT_FALSE(ClassInfoOf<TBTRVIndex>()->FindProperty("Fields")->IsWritable());
}

}  // namespace
}  // namespace btrv
