#include "tests/support/unprivileged_child.h"

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "tests/support/skip_reasons.h"

namespace testing_support {

namespace {

bool DropPrivileges(uid_t uid, gid_t gid) {
  // Asked to stay who it is: nothing to give up (in a user namespace the
  // group calls are refused even to root).
  if (geteuid() != 0 || (uid == geteuid() && gid == getegid())) return true;
  // Groups first: without root the group calls are refused.
  return setgroups(0, nullptr) == 0 && setresgid(gid, gid, gid) == 0 && setresuid(uid, uid, uid) == 0 &&
         geteuid() == uid;
}

}  // namespace

int RunInUnprivilegedChild(const std::function<int()>& body) {
  return RunInChildAs(kUnprivilegedId, kUnprivilegedId, body);
}

const char* CannotRunUnprivileged() { return geteuid() == 0 ? CannotBecomeAnotherUser() : nullptr; }

int RunInChildAs(unsigned uid, unsigned gid, const std::function<int()>& body,
                 const std::function<bool()>& as_root_first) {
  const pid_t child = fork();
  if (child == -1) return -1;
  if (child == 0) {
    if (as_root_first) {
      bool prepared = false;
      try {
        prepared = as_root_first();
      } catch (...) {
      }
      if (!prepared) _exit(kChildCannotPrepare);
    }
    if (!DropPrivileges(uid, gid)) _exit(kChildCannotDropPrivileges);
    int answer = kChildRaised;
    try {
      answer = body();
    } catch (...) {
    }
    _exit(answer);
  }
  int status = 0;
  pid_t waited = 0;
  do {
    waited = waitpid(child, &status, 0);
  } while (waited == -1 && errno == EINTR);
  if (waited != child) return -1;
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

}  // namespace testing_support
