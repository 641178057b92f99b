#include "rtl/link_target.h"

#include <fcntl.h>
#include <unistd.h>
#include <climits>

namespace rtl {

std::string LinkTargetAt(int dirfd, const char* path) {
  std::string target(PATH_MAX, '\0');
  const ssize_t size = readlinkat(dirfd, path, target.data(), target.size());
  // A target filling the whole buffer may have been cut.
  if (size <= 0 || static_cast<std::size_t>(size) >= target.size()) return {};
  target.resize(static_cast<std::size_t>(size));
  return target;
}

}  // namespace rtl
