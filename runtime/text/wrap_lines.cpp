#include "runtime/text/wrap_lines.h"

namespace runtime {

std::string WrapLines(std::string_view s, std::int32_t width) {
  // The loop would never end for a width below 1.
  if (width < 1 || s.size() <= static_cast<std::size_t>(width)) return std::string(s);
  const auto step = static_cast<std::size_t>(width);
  std::string wrapped;
  wrapped.reserve(s.size() + (s.size() / step) * 2);
  std::size_t at = 0;
  while (s.size() - at > step) {
    wrapped.append(s, at, step).append("\r\n");
    at += step;
  }
  wrapped.append(s, at);
  return wrapped;
}

}  // namespace runtime
