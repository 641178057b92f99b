// When the deliverable starts: not at load (the loader's lock is held
// there), but at the first export call, which every other caller waits
// for. Each case runs in a fresh process, so the load is the process's
// first and nothing of an earlier start is left.
#include <dlfcn.h>
#include <errno.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/child_process.h"
#include "tests/platform/log_home.h"
#include "tests/platform/platform_interfaces.h"
#include "tests/support/case_name.h"
#include "tests/support/skip_reasons.h"
#include "tests/support/temp_folder.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr char kLogStarted[] = ">>LOG_STARTED------[";
// Far beyond a start's time on a loaded machine under AddressSanitizer.
constexpr auto kStartLimit = std::chrono::seconds(60);

std::string ModuleName() { return fs::path(QUENXA_DELIVERABLE).stem().string(); }

// The process's descriptors and what each names.
std::map<std::string, std::string> OpenDescriptors() {
  std::map<std::string, std::string> open;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    open[entry.path().filename().string()] = fs::read_symlink(entry.path(), error).string();
  }
  return open;
}

std::size_t ThreadCount() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++count;
  return count;
}

bool HasAChild() {
  siginfo_t info{};
  return waitid(P_ALL, 0, &info, WEXITED | WSTOPPED | WCONTINUED | WNOHANG | WNOWAIT | __WALL) == 0 || errno != ECHILD;
}

// Everything below `folder`, by path.
std::vector<std::string> Below(const fs::path& folder) {
  std::vector<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) paths.push_back(entry.path().string());
  std::sort(paths.begin(), paths.end());
  return paths;
}

// A load makes no folder or file, opens no descriptor, starts no thread
// and no child, whether the log's switch is already there (a start at load
// would open the log and run its commands) or written after the load (the
// start reads it at the first export call).
struct LoadCase {
  const char* name;
  bool switch_before_load;
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class FirstCallStart : public ::testing::TestWithParam<LoadCase> {};

TEST_P(FirstCallStart, ALoadRunsNothingAndTheFirstCallStartsWithTheSwitchAsItIsThen) {
  const LoadCase& c = GetParam();
  const LogHome home(c.switch_before_load ? LogHome::Switch::kOn : LogHome::Switch::kLater);
  const ChildAnswer answer = TextFromChild([&home, &c](std::string& text) {
    const auto files = Below(home.path());
    const auto descriptors = OpenDescriptors();
    const std::size_t threads = ThreadCount();
    void* library = dlopen(QUENXA_DELIVERABLE, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      text = dlerror();
      return 1;
    }
    if (Below(home.path()) != files) text += "the load made files or folders in $HOME\n";
    if (OpenDescriptors() != descriptors) text += "the load opened a descriptor\n";
    if (ThreadCount() != threads) text += "the load started a thread\n";
    if (HasAChild()) text += "the load started a child\n";
    if (!c.switch_before_load) home.SwitchOn();
    auto names = reinterpret_cast<GetClassNamesFn>(dlsym(library, "GetClassNames"));
    if (names == nullptr || names() == nullptr) text += "no class names\n";
    dlclose(library);
    return text.empty() ? 0 : 2;
  });
  EXPECT_TRUE(answer.ExitedWith(0)) << StatusText(answer.status) << "\n" << answer.text;
  if (const char* why = testing_support::CannotMakeALogHere()) GTEST_SKIP() << why;
  const std::string log = DailyText(home.DayFolder(ModuleName()));
  EXPECT_THAT(log, ::testing::HasSubstr(kLogStarted)) << "the first call did not start the log";
}

INSTANTIATE_TEST_SUITE_P(Cases, FirstCallStart,
                         ::testing::Values(LoadCase{"SwitchBeforeTheLoad", true},
                                           LoadCase{"SwitchBetweenTheLoadAndTheFirstCall", false}),
                         testing_support::CaseName());

// Stand-ins for two of the start's environment commands, found first on
// PATH: lsb_release (the first) marks that the start is under way and then
// takes a while; uname (the last) marks that it ran, with the shell's own
// redirection, before it answers.
class SlowStartCommands {
 public:
  SlowStartCommands() {
    Write("lsb_release", "#!/bin/sh\n: > '" + began_ + "'\nsleep 1\necho 'Description: slow'\n");
    Write("uname", "#!/bin/sh\n: > '" + last_ran_ + "'\necho 0.0-slow\n");
  }
  // PATH with these commands first.
  std::string Path() const {
    const char* old = std::getenv("PATH");
    return dir_.path() + ":" + (old != nullptr ? old : "/usr/bin:/bin");
  }
  // Whether programs may run from their folder (not mounted noexec).
  bool CanRun() const {
    struct statvfs info {};
    return statvfs(dir_.path().c_str(), &info) == 0 && (info.f_flag & ST_NOEXEC) == 0;
  }
  bool Began() const { return testing_support::PathExists(began_); }
  bool LastRan() const { return testing_support::PathExists(last_ran_); }

 private:
  void Write(const std::string& name, const std::string& script) const {
    testing_support::WriteWholeFile(dir_.File(name), script);
    chmod(dir_.File(name).c_str(), 0755);
  }

  testing_support::ScopedTempDir dir_;
  std::string began_ = dir_.File("began");
  std::string last_ran_ = dir_.File("last-ran");
};

// A thread that calls an export while another is starting the library
// returns only once the start is done: after the start's last command.
TEST(StartInProgress, AnExportCalledMeanwhileWaitsForIt) {
  if (const char* why = testing_support::CannotMakeALogHere()) GTEST_SKIP() << why;
  const LogHome home;
  const SlowStartCommands commands;
  if (!commands.CanRun()) GTEST_SKIP() << testing_support::kTempFolderNoExec;
  const ChildAnswer answer = TextFromChild([&commands](std::string& text) {
    setenv("PATH", commands.Path().c_str(), 1);
    void* library = dlopen(QUENXA_DELIVERABLE, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      text = dlerror();
      return 1;
    }
    auto names = reinterpret_cast<GetClassNamesFn>(dlsym(library, "GetClassNames"));
    if (names == nullptr) return 1;
    std::thread first([names] { names(); });
    const auto limit = std::chrono::steady_clock::now() + kStartLimit;
    while (!commands.Began() && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!commands.Began()) {
      text = "the start ran no lsb_release";
    } else {
      names();
      if (!commands.LastRan()) text = "the second caller returned before the start's last command ran";
    }
    first.join();
    dlclose(library);
    return text.empty() ? 0 : 2;
  });
  EXPECT_TRUE(answer.ExitedWith(0)) << StatusText(answer.status) << "\n" << answer.text;
}

}  // namespace
}  // namespace platform
