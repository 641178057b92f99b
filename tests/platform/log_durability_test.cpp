// What the log leaves on disk when the host misbehaves: a fault in the
// middle of a call, a file-size limit (also one lowered while the library
// runs, with several writers sharing the daily file, or lowered again
// while a cut line is repaired; a forked child under a limit of its own),
// no free descriptor or no /proc when a line is cut, a record lock of the
// host's on the day file, semaphores left by a process that had this id.
// The library installs no signal handler: every line written before a
// fault must already be in the kernel, and no write of the library may
// raise SIGXFSZ in the host.
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/addin_library.h"
#include "tests/platform/child_process.h"
#include "tests/platform/connection_double.h"
#include "tests/platform/host_values.h"
#include "tests/platform/log_home.h"
#include "tests/support/skip_reasons.h"
#include "tests/support/temp_folder.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// The first column of every formatted line: the module handle, padded.
constexpr char kModuleHandleColumn[] = "  000000    ";

// The platform's memory manager, armed to misbehave at its next
// allocation: the library asks for one when it copies a call's result.
class ArmedMemory final : public IMemoryManager {
 public:
  std::function<void()> on_next_alloc;

  ArmedMemory() = default;
  ~ArmedMemory() override {
    for (void* block : blocks_) std::free(block);
  }
  ArmedMemory(const ArmedMemory&) = delete;
  ArmedMemory& operator=(const ArmedMemory&) = delete;

  bool AllocMemory(void** mem, unsigned long size) override {
    if (on_next_alloc) {
      auto action = std::move(on_next_alloc);
      on_next_alloc = nullptr;
      action();
    }
    *mem = std::calloc(1, size);
    if (*mem != nullptr) blocks_.insert(*mem);
    return *mem != nullptr;
  }
  void FreeMemory(void** mem) override {
    if (blocks_.erase(*mem) != 0) std::free(*mem);
    *mem = nullptr;
  }

 private:
  std::set<void*> blocks_;  // freed with the manager: the answers the test does not take
};

// A CServer of a loaded library, ready for WriteLog, with parameters of
// its own: one per calling thread, as the platform has them.
class Caller {
 public:
  explicit Caller(const AddInLibrary& library)
      : connection_(nullptr), server_(library, u"CServer"), params_(MapParams()) {
    server_->Init(&connection_);
    server_->setMemManager(&memory_);
  }
  ~Caller() { munmap(params_, kParamsBytes); }
  Caller(const Caller&) = delete;
  Caller& operator=(const Caller&) = delete;

  // WriteLog(text, 0): three lines of the log (start, end, function ok).
  bool WriteLog(const std::u16string& text) {
    ClearValue(params_[0]);
    ClearValue(params_[1]);
    SetTextPointer(params_[0], text.c_str(), static_cast<std::uint32_t>(text.size()));
    SetI4(params_[1], 0);
    TVariant result;
    ClearValue(result);
    return server_->CallAsFunc(0, &result, params_, 2);
  }
  ArmedMemory& memory() { return memory_; }
  // The parameters become read-only: the library faults writing them back.
  void FreezeParams() { mprotect(params_, kParamsBytes, PROT_READ); }

 private:
  static constexpr std::size_t kParamsBytes = 4096;
  static TVariant* MapParams() {
    void* page = mmap(nullptr, kParamsBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return static_cast<TVariant*>(page);
  }

  ArmedMemory memory_;
  ConnectionDouble connection_;
  CreatedComponent server_;
  TVariant* params_;
};

// One loaded copy of the library and a caller on the loading thread.
class Server {
 public:
  explicit Server(const std::string& path) : library_(path), caller_(library_) {}

  bool WriteLog(const std::u16string& text) { return caller_.WriteLog(text); }
  Caller& caller() { return caller_; }
  const AddInLibrary& library() const { return library_; }

 private:
  AddInLibrary library_;
  Caller caller_;
};

class LogDurability : public ::testing::Test {
 protected:
  LogDurability() {
    // A second copy under the same file name: both write one daily file.
    fs::create_directories(home_.path() / "copy");
    copy_ = home_.path() / "copy" / fs::path(QUENXA_DELIVERABLE).filename();
    fs::copy_file(QUENXA_DELIVERABLE, copy_);
  }

  fs::path DayFolder() const { return home_.DayFolder(fs::path(QUENXA_DELIVERABLE).stem().string()); }

  // Everything in the daily files.
  std::string DailyText() const { return platform::DailyText(DayFolder()); }

 public:
  // The day file (the only file of the day folder); "" when none.
  std::string DayFile() const {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(DayFolder(), error)) return entry.path().string();
    return "";
  }
  std::uintmax_t DailyBytes() const {
    std::uintmax_t bytes = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(DayFolder(), error)) bytes += fs::file_size(entry.path(), error);
    return bytes;
  }

 protected:
  // Every line whole: ends with LF, and a formatted line holds one stamp's
  // worth of columns (a cut line followed by the next would hold two). A
  // blank line (spaces) is what a line the file-size limit cut leaves.
  void ExpectWholeLines() const {
    const std::string text = DailyText();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n') << "the file ends inside a line";
    std::istringstream lines(text);
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
      ++number;
      if (line.find_first_not_of(' ') == std::string::npos || line.rfind(">>", 0) == 0) continue;
      EXPECT_EQ(Count(line, kModuleHandleColumn), 1u) << "line " << number << ": " << line;
    }
  }

  LogHome home_;
  fs::path copy_;
};

// ------------------------------------------------------------- faults

struct FaultCase {
  const char* name;
  int signal;
  // Arms the fault in the second call's result copy.
  std::function<void(Caller&)> arm;
};

TEST_F(LogDurability, AFaultInsideACallLosesNoLineLoggedBeforeIt) {
  if (const char* why = testing_support::CannotMakeALogHere()) GTEST_SKIP() << why;
  const FaultCase cases[] = {
      {"host's memory manager SIGSEGV", SIGSEGV,
       [](Caller& caller) { caller.memory().on_next_alloc = [] { raise(SIGSEGV); }; }},
      {"host's memory manager SIGABRT", SIGABRT,
       [](Caller& caller) { caller.memory().on_next_alloc = [] { abort(); }; }},
      {"library writing the parameters back", SIGSEGV,
       [](Caller& caller) { caller.memory().on_next_alloc = [&caller] { caller.FreezeParams(); }; }},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code error;
    fs::remove_all(DayFolder(), error);
    const int status = InChild([&] {
      Server server(QUENXA_DELIVERABLE);
      if (!server.WriteLog(u"first call")) return 1;
      signal(c.signal, SIG_DFL);  // a sanitizer's handler would report instead
      c.arm(server.caller());
      server.WriteLog(u"crashing call");
      return 2;
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << StatusText(status);
    EXPECT_EQ(WTERMSIG(status), c.signal);
    const std::string text = DailyText();
    EXPECT_EQ(Count(text, "AddInLib.__Call>>"), 2u) << text;
    EXPECT_EQ(Count(text, "AddInLib.__Call<<"), 2u) << text;
    EXPECT_NE(text.find("crashing call. "), std::string::npos) << "the end line of the crashed call\n" << text;
    EXPECT_EQ(Count(text, "AddInLib.Function"), 1u) << "logged after the copy: only the first call's";
    ExpectWholeLines();
  }
}

// ------------------------------------------------------ file-size limit

void SetFileSizeLimit(rlim_t bytes) {
  const rlimit limit{bytes, RLIM_INFINITY};
  setrlimit(RLIMIT_FSIZE, &limit);
}

// `threads` threads of `calls` WriteLog calls each, every thread on a
// CServer of its own from `server`'s library.
bool WriteFromThreads(Server& server, int threads, int calls) {
  std::vector<std::thread> workers;
  std::atomic<int> failed{0};
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&server, &failed, calls, t] {
      Caller caller(server.library());
      const std::u16string text = u"thread " + ToUtf16(std::to_string(t)) + u" writes a line of the log";
      for (int i = 0; i < calls; ++i) {
        if (!caller.WriteLog(text)) ++failed;
      }
    });
  }
  for (auto& worker : workers) worker.join();
  return failed == 0;
}

constexpr rlim_t kLimit = 64 * 1024;

struct LimitCase {
  const char* name;
  std::function<int(const LogDurability&)> run;  // a child's body
  int processes;
  bool within_limit;  // the files stay within kLimit
  // Texts of calls the file holds at the end: a refused line stays pending
  // and goes out once the file takes it.
  std::vector<std::string> in_file;
  // A write crossed the limit this many bytes before it: a blank line of
  // that length stands where it began (0: none expected).
  std::size_t blank_line_bytes = 0;
};

// Room left below the limit for the write that crosses it.
constexpr rlim_t kRoomBelowTheLimit = 100;

bool HasBlankLine(const std::string& text, std::size_t bytes) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() + 1 == bytes && line.find_first_not_of(' ') == std::string::npos) return true;
  }
  return false;
}

TEST_F(LogDurability, AFileSizeLimitKillsNoHostAndCutsNoLine) {
  if (const char* why = testing_support::CannotMakeALogHere()) GTEST_SKIP() << why;
  const std::string copy = copy_.string();
  const LimitCase cases[] = {
      {"one writer",
       [](const LogDurability&) {
         SetFileSizeLimit(kLimit);
         Server server(QUENXA_DELIVERABLE);
         return WriteFromThreads(server, 1, 200) ? 0 : 1;
       },
       1,
       true,
       {}},
      {"limit lowered between two calls",
       [](const LogDurability& test) {
         Server server(QUENXA_DELIVERABLE);
         server.WriteLog(u"before the limit");
         // Exactly at the file's end: the next write starts at the limit.
         SetFileSizeLimit(test.DailyBytes());
         server.WriteLog(u"at the limit");
         SetFileSizeLimit(test.DailyBytes() + kRoomBelowTheLimit);
         server.WriteLog(u"crossing the limit");
         SetFileSizeLimit(RLIM_INFINITY);
         server.WriteLog(u"limit lifted");
         return 0;
       },
       1,
       false,
       {"before the limit", "at the limit", "crossing the limit", "limit lifted"},
       kRoomBelowTheLimit},
      {"two copies in one process",
       [copy](const LogDurability&) {
         SetFileSizeLimit(kLimit);
         Server first(QUENXA_DELIVERABLE);
         Server second(copy);
         bool other_ok = false;
         std::thread other([&] { other_ok = WriteFromThreads(second, 4, 100); });
         const bool ok = WriteFromThreads(first, 4, 100);
         other.join();
         return ok && other_ok ? 0 : 1;
       },
       1,
       true,
       {}},
      {"two processes",
       [](const LogDurability&) {
         SetFileSizeLimit(kLimit);
         Server server(QUENXA_DELIVERABLE);
         return WriteFromThreads(server, 4, 100) ? 0 : 1;
       },
       2,
       true,
       {}},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code error;
    fs::remove_all(DayFolder(), error);
    std::vector<pid_t> children;
    for (int p = 0; p < c.processes; ++p) children.push_back(StartChild([&] { return c.run(*this); }));
    for (pid_t child : children) {
      const int status = WaitFor(child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << StatusText(status);
    }
    ExpectWholeLines();
    if (c.within_limit) {
      EXPECT_LE(DailyBytes(), kLimit);
      EXPECT_GT(DailyBytes(), kLimit - 1024) << "the writers reached the limit";
    }
    const std::string text = DailyText();
    for (const std::string& call : c.in_file) EXPECT_NE(text.find(call + ". "), std::string::npos) << call;
    if (c.blank_line_bytes != 0) {
      EXPECT_TRUE(HasBlankLine(text, c.blank_line_bytes)) << text;
    }
  }
}

// ------------------------------------------------ repair of a cut line

// Whether `line` is blank: spaces only, at least one (what a repair leaves).
bool IsBlankLine(const std::string& line) { return !line.empty() && line.find_first_not_of(' ') == std::string::npos; }

// Whether `line` is a header, or begins with a stamp ("DD HH:MM:SS.ZZZ")
// and holds the module column once: not two lines glued together.
bool IsFormattedLine(const std::string& line) {
  static const std::regex stamp(R"(^\d\d \d\d:\d\d:\d\d\.\d\d\d  )");
  if (line.rfind(">>", 0) == 0) return true;
  return std::regex_search(line, stamp) && Count(line, kModuleHandleColumn) == 1;
}

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The texts of the WriteLog calls whose answer line is whole, in the
// file's order: a formatted line that ends as every answer line does.
std::vector<std::string> WholeAnswers(const std::string& text) {
  static const std::regex answer(R"(WriteLog: <<[^>]*>> (.*)\. \d+ ms\.$)");
  std::vector<std::string> calls;
  std::smatch match;
  for (const std::string& line : LinesOf(text)) {
    if (IsFormattedLine(line) && std::regex_search(line, match, answer)) calls.push_back(match[1]);
  }
  return calls;
}

bool Holds(const std::vector<std::string>& calls, const std::string& call) {
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}

// Numbers a host process hands back to the test (memory shared across the
// fork): the host may be killed, and InChild then still removes what it left.
class SharedNumbers {
 public:
  explicit SharedNumbers(std::size_t count)
      : bytes_(count * sizeof(int)),
        numbers_(static_cast<int*>(mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0))) {
    if (numbers_ == MAP_FAILED) throw std::runtime_error("mmap");
  }
  ~SharedNumbers() { munmap(numbers_, bytes_); }
  SharedNumbers(const SharedNumbers&) = delete;
  SharedNumbers& operator=(const SharedNumbers&) = delete;
  int& operator[](std::size_t i) { return numbers_[i]; }

 private:
  std::size_t bytes_;
  int* numbers_;
};

std::string RaceText(int call) { return "race " + std::to_string(call) + " " + std::string(300, 'r') + " end"; }

// The write system calls of one thread, each held until another thread of
// the process has looked at it (seccomp's user notification): that thread
// can change the process's limits between two writes of the library.
class HeldWrites {
 public:
  // Hands the calling thread's writes to the listener (threads it starts
  // later too); answers the listener's descriptor, -1 when the kernel
  // refuses.
  static int HoldThisThreadsWrites() {
#if defined(__x86_64__)
    constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__i386__)
    constexpr std::uint32_t kArch = AUDIT_ARCH_I386;
#endif
    const long calls[] = {SYS_write, SYS_writev, SYS_pwrite64, SYS_pwritev, SYS_pwritev2};
    constexpr unsigned char kCalls = std::size(calls);
    std::vector<sock_filter> program = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    for (unsigned char i = 0; i < kCalls; ++i) {
      // A match jumps over the other calls and the ALLOW to the notice.
      program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(calls[i]),
                                 static_cast<unsigned char>(kCalls - i), 0));
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
    const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -1;
    return static_cast<int>(syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &filter));
  }

  // Runs `look(fd)` for each held write, by the descriptor it writes
  // through, then lets the write go on, until the threads of the listener
  // have ended or `done` stays set while no write comes. Answers false when
  // a write could not be let go on.
  static bool Serve(int listener, const std::function<void(int fd)>& look, const std::atomic<bool>& done) {
    seccomp_notif_sizes sizes{};
    if (syscall(SYS_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes) != 0) return false;
    std::vector<unsigned char> request_bytes(std::max<std::size_t>(sizes.seccomp_notif, sizeof(seccomp_notif)));
    std::vector<unsigned char> response_bytes(
        std::max<std::size_t>(sizes.seccomp_notif_resp, sizeof(seccomp_notif_resp)));
    auto* request = reinterpret_cast<seccomp_notif*>(request_bytes.data());
    auto* response = reinterpret_cast<seccomp_notif_resp*>(response_bytes.data());
    for (;;) {
      pollfd ready{listener, POLLIN, 0};
      const int n = poll(&ready, 1, 50);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0 || (ready.revents & POLLIN) == 0) {
        if ((ready.revents & POLLHUP) != 0 || done.load()) return true;
        continue;
      }
      std::fill(request_bytes.begin(), request_bytes.end(), 0);
      if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, request) != 0) continue;  // its thread went away
      look(static_cast<int>(request->data.args[0]));
      std::fill(response_bytes.begin(), response_bytes.end(), 0);
      response->id = request->id;
      response->flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
      if (ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, response) != 0 && errno != ENOENT) return false;
    }
  }
};

// Whether `fd` writes `file` without O_APPEND: in place, as a repair does.
bool WritesInPlace(int fd, const struct stat& file) {
  struct stat st {};
  const int flags = fcntl(fd, F_GETFL);
  return fstat(fd, &st) == 0 && st.st_dev == file.st_dev && st.st_ino == file.st_ino && flags >= 0 &&
         (flags & O_APPEND) == 0;
}

// The host lowers its file-size limit again and again while the library
// repairs a line that the limit cut: each cycle the limit stands kCutRoom
// past the day file's end, so the call's first line is cut there, and the
// host lowers it by one of kBelowTheCut (from another thread, while the
// library's first write in place waits for it) before the repair writes
// anything. The host then lifts the limit and logs on. Every cycle the
// repair meets the lowered limit, on one CPU as on many: the writes are
// held, not raced.
TEST_F(LogDurability, ALimitLoweredAgainAndAgainWhileLinesAreRepairedKillsNoHost) {
  if (const char* why = testing_support::CannotMakeALogHere()) GTEST_SKIP() << why;
  constexpr int kCycles = 100;
  constexpr rlim_t kCutRoom = 100;
  // Inside the cut piece, at its first byte (nothing can be blanked) and
  // below it (the file is already past the limit).
  constexpr rlim_t kBelowTheCut[] = {1, 50, kCutRoom, kCutRoom + 50};
  constexpr int kNoListener = 77;
  // [0] cycles whose repair met the lowered limit; then for each, the cut
  // and the lowered limit.
  SharedNumbers cuts(1 + 2 * kCycles);
  const int status = InChild([&] {
    signal(SIGXFSZ, SIG_DFL);
    Server server(QUENXA_DELIVERABLE);
    server.WriteLog(u"before the race");
    const int day_file = open(DayFile().c_str(), O_RDONLY | O_CLOEXEC);
    struct stat file {};
    if (day_file < 0 || fstat(day_file, &file) != 0) return 1;
    const auto size_now = [day_file] {
      struct stat st {};
      return fstat(day_file, &st) == 0 ? static_cast<rlim_t>(st.st_size) : 0;
    };
    std::atomic<rlim_t> lower_to{0};  // for the next write in place; 0 when none
    std::atomic<int> lowered{0};      // writes in place that met a lowered limit
    std::atomic<bool> done{false};
    std::promise<int> listener_made;
    std::atomic<int> verdict{0};
    std::thread host([&] {
      const int listener = HeldWrites::HoldThisThreadsWrites();
      listener_made.set_value(listener);
      if (listener >= 0) {
        Caller caller(server.library());
        for (int cycle = 0; cycle < kCycles && verdict == 0; ++cycle) {
          const rlim_t cut = size_now() + kCutRoom;
          const rlim_t below = kBelowTheCut[cycle % std::size(kBelowTheCut)];
          const int lowered_before = lowered.load();
          lower_to = cut - below;
          SetFileSizeLimit(cut);
          caller.WriteLog(ToUtf16(RaceText(cycle)));
          lower_to = 0;
          SetFileSizeLimit(RLIM_INFINITY);
          if (size_now() != cut) verdict = 3;
          if (lowered.load() != lowered_before + 1) verdict = 4;
          cuts[1 + 2 * cuts[0]] = static_cast<int>(cut);
          cuts[2 + 2 * cuts[0]] = static_cast<int>(cut - below);
          ++cuts[0];
          caller.WriteLog(ToUtf16("lifted " + std::to_string(cycle)));
        }
      }
      done = true;
    });
    const int listener = listener_made.get_future().get();
    if (listener < 0) {
      host.join();
      return kNoListener;
    }
    const bool served = HeldWrites::Serve(
        listener,
        [&](int fd) {
          if (!WritesInPlace(fd, file)) return;
          if (const rlim_t to = lower_to.exchange(0); to != 0) {
            SetFileSizeLimit(to);
            ++lowered;
          }
        },
        done);
    close(listener);  // a write still to come fails instead of waiting for good
    host.join();
    close(day_file);
    server.WriteLog(u"after the race");
    if (!served) return 2;
    return verdict.load();
  });
  if (WIFEXITED(status) && WEXITSTATUS(status) == kNoListener) {
    GTEST_SKIP() << "the kernel hands no thread's system calls to a listener (seccomp user notification)";
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << StatusText(status)
      << " (2 a held write not let go on, 3 a line not cut at the limit, 4 a repair that met "
         "no lowered limit)";
  ASSERT_EQ(cuts[0], kCycles);
  const std::string text = DailyText();
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n') << "the file ends inside a line";
  // A repair the lowered limit cut short leaves the rest of the cut line
  // (after the spaces it did write), ended by the next line's LF: a
  // fragment of a line that the file also holds whole.
  int number = 0;
  for (const std::string& line : LinesOf(text)) {
    ++number;
    if (line.empty() || IsBlankLine(line) || IsFormattedLine(line)) continue;
    const std::string fragment = line.substr(line.find_first_not_of(' '));
    EXPECT_GE(Count(text, fragment), 2u) << "line " << number
                                         << " is neither whole, blank nor a cut line's rest: " << line;
  }
  const std::vector<std::string> answers = WholeAnswers(text);
  const std::set<std::string> answered(answers.begin(), answers.end());
  for (int cycle = 0; cycle < kCycles; ++cycle) EXPECT_EQ(answered.count(RaceText(cycle)), 1u) << "cycle " << cycle;
  EXPECT_EQ(answered.count("after the race"), 1u);
  // At each cut: the cut line began kCutRoom before it; spaces up to the
  // lowered limit, the rest of the piece, and the next line's LF.
  const std::optional<std::string> file = testing_support::ReadWholeFile(DayFile());
  ASSERT_TRUE(file.has_value());
  for (int i = 0; i < cuts[0]; ++i) {
    const std::size_t cut = static_cast<std::size_t>(cuts[1 + 2 * i]);
    const std::size_t start = cut - kCutRoom;
    const std::size_t blanked = std::clamp(static_cast<std::size_t>(cuts[2 + 2 * i]), start, cut);
    ASSERT_LT(cut, file->size()) << "lines went out after every cut";
    SCOPED_TRACE("the line at " + std::to_string(start) + ", cut at " + std::to_string(cut) +
                 ", the limit lowered to " + std::to_string(cuts[2 + 2 * i]) + ": " + file->substr(start, cut - start));
    EXPECT_EQ(file->substr(start, blanked - start), std::string(blanked - start, ' ')) << "not repaired";
    EXPECT_EQ((*file)[cut], '\n') << "the next line is glued to a cut line's piece";
  }
}

std::string ParentText(int round, int call) { return "parent " + std::to_string(round) + "." + std::to_string(call); }

// A host forks after its log is open; the child sets a file-size limit its
// long line crosses, while the parent logs on. The child's repair must stay
// on the bytes it wrote itself, whatever the parent appended meanwhile.
TEST_F(LogDurability, AForkedChildUnderALimitCutsNoLineOfItsParent) {
  if (const char* why = testing_support::CannotMakeALogHere()) GTEST_SKIP() << why;
  constexpr int kRounds = 50;
  // Room for the child's first line and a few of the parent's above the
  // size at the fork, not for the child's long line.
  constexpr rlim_t kChildRoom = 4096;
  const std::u16string long_text(16000, u'c');
  // The parent's calls in each round, and how each child ended.
  SharedNumbers parent_calls(kRounds);
  SharedNumbers child_status(kRounds);
  const int status = InChild([&] {
    signal(SIGXFSZ, SIG_DFL);
    Server server(QUENXA_DELIVERABLE);
    server.WriteLog(u"the parent opens the file");
    for (int round = 0; round < kRounds; ++round) {
      const std::uintmax_t size = DailyBytes();
      const pid_t child = fork();
      if (child < 0) return 1;
      if (child == 0) {
        SetFileSizeLimit(size + kChildRoom);
        server.WriteLog(u"child " + ToUtf16(std::to_string(round)) + u" " + long_text);
        _exit(0);
      }
      // Once the child's first line is in (or the child ended without it),
      // the parent logs on until the child has ended.
      for (siginfo_t ended{}; DailyBytes() == size;) {
        if (waitid(P_PID, child, &ended, WEXITED | WNOHANG | WNOWAIT) != 0 || ended.si_pid == child) break;
      }
      int calls = 0;
      for (pid_t ended = 0; ended == 0; ++calls) {
        server.WriteLog(ToUtf16(ParentText(round, calls)));
        ended = waitpid(child, &child_status[round], WNOHANG);
        if (ended < 0) return 2;
      }
      parent_calls[round] = calls;
    }
    return 0;
  });
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << StatusText(status);
  for (int round = 0; round < kRounds; ++round) {
    EXPECT_TRUE(WIFEXITED(child_status[round]) && WEXITSTATUS(child_status[round]) == 0)
        << "round " << round << ": the child " << StatusText(child_status[round]);
  }
  const std::string text = DailyText();
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n') << "the file ends inside a line";
  int blank_lines = 0;
  int number = 0;
  for (const std::string& line : LinesOf(text)) {
    ++number;
    if (IsBlankLine(line)) ++blank_lines;
    EXPECT_TRUE(line.empty() || IsBlankLine(line) || IsFormattedLine(line)) << "line " << number << ": " << line;
    EXPECT_EQ(line.find("child "), std::string::npos) << "a refused line of a child stays: line " << number;
  }
  // Some child's long line began below its limit (others began past it,
  // behind the parent's lines): cut there and blanked.
  EXPECT_GT(blank_lines, 0);
  // Every line of the parent whole, none lost, in order.
  std::vector<std::string> expected;
  for (int round = 0; round < kRounds; ++round) {
    for (int call = 0; call < parent_calls[round]; ++call) expected.push_back(ParentText(round, call));
  }
  std::vector<std::string> parents;
  for (const std::string& call : WholeAnswers(text)) {
    if (call.rfind("parent ", 0) == 0) parents.push_back(call);
  }
  EXPECT_EQ(parents, expected);
}

// A probe process asks whether process `owner` holds a write lock on the
// file `path`.
bool WriteLockHeldBy(const std::string& path, pid_t owner) {
  const int status = InChild([&] {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fd < 0 || fcntl(fd, F_GETLK, &lock) != 0) return 2;
    return lock.l_type == F_WRLCK && lock.l_pid == owner ? 0 : 1;
  });
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t kSanitizerPipe = 2;
#else
constexpr std::size_t kSanitizerPipe = 0;
#endif

struct RepairCase {
  const char* name;
  // Run in the host once its day file `day_file` is open, before the line
  // that crosses the limit; answers what to run after that line (0 when
  // all is as it should be), which also undoes the arrangement.
  std::function<std::function<int()>(const std::string& day_file)> arrange;
};

// The host's day file open, one line crosses the limit, then the limit is
// lifted and one more line goes out. Run in a child.
int CrossTheLimitOnce(const LogDurability& test, const RepairCase& c) {
  signal(SIGXFSZ, SIG_DFL);
  Server server(QUENXA_DELIVERABLE);
  server.WriteLog(u"before the limit");
  const rlim_t limit = test.DailyBytes() + kRoomBelowTheLimit;
  const std::function<int()> after = c.arrange(test.DayFile());
  SetFileSizeLimit(limit);
  server.WriteLog(u"crossing the limit");
  SetFileSizeLimit(RLIM_INFINITY);
  const int verdict = after();
  server.WriteLog(u"limit lifted");
  return verdict;
}

void ExpectOneRepairedLine(const std::string& text) {
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n') << "the file ends inside a line";
  for (const std::string& line : LinesOf(text)) {
    EXPECT_TRUE(line.empty() || IsBlankLine(line) || IsFormattedLine(line)) << line;
  }
  EXPECT_TRUE(HasBlankLine(text, kRoomBelowTheLimit)) << text;
  const std::vector<std::string> answers = WholeAnswers(text);
  for (const char* call : {"before the limit", "crossing the limit", "limit lifted"}) {
    EXPECT_TRUE(Holds(answers, call)) << call;
  }
}

TEST_F(LogDurability, ARepairTakesNoNewDescriptorAndKeepsTheHostsRecordLocks) {
  if (const char* why = testing_support::CannotMakeALogHere()) GTEST_SKIP() << why;
  const RepairCase cases[] = {
      {"no free descriptor",
       [](const std::string&) -> std::function<int()> {
         rlimit old{};
         getrlimit(RLIMIT_NOFILE, &old);
         const rlimit low{std::min<rlim_t>(old.rlim_cur, 256), old.rlim_max};
         setrlimit(RLIMIT_NOFILE, &low);
         auto taken = std::make_shared<std::vector<int>>();
         for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken->push_back(fd);
         const bool full = errno == EMFILE;
         // A sanitizer's run-time probes memory through a pipe of its own
         // (and takes a refused one for a fault): a pipe's worth stays free.
         for (std::size_t left = 0; left < kSanitizerPipe && !taken->empty(); ++left) {
           close(taken->back());
           taken->pop_back();
         }
         return [old, taken, full] {
           for (int fd : *taken) close(fd);
           setrlimit(RLIMIT_NOFILE, &old);
           return full ? 0 : 3;
         };
       }},
      {"a record lock the host holds on the day file",
       [](const std::string& day_file) -> std::function<int()> {
         const int fd = open(day_file.c_str(), O_RDWR | O_CLOEXEC);
         struct flock lock {};
         lock.l_type = F_WRLCK;
         lock.l_whence = SEEK_SET;
         const bool locked = fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0;
         return [fd, locked, day_file] {
           const bool kept = WriteLockHeldBy(day_file, getpid());
           close(fd);
           return !locked ? 3 : kept ? 0 : 4;
         };
       }},
  };
  for (const RepairCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code error;
    fs::remove_all(DayFolder(), error);
    const int status = InChild([&] { return CrossTheLimitOnce(*this, c); });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << StatusText(status) << " (3 set-up, 4 lock lost)";
    ExpectOneRepairedLine(DailyText());
  }
}

TEST_F(LogDurability, WithoutProcTheRepairStillBlanksTheCutLine) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: hides /proc in a mount namespace of its own";
  if (const char* why = testing_support::CannotMakeALogHere()) GTEST_SKIP() << why;
  constexpr int kNoNamespace = 77;
  const RepairCase hidden{"/proc hidden", [](const std::string&) { return std::function<int()>([] { return 0; }); }};
  const int status = InChild([&] {
    // An empty file system over /proc, seen by this process alone.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("noproc", "/proc", "tmpfs", 0, "size=16k") != 0) {
      return kNoNamespace;
    }
    if (access("/proc/self", F_OK) == 0) return 5;
    return CrossTheLimitOnce(*this, hidden);
  });
  if (WIFEXITED(status) && WEXITSTATUS(status) == kNoNamespace) {
    GTEST_SKIP() << "this machine refuses a mount namespace (or a file system over /proc) even to root";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << StatusText(status) << " (5 /proc still there)";
  ExpectOneRepairedLine(DailyText());
}

// -------------------------------------------------- semaphores left behind

TEST_F(LogDurability, SemaphoresLeftByAnEndedProcessWithThisIdAreRemovedAndNothingStays) {
  if (const char* why = testing_support::CannotMakeALogHere()) GTEST_SKIP() << why;
  const std::string suffix = LogObjectSuffix(getpid());
  for (const char* base : {"_com.dovra.baselog.mutex", "_com.dovra.baselog.host", "_com.dovra.baselog.other"}) {
    const std::string name = base + suffix;
    sem_unlink(name.c_str());
    sem_t* left = sem_open(name.c_str(), O_CREAT | O_EXCL, 0600, 0u);
    ASSERT_NE(left, SEM_FAILED) << name;
    sem_close(left);  // not removed: as a killed process leaves it
  }
  {
    Server server(QUENXA_DELIVERABLE);
    EXPECT_TRUE(server.WriteLog(u"a line"));
  }
  EXPECT_EQ(LogObjectsOf(getpid()), std::vector<std::string>{});
  EXPECT_NE(DailyText().find(">>LOG_STARTED------["), std::string::npos);
}

TEST_F(LogDurability, TwoCopiesLeaveNothingInDevShmAfterANormalEnd) {
  if (const char* why = testing_support::CannotMakeALogHere()) GTEST_SKIP() << why;
  {
    Server first(QUENXA_DELIVERABLE);
    Server second(copy_.string());
    EXPECT_TRUE(first.WriteLog(u"first"));
    EXPECT_TRUE(second.WriteLog(u"second"));
    EXPECT_FALSE(LogObjectsOf(getpid()).empty());
  }
  EXPECT_EQ(LogObjectsOf(getpid()), std::vector<std::string>{});
}

// ------------------------------------------------------------ midnight

// Local midnight a moment ahead (a zone chosen for it) and callers on
// several threads logging nonstop across it: every formatted line is in the
// file of its own stamp's day. A file day read from a coarser clock than
// the stamp's put lines stamped in the new day's first milliseconds into
// the old day's file.
TEST_F(LogDurability, LinesAcrossMidnightGoIntoTheFileOfTheirStampsDay) {
  if (const char* why = testing_support::CannotMakeALogHere()) GTEST_SKIP() << why;
  constexpr int kThreads = 8;
  constexpr long kPastMidnightNs = 50'000'000;
  const int status = InChild([] {
    const long long midnight = MoveMidnightAhead();
    timespec now{};
    Server server(QUENXA_DELIVERABLE);
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&server, &done] {
        Caller caller(server.library());
        while (!done.load()) caller.WriteLog(u"m");
      });
    }
    for (;;) {
      clock_gettime(CLOCK_REALTIME, &now);
      if (now.tv_sec > midnight || (now.tv_sec == midnight && now.tv_nsec >= kPastMidnightNs)) break;
      usleep(1000);
    }
    done = true;
    for (std::thread& thread : threads) thread.join();
    return 0;
  });
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << StatusText(status);
  std::vector<std::string> files;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(DayFolder(), error)) files.push_back(entry.path().string());
  EXPECT_EQ(files.size(), 2u) << "one file for each side of midnight";
  for (const std::string& file : files) {
    // "YYYY-MM-DD.log": the stamp's first column is DD.
    const std::string day = fs::path(file).stem().string().substr(8, 2);
    std::ifstream in(file);
    std::size_t other_day = 0;
    std::string example;
    for (std::string line; std::getline(in, line);) {
      if (line.size() < 15 || line.compare(15, std::strlen(kModuleHandleColumn), kModuleHandleColumn) != 0) continue;
      if (line.compare(0, 2, day) != 0) {
        ++other_day;
        example = line;
      }
    }
    EXPECT_EQ(other_day, 0u) << file << " holds lines of another day, such as\n" << example;
  }
}

}  // namespace
}  // namespace platform
