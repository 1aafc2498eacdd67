/*
 * Supplies two settings presets and the one shared current value, which scope objects overwrite
 * and later restore by whole-object copy.
 */
#include "platform/rtl/format_settings.h"

namespace btrv::rtl {

TFormatSettings TFormatSettings::Default() {
  return TFormatSettings{};
}

TFormatSettings TFormatSettings::Invariant() {
  // Fields not assigned below keep their member initialisers and so equal Default().
  TFormatSettings S;
  S.CurrencyString = "\xA4";  // the generic currency sign of the ANSI code page
  S.ShortDateFormat = "MM/dd/yyyy";
  S.LongDateFormat = "dddd, dd MMMM yyyy";
  S.ShortTimeFormat = "HH:mm";
  S.LongTimeFormat = "HH:mm:ss";
  return S;
}

TFormatSettings& FormatSettings() {
  static TFormatSettings Current = TFormatSettings::Default();
  return Current;
}

TFormatSettingsScope::TFormatSettingsScope(const TFormatSettings& Temporary)
    : saved_(FormatSettings()) {
  FormatSettings() = Temporary;
}

TFormatSettingsScope::~TFormatSettingsScope() {
  // Also discards direct changes made during the scope; nested scopes must end in reverse order.
  FormatSettings() = saved_;
}

}  // namespace btrv::rtl
