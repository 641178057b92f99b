// The one way the library starts a program, and waits for it, from inside
// a large many-threaded host.
//
// No program is ever the host's child. The library clones a supervisor
// that shares the host's memory (CLONE_VM, no fork: the start costs the
// same whatever the host's size and runs none of its fork handlers) with
// no exit signal, and never execs, so it stays invisible to the host's
// SIGCHLD handling: no SIGCHLD, not seen by a waitpid(-1, ...) without
// __WALL, never reaped by SIG_IGN or SA_NOCLDWAIT. The supervisor keeps
// every signal blocked, sets every handler back to the default, and clones
// the program (CLONE_VM | CLONE_VFORK, as posix_spawn does), which takes
// its standard descriptors, closes all others above 2, unblocks every
// signal and execs. The program's exit signal (SIGCHLD, given by the
// kernel at exec) goes to the supervisor, which reaps it and keeps its
// wait status for the library, then exits. The supervisor holds no
// descriptor once the program has started.
//
// The library waits for the supervisor by its pid only (__WALL), through
// its pidfd where the kernel gives one. A stop is asked of the supervisor
// (SIGTERM, which only it takes): it kills the program (with its process
// group when it leads one), an unreaped child of its own whose pid no other
// process can have, reaps it and exits. The supervisor is signalled only
// while the library's own wait says it is not yet reaped, or through its
// pidfd.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>

namespace rtl {

// What a child is started with. The descriptors are the library's own
// (above 2, close-on-exec); -1 leaves the host's standard descriptor.
struct ChildStart {
  const char* path = nullptr;
  char* const* argv = nullptr;  // argv[0] included, null-terminated
  char* const* envp = nullptr;  // null-terminated
  int standard_fds[3] = {-1, -1, -1};
  bool own_process_group = false;  // the program leads a new process group
};

struct SupervisorBlock;

// A started program and its supervisor; a program still running when its
// holder goes is stopped and reaped. Not thread-safe: one owner at a time.
class ChildProcess {
 public:
  ChildProcess() noexcept = default;
  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts `start` as this holder's child (the holder must hold none);
  // returns once the program has exec'd. Answers 0, or the errno of a
  // start that failed, exec included: then nothing is left to reap.
  int Start(const ChildStart& start) noexcept;

  // The program's pid (its process group's id when it leads one).
  pid_t pid() const noexcept { return program_; }
  // The supervisor's pid: the process the library waits for.
  pid_t supervisor_pid() const noexcept { return supervisor_; }
  bool running() const noexcept { return supervisor_ > 0 && !reaped_; }
  // The program's wait status once ended; -1 when it cannot be known.
  int status() const noexcept { return status_; }

  // Reaps the supervisor if the program has ended; answers whether it is
  // reaped.
  bool Reap() noexcept;
  // Waits until the program ends or until `deadline`; answers whether its
  // supervisor is reaped.
  bool WaitUntil(std::chrono::steady_clock::time_point deadline) noexcept;
  // Waits for its end without limit, by the caller's explicit wish.
  void WaitWithoutLimit() noexcept;
  // Asks the supervisor to kill the program, only when the wait just asked
  // says the supervisor is not yet reaped. Answers whether it was asked.
  bool RequestStop() noexcept;
  // Asks for a stop unless reaped, then reaps. A supervisor that has not
  // ended within a short bound (a program stuck in the kernel) is left
  // behind, never waited for without limit.
  void Stop() noexcept;

  // A descriptor that turns readable once the supervisor has ended (a
  // pidfd), or -1 where the kernel gives none: then the end is looked for
  // in short slices.
  int end_fd() const noexcept { return pidfd_; }

 private:
  // The supervisor is reaped (or left behind: `release_block` false).
  void Finish(bool release_block) noexcept;

  pid_t supervisor_ = -1;
  pid_t program_ = -1;
  int pidfd_ = -1;
  bool reaped_ = false;
  int status_ = -1;
  SupervisorBlock* block_ = nullptr;
};

// Starts `start` detached: a short-lived middle child starts the program
// and exits at once, so init adopts it and nothing is left for the host
// or the library to reap. Answers 0 or the errno of the start (exec
// included). `own_process_group` is not used.
int StartDetached(const ChildStart& start) noexcept;

// Takes a piece of output; answers false to stop reading.
using OutputSink = std::function<bool(const char* data, std::size_t size)>;

// How reading a child's output ended.
enum class OutputEnd {
  kChildEnded,   // the child is reaped and what was left in the pipe read
  kSinkStopped,  // the sink asked to stop; the child may still run
  kDeadline,     // the deadline came first; the child may still run
  kFailed,       // a read or poll failed: `error` holds its errno
};

// Reads `fd`, the non-blocking read end of the child's output pipe, into
// `sink` until the child has ended and what it left in the pipe is read,
// the sink stops, or `deadline` (when given) passes. End-of-file is not
// waited for once the child has ended: someone else may hold the write end.
// Raises only what the sink raises.
OutputEnd ReadChildOutput(ChildProcess& child, int fd, const OutputSink& sink,
                          const std::optional<std::chrono::steady_clock::time_point>& deadline, int& error);

}  // namespace rtl
