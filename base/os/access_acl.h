// The access ACL of an open file or folder, read from its extended
// attribute "system.posix_acl_access" without the ACL library: a
// little-endian 32-bit version (2), then entries of a 16-bit tag, a 16-bit
// permission set and a 32-bit user or group id.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace base {

enum TAclTag : std::uint16_t {
  atUserObj = 0x01,
  atUser = 0x02,
  atGroupObj = 0x04,
  atGroup = 0x08,
  atMask = 0x10,
  atOther = 0x20,
};
inline constexpr std::uint16_t kAclWriteBit = 2;

struct TAclEntry {
  std::uint16_t tag = 0;
  std::uint16_t perm = 0;  // read 4, write 2, execute 1
  std::uint32_t id = 0;    // of a named user or group
};

enum class TAclState {
  kNone,        // no ACL: the mode alone says who may do what
  kRead,        // the entries
  kUnreadable,  // there may be one, but it cannot be read or understood
};

struct TAccessAcl {
  TAclState state = TAclState::kNone;
  std::vector<TAclEntry> entries;
};

// The ACL of `fd`, which may be an O_PATH descriptor (the attribute cannot
// be read through one): a folder is then reopened for reading relative to
// itself, and where that is refused the attribute is read through
// /proc/self/fd. No attribute, or a file system without ACLs: kNone. Any
// other failure, or a malformed attribute: kUnreadable. Allocates at most
// the largest attribute the kernel keeps (64 KiB).
TAccessAcl ReadAccessAcl(int fd, bool is_folder);

// The entries of an attribute's bytes; false for a wrong version, a size
// that is no whole number of entries, or an unknown tag.
bool ParseAccessAcl(const unsigned char* data, std::size_t size, std::vector<TAclEntry>& entries);

}  // namespace base
