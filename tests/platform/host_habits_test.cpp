// Hosts with habits of real platform processes (habits_host): fork handlers
// that take the host's own lock, a SIGCHLD disposition of its own, a small
// thread stack, a pending cancellation, standard descriptors closed. Each
// run is a fresh process with a fresh home and the log on; it must end
// within the hang limit, report nothing of the library's doing, and log.
// Rows with a 0775 home of the user's primary group make the start ask
// whether that group is private (it runs the account listings); a 0700 home
// needs no such question, but the log's environment block still runs its
// commands.
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "tests/platform/child_process.h"
#include "tests/platform/log_home.h"
#include "tests/support/skip_reasons.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Far beyond a run's time on a loaded machine under AddressSanitizer.
constexpr auto kHangLimit = std::chrono::seconds(60);
constexpr char kLogStarted[] = ">>LOG_STARTED------[";
constexpr char kLogStopped[] = ">>LOG_STOPPED------[";
// The text the host's WriteLog call passes; the call's debug line holds it.
constexpr char kHostLineText[] = "habits host";
constexpr mode_t kGroupHome = 0775;
constexpr mode_t kOwnHome = 0700;

#if defined(QUENXA_SANITIZED) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

struct HabitCase {
  const char* name;
  const char* mode;
  const char* number;  // the host's last argument; "" for none
  mode_t home_mode;
  // Report lines the run must give.
  std::vector<std::pair<std::string, std::string>> report;
};

void PrintTo(const HabitCase& c, std::ostream* os) { *os << c.name; }

std::map<std::string, std::string> ReadReport(const fs::path& file) {
  std::map<std::string, std::string> report;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos) report[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return report;
}

// The value of the first log line with `caption` (words after the time,
// module handle, thread id, thread name and module); nullopt when none.
std::optional<std::string> LoggedValue(const std::string& text, const std::string& caption) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::vector<std::string> fields;
    for (std::string word; words >> word;) fields.push_back(word);
    if (fields.size() < 7 || fields[6] != caption) continue;
    std::string value;
    for (std::size_t i = 7; i < fields.size(); ++i) value += (i > 7 ? " " : "") + fields[i];
    return value;
  }
  return std::nullopt;
}

// HOME is a fresh LogHome with `home_mode`; a 0775 one is given to the
// user's primary group.
void ShapeHome(const LogHome& home, mode_t home_mode) {
  ASSERT_EQ(chmod(home.path().c_str(), home_mode), 0);
  ASSERT_EQ(chown(home.path().c_str(), static_cast<uid_t>(-1), getegid()), 0);
}

// Runs the habits host in the current HOME; answers its outcome.
std::string RunHost(const fs::path& report, const char* mode, const char* number) {
  std::vector<std::string> argv = {QUENXA_HABITS_HOST, QUENXA_DELIVERABLE, report.string(), mode};
  if (*number != '\0') argv.push_back(number);
  return AwaitWithin({SpawnProgram(argv)}, kHangLimit).front();
}

std::string ModuleName() { return fs::path(QUENXA_DELIVERABLE).stem().string(); }

// Whether a host with no habit gets a log in a home of `home_mode`: a 0775
// home keeps it off where the user's primary group is not private here (as
// for a user of a shared group such as "users").
bool QuietHostLogs(mode_t home_mode) {
  LogHome home;
  ShapeHome(home, home_mode);
  const std::string outcome = RunHost(home.path() / "report", "quiet", "");
  EXPECT_EQ(outcome, "exit 0") << "the quiet host";
  return Count(DailyText(home.DayFolder(ModuleName())), kLogStarted) != 0;
}

class HostHabits : public testing::TestWithParam<HabitCase> {};

TEST_P(HostHabits, TheHostLivesAndTheLibraryLogs) {
  if (const char* why = testing_support::CannotMakeALogHere()) GTEST_SKIP() << why;
  const HabitCase& c = GetParam();
  if (std::string(c.mode) == "small-stack" && kSanitized) GTEST_SKIP() << testing_support::kSanitizedFramesAreLarger;
  // A home of the user's own always gets the log.
  const bool log_on = c.home_mode == kOwnHome || QuietHostLogs(c.home_mode);

  LogHome home;
  ShapeHome(home, c.home_mode);
  const fs::path report_file = home.path() / "report";
  ASSERT_EQ(RunHost(report_file, c.mode, c.number), "exit 0");
  const std::map<std::string, std::string> report = ReadReport(report_file);
  bool writes_a_line = false;
  for (const auto& [key, value] : c.report) {
    const auto found = report.find(key);
    EXPECT_TRUE(found != report.end() && found->second == value)
        << key << ": " << (found == report.end() ? "not reported" : found->second) << ", expected " << value;
    writes_a_line |= key == "write_log";
  }

  const std::string text = DailyText(home.DayFolder(ModuleName()));
  if (!log_on) {
    EXPECT_EQ(Count(text, kLogStarted), 0u) << "a quiet host got no log in this home:\n" << text;
    return;
  }
  EXPECT_EQ(Count(text, kLogStarted), 1u) << text;
  EXPECT_EQ(Count(text, kLogStopped), 1u) << text;
  // The environment block's commands ran and answered.
  utsname names{};
  ASSERT_EQ(uname(&names), 0);
  EXPECT_EQ(LoggedValue(text, "Architecture"), std::optional<std::string>(names.machine)) << text;
  EXPECT_EQ(LoggedValue(text, "Core"), std::optional<std::string>(names.release)) << text;
  if (writes_a_line) {
    EXPECT_EQ(Count(text, kHostLineText), 1u) << text;
  }
}

const std::vector<std::pair<std::string, std::string>> kNoForkHandler = {{"fork_handler_runs", "0"},
                                                                         {"write_log", "1"}};
const std::vector<std::pair<std::string, std::string>> kNoSigchld = {
    {"sigchld_signals", "0"}, {"reaped", "0"}, {"write_log", "1"}};
const std::vector<std::pair<std::string, std::string>> kCalled = {{"write_log", "1"}};
const std::vector<std::pair<std::string, std::string>> kSmallStackLived = {{"thread_end", "ended"}, {"write_log", "1"}};
const std::vector<std::pair<std::string, std::string>> kCancelledAfterTheCall = {{"thread_end", "cancelled"},
                                                                                 {"export_returned", "1"}};
const std::vector<std::pair<std::string, std::string>> kStandardLeftClosed = {{"open_standard", "none"},
                                                                              {"write_log", "1"}};

INSTANTIATE_TEST_SUITE_P(
    Hosts, HostHabits,
    testing::Values(
        // Old code forks: the handler waits for the lock its own thread holds.
        HabitCase{"ForkHandlerLockHeldByTheCallerGroupHome", "fork-lock-held", "", kGroupHome, kNoForkHandler},
        HabitCase{"ForkHandlerLockHeldByTheCallerOwnHome", "fork-lock-held", "", kOwnHome, kNoForkHandler},
        // ... or for a thread that waits for the call to end.
        HabitCase{"ForkHandlerLockHeldUntilTheCallEndsGroupHome", "fork-lock-waiter", "", kGroupHome, kNoForkHandler},
        HabitCase{"ForkHandlerLockHeldUntilTheCallEndsOwnHome", "fork-lock-waiter", "", kOwnHome, kNoForkHandler},
        // The host's handler reaps the library's children, or the kernel
        // does, and the library's wait finds none.
        HabitCase{"SigchldReapedByTheHostGroupHome", "sigchld-reap", "", kGroupHome, kNoSigchld},
        HabitCase{"SigchldReapedByTheHostOwnHome", "sigchld-reap", "", kOwnHome, kNoSigchld},
        HabitCase{"SigchldIgnoredGroupHome", "sigchld-ignore", "", kGroupHome, kCalled},
        HabitCase{"SigchldIgnoredOwnHome", "sigchld-ignore", "", kOwnHome, kCalled},
        HabitCase{"SigchldNoChildWaitGroupHome", "sigchld-nocldwait", "", kGroupHome, kNoSigchld},
        HabitCase{"SigchldNoChildWaitOwnHome", "sigchld-nocldwait", "", kOwnHome, kNoSigchld},
        HabitCase{"SmallStackGroupHome", "small-stack", "64", kGroupHome, kSmallStackLived},
        HabitCase{"SmallStackOwnHome", "small-stack", "64", kOwnHome, kSmallStackLived},
        // A cancellation point inside the export would unwind through it.
        HabitCase{"CancellationPendingGroupHome", "cancelled", "", kGroupHome, kCancelledAfterTheCall},
        HabitCase{"StandardDescriptorsClosedGroupHome", "closed-std", "", kGroupHome, kStandardLeftClosed},
        HabitCase{"StandardDescriptorsClosedOwnHome", "closed-std", "", kOwnHome, kStandardLeftClosed}),
    [](const testing::TestParamInfo<HabitCase>& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace platform
