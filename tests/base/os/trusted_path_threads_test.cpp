// Checks on many threads at once that need the user's private group: one
// thread works the answer out, the others wait for it and take it.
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
#include "tests/support/fake_system_env.h"
#include "tests/support/gate.h"
#include "tests/support/listing_counting_env.h"
#include "tests/support/skip_reasons.h"
#include "tests/support/temp_folder.h"

namespace {

constexpr int kThreads = 16;

// A folder of the process's own user and group, 0775; the databases say
// that group is the user's private one.
TEST(PrivateGroupOnManyThreads, AreAskedOnceForAll) {
  if (const char* why = testing_support::CannotMakeALogHere()) GTEST_SKIP() << why;
  const std::uint32_t uid = static_cast<std::uint32_t>(geteuid());
  const std::uint32_t gid = static_cast<std::uint32_t>(getegid());
  testing_support::ScopedTempDir dir;
  const std::string folder = dir.File("home");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(chmod(folder.c_str(), 0775), 0);
  testing_support::FakeSystemEnv env;
  env.SetUser(rtl::UserRecord{"u", folder, uid, gid});
  env.SetGroup(rtl::GroupRecord{"u", gid, {}});
  env.SetPrimaryGroupUsers(gid, std::vector<std::uint32_t>{uid});
  testing_support::ListingCountingEnv counting(env);
  // Long enough for the other threads to reach the check meanwhile.
  counting.SetListingPause(std::chrono::milliseconds(50));
  const rtl::ScopedEnvForTesting scope(&counting);
  base::ForgetPrivateGroupAnswer();

  testing_support::Gate start;
  std::atomic<int> passed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      if (!start.Wait()) return;
      std::optional<base::EUntrustedLevel> refused;
      if (base::CanUseTrustedFolder(folder, refused)) passed.fetch_add(1);
    });
  }
  start.Open();
  for (std::thread& thread : threads) thread.join();
  base::ForgetPrivateGroupAnswer();

  EXPECT_EQ(passed.load(), kThreads);
  EXPECT_EQ(counting.AccountListings(), 1);
  EXPECT_EQ(counting.GroupListings(), 1);
}

}  // namespace
