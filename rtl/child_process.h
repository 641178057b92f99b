// The one way the library starts a program, and waits for it, from inside
// a large many-threaded host.
//
// A child is cloned with the host's memory shared until its exec
// (CLONE_VM | CLONE_VFORK, as posix_spawn does): the start costs the same
// whatever the host's size and runs none of the host's fork handlers. While
// it runs on the host's memory every signal is blocked; it sets every
// handler back to the default, takes its standard descriptors, closes all
// others above 2, unblocks every signal and execs. Until the exec it has
// no exit signal, so a child whose exec fails ends unseen by the host.
// The kernel gives every exec'd program SIGCHLD as its exit signal: from
// then on the host's SIGCHLD handling may reap it (a handler's
// waitpid(-1, ...), SIG_IGN, SA_NOCLDWAIT). The library waits for its own
// pid only (__WALL), takes "reaped by someone else" as its end, and reads
// the status then from the child's pidfd where the kernel keeps it (Linux
// 6.15). A child is signalled through its pidfd, which cannot reach another
// process; without one, only while the library's own wait just said it is
// not yet reaped.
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
  bool own_process_group = false;  // the child leads a new process group
};

// A started child; a child not yet reaped when its holder goes is killed
// (with its process group when it leads one) and reaped. Not thread-safe:
// one owner at a time.
class ChildProcess {
 public:
  ChildProcess() noexcept = default;
  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts `start` as this holder's child (the holder must hold none).
  // Answers 0, or the errno of a start that failed, exec included: then no
  // child is left.
  int Start(const ChildStart& start) noexcept;

  pid_t pid() const noexcept { return pid_; }
  bool running() const noexcept { return pid_ > 0 && !reaped_; }
  // The wait status once reaped; -1 when someone else reaped it and the
  // kernel kept no status for its pidfd.
  int status() const noexcept { return status_; }

  // Reaps the child if it has ended; answers whether it is reaped.
  bool Reap() noexcept;
  // Waits until it ends or until `deadline`; answers whether it is reaped.
  bool WaitUntil(std::chrono::steady_clock::time_point deadline) noexcept;
  // Waits for its end without limit, by the caller's explicit wish.
  void WaitWithoutLimit() noexcept;
  // SIGKILL (to its process group when it leads one) only when the wait
  // just asked says it is not yet reaped: a reaped child's pid may be
  // another process's by now. Answers whether it was signalled.
  bool KillIfNotReaped() noexcept;
  // Kills it unless reaped, then reaps it.
  void Stop() noexcept;

  // A descriptor that turns readable once the child has ended (a pidfd),
  // or -1 where the kernel gives none: then the end is looked for in
  // short slices.
  int end_fd() const noexcept { return pidfd_; }

 private:
  void Forget() noexcept;

  pid_t pid_ = -1;
  int pidfd_ = -1;
  bool reaped_ = false;
  bool own_group_ = false;
  int status_ = -1;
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
