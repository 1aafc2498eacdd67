// The framework generation without a large-integer field type.
#include <gtest/gtest.h>

#include <memory>

#include "platform/data/data_set.h"

namespace btrv {
namespace {

static_assert(BTRV_NO_LARGEINT, "this test is built against the legacy generation");

TEST(GenerationWithoutLargeint, KeepsTheOrdinalButRefusesLargeintFields) {
  EXPECT_EQ(static_cast<int>(ftLargeint), 25);
  EXPECT_FALSE(HasFieldClass(ftLargeint));
  EXPECT_EQ(CreateFieldOfType(ftLargeint, nullptr), nullptr);
  EXPECT_TRUE(HasFieldClass(ftInteger));
  EXPECT_TRUE(HasFieldClass(ftFloat));

  TComponent owner(nullptr);
  TFieldDefs defs(nullptr);
  try {
    defs.Add("COUNT", ftLargeint);
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Field 'COUNT' is of an unknown type");
  }
  EXPECT_EQ(defs.GetCount(), 0);
  defs.Add("COUNT", ftFloat);
  EXPECT_EQ(defs.GetCount(), 1);

  // A definition forced to the type afterwards is refused when its field is made.
  defs.GetItem(0)->SetDataType(ftLargeint);
  EXPECT_THROW(std::unique_ptr<TField>(defs.GetItem(0)->CreateField(&owner)), EDatabaseError);
}

}  // namespace
}  // namespace btrv
