/*
 * Tests the named semaphore, event and shared-memory wrappers against the POSIX objects beneath
 * them. The mutex tests open the same semaphore a second time by name to read its live count, and
 * look for its file under /dev/shm to see which object removes the name. Each name comes from
 * UniqueIpcName, so runs do not meet each other's objects. The planted cases put a directory or
 * someone's file where the semaphore's file would go before the wrapper opens the name, and expect
 * an unopened object whose Acquire and Release still return. The shared-memory tests pair a
 * creating object with later openers of the same segment.
 */
#include "base/os/sync_objects.h"
#include "tests/support/case_name.h"
#include "tests/support/ipc_names.h"
#include "tests/support/skip_reasons.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using base::TEvent;
using base::TMutex;
using base::TSharedMemory;

using testing_support::UniqueIpcName;

// Reads the count through a second handle opened by the mutex's own name with flags 0, so it opens
// the existing semaphore and never creates one.
int SemaphoreCount(const TMutex& m) {
  sem_t* s = sem_open(m.Name().c_str(), 0);
  EXPECT_NE(s, SEM_FAILED);
  int value = -1;
  sem_getvalue(s, &value);
  sem_close(s);
  return value;
}

// glibc keeps a named semaphore as the file sem.<name> in /dev/shm, so a stat of that path shows
// whether the name still exists.
bool SemaphoreNameExists(const std::string& name) {
  struct stat st {};
  return stat(("/dev/shm/sem." + name).c_str(), &st) == 0;
}

TEST(TMutex, FirstCreatorOwnsSecondOpensAndOnlyOwnerRemovesTheName) {
  const std::string name = UniqueIpcName("_quenxa.test.mutex");
  auto first = std::make_unique<TMutex>(name);
  EXPECT_TRUE(first->Owner());
  EXPECT_FALSE(first->AlreadyExists());
  EXPECT_EQ(first->ToString(), "Mutex: [" + name + "] Owner: True AlreadyExists: False");
  {
    TMutex second(name);
    EXPECT_FALSE(second.Owner());
    EXPECT_TRUE(second.AlreadyExists());
    EXPECT_TRUE(second.IsOpen());
    EXPECT_EQ(second.ToString(), "Mutex: [" + name + "] Owner: False AlreadyExists: True");
  }
  EXPECT_TRUE(SemaphoreNameExists(name));
  // The non-owner's scope has already ended and the name survived it; only the owner's destruction
  // removes it.
  first.reset();
  EXPECT_FALSE(SemaphoreNameExists(name));
}

TEST(TMutex, AcquireAtZeroGoesOnWithoutAUnitAndReleaseAlwaysAdds) {
  TMutex m(UniqueIpcName("_quenxa.test.count"));
  m.Acquire();  // count 0: returns at once
  EXPECT_EQ(SemaphoreCount(m), 0);
  m.Release();
  EXPECT_EQ(SemaphoreCount(m), 1);
  m.Acquire();
  EXPECT_EQ(SemaphoreCount(m), 0);
  m.Release();
  // Two releases in a row give a count of 2, so the count is not capped at one unit.
  m.Release();
  EXPECT_EQ(SemaphoreCount(m), 2);
}

// Names that cannot be opened leave a semaphore that does nothing, and
// objects planted under the name are never mapped.
struct PlantedCase {
  const char* name;
  bool directory;
  uid_t owner;  // of a planted file; 0 for the caller
  off_t size;
};

class TMutexPlanted : public ::testing::TestWithParam<PlantedCase> {};

TEST_P(TMutexPlanted, AcquireAndReleaseDoNothing) {
  const PlantedCase& c = GetParam();
  const std::string name = UniqueIpcName(("_quenxa.test.planted." + std::string(c.name)).c_str());
  const std::string path = "/dev/shm/sem." + name;
  // Handing a file to another user needs the right to chown, so without it the case is skipped
  // rather than failed.
  if (c.owner != 0) {
    if (const char* why = testing_support::CannotHandFilesToOthers()) GTEST_SKIP() << why;
  }
  if (c.directory) {
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  } else {
    int fd = open(path.c_str(), O_CREAT | O_EXCL | O_RDWR, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, c.size), 0);
    // Sets 0666 after open, so the mode does not depend on the process umask.
    fchmod(fd, 0666);
    // As root with no other owner asked for, the new file already belongs to the caller and needs
    // no fchown.
    if (c.owner != 0 || geteuid() != 0) {
      const int changed = fchown(fd, c.owner == 0 ? geteuid() : c.owner, static_cast<gid_t>(-1));
      close(fd);
      // On a failed hand-over the planted file is unlinked before the assertion returns, so it is
      // not left in /dev/shm.
      if (changed != 0) unlink(path.c_str());
      ASSERT_EQ(changed, 0);
    } else {
      close(fd);
    }
  }
  {
    TMutex m(name);
    EXPECT_FALSE(m.Owner());
    EXPECT_TRUE(m.AlreadyExists());
    EXPECT_FALSE(m.IsOpen());
    m.Acquire();
    m.Release();
  }
  // The wrapper never created the planted object, so the test removes it itself.
  if (c.directory) {
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TMutexPlanted,
                         ::testing::Values(PlantedCase{"Directory", true, 0, 0},
                                           PlantedCase{"EmptyFileOfCaller", false, 0, 0},
                                           PlantedCase{"FileOfAnotherUser", false, 65534, 4096}),
                         testing_support::CaseName());

TEST(TMutex, RefusedNameLeavesSemaphoreUnopened) {
  TMutex m("a/b");
  EXPECT_FALSE(m.IsOpen());
  EXPECT_TRUE(m.AlreadyExists());
  m.Acquire();
  m.Release();
}

TEST(TEvent, ZeroTimeoutOnUnsignaledEventTimesOut) {
  TEvent e(nullptr, false, false, "");
  EXPECT_EQ(e.WaitFor(0), base::wrTimeout);
}

TEST(TEvent, AutomaticResetIsClearedByTheWait) {
  // Automatic reset (second argument false) and created signaled (third true): the first zero wait
  // takes the signal and the second finds none.
  TEvent e(nullptr, false, true, "");
  EXPECT_EQ(e.WaitFor(0), base::wrSignaled);
  EXPECT_EQ(e.WaitFor(0), base::wrTimeout);
}

TEST(TEvent, ManualResetStaysSignaledUntilReset) {
  TEvent e(nullptr, true, false, "ignored");
  e.SetEvent();
  EXPECT_EQ(e.WaitFor(0), base::wrSignaled);
  EXPECT_EQ(e.WaitFor(0), base::wrSignaled);
  e.ResetEvent();
  EXPECT_EQ(e.WaitFor(0), base::wrTimeout);
}

TEST(TSharedMemory, NamesGetALeadingSlash) {
  struct Case {
    const char* given;
    std::string expected;
  };
  const std::string plain = UniqueIpcName("quenxa.test.seg");
  for (const Case& c : {Case{"", ""}, Case{plain.c_str(), "/" + plain}}) {
    TSharedMemory m(c.given, 64);
    EXPECT_EQ(m.Name(), c.expected) << c.given;
  }
  const std::string slashed = "/" + plain + "x";
  TSharedMemory m(slashed, 64);
  EXPECT_EQ(m.Name(), slashed);
}

TEST(TSharedMemory, EmptyNameOpensNothing) {
  TSharedMemory m("", 64);
  EXPECT_EQ(m.Handle(), -1);
  EXPECT_FALSE(m.Owner());
  EXPECT_EQ(m.Map(), nullptr);
  // The handle -1 is printed as FFFFFFFF, its 32 bits in hex, after the empty name.
  EXPECT_EQ(m.ToString(), " FFFFFFFF 0");
}

TEST(TSharedMemory, SecondOpenerSharesTheBytesAndKeepsTheSize) {
  const std::string name = UniqueIpcName("quenxa.test.share");
  TSharedMemory first(name, 128);
  ASSERT_TRUE(first.Owner());
  EXPECT_EQ(first.ToString().substr(first.ToString().size() - 3), " -1");
  auto* a = static_cast<char*>(first.Map());
  ASSERT_NE(a, nullptr);
  std::strcpy(a, "shared");
  {
    TSharedMemory second(name, 64);  // smaller: must not shrink the live segment
    EXPECT_FALSE(second.Owner());
    auto* b = static_cast<char*>(second.Map());
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(b, "shared");
    second.Unmap(b);
  }
  a[127] = 'z';  // still inside the creator's size
  {
    TSharedMemory bigger(name, 4096);  // larger than the segment: no mapping
    EXPECT_EQ(bigger.Map(), nullptr);
  }
  first.Unmap(a);
  first.Unmap(nullptr);
}

TEST(TSharedMemory, OwnerRemovesTheName) {
  const std::string name = UniqueIpcName("quenxa.test.gone");
  { TSharedMemory m(name, 16); }
  // Opening without O_CREAT fails once the owning object is gone, since its destruction unlinked
  // the segment.
  EXPECT_EQ(shm_open(("/" + name).c_str(), O_RDWR, 0600), -1);
}

}  // namespace
