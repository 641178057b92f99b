// A machine of two local users for tests run as root: a child process with
// mounts of its own, where /tmp and /dev/shm are fresh and empty and the
// user and group files name the user the library runs as and another local
// user. Nothing done there is seen by, or outlives, the rest of the system.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/platform/child_process.h"
#include "tests/support/posix_acl.h"

namespace platform {

struct LocalUser {
  const char* name;
  uid_t uid;
  gid_t gid;  // the user's private group: no other member
  const char* home;
};

inline constexpr LocalUser kRootUser{"root", 0, 0, "/root"};
// The user the library runs as.
inline constexpr LocalUser kUser{"quser", 61001, 61001, "/tmp/home/quser"};
// Another local user.
inline constexpr LocalUser kOtherUser{"qother", 61002, 61002, "/tmp/home/qother"};
// A group of both users.
inline constexpr gid_t kSharedGroup = 61003;

struct MachineAnswer {
  std::string skipped;  // why there is no such machine here; "" when `body` ran
  std::string text;     // what `body` answered, or how its process ended
};

// Runs `body` as root in a child process on the machine: kUser's home
// exists (0700), kOtherUser's too (0755), both below /tmp/home (root's,
// 0755), and the system's file `carried` is copied to CarriedPath(carried)
// (root's, 0644, in a folder everyone may search): the machine's fresh /tmp
// hides the system's, where the checkout itself may lie. Skipped when the
// test is not root or its own mounts are refused.
MachineAnswer OnTwoUserMachine(const std::string& carried, const std::function<std::string()>& body);
// Where the machine keeps its copy of `carried`.
std::string CarriedPath(const std::string& carried);

// On the machine: a folder, a file of `content`, made as root and handed to
// `owner` with `mode` and the owner's private group or `group`; a symbolic
// link to `target` of `owner`'s. RAISES: std::system_error.
void MakeFolder(const std::string& path, const LocalUser& owner, mode_t mode, std::optional<gid_t> group = {});
void MakeFile(const std::string& path, const std::string& content, const LocalUser& owner, mode_t mode,
              std::optional<gid_t> group = {});
void MakeLink(const std::string& target, const std::string& path, const LocalUser& owner);
// Hands an existing `path` to `owner` with `mode`. RAISES: std::system_error.
void SetOwnerAndMode(const std::string& path, const LocalUser& owner, mode_t mode, std::optional<gid_t> group = {});

// On the machine: one more line ("name:x:gid:members") of the group file.
// RAISES: std::system_error.
void AddGroupEntry(const std::string& line);
// On the machine: the ACL of `path` (testing_support::SetAcl).
// RAISES: std::system_error.
void ApplyAcl(const std::string& path, mode_t mode, const std::vector<testing_support::AclGrant>& grants,
              testing_support::AclKind kind = testing_support::AclKind::kAccess);

// Runs `body` in a child process as `user` (his groups from the group
// file), with HOME = `home`, the umask `mask`, in "/"; the text is `body`'s
// answer. The child is killed when it takes more than a minute.
ChildAnswer AsUser(const LocalUser& user, const std::string& home, mode_t mask,
                   const std::function<std::string()>& body);

}  // namespace platform
