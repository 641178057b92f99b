#include "base/os/trusted_path.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/os/access_acl.h"
#include "rtl/account_listing.h"
#include "rtl/date_time.h"
#include "rtl/descriptor_holder.h"
#include "rtl/env.h"
#include "rtl/exceptions.h"
#include "rtl/format.h"
#include "rtl/link_target.h"
#include "rtl/loader_lock.h"
#include "rtl/standard_descriptors.h"
#include "rtl/thread_annotations.h"

namespace base {

namespace {

// Enough to search a folder the user may not read; the kernel follows no
// link at the last step.
constexpr int kLevelFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr mode_t kPrivateFolderMode = 0700;
// Primary-group accounts asked for: more than the user's own aliases.
constexpr std::size_t kPrimaryGroupAnswers = 64;
// Group entries of the primary group asked for: more than one name
// service listing the same group.
constexpr std::size_t kGroupEntryAnswers = 8;

using Fault = std::optional<std::string>;

// The private-group answer of this start (or this day): the listings are
// asked once per library start and once per local calendar date, never on
// every log line's way (a refused day file is retried on each line).
struct KeptPrivateGroup {
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  int date = 0;  // the local date it was worked out on, as LocalDate
  bool is_private = false;
};
// Held only to read or replace the answer: a check under the loader's lock
// takes it, and must not wait for a working out.
constinit rtl::Mutex g_kept_private_group_mu;
constinit std::optional<KeptPrivateGroup> g_kept_private_group GUARDED_BY(g_kept_private_group_mu);
// Held while one thread works the answer out: concurrent checks wait for
// it and take its answer instead of asking again.
constinit rtl::Mutex g_private_group_work_mu ACQUIRED_BEFORE(g_kept_private_group_mu);

// Today's local date as yyyymmdd.
int LocalDate() {
  const rtl::DateTimeParts now = rtl::CurrentEnv().LocalNowParts();
  return (now.year * 100 + now.month) * 100 + now.day;
}

// The kept answer for `uid` and `gid`, worked out on `date` (any date when
// nullopt); nullopt when none is kept for them.
std::optional<bool> KeptPrivateGroupAnswer(std::uint32_t uid, std::uint32_t gid, std::optional<int> date)
    EXCLUDES(g_kept_private_group_mu) {
  rtl::MutexLock lock(g_kept_private_group_mu);
  if (!g_kept_private_group || g_kept_private_group->uid != uid || g_kept_private_group->gid != gid) {
    return std::nullopt;
  }
  if (date && g_kept_private_group->date != *date) return std::nullopt;
  return g_kept_private_group->is_private;
}

// The answer kept for `uid` on `date`, whatever its group; nullopt when
// none is.
std::optional<KeptPrivateGroup> KeptPrivateGroupOf(std::uint32_t uid, int date) EXCLUDES(g_kept_private_group_mu) {
  rtl::MutexLock lock(g_kept_private_group_mu);
  if (!g_kept_private_group || g_kept_private_group->uid != uid || g_kept_private_group->date != date) {
    return std::nullopt;
  }
  return g_kept_private_group;
}

void KeepPrivateGroupAnswer(const KeptPrivateGroup& answer) EXCLUDES(g_kept_private_group_mu) {
  rtl::MutexLock lock(g_kept_private_group_mu);
  g_kept_private_group = answer;
}

// Positive evidence only: what cannot be listed (in time), or lists nobody,
// is no private group. Both listings share `deadline`.
bool PrimaryGroupIsPrivate(std::uint32_t uid, const rtl::UserRecord& user,
                           std::chrono::steady_clock::time_point deadline) REQUIRES(g_private_group_work_mu) {
  rtl::Env& env = rtl::CurrentEnv();
  const auto accounts = env.UsersWithPrimaryGroup(user.gid, uid, kPrimaryGroupAnswers, deadline);
  if (!accounts || accounts->size() >= kPrimaryGroupAnswers) return false;
  if (std::find(accounts->begin(), accounts->end(), uid) == accounts->end()) return false;
  for (const std::uint32_t account : *accounts) {
    if (account != uid) return false;
  }
  const auto entries = env.GroupsWithId(user.gid, kGroupEntryAnswers, deadline);
  if (!entries || entries->empty() || entries->size() >= kGroupEntryAnswers) return false;
  for (const rtl::GroupRecord& entry : *entries) {
    if (entry.name != entries->front().name) return false;
    for (const std::string& member : entry.members) {
      if (member != user.name) return false;
    }
  }
  return true;
}

// Whether the primary group of `user` (the account of `uid`) is private:
// the kept answer of today, else worked out by one thread at a time.
bool PrivateGroupAnswer(std::uint32_t uid, const rtl::UserRecord& user) EXCLUDES(g_private_group_work_mu) {
  const int today = LocalDate();
  if (const std::optional<bool> kept = KeptPrivateGroupAnswer(uid, user.gid, today)) return *kept;
  rtl::MutexLock work(g_private_group_work_mu);
  // Worked out by another thread while this one waited.
  if (const std::optional<bool> kept = KeptPrivateGroupAnswer(uid, user.gid, today)) return *kept;
  const bool is_private = PrimaryGroupIsPrivate(uid, user, std::chrono::steady_clock::now() + rtl::kListingTimeLimit);
  KeepPrivateGroupAnswer(KeptPrivateGroup{uid, user.gid, today, is_private});
  return is_private;
}

// The rule for one user, deciding the user's private group when first
// needed.
class TTrustRule {
 public:
  TTrustRule() : uid_(rtl::CurrentEnv().EffectiveUserId()) {}

  // The rule the folder `fd` with `info` fails; nullopt when it passes.
  Fault FolderFault(int fd, const struct stat& info) {
    if (!S_ISDIR(info.st_mode)) return kNotAFolder;
    if (!OwnerPasses(info)) return rtl::Format(kOwnedByPattern, {UserName(info.st_uid)});
    if ((info.st_mode & S_ISVTX) != 0) return std::nullopt;
    if ((info.st_mode & S_IWOTH) != 0) return kWritableByOthers;
    return GroupClassFault(fd, info);
  }

  bool FilePasses(int fd, const struct stat& info) {
    if (!S_ISREG(info.st_mode) || !OwnerPasses(info) || (info.st_mode & S_IWOTH) != 0) return false;
    return !GroupClassFault(fd, info);
  }

  // The rule the link with `info` fails; nullopt when it passes.
  Fault LinkFault(const struct stat& info) const {
    if (!S_ISLNK(info.st_mode)) return kNotAFolder;
    if (!OwnerPasses(info)) return rtl::Format(kLinkOwnedByPattern, {UserName(info.st_uid)});
    return std::nullopt;
  }

  bool DayFilePasses(const struct stat& info) const {
    return S_ISREG(info.st_mode) && info.st_uid == uid_ && info.st_nlink == 1;
  }

 private:
  bool OwnerPasses(const struct stat& info) const { return info.st_uid == uid_ || info.st_uid == 0; }

  // Who besides the owner may write `fd` through its group class.
  Fault GroupClassFault(int fd, const struct stat& info) {
    if ((info.st_mode & S_IWGRP) == 0) return std::nullopt;
    const TAccessAcl acl = ReadAccessAcl(fd, S_ISDIR(info.st_mode));
    if (acl.state == TAclState::kUnreadable) return kAclUnreadable;
    if (acl.state == TAclState::kNone) return OwningGroupFault(info.st_gid);
    std::uint16_t mask = 07;
    for (const TAclEntry& entry : acl.entries) {
      if (entry.tag == atMask) mask = entry.perm;
    }
    for (const TAclEntry& entry : acl.entries) {
      if ((entry.perm & mask & kAclWriteBit) == 0) continue;
      if (entry.tag == atUser && entry.id != uid_) return rtl::Format(kAclUserPattern, {UserName(entry.id)});
      if (entry.tag == atGroup && !IsPrivateGroup(entry.id)) {
        return rtl::Format(kAclGroupPattern, {GroupName(entry.id)});
      }
      if (entry.tag == atGroupObj) {
        if (Fault fault = OwningGroupFault(info.st_gid)) return fault;
      }
    }
    return std::nullopt;
  }

  Fault OwningGroupFault(gid_t gid) {
    if (IsPrivateGroup(static_cast<std::uint32_t>(gid))) return std::nullopt;
    return rtl::Format(kWritableByGroupPattern, {GroupName(static_cast<std::uint32_t>(gid))});
  }

  const std::optional<rtl::UserRecord>& User() {
    if (!user_) user_ = rtl::CurrentEnv().UserById(uid_);
    return *user_;
  }

  bool IsPrivateGroup(std::uint32_t gid) {
    // The databases are not asked there: the kept answer, whatever its date.
    if (rtl::UnderLoaderLock()) return KeptPrivateGroupAnswer(uid_, gid, std::nullopt).value_or(false);
    // Today's answer names the user's primary group of the day too: a check
    // that has it asks not even for the user's account.
    if (const std::optional<KeptPrivateGroup> kept = KeptPrivateGroupOf(uid_, LocalDate())) {
      return kept->gid == gid && kept->is_private;
    }
    const std::optional<rtl::UserRecord>& user = User();
    if (!user || user->gid != gid) return false;
    if (!primary_group_private_) primary_group_private_ = PrivateGroupAnswer(uid_, *user);
    return *primary_group_private_;
  }

  static std::string UserName(std::uint32_t uid) {
    const auto user = rtl::CurrentEnv().UserById(uid);
    return user && !user->name.empty() ? user->name : std::to_string(uid);
  }

  static std::string GroupName(std::uint32_t gid) {
    const auto group = rtl::CurrentEnv().GroupById(gid);
    return group && !group->name.empty() ? group->name : std::to_string(gid);
  }

  std::uint32_t uid_;
  std::optional<std::optional<rtl::UserRecord>> user_;
  std::optional<bool> primary_group_private_;
};

[[noreturn]] void ThrowUnsafe(const std::string& shown, const std::string& rule) { throw EUntrustedLevel(shown, rule); }

[[noreturn]] void ThrowCannotOpen(const std::string& shown, int error) {
  throw rtl::EFOpenError(rtl::Format(kCannotOpenFolderPattern, {shown, rtl::SysErrorMessage(error)}));
}

// The folder `fd` (walked as `shown`) checked by the folder rule.
void CheckFolder(int fd, const std::string& shown, TTrustRule& rule) {
  struct stat info {};
  if (fstat(fd, &info) != 0) ThrowCannotOpen(shown, errno);
  if (Fault fault = rule.FolderFault(fd, info)) ThrowUnsafe(shown, *fault);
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
  rtl::DescriptorHolder root(rtl::AboveStandardDescriptors(open("/", kLevelFlags)));
  if (root.get() < 0) ThrowCannotOpen("/", errno);
  CheckFolder(root.get(), "/", rule);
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
    const int fd = rtl::AboveStandardDescriptors(openat(parent, name.c_str(), kLevelFlags));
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
    const rtl::DescriptorHolder link(
        rtl::AboveStandardDescriptors(openat(parent, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC)));
    if (link.get() < 0) ThrowCannotOpen(shown, errno);
    struct stat info {};
    if (fstat(link.get(), &info) != 0) ThrowCannotOpen(shown, errno);
    if (Fault fault = rule.LinkFault(info)) ThrowUnsafe(shown, *fault);
    std::string target = rtl::LinkTargetAt(link.get(), "");
    if (target.empty()) ThrowUnsafe(shown, kLinkUnreadable);
    return Level{-1, std::move(target)};
  }
}

// `path` made absolute against the current folder.
std::string AbsolutePath(const std::string& path) {
  if (path.empty()) ThrowUnsafe(path, kNotAFolder);
  if (path.front() == '/') return path;
  std::string current(PATH_MAX, '\0');
  if (getcwd(current.data(), current.size()) == nullptr) ThrowCannotOpen(path, errno);
  current.resize(current.find('\0'));
  // Older C libraries mark an unreachable folder with a leading "(".
  if (current.empty() || current.front() != '/') ThrowUnsafe(path, kUnreachable);
  return current + "/" + path;
}

}  // namespace

EUntrustedLevel::EUntrustedLevel(std::string level, std::string rule)
    : rtl::EFOpenError(rtl::Format(kUnsafeLevelPattern, {level, rule})),
      level_(std::move(level)),
      rule_(std::move(rule)) {}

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
      if (++links > kMaxTrustedLinks) ThrowUnsafe(shown, kTooManyLinks);
      where.pop_back();
      if (level.link_target->front() == '/') {
        where.clear();
        current.reset(OpenRoot(rule));
      }
      PushFront(pending, *level.link_target);
      continue;
    }
    rtl::DescriptorHolder next(level.fd);
    CheckFolder(next.get(), shown, rule);
    current.reset(next.release());
  }
  return current.release();
}

bool CanUseTrustedFolder(const std::string& path, std::optional<EUntrustedLevel>& refused) {
  refused.reset();
  try {
    const rtl::DescriptorHolder folder(OpenTrustedFolder(path, true));
    return true;
  } catch (const EUntrustedLevel& e) {
    refused.emplace(e);
    return false;
  } catch (const rtl::EFOpenError&) {
    return false;
  }
}

bool IsTrustedFile(int fd, const struct stat& info) { return TTrustRule().FilePasses(fd, info); }

bool IsOwnSingleLinkFile(const struct stat& info) { return TTrustRule().DayFilePasses(info); }

void ForgetPrivateGroupAnswer() noexcept {
  rtl::MutexLock lock(g_kept_private_group_mu);
  g_kept_private_group.reset();
}

}  // namespace base
