#include "base/os/trusted_path.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>
#include <vector>

#include "rtl/descriptor_holder.h"
#include "rtl/env.h"
#include "rtl/exceptions.h"
#include "rtl/format.h"

namespace base {

namespace {

// Enough to search a folder the user may not read; the kernel follows no
// link at the last step.
constexpr int kLevelFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr mode_t kPrivateFolderMode = 0700;
// Primary-group accounts asked for: more than the user's own aliases.
constexpr std::size_t kPrimaryGroupAnswers = 64;

// The rule for one user, deciding the user's private group when first
// needed.
class TTrustRule {
 public:
  TTrustRule() : uid_(rtl::CurrentEnv().EffectiveUserId()) {}

  bool FolderPasses(const struct stat& info) {
    if (!S_ISDIR(info.st_mode) || !OwnerPasses(info)) return false;
    const bool sticky = (info.st_mode & S_ISVTX) != 0;
    if ((info.st_mode & S_IWOTH) != 0 && !sticky) return false;
    return (info.st_mode & S_IWGRP) == 0 || sticky || IsPrivateGroup(info.st_gid);
  }

  bool FilePasses(const struct stat& info) {
    if (!S_ISREG(info.st_mode) || !OwnerPasses(info) || (info.st_mode & S_IWOTH) != 0) return false;
    return (info.st_mode & S_IWGRP) == 0 || IsPrivateGroup(info.st_gid);
  }

  bool LinkPasses(const struct stat& info) const { return S_ISLNK(info.st_mode) && OwnerPasses(info); }

  bool DayFilePasses(const struct stat& info) const {
    return S_ISREG(info.st_mode) && info.st_uid == uid_ && info.st_nlink == 1;
  }

 private:
  bool OwnerPasses(const struct stat& info) const { return info.st_uid == uid_ || info.st_uid == 0; }

  bool IsPrivateGroup(gid_t gid) {
    if (!private_gid_) private_gid_ = FindPrivateGroup();
    return *private_gid_ && **private_gid_ == static_cast<std::uint32_t>(gid);
  }

  std::optional<std::uint32_t> FindPrivateGroup() const {
    rtl::Env& env = rtl::CurrentEnv();
    const auto user = env.UserById(uid_);
    if (!user) return std::nullopt;
    const auto group = env.GroupById(user->gid);
    if (!group) return std::nullopt;
    for (const std::string& member : group->members) {
      if (member != user->name) return std::nullopt;
    }
    const auto accounts = env.UsersWithPrimaryGroup(user->gid, kPrimaryGroupAnswers);
    if (!accounts || accounts->size() >= kPrimaryGroupAnswers) return std::nullopt;
    for (const std::uint32_t uid : *accounts) {
      if (uid != uid_) return std::nullopt;
    }
    return user->gid;
  }

  std::uint32_t uid_;
  std::optional<std::optional<std::uint32_t>> private_gid_;
};

[[noreturn]] void ThrowUnsafe(const std::string& shown) {
  throw rtl::EFOpenError(rtl::Format(kUnsafeFolderPattern, {shown}));
}

[[noreturn]] void ThrowCannotOpen(const std::string& shown, int error) {
  throw rtl::EFOpenError(rtl::Format(kCannotOpenFolderPattern, {shown, rtl::SysErrorMessage(error)}));
}

// The components of `path` put before the pending ones, in order.
void PushFront(std::deque<std::string>& pending, std::string_view path) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) names.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  pending.insert(pending.begin(), names.begin(), names.end());
}

std::string Shown(const std::vector<std::string>& where) {
  if (where.empty()) return "/";
  std::string path;
  for (const std::string& name : where) path += "/" + name;
  return path;
}

// "/" opened and checked.
int OpenRoot(TTrustRule& rule) {
  rtl::DescriptorHolder root(open("/", kLevelFlags));
  if (root.get() < 0) ThrowCannotOpen("/", errno);
  struct stat info {};
  if (fstat(root.get(), &info) != 0 || !rule.FolderPasses(info)) ThrowUnsafe("/");
  return root.release();
}

// One level below `parent`: a folder's descriptor, or the target of the
// link standing there (checked by the link rule).
struct Level {
  int fd = -1;
  std::optional<std::string> link_target;
};

Level OpenLevel(int parent, const std::string& name, bool create, const std::string& shown, TTrustRule& rule) {
  for (bool made = false;; made = true) {
    const int fd = openat(parent, name.c_str(), kLevelFlags);
    if (fd >= 0) return Level{fd, std::nullopt};
    const int error = errno;
    if (error == ENOENT && create && !made && name != "..") {
      // EEXIST: made meanwhile by someone; opened and checked as any level.
      if (mkdirat(parent, name.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) {
        throw rtl::EFOpenError(rtl::Format(kCannotCreatePattern, {shown, rtl::SysErrorMessage(errno)}));
      }
      continue;
    }
    if (error != ENOTDIR && error != ELOOP) ThrowCannotOpen(shown, error);
    // A link, or something that is no folder.
    const rtl::DescriptorHolder link(openat(parent, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (link.get() < 0 || fstat(link.get(), &info) != 0 || !rule.LinkPasses(info)) ThrowUnsafe(shown);
    char target[PATH_MAX];
    const ssize_t size = readlinkat(link.get(), "", target, sizeof target);
    if (size <= 0 || static_cast<std::size_t>(size) >= sizeof target) ThrowUnsafe(shown);
    return Level{-1, std::string(target, static_cast<std::size_t>(size))};
  }
}

// `path` made absolute against the current folder.
std::string AbsolutePath(const std::string& path) {
  if (path.empty()) ThrowUnsafe(path);
  if (path.front() == '/') return path;
  char current[PATH_MAX];
  if (getcwd(current, sizeof current) == nullptr) ThrowCannotOpen(path, errno);
  // Older C libraries mark an unreachable folder with a leading "(".
  if (current[0] != '/') ThrowUnsafe(path);
  return std::string(current) + "/" + path;
}

}  // namespace

int OpenTrustedFolder(const std::string& path, bool create) {
  TTrustRule rule;
  std::deque<std::string> pending;
  PushFront(pending, AbsolutePath(path));
  std::vector<std::string> where;  // the levels walked, for the messages
  rtl::DescriptorHolder current(OpenRoot(rule));
  int links = 0;
  while (!pending.empty()) {
    const std::string name = std::move(pending.front());
    pending.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      if (!where.empty()) where.pop_back();
    } else {
      where.push_back(name);
    }
    const std::string shown = Shown(where);
    Level level = OpenLevel(current.get(), name, create, shown, rule);
    if (level.link_target) {
      if (++links > kMaxTrustedLinks) ThrowUnsafe(shown);
      where.pop_back();
      if (level.link_target->front() == '/') {
        where.clear();
        current.reset(OpenRoot(rule));
      }
      PushFront(pending, *level.link_target);
      continue;
    }
    rtl::DescriptorHolder next(level.fd);
    struct stat info {};
    if (fstat(next.get(), &info) != 0 || !rule.FolderPasses(info)) ThrowUnsafe(shown);
    current.reset(next.release());
  }
  return current.release();
}

bool CanUseTrustedFolder(const std::string& path) {
  try {
    const rtl::DescriptorHolder folder(OpenTrustedFolder(path, true));
    return true;
  } catch (const rtl::EFOpenError&) {
    return false;
  }
}

bool IsTrustedFile(const struct stat& info) { return TTrustRule().FilePasses(info); }

bool IsOwnSingleLinkFile(const struct stat& info) { return TTrustRule().DayFilePasses(info); }

}  // namespace base
