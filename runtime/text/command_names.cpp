/*
 * Builds "command.<short name>" strings by cutting the short name out of a qualified name.
 */
#include "runtime/text/command_names.h"

#include <algorithm>

namespace runtime {

std::u16string CommandShortName(std::u16string_view s) {
  const std::size_t dot = s.find(u'.');
  const std::size_t start = dot == std::u16string_view::npos ? 0 : dot + 1;
  // min with size turns npos (no colon) into the end of the text. When the colon precedes the dot,
  // for example "a:b.c", stop is 1 and start is 4, so the result is empty.
  const std::size_t stop = std::min(s.find(u':'), s.size());
  if (stop <= start) return {};
  return std::u16string(s.substr(start, stop - start));
}

std::u16string CommandName(std::u16string_view s, bool with_result) {
  std::u16string name = u"command." + CommandShortName(s);
  if (with_result) name += u":Result";
  return name;
}

}  // namespace runtime
