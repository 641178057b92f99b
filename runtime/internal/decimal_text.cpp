/*
 * Parses whole strings as signed decimal integers, raising EConvertError with
 * kInvalidIntegerPattern on any rejection; the 32-bit form also rejects values outside int32.
 */
#include "runtime/internal/decimal_text.h"

#include <charconv>
#include <limits>

#include "rtl/exceptions.h"
#include "rtl/format.h"
#include "runtime/codec/base64_hex.h"

namespace runtime::internal {

namespace {

// An optional sign and one or more decimal digits, nothing else.
bool ParseDecimal(std::string_view text, std::int64_t& out) {
  // from_chars reads a leading '-' but not '+', so '+' is stripped here, and "+-5" is refused
  // because it would otherwise parse as -5.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return false;
  }
  if (text.empty()) return false;
  const char* last = text.data() + text.size();
  const auto [end, error] = std::from_chars(text.data(), last, out);
  // Checking end == last refuses trailing text such as "12a"; an overflowing value sets an error.
  return error == std::errc() && end == last;
}

}  // namespace

std::int64_t Int64FromText(std::string_view text) {
  std::int64_t value;
  if (!ParseDecimal(text, value)) throw rtl::EConvertError(rtl::Format(kInvalidIntegerPattern, {text}));
  return value;
}

std::int32_t Int32FromText(std::string_view text) {
  std::int64_t value;
  // For example, "2147483648" fits int64 but exceeds the int32 maximum, so it raises.
  if (!ParseDecimal(text, value) || value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    throw rtl::EConvertError(rtl::Format(kInvalidIntegerPattern, {text}));
  }
  return static_cast<std::int32_t>(value);
}

}  // namespace runtime::internal
