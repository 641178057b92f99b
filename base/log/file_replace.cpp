/*
 * Replaces a file so that a reader sees only the old or the new whole. A new file with a random
 * suffix is created exclusively beside the target, filled through AppendWhole, closed and renamed
 * over the target. Any failure unlinks it and throws EFCreateError carrying `shown` and the
 * system's message. WriteWhole turns the three append outcomes into one error code, so write,
 * close and rename failures all reach the same cleanup at the end.
 */
#include "base/log/file_replace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "base/log/file_append.h"
#include "base/os/trusted_path.h"
#include "rtl/exceptions.h"
#include "rtl/format.h"
#include "rtl/hex.h"
#include "rtl/random.h"
#include "rtl/standard_descriptors.h"

namespace base {

namespace {

constexpr int kNewFileFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
constexpr mode_t kNewFileMode = 0600;
// Names tried before giving up: a clash of random names is a planted one.
constexpr int kNameTries = 8;
constexpr std::size_t kRandomNameBytes = 6;
constexpr char kReplacePattern[] = "Cannot replace %s: %s";

[[noreturn]] void ThrowReplace(const char* pattern, const std::string& shown, int error) {
  throw rtl::EFCreateError(rtl::Format(pattern, {shown, rtl::SysErrorMessage(error)}));
}

// 0, or the errno of the failed write (EFBIG for a text the file cannot take).
// The new file has no O_APPEND: it is its own repair descriptor.
int WriteWhole(int fd, std::string_view content) {
  // line_open starts false because the file is new and empty, so no LF is put before the content.
  TAppendTarget file{fd, fd, false};
  switch (AppendWhole(file, content.data(), content.size())) {
    case TAppendResult::kWritten:
      return 0;
    case TAppendResult::kRefused:
      return EFBIG;
    case TAppendResult::kFailed:
      // kFailed leaves errno as AppendWhole set it; EIO stands in when errno is 0, so a failure
      // never reads as success.
      return errno != 0 ? errno : EIO;
  }
  return EIO;
}

}  // namespace

void ReplaceFileAt(int folder_fd, const std::string& name, std::string_view content, const std::string& shown) {
  std::string temp;
  int fd = -1;
  // An EEXIST from openat only moves on to the next random name; any other open error throws at
  // once.
  for (int i = 0; i < kNameTries && fd < 0; ++i) {
    std::uint8_t bytes[kRandomNameBytes];
    try {
      // A failure of the random source is reported as EIO.
      rtl::FillRandomBytes(bytes, sizeof bytes);
    } catch (const rtl::Exception&) {
      ThrowReplace(kCannotCreatePattern, shown, EIO);
    }
    temp = name + "." + rtl::HexText(bytes, sizeof bytes);
    const int made = openat(folder_fd, temp.c_str(), kNewFileFlags, kNewFileMode);
    if (made < 0 && errno != EEXIST) ThrowReplace(kCannotCreatePattern, shown, errno);
    fd = rtl::AboveStandardDescriptors(made);
    // The file exists but its descriptor could not be kept, so it is unlinked before the throw;
    // errno is saved first because unlinkat may change it.
    if (made >= 0 && fd < 0) {
      const int error = errno;
      unlinkat(folder_fd, temp.c_str(), 0);
      ThrowReplace(kCannotCreatePattern, shown, error);
    }
  }
  // Every try met an existing name.
  if (fd < 0) ThrowReplace(kCannotCreatePattern, shown, EEXIST);
  int error = WriteWhole(fd, content);
  // A close error counts only when the write succeeded, so the first failure is the one reported.
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && renameat(folder_fd, temp.c_str(), folder_fd, name.c_str()) != 0) error = errno;
  if (error != 0) {
    unlinkat(folder_fd, temp.c_str(), 0);
    ThrowReplace(kReplacePattern, shown, error);
  }
}

}  // namespace base
