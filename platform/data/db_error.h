// The dataset framework's database error and its message texts.
//
// EDatabaseError is what the framework raises for misuse of datasets, fields, field
// definitions and data sources. DatabaseError prefixes the message with the name of the
// component concerned, as the framework does ("Table1: Circular data link"); a
// component without a name (or none) leaves the message bare.
#pragma once

#include <string>

#include "platform/rtl/classes.h"
#include "platform/rtl/exceptions.h"

namespace btrv::data {

class EDatabaseError : public rtl::Exception {
 public:
  using Exception::Exception;
};

// Raises EDatabaseError with Message, prefixed by "<Component name>: " when Component
// is given and has a name.
[[noreturn]] void DatabaseError(const std::string& Message,
                                const rtl::TComponent* Component = nullptr);

// The framework's message texts. Texts with a field name take it through the helpers
// below, so every message is spelled once.
namespace messages {
inline constexpr char kDataSetClosed[] = "Cannot perform this operation on a closed dataset";
inline constexpr char kDataSetOpen[] = "Cannot perform this operation on an open dataset";
inline constexpr char kDataSetEmpty[] = "Cannot perform this operation on an empty dataset";
inline constexpr char kDataSetReadOnly[] = "Cannot modify a read-only dataset";
inline constexpr char kNotEditing[] = "Dataset not in edit or insert mode";
inline constexpr char kRecordNotFound[] = "Record not found";
inline constexpr char kBookmarkNotFound[] = "Bookmark not found";
inline constexpr char kCircularDataLink[] = "Circular data link";
inline constexpr char kFieldIndexError[] = "Field index out of range";
inline constexpr char kInvalidFieldSize[] = "Invalid field size";
inline constexpr char kFieldListBusy[] = "Cannot change the fields of an open dataset";
inline constexpr char kDataSourceChange[] = "DataSource cannot be changed";
}  // namespace messages

// "Field 'X' not found"
std::string FieldNotFoundMessage(const std::string& FieldName);
// "Field 'X' must have a value"
std::string FieldRequiredMessage(const std::string& FieldName);
// "Field 'X' cannot be modified"
std::string FieldReadOnlyMessage(const std::string& FieldName);
// "Duplicate field name 'X'"
std::string DuplicateFieldNameMessage(const std::string& FieldName);
// "Cannot access field 'X' as type T"
std::string FieldAccessMessage(const std::string& FieldName, const std::string& TypeName);
// "Field 'X' is of an unknown type"
std::string UnknownFieldTypeMessage(const std::string& FieldName);
// "Type mismatch for field 'X', expecting: A actual: B"
std::string FieldTypeMismatchMessage(const std::string& FieldName, const std::string& Expected,
                                     const std::string& Actual);
// "Invalid value for field 'X'"
std::string InvalidFieldValueMessage(const std::string& FieldName);
// "'V' is not a valid boolean value for field 'X'"
std::string InvalidBoolValueMessage(const std::string& Value, const std::string& FieldName);
// "V is not a valid value for field 'X'. The allowed range is MIN to MAX"
std::string FieldRangeMessage(const std::string& Value, const std::string& FieldName,
                              const std::string& Min, const std::string& Max);
// "Field 'X' has no dataset"
std::string DataSetMissingMessage(const std::string& FieldName);
// "Lookup information for field 'X' is incomplete"
std::string LookupInfoMessage(const std::string& FieldName);
// "Field 'X' cannot be a calculated or lookup field"
std::string InvalidCalcTypeMessage(const std::string& FieldName);

}  // namespace btrv::data

namespace btrv {
using namespace data;
}
