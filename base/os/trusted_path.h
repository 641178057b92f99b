// Who may have written the folders and files the log writes into or reads
// its switch from: the one rule, and the walk that applies it to every
// folder of a path by descriptor.
//
// "The user" is the effective user (rtl::CurrentEnv().EffectiveUserId()).
// The user's private group is the user's primary group (user database)
// when its member list names nobody but the user and no other account has
// it as its primary group; it is looked up through the Env seam at most
// once per walk or check, and only when a group-writable folder or file
// makes it matter (nothing is kept between calls).
//
// - A folder passes when it is owned by the user or by root, is not
//   writable by others unless it has the sticky bit, and is not writable by
//   its group unless it has the sticky bit or the group is the user's
//   private group.
// - A file (the switch file) passes when it is a regular file owned by the
//   user or by root, not writable by others, and not writable by its group
//   unless the group is the user's private group.
// - A symbolic link met on the way passes when it is owned by the user or
//   by root; the walk then goes on with its target.
// - A day file (and the memory file) is written only when it is a regular
//   file owned by the user itself with exactly one link.
#pragma once

#include <sys/stat.h>

#include <string>

namespace base {

inline constexpr char kUnsafeFolderPattern[] = "Unsafe log folder %s";
inline constexpr char kCannotCreatePattern[] = "Cannot create %s: %s";
inline constexpr char kCannotOpenFolderPattern[] = "Cannot open folder %s: %s";
// The most symbolic links one walk follows (the kernel's own limit).
inline constexpr int kMaxTrustedLinks = 40;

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
// RAISES: rtl::EFOpenError "Unsafe log folder ..." naming the first level
// that fails a rule (or is no folder, or one link too many), "Cannot create
// ..." when a level cannot be made, "Cannot open folder ..." when one is
// missing (without `create`) or cannot be opened.
int OpenTrustedFolder(const std::string& path, bool create);

// Whether OpenTrustedFolder(path, true) succeeds (the folder is made where
// missing); its descriptor is closed again.
bool CanUseTrustedFolder(const std::string& path);

// The file rule for `info` (fstat of the switch file).
bool IsTrustedFile(const struct stat& info);

// The day file rule for `info` (fstat of an open day or memory file).
bool IsOwnSingleLinkFile(const struct stat& info);

}  // namespace base
