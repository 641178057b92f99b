// A piece of a test run in a forked child as a user without privileges, so
// that file permissions bind it even when the tests run as root (as CI
// does): root reads any file whatever its mode.
#pragma once

#include <functional>

namespace testing_support {

// The user and group the child takes when the tests run as root (nobody,
// nogroup).
inline constexpr unsigned kUnprivilegedId = 65534;
// The child's own exit statuses, beside what the body answers.
inline constexpr int kChildCannotDropPrivileges = 125;
inline constexpr int kChildRaised = 126;
inline constexpr int kChildCannotPrepare = 127;

// Runs `body` in a forked child and answers its exit status: body's answer
// (0..124), kChildCannotDropPrivileges, kChildRaised when an exception left
// body, 128 + the signal that ended the child, or -1 when no child could be
// started. As root the child first takes kUnprivilegedId as its user and
// group, without supplementary groups; otherwise it keeps the caller's user.
// The child reaches only what that user may: a file it opens must lie in
// folders others can search. body reports through its answer, never through
// gtest's assertions (the child's are lost).
int RunInUnprivilegedChild(const std::function<int()>& body);

// Why RunInUnprivilegedChild cannot run its child without privileges here
// (root whose child cannot give root up), or nullptr when it can.
const char* CannotRunUnprivileged();

// The same with `uid` and `gid` for the child's user and group when the
// tests run as root (asked for the caller's own ids, the child keeps them
// as they are); `as_root_first`, when given, runs in the child before it
// gives root up (false: the child ends with kChildCannotPrepare).
int RunInChildAs(unsigned uid, unsigned gid, const std::function<int()>& body,
                 const std::function<bool()>& as_root_first = {});

}  // namespace testing_support
