// The sweep of semaphores that an ended process with this id left: every
// one is removed, none that a module of this process has open, and the
// process's mappings are read once for the sweep, not once per name.
#include "base/os/posix_ipc.h"

#include <fcntl.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "base/os/internal/posix_ipc_sweep.h"

namespace {

using base::TMappedFiles;

// Names of this test run only: its own prefix and this process's id.
constexpr char kPrefix[] = "_quenxa_test.sweep.";
std::string Suffix() {
  char text[32];
  std::snprintf(text, sizeof text, "_%d", static_cast<int>(getpid()));
  return text;
}

// kPrefix, `middle`, Suffix().
std::string Name(const std::string& middle) { return std::string(kPrefix) + middle + Suffix(); }

std::string Path(const std::string& name) { return "/dev/shm/sem." + name; }
bool Exists(const std::string& name) {
  struct stat st {};
  return lstat(Path(name).c_str(), &st) == 0;
}

// A semaphore made and closed again, as a killed process leaves it.
void Leave(const std::string& name) {
  sem_t* semaphore = sem_open(name.c_str(), O_CREAT | O_EXCL, 0600, 0u);
  ASSERT_NE(semaphore, SEM_FAILED) << name;
  sem_close(semaphore);
}

TEST(SemaphoreSweep, EveryLeftoverGoesAndOneOpenHereStays) {
  constexpr int kLeftovers = 3000;
  const std::string suffix = Suffix();
  std::vector<std::string> leftovers;
  for (int i = 0; i < kLeftovers; ++i) leftovers.push_back(Name(std::to_string(i)));
  for (const std::string& name : leftovers) Leave(name);
  const std::string open_here = Name("open");
  sem_t* held = sem_open(open_here.c_str(), O_CREAT | O_EXCL, 0600, 0u);
  ASSERT_NE(held, SEM_FAILED);
  const std::string other_process = Name("other") + "0";
  Leave(other_process);

  EXPECT_EQ(base::RemoveSemaphoresLeftByAnEndedProcess(kPrefix, suffix), kLeftovers);
  EXPECT_EQ(std::count_if(leftovers.begin(), leftovers.end(), Exists), 0);
  EXPECT_TRUE(Exists(open_here)) << "a semaphore this process has open";
  EXPECT_TRUE(Exists(other_process)) << "another process's id";
  EXPECT_EQ(base::RemoveSemaphoresLeftByAnEndedProcess(kPrefix, suffix), 0);

  sem_close(held);
  for (const std::string& name : {open_here, other_process}) sem_unlink(name.c_str());
  for (const std::string& name : leftovers) sem_unlink(name.c_str());  // any the sweep missed
}

// The removals go by the mapped files the sweep read once and hands them,
// never by a read of their own: a semaphore open here but missing from the
// set goes, one closed but in the set stays.
struct MappedCase {
  const char* name;
  bool open_here;  // this process holds it open (maps it)
  bool in_set;     // the set handed to the removals holds its file
  bool removed;
};

TEST(SemaphoreSweep, TheRemovalsGoByTheMappedFilesHandedToThem) {
  const MappedCase cases[] = {
      {"closed, not in the set", false, false, true},
      {"closed, in the set", false, true, false},
      {"open here, not in the set", true, false, true},
      {"open here, in the set", true, true, false},
  };
  const std::string suffix = Suffix();
  for (const MappedCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = Name("case");
    sem_t* held = SEM_FAILED;
    if (c.open_here) {
      held = sem_open(name.c_str(), O_CREAT | O_EXCL, 0600, 0u);
      ASSERT_NE(held, SEM_FAILED);
    } else {
      Leave(name);
    }
    struct stat st {};
    ASSERT_EQ(lstat(Path(name).c_str(), &st), 0);
    TMappedFiles mapped;
    if (c.in_set) mapped.insert(base::FileIdOf(st));

    const std::vector<std::string> names = base::MatchingSemaphoreNames(kPrefix, suffix);
    EXPECT_EQ(names, std::vector<std::string>{name});
    EXPECT_EQ(base::RemoveUnmappedSemaphores(names, mapped), c.removed ? 1 : 0);
    EXPECT_EQ(Exists(name), !c.removed);

    if (held != SEM_FAILED) sem_close(held);
    sem_unlink(name.c_str());
  }
}

}  // namespace
