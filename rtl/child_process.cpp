#include "rtl/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <new>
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

// clone(2) without the C library: `fn(arg)` runs in the child on
// `stack_top` and its answer is the child's exit code. Answers the child's
// pid, or -errno. Not the C library's clone: before glibc 2.25 its child
// writes -1 into the thread pointer's cached pid and tid, which a child on
// the host's memory shares with the calling thread, and a thread sanitizer
// wraps it with fork bookkeeping; and it writes errno on failure.
// `parent_tid` takes the pidfd with CLONE_PIDFD.
extern "C" __attribute__((visibility("hidden"))) long quenxa_raw_clone(int (*fn)(void*), void* stack_top,
                                                                       unsigned long flags, void* arg, int* parent_tid);
// The routine's frame in the assembly: a hidden global function.
#define QUENXA_RAW_CLONE_HEAD                                              \
  ".text\n.p2align 4\n.globl quenxa_raw_clone\n.hidden quenxa_raw_clone\n" \
  ".type quenxa_raw_clone, @function\nquenxa_raw_clone:\n"
#define QUENXA_RAW_CLONE_TAIL ".size quenxa_raw_clone, .-quenxa_raw_clone\n"
#if defined(__x86_64__)
// rdi fn, rsi stack_top, rdx flags, rcx arg, r8 parent_tid. The child
// pops fn and arg off its new stack, calls fn and exits with its answer.
asm(QUENXA_RAW_CLONE_HEAD R"(
  andq $-16, %rsi
  subq $16, %rsi
  movq %rdi, 0(%rsi)
  movq %rcx, 8(%rsi)
  movq %rdx, %rdi
  movq %r8, %rdx
  xorl %r10d, %r10d
  xorl %r8d, %r8d
  movl $56, %eax
  syscall
  testq %rax, %rax
  jnz 1f
  xorl %ebp, %ebp
  popq %rax
  popq %rdi
  callq *%rax
  movl %eax, %edi
  movl $60, %eax
  syscall
  hlt
1:
  ret
)" QUENXA_RAW_CLONE_TAIL);
#elif defined(__i386__)
// cdecl: fn, stack_top, flags, arg, parent_tid; i386's clone takes flags,
// stack, parent_tid, tls, child_tid in ebx, ecx, edx, esi, edi.
asm(QUENXA_RAW_CLONE_HEAD R"(
  pushl %ebx
  pushl %esi
  pushl %edi
  movl 20(%esp), %ecx
  andl $-16, %ecx
  subl $16, %ecx
  movl 16(%esp), %eax
  movl %eax, 0(%ecx)
  movl 28(%esp), %eax
  movl %eax, 4(%ecx)
  movl 24(%esp), %ebx
  movl 32(%esp), %edx
  xorl %esi, %esi
  xorl %edi, %edi
  movl $120, %eax
  int $0x80
  testl %eax, %eax
  jnz 1f
  xorl %ebp, %ebp
  movl 0(%esp), %eax
  movl 4(%esp), %ecx
  subl $12, %esp
  pushl %ecx
  call *%eax
  movl %eax, %ebx
  movl $1, %eax
  int $0x80
  hlt
1:
  popl %edi
  popl %esi
  popl %ebx
  ret
)" QUENXA_RAW_CLONE_TAIL);
#else
#error "clone is written for x86-64 and i386 only"
#endif

// Code that runs in a cloned child on the host's memory, the supervisor
// concurrently with the host's threads and with the calling thread's
// thread pointer: nothing a sanitizer instruments or intercepts may run
// there, and nothing that writes errno or takes a lock.
#define QUENXA_IN_CLONED_CHILD __attribute__((noinline, no_sanitize("address", "thread", "undefined")))
#define QUENXA_RAW_CALL __attribute__((always_inline, no_sanitize("address", "thread", "undefined"))) inline

namespace rtl {

namespace {

using Clock = std::chrono::steady_clock;

// A system call without the C library: answers its result, or -errno.
// Up to five arguments.
QUENXA_RAW_CALL long RawSyscall(long number, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0) {
  long result;
#if defined(__x86_64__)
  register long r10 asm("r10") = d;
  register long r8 asm("r8") = e;
  asm volatile("syscall"
               : "=a"(result)
               : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8)
               : "rcx", "r11", "memory");
#elif defined(__i386__)
  asm volatile("int $0x80" : "=a"(result) : "a"(number), "b"(a), "c"(b), "d"(c), "S"(d), "D"(e) : "memory");
#else
#error "raw system calls are written for x86-64 and i386 only"
#endif
  return result;
}

template <typename T>
QUENXA_RAW_CALL long Arg(T* pointer) {
  return reinterpret_cast<long>(pointer);
}

// rt_sigaction's own layout on x86-64 and i386 (not the C library's).
struct KernelSigaction {
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)();
  std::uint64_t mask;
};
constexpr int kKernelSignals = 64;
constexpr unsigned kKernelMaskBytes = sizeof(std::uint64_t);

constexpr std::uint64_t SignalBit(int sig) { return std::uint64_t{1} << (sig - 1); }

// Each cloned child's own stack: a few system calls' worth.
constexpr std::size_t kChildStackBytes = 64 * 1024;
constexpr std::size_t kReadChunk = 65536;
// Where the kernel gives no pidfd, the end of a child is looked for in
// slices that grow from 1 to 10 ms.
constexpr int kFirstSliceMilliseconds = 1;
constexpr int kLongestSliceMilliseconds = 10;
// How long a stopped program's supervisor may take to end before it is
// left behind (a program in uninterruptible sleep ignores even SIGKILL).
constexpr auto kStopBound = std::chrono::seconds(5);
// What the pipe can hold when the kernel does not say (its default limit).
constexpr long kDefaultPipeLimit = 1024 * 1024;
constexpr int kExecFailedStatus = 127;
// The supervisor's word that the program has started (or failed to).
constexpr char kStartedByte = 1;

// Milliseconds left until `deadline`, at least 0.
int MillisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, INT_MAX));
}

}  // namespace

// Shared by the library, the supervisor (or the detached start's middle
// child) and the program until its exec: one mapping that holds this
// block, a guard page, the first child's stack, a guard page and the
// program's stack. Unmapped only once no child runs on it.
struct SupervisorBlock {
  // Prepared by the library: the children call nothing to make them.
  const ChildStart* start = nullptr;  // valid until the program exec'd
  KernelSigaction default_action{};
  std::uint64_t no_signals = 0;
  std::uint64_t stop_or_end = SignalBit(SIGTERM) | SignalBit(SIGCHLD);
  long max_fd = 0;
  bool own_group = false;
  int started_fd = -1;  // the supervisor's copy of the write end
  void* first_stack_top = nullptr;
  void* program_stack_top = nullptr;
  std::size_t mapping_size = 0;
  // Written by the children.
  int program = -1;  // by the supervisor once the program exec'd
  int error = 0;     // why the program did not exec
  int status = -1;   // its wait status, final once the supervisor ended
};

namespace {

QUENXA_IN_CLONED_CHILD void ResetSignalHandlers(const SupervisorBlock* block) {
  for (int sig = 1; sig <= kKernelSignals; ++sig) {
    RawSyscall(SYS_rt_sigaction, sig, Arg(&block->default_action), 0, kKernelMaskBytes);
  }
}

QUENXA_IN_CLONED_CHILD void CloseFrom(long first, const SupervisorBlock* block) {
  if (RawSyscall(SYS_close_range, first, ~0u, 0) != 0) {
    for (long fd = first; fd < block->max_fd; ++fd) RawSyscall(SYS_close, fd);
  }
}

[[noreturn]] QUENXA_IN_CLONED_CHILD void ExitChild(long code) {
  for (;;) RawSyscall(SYS_exit, code);
}

// The program's side: standard descriptors, no other, no blocked signal,
// exec. Its parent reset the handlers; signals stay blocked until just
// before the exec.
QUENXA_IN_CLONED_CHILD int ExecProgram(void* raw) {
  auto* block = static_cast<SupervisorBlock*>(raw);
  const ChildStart* start = block->start;
  long result = 0;
  // Before the exec, so the group stands when the library hears of it.
  if (start->own_process_group) result = RawSyscall(SYS_setpgid, 0, 0);
  for (int target = 0; target < 3 && result >= 0; ++target) {
    const int source = start->standard_fds[target];
    if (source >= 0 && source != target) result = RawSyscall(SYS_dup3, source, target, 0);
  }
  if (result >= 0) {
    CloseFrom(3, block);
    RawSyscall(SYS_rt_sigprocmask, SIG_SETMASK, Arg(&block->no_signals), 0, kKernelMaskBytes);
    result = RawSyscall(SYS_execve, Arg(start->path), Arg(start->argv), Arg(start->envp));
  }
  block->error = static_cast<int>(-result);
  ExitChild(kExecFailedStatus);
}

// Clones the program with the supervisor (or middle child) as its parent:
// its exit signal, SIGCHLD, comes here, never to the host.
QUENXA_IN_CLONED_CHILD int CloneProgram(SupervisorBlock* block) {
  const long program =
      quenxa_raw_clone(ExecProgram, block->program_stack_top, CLONE_VM | CLONE_VFORK | SIGCHLD, block, nullptr);
  if (program < 0) block->error = static_cast<int>(-program);
  return static_cast<int>(program);
}

// The supervisor: never execs, every signal blocked for good (a blocked
// SIGCHLD at its default still pends). It starts the program, says so,
// lets go of every descriptor and waits for the program's end or the
// library's SIGTERM, whichever comes first; then it reaps the program,
// keeps its status in the block and exits.
QUENXA_IN_CLONED_CHILD int Supervise(void* raw) {
  auto* block = static_cast<SupervisorBlock*>(raw);
  ResetSignalHandlers(block);
  const int program = CloneProgram(block);
  block->program = program;
  // A program whose exec failed has exited already.
  if (program > 0 && block->error != 0) RawSyscall(SYS_wait4, program, Arg(&block->status), __WALL, 0);
  const char started = kStartedByte;
  RawSyscall(SYS_write, block->started_fd, Arg(&started), 1);
  CloseFrom(0, block);
  if (program < 0 || block->error != 0) ExitChild(0);
  for (;;) {
    const long received = RawSyscall(SYS_rt_sigtimedwait, Arg(&block->stop_or_end), 0, 0, kKernelMaskBytes);
    if (received == SIGTERM) {
      // The program is this process's unreaped child: neither its pid nor
      // its group's id can be another process's.
      if (block->own_group) RawSyscall(SYS_kill, -program, SIGKILL);
      RawSyscall(SYS_kill, program, SIGKILL);
      while (RawSyscall(SYS_wait4, program, Arg(&block->status), __WALL, 0) == -EINTR) {
      }
      ExitChild(0);
    }
    // ECHILD: only a tracer could have taken it; its status is unknown.
    const long ended = RawSyscall(SYS_wait4, program, Arg(&block->status), WNOHANG | __WALL, 0);
    if (ended == program || ended == -ECHILD) ExitChild(0);
  }
}

// The middle child of a detached start: it clones the program and exits
// at once, signals blocked throughout (it shares the host's memory and has
// a copy of its handlers); init adopts the program.
QUENXA_IN_CLONED_CHILD int StartAndLeave(void* raw) {
  auto* block = static_cast<SupervisorBlock*>(raw);
  ResetSignalHandlers(block);
  CloneProgram(block);
  ExitChild(0);
}

// A block for `start`, its stacks mapped below it; nullptr (errno set)
// when none can be had.
SupervisorBlock* MapBlock(const ChildStart& start) {
  const long page_size = sysconf(_SC_PAGESIZE);
  const std::size_t page = page_size > 0 ? static_cast<std::size_t>(page_size) : 4096;
  const std::size_t header = (sizeof(SupervisorBlock) + page - 1) / page * page;
  const std::size_t size = header + 2 * (page + kChildStackBytes);
  void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  char* const first_guard = static_cast<char*>(base) + header;
  char* const second_guard = first_guard + page + kChildStackBytes;
  mprotect(first_guard, page, PROT_NONE);
  mprotect(second_guard, page, PROT_NONE);
  auto* block = new (base) SupervisorBlock;
  block->start = &start;
  block->default_action.handler = SIG_DFL;
  block->own_group = start.own_process_group;
  const long open_max = sysconf(_SC_OPEN_MAX);
  block->max_fd = open_max > 0 ? open_max : 1024;
  block->first_stack_top = second_guard;
  block->program_stack_top = second_guard + page + kChildStackBytes;
  block->mapping_size = size;
  return block;
}

void UnmapBlock(SupervisorBlock* block) {
  if (block != nullptr) munmap(block, block->mapping_size);
}

// Clones `fn` on the block's first stack with exit signal 0 and every
// signal blocked here (no handler of the host may run in a child on its
// memory); the caller's mask is back when this returns. Answers the pid,
// or -1 with errno set; `pidfd` takes the child's pidfd when the kernel
// makes one (CLONE_PIDFD: made with the child, before anyone could reap
// it), else -1.
pid_t CloneWithSignalsBlocked(int (*fn)(void*), int flags, SupervisorBlock* block, int& pidfd) {
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  pidfd = -1;
  const long pid = quenxa_raw_clone(fn, block->first_stack_top, CLONE_VM | flags, block, &pidfd);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) {
    errno = static_cast<int>(-pid);
    return -1;
  }
  return static_cast<pid_t>(pid);
}

// Waits for `pid` without limit: only for a child that has exited or is
// about to.
void WaitForEnded(pid_t pid) {
  pid_t r;
  do {
    r = waitpid(pid, nullptr, __WALL);
  } while (r < 0 && errno == EINTR);
}

// Reads the supervisor's one byte; answers whether it came (end-of-file:
// the supervisor died before it could say).
bool HeardStarted(int fd) {
  char byte = 0;
  ssize_t n;
  do {
    n = read(fd, &byte, 1);
  } while (n < 0 && errno == EINTR);
  return n == 1;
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
    : supervisor_(std::exchange(other.supervisor_, -1)),
      program_(std::exchange(other.program_, -1)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      reaped_(other.reaped_),
      status_(other.status_),
      block_(std::exchange(other.block_, nullptr)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    Stop();
    supervisor_ = std::exchange(other.supervisor_, -1);
    program_ = std::exchange(other.program_, -1);
    pidfd_ = std::exchange(other.pidfd_, -1);
    reaped_ = other.reaped_;
    status_ = other.status_;
    block_ = std::exchange(other.block_, nullptr);
  }
  return *this;
}

int ChildProcess::Start(const ChildStart& start) noexcept {
  if (supervisor_ > 0) return EBUSY;
  SupervisorBlock* block = MapBlock(start);
  if (block == nullptr) return errno;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    const int error = errno;
    UnmapBlock(block);
    return error;
  }
  const int read_end = AboveStandardDescriptors(ends[0]);
  const int read_error = errno;
  block->started_fd = AboveStandardDescriptors(ends[1]);
  if (read_end < 0 || block->started_fd < 0) {
    const int error = read_end < 0 ? read_error : errno;
    if (read_end >= 0) close(read_end);
    if (block->started_fd >= 0) close(block->started_fd);
    UnmapBlock(block);
    return error;
  }
  int pidfd = -1;
  const pid_t supervisor = CloneWithSignalsBlocked(Supervise, CLONE_PIDFD, block, pidfd);
  const int clone_error = errno;
  close(block->started_fd);
  const bool started = supervisor > 0 && HeardStarted(read_end);
  close(read_end);
  if (supervisor < 0) {
    UnmapBlock(block);
    return clone_error;
  }
  const int error = started ? block->error : ECHILD;
  if (error != 0) {
    if (pidfd >= 0) close(pidfd);
    WaitForEnded(supervisor);  // it exits right after saying why
    UnmapBlock(block);
    return error;
  }
  supervisor_ = supervisor;
  program_ = block->program;
  block_ = block;
  reaped_ = false;
  status_ = -1;
  pidfd_ = AboveStandardDescriptors(pidfd);
  return 0;
}

void ChildProcess::Finish(bool release_block) noexcept {
  if (release_block) {
    status_ = block_->status;
    UnmapBlock(block_);
  }
  // Else the supervisor still runs on the block: it stays mapped for good.
  block_ = nullptr;
  if (pidfd_ >= 0) close(pidfd_);
  pidfd_ = -1;
  reaped_ = true;
}

bool ChildProcess::Reap() noexcept {
  if (supervisor_ <= 0 || reaped_) return reaped_;
  const int saved = errno;
  pid_t r;
  do {
    r = waitpid(supervisor_, nullptr, __WALL | WNOHANG);
  } while (r < 0 && errno == EINTR);
  errno = saved;
  if (r == 0) return false;
  // ECHILD: someone else waited for it with __WALL. Either way it has
  // ended, and what it wrote in the block is final.
  Finish(true);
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
  if (supervisor_ <= 0 || reaped_) return;
  const int saved = errno;
  WaitForEnded(supervisor_);
  errno = saved;
  Finish(true);
}

bool ChildProcess::RequestStop() noexcept {
  if (supervisor_ <= 0 || Reap()) return false;
  // Not reaped just now, so the pid is still the supervisor's; through the
  // pidfd the signal cannot reach another process at all.
  const int saved = errno;
  if (pidfd_ < 0 || syscall(SYS_pidfd_send_signal, pidfd_, SIGTERM, nullptr, 0) != 0) kill(supervisor_, SIGTERM);
  errno = saved;
  return true;
}

void ChildProcess::Stop() noexcept {
  if (!running()) return;
  RequestStop();
  // A supervisor that does not end is left running on its block: waiting
  // on would hang the host, freeing the block would pull its stack away.
  if (!WaitUntil(Clock::now() + kStopBound)) Finish(false);
}

int StartDetached(const ChildStart& start) noexcept {
  SupervisorBlock* block = MapBlock(start);
  if (block == nullptr) return errno;
  int pidfd = -1;
  const pid_t middle = CloneWithSignalsBlocked(StartAndLeave, CLONE_VFORK, block, pidfd);
  const int clone_error = errno;
  // The middle never execs: it ends unseen by the host's SIGCHLD handling,
  // as soon as the program has exec'd.
  if (middle > 0) WaitForEnded(middle);
  const int error = middle > 0 ? block->error : clone_error;
  UnmapBlock(block);
  return error;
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
