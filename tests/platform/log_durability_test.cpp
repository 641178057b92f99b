// What the log leaves on disk when the host misbehaves: a fault in the
// middle of a call, a file-size limit (also one lowered while the library
// runs, with several writers sharing the daily file), semaphores left by a
// process that had this id. The library installs no signal handler: every
// line written before a fault must already be in the kernel, and no write
// of the library may raise SIGXFSZ in the host.
#include <fcntl.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/addin_library.h"
#include "tests/platform/child_process.h"
#include "tests/platform/connection_double.h"
#include "tests/platform/host_values.h"
#include "tests/platform/log_home.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// The first column of every formatted line: the module handle, padded.
constexpr char kModuleHandleColumn[] = "  000000    ";

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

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

// -------------------------------------------------- semaphores left behind

TEST_F(LogDurability, SemaphoresLeftByAnEndedProcessWithThisIdAreRemovedAndNothingStays) {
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
  {
    Server first(QUENXA_DELIVERABLE);
    Server second(copy_.string());
    EXPECT_TRUE(first.WriteLog(u"first"));
    EXPECT_TRUE(second.WriteLog(u"second"));
    EXPECT_FALSE(LogObjectsOf(getpid()).empty());
  }
  EXPECT_EQ(LogObjectsOf(getpid()), std::vector<std::string>{});
}

}  // namespace
}  // namespace platform
