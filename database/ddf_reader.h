// Reading the data dictionary: where its files are, where a table's data file is, and
// the field data type of a dictionary data type. TBTRVDatabase::StructFromDDF puts these
// together; a table's file-name resolution uses FindDictionaryTable.
//
// Dictionary directories copied from another system. The files of the dictionary are
// found by their exact spelling first, then without regard to letter case (file.ddf
// stands for FILE.DDF). Locations in Xf$Loc are read as follows, '\' counting as a path
// delimiter:
//   "/srv/data/people.dat"        absolute on this system: used as it is;
//   "data\people.dat", "\people.dat", "people.dat"
//                                 inside the database directory (leading delimiters
//                                 dropped): DatabaseName + "data/people.dat";
//   "C:\apps\db\people.dat"       absolute on a system with drives: "/apps/db/people.dat"
//                                 when that file exists, else the first existing file of
//                                 DatabaseName + "apps/db/people.dat", + "db/people.dat",
//                                 + "people.dat" (the data copied along with the
//                                 dictionary), else DatabaseName + "people.dat";
//   "\\server\share\db\people.dat"
//                                 a network path: as a drive path whose part after the
//                                 drive is "db\people.dat", without the root candidate.
// Only a letter and a colon at the start make a drive; any other colon is part of a
// name. A file that does not exist by the resulting spelling is looked for, one path
// component at a time, without regard to letter case (a single match only); when none
// is found the spelling above stands, so that the open error names it.
#pragma once

#include <functional>
#include <string>

#include "engine/export.h"
#include "schema/btrv_data_types.h"

BTRV_PUBLIC_BEGIN

namespace btrv {

// The file Name ("FILE.DDF", "FIELD.DDF", ...) of the dictionary in DatabaseName (a
// directory with its trailing '/'), spelt as it exists; DatabaseName + Name when no
// spelling exists.
std::string DictionaryFileName(const std::string& DatabaseName, const std::string& Name);

// The data file name of a dictionary location (rules above). Touches the file system
// only to look for existing files.
std::string DictionaryLocationToFileName(const std::string& DatabaseName,
                                         const std::string& Location);

// A table's entry in FILE.DDF.
struct TDictionaryTable {
  int Number = 0;        // Xf$Id
  std::string FileName;  // from Xf$Loc, see DictionaryLocationToFileName
};

// Looks TableName up in FILE.DDF of DatabaseName without regard to letter case. Raises
// "Can't find record for <TableName> in File.ddf." when it is not there, and the
// table's open error when FILE.DDF cannot be opened.
TDictionaryTable FindDictionaryTable(const std::string& DatabaseName, const std::string& TableName);

// Passes the Xf$Name text of every FILE.DDF record of DatabaseName to Proc, in file
// order. Raises the table's open error when FILE.DDF cannot be opened; an error of a
// read or of Proc ends the listing and passes on, the names passed so far staying passed.
void ForEachDictionaryTableName(const std::string& DatabaseName,
                                const std::function<void(const std::string&)>& Proc);

// The field data type of a dictionary data type, given the field's Xe$Size and Xe$Flags.
// Raises "\r\nUnknown data type.\r\nField name   :<Name>\r\nDDF data type:<Type>\r\n
// DDF data size:<Size>" for a type outside the conversion; INTEGER, FLOAT, LOGICAL and
// UNSIGNED BINARY of a size they do not know become btZString without an error.
TBTRVDataType DDFTypeToBTRVDataType(int Type, int Size, int Flags, const std::string& Name);

}  // namespace btrv

BTRV_PUBLIC_END
