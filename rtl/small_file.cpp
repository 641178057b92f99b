#include "rtl/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "rtl/descriptor_holder.h"
#include "rtl/standard_descriptors.h"

namespace rtl {

namespace {

// The bytes one read asks for.
constexpr std::size_t kReadChunkBytes = 65536;

}  // namespace

std::optional<std::string> ReadSmallFile(const std::string& path, std::size_t max_bytes) {
  // O_NONBLOCK: a FIFO put in the file's place must not stall the open.
  const DescriptorHolder fd(AboveStandardDescriptors(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)));
  if (fd.get() < 0) return std::nullopt;
  struct stat info {};
  if (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::string text;
  // Read straight into the text's own (heap) memory: a host thread's stack
  // may be small.
  for (;;) {
    const std::size_t used = text.size();
    text.resize(used + kReadChunkBytes);
    const ssize_t n = read(fd.get(), text.data() + used, kReadChunkBytes);
    text.resize(used + static_cast<std::size_t>(n > 0 ? n : 0));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return text;
    if (text.size() > max_bytes) return std::nullopt;
  }
}

}  // namespace rtl
