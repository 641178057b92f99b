// Cutting a text into lines of a fixed width.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace runtime {

// `s` cut into pieces of `width` bytes joined by CR LF (no CR LF after the
// last piece); unchanged for a width below 1. May run on any thread.
std::string WrapLines(std::string_view s, std::int32_t width);

}  // namespace runtime
