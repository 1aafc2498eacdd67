/*
 * Builds the two public mapping tables by walking the type ordinals and asking the traits rows for
 * each entry, so a type's ordinal is its index.
 */
#include "schema/btrv_data_types.h"

#include "schema/data_type_traits.h"

namespace btrv {

namespace {

// One column of the traits rows, in the order of TBTRVDataType.
template <typename T, typename Pick>
constexpr std::array<T, kBTRVDataTypeCount> ColumnOf(Pick Column) {
  std::array<T, kBTRVDataTypeCount> values{};
  // The cast relies on the enumerators running without gaps from 0 to kBTRVDataTypeCount - 1.
  for (int i = 0; i < kBTRVDataTypeCount; ++i) values[i] = Column(static_cast<TBTRVDataType>(i));
  return values;
}

}  // namespace

const std::array<TFieldTypeByte, kBTRVDataTypeCount> BTRVDataTypeToFieldType =
    ColumnOf<TFieldTypeByte>([](TBTRVDataType Type) {
      return TFieldTypeByte{static_cast<std::uint8_t>(FieldTypeOf(Type))};
    });

const std::array<std::int32_t, kBTRVDataTypeCount> BTRVDataTypeToBTRVExtendedType =
    ColumnOf<std::int32_t>([](TBTRVDataType Type) { return std::int32_t{TraitsOf(Type).KeyType}; });

}  // namespace btrv
