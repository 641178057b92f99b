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
#include <sched.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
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

// The host lowers its file-size limit from a thread of its own, again and
// again, to just above or just below the day file's size, while another
// thread logs long lines: writes are cut at the limit, and the limit falls
// below a cut line before it is repaired.
TEST_F(LogDurability, ALimitLoweredAgainAndAgainWhileLinesAreRepairedKillsNoHost) {
  constexpr int kCycles = 300;
  // The limit stands this far past the file's end, so the next line is cut
  // there; once the file grew, it falls this far below the new end.
  constexpr rlim_t kCutRoom = 100;
  constexpr rlim_t kBelowTheCut = 50;
  SharedNumbers calls_made(1);
  // The file sizes at which a write stopped at the limit: [0] how many.
  SharedNumbers cuts(1 + kCycles);
  const int status = InChild([&] {
    signal(SIGXFSZ, SIG_DFL);
    Server server(QUENXA_DELIVERABLE);
    server.WriteLog(u"before the race");
    const int day_file = open(DayFile().c_str(), O_RDONLY | O_CLOEXEC);
    if (day_file < 0) return 1;
    std::atomic<bool> done{false};
    std::thread lowering([day_file, &done, &cuts] {
      const auto size_now = [day_file] {
        struct stat st {};
        return fstat(day_file, &st) == 0 ? static_cast<rlim_t>(st.st_size) : 0;
      };
      // Inside the next line, so its write is cut; as soon as the file
      // grows, below its end, where the repair of a cut line meets it; then
      // lifted until the refused lines went out (kept lines are bounded).
      const auto wait_for_growth = [&size_now](rlim_t size) {
        rlim_t grown = size;
        for (int look = 0; look < 100000 && grown == size; ++look) grown = size_now();
        return grown;
      };
      for (int cycle = 0; cycle < kCycles; ++cycle) {
        rlim_t size;
        do {
          size = size_now();
          SetFileSizeLimit(size + kCutRoom);
        } while (size_now() != size);
        const rlim_t cut = wait_for_growth(size);
        if (cut == size + kCutRoom) cuts[1 + cuts[0]++] = static_cast<int>(cut);
        SetFileSizeLimit(cut - kBelowTheCut);
        for (int look = 0; look < 20; ++look) size_now();
        const rlim_t before_lifting = size_now();
        SetFileSizeLimit(RLIM_INFINITY);
        wait_for_growth(before_lifting);
      }
      done = true;
    });
    int calls = 0;
    for (; !done.load(); ++calls) server.WriteLog(ToUtf16(RaceText(calls)));
    lowering.join();
    close(day_file);
    server.WriteLog(u"after the race");
    calls_made[0] = calls;
    return 0;
  });
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << StatusText(status);
  const int calls = calls_made[0];
  const std::string text = DailyText();
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n') << "the file ends inside a line";
  // A repair the lowered limit kept from part of a cut line leaves that
  // part (after the spaces it did write), ended by the next line's LF: a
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
  for (int call = 0; call < calls; ++call) EXPECT_EQ(answered.count(RaceText(call)), 1u) << "call " << call;
  EXPECT_EQ(answered.count("after the race"), 1u);
  // At each cut, by offset: the cut write's bytes end there. They are a
  // blank line (or a whole line that ended just at the limit), or, where the
  // repair met the lowered limit, spaces up to that limit and the rest of the
  // piece, ended by the next line's LF. A piece whose bytes below the lowered
  // limit are not spaces was never repaired.
  const std::optional<std::string> file = testing_support::ReadWholeFile(DayFile());
  ASSERT_TRUE(file.has_value());
  int to_repair = 0;  // cut lines that began below the lowered limit
  for (int i = 1; i <= cuts[0]; ++i) {
    const std::size_t cut = static_cast<std::size_t>(cuts[i]);
    const std::size_t lowered = cut - kBelowTheCut;
    ASSERT_LT(cut, file->size()) << "lines went out after every cut";
    const std::size_t start = cut < 2 ? 0 : file->rfind('\n', cut - 2) + 1;
    if (start < lowered) ++to_repair;
    SCOPED_TRACE("the line at " + std::to_string(start) + ", cut at " + std::to_string(cut) + ": " +
                 file->substr(start, cut - start));
    if ((*file)[cut - 1] == '\n') {
      const std::string line = file->substr(start, cut - 1 - start);
      EXPECT_TRUE(IsBlankLine(line) || IsFormattedLine(line));
    } else {
      EXPECT_EQ((*file)[cut], '\n') << "the next line is glued to a cut line's piece";
      EXPECT_GE(file->find_first_not_of(' ', start), lowered) << "a piece of a cut line was not repaired";
    }
  }
  EXPECT_GT(to_repair, 0) << "no write was cut where its repair had bytes to blank";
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
    // Midnight at the first whole second at least 0.3 s ahead.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const long long midnight = now.tv_sec + (now.tv_nsec < 700'000'000 ? 1 : 2);
    const long long offset = (86400 - midnight % 86400) % 86400;  // local time = UTC + offset
    char zone[32];
    std::snprintf(zone, sizeof zone, "MID-%lld:%02lld:%02lld", offset / 3600, offset / 60 % 60, offset % 60);
    setenv("TZ", zone, 1);
    tzset();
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
