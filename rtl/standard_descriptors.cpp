/*
 * AboveStandardDescriptors moves a descriptor numbered 0 to 2 to a close-on-exec copy above 2.
 * OpenFolderListing opens a folder through it and wraps the result with fdopendir.
 */
#include "rtl/standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace rtl {

int AboveStandardDescriptors(int fd) noexcept {
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  // This is saved so that close cannot overwrite the errno that fcntl set for the caller.
  const int error = errno;
  close(fd);
  errno = error;
  return moved;
}

DIR* OpenFolderListing(const char* path) noexcept {
  const int fd = AboveStandardDescriptors(open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd < 0) return nullptr;
  DIR* folder = fdopendir(fd);
  if (folder == nullptr) {
    const int error = errno;
    close(fd);
    errno = error;
  }
  return folder;
}

}  // namespace rtl
