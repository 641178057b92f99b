// Names the calling operating-system thread, as system tools show it.
#pragma once

#include <string_view>

namespace base {

// Linux keeps at most the first 15 bytes of `name`. Failures are ignored.
void SetCurrentThreadName(std::string_view name) noexcept;

}  // namespace base
