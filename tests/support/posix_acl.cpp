/*
 * SetAcl builds the binary value of a POSIX ACL extended attribute and writes it with setxattr.
 * The value is a 4-byte version followed by 8-byte entries (tag, perm, id), all little-endian. The
 * entries go in the kernel's order: owner, named users, owning group, named groups, mask, other.
 */
#include "tests/support/posix_acl.h"

#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>

namespace testing_support {

namespace {

constexpr std::uint32_t kAclVersion = 2;
// The id written in entries that name no user or group.
constexpr std::uint32_t kNoId = 0xFFFFFFFFu;

void PutLittleEndian(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFFu);
}

void PutEntry(std::string& out, std::uint16_t tag, std::uint16_t perm, std::uint32_t id) {
  PutLittleEndian(out, tag, 2);
  PutLittleEndian(out, perm, 2);
  PutLittleEndian(out, id, 4);
}

}  // namespace

int SetAcl(const std::string& path, mode_t mode, const std::vector<AclGrant>& grants, AclKind kind) {
  std::vector<AclGrant> sorted = grants;
  // The kernel wants named users before named groups, each by id.
  std::sort(sorted.begin(), sorted.end(),
            [](const AclGrant& a, const AclGrant& b) { return a.tag != b.tag ? a.tag < b.tag : a.id < b.id; });
  // For mode 0640 the group bits are (0640 >> 3) & 7 = 4, the owner's are 6 and other's are 0.
  const auto group_bits = static_cast<std::uint16_t>((mode >> 3) & 7);
  std::uint16_t mask = group_bits;
  std::string value;
  PutLittleEndian(value, kAclVersion, 4);
  PutEntry(value, kAclUserObj, static_cast<std::uint16_t>((mode >> 6) & 7), kNoId);
  for (const AclGrant& grant : sorted) {
    if (grant.tag == kAclUser) PutEntry(value, kAclUser, grant.perm, grant.id);
  }
  PutEntry(value, kAclGroupObj, group_bits, kNoId);
  for (const AclGrant& grant : sorted) {
    if (grant.tag == kAclGroup) PutEntry(value, kAclGroup, grant.perm, grant.id);
  }
  // The mask is the owning group's bits ORed with every grant's perm, so group 4 with a grant of 2
  // gives 6.
  for (const AclGrant& grant : sorted) mask = static_cast<std::uint16_t>(mask | grant.perm);
  PutEntry(value, kAclMask, mask, kNoId);
  PutEntry(value, kAclOther, static_cast<std::uint16_t>(mode & 7), kNoId);
  const char* name = kind == AclKind::kAccess ? "system.posix_acl_access" : "system.posix_acl_default";
  // Answers 0 on success, or the errno that setxattr left.
  return setxattr(path.c_str(), name, value.data(), value.size(), 0) == 0 ? 0 : errno;
}

}  // namespace testing_support
