#include "tests/support/skip_reasons.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "base/log/daily_file_cache.h"
#include "base/os/trusted_path.h"
#include "rtl/env.h"

#include "tests/support/posix_acl.h"
#include "tests/support/temp_folder.h"
#include "tests/support/unprivileged_child.h"

namespace testing_support {

namespace {

// A file of this process's own in a fresh temporary folder, for `try_on`;
// nullptr (the tests then say why) when none can be made.
template <class TryOn>
const char* ProbeOnAFile(TryOn try_on) {
  try {
    const ScopedTempDir dir;
    const std::string probe = dir.File("probe");
    WriteWholeFile(probe, "");
    return try_on(probe);
  } catch (...) {
    return nullptr;
  }
}

const char* ProbeHandingFiles() {
  return ProbeOnAFile([](const std::string& probe) -> const char* {
    for (const unsigned id : kTestUserIds) {
      if (chown(probe.c_str(), id, id) != 0) {
        return geteuid() == 0 ? kCannotChangeOwnersHere : kNeedsRootForOtherOwners;
      }
    }
    return nullptr;
  });
}

const char* ProbeBecoming() {
  if (geteuid() != 0) return kNeedsRootToBecomeAnotherUser;
  for (const unsigned id : kTestUserIds) {
    if (RunInChildAs(id, id, [] { return 0; }) != 0) return kCannotChangeOwnersHere;
  }
  return nullptr;
}

const char* ProbeNamingInAcls() {
  return ProbeOnAFile([](const std::string& probe) -> const char* {
    for (const unsigned id : kTestUserIds) {
      // The kernel refuses an id its user namespace does not map as invalid;
      // any other refusal (no ACLs on this file system) is the tests' to show.
      if (SetAcl(probe, 0600, {{kAclUser, id, kAclRead}, {kAclGroup, id, kAclRead}}) == EINVAL) {
        return kCannotChangeOwnersHere;
      }
    }
    return nullptr;
  });
}

const char* ProbeMakingALog() {
  try {
    // No Env installed: the rule asks the real one who the user is.
    const rtl::ScopedEnvForTesting real_env(nullptr);
    const ScopedTempDir home;
    std::optional<base::EUntrustedLevel> refused;
    return base::CanUseTrustedFolder(home.File(".dovra/protection/log"), refused) ? nullptr : kNoLogHere;
  } catch (...) {
    return nullptr;
  }
}

const char* ProbeMakingASharedLog() {
  try {
    const rtl::ScopedEnvForTesting real_env(nullptr);
    const std::string root = base::kSharedLogRoot;
    close(base::OpenTrustedFolder(root.substr(0, root.rfind('/') + 1), false));
    return nullptr;
  } catch (const base::EUntrustedLevel&) {
    return kNoSharedLogHere;
  } catch (...) {
    return nullptr;
  }
}

const char* ProbeSystemPrograms() {
  for (const char* level : {"/", "/usr", "/usr/bin"}) {
    struct stat info {};
    if (lstat(level, &info) != 0 || info.st_uid != 0 || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
      return kSystemNotRootsHere;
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

const char* CannotMakeALogHere() {
  static const char* const reason = ProbeMakingALog();
  return reason;
}

const char* CannotMakeASharedLogHere() {
  static const char* const reason = ProbeMakingASharedLog();
  return reason;
}

const char* CannotTrustTheSystemsPrograms() {
  static const char* const reason = ProbeSystemPrograms();
  return reason;
}

}  // namespace testing_support
