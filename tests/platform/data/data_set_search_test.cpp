// Calculated and lookup fields, filtering through OnFilterRecord, FindFirst and its
// sisters, Locate and Lookup.
#include <gtest/gtest.h>

#include "platform/data/data_set.h"
#include "platform/rtl/variant.h"
#include "tests/platform/data/recorder.h"

namespace btrv::test {
namespace {

// People with persistent fields: ID, NAME, CITY (data) and DOUBLE, LABEL (calculated).
class PeopleWithCalculatedFields : public ::testing::Test {
 protected:
  // The fields join people before Open, so the dataset opens with these five persistent fields
  // instead of creating its own.
  void SetUp() override {
    id = AddField(new TIntegerField(&owner), "ID", fkData);
    name = AddField(new TStringField(&owner), "NAME", fkData);
    city = AddField(new TIntegerField(&owner), "CITY", fkData);
    twice = AddField(new TIntegerField(&owner), "DOUBLE", fkCalculated);
    label = AddField(new TStringField(&owner), "LABEL", fkCalculated);
    // The size must be known before Open, as it decides how much room LABEL gets in the calculated
    // area: 30 characters and a terminator.
    label->SetSize(30);
    // The handler may read data fields but writes only calculated ones. For Bob it stores 4 and
    // "Bob#2".
    people.SetOnCalcFields([this](TDataSet* D) {
      ++calculations;
      EXPECT_EQ(D->GetState(), dsCalcFields);
      twice->SetAsInteger(id->GetAsInteger() * 2);
      label->SetAsString(name->GetAsString() + "#" + id->GetAsString());
    });
    people.Open();
    people.AppendRecord({1, "Ann", 10});
    people.AppendRecord({2, "Bob", 20});
    people.AppendRecord({3, "bobby", 10});
    people.First();
  }

  // The name is set before SetDataSet because a field that joins a dataset is checked there for a
  // duplicate name.
  TField* AddField(TField* Field, const std::string& Name, TFieldKind Kind) {
    Field->SetFieldName(Name);
    Field->SetFieldKind(Kind);
    Field->SetDataSet(&people);
    return Field;
  }

  // Members are destroyed in reverse order, so people goes before the owner of its fields.
  TComponent owner{nullptr};
  TMemoryDataSet people{nullptr};
  TField* id = nullptr;
  TField* name = nullptr;
  TField* city = nullptr;
  TField* twice = nullptr;
  TField* label = nullptr;
  int calculations = 0;
};

TEST_F(PeopleWithCalculatedFields, CalculatedAreaHoldsASlotPerFieldAndValuesFollowTheRecord) {
  EXPECT_FALSE(people.GetDefaultFields());
  // Each slot is the field's data plus one extra byte: 4 + 1 for the integer and 31 + 1 for the
  // string, 37 in all. LABEL therefore starts at offset 5.
  EXPECT_EQ(people.GetCalcFieldsSize(), (4 + 1) + (31 + 1));
  EXPECT_EQ(twice->GetOffset(), 0);
  EXPECT_EQ(label->GetOffset(), 5);
  // Field numbers count the data fields from 1; a calculated field has none and reports 0.
  EXPECT_EQ(id->GetFieldNo(), 1);
  EXPECT_EQ(city->GetFieldNo(), 3);
  EXPECT_EQ(twice->GetFieldNo(), 0);

  EXPECT_EQ(twice->GetAsInteger(), 2);
  people.Next();
  EXPECT_EQ(twice->GetAsInteger(), 4);
  EXPECT_EQ(label->GetAsString(), "Bob#2");

  people.Edit();
  // The count is taken after Edit, so a calculation made on entering edit cannot pass for the one
  // that the assignment must cause.
  const int before = calculations;
  id->SetAsInteger(21);
  EXPECT_GT(calculations, before) << "changing a data field recalculates";
  EXPECT_EQ(twice->GetAsInteger(), 42);
  // Cancel brings back ID 2, and the calculated value has to follow it from 42 to 4.
  people.Cancel();
  EXPECT_EQ(twice->GetAsInteger(), 4);

  people.SetAutoCalcFields(false);
  people.Edit();
  // A recalculation would give 60 here; the 4 is the value from before the edit.
  id->SetAsInteger(30);
  EXPECT_EQ(twice->GetAsInteger(), 4) << "without AutoCalcFields the values wait";
  people.Cancel();
}

TEST_F(PeopleWithCalculatedFields, CalculatedAndDataFieldsAreAssignedOnlyWhereTheyBelong) {
  // This handler breaks the rule on purpose. The error comes out of Next, because arriving at a
  // record runs the calculation.
  people.SetOnCalcFields([this](TDataSet*) { id->SetAsInteger(0); });
  try {
    people.Next();
    FAIL() << "a data field cannot be assigned while calculating";
  } catch (const EDatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("Dataset not in edit or insert mode"), std::string::npos);
  }
  // With the handler gone, the error below can come only from the direct assignment to a
  // calculated field.
  people.SetOnCalcFields(nullptr);
  EXPECT_THROW(twice->SetAsInteger(5), EDatabaseError) << "browse state takes no values";
}

TEST_F(PeopleWithCalculatedFields, LookupFieldsTakeTheirValueFromTheLookupDataSet) {
  TMemoryDataSet cities;
  cities.GetFieldDefs()->Add("CODE", ftInteger);
  cities.GetFieldDefs()->Add("CITYNAME", ftString, 20);
  cities.Open();
  cities.AppendRecord({10, "Ljubljana"});
  cities.AppendRecord({20, "Maribor"});
  cities.Last();

  people.Close();
  TField* city_name = AddField(new TStringField(&owner), "CITYNAME", fkLookup);
  // The value of CITY in people is sought in CODE of cities, and CITYNAME of the record found
  // becomes the field's value: 10 gives Ljubljana, 20 gives Maribor.
  city_name->SetLookupDataSet(&cities);
  city_name->SetKeyFields("CITY");
  city_name->SetLookupKeyFields("CODE");
  city_name->SetLookupResultField("CITYNAME");
  people.Open();
  EXPECT_EQ(city_name->GetAsString(), "Ljubljana");
  people.Next();
  EXPECT_EQ(city_name->GetAsString(), "Maribor");
  EXPECT_EQ(CurrentId(people), 2);
  EXPECT_EQ(cities.FieldByName("CODE")->GetAsInteger(), 20)
      << "Lookup leaves the lookup dataset where it was";

  people.Close();
  // Incomplete lookup settings are noticed by Open, not by the setter, and the failed Open leaves
  // people closed.
  city_name->SetLookupResultField("");
  try {
    people.Open();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("Lookup information for field 'CITYNAME' is incomplete"),
              std::string::npos);
  }
  EXPECT_FALSE(people.GetActive());
}

TEST_F(PeopleWithCalculatedFields, OnFilterRecordHidesRecordsFromEveryMove) {
  std::vector<TDataSetState> states;
  // While the handler runs, city reads the record being tested, not the one the dataset stood on
  // before.
  people.SetOnFilterRecord([&](TDataSet* D, bool& Accept) {
    states.push_back(D->GetState());
    Accept = city->GetAsInteger() == 10;
  });
  EXPECT_EQ(people.GetRecordCount(), 3) << "not filtered yet";
  // The handler alone hides nothing; Filtered switches it on. Records 1 and 3 have city 10 and
  // stay, record 2 with city 20 disappears.
  people.SetFiltered(true);
  EXPECT_EQ(CurrentId(people), 1);
  people.Next();
  EXPECT_EQ(CurrentId(people), 3);
  people.Next();
  EXPECT_TRUE(people.GetEof());
  // Last lands on 3, and Prior has to step over the hidden record 2 to reach 1.
  people.Last();
  people.Prior();
  EXPECT_EQ(CurrentId(people), 1);
  EXPECT_EQ(people.GetRecordCount(), 2);
  EXPECT_EQ(twice->GetAsInteger(), 2) << "calculated fields are ready for the filter";
  ASSERT_FALSE(states.empty());
  for (TDataSetState s : states) EXPECT_EQ(s, dsFilter);

  people.SetFiltered(false);
  people.Last();
  EXPECT_EQ(CurrentId(people), 3);
  people.Prior();
  EXPECT_EQ(CurrentId(people), 2);
}

TEST_F(PeopleWithCalculatedFields, FindFunctionsWalkTheRecordsThatOnFilterRecordAccepts) {
  people.AppendRecord({4, "Dan", 10});
  people.SetOnFilterRecord(
      [this](TDataSet*, bool& Accept) { Accept = city->GetAsInteger() == 10; });
  // Filtered is not set here, yet the Find functions consult the handler. It accepts 1, 3 and 4.
  EXPECT_TRUE(people.FindFirst());
  EXPECT_EQ(CurrentId(people), 1);
  EXPECT_TRUE(people.FindNext());
  EXPECT_EQ(CurrentId(people), 3);
  EXPECT_TRUE(people.FindNext());
  EXPECT_EQ(CurrentId(people), 4);
  EXPECT_FALSE(people.FindNext());
  EXPECT_FALSE(people.GetFound());
  EXPECT_EQ(CurrentId(people), 4) << "an unsuccessful search keeps the record";
  // The failed FindNext left the cursor on 4, so the accepted record before it is 3.
  EXPECT_TRUE(people.FindPrior());
  EXPECT_EQ(CurrentId(people), 3);
  EXPECT_TRUE(people.FindLast());
  EXPECT_EQ(CurrentId(people), 4);
  EXPECT_TRUE(people.GetFound());
}

TEST_F(PeopleWithCalculatedFields, LocateMatchesTextWithItsOptionsAndOtherTypesByValue) {
  struct Case {
    const char* Fields;
    rtl::Variant Values;
    TLocateOptions Options;
    int Expected;  // ID found, 0 for none
  };
  // The search takes the first match from the top: "BO" with both options stops at Bob (2), while
  // "bo" with case respected passes him and finds bobby (3). Field names ignore case, several
  // fields take an array with one value each, and 2.0 matches the integer 2.
  const std::vector<Case> cases = {
      {"NAME", "Bob", {}, 2},
      {"NAME", "bob", {}, 0},
      {"NAME", "bob", {loCaseInsensitive}, 2},
      {"NAME", "bo", {loPartialKey}, 3},
      {"NAME", "BO", {loPartialKey, loCaseInsensitive}, 2},
      {"name", "Ann", {}, 1},
      {"CITY", 20, {}, 2},
      {"CITY;NAME", rtl::VarArrayOf({10, "bobby"}), {}, 3},
      {"CITY;NAME", rtl::VarArrayOf({20, "bobby"}), {}, 0},
      {"ID", 2.0, {}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Fields) + " = " +
                 rtl::VarToStr(c.Values.IsArray() ? c.Values[1] : c.Values));
    people.Last();  // start elsewhere: a failed search must stay here
    const bool found = people.Locate(c.Fields, c.Values, c.Options);
    EXPECT_EQ(found, c.Expected != 0);
    // After a failed search the cursor must still be on 3, the last record, where the loop put it.
    EXPECT_EQ(CurrentId(people), c.Expected != 0 ? c.Expected : 3);
  }
  try {
    // An unknown field name raises an error; it does not count as a record that was not found.
    people.Locate("NOPE", 1, {});
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Field 'NOPE' not found");
  }
}

TEST_F(PeopleWithCalculatedFields, LocateFindsNullAndLookupNeverMoves) {
  people.AppendRecord({4, nullptr, 30});
  people.First();
  // A Null key matches the record whose field is null.
  EXPECT_TRUE(people.Locate("NAME", rtl::Null(), {}));
  EXPECT_EQ(CurrentId(people), 4);

  people.First();
  people.Next();
  EXPECT_EQ(rtl::VarToStr(people.Lookup("ID", 3, "NAME")), "bobby");
  EXPECT_EQ(CurrentId(people), 2);
  // Several result fields give an array in the order they are listed; a single one gives a plain
  // value.
  const rtl::Variant both = people.Lookup("NAME", "Ann", "ID;CITY");
  ASSERT_TRUE(both.IsArray());
  EXPECT_EQ(both[0].AsInteger(), 1);
  EXPECT_EQ(both[1].AsInteger(), 10);
  // No match gives Null instead of an error, and the cursor stays on 2.
  EXPECT_TRUE(people.Lookup("ID", 99, "NAME").IsNull());
  EXPECT_EQ(CurrentId(people), 2);
  // The cursor is on record 2, whose DOUBLE is 4, so the 2 shows that the calculation ran for the
  // record found.
  EXPECT_EQ(people.Lookup("ID", 1, "DOUBLE").AsInteger(), 2) << "calculated results too";
}

}  // namespace
}  // namespace btrv::test
