// Starting programs: RunProgram finds the program on PATH and starts it
// with an argument vector, never through a shell; it answers the exit code
// or why the program did not start. The lower-level starters here are shared
// with the shell helpers of shell_queries.
//
// Children are started as rtl/child_process.h says: they never inherit the
// host's descriptors above 2, start with an empty signal mask and every
// signal at its default, are unseen by the host's SIGCHLD handling and are
// always reaped: RunProgram without poWaitOnExit starts the program as a
// grandchild that init adopts, so the long-lived host never collects
// zombies.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "rtl/child_process.h"
#include "rtl/exceptions.h"

namespace base {

// Keeps the name the system gives it, not the k prefix.
inline constexpr char serrnosuchprogram[] = "Executable not found: \"%s\"";
// Used when PATH is unset, as execvp does.
inline constexpr char kDefaultSearchPath[] = "/bin:/usr/bin";
inline constexpr char kKilledBySignalMessage[] = "Program \"%s\" terminated by signal %d";

// Start options of the process runner.
enum TProcessOption : std::uint32_t {
  poWaitOnExit = 1u << 0,  // RunProgram waits and answers the exit code
};
using TProcessOptions = std::uint32_t;

// The message of the last failure of RunProgram on any thread; emptied at
// the start of every RunProgram. Guarded by its own lock.
std::u16string LastRunError();

// Unload: frees the kept error text.
void SpawnFinish();

// RunProgram's answer: the exit code of a program that ran to its end (or 0
// for one started without poWaitOnExit); -2 when the program cannot be
// found ("Executable not found: "name""); -1 for any other failure, a
// program killed by a signal included. The message of a failure is in
// LastRunError. Never raises for a failed start.
//
// `command_or_program` is the program itself when it holds no blank or
// `params` is given (the parameters, each one argument); otherwise it is a
// command line split at blanks, where double quotes group.
std::int32_t RunProgram(const std::string& command_or_program, TProcessOptions options,
                        const std::vector<std::string>* params);
// `param` as the only parameter.
std::int32_t RunProgram(const std::string& program, TProcessOptions options, const std::string& param);
std::int32_t RunProgram(const std::string& program, const std::string& param);

// A command line split at blanks; double quotes group and are dropped.
std::vector<std::string> SplitCommandLine(const std::string& command_line);

// The path of `program`: a name holding "/" is taken as it is, any other is
// looked for in each folder of PATH (read through the Env). Only an
// executable regular file counts. Empty when none is found.
std::string FindExecutable(const std::string& program);

// A started child; `output_fd` is the non-blocking read end of its standard
// output when that was asked for (close-on-exec, above 2), else -1. When
// the holder goes the output is closed first, then a child still running is
// killed (with its process group, if it leads one) and reaped.
struct TSpawnedChild {
  rtl::ChildProcess process;
  int output_fd = -1;

  TSpawnedChild() = default;
  ~TSpawnedChild();
  TSpawnedChild(TSpawnedChild&& other) noexcept;
  TSpawnedChild& operator=(TSpawnedChild&&) = delete;
  TSpawnedChild(const TSpawnedChild&) = delete;
  TSpawnedChild& operator=(const TSpawnedChild&) = delete;
};

// Starts `path` with `argv` (argv[0] included) and the process environment,
// as the header comment says, keeping the host's standard descriptors; with
// `capture_output` its standard output is a pipe; with `own_process_group`
// the child leads a new process group (its pid is the group's id), so that
// it can be stopped with its children.
// RAISES: rtl::EOSError with the C library's message when the start fails
// (exec included).
TSpawnedChild SpawnProgram(const std::string& path, const std::vector<std::string>& argv, bool capture_output,
                           bool own_process_group = false);

// The C library's message for an errno value.
std::string OSErrorText(int error);

}  // namespace base
