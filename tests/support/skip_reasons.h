// Why a test is skipped where it cannot run, one phrase per kind: a run as
// an ordinary user then names a few groups of skipped tests, each with the
// reason once.
#pragma once

namespace testing_support {

// Hands files or folders to other users or groups, which only root may.
inline constexpr char kNeedsRootForOtherOwners[] = "needs root: files and folders of other users";
// Runs part of the test as another user.
inline constexpr char kNeedsRootToBecomeAnotherUser[] = "needs root: runs as another user";
// Root, yet the owner cannot be changed (a user namespace that maps no
// other user).
inline constexpr char kCannotChangeOwnersHere[] = "cannot hand files to another user here";
// The folders down to the temporary folder fail the log's folder rule, so
// the library keeps its log off (in a user namespace "/" is nobody's).
inline constexpr char kNoLogHere[] = "the library can make no log here: the temporary folder fails the folder rule";
// "/" is not root's (in a user namespace it is nobody's), so no program
// counts as the system's and none is run as one.
inline constexpr char kNoSystemProgramHere[] = "no program counts as the system's here: \"/\" is not root's";

// The users and groups the tests hand files to, name in ACLs or become:
// nobody and nogroup, and 61001..61003.
inline constexpr unsigned kTestUserIds[] = {65534, 61001, 61002, 61003};

// Why this process cannot hand files to the test users and groups
// (kNeedsRootForOtherOwners, kCannotChangeOwnersHere), or nullptr when it
// can. Probed once, by handing a file of its own to each of them.
const char* CannotHandFilesToOthers();

// Why this process cannot run part of a test as one of the test users
// (kNeedsRootToBecomeAnotherUser, kCannotChangeOwnersHere), or nullptr when
// it can. Probed once, by a forked child per user that takes it.
const char* CannotBecomeAnotherUser();

// Why this process cannot name the test users and groups in an ACL
// (kCannotChangeOwnersHere: its user namespace does not map them), or
// nullptr when it can; any user may grant others on its own files. Probed
// once, by an ACL naming each of them on a file of its own.
const char* CannotNameOthersInAcls();

// Why the library cannot make a log in a home below the temporary folder,
// as every log test has it (kNoLogHere), or nullptr when it can. Probed
// once, by the library's own folder rule on a fresh temporary folder's log
// folder, as the real effective user whatever Env the calling test holds.
const char* CannotMakeALogHere();

}  // namespace testing_support
