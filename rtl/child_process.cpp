#include "rtl/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <string>
#include <utility>

#include "rtl/standard_descriptors.h"

// The same numbers on x86-64 and i386 (and every newer architecture);
// older headers lack them.
#ifndef SYS_pidfd_send_signal
#define SYS_pidfd_send_signal 424
#endif
#ifndef SYS_close_range
#define SYS_close_range 436
#endif
#ifndef CLONE_PIDFD
#define CLONE_PIDFD 0x00001000
#endif

// Code that runs in the cloned child, on the host's memory: nothing a
// sanitizer instruments or intercepts may run there, or the sanitizer's
// state of the (suspended) parent thread is changed behind its back.
#define QUENXA_IN_CLONED_CHILD __attribute__((noinline, no_sanitize("address", "thread", "undefined")))

namespace rtl {

namespace {

using Clock = std::chrono::steady_clock;

// rt_sigaction's own layout on x86-64 and i386 (not the C library's).
struct KernelSigaction {
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)();
  std::uint64_t mask;
};
constexpr int kKernelSignals = 64;
constexpr unsigned kKernelMaskBytes = sizeof(std::uint64_t);

// The cloned child's own stack: a few system calls' worth.
constexpr std::size_t kChildStackBytes = 64 * 1024;
constexpr std::size_t kReadChunk = 65536;
// Where the kernel gives no pidfd, the end of a child is looked for in
// slices that grow from 1 to 10 ms.
constexpr int kFirstSliceMilliseconds = 1;
constexpr int kLongestSliceMilliseconds = 10;
// What the pipe can hold when the kernel does not say (its default limit).
constexpr long kDefaultPipeLimit = 1024 * 1024;
constexpr int kExecFailedStatus = 127;

// A pidfd's signal to the whole process group (Linux 6.9).
constexpr unsigned kPidfdSignalProcessGroup = 1u << 2;

// What a pidfd tells of its process (Linux 6.15): the exit status stays
// readable after someone else reaped it. The first version of the layout.
struct PidfdInfo {
  std::uint64_t mask;
  std::uint64_t cgroup_id;
  std::uint32_t pid, tgid, ppid, ruid, rgid, euid, egid, suid, sgid, fsuid, fsgid;
  std::int32_t exit_code;  // a wait status
};
static_assert(sizeof(PidfdInfo) == 64);
constexpr std::uint64_t kPidfdInfoExit = 1u << 3;
constexpr unsigned long kPidfdGetInfo = _IOWR(0xFF, 11, PidfdInfo);

// The wait status of the ended child behind `pidfd`, -1 when the kernel
// kept none.
int ExitStatusOf(int pidfd) {
  if (pidfd < 0) return -1;
  PidfdInfo info{};
  info.mask = kPidfdInfoExit;
  if (ioctl(pidfd, kPidfdGetInfo, &info) != 0 || (info.mask & kPidfdInfoExit) == 0) return -1;
  return info.exit_code;
}

// Shared with the cloned child (CLONE_VM); CLONE_VFORK makes what it wrote
// final when clone returns in the parent.
struct CloneArgs {
  const ChildStart* start = nullptr;
  KernelSigaction default_action{};  // SIG_DFL, prepared here: the child
  std::uint64_t no_signals = 0;      // calls nothing to make them
  long max_fd = 0;
  void* grandchild_stack_top = nullptr;  // StartDetached only
  int error = 0;                         // why the child did not exec
};

// Milliseconds left until `deadline`, at least 0.
int MillisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, INT_MAX));
}

QUENXA_IN_CLONED_CHILD void ResetSignalHandlers(const CloneArgs* args) {
  for (int sig = 1; sig <= kKernelSignals; ++sig) {
    syscall(SYS_rt_sigaction, sig, &args->default_action, nullptr, kKernelMaskBytes);
  }
}

[[noreturn]] QUENXA_IN_CLONED_CHILD void ExitChild(CloneArgs* args, int error) {
  args->error = error;
  for (;;) syscall(SYS_exit, kExecFailedStatus);
}

// The program's side: standard descriptors, no other, no blocked signal,
// exec. Signals are blocked until just before the exec.
QUENXA_IN_CLONED_CHILD int ExecInChild(void* raw) {
  auto* args = static_cast<CloneArgs*>(raw);
  const ChildStart* start = args->start;
  ResetSignalHandlers(args);
  // Before the exec, so the group stands when the parent hears of it.
  if (start->own_process_group && syscall(SYS_setpgid, 0, 0) != 0) ExitChild(args, errno);
  for (int target = 0; target < 3; ++target) {
    const int source = start->standard_fds[target];
    if (source >= 0 && source != target && syscall(SYS_dup3, source, target, 0) < 0) ExitChild(args, errno);
  }
  if (syscall(SYS_close_range, 3u, ~0u, 0) != 0) {
    for (long fd = 3; fd < args->max_fd; ++fd) syscall(SYS_close, fd);
  }
  syscall(SYS_rt_sigprocmask, SIG_SETMASK, &args->no_signals, nullptr, kKernelMaskBytes);
  syscall(SYS_execve, start->path, start->argv, start->envp);
  ExitChild(args, errno);
}

// The middle child of a detached start: it clones the program on the
// second stack and exits, signals blocked throughout (it shares the host's
// memory and has a copy of its handlers). The program's exit signal is
// SIGCHLD: init adopts it and reaps it as any other.
QUENXA_IN_CLONED_CHILD int StartGrandchild(void* raw) {
  auto* args = static_cast<CloneArgs*>(raw);
  ResetSignalHandlers(args);
  if (clone(ExecInChild, args->grandchild_stack_top, CLONE_VM | CLONE_VFORK | SIGCHLD, raw) < 0) args->error = errno;
  for (;;) syscall(SYS_exit, 0);
}

// Stacks for cloned children, each with a guard page below it; unmapped
// when the holder goes (the children are past their exec or exit by then).
class ChildStacks {
 public:
  explicit ChildStacks(int count) : size_(static_cast<std::size_t>(count) * kChildStackBytes) {
    base_ = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (base_ == MAP_FAILED) return;
    const long page = sysconf(_SC_PAGESIZE);
    for (int i = 0; i < count && page > 0; ++i) mprotect(Bottom(i), static_cast<std::size_t>(page), PROT_NONE);
  }
  ~ChildStacks() {
    if (base_ != MAP_FAILED) munmap(base_, size_);
  }
  ChildStacks(const ChildStacks&) = delete;
  ChildStacks& operator=(const ChildStacks&) = delete;

  bool ok() const { return base_ != MAP_FAILED; }
  // Stacks grow down from here.
  void* Top(int i) const { return Bottom(i) + kChildStackBytes; }

 private:
  char* Bottom(int i) const { return static_cast<char*>(base_) + static_cast<std::size_t>(i) * kChildStackBytes; }

  std::size_t size_;
  void* base_;
};

void PrepareArgs(CloneArgs& args, const ChildStart& start) {
  args.start = &start;
  args.default_action.handler = SIG_DFL;
  const long open_max = sysconf(_SC_OPEN_MAX);
  args.max_fd = open_max > 0 ? open_max : 1024;
}

// Clones `fn` on `stack_top` with every signal blocked here (no handler
// of the host may run in a child on its memory); the parent's mask is
// back when this returns. Answers the pid, or -1 with errno set; `pidfd`
// takes the child's pidfd when the kernel makes one (CLONE_PIDFD: made
// with the child, before anyone could reap it), else -1.
pid_t CloneWithSignalsBlocked(int (*fn)(void*), void* stack_top, CloneArgs& args, int& pidfd) {
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  pidfd = -1;
  const pid_t pid = clone(fn, stack_top, CLONE_VM | CLONE_VFORK | CLONE_PIDFD, &args, &pidfd);
  const int error = errno;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = error;
  return pid;
}

// Waits for `pid` without limit: only for a child that has exited or been
// killed already. Answers the wait status, -1 when it cannot be had.
int WaitForEnded(pid_t pid) {
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid, &status, __WALL);
  } while (r < 0 && errno == EINTR);
  return r == pid ? status : -1;
}

// Waits up to `milliseconds` for `end_fd` to turn readable, or sleeps as
// long where there is none.
void PauseForEnd(int end_fd, int milliseconds) {
  if (end_fd >= 0) {
    pollfd ready{end_fd, POLLIN, 0};
    poll(&ready, 1, milliseconds);
    return;
  }
  const timespec pause{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  nanosleep(&pause, nullptr);
}

// What is left in the pipe of an ended child: at most what the pipe holds,
// as others may hold the write end and go on writing.
OutputEnd Drain(int fd, const OutputSink& sink, std::string& buffer, int& error) {
  const int limit = fcntl(fd, F_GETPIPE_SZ);
  long left = limit > 0 ? limit : kDefaultPipeLimit;
  while (left > 0) {
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    if (n < 0) {
      error = errno;
      return OutputEnd::kFailed;
    }
    if (n == 0) break;
    if (!sink(buffer.data(), static_cast<std::size_t>(n))) return OutputEnd::kSinkStopped;
    left -= n;
  }
  return OutputEnd::kChildEnded;
}

}  // namespace

ChildProcess::~ChildProcess() { Stop(); }

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      reaped_(other.reaped_),
      own_group_(other.own_group_),
      status_(other.status_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    Stop();
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::exchange(other.pidfd_, -1);
    reaped_ = other.reaped_;
    own_group_ = other.own_group_;
    status_ = other.status_;
  }
  return *this;
}

int ChildProcess::Start(const ChildStart& start) noexcept {
  if (pid_ > 0) return EBUSY;
  const ChildStacks stacks(1);
  if (!stacks.ok()) return errno;
  CloneArgs args;
  PrepareArgs(args, start);
  int pidfd = -1;
  const pid_t pid = CloneWithSignalsBlocked(ExecInChild, stacks.Top(0), args, pidfd);
  if (pid < 0) return errno;
  if (args.error != 0) {
    if (pidfd >= 0) close(pidfd);
    WaitForEnded(pid);  // it exits right after saying why, unseen by the host
    return args.error;
  }
  pid_ = pid;
  reaped_ = false;
  status_ = -1;
  own_group_ = start.own_process_group;
  pidfd_ = AboveStandardDescriptors(pidfd);
  return 0;
}

void ChildProcess::Forget() noexcept {
  if (pidfd_ >= 0) close(pidfd_);
  pidfd_ = -1;
  reaped_ = true;
}

bool ChildProcess::Reap() noexcept {
  if (pid_ <= 0 || reaped_) return reaped_;
  const int saved = errno;
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid_, &status, __WALL | WNOHANG);
  } while (r < 0 && errno == EINTR);
  errno = saved;
  if (r == 0) return false;
  // ECHILD: the host reaped it (its SIGCHLD handling, or the kernel for a
  // host that ignores SIGCHLD). Either way it is gone and never signalled
  // again; its status is still known through the pidfd where the kernel
  // keeps it.
  status_ = r == pid_ ? status : ExitStatusOf(pidfd_);
  Forget();
  return true;
}

bool ChildProcess::WaitUntil(Clock::time_point deadline) noexcept {
  int slice = kFirstSliceMilliseconds;
  for (;;) {
    if (Reap()) return true;
    const int left = MillisecondsLeft(deadline);
    if (left == 0) return false;
    PauseForEnd(pidfd_, pidfd_ >= 0 ? left : std::min(left, slice));
    slice = std::min(slice * 2, kLongestSliceMilliseconds);
  }
}

void ChildProcess::WaitWithoutLimit() noexcept {
  if (pid_ <= 0 || reaped_) return;
  const int saved = errno;
  status_ = WaitForEnded(pid_);
  if (status_ == -1) status_ = ExitStatusOf(pidfd_);
  errno = saved;
  Forget();
}

bool ChildProcess::KillIfNotReaped() noexcept {
  if (pid_ <= 0 || Reap()) return false;
  // Through the pidfd the signal cannot reach another process even if the
  // host reaps the child meanwhile. Without one: not reaped just now, so
  // the pid (and group id) are still the child's own.
  if (own_group_) {
    const bool sent =
        pidfd_ >= 0 && syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, kPidfdSignalProcessGroup) == 0;
    // EINVAL: a kernel before group signals through a pidfd.
    if (!sent && (pidfd_ < 0 || errno == EINVAL)) kill(-pid_, SIGKILL);
  }
  if (pidfd_ < 0) {
    kill(pid_, SIGKILL);
  } else {
    syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0);
  }
  return true;
}

void ChildProcess::Stop() noexcept {
  if (pid_ <= 0 || reaped_) return;
  KillIfNotReaped();
  WaitWithoutLimit();
}

int StartDetached(const ChildStart& start) noexcept {
  const ChildStacks stacks(2);
  if (!stacks.ok()) return errno;
  CloneArgs args;
  PrepareArgs(args, start);
  args.grandchild_stack_top = stacks.Top(1);
  int pidfd = -1;
  const pid_t middle = CloneWithSignalsBlocked(StartGrandchild, stacks.Top(0), args, pidfd);
  if (middle < 0) return errno;
  if (pidfd >= 0) close(pidfd);
  // The middle never execs: it ends unseen by the host's SIGCHLD handling.
  WaitForEnded(middle);  // it exits as soon as the program has exec'd
  return args.error;
}

OutputEnd ReadChildOutput(ChildProcess& child, int fd, const OutputSink& sink,
                          const std::optional<Clock::time_point>& deadline, int& error) {
  std::string buffer(kReadChunk, '\0');
  bool output_open = true;
  int slice = kFirstSliceMilliseconds;
  for (;;) {
    if (child.Reap()) return output_open ? Drain(fd, sink, buffer, error) : OutputEnd::kChildEnded;
    const int left = deadline ? MillisecondsLeft(*deadline) : INT_MAX;
    if (left == 0) return OutputEnd::kDeadline;
    pollfd ready[2];
    nfds_t count = 0;
    if (output_open) ready[count++] = {fd, POLLIN, 0};
    if (child.end_fd() >= 0) ready[count++] = {child.end_fd(), POLLIN, 0};
    int timeout = std::min(left, slice);
    if (child.end_fd() >= 0) timeout = deadline ? left : -1;
    slice = std::min(slice * 2, kLongestSliceMilliseconds);
    const int polled = poll(ready, count, timeout);
    if (polled < 0 && errno != EINTR) {
      error = errno;
      return OutputEnd::kFailed;
    }
    if (polled <= 0 || !output_open || ready[0].revents == 0) continue;
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) {
      error = errno;
      return OutputEnd::kFailed;
    }
    // End of output: the child may still run; its end is waited for alone.
    if (n == 0) output_open = false;
    if (n > 0 && !sink(buffer.data(), static_cast<std::size_t>(n))) return OutputEnd::kSinkStopped;
  }
}

}  // namespace rtl
