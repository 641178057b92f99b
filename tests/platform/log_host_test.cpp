// Two copies of the library under different names in one process: the first
// to start its log is the process's log host, the other is not.
#include <fcntl.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "tests/platform/addin_library.h"
#include "tests/platform/log_home.h"
#include "tests/support/skip_reasons.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

std::string HostSemaphorePath() {
  char name[64];
  std::snprintf(name, sizeof name, "/dev/shm/sem._com.dovra.baselog.host_%06X", static_cast<unsigned>(getpid()));
  return name;
}

class LogHost : public ::testing::Test {
 protected:
  LogHost() {
    copy_ = home_.path() / "libquenxacopy.so";
    fs::copy_file(QUENXA_DELIVERABLE, copy_);
  }

  fs::path DayFolder(const std::string& module) const { return home_.DayFolder(module); }

  LogHome home_;
  fs::path copy_;
};

TEST_F(LogHost, FirstCopyIsTheHostAndTheSecondIsNot) {
  if (const char* why = testing_support::CannotMakeALogHere()) GTEST_SKIP() << why;
  struct stat st {};
  {
    auto first = std::make_unique<AddInLibrary>(QUENXA_DELIVERABLE);
    {
      AddInLibrary second(copy_.string());
      EXPECT_EQ(stat(HostSemaphorePath().c_str(), &st), 0) << "the host marks the process";
    }
    EXPECT_EQ(stat(HostSemaphorePath().c_str(), &st), 0) << "the second copy leaves the host's mark";
  }
  EXPECT_NE(stat(HostSemaphorePath().c_str(), &st), 0) << "the host removes its mark";

  const std::string module = fs::path(QUENXA_DELIVERABLE).stem().string();
  const std::string host_text = DailyText(DayFolder(module));
  EXPECT_NE(host_text.find(">>LOG_STARTED------["), std::string::npos) << host_text;
  EXPECT_NE(host_text.find(">>LOG_STOPPED------["), std::string::npos);
  EXPECT_EQ(host_text.find("Module loaded"), std::string::npos);

  const std::string copy_text = DailyText(DayFolder("libquenxacopy"));
  EXPECT_NE(copy_text.find(">>Module loaded------[" + copy_.string() + "]"), std::string::npos) << copy_text;
  EXPECT_NE(copy_text.find(">>Module unloaded------[" + copy_.string() + "]"), std::string::npos);
  EXPECT_EQ(copy_text.find("LOG_STARTED"), std::string::npos);
}

// A process that had this id before and ended without removing its mark
// (killed, crashed) leaves the semaphore behind; it must not take the host
// away from this process.
TEST_F(LogHost, AMarkLeftByAnEndedProcessWithTheSameIdDoesNotTakeTheHostAway) {
  if (const char* why = testing_support::CannotMakeALogHere()) GTEST_SKIP() << why;
  const std::string name = HostSemaphorePath().substr(std::strlen("/dev/shm/sem."));
  sem_unlink(name.c_str());
  sem_t* left = sem_open(name.c_str(), O_CREAT | O_EXCL, 0600, 0u);
  ASSERT_NE(left, SEM_FAILED);
  sem_close(left);  // not removed: as an ended process leaves it
  { AddInLibrary library(QUENXA_DELIVERABLE); }
  struct stat st {};
  EXPECT_NE(stat(HostSemaphorePath().c_str(), &st), 0) << "the host removes its mark";
  const std::string text = DailyText(DayFolder(fs::path(QUENXA_DELIVERABLE).stem().string()));
  EXPECT_NE(text.find(">>LOG_STARTED------["), std::string::npos) << text;
  EXPECT_EQ(text.find("Module loaded"), std::string::npos);
}

}  // namespace
}  // namespace platform
