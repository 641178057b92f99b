// Decimal integers of the table text and the compact date-time text: an
// optional sign and one or more decimal digits, nothing else.
#pragma once

#include <cstdint>
#include <string_view>

namespace runtime::internal {

// RAISES: rtl::EConvertError kInvalidIntegerPattern for anything else or a
// value outside the type.
std::int64_t Int64FromText(std::string_view text);
std::int32_t Int32FromText(std::string_view text);

}  // namespace runtime::internal
