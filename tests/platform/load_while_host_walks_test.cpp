// A host whose threads walk the user and group databases for the first
// time while another thread loads or unloads the add-in: no process hangs,
// and every load logs. Each run is a fresh process (walking_host), so that
// the walks really are the process's first and load the name service's
// modules, which needs the dynamic loader's lock.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <pwd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "tests/platform/addin_library.h"
#include "tests/platform/child_process.h"
#include "tests/platform/log_home.h"
#include "tests/support/skip_reasons.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr int kRunsAtOnce = 10;
constexpr int kRounds = 2;
// Far beyond a run's time on a loaded machine under AddressSanitizer: a run
// still going then waits for nothing but a lock that never frees.
constexpr auto kHangLimit = std::chrono::seconds(60);
constexpr char kNoPrivateGroup[] =
    "the user's primary group is not private here: a home writable by it keeps the log off";

std::string ModuleName() { return fs::path(QUENXA_DELIVERABLE).stem().string(); }

// The runs' outcomes, in order (AwaitWithin).
std::vector<std::string> RunHosts(int walkers, const char* mode, int runs) {
  std::vector<pid_t> pids;
  for (int i = 0; i < runs; ++i) {
    pids.push_back(SpawnProgram({QUENXA_WALKING_HOST, QUENXA_DELIVERABLE, std::to_string(walkers), mode}));
  }
  return AwaitWithin(pids, kHangLimit);
}

struct WalkCase {
  const char* name;
  const char* mode;
  int walkers;
};

void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

class LoadWhileTheHostWalks : public testing::TestWithParam<WalkCase> {};

// The home is 0775 with the user's primary group, so the start asks the
// databases whether that group is private while the host walks them.
TEST_P(LoadWhileTheHostWalks, NoHostHangsAndEveryLoadLogs) {
  if (const char* why = testing_support::CannotMakeALogHere()) GTEST_SKIP() << why;
  const WalkCase& c = GetParam();
  LogHome home;
  ASSERT_EQ(chmod(home.path().c_str(), 0775), 0);
  ASSERT_EQ(chown(home.path().c_str(), static_cast<uid_t>(-1), getegid()), 0);
  const fs::path days = home.DayFolder(ModuleName());

  // A quiet run first: the log must be on in this home at all.
  const std::vector<std::string> quiet = RunHosts(0, "load", 1);
  ASSERT_EQ(quiet.front(), "exit 0");
  if (Count(DailyText(days), ">>LOG_STARTED------[") == 0) GTEST_SKIP() << kNoPrivateGroup;

  int runs = 1;
  for (int round = 0; round < kRounds; ++round) {
    const std::vector<std::string> outcomes = RunHosts(c.walkers, c.mode, kRunsAtOnce);
    runs += kRunsAtOnce;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
      EXPECT_EQ(outcomes[i], "exit 0") << "round " << round << ", run " << i;
    }
  }
  const std::string text = DailyText(days);
  EXPECT_EQ(Count(text, ">>LOG_STARTED------["), static_cast<std::size_t>(runs));
  EXPECT_EQ(Count(text, ">>LOG_STOPPED------["), static_cast<std::size_t>(runs));
}

INSTANTIATE_TEST_SUITE_P(Hosts, LoadWhileTheHostWalks,
                         testing::Values(WalkCase{"OneWalkerAsTheLibraryLoads", "load", 1},
                                         WalkCase{"ThreeWalkersAsTheLibraryLoads", "load", 3},
                                         WalkCase{"OneWalkerAsTheLibraryUnloads", "unload", 1},
                                         WalkCase{"ThreeWalkersAsTheLibraryUnloads", "unload", 3}),
                         [](const testing::TestParamInfo<WalkCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

// Unloaded on a new day while the host walks: the stop lines go into the
// new day's file, whose folder (the 0775 home) is trusted on what this load
// already found, without asking the databases under the loader's lock.
TEST(UnloadOnANewDay, StopLinesGoIntoTheNewDaysFile) {
  if (const char* why = testing_support::CannotMakeALogHere()) GTEST_SKIP() << why;
  LogHome home;
  ASSERT_EQ(chmod(home.path().c_str(), 0775), 0);
  ASSERT_EQ(chown(home.path().c_str(), static_cast<uid_t>(-1), getegid()), 0);
  const fs::path days = home.DayFolder(ModuleName());
  const int status = InChild([] {
    const long long midnight = MoveMidnightAhead();
    timespec now{};
    auto library = std::make_unique<AddInLibrary>(QUENXA_DELIVERABLE);
    do {
      usleep(10'000);
      clock_gettime(CLOCK_REALTIME, &now);
    } while (now.tv_sec < midnight);
    std::atomic<bool> stop{false};
    std::vector<std::thread> walkers;
    for (int i = 0; i < 3; ++i) {
      walkers.emplace_back([&stop] {
        char buffer[16384];
        while (!stop.load()) {
          passwd account{};
          passwd* found = nullptr;
          setpwent();
          while (getpwent_r(&account, buffer, sizeof buffer, &found) == 0) {
          }
          endpwent();
        }
      });
    }
    library.reset();
    stop = true;
    for (std::thread& walker : walkers) walker.join();
    return 0;
  });
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << StatusText(status);
  std::vector<fs::path> files;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(days, error)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  if (files.empty()) GTEST_SKIP() << kNoPrivateGroup;
  ASSERT_EQ(files.size(), 2u) << "one file for each side of midnight";
  const auto text_of = [](const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(Count(text_of(files[0]), ">>LOG_STARTED------["), 1u);
  EXPECT_EQ(Count(text_of(files[0]), ">>LOG_STOPPED------["), 0u);
  EXPECT_EQ(Count(text_of(files[1]), ">>LOG_STOPPED------["), 1u);
}

}  // namespace
}  // namespace platform
