/*
 * Tests the start-up step that reads the optional-logging switch file under the home folder. With
 * no file, the step creates an empty one and leaves logging off. A file with the section's entries
 * turns logging on at the given level. A failure inside the step is caught and leaves logging off.
 * HomeEnv points HOME at a temporary folder, and the fixture resets the interface registry and the
 * optional-log state around each test so no setting carries over.
 */
#include "addin/cserver/startup_settings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "base/log/switch_file.h"
#include "base/os/folders_linux.h"
#include "base/registry/interface_registry.h"
#include "rtl/env.h"
#include "tests/support/skip_reasons.h"
#include "tests/support/temp_folder.h"

namespace {

class HomeEnv : public rtl::Env {
 public:
  explicit HomeEnv(std::string home) : home_(std::move(home)) {}
  // Only HOME is answered from the test's folder; every other variable is read from the real
  // environment.
  std::optional<std::string> GetVariable(const std::string& name) override {
    if (name == "HOME") return home_;
    return rtl::Env::GetVariable(name);
  }

 private:
  std::string home_;
};

class StartupConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base::InterfaceRegistryStart();
    base::LogOptionalReset();
  }
  // FoldersLinuxFinish undoes the FoldersLinuxStart that two of the tests call.
  void TearDown() override {
    base::FoldersLinuxFinish();
    base::InterfaceRegistryStart();
    base::LogOptionalReset();
  }

  // Where the step looks for the switch file: under the home folder, inside the folder suffix
  // checked below.
  std::string SwitchFile() const { return home_ + "/.dovra/protection/log/LogOptional.ini"; }

  testing_support::ScopedTempDir temp_;
  const std::string home_ = temp_.path();
};

TEST_F(StartupConfigTest, WithoutSwitchFileCreatesItEmptyAndLeavesLoggingOff) {
  if (const char* why = testing_support::CannotMakeALogHere()) GTEST_SKIP() << why;
  HomeEnv env(home_);
  rtl::ScopedEnvForTesting scoped(&env);
  // The folders service must be started before StartupSettingsStart. The third test leaves it out
  // to make the step fail.
  base::FoldersLinuxStart();
  addin::StartupSettingsStart();
  EXPECT_EQ(base::FolderSuffix(), ".dovra/protection");
  struct stat st {};
  ASSERT_EQ(stat(SwitchFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(base::LogOptionalOn(), base::losOff);
  EXPECT_EQ(base::LogOptionalLevel(), base::llInfo);
  EXPECT_EQ(base::LogOptionalSection(), "DovraAddIn");
}

TEST_F(StartupConfigTest, SwitchFileOfTheSectionTurnsLoggingOn) {
  if (const char* why = testing_support::CannotMakeALogHere()) GTEST_SKIP() << why;
  HomeEnv env(home_);
  rtl::ScopedEnvForTesting scoped(&env);
  base::FoldersLinuxStart();
  ASSERT_EQ(std::system(("mkdir -p '" + home_ + "/.dovra/protection/log'").c_str()), 0);
  // With a level entry of 2 the step sets llVerbose. With no file at all it keeps the default,
  // llInfo.
  std::ofstream(SwitchFile()) << "DovraAddIn=1\nDovraAddInLevel=2\n";
  addin::StartupSettingsStart();
  EXPECT_EQ(base::LogOptionalOn(), base::losOn);
  EXPECT_EQ(base::LogOptionalLevel(), base::llVerbose);
}

TEST_F(StartupConfigTest, AFailureIsCaughtAndLeavesLoggingOff) {
  // No folders service registered: the log folder cannot be found.
  HomeEnv env(home_);
  rtl::ScopedEnvForTesting scoped(&env);
  addin::StartupSettingsStart();
  EXPECT_EQ(base::LogOptionalOn(), base::losOff);
}

}  // namespace
