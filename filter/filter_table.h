// TFilterTable: what the extended filter builder and the filter analysis see of the table
// they build for. The builder names the table in its messages, checks that a term's field
// exists, sizes and encodes each term from the field's definition, marks terms on
// alternate-collated key segments, and asks the engine for whole records. That is all of
// a table the filters need, so they depend on this view rather than on the table
// component, which sits above them and implements it. The code-page conversion reaches
// the builder through its OnConvertCP event, which the table sets.
//
// The references returned stay valid as long as the table; the record size is the
// table's current one (0 while it is closed). Not thread-safe, like the table.
#pragma once

#include <cstdint>
#include <string>

#include "engine/export.h"
#include "schema/btrv_fields.h"
#include "schema/btrv_index.h"

BTRV_PUBLIC_BEGIN

namespace btrv {

class TFilterTable {
 public:
  // The table's component name, which the builder's messages begin with.
  virtual std::string FilterTableName() const = 0;
  // Whether the table has a dataset field of the name (letter case ignored).
  virtual bool FilterHasField(const std::string& Name) const = 0;
  // The field definitions the terms are encoded from.
  virtual const TBTRVFields& FilterFields() const = 0;
  // The index definitions whose segments may mark a field as alternate-collated.
  virtual const TBTRVIndexes& FilterIndexes() const = 0;
  // The length of the record image the extractor asks the engine for.
  virtual std::int32_t FilterRecordSize() const = 0;

 protected:
  ~TFilterTable() = default;
};

}  // namespace btrv

BTRV_PUBLIC_END
