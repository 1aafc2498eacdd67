/*
 * Stores the filter text and owns the elements of its compiled list. New text empties the list, as
 * destruction does, and the two Append methods add entries to it.
 */
#include "filter/db_filter.h"

#include "filter/boolean_stack.h"
#include "filter/filter_tokenizer.h"

namespace btrv {

TdsDBFilter::TdsDBFilter(data::TDataSet* DataSet)
    : dataset_(DataSet), own_stack_(std::make_unique<TdsBooleanStack>()), stack_(*own_stack_) {}

TdsDBFilter::~TdsDBFilter() {
  ClearFilter();
}

void TdsDBFilter::SetFilter(const std::string& Value) {
  filter_text_ = Value;
  ClearFilter();
}

void TdsDBFilter::ClearFilter() {
  // Prepared steps can point at list elements, so they go first.
  steps_.clear();
  for (int i = list_.GetCount() - 1; i >= 0; --i) delete list_.GetObjects(i);
  list_.Clear();
}

void TdsDBFilter::AppendComparison(data::TField* Field, char Op, rtl::Variant Value) {
  auto Element = std::make_unique<TCustomExpr>(Field, Op, std::move(Value));
  // Until AddObject returns, the unique_ptr still owns the element and frees it on a throw.
  list_.AddObject(kComparisonEntry, Element.get());
  Element.release();
}

void TdsDBFilter::AppendOperator(char Op) {
  auto Element = std::make_unique<TOperatorExpr>(Op);
  list_.AddObject(kOperatorEntry, Element.get());
  Element.release();
}

}  // namespace btrv
