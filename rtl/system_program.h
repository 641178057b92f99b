// Runs a program of the system's own for its standard output, in a child
// of the library's own: the account listing asks one (account_listing.h).
// The child is started as every child of the library (child_process.h):
// none of the host's descriptors above 2, every signal at its default and
// none blocked, unseen by the host's SIGCHLD handling, always reaped. On top
// of that it gets a fixed environment (kSystemProgramEnvironment),
// /dev/null as standard input and error, and a deadline for all of it.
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

// How a run of a system program ended.
enum class ProgramOutcome {
  kAnswered,     // it ran to its end with status 0: `text` is its output
  kCannotStart,  // no child was started: not the system's program, or no
                 // process (or exec) could be had
  kNoAnswer,     // it started, and did not answer in time, wrote too much,
                 // failed or was killed: no output to trust
};

struct ProgramOutput {
  ProgramOutcome outcome = ProgramOutcome::kCannotStart;
  std::string text;  // the output when kAnswered, else empty
};

// The standard output of `path` run with `argv` (argv[0] included), when
// the program is the system's (IsSystemProgram), starts, writes at most
// `max_bytes`, ends by `deadline` and exits with status 0. A program still
// running at the deadline, or writing more, is killed and reaped. Its end,
// not the end of its output, is waited for: a program that leaves a
// background child holding the output answers when it ends. Never raises.
ProgramOutput SystemProgramOutput(const std::string& path, const std::vector<std::string>& argv, std::size_t max_bytes,
                                  std::chrono::steady_clock::time_point deadline);

}  // namespace rtl
