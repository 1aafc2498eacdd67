// A closed table with field definitions and matching persistent fields, for the filter
// builder and the analysis: they need the table's definitions and fields, not a file.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "filter/db_filter.h"
#include "filter/extended_filter.h"
#include "platform/rtl/exceptions.h"
#include "schema/btrv_data_types.h"
#include "table/btrv_table.h"
#include "tests/support/raised.h"

namespace btrv::test {

using testing::MessageOf;

class FilterTable : public ::testing::Test {
 protected:
  // Offsets as stored; the record is 64 bytes.
  void SetUp() override {
    Table.SetName("Table1");
    Define("Name", btString, 20, 0);
    Define("A", btInteger, 4, 20);
    Define("B", btSmallInt, 2, 24);
    Define("C", btWord, 2, 26);
    Define("LName", btLString, 10, 28);
    Define("Tiny", btTinyInt, 1, 38);
    Define("Flag", btSmallBool, 1, 39);
    Define("Born", btDate, 4, 40);
    Define("Price", btDouble, 8, 44);
    Define("R", btReal48, 6, 52);
    Define("Blob", btBLOB, 8, 56);
    Table.CalcBufferSizeFromBTRVFields();
    // A field of the dataset without a definition.
    TField* Calc = CreateFieldOfType(ftInteger, &Table);
    Calc->SetFieldName("Calc");
    Calc->SetFieldKind(fkCalculated);
    Calc->SetDataSet(&Table);
  }

  void Define(const std::string& Name, TBTRVDataType Type, std::uint16_t Size,
              std::uint16_t Offset) {
    Table.GetBTRVFields()->Add(Name, Type, Size, Offset);
    TField* Field = CreateFieldOfType(BTRVDataTypeToFieldType[Type], &Table);
    if (Type == btString || Type == btLString) Field->SetSize(Size);
    Field->SetFieldName(Name);
    Field->SetDataSet(&Table);
  }

  TExtendedFilter& Builder() { return *Table.GetExtendedFilterBuilder(); }

  TBTRVTable Table{nullptr};
};

}  // namespace btrv::test
