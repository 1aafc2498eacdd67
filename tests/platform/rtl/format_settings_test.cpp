/*
 * Checks that a settings object can be put in force for one block and that the built-in defaults
 * keep fixed values.
 */
#include "platform/rtl/format_settings.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/rtl/code_pages.h"
#include "platform/rtl/float_format.h"

namespace btrv::rtl {
namespace {

TEST(FormatSettingsTest, ScopeSetsAndRestoresTheCurrentSettingsAlsoOnUnwinding) {
  const TFormatSettings Before = FormatSettings();
  TFormatSettings Comma = TFormatSettings::Default();
  Comma.DecimalSeparator = ',';
  Comma.AnsiCodePage = 1250;
  // The throw makes Scope's destructor run during unwinding. The checks after the handler compare
  // with Before, taken at the start, so they hold whatever settings were in force when the test
  // began.
  try {
    TFormatSettingsScope Scope(Comma);
    EXPECT_EQ(FloatToStr(2.5), "2,5");
    EXPECT_EQ(FormatSettings().AnsiCodePage, 1250);
    throw std::runtime_error("unwind");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(FormatSettings().DecimalSeparator, Before.DecimalSeparator);
  EXPECT_EQ(FormatSettings().AnsiCodePage, Before.AnsiCodePage);
}

TEST(FormatSettingsTest, DefaultsAreUsableAndDocumented) {
  const TFormatSettings D = TFormatSettings::Default();
  EXPECT_EQ(D.DecimalSeparator, '.');
  EXPECT_EQ(D.ShortDateFormat, "M/d/yyyy");
  EXPECT_EQ(D.AnsiCodePage, 1252);
  EXPECT_EQ(D.OemCodePage, 437);
  // A default code page must also be one that IsCodePageSupported accepts.
  EXPECT_TRUE(IsCodePageSupported(D.AnsiCodePage));
  EXPECT_TRUE(IsCodePageSupported(D.OemCodePage));
  const TFormatSettings I = TFormatSettings::Invariant();
  EXPECT_EQ(I.ShortDateFormat, "MM/dd/yyyy");
  EXPECT_EQ(I.LongTimeFormat, "HH:mm:ss");
}

}  // namespace
}  // namespace btrv::rtl
