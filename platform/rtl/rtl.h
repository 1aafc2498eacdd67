// The run-time library's value and text units in one include.
#pragma once

#include "platform/rtl/code_pages.h"
#include "platform/rtl/currency.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/float_format.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/object.h"
#include "platform/rtl/text.h"
#include "platform/rtl/var_rec.h"
#include "platform/rtl/variant.h"
