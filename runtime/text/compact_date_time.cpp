/*
 * Cuts a compact date-time text at fixed positions into decimal pieces and encodes them with
 * rtl::EncodeDateTime.
 */
#include "runtime/text/compact_date_time.h"

#include "runtime/internal/decimal_text.h"

namespace runtime {

rtl::TDateTime CompactTextToDateTime(std::string_view s) {
  const auto piece = [s](std::size_t from, std::size_t length) {
    // A piece whose start lies at or past the end is passed as empty text, so substr never gets an
    // out-of-range start. A piece cut short by the end gets the remaining characters.
    return static_cast<int>(internal::Int32FromText(from < s.size() ? s.substr(from, length) : std::string_view()));
  };
  rtl::DateTimeParts parts;
  parts.year = piece(0, 4);
  parts.month = piece(4, 2);
  parts.day = piece(6, 2);
  parts.hour = piece(8, 2);
  parts.minute = piece(10, 2);
  parts.second = piece(12, 2);
  parts.millisecond = 0;
  return rtl::EncodeDateTime(parts);
}

}  // namespace runtime
