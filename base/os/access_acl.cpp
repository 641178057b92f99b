/*
 * Reads the access ACL of an open file or folder by fetching its extended attribute into one
 * buffer and decoding the bytes by hand. ReadAttribute does the reading and returns a size or a
 * negative errno. When the plain read fails with EBADF, it retries through a reopened folder or
 * through the descriptor's /proc name. ReadAccessAcl turns the outcome into a state and hands the
 * bytes to ParseAccessAcl, which checks the header and decodes each entry.
 */
#include "base/os/access_acl.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "rtl/descriptor_holder.h"
#include "rtl/standard_descriptors.h"

namespace base {

namespace {

constexpr char kAccessAclName[] = "system.posix_acl_access";
constexpr std::uint32_t kAclVersion = 2;
constexpr std::size_t kHeaderSize = 4;
constexpr std::size_t kEntrySize = 8;
// XATTR_SIZE_MAX: no attribute is larger.
constexpr std::size_t kMaxAttributeSize = 65536;
constexpr char kProcFdFolder[] = "/proc/self/fd/";

// Builds the value from the last byte down to the first. For example, the bytes 02 00 00 00 with
// `bytes` 4 give 2.
std::uint32_t LittleEndian(const unsigned char* at, int bytes) {
  std::uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | at[i];
  return value;
}

bool IsKnownTag(std::uint16_t tag) {
  switch (tag) {
    case atUserObj:
    case atUser:
    case atGroupObj:
    case atGroup:
    case atMask:
    case atOther:
      return true;
    default:
      return false;
  }
}

// The attribute read into `buffer`: its size, or the errno value of the
// failure as a negative number.
ssize_t ReadAttribute(int fd, bool is_folder, std::vector<unsigned char>& buffer) {
  // A failure comes back as the negated errno, so one return value carries both the size and the
  // cause.
  auto read_from = [&buffer](int from) {
    const ssize_t size = fgetxattr(from, kAccessAclName, buffer.data(), buffer.size());
    return size >= 0 ? size : -static_cast<ssize_t>(errno);
  };
  const ssize_t size = read_from(fd);
  // Only EBADF leads to the fallbacks; any other failure, such as ENODATA, is returned as it is.
  if (size != -EBADF) return size;
  // An O_PATH descriptor.
  if (is_folder) {
    const rtl::DescriptorHolder readable(
        rtl::AboveStandardDescriptors(openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    if (readable.get() >= 0) return read_from(readable.get());
  }
  // A folder the user may search but not read, or a file: by its name in
  // /proc, which needs no right on the file itself.
  const std::string name = kProcFdFolder + std::to_string(fd);
  const ssize_t by_name = getxattr(name.c_str(), kAccessAclName, buffer.data(), buffer.size());
  return by_name >= 0 ? by_name : -static_cast<ssize_t>(errno);
}

}  // namespace

bool ParseAccessAcl(const unsigned char* data, std::size_t size, std::vector<TAclEntry>& entries) {
  entries.clear();
  // A size of 28 (a header and three entries) passes, while 29 is refused. A size of exactly 4
  // passes with no entries.
  if (size < kHeaderSize || (size - kHeaderSize) % kEntrySize != 0) return false;
  if (LittleEndian(data, 4) != kAclVersion) return false;
  for (std::size_t at = kHeaderSize; at < size; at += kEntrySize) {
    TAclEntry entry;
    entry.tag = static_cast<std::uint16_t>(LittleEndian(data + at, 2));
    entry.perm = static_cast<std::uint16_t>(LittleEndian(data + at + 2, 2));
    entry.id = LittleEndian(data + at + 4, 4);
    // On an unknown tag, `entries` keeps the entries decoded before it.
    if (!IsKnownTag(entry.tag)) return false;
    entries.push_back(entry);
  }
  return true;
}

TAccessAcl ReadAccessAcl(int fd, bool is_folder) {
  TAccessAcl acl;
  // The buffer is the largest attribute size, so a single read always has room and needs no size
  // query first.
  std::vector<unsigned char> buffer(kMaxAttributeSize);
  const ssize_t size = ReadAttribute(fd, is_folder, buffer);
  if (size < 0) {
    // A missing attribute and a file system without attribute support both mean the mode alone
    // applies. Any other errno becomes kUnreadable.
    acl.state = size == -ENODATA || size == -EOPNOTSUPP ? TAclState::kNone : TAclState::kUnreadable;
    return acl;
  }
  acl.state = ParseAccessAcl(buffer.data(), static_cast<std::size_t>(size), acl.entries) ? TAclState::kRead
                                                                                         : TAclState::kUnreadable;
  return acl;
}

}  // namespace base
