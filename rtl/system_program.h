// Runs a program of the system's own for its standard output, in a child
// of the library's own: the account listing asks one (account_listing.h).
// The child is set up as base/process/spawn.h's are (child_setup.h): the
// host's descriptors above 2 closed, every signal at its default and none
// blocked; always reaped, the host's SIGCHLD disposition untouched. On top of that the child gets a fixed environment
// (kSystemProgramEnvironment), /dev/null as standard input and error, and
// a time limit.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace rtl {

inline constexpr const char* kSystemProgramEnvironment[] = {"PATH=/usr/bin:/bin", "LC_ALL=C", nullptr};

// Whether `path` is evidently the system's: absolute, and every level from
// "/" down is no symbolic link, owned by root and not writable by its group
// or others; the levels above are folders and the last an executable
// regular file. Asks no user or group database (the private-group question
// uses this).
bool IsSystemProgram(const std::string& path);

// The standard output of `path` run with `argv` (argv[0] included), when
// the program is the system's (IsSystemProgram), starts, writes at most
// `max_bytes`, ends within `time_limit` and exits with status 0. nullopt
// otherwise: a program still running at the limit, or writing more, is
// killed. Its status is read with waitpid on its own pid: a host that
// ignores SIGCHLD, or reaps every child itself, gets nullopt. Never raises.
std::optional<std::string> SystemProgramOutput(const std::string& path, const std::vector<std::string>& argv,
                                               std::size_t max_bytes, std::chrono::milliseconds time_limit);

}  // namespace rtl
