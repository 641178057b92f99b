// A host with one habit of real platform processes that the add-in must
// live with: fork handlers that take the host's own lock, a SIGCHLD
// disposition of its own, small thread stacks, a pending cancellation, or
// standard descriptors closed. It loads the library, makes the first
// export call (which starts it) and a WriteLog call under that habit, and
// writes what it saw to a report file, one "key=value" line each.
//
// Usage: habits_host <library> <report file> <mode> [<number>]
//   quiet                 no habit
//   fork-lock-held        fork handlers take the host's lock M; the first
//                         call is made while holding M
//   fork-lock-waiter      the same handlers; another thread holds M until
//                         the first call has ended
//   sigchld-reap          a SIGCHLD handler reaps every child
//   sigchld-ignore        SIGCHLD ignored (SIG_IGN)
//   sigchld-nocldwait     the reaping handler with SA_NOCLDWAIT
//   small-stack <KiB>     a thread with a stack of that size makes the calls
//   cancelled             a thread with a cancellation pending makes the
//                         first call, then reaches a cancellation point
//   closed-std            0, 1 and 2 closed before the library is loaded
//   timing <MiB>          that much made resident first; the first call's
//                         time in microseconds (no WriteLog call)
// Report keys: fork_handler_runs, sigchld_signals, reaped, write_log,
// export_returned, thread_end, open_standard, first_call_us.
// Exit 0 once the report is written; 2 for a usage error, 3 when the
// library does not load, 4 when the report cannot be written.
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "tests/platform/addin_library.h"
#include "tests/platform/write_log_call.h"

namespace {

using platform::AddInLibrary;

constexpr int kUsage = 2;
constexpr int kDoesNotLoad = 3;
constexpr int kNoReport = 4;
constexpr char16_t kLineText[] = u"habits host";

const char* g_library_path = nullptr;
// The library as the habit's thread loaded it; unloaded by the main thread.
std::optional<AddInLibrary> g_library;
std::map<std::string, std::string> g_report;
// The timing host's memory, kept for the process's life; seen from outside
// so that the compiler keeps the block and its writes.
char* volatile g_resident = nullptr;

pthread_mutex_t g_host_lock = PTHREAD_MUTEX_INITIALIZER;
std::atomic<int> g_fork_handler_runs{0};
std::atomic<int> g_sigchld_signals{0};
std::atomic<int> g_reaped{0};
std::atomic<bool> g_lock_taken{false};
std::atomic<bool> g_first_call_done{false};
std::atomic<bool> g_export_returned{false};

void Prepare() {
  pthread_mutex_lock(&g_host_lock);
  g_fork_handler_runs.fetch_add(1);
}
void AfterFork() { pthread_mutex_unlock(&g_host_lock); }

void ReapEveryChild(int) {
  const int saved = errno;
  g_sigchld_signals.fetch_add(1);
  while (waitpid(-1, nullptr, WNOHANG) > 0) g_reaped.fetch_add(1);
  errno = saved;
}

void Nap() {
  const timespec pause{0, 1'000'000};
  nanosleep(&pause, nullptr);
}

// The first export call (the constructor makes it) and a WriteLog call.
void LoadAndCall() {
  g_library.emplace(g_library_path);
  g_report["write_log"].assign(1, platform::CallWriteLog(*g_library, kLineText) ? '1' : '0');
}

void* HoldLockUntilFirstCallEnds(void*) {
  pthread_mutex_lock(&g_host_lock);
  g_lock_taken = true;
  while (!g_first_call_done) Nap();
  pthread_mutex_unlock(&g_host_lock);
  return nullptr;
}

void* LoadAndCallOnThread(void*) {
  try {
    LoadAndCall();
  } catch (...) {
    return nullptr;
  }
  return nullptr;
}

// The cancellation acts at the first cancellation point: none may be
// reached inside the export.
void* CallWithCancellationPending(void*) {
  pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, nullptr);
  pthread_cancel(pthread_self());
  try {
    g_library.emplace(g_library_path);
  } catch (...) {
    return nullptr;
  }
  g_export_returned = true;
#if defined(__SANITIZE_ADDRESS__)
  // The cancel unwinds this frame behind AddressSanitizer's back: its
  // redzones would stay poisoned under the thread's own exit.
  __asan_handle_no_return();
#endif
  pthread_testcancel();
  return nullptr;
}

// Runs `body` on a thread with a stack of `stack_bytes` (0: the default);
// answers how the thread ended.
std::string OnThread(void* (*body)(void*), std::size_t stack_bytes) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (stack_bytes != 0 && pthread_attr_setstacksize(&attr, stack_bytes) != 0) return "no thread";
  pthread_t thread;
  const int started = pthread_create(&thread, &attr, body, nullptr);
  pthread_attr_destroy(&attr);
  if (started != 0) return "no thread";
  void* result = nullptr;
  pthread_join(thread, &result);
  return result == PTHREAD_CANCELED ? "cancelled" : "ended";
}

std::string OpenStandardDescriptors() {
  std::string open;
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) continue;
    if (!open.empty()) open += ' ';
    open += static_cast<char>('0' + fd);
  }
  return open.empty() ? "none" : open;
}

void MakeResident(std::size_t mib) {
  const std::size_t bytes = mib << 20;
  if (bytes == 0) return;
  auto* block = static_cast<char*>(std::malloc(bytes));
  if (block == nullptr) throw std::runtime_error("no memory");
  g_resident = block;
  for (std::size_t at = 0; at < bytes; at += 4096) block[at] = 1;
}

bool WriteReport(const char* path) {
  std::string text;
  for (const auto& [key, value] : g_report) text += key + "=" + value + "\n";
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return close(fd) == 0 && written;
}

int Run(const std::string& mode, long number) {
  if (mode == "quiet") {
    LoadAndCall();
  } else if (mode == "fork-lock-held" || mode == "fork-lock-waiter") {
    pthread_atfork(&Prepare, &AfterFork, &AfterFork);
    if (mode == "fork-lock-held") {
      pthread_mutex_lock(&g_host_lock);
      g_library.emplace(g_library_path);
      pthread_mutex_unlock(&g_host_lock);
    } else {
      pthread_t holder;
      if (pthread_create(&holder, nullptr, &HoldLockUntilFirstCallEnds, nullptr) != 0) return kUsage;
      while (!g_lock_taken) Nap();
      try {
        g_library.emplace(g_library_path);
      } catch (...) {
        g_first_call_done = true;
        pthread_join(holder, nullptr);
        throw;
      }
      g_first_call_done = true;
      pthread_join(holder, nullptr);
    }
    g_report["write_log"].assign(1, platform::CallWriteLog(*g_library, kLineText) ? '1' : '0');
    g_report["fork_handler_runs"] = std::to_string(g_fork_handler_runs.load());
  } else if (mode == "sigchld-reap" || mode == "sigchld-ignore" || mode == "sigchld-nocldwait") {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    if (mode == "sigchld-ignore") {
      action.sa_handler = SIG_IGN;
    } else {
      action.sa_handler = &ReapEveryChild;
      action.sa_flags = mode == "sigchld-nocldwait" ? SA_NOCLDWAIT | SA_RESTART : 0;
    }
    sigaction(SIGCHLD, &action, nullptr);
    LoadAndCall();
    g_report["sigchld_signals"] = std::to_string(g_sigchld_signals.load());
    g_report["reaped"] = std::to_string(g_reaped.load());
  } else if (mode == "small-stack") {
    if (number <= 0) return kUsage;
    g_report["thread_end"] = OnThread(&LoadAndCallOnThread, static_cast<std::size_t>(number) << 10);
  } else if (mode == "cancelled") {
    // Loaded here first, so that the thread's load only counts it and the
    // export call is the thread's first real work.
    void* kept = dlopen(g_library_path, RTLD_NOW | RTLD_LOCAL);
    if (kept == nullptr) return kDoesNotLoad;
    g_report["thread_end"] = OnThread(&CallWithCancellationPending, 0);
    g_report["export_returned"].assign(1, g_export_returned ? '1' : '0');
    g_library.reset();
    dlclose(kept);
  } else if (mode == "closed-std") {
    for (int fd = 0; fd <= 2; ++fd) close(fd);
    LoadAndCall();
    g_report["open_standard"] = OpenStandardDescriptors();
  } else if (mode == "timing") {
    if (number < 0) return kUsage;
    MakeResident(static_cast<std::size_t>(number));
    const auto start = std::chrono::steady_clock::now();
    g_library.emplace(g_library_path);
    const auto took = std::chrono::steady_clock::now() - start;
    g_report["first_call_us"] = std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(took).count());
  } else {
    return kUsage;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5) return kUsage;
  g_library_path = argv[1];
  const long number = argc == 5 ? std::strtol(argv[4], nullptr, 10) : 0;
  int code = 0;
  try {
    code = Run(argv[3], number);
  } catch (...) {
    code = kDoesNotLoad;
  }
  g_library.reset();
  if (code != 0) return code;
  return WriteReport(argv[2]) ? 0 : kNoReport;
}
