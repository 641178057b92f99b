// A file descriptor closed when its holder's scope ends.
#pragma once

#include <unistd.h>

namespace rtl {

class DescriptorHolder {
 public:
  explicit DescriptorHolder(int fd) noexcept : fd_(fd) {}
  ~DescriptorHolder() {
    if (fd_ >= 0) close(fd_);
  }
  DescriptorHolder(const DescriptorHolder&) = delete;
  DescriptorHolder& operator=(const DescriptorHolder&) = delete;

  int get() const noexcept { return fd_; }
  // Hands the descriptor over; the holder no longer closes it.
  int release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the one held and holds `fd`.
  void reset(int fd) noexcept {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

}  // namespace rtl
