// How the client filter compares a field of each framework type (layer-private).
//
// One table, read by the compiler (to refuse a field it cannot compare) and by the
// evaluator (to pick the comparison routine and the typed reader).
#pragma once

#include "platform/data/db_types.h"
#include "schema/data_type_traits.h"

namespace btrv::filter_detail {

enum class FieldComparison {
  Text,      // CompareString on AsString
  Integer,   // CompareNumber on AsInteger
  LargeInt,  // CompareNumber on AsLargeInt
  Float,     // CompareNumber on AsFloat
  Boolean,   // CompareBoolean on AsBoolean
  Date,      // CompareDate on AsDateTime; null is false
  Time,      // CompareTime on AsDateTime; null is false
  Unsupported,
};

constexpr FieldComparison ComparisonOf(data::TFieldType Type) {
  switch (Type) {
    case data::ftString:
    case data::ftFixedChar:
    case data::ftMemo:
    case data::ftFmtMemo:
      return FieldComparison::Text;
    case data::ftSmallint:
    case data::ftInteger:
    case data::ftWord:
    case data::ftAutoInc:
      return FieldComparison::Integer;
    case data::ftLargeint:
      return FieldComparison::LargeInt;
    case data::ftFloat:
    case data::ftCurrency:
    case data::ftBCD:
      return FieldComparison::Float;
    case data::ftBoolean:
      return FieldComparison::Boolean;
    case data::ftDate:
    case data::ftDateTime:
      return FieldComparison::Date;
    case data::ftTime:
      return FieldComparison::Time;
    default:
      return FieldComparison::Unsupported;
  }
}

// The traits rows say which data types the client filter takes; the compiler's table
// must agree in both generations.
constexpr bool ClientFilterAgreesWithTraits() {
  for (const TDataTypeTraits& Row : data_type_rows::kRows) {
    const bool Compared = ComparisonOf(Row.FieldType) != FieldComparison::Unsupported &&
                          ComparisonOf(Row.LegacyFieldType) != FieldComparison::Unsupported;
    if (Compared != Row.ClientFilter) return false;
  }
  return true;
}
static_assert(ClientFilterAgreesWithTraits(), "ClientFilter column and ComparisonOf disagree");

}  // namespace btrv::filter_detail
