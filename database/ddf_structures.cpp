// The dictionary files' layouts (see ddf_structures.h).
#include "database/ddf_structures.h"

#include <initializer_list>

#include "table/btrv_table.h"

namespace btrv {

namespace {

// Size is written out for each row so that a list reads as the record layout, but for a type other
// than btString it has no effect: changing the 2 of a btSmallInt row changes nothing in the table.
struct FieldRow {
  const char* Name;
  TBTRVDataType Type;
  uint16_t Size;  // only the text types take it
};

// One segment of a key. Consecutive rows with the same Name and Number make up one key, in segment
// order, and each row but the last of such a group carries the 0x0010 bit in Flags: 0x0112 then
// 0x0502 for key 3 of FIELD.DDF.
struct IndexRow {
  const char* Name;
  int Number;
  uint16_t Flags;
  const char* Field;
};

void Define(TBTRVTable* Table, std::initializer_list<FieldRow> Fields,
            std::initializer_list<IndexRow> Indexes) {
  TBTRVFields* fields = Table->GetBTRVFields();
  fields->Clear();
  for (const FieldRow& row : Fields) {
    // Any type but btString goes through the overload without a size, so a row of another text
    // type would lose its Size here.
    if (row.Type == btString)
      fields->Add(row.Name, row.Type, row.Size);
    else
      fields->Add(row.Name, row.Type);
  }
  TBTRVIndexes* indexes = Table->GetIndexDefs();
  for (const IndexRow& row : Indexes)
    indexes->Add(row.Name, row.Number, IntToBTIIndexFlags(row.Flags), row.Field, 0, 0, false);
}

}  // namespace

// Both keys have a single segment, so neither row has the 0x0010 bit.
void GetFileDDFStruct(TBTRVTable* Table) {
  Define(Table,
         {{"Xf$Id", btSmallInt, 2},
          {"Xf$Name", btString, 20},
          {"Xf$Loc", btString, 64},
          {"Xf$Flags", btByte, 1},
          {"Xf$Reserved", btString, 10}},
         {{"Xf$Id", 0, 0x0100, "Xf$Id"}, {"Xf$Name", 1, 0x0502, "Xf$Name"}});
}

// Row order alone fixes the offsets, with no alignment padding: Xe$Offset starts at 2 + 2 + 20 + 1
// = 25. Key 4 orders the records by file, then offset, then Xe$Dec.
void GetFieldDDFStruct(TBTRVTable* Table) {
  Define(Table,
         {{"Xe$Id", btSmallInt, 2},
          {"Xe$File", btSmallInt, 2},
          {"Xe$Name", btString, 20},
          {"Xe$DataType", btByte, 1},
          {"Xe$Offset", btSmallInt, 2},
          {"Xe$Size", btSmallInt, 2},
          {"Xe$Dec", btByte, 1},
          {"Xe$Flags", btSmallInt, 2}},
         {{"Xe$Id", 0, 0x0100, "Xe$Id"},
          {"Xe$File", 1, 0x0101, "Xe$File"},
          {"Xe$Name", 2, 0x0503, "Xe$Name"},
          {"Xe$File1", 3, 0x0112, "Xe$File"},
          {"Xe$File1", 3, 0x0502, "Xe$Name"},
          {"Xe$File2", 4, 0x0113, "Xe$File"},
          {"Xe$File2", 4, 0x0113, "Xe$Offset"},
          {"Xe$File2", 4, 0x0103, "Xe$Dec"}});
}

// Key 2 joins file, index number and part, so it walks the segments of each index of a file in
// order.
void GetIndexDDFStruct(TBTRVTable* Table) {
  Define(Table,
         {{"Xi$File", btSmallInt, 2},
          {"Xi$Field", btSmallInt, 2},
          {"Xi$Number", btSmallInt, 2},
          {"Xi$Part", btSmallInt, 2},
          {"Xi$Flags", btSmallInt, 2}},
         {{"Xi$File", 0, 0x0101, "Xi$File"},
          {"Xi$Field", 1, 0x0101, "Xi$Field"},
          {"Xi$File1", 2, 0x0112, "Xi$File"},
          {"Xi$File1", 2, 0x0112, "Xi$Number"},
          {"Xi$File1", 2, 0x0102, "Xi$Part"}});
}

void GetFieldExtDDFStruct(TBTRVTable* Table) {
  Define(Table,
         {{"XX$File", btSmallInt, 2},
          {"XX$Field", btSmallInt, 2},
          {"XX$DataType", btByte, 1},
          {"XX$Dec", btByte, 1}},
         {{"XX$File1", 0, 0x0110, "XX$File"}, {"XX$File1", 0, 0x0100, "XX$Field"}});
}

}  // namespace btrv
