// The private-group evidence read while the host walks the account and
// group databases itself: the C library keeps one position per process for
// each, and the host's setpwent/getpwent_r/endpwent (and the group calls)
// move it under the library's walk. Not among the threads tests that run
// under ThreadSanitizer: it cannot see glibc's own lock around the listing,
// and takes the host threads' walks for races of each other.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/os/trusted_path.h"
#include "rtl/env.h"
#include "tests/support/temp_folder.h"

namespace {

// Checks under a host whose threads never stop walking: the position moved
// under a few in a thousand of them while the library walked in-process.
// Each check now starts children for the listings, so on a busy machine (or
// under a sanitizer) a check takes milliseconds: no new check starts after
// kCheckTime, whatever number that leaves, so the test's time does not
// grow with the machine's load. The answer of every check made must agree.
constexpr int kMaxChecks = 5000;
constexpr auto kCheckTime = std::chrono::seconds(20);
constexpr int kHostThreads = 3;

// The host's own walks on threads of its own, over and over, until the
// scope ends.
class HostWalkingTheDatabases {
 public:
  HostWalkingTheDatabases() {
    for (std::thread& thread : threads_) {
      // The reentrant calls, each thread with its own buffer: they share the
      // one position all the same, and no thread reads what another's call
      // overwrites (getpwent's static entry would).
      thread = std::thread([this] {
        std::vector<char> buffer(1 << 16);
        passwd account{};
        group entry{};
        passwd* account_found = nullptr;
        group* entry_found = nullptr;
        while (!stop_.load(std::memory_order_relaxed)) {
          setpwent();
          while (getpwent_r(&account, buffer.data(), buffer.size(), &account_found) == 0 && account_found != nullptr) {
          }
          endpwent();
          setgrent();
          while (getgrent_r(&entry, buffer.data(), buffer.size(), &entry_found) == 0 && entry_found != nullptr) {
          }
          endgrent();
        }
      });
    }
  }
  ~HostWalkingTheDatabases() {
    stop_.store(true, std::memory_order_relaxed);
    for (std::thread& thread : threads_) thread.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread threads_[kHostThreads];
};

// A home of the user's, 0775 with the user's primary group (the machine's
// databases decide whether that group is private): while the host walks,
// the rule answers as it does in a quiet process, every time.
TEST(PrivateGroupWhileTheHostWalks, AnswersAsInAQuietProcess) {
  const auto user = rtl::CurrentEnv().UserById(rtl::CurrentEnv().EffectiveUserId());
  ASSERT_TRUE(user.has_value());
  testing_support::ScopedTempDir dir;
  const std::string home = dir.File("home");
  ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
  ASSERT_EQ(chown(home.c_str(), static_cast<uid_t>(-1), user->gid), 0);
  ASSERT_EQ(chmod(home.c_str(), 0775), 0);
  std::optional<base::EUntrustedLevel> refused;
  // The library may keep an answer: each check must ask the databases again.
  base::ForgetPrivateGroupAnswer();
  const bool quiet = base::CanUseTrustedFolder(home, refused);
  SCOPED_TRACE(quiet ? "the primary group is private" : "the primary group is not private");

  int checks = 0;
  int alike = 0;
  std::string first_refusal;
  {
    HostWalkingTheDatabases host;
    const auto stop_at = std::chrono::steady_clock::now() + kCheckTime;
    for (; checks < kMaxChecks && (checks == 0 || std::chrono::steady_clock::now() < stop_at); ++checks) {
      base::ForgetPrivateGroupAnswer();
      if (base::CanUseTrustedFolder(home, refused) == quiet) {
        ++alike;
      } else if (first_refusal.empty()) {
        first_refusal = refused ? refused->what() : "refused without a rule";
      }
    }
  }
  EXPECT_EQ(alike, checks) << first_refusal;
  RecordProperty("checks", checks);
}

}  // namespace
