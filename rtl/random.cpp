/*
 * Fills a buffer from getrandom, advancing past each partial read until all the bytes are in.
 */
#include "rtl/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>

#include "rtl/exceptions.h"
#include "rtl/format.h"

namespace rtl {

namespace {
constexpr char kRandomErrorPattern[] = "getrandom failed, errno %d";
}  // namespace

void FillRandomBytes(void* out, std::size_t size) {
  auto* next = static_cast<std::uint8_t*>(out);
  while (size > 0) {
    const ssize_t got = getrandom(next, size, 0);
    if (got < 0) {
      // An interrupted call is simply repeated; any other error is raised with its errno.
      if (errno == EINTR) continue;
      throw EOSError(Format(kRandomErrorPattern, {errno}));
    }
    next += got;
    size -= static_cast<std::size_t>(got);
  }
}

}  // namespace rtl
