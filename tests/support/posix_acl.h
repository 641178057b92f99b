// POSIX ACLs for tests, set straight through their extended attributes (no
// ACL tools needed): the entries a test names, in the order and encoding the
// kernel takes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

// Entry tags and permission bits.
enum AclTag : std::uint16_t {
  kAclUserObj = 0x01,
  kAclUser = 0x02,
  kAclGroupObj = 0x04,
  kAclGroup = 0x08,
  kAclMask = 0x10,
  kAclOther = 0x20,
};
inline constexpr std::uint16_t kAclRead = 4;
inline constexpr std::uint16_t kAclWrite = 2;
inline constexpr std::uint16_t kAclExecute = 1;
inline constexpr std::uint16_t kAclAll = kAclRead | kAclWrite | kAclExecute;

// A named user's or group's entry.
struct AclGrant {
  AclTag tag;  // kAclUser or kAclGroup
  std::uint32_t id;
  std::uint16_t perm;
};

enum class AclKind { kAccess, kDefault };

// Sets the ACL of `path` as `setfacl -m` would over a file of `mode`: its
// owner, group and other entries from `mode`, the grants, and a mask that
// is the union of the group class (the owning group and the grants). An
// access ACL also sets the mode's group bits to that mask. Answers 0, or
// the errno value of the refusal.
int SetAcl(const std::string& path, mode_t mode, const std::vector<AclGrant>& grants, AclKind kind = AclKind::kAccess);

}  // namespace testing_support
