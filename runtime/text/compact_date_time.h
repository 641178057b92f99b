// The compact date-time text "YYYYMMDDHHNNSS".
#pragma once

#include <string_view>

#include "rtl/date_time.h"

namespace runtime {

// "YYYYMMDDHHNNSS" (later characters ignored) as a date-time, milliseconds 0.
// May run on any thread.
// RAISES: rtl::EConvertError for a piece that is no decimal number or parts
// that form no valid date and time.
rtl::TDateTime CompactTextToDateTime(std::string_view s);

}  // namespace runtime
