/*
 * Typed lookups into the compiled list: the entry's string must match before the object is cast,
 * and either check failing gives nullptr.
 */
#include "filter/filter_postfix.h"

namespace btrv {

const TCustomExpr* ComparisonAt(const rtl::TStrings& List, int Index) {
  if (List.GetStrings(Index) != kComparisonEntry) return nullptr;
  return dynamic_cast<const TCustomExpr*>(List.GetObjects(Index));
}

const TOperatorExpr* OperatorAt(const rtl::TStrings& List, int Index) {
  if (List.GetStrings(Index) != kOperatorEntry) return nullptr;
  return dynamic_cast<const TOperatorExpr*>(List.GetObjects(Index));
}

}  // namespace btrv
