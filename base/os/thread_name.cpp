#include "base/os/thread_name.h"

#include <sys/prctl.h>

#include <algorithm>

namespace base {

void SetCurrentThreadName(std::string_view name) noexcept {
  // The name with a NUL appended, cut to 16 bytes; the kernel ends it at 15.
  char buffer[16] = {};
  std::copy_n(name.data(), std::min(name.size(), sizeof buffer), buffer);
  prctl(PR_SET_NAME, buffer, 0, 0, 0);
}

}  // namespace base
