#include "base/os/crash_handler.h"

#include <execinfo.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/log/log_front.h"
#include "rtl/env.h"
#include "rtl/format.h"

namespace base {

namespace {

constexpr const char* kSignalNames[kLastSavedSignal + 1] = {
    nullptr,     "SIGHUP",  "SIGINT",    "SIGQUIT", "SIGILL",   "SIGTRAP", "SIGABRT", "SIGBUS",
    "SIGFPE",    "SIGKILL", "SIGUSR1",   "SIGSEGV", "SIGUSR2",  "SIGPIPE", "SIGALRM", "SIGTERM",
    "SIGSTKFLT", "SIGCHLD", "SIGCONT",   "SIGSTOP", "SIGTSTP",  "SIGTTIN", "SIGTTOU", "SIGURG",
    "SIGXCPU",   "SIGXFSZ", "SIGVTALRM", "SIGPROF", "SIGWINCH", "SIGIO",   "SIGPWR",  "SIGUNUSED",
};
constexpr char kSignalLinePrefix[] = "ERROR: ";
constexpr char kSignalLineNumber[] = " signal=";
constexpr char kSignalLineRandom[] = " random=";
constexpr std::uint32_t kRandomModulus = 2147483647u;  // answers 0 .. 2147483646

// Written only by InstallSignalHandler, read by SignalHandler; no lock, as
// a lock cannot be taken inside a handler.
TSavedSignalAction g_saved_actions[kLastSavedSignal + 1];
std::atomic<bool> g_backtrace_ready{false};
std::atomic<std::uint32_t> g_random_state{0x2545F491u};

bool IsSavedSignal(int sig) { return sig >= 1 && sig <= kLastSavedSignal; }

// write(2) until done; safe inside a handler.
void WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void WriteText(int fd, const char* text) { WriteAll(fd, text, std::strlen(text)); }

// Decimal digits of `value` into `out` (room for 11); answers their count.
std::size_t FormatDecimal(long long value, char* out) {
  char digits[24];
  std::size_t n = 0;
  const bool negative = value < 0;
  unsigned long long rest = negative ? 0ull - static_cast<unsigned long long>(value) : value;
  do {
    digits[n++] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  std::size_t size = 0;
  if (negative) out[size++] = '-';
  while (n > 0) out[size++] = digits[--n];
  return size;
}

// A xorshift step on a lock-free word.
std::uint32_t NextRandom() {
  std::uint32_t x = g_random_state.load(std::memory_order_relaxed);
  std::uint32_t next;
  do {
    next = x;
    next ^= next << 13;
    next ^= next >> 17;
    next ^= next << 5;
  } while (!g_random_state.compare_exchange_weak(x, next, std::memory_order_relaxed));
  return next % kRandomModulus;
}

// The first call of backtrace loads the unwinder (and allocates): never
// inside a handler.
void WarmUpBacktrace() {
  if (g_backtrace_ready.exchange(true)) return;
  void* frame[1];
  backtrace(frame, 1);
  rtl::Env& env = rtl::CurrentEnv();
  const auto seed =
      static_cast<std::uint32_t>(env.MonotonicMilliseconds()) ^ static_cast<std::uint32_t>(env.ProcessId());
  g_random_state.store(seed != 0 ? seed : 1u, std::memory_order_relaxed);
}

// The address texts of the frames, joined by line feeds.
std::string FrameLines(void* const* frames, int count) {
  std::string text;
  if (count <= 0) return text;
  char** symbols = backtrace_symbols(frames, count);
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += '\n';
    if (symbols != nullptr) {
      text += symbols[i];
    } else {
      text.append(1, '[').append(rtl::PointerText(frames[i])).append(1, ']');
    }
  }
  std::free(symbols);
  return text;
}

void WriteToOutput(const std::string& text) {
  WriteAll(STDOUT_FILENO, text.data(), text.size());
  WriteAll(STDOUT_FILENO, "\n", 1);
}

// Whether the kernel's default action for `sig` ends the process
// (terminate or dump core); stop, continue and ignore do not.
bool DefaultActionEnds(int sig) {
  switch (sig) {
    case SIGCHLD:
    case SIGCONT:
    case SIGSTOP:
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU:
    case SIGURG:
    case SIGWINCH:
      return false;
    default:
      return true;
  }
}

// A fault the kernel raises on the faulting instruction repeats at once
// when the handler returns without ending the process.
bool IsFault(int sig) { return sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE; }

void PassOn(int sig, siginfo_t* info, void* context) {
  const struct sigaction& previous = g_saved_actions[sig].previous;
  if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
    previous.sa_sigaction(sig, info, context);
    return;
  }
  if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    previous.sa_handler(sig);
    return;
  }
  // Ignored before: stays ignored, with this handler kept, unless returning
  // would repeat a fault.
  if (previous.sa_handler == SIG_IGN && !IsFault(sig)) return;
  // The default action ends the process: it runs now. A default that does
  // not end it (ignore, stop, continue) has nothing left to do, and this
  // handler stays installed for the next one.
  if (!DefaultActionEnds(sig)) return;
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(sig, &fallback, nullptr);
  raise(sig);
}

}  // namespace

void WriteErrorLine(const std::string& s) {
  WriteToOutput(s);
  LogWriteIndent(std::string_view(s), 0, llDebug);
}

__attribute__((noinline)) void DumpCallStack() {
  void* frames[kMaxStackFrames + 1];
  const int count = backtrace(frames, kMaxStackFrames + 1);
  std::string text = std::string(kDumpCallStackTitle) + "\n";
  if (count > 1) text += FrameLines(frames + 1, count - 1) + "\n";
  WriteToOutput(text);
  LogWriteIndent(std::string_view(text), 0, llDebug);
}

__attribute__((noinline)) void ReportException(const rtl::Exception* e) {
  void* frames[kMaxStackFrames + 1];
  const int count = backtrace(frames, kMaxStackFrames + 1);
  std::string text = std::string(kProgramExceptionTitle) + "\n" + kStacktraceTitle + "\n";
  if (e != nullptr) {
    text += std::string(kExceptionClassCaption) + e->ClassName() + "\n";
    text += std::string(kExceptionMessageCaption) + e->Message() + "\n";
  }
  if (count > 1) text += FrameLines(frames + 1, count - 1);
  WriteToOutput(text);
}

const char* SignalNameText(int sig) noexcept { return IsSavedSignal(sig) ? kSignalNames[sig] : kUnknownSignalName; }

void SignalName(std::string& s, int sig) { s = SignalNameText(sig); }

bool GetSavedSignalActions(int sig, struct sigaction& installed, struct sigaction& previous) {
  if (!IsSavedSignal(sig)) return false;
  installed = g_saved_actions[sig].installed;
  previous = g_saved_actions[sig].previous;
  return true;
}

void SignalHandler(int sig, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  void* frames[kMaxStackFrames + 1];
  const int count = backtrace(frames, kMaxStackFrames + 1);
  WriteText(STDOUT_FILENO, kDumpCallStackTitle);
  WriteText(STDOUT_FILENO, "\n");
  if (count > 1) backtrace_symbols_fd(frames + 1, count - 1, STDOUT_FILENO);

  char line[160];
  std::size_t size = 0;
  auto append = [&line, &size](const char* text) {
    const std::size_t n = std::strlen(text);
    std::memcpy(line + size, text, n);
    size += n;
  };
  append(kSignalLinePrefix);
  append(SignalNameText(sig));
  append(kSignalLineNumber);
  size += FormatDecimal(sig, line + size);
  append(kSignalLineRandom);
  size += FormatDecimal(NextRandom(), line + size);
  append(" \n");
  WriteAll(STDOUT_FILENO, line, size);
  // Platform services discard their standard output: the open daily log
  // keeps the line. One write, no lock, no allocation.
  AppendToOpenLogFile(line, size);

  if (IsSavedSignal(sig)) PassOn(sig, info, context);
  errno = saved_errno;
}

void InstallSignalHandler(int sig, TSignalHandlerProc handler, TSavedSignalAction& entry) {
  WarmUpBacktrace();
  entry.installed = {};
  entry.installed.sa_sigaction = handler;
  sigemptyset(&entry.installed.sa_mask);
  entry.installed.sa_flags = SA_RESTART | SA_SIGINFO;
  struct sigaction previous {};
  bool ok = IsSavedSignal(sig) && sigaction(sig, nullptr, &previous) == 0;
  if (ok) {
    const bool again = (previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction == handler;
    // The table first: the handler may run as soon as it is installed. A
    // refused install puts the table back as it was.
    const TSavedSignalAction before = g_saved_actions[sig];
    if (!again) g_saved_actions[sig].previous = previous;
    g_saved_actions[sig].installed = entry.installed;
    ok = sigaction(sig, &entry.installed, nullptr) == 0;
    if (!ok) g_saved_actions[sig] = before;
    entry.installed = g_saved_actions[sig].installed;
    entry.previous = g_saved_actions[sig].previous;
  } else {
    entry.installed = {};
  }
  if (!ok) {
    const std::string line = rtl::Format(kInstallFailedPattern, {SignalNameText(sig)}) + "\n";
    WriteAll(STDERR_FILENO, line.data(), line.size());
  }
}

}  // namespace base
