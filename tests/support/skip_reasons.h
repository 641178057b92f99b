// Why a test is skipped where it cannot run, one phrase per kind: a run as
// an ordinary user then names a few groups of skipped tests, each with the
// reason once.
#pragma once

#include <unistd.h>

namespace testing_support {

// Hands files or folders to other users or groups, which only root may.
inline constexpr char kNeedsRootForOtherOwners[] = "needs root: files and folders of other users";
// Runs part of the test as another user.
inline constexpr char kNeedsRootToBecomeAnotherUser[] = "needs root: runs as another user";
// Root, yet the owner cannot be changed (a user namespace that maps no
// other user).
inline constexpr char kCannotChangeOwnersHere[] = "cannot hand files to another user here";

// Why a change of owner was refused: not root, or root where owners
// cannot change.
inline const char* OwnerChangeRefused() { return geteuid() == 0 ? kCannotChangeOwnersHere : kNeedsRootForOtherOwners; }

}  // namespace testing_support
