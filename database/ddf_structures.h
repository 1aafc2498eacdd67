// The record layouts and index definitions of the dictionary files.
//
// The dictionary files are ordinary data files with fixed-length records; a table reads
// or writes one after one of these procedures has given it the file's field and index
// definitions. Each procedure clears the table's BTRVFields, adds the fields back to back
// in layout order, then adds the index definitions (those already present stay).
//
//   FILE.DDF (97 bytes)       Xf$Id 0/2 smallint, Xf$Name 2/20 string, Xf$Loc 22/64
//                             string, Xf$Flags 86/1 byte, Xf$Reserved 87/10 string
//   FIELD.DDF (32 bytes)      Xe$Id 0/2, Xe$File 2/2 smallint, Xe$Name 4/20 string,
//                             Xe$DataType 24/1 byte, Xe$Offset 25/2, Xe$Size 27/2
//                             smallint, Xe$Dec 29/1 byte, Xe$Flags 30/2 smallint
//   INDEX.DDF (10 bytes)      Xi$File 0/2, Xi$Field 2/2, Xi$Number 4/2, Xi$Part 6/2,
//                             Xi$Flags 8/2, all smallint
//   FIELDEXT.DDF (6 bytes)    XX$File 0/2, XX$Field 2/2 smallint, XX$DataType 4/1,
//                             XX$Dec 5/1 byte
//
// When such a file is opened, the table rebuilds its index definitions from the engine
// and names them by number, so dictionary keys are selected by number ("4" for FIELD.DDF,
// "0" for FIELDEXT.DDF) or, for FILE.DDF, by a locate on Xf$Name.
//
// FIELDEXT.DDF is read but never created by the library: an application creates it with
// GetFieldExtDDFStruct and CreateTable.
#pragma once

#include "engine/export.h"

BTRV_PUBLIC_BEGIN

namespace btrv {

class TBTRVTable;

// Each gives Table (not null) the definitions of one dictionary file; raises nothing.
void GetFileDDFStruct(TBTRVTable* Table);
void GetFieldDDFStruct(TBTRVTable* Table);
void GetIndexDDFStruct(TBTRVTable* Table);
void GetFieldExtDDFStruct(TBTRVTable* Table);

}  // namespace btrv

BTRV_PUBLIC_END
