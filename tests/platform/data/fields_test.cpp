// The field family: native buffer forms, typed conversions, Null, checks and texts;
// field definitions and field lists.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/data/data_set.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/variant.h"
#include "tests/platform/data/recorder.h"

namespace btrv::test {
namespace {

// One field of every type the record layouts map to, on one record in dsEdit.
class EveryType : public ::testing::Test {
 protected:
  void SetUp() override {
    // Open creates one field for each definition and numbers them in this order, and Append then
    // supplies a blank record that accepts values.
    auto* defs = ds.GetFieldDefs();
    defs->Add("S", ftString, 5);
    defs->Add("SI", ftSmallint);
    defs->Add("I", ftInteger);
    defs->Add("W", ftWord);
    defs->Add("L", ftLargeint);
    defs->Add("F", ftFloat);
    defs->Add("C", ftCurrency);
    defs->Add("B", ftBoolean);
    defs->Add("D", ftDate);
    defs->Add("T", ftTime);
    defs->Add("DT", ftDateTime);
    defs->Add("A", ftAutoInc);
    defs->Add("BL", ftBlob);
    defs->Add("M", ftMemo);
    ds.Open();
    ds.Append();
  }
  // The field is looked up again on each call, and an unknown name raises an error instead of
  // returning null.
  TField* F(const char* Name) { return ds.FieldByName(Name); }

  TMemoryDataSet ds;
};

TEST_F(EveryType, DefaultFieldsHaveTheClassAndNativeSizeOfTheirType) {
  struct Case {
    const char* Name;
    const char* Class;
    int DataSize;
  };
  // DataSize is the length of the native form in bytes. A string of size 5 takes 6 with its
  // terminator, a boolean takes 2, and blob and memo report 0 because their content travels
  // through streams.
  const Case cases[] = {
      {"S", "TStringField", 6},   {"SI", "TSmallintField", 2}, {"I", "TIntegerField", 4},
      {"W", "TWordField", 2},     {"L", "TLargeintField", 8},  {"F", "TFloatField", 8},
      {"C", "TCurrencyField", 8}, {"B", "TBooleanField", 2},   {"D", "TDateField", 4},
      {"T", "TTimeField", 4},     {"DT", "TDateTimeField", 8}, {"A", "TAutoIncField", 4},
      {"BL", "TBlobField", 0},    {"M", "TMemoField", 0},
  };
  // Field numbers start at 1, so the table must list the fields in the order in which SetUp
  // defines them.
  int field_no = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(F(c.Name)->ClassName(), c.Class);
    EXPECT_EQ(F(c.Name)->GetDataSize(), c.DataSize);
    EXPECT_EQ(F(c.Name)->GetFieldNo(), field_no++);
    EXPECT_TRUE(F(c.Name)->GetIsNull()) << "a new record starts null";
    EXPECT_TRUE(F(c.Name)->GetAsVariant().IsNull());
    EXPECT_EQ(F(c.Name)->GetAsString(), "");
  }
  EXPECT_EQ(ds.GetBlobFieldCount(), 2);
  EXPECT_EQ(F("s"), F("S")) << "names ignore case";
}

// Reads the native buffer of a field.
template <typename T>
T Native(TField* Field) {
  // GetData copies the native bytes straight into value, so T must be as large as the field's data
  // size: std::int32_t for the 4-byte date, double for the 8-byte date-time. A smaller T would be
  // written past its end.
  T value{};
  EXPECT_TRUE(Field->GetData(&value));
  return value;
}

TEST_F(EveryType, NativeFormsOfDatesTimesBooleansAndTexts) {
  // One moment goes into all three fields, so each shows which part of it the field keeps.
  const rtl::TDateTime moment = rtl::EncodeDate(2001, 2, 3) + rtl::EncodeTime(12, 34, 56, 789);
  F("D")->SetAsDateTime(moment);
  F("T")->SetAsDateTime(moment);
  F("DT")->SetAsDateTime(moment);
  const std::int32_t days = rtl::DateTimeToTimeStamp(rtl::EncodeDate(2001, 2, 3)).Date;
  EXPECT_EQ(Native<std::int32_t>(F("D")), days);
  // The time is the number of milliseconds since midnight: 12:34 is 754 minutes, with 56 seconds
  // 45296 seconds, and with the fraction 45296789.
  EXPECT_EQ(Native<std::int32_t>(F("T")), ((12 * 60 + 34) * 60 + 56) * 1000 + 789);
  // The date-time form joins both: the day number times the 86400000 milliseconds of a day, plus
  // the time of day.
  EXPECT_DOUBLE_EQ(Native<double>(F("DT")), days * 86400000.0 + 45296789.0);
  EXPECT_DOUBLE_EQ(F("D")->GetAsDateTime(), rtl::EncodeDate(2001, 2, 3)) << "time dropped";
  // The tolerance is in days: 1e-9 is about 0.09 milliseconds, finer than the millisecond that the
  // field stores.
  EXPECT_NEAR(F("T")->GetAsDateTime(), rtl::EncodeTime(12, 34, 56, 789), 1e-9);
  EXPECT_NEAR(F("DT")->GetAsDateTime(), moment, 1e-9);

  F("D")->SetAsDateTime(0);
  EXPECT_EQ(Native<std::int32_t>(F("D")), 693594) << "TDateTime 0 is day 693594";

  F("B")->SetAsBoolean(true);
  // True is stored with all 16 bits set, not as 1, so code reading the buffer must test for
  // nonzero.
  EXPECT_EQ(Native<std::uint16_t>(F("B")), 0xFFFF);
  F("B")->SetAsBoolean(false);
  EXPECT_EQ(Native<std::uint16_t>(F("B")), 0);

  F("S")->SetAsString("abcdefg");
  char text[6];
  ASSERT_TRUE(F("S")->GetData(text));
  // Six bytes are compared, so the terminator after the five kept characters is checked along with
  // them.
  EXPECT_EQ(std::memcmp(text, "abcde\0", 6), 0) << "cut to Size and zero-terminated";
  // The raw form counts ten-thousandths, so 125000 is 12.5.
  F("C")->SetAsCurrency(rtl::Currency::FromRaw(125000));
  EXPECT_DOUBLE_EQ(Native<double>(F("C")), 12.5) << "currency travels as the double amount";
  F("SI")->SetAsInteger(-2);
  EXPECT_EQ(Native<std::int16_t>(F("SI")), -2);
  // The largest word value has its top bit set and must come back as 65535, not as -1.
  F("W")->SetAsInteger(65535);
  EXPECT_EQ(Native<std::uint16_t>(F("W")), 65535);
  // A value above 32 bits shows that no step on the way narrows it.
  F("L")->SetAsLargeInt(INT64_C(1) << 40);
  EXPECT_EQ(Native<std::int64_t>(F("L")), INT64_C(1) << 40);
}

TEST_F(EveryType, TextConversionsFollowFormatSettings) {
  rtl::TFormatSettings settings = rtl::TFormatSettings::Default();
  settings.DecimalSeparator = ',';
  settings.ShortDateFormat = "dd.MM.yyyy";
  settings.DateSeparator = '.';
  settings.LongTimeFormat = "hh:nn:ss";
  settings.CurrencyString = "EUR";
  // This format puts the currency string after the amount with a blank between, which gives "12,25
  // EUR" below.
  settings.CurrencyFormat = 3;
  // The settings apply as long as scope lives, here to the end of the test, so each conversion
  // below uses them.
  rtl::TFormatSettingsScope scope(settings);

  struct Case {
    const char* Field;
    const char* Input;
    const char* AsString;
  };
  // Each text must come back unchanged, so the inputs are already in the form that the settings
  // above produce.
  const Case cases[] = {
      {"S", "hello", "hello"},
      {"SI", "-12", "-12"},
      {"I", "123456", "123456"},
      {"W", "65535", "65535"},
      {"L", "-9000000000", "-9000000000"},
      {"F", "1,5", "1,5"},
      {"C", "12,25", "12,25"},
      {"B", "True", "True"},
      {"D", "03.02.2001", "03.02.2001"},
      {"T", "12:34:56", "12:34:56"},
      {"DT", "03.02.2001 12:34:56", "03.02.2001 12:34:56"},
      {"A", "7", "7"},
      {"M", "memo text", "memo text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Field);
    F(c.Field)->SetAsString(c.Input);
    EXPECT_FALSE(F(c.Field)->GetIsNull());
    EXPECT_EQ(F(c.Field)->GetAsString(), c.AsString);
  }
  // The currency string belongs to the display text only; the text for editing is the bare number,
  // which can be typed back.
  EXPECT_EQ(F("C")->GetDisplayText(), "12,25 EUR");
  EXPECT_EQ(F("C")->GetText(), "12,25");
  // A memo shows a placeholder when displayed, but its content when edited.
  EXPECT_EQ(F("M")->GetDisplayText(), "(MEMO)");
  EXPECT_EQ(F("M")->GetText(), "memo text");
  // BL was never assigned in this test. A blob with content shows "(BLOB)" in capitals instead.
  EXPECT_EQ(F("BL")->GetDisplayText(), "(Blob)");

  // For numbers, dates and booleans an empty text means no value, so it sets the field to null
  // instead of raising a conversion error.
  for (const char* name : {"SI", "I", "F", "C", "D", "T", "DT", "B"}) {
    F(name)->SetAsString("");
    EXPECT_TRUE(F(name)->GetIsNull()) << name << ": an empty text clears";
  }
  EXPECT_THROW(F("I")->SetAsString("abc"), rtl::EConvertError);
  EXPECT_THROW(F("F")->SetAsString("1.5"), rtl::EConvertError) << "',' is the separator now";
  // The date has its parts in another order and uses a separator other than the '.' set above.
  EXPECT_THROW(F("D")->SetAsString("2001-02-03"), rtl::EConvertError);
}

TEST_F(EveryType, VariantsCarryTheFieldsKindAndNullClears) {
  // Several variants differ in type from their field on purpose: a number goes into the string
  // field and a text into the integer field. Each field converts what it gets and later returns
  // its own type.
  F("S")->SetAsVariant(42);
  F("I")->SetAsVariant("17");
  F("L")->SetAsVariant(INT64_C(5000000000));
  F("F")->SetAsVariant(2.5);
  F("C")->SetAsVariant(rtl::Currency::FromRaw(15000));
  F("B")->SetAsVariant(1);
  F("DT")->SetAsVariant(rtl::TDateTime(36000.5));
  struct Case {
    const char* Field;
    rtl::TVarType Type;
    const char* Text;
    // Set for the fields whose integer reading is tried once they are null; the string field is
    // one of them and must also give 0.
    bool Numeric;
  };
  const Case cases[] = {
      {"S", rtl::varString, "42", true},        {"I", rtl::varInteger, "17", true},
      {"L", rtl::varInt64, "5000000000", true}, {"F", rtl::varDouble, "2.5", true},
      {"C", rtl::varCurrency, "1.5", true},     {"B", rtl::varBoolean, "True", false},
      {"DT", rtl::varDate, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Field);
    const rtl::Variant value = F(c.Field)->GetValue();
    EXPECT_EQ(value.VarType(), c.Type);
    // DT carries no expected text, so only its variant type is checked.
    if (*c.Text != '\0') {
      EXPECT_EQ(rtl::VarToStr(value), c.Text);
    }
    F(c.Field)->SetValue(rtl::Null());
    EXPECT_TRUE(F(c.Field)->GetIsNull());
    if (c.Numeric) {
      EXPECT_EQ(F(c.Field)->GetAsInteger(), 0) << "a null number reads 0";
    }
  }
}

TEST_F(EveryType, NumericConversionsRoundAndRefuseWhatDoesNotFit) {
  F("F")->SetAsFloat(2.5);
  // Ties go to the even neighbour, so 2.5 falls to 2 while 3.5 below rises to 4.
  EXPECT_EQ(F("F")->GetAsInteger(), 2) << "ties round to even";
  F("F")->SetAsFloat(3.5);
  EXPECT_EQ(F("F")->GetAsInteger(), 4);
  F("F")->SetAsFloat(1e12);
  // 1e12 is beyond the 32-bit maximum of 2147483647. The integer reading raises instead of cutting
  // the value, and the 64-bit reading returns it whole.
  EXPECT_THROW(F("F")->GetAsInteger(), rtl::EIntOverflow);
  EXPECT_EQ(F("F")->GetAsLargeInt(), INT64_C(1000000000000));
  F("L")->SetAsLargeInt(INT64_C(3000000000));
  EXPECT_THROW(F("L")->GetAsInteger(), rtl::EIntOverflow);
  EXPECT_DOUBLE_EQ(F("L")->GetAsFloat(), 3e9);
  // Storing into an integer field rounds as well: 7.5 is a tie and goes to the even 8.
  F("I")->SetAsFloat(7.5);
  EXPECT_EQ(F("I")->GetAsInteger(), 8);
  EXPECT_EQ(F("I")->GetAsCurrency(), rtl::Currency(8));
  F("C")->SetAsFloat(0.12344);
  // 0.12344 is 1234.4 ten-thousandths, and the part below one unit is rounded away.
  EXPECT_EQ(F("C")->GetAsCurrency().Raw(), 1234) << "currency keeps four decimals";

  struct Case {
    const char* Field;
    std::int64_t Value;
    const char* Message;
  };
  // Each value is outside the native range of its field, and the message names the value, the
  // field and both limits.
  const Case refused[] = {
      {"SI", 40000,
       "40000 is not a valid value for field 'SI'. The allowed range is -32768 to 32767"},
      {"W", -1, "-1 is not a valid value for field 'W'. The allowed range is 0 to 65535"},
      {"I", INT64_C(3000000000),
       "3000000000 is not a valid value for field 'I'. The allowed range is -2147483648 to "
       "2147483647"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.Field);
    // A known value goes in first, so that the check after the refusal can tell that it was left
    // alone.
    F(c.Field)->SetAsInteger(1);
    try {
      F(c.Field)->SetAsLargeInt(c.Value);
      FAIL();
    } catch (const EDatabaseError& e) {
      EXPECT_STREQ(e.what(), c.Message);
    }
    EXPECT_EQ(F(c.Field)->GetAsInteger(), 1) << "the old value stays";
  }
  auto* limited = static_cast<TIntegerField*>(F("I"));
  // The limits narrow the native range and are inclusive: 10 is accepted, 11 is refused.
  limited->SetMinValue(1);
  limited->SetMaxValue(10);
  EXPECT_THROW(limited->SetAsInteger(11), EDatabaseError);
  limited->SetAsInteger(10);
  EXPECT_EQ(limited->GetAsInteger(), 10);
  // A conversion that makes no sense for the field's type raises EDatabaseError, whereas a number
  // that is too large raises EIntOverflow.
  EXPECT_THROW(F("D")->GetAsInteger(), EDatabaseError) << "no integer view of a date";
  try {
    F("B")->GetAsFloat();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Cannot access field 'B' as type Float");
  }
}

TEST_F(EveryType, BooleanAndStringFieldsTranslateTheirTexts) {
  auto* flag = static_cast<TBooleanField*>(F("B"));
  // The text for true comes first, then the one for false.
  flag->SetDisplayValues("Yes;No");
  // Input may be shortened and in either case: "n" is taken as "No", and reading gives the full
  // text back.
  flag->SetAsString("n");
  EXPECT_FALSE(flag->GetAsBoolean());
  EXPECT_EQ(flag->GetAsString(), "No");
  flag->SetAsString("YES");
  EXPECT_TRUE(flag->GetAsBoolean());
  try {
    // This matches the beginning of neither text, so it is refused and not read as false.
    flag->SetAsString("maybe");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "'maybe' is not a valid boolean value for field 'B'");
  }

  TField* text = F("S");
  // A string field stores a boolean as a single letter, but it also understands "yes" when it is
  // read as a boolean.
  text->SetAsBoolean(true);
  EXPECT_EQ(text->GetAsString(), "T");
  text->SetAsString("yes");
  EXPECT_TRUE(text->GetAsBoolean());
  // A leading blank does not disturb the conversion to a number.
  text->SetAsString(" 42");
  EXPECT_EQ(text->GetAsInteger(), 42);
  text->SetAsFloat(2.25);
  EXPECT_DOUBLE_EQ(text->GetAsFloat(), 2.25);
  text->SetAsString("");
  EXPECT_EQ(text->GetAsInteger(), 0) << "an empty text reads as 0";
}

TEST_F(EveryType, AssignValueTakesEveryKindOfOpenArrayElement) {
  struct Case {
    const char* Field;
    rtl::TVarRec Value;
    const char* Expected;
  };
  // The expected texts depend on the format settings in force, which are not changed here: 2
  // January 2000 reads "1/2/2000", with the month first. The raw amount 20000 is 2 and shows no
  // decimals.
  const Case cases[] = {
      {"I", rtl::TVarRec(5), "5"},
      {"L", rtl::TVarRec(INT64_C(6000000000)), "6000000000"},
      {"F", rtl::TVarRec(0.5), "0.5"},
      {"C", rtl::TVarRec(rtl::Currency::FromRaw(20000)), "2"},
      {"B", rtl::TVarRec(true), "True"},
      {"S", rtl::TVarRec('x'), "x"},
      {"S", rtl::TVarRec("pchar"), "pchar"},
      {"S", rtl::TVarRec(std::string("ansi")), "ansi"},
      {"I", rtl::TVarRec(rtl::Variant(9)), "9"},
      {"DT", rtl::TVarRec(rtl::TDateTime(rtl::EncodeDate(2000, 1, 2))), "1/2/2000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Field);
    F(c.Field)->AssignValue(c.Value);
    EXPECT_EQ(F(c.Field)->GetAsString(), c.Expected);
  }
  F("I")->AssignValue(rtl::TVarRec(nullptr));
  EXPECT_TRUE(F("I")->GetIsNull()) << "nil clears";
  // A class reference is no value that a field could store, so it raises an error even when it is
  // null, unlike the null pointer above.
  EXPECT_THROW(F("I")->AssignValue(rtl::TVarRec::ClassRef(nullptr)), EDatabaseError);
}

TEST_F(EveryType, BlobContentGoesThroughTheDataSetsStreams) {
  auto* blob = static_cast<TBlobField*>(F("BL"));
  rtl::TMemoryStream in;
  // The length is given because the content has a zero byte in the middle; a plain C string would
  // end after the first byte.
  in.WriteString(std::string("\x01\x00\x02", 3));
  // Writing left the stream at its end, yet all three bytes arrive, so the load does not start
  // from the current position.
  blob->LoadFromStream(in);
  EXPECT_EQ(blob->GetBlobSize(), 3);
  EXPECT_FALSE(blob->GetIsNull());
  // The content is read back after Post, so it has to survive the move from the edited record into
  // the stored one.
  ds.Post();
  rtl::TMemoryStream out;
  blob->SaveToStream(out);
  EXPECT_EQ(out.GetSize(), 3);
  EXPECT_EQ(blob->GetAsString(), std::string("\x01\x00\x02", 3));
  EXPECT_EQ(blob->GetDisplayText(), "(BLOB)");

  ds.Edit();
  blob->SetAsString("x");
  EXPECT_EQ(blob->GetAsString(), "x") << "a shorter content replaces the whole";
  blob->Clear();
  EXPECT_TRUE(blob->GetIsNull());
  // The edit replaced the content and then cleared it; Cancel discards both steps and the three
  // posted bytes are back.
  ds.Cancel();
  EXPECT_EQ(blob->GetBlobSize(), 3) << "cancel drops the edited content";
}

TEST_F(EveryType, ValidationChangeAndTextEvents) {
  TField* field = F("I");
  // This happens before the handlers are attached, so it leaves no entry in seen.
  field->SetAsInteger(1);
  std::vector<std::string> seen;
  // During validation the field already reads as the new value, so the handler can judge it
  // through Sender. Throwing refuses the value, and the field then reads 5 again.
  field->SetOnValidate([&](TField* Sender) {
    seen.push_back("validate " + Sender->GetAsString());
    if (Sender->GetAsInteger() < 0) throw EDatabaseError("negative");
  });
  field->SetOnChange([&](TField* Sender) { seen.push_back("change " + Sender->GetAsString()); });
  field->SetAsInteger(5);
  EXPECT_THROW(field->SetAsInteger(-1), EDatabaseError);
  EXPECT_EQ(field->GetAsInteger(), 5) << "a refused value is not stored";
  // The change event follows a successful validation, so the refused -1 has no "change" entry.
  EXPECT_EQ(seen, (std::vector<std::string>{"validate 5", "change 5", "validate -1"}));

  // Text is an output parameter. DisplayText tells the handler whether the text is for showing or
  // for editing, and only the first gets the "#".
  field->SetOnGetText([](TField* Sender, std::string& Text, bool DisplayText) {
    Text = (DisplayText ? "#" : "") + Sender->GetAsString();
  });
  // The handler takes over the conversion from text, so SetText stores whatever it assigns: "abc"
  // has three characters and gives 3.
  field->SetOnSetText([](TField* Sender, const std::string& Text) {
    Sender->SetAsInteger(static_cast<int>(Text.size()));
  });
  EXPECT_EQ(field->GetDisplayText(), "#5");
  EXPECT_EQ(field->GetText(), "5");
  field->SetText("abc");
  EXPECT_EQ(field->GetAsInteger(), 3);
}

TEST_F(EveryType, DisplayFormatsShapeTheDisplayText) {
  auto* number = static_cast<TFloatField*>(F("F"));
  number->SetAsFloat(1234.5);
  EXPECT_EQ(number->GetDisplayText(), "1234.5");
  // The format adds the thousands separator and always shows two decimals, so 1234.5 becomes
  // "1,234.50".
  number->SetDisplayFormat("#,##0.00");
  EXPECT_EQ(number->GetDisplayText(), "1,234.50");
  EXPECT_EQ(number->GetText(), "1,234.50") << "no EditFormat: the display format";
  number->SetEditFormat("0");
  // Formatting rounds the tie 1234.5 up to 1235, whereas reading a field as an integer takes ties
  // to the even neighbour.
  EXPECT_EQ(number->GetText(), "1235");
  auto* date = static_cast<TDateTimeField*>(F("D"));
  date->SetAsDateTime(rtl::EncodeDate(2020, 5, 6));
  date->SetDisplayFormat("yyyy-mm-dd");
  EXPECT_EQ(date->GetDisplayText(), "2020-05-06");
  // For the date field the display format does not reach the edit text, which keeps the general
  // short date form.
  EXPECT_EQ(date->GetText(), "5/6/2020");
}

TEST(FieldChecks, ReadOnlyFieldsAcceptValuesOnlyForKeys) {
  TMemoryDataSet ds;
  ds.GetFieldDefs()->Add("ID", ftInteger);
  // The attribute is set on the definition before Open, because the field created there takes its
  // read-only state from it.
  ds.GetFieldDefs()->GetItem(0)->SetAttributes(TFieldAttributes{faReadonly});
  ds.Open();
  TField* id = ds.FieldByName("ID");
  EXPECT_TRUE(id->GetReadOnly());
  ds.Append();
  try {
    id->SetAsInteger(1);
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Field 'ID' cannot be modified");
  }
  ds.Cancel();
  // In key state the value goes into a search key and not into a record, so the read-only check
  // does not apply.
  ds.SetKey();
  id->SetAsInteger(1);
  EXPECT_EQ(id->GetAsInteger(), 1);
  ds.Cancel();
}

TEST(FieldLists, DefinitionsAndPersistentFieldsAreCheckedByName) {
  TMemoryDataSet ds;
  // The name matters for the checks below: it becomes the "Data: " prefix of the messages.
  ds.SetName("Data");
  ds.GetFieldDefs()->Add("ID", ftInteger);
  try {
    ds.GetFieldDefs()->Add("id", ftString, 5);
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Data: Duplicate field name 'id'");
  }
  // The refused definition was not left in the list.
  EXPECT_EQ(ds.GetFieldDefs()->GetCount(), 1);
  EXPECT_THROW(ds.GetFieldDefs()->Find("NOPE"), EDatabaseError);

  TComponent owner(nullptr);
  auto* wrong = new TStringField(&owner);
  wrong->SetFieldName("ID");
  // The wrong type is not noticed when the field joins the dataset. Open compares it with the
  // definition and, on a mismatch, leaves the dataset closed.
  wrong->SetDataSet(&ds);
  try {
    ds.Open();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Data: Type mismatch for field 'ID', expecting: String actual: Integer");
  }
  EXPECT_FALSE(ds.GetActive());
  auto* twin = new TIntegerField(&owner);
  twin->SetFieldName("id");
  // "id" collides with "ID" of the other field, as names ignore case. The refused twin stays
  // outside the dataset and can join once the name is free.
  EXPECT_THROW(twin->SetDataSet(&ds), EDatabaseError);
  delete wrong;
  EXPECT_EQ(ds.GetFieldCount(), 0) << "a deleted field leaves its dataset";
  twin->SetDataSet(&ds);
  ds.Open();
  // One persistent field is enough to stop the dataset from creating fields of its own.
  EXPECT_FALSE(ds.GetDefaultFields());
  EXPECT_THROW(twin->SetFieldName("OTHER"), EDatabaseError) << "not while open";
  try {
    ds.FieldByName("NOPE");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Data: Field 'NOPE' not found");
  }
  ds.Close();
  EXPECT_EQ(ds.GetFieldCount(), 1) << "persistent fields outlive the close";
}

// Lookups by name keep answering as the locale-aware comparison does when they are
// asked again after the names, their order, the locale or the code page changed.
TEST(FieldLists, LookupsAskedAgainFollowEveryChange) {
  TComponent owner(nullptr);
  TMemoryDataSet ds;
  std::vector<TField*> fields;
  // The hex escape ends before the t, which is no hex digit, so the name begins with the single
  // byte C9.
  for (const char* name : {"Id", "Name", "\xC9tat"}) {  // 1252 E acute
    auto* field = new TIntegerField(&owner);
    field->SetFieldName(name);
    field->SetDataSet(&ds);
    fields.push_back(field);
  }
  // The answer of a plain scan with AnsiSameText under the current settings.
  auto scan = [&](const std::string& name) -> TField* {
    // The first match in list order wins, which is why a change of order is one of the cases
    // below.
    for (TField* field : *ds.GetFields())
      if (AnsiSameText(field->GetFieldName(), name)) return field;
    return nullptr;
  };
  const char* const lookups[] = {"ID", "id", "name", "NAME", "\xE9tat", "ETAT", "Other", ""};
  // Each name is asked for twice in a row, so a repeated lookup is held to the same answer as the
  // first.
  auto expectScan = [&](const char* when) {
    for (const char* name : lookups) {
      for (int again = 0; again < 2; ++again)
        EXPECT_EQ(ds.FindField(name), scan(name)) << when << ": " << name;
    }
  };
  expectScan("as created");
  EXPECT_EQ(ds.FindField("NAME"), fields[1]);
  // The old name must stop matching at once, and the new one is found regardless of case.
  fields[1]->SetFieldName("Other");
  EXPECT_EQ(ds.FindField("NAME"), nullptr);
  EXPECT_EQ(ds.FindField("OTHER"), fields[1]);
  expectScan("after a rename");
  // The field moves to the end of the dataset's list; the positions in the local vector stay as
  // they were.
  fields[0]->SetIndex(2);
  expectScan("after a move");
  // This is the accented field, the third in the local vector, whatever place it now has in the
  // dataset.
  delete fields[2];
  EXPECT_EQ(ds.FindField("\xE9tat"), nullptr);
  expectScan("after a removal");
  {
    TFormatSettings turkish = TFormatSettings::Default();
    turkish.Locale = "tr_TR";
    turkish.AnsiCodePage = 1254;
    TFormatSettingsScope scope(turkish);
    expectScan("in another locale and code page");
  }
  expectScan("back in the first locale");
  // The remaining fields are deleted while their dataset and owner still exist.
  delete fields[0];
  delete fields[1];
}

TEST(FieldLists, ExtractFieldNameSplitsAtSemicolonsAndTrims) {
  const std::string names = " ID ; NAME;;CITY ";
  // The position is both input and output: each call returns one name and moves pos past the
  // semicolon that ended it.
  std::size_t pos = 0;
  std::vector<std::string> parts;
  while (pos < names.size()) parts.push_back(ExtractFieldName(names, pos));
  // Two semicolons in a row give an empty name instead of being skipped, while the blanks around a
  // name are removed.
  EXPECT_EQ(parts, (std::vector<std::string>{"ID", "NAME", "", "CITY"}));
  // At the end of the list a further call gives an empty text and no error.
  EXPECT_EQ(ExtractFieldName(names, pos), "");
}

TEST(FieldLists, FieldTypeNamesAndClasses) {
  EXPECT_EQ(FieldTypeName(ftLargeint), "Largeint");
  EXPECT_EQ(FieldTypeName(ftString), "String");
  EXPECT_EQ(FieldTypeName(static_cast<TFieldType>(99)), "Unknown");
  // These types have names but no field class. Asking for a field of such a type returns null, so
  // the caller has to check.
  for (TFieldType type : {ftUnknown, ftBCD, ftBytes, ftVarBytes, ftCursor, ftWideString}) {
    EXPECT_FALSE(HasFieldClass(type)) << FieldTypeName(type);
    EXPECT_EQ(CreateFieldOfType(type, nullptr), nullptr);
  }
  TMemoryDataSet ds;
  ds.GetFieldDefs()->Add("X", ftBCD);
  // The definition itself is accepted; Open raises the error, because it is what has to create the
  // field.
  EXPECT_THROW(ds.Open(), EDatabaseError);
  // The field gets no owner, so the unique_ptr has to delete it.
  std::unique_ptr<TField> graphic(CreateFieldOfType(ftGraphic, nullptr));
  EXPECT_EQ(graphic->ClassName(), "TBlobField");
  // Graphics share the class of plain blobs, but the field remembers the type it was created for.
  EXPECT_EQ(graphic->GetDataType(), ftGraphic);
}

}  // namespace
}  // namespace btrv::test
