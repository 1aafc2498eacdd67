/*
 * Reads and writes one published property across a selection, with text as the common form.
 * Reading takes a variant from the registry and turns it into text by the type it holds and the
 * property's kind. The public and protected setters all end in SetPropValue, which writes every
 * selected instance and then notifies the designer. Editing by double click is built from the
 * virtual GetAttributes, GetValues, GetValue and SetValue, so an override of one of these changes
 * it too.
 */
#include "platform/designer/property_editors.h"

#include "platform/rtl/exceptions.h"
#include "platform/rtl/float_format.h"
#include "platform/rtl/text.h"

namespace btrv::designer {
namespace {

// The alternative held by the variant decides first. Type->Kind matters just for int64_t, which
// carries enumerations, sets, events and plain integers alike: a 1 may become a value name, a set
// text, "(assigned)" or "1".
std::string ValueText(rtl::PTypeInfo Type, const rtl::TPropValue& Value) {
  if (const auto* s = std::get_if<std::string>(&Value)) return *s;
  if (const auto* d = std::get_if<double>(&Value)) return rtl::FloatToStr(*d);
  if (const auto* o = std::get_if<rtl::TObject*>(&Value))
    return *o == nullptr ? std::string() : "(" + (*o)->ClassName() + ")";
  const auto* i = std::get_if<int64_t>(&Value);
  if (i == nullptr) return std::string();
  switch (Type->Kind) {
    case rtl::tkEnumeration:
      return Type->GetEnumName(static_cast<int>(*i));
    case rtl::tkSet:
      return rtl::SetToString(Type, static_cast<uint64_t>(*i), true);
    case rtl::tkMethod:
      return *i != 0 ? "(assigned)" : "";
    default:
      return rtl::IntToStr(*i);
  }
}

}  // namespace

void TDesigner::Modified() {
  ++modified_count_;
  if (on_modified_) on_modified_();
}

TPropertyEditor::TPropertyEditor(TDesigner* Designer, std::vector<TPropEntry> Selection)
    : designer_(Designer), selection_(std::move(Selection)) {
  // GetPropInfo takes selection_.front() without a check, so an empty selection must be refused
  // here.
  if (selection_.empty()) throw rtl::EListError(rtl::ListIndexErrorMessage(0));
}

rtl::TPersistent* TPropertyEditor::GetComponent(int Index) const {
  if (Index < 0 || Index >= PropCount()) throw rtl::EListError(rtl::ListIndexErrorMessage(Index));
  return selection_[Index].Instance;
}

std::string TPropertyEditor::GetName() const {
  return GetPropInfo()->Name();
}

TPropertyAttributes TPropertyEditor::GetAttributes() {
  TPropertyAttributes attributes{paRevertable};
  if (GetPropType()->Kind == rtl::tkEnumeration)
    attributes = attributes + TPropertyAttributes{paValueList, paSortList};
  return attributes;
}

std::string TPropertyEditor::GetValue() {
  return ValueText(GetPropType(), GetPropInfo()->GetValue(GetComponent(0)));
}

void TPropertyEditor::SetValue(const std::string& Value) {
  switch (GetPropType()->Kind) {
    case rtl::tkString:
    case rtl::tkEnumeration:
    case rtl::tkSet:
      // The text goes on unconverted; turning names and set texts into values is left to the
      // registry's SetValue.
      SetPropValue(Value);
      return;
    case rtl::tkInteger:
    case rtl::tkInt64:
      SetPropValue(rtl::StrToInt64(Value));
      return;
    case rtl::tkFloat:
      SetPropValue(rtl::StrToFloat(Value));
      return;
    default:
      throw rtl::EPropertyError("Property " + GetName() + " cannot be set from a text");
  }
}

void TPropertyEditor::GetValues(const TGetStrProc& Proc) {
  if (GetPropType()->Kind != rtl::tkEnumeration) return;
  for (const std::string& name : GetPropType()->Names) Proc(name);
}

void TPropertyEditor::Edit() {
  if (!GetAttributes().Contains(paValueList)) return;
  std::vector<std::string> values;
  GetValues([&values](const std::string& S) { values.push_back(S); });
  if (values.empty()) return;
  const std::string current = GetValue();
  // Stays 0 when the current text matches no listed value, so Edit then picks the first one. With
  // three values and the last one current, i is 2 and (2 + 1) % 3 wraps to 0.
  size_t next = 0;
  for (size_t i = 0; i < values.size(); ++i)
    if (rtl::AnsiSameText(values[i], current)) next = (i + 1) % values.size();
  SetValue(values[next]);
}

bool TPropertyEditor::AllEqual() {
  // Compares the stored variants, not their texts; a single instance skips the loop and counts as
  // equal.
  const rtl::TPropValue first = GetPropInfo()->GetValue(GetComponent(0));
  for (int i = 1; i < PropCount(); ++i)
    if (selection_[i].PropInfo->GetValue(selection_[i].Instance) != first) return false;
  return true;
}

void TPropertyEditor::Modified() {
  // An editor may work without a designer; its changes are then written but reported to nobody.
  if (designer_ != nullptr) designer_->Modified();
}

std::string TPropertyEditor::GetStrValueAt(int Index) const {
  return ValueText(GetPropType(), selection_.at(Index).PropInfo->GetValue(GetComponent(Index)));
}

void TPropertyEditor::SetStrValue(const std::string& Value) {
  SetPropValue(Value);
}

int64_t TPropertyEditor::GetOrdValueAt(int Index) const {
  const rtl::TPropValue value = selection_.at(Index).PropInfo->GetValue(GetComponent(Index));
  const auto* ordinal = std::get_if<int64_t>(&value);
  if (ordinal == nullptr)
    throw rtl::EPropertyConvertError("Property " + GetName() + " is not ordinal");
  return *ordinal;
}

void TPropertyEditor::SetOrdValue(int64_t Value) {
  SetPropValue(Value);
}

void TPropertyEditor::SetPropValue(const rtl::TPropValue& Value) {
  for (const TPropEntry& entry : selection_) entry.PropInfo->SetValue(entry.Instance, Value);
  // Called once after the loop, so a change to three selected instances counts as one
  // modification.
  Modified();
}

TPropertyAttributes TStringProperty::GetAttributes() {
  return TPropertyAttributes{paMultiSelect, paRevertable};
}

}  // namespace btrv::designer
