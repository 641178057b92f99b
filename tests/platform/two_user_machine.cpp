/*
 * Builds a two-user machine for tests run as root. OnTwoUserMachine runs a child through
 * TextFromChild. The child gets its own mount namespace with fresh /tmp and /dev/shm, its own
 * passwd and group files bound over the system's, both users' homes and a copy of the carried
 * file, and then runs the body. AsUser runs a further child that becomes one user, with a reduced
 * environment, before its own body. The file helpers throw std::system_error on failure, while
 * machine setup returns a reason that the exit status 77 turns into a skip.
 */
#include "tests/platform/two_user_machine.h"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "tests/support/skip_reasons.h"

namespace platform {

namespace {

// The exit status of a child whose machine could not be built; OnTwoUserMachine turns it into a
// skip reason rather than a failure.
constexpr int kSkipped = 77;
// Seconds a user's process, and the whole machine, may take.
constexpr unsigned kUserSeconds = 60;
constexpr unsigned kMachineSeconds = 300;
// Lies under the fresh /tmp, so SetUpMachine makes it only after that mount.
constexpr char kMachineFolder[] = "/tmp/.machine";
constexpr char kHomesFolder[] = "/tmp/home";
constexpr char kCarriedFolder[] = "/tmp/carried";
constexpr char kGroupFile[] = "/etc/group";

// Homes lie under kHomesFolder, and group qshared lists both users so that tests can share files
// between them.
constexpr char kPasswdText[] =
    "root:x:0:0:root:/root:/bin/sh\n"
    "quser:x:61001:61001::/tmp/home/quser:/bin/sh\n"
    "qother:x:61002:61002::/tmp/home/qother:/bin/sh\n";
constexpr char kGroupText[] =
    "root:x:0:\n"
    "quser:x:61001:\n"
    "qother:x:61002:\n"
    "qshared:x:61003:quser,qother\n";

// errno is read when the exception is built, so this must be called right after the failing call.
[[noreturn]] void ThrowErrno(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

std::string Refused(const std::string& what) { return what + " refused: " + std::strerror(errno); }

// A file of `content` made on the machine and bound over `system_file`;
// "" or why not.
std::string BindOver(const char* system_file, const char* content) {
  // The last path component is kept: "/etc/passwd" gives "/tmp/.machine/passwd". system_file must
  // contain a slash.
  const std::string own = std::string(kMachineFolder) + std::strrchr(system_file, '/');
  MakeFile(own, content, kRootUser, 0644);
  // Because mounts were made private, the bind changes what system_file shows only inside this
  // namespace.
  if (mount(own.c_str(), system_file, nullptr, MS_BIND, nullptr) != 0)
    return Refused(std::string("binding ") + system_file);
  return "";
}

// The whole of the open file `from` into the new file `path`. RAISES:
// std::system_error.
void CopyInto(int from, const std::string& path) {
  // Creates the file and sets its owner and mode before it is opened for writing.
  MakeFile(path, "", kRootUser, 0644);
  const int to = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (to < 0) ThrowErrno("open " + path);
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(from, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ThrowErrno("read " + path);
    if (n == 0) break;
    // write may take fewer bytes than asked, so the loop continues until the whole chunk is out.
    for (ssize_t done = 0; done < n;) {
      const ssize_t written = write(to, buffer + done, static_cast<std::size_t>(n - done));
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) ThrowErrno("write " + path);
      done += written;
    }
  }
  if (close(to) != 0) ThrowErrno("close " + path);
}

// Mounts of this process's own, fresh /tmp and /dev/shm, the two users, the
// carried file; "" or why there is no such machine here.
std::string SetUpMachine(const std::string& carried) {
  // Opened before the fresh /tmp can hide it.
  const int carried_fd = open(carried.c_str(), O_RDONLY | O_CLOEXEC);
  if (carried_fd < 0) ThrowErrno("open " + carried);
  // A refusal here is returned as text, not thrown, so a host without namespaces skips instead of
  // failing.
  if (unshare(CLONE_NEWNS) != 0) return Refused("a mount namespace");
  // Nothing mounted here may reach the system's mounts.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return Refused("private mounts");
  for (const char* folder : {"/tmp", "/dev/shm"}) {
    // The mode 1777 makes the fresh folders world-writable and sticky, like a usual /tmp.
    if (mount("tmpfs", folder, "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) {
      return Refused(std::string("a tmpfs on ") + folder);
    }
  }
  // A name service cache would answer from the system's user file.
  for (const char* cache : {"/run/nscd", "/var/run/nscd"}) {
    // Only caches that exist are covered.
    if (access(cache, F_OK) == 0 && mount("tmpfs", cache, "tmpfs", 0, "mode=0755") != 0) {
      return Refused(std::string("a tmpfs on ") + cache);
    }
  }
  try {
    MakeFolder(kMachineFolder, kRootUser, 0755);
    for (const auto& [file, content] : {std::pair{"/etc/passwd", kPasswdText}, std::pair{kGroupFile, kGroupText}}) {
      if (std::string refused = BindOver(file, content); !refused.empty()) return refused;
    }
    MakeFolder(kHomesFolder, kRootUser, 0755);
    // A root whose user namespace does not map the users cannot hand
    // anything to them.
    MakeFolder(kUser.home, kUser, 0700);
    // The other user's home is readable by everyone, unlike the user's own home at 0700.
    MakeFolder(kOtherUser.home, kOtherUser, 0755);
    MakeFolder(kCarriedFolder, kRootUser, 0755);
    // The body finds the copy at CarriedPath(carried).
    CopyInto(carried_fd, CarriedPath(carried));
  } catch (const std::system_error& e) {
    // A throw during setup becomes a skip reason, the same as a refused mount.
    return e.what();
  }
  return "";
}

}  // namespace

MachineAnswer OnTwoUserMachine(const std::string& carried, const std::function<std::string()>& body) {
  // The first text of the answer is a skip reason. Otherwise the second text carries the body's
  // text, or how the child ended.
  if (geteuid() != 0) return {"needs root: the two-user machine", ""};
  if (const char* why = testing_support::CannotHandFilesToOthers()) return {why, ""};
  const ChildAnswer answer = TextFromChild([&carried, &body](std::string& text) {
    // The alarm limits the whole machine to kMachineSeconds. SIGALRM's default action ends the
    // child, which then ends with a status other than 0.
    alarm(kMachineSeconds);
    text = SetUpMachine(carried);
    if (!text.empty()) return kSkipped;
    text = body();
    return 0;
  });
  // Status 77 comes only from a failed SetUpMachine, whose reason is the child's text.
  if (answer.ExitedWith(kSkipped)) return {answer.text, ""};
  if (!answer.ExitedWith(0))
    return {"", "the machine's process ended with " + StatusText(answer.status) + ": " + answer.text};
  return {"", answer.text};
}

std::string CarriedPath(const std::string& carried) {
  // "/build/lib.so" gives "/tmp/carried/lib.so", and a name without a slash is used whole.
  const std::size_t slash = carried.rfind('/');
  return std::string(kCarriedFolder) + "/" + (slash == std::string::npos ? carried : carried.substr(slash + 1));
}

void SetOwnerAndMode(const std::string& path, const LocalUser& owner, mode_t mode, std::optional<gid_t> group) {
  // Owner first: a change of owner may clear the set-group-id bit.
  if (lchown(path.c_str(), owner.uid, group.value_or(owner.gid)) != 0) ThrowErrno("chown " + path);
  if (chmod(path.c_str(), mode) != 0) ThrowErrno("chmod " + path);
}

void MakeFolder(const std::string& path, const LocalUser& owner, mode_t mode, std::optional<gid_t> group) {
  // The folder is made as 0700 and then chmod sets the final mode, so the umask cannot narrow it.
  if (mkdir(path.c_str(), 0700) != 0) ThrowErrno("mkdir " + path);
  SetOwnerAndMode(path, owner, mode, group);
}

void MakeFile(const std::string& path, const std::string& content, const LocalUser& owner, mode_t mode,
              std::optional<gid_t> group) {
  {
    // The inner scope closes the file before its owner and mode change.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << content;
    // ofstream gives no errno, so any failure to open or write is reported as EIO.
    if (!file) throw std::system_error(EIO, std::generic_category(), "write " + path);
  }
  SetOwnerAndMode(path, owner, mode, group);
}

void MakeLink(const std::string& target, const std::string& path, const LocalUser& owner) {
  if (symlink(target.c_str(), path.c_str()) != 0) ThrowErrno("symlink " + path);
  if (lchown(path.c_str(), owner.uid, owner.gid) != 0) ThrowErrno("chown " + path);
}

void AddGroupEntry(const std::string& line) {
  // The machine's own copy lies bound over the system's file.
  std::ofstream file(kGroupFile, std::ios::binary | std::ios::app);
  file << line << "\n";
  if (!file) throw std::system_error(EIO, std::generic_category(), std::string("append to ") + kGroupFile);
}

void ApplyAcl(const std::string& path, mode_t mode, const std::vector<testing_support::AclGrant>& grants,
              testing_support::AclKind kind) {
  // SetAcl returns an errno value, and 0 means success.
  if (const int error = testing_support::SetAcl(path, mode, grants, kind); error != 0) {
    throw std::system_error(error, std::generic_category(), "ACL of " + path);
  }
}

ChildAnswer AsUser(const LocalUser& user, const std::string& home, mode_t mask,
                   const std::function<std::string()>& body) {
  return TextFromChild([&](std::string& text) {
    alarm(kUserSeconds);
    // The groups and gid must be set before the uid: once setresuid drops root, the process can no
    // longer change them.
    if (initgroups(user.name, user.gid) != 0 || setresgid(user.gid, user.gid, user.gid) != 0 ||
        setresuid(user.uid, user.uid, user.uid) != 0) {
      text = Refused(std::string("becoming ") + user.name);
      return 1;
    }
    setenv("HOME", home.c_str(), 1);
    setenv("USER", user.name, 1);
    setenv("LOGNAME", user.name, 1);
    // The temporary-folder and config variables are cleared, so the body sees none left over from
    // root.
    for (const char* name : {"TMPDIR", "TMP", "TEMP", "USERNAME", "XDG_CONFIG_HOME"}) unsetenv(name);
    // The mask applies to every file the body creates.
    umask(mask);
    // The body starts in / instead of the working folder inherited from the root process.
    if (chdir("/") != 0) ThrowErrno("chdir /");
    text = body();
    return 0;
  });
}

}  // namespace platform
