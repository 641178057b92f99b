// Who may have written the folders and files the log writes into or reads
// its switch from: the one rule, and the walk that applies it to every
// folder of a path by descriptor.
//
// "The user" is the effective user (rtl::CurrentEnv().EffectiveUserId()):
// the folders the library makes are the effective user's. The folder
// service (folders_linux.h) tries, in order: $HOME (when HOME is empty,
// the temporary-files folder: TEMP, TMP, TMPDIR, else "/tmp/"), whoever
// owns it; the effective user's home in the user database; "/tmp/". The
// rule below decides each.
//
// The user's private group is the user's primary group (user database)
// when there is positive evidence that nobody else is in it: the account
// listing (Env::UsersWithPrimaryGroup) finds the user with it and no other
// account, and its entries in the group database (Env::GroupsWithId) all
// carry one name and name nobody but the user as a member. A directory
// service that lists no accounts shows no evidence, so it has no private
// groups. It is looked up through the Env seam only when a level writable
// through the user's primary group makes it matter, and then at most once
// per library start (ForgetPrivateGroupAnswer) and once per local calendar
// date (rtl::CurrentEnv().LocalNowParts()): the answer is kept for the
// effective user and that group with the date it was worked out on, and
// every check in between takes it. Both listings of one answer share one
// deadline, rtl::kListingTimeLimit from the start of the working out; a
// listing that does not answer in time is no evidence. Concurrent checks
// ask once: one thread works the answer out under a lock of its own, the
// others wait for it and take its answer. Under the loader's lock
// (rtl/loader_lock.h), where the databases cannot be asked, a check takes
// the kept answer whatever its date, and with none kept (or one for
// another user or group) the group is not private; it never waits for a
// working out there. The kept answer has its own lock.
//
// A level's group class (the mode's group bits; with an access ACL, its
// mask) may grant write. Its access ACL is then read: without one (or on a
// file system without ACLs) its group must be the user's private group;
// with one, each entry of the group class whose permissions under the mask
// grant write must be the user itself (a named user), the user's private
// group (a named group) or, for the owning group, a group that is the
// user's private group. An ACL that cannot be read fails the rule. An ACL
// that grants the group class no write changes nothing.
//
// - A folder passes when it is owned by the user or by root and is not
//   writable by others nor through its group class, unless it has the
//   sticky bit.
// - A file (the switch file) passes when it is a regular file owned by the
//   user or by root, not writable by others nor through its group class.
// - A symbolic link met on the way passes when it is owned by the user or
//   by root; the walk then goes on with its target.
// - A day file (and the memory file) is written only when it is a regular
//   file owned by the user itself with exactly one link.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

#include "rtl/exceptions.h"

namespace base {

inline constexpr char kUnsafeFolderPattern[] = "Unsafe log folder %s";
inline constexpr char kUnsafeLevelPattern[] = "Unsafe log folder %s: %s";
inline constexpr char kCannotCreatePattern[] = "Cannot create %s: %s";
inline constexpr char kCannotOpenFolderPattern[] = "Cannot open folder %s: %s";
// The most symbolic links one walk follows (the kernel's own limit).
inline constexpr int kMaxTrustedLinks = 40;

// The rules a level fails, as EUntrustedLevel names them; users and groups
// by their names in the database, by number when they have none.
inline constexpr char kOwnedByPattern[] = "owned by user %s";
inline constexpr char kWritableByOthers[] = "writable by others";
inline constexpr char kWritableByGroupPattern[] = "writable by group %s";
inline constexpr char kAclUserPattern[] = "writable through an ACL by user %s";
inline constexpr char kAclGroupPattern[] = "writable through an ACL by group %s";
inline constexpr char kAclUnreadable[] = "ACL unreadable";
inline constexpr char kNotAFolder[] = "not a folder";
inline constexpr char kLinkOwnedByPattern[] = "link owned by user %s";
inline constexpr char kLinkUnreadable[] = "link unreadable";
inline constexpr char kTooManyLinks[] = "too many links";
inline constexpr char kUnreachable[] = "not reachable from /";

// The first level of a walk that fails the rule: the level's path as
// walked, and the rule it fails. Its message is "Unsafe log folder
// <level>: <rule>".
class EUntrustedLevel : public rtl::EFOpenError {
 public:
  EUntrustedLevel(std::string level, std::string rule);

  const std::string& Level() const noexcept { return level_; }
  const std::string& Rule() const noexcept { return rule_; }

 private:
  std::string level_;
  std::string rule_;
};

// A descriptor of the folder `path` (O_PATH, close-on-exec; the caller
// closes it), for opening, creating and renaming its entries relative to
// it. The walk starts at "/" (a relative `path` at the current folder's
// absolute path) and opens one level at a time without letting the kernel
// follow a link, checking each level on its descriptor by the folder rule,
// "/" included. "." is skipped; ".." opens the parent, checked as any
// level. A symbolic link is read by hand, checked by the link rule, and the
// walk goes on with its target (absolute: from "/"; relative: from the
// folder holding it), at most kMaxTrustedLinks of them. With `create` a
// missing level is made (mode 0700, less the umask) and then opened and
// checked as any other. No folder's mode or owner is changed.
// RAISES: EUntrustedLevel naming the first level that fails a rule (or is
// no folder, or one link too many); rtl::EFOpenError "Cannot create ..."
// when a level cannot be made, "Cannot open folder ..." when one is missing
// (without `create`) or cannot be opened.
int OpenTrustedFolder(const std::string& path, bool create);

// Whether OpenTrustedFolder(path, true) succeeds (the folder is made where
// missing); its descriptor is closed again. `refused` answers the level
// that failed the rule, when one did.
bool CanUseTrustedFolder(const std::string& path, std::optional<EUntrustedLevel>& refused);

// The file rule for the open switch file `fd` and its fstat `info`.
bool IsTrustedFile(int fd, const struct stat& info);

// The day file rule for `info` (fstat of an open day or memory file).
bool IsOwnSingleLinkFile(const struct stat& info);

// Forgets the kept private-group answer, so that the next check that needs
// it asks the databases again: a start step of the library (and tests).
// Takes the kept answer's lock only, never waiting for a working out.
void ForgetPrivateGroupAnswer() noexcept;

}  // namespace base
