#include "tests/support/skip_reasons.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "tests/support/posix_acl.h"

namespace testing_support {

namespace {

// A file of this process's own below the temporary folder, removed at the
// end of the scope; empty path() when none could be made.
class ProbeFile {
 public:
  ProbeFile() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/quenxa-probe-XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) return;
    close(fd);
    path_ = pattern;
  }
  ~ProbeFile() {
    if (!path_.empty()) unlink(path_.c_str());
  }
  ProbeFile(const ProbeFile&) = delete;
  ProbeFile& operator=(const ProbeFile&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Whether a forked child can take `id` as its only user and group.
bool ChildBecomes(unsigned id) {
  const pid_t child = fork();
  if (child == -1) return false;
  if (child == 0) {
    const bool became =
        setgroups(0, nullptr) == 0 && setresgid(id, id, id) == 0 && setresuid(id, id, id) == 0 && geteuid() == id;
    _exit(became ? 0 : 1);
  }
  int status = 0;
  pid_t waited = 0;
  do {
    waited = waitpid(child, &status, 0);
  } while (waited == -1 && errno == EINTR);
  return waited == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

const char* ProbeHandingFiles() {
  const ProbeFile probe;
  // A file that cannot even be made explains nothing: the tests say why.
  if (probe.path().empty()) return nullptr;
  for (const unsigned id : kTestUserIds) {
    if (chown(probe.path().c_str(), id, id) != 0) {
      return geteuid() == 0 ? kCannotChangeOwnersHere : kNeedsRootForOtherOwners;
    }
  }
  return nullptr;
}

const char* ProbeBecoming() {
  for (const unsigned id : kTestUserIds) {
    if (!ChildBecomes(id)) return geteuid() == 0 ? kCannotChangeOwnersHere : kNeedsRootToBecomeAnotherUser;
  }
  return nullptr;
}

const char* ProbeNamingInAcls() {
  const ProbeFile probe;
  if (probe.path().empty()) return nullptr;
  for (const unsigned id : kTestUserIds) {
    // The kernel refuses an id its user namespace does not map as invalid;
    // any other refusal (no ACLs on this file system) is the tests' to show.
    if (SetAcl(probe.path(), 0600, {{kAclUser, id, kAclRead}, {kAclGroup, id, kAclRead}}) == EINVAL) {
      return kCannotChangeOwnersHere;
    }
  }
  return nullptr;
}

}  // namespace

const char* CannotHandFilesToOthers() {
  static const char* const reason = ProbeHandingFiles();
  return reason;
}

const char* CannotBecomeAnotherUser() {
  static const char* const reason = ProbeBecoming();
  return reason;
}

const char* CannotNameOthersInAcls() {
  static const char* const reason = ProbeNamingInAcls();
  return reason;
}

}  // namespace testing_support
