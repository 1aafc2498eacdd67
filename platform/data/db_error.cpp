/*
 * Builds the texts of database errors and throws them. The message functions only return strings,
 * so a caller picks one, fills in the field name and hands the result to DatabaseError, which adds
 * the component's name and raises. Fixed texts go to DatabaseError directly.
 */
#include "platform/data/db_error.h"

namespace btrv::data {

// Never returns: both paths throw. The name test avoids a message that starts with a bare colon
// when the component is unnamed.
void DatabaseError(const std::string& Message, const rtl::TComponent* Component) {
  if (Component != nullptr && !Component->GetName().empty()) {
    throw EDatabaseError(Component->GetName() + ": " + Message);
  }
  throw EDatabaseError(Message);
}

namespace {
// Adds the quotes only; an apostrophe inside Name is left as it is.
std::string Quoted(const std::string& Name) {
  return "'" + Name + "'";
}
}  // namespace

std::string FieldNotFoundMessage(const std::string& FieldName) {
  return "Field " + Quoted(FieldName) + " not found";
}

std::string FieldRequiredMessage(const std::string& FieldName) {
  return "Field " + Quoted(FieldName) + " must have a value";
}

std::string FieldReadOnlyMessage(const std::string& FieldName) {
  return "Field " + Quoted(FieldName) + " cannot be modified";
}

std::string DuplicateFieldNameMessage(const std::string& FieldName) {
  return "Duplicate field name " + Quoted(FieldName);
}

// The type name stays unquoted, which sets it apart from the field name.
std::string FieldAccessMessage(const std::string& FieldName, const std::string& TypeName) {
  return "Cannot access field " + Quoted(FieldName) + " as type " + TypeName;
}

std::string UnknownFieldTypeMessage(const std::string& FieldName) {
  return "Field " + Quoted(FieldName) + " is of an unknown type";
}

std::string FieldTypeMismatchMessage(const std::string& FieldName, const std::string& Expected,
                                     const std::string& Actual) {
  return "Type mismatch for field " + Quoted(FieldName) + ", expecting: " + Expected +
         " actual: " + Actual;
}

std::string InvalidFieldValueMessage(const std::string& FieldName) {
  return "Invalid value for field " + Quoted(FieldName);
}

std::string InvalidBoolValueMessage(const std::string& Value, const std::string& FieldName) {
  return Quoted(Value) + " is not a valid boolean value for field " + Quoted(FieldName);
}

// Value and both limits are inserted as given, without quotes or a comparison. Value 300, field
// Age, limits 0 and 255 give "300 is not a valid value for field 'Age'. The allowed range is 0 to
// 255".
std::string FieldRangeMessage(const std::string& Value, const std::string& FieldName,
                              const std::string& Min, const std::string& Max) {
  return Value + " is not a valid value for field " + Quoted(FieldName) +
         ". The allowed range is " + Min + " to " + Max;
}

std::string DataSetMissingMessage(const std::string& FieldName) {
  return "Field " + Quoted(FieldName) + " has no dataset";
}

std::string LookupInfoMessage(const std::string& FieldName) {
  return "Lookup information for field " + Quoted(FieldName) + " is incomplete";
}

std::string InvalidCalcTypeMessage(const std::string& FieldName) {
  return "Field " + Quoted(FieldName) + " cannot be a calculated or lookup field";
}

}  // namespace btrv::data
