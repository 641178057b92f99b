// Opening a semaphore under a name that is taken: only the user's own
// regular file of a semaphore's size is opened, and a name that went away
// is created again. The sweep of semaphores that an ended process with this
// id left: every one is removed, none that a module of this process has
// open, and the process's mappings are read once for the sweep, not once
// per name.
#include "base/os/posix_ipc.h"

#include <fcntl.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "base/os/internal/posix_ipc_open.h"
#include "base/os/internal/posix_ipc_sweep.h"
#include "tests/support/case_name.h"
#include "tests/support/ipc_names.h"
#include "tests/support/skip_reasons.h"
#include "tests/support/unprivileged_child.h"

namespace {

using base::TMappedFiles;

// The file of the named semaphore `name`.
std::string Path(const std::string& name) { return "/dev/shm/sem." + name; }

// ------------------------------------------------------------ opening

// What lies under the name before the open.
enum class Planted { kNothing, kOwnSemaphore, kSemaphoreAllMayOpen, kShortFile, kLinkToOwnSemaphore };
// The creation step the open is given.
enum class Creation {
  kReal,
  kGoneOnce,       // the first try finds the name taken, and it is gone by the look
  kGoneEveryTime,  // every try does
};
// Who opens: this process, or a child as another user (root only).
enum class Opener { kSelf, kAnotherUser };

// The open's answer, packed into a child's exit status and back.
struct Answer {
  bool opened = false;
  bool owner = false;
  bool already_exists = false;

  int Code() const { return (opened ? 1 : 0) | (owner ? 2 : 0) | (already_exists ? 4 : 0); }
  static Answer Of(const base::TNamedSemaphore& s) { return {s.handle != SEM_FAILED, s.owner, s.already_exists}; }
  static Answer FromCode(int code) { return {(code & 1) != 0, (code & 2) != 0, (code & 4) != 0}; }
  bool operator==(const Answer&) const = default;
};

// A name created here; one taken and opened; one taken and left alone.
constexpr Answer kCreated{true, true, false};
constexpr Answer kOpened{true, false, true};
constexpr Answer kRefused{false, false, true};

void PrintTo(const Answer& a, std::ostream* os) {
  *os << "{opened " << a.opened << ", owner " << a.owner << ", already_exists " << a.already_exists << "}";
}

struct OpenCase {
  const char* name;
  Planted planted;
  Creation creation;
  Opener opener;
  Answer want;
};

void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

// A child's status when the semaphore it opened is not the one under the name.
constexpr int kNotTheNamedSemaphore = 8;

bool MakeSemaphore(const std::string& name, mode_t mode) {
  sem_t* s = sem_open(name.c_str(), O_CREAT | O_EXCL, 0600, 0u);
  if (s == SEM_FAILED) return false;
  sem_close(s);
  return chmod(Path(name).c_str(), mode) == 0;
}

std::string LinkTarget(const std::string& name) { return name + "_target"; }

// Puts `planted` under `name`; false when it could not.
bool Plant(Planted planted, const std::string& name) {
  switch (planted) {
    case Planted::kNothing:
      return true;
    case Planted::kOwnSemaphore:
      return MakeSemaphore(name, 0600);
    case Planted::kSemaphoreAllMayOpen:
      return MakeSemaphore(name, 0666);
    case Planted::kShortFile: {
      const int fd = open(Path(name).c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
      if (fd < 0) return false;
      const bool sized = ftruncate(fd, static_cast<off_t>(sizeof(sem_t)) - 1) == 0;
      close(fd);
      return sized;
    }
    case Planted::kLinkToOwnSemaphore:
      return MakeSemaphore(LinkTarget(name), 0600) &&
             symlink(("sem." + LinkTarget(name)).c_str(), Path(name).c_str()) == 0;
  }
  return false;
}

base::TSemaphoreCreate CreationStep(Creation creation) {
  auto real = [](const std::string& n) { return sem_open(n.c_str(), O_CREAT | O_EXCL, 0600, 0u); };
  auto taken_then_gone = [](const std::string&) {
    errno = EEXIST;
    return SEM_FAILED;
  };
  switch (creation) {
    case Creation::kReal:
      return real;
    case Creation::kGoneOnce:
      return [real, taken_then_gone, tries = 0](const std::string& n) mutable {
        return tries++ == 0 ? taken_then_gone(n) : real(n);
      };
    case Creation::kGoneEveryTime:
      return taken_then_gone;
  }
  return real;
}

class OpenNamedSemaphore : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenNamedSemaphore, OpensOnlyTheUsersOwnFullSizeFileAndCreatesAGoneNameAgain) {
  const OpenCase& c = GetParam();
  if (c.opener == Opener::kAnotherUser) {
    if (const char* why = testing_support::CannotBecomeAnotherUser()) GTEST_SKIP() << why;
  }
  const std::string name = testing_support::UniqueIpcName(("_quenxa_test.open." + std::string(c.name)).c_str());
  sem_unlink(LinkTarget(name).c_str());
  ASSERT_TRUE(Plant(c.planted, name)) << std::strerror(errno);

  auto open_and_close = [&c, &name](Answer& answer) {
    const base::TNamedSemaphore s = base::OpenNamedSemaphoreWith(name, CreationStep(c.creation));
    answer = Answer::Of(s);
    // One count posted here is seen through the name: the very semaphore.
    int seen = -1;
    if (answer.opened && sem_post(s.handle) == 0) {
      sem_t* again = sem_open(name.c_str(), 0);
      if (again != SEM_FAILED) {
        sem_getvalue(again, &seen);
        sem_close(again);
      }
    }
    base::CloseNamedSemaphore(s, name);
    return !answer.opened || seen == 1;
  };
  Answer got;
  if (c.opener == Opener::kSelf) {
    EXPECT_TRUE(open_and_close(got)) << "the count posted is not seen through the name";
  } else {
    const int status = testing_support::RunInUnprivilegedChild([&] {
      Answer answer;
      return open_and_close(answer) ? answer.Code() : kNotTheNamedSemaphore;
    });
    ASSERT_LT(status, kNotTheNamedSemaphore) << "child status " << status;
    got = Answer::FromCode(status);
  }
  EXPECT_EQ(got, c.want);

  unlink(Path(name).c_str());
  sem_unlink(LinkTarget(name).c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenNamedSemaphore,
    ::testing::Values(
        OpenCase{"FreeName", Planted::kNothing, Creation::kReal, Opener::kSelf, kCreated},
        OpenCase{"OwnSemaphore", Planted::kOwnSemaphore, Creation::kReal, Opener::kSelf, kOpened},
        OpenCase{"FileOfAnotherUser", Planted::kSemaphoreAllMayOpen, Creation::kReal, Opener::kAnotherUser, kRefused},
        OpenCase{"ShortFile", Planted::kShortFile, Creation::kReal, Opener::kSelf, kRefused},
        OpenCase{"LinkToOwnSemaphore", Planted::kLinkToOwnSemaphore, Creation::kReal, Opener::kSelf, kRefused},
        OpenCase{"NameGoneAfterTheFailedCreation", Planted::kNothing, Creation::kGoneOnce, Opener::kSelf, kCreated},
        OpenCase{"NameGoneAfterEveryCreation", Planted::kNothing, Creation::kGoneEveryTime, Opener::kSelf, kRefused}),
    testing_support::CaseName());

// ------------------------------------------------------------ sweep

// Names of this test run only: its own prefix and this process's id.
constexpr char kPrefix[] = "_quenxa_test.sweep.";
std::string Suffix() {
  char text[32];
  std::snprintf(text, sizeof text, "_%d", static_cast<int>(getpid()));
  return text;
}

// kPrefix, `middle`, Suffix().
std::string Name(const std::string& middle) { return std::string(kPrefix) + middle + Suffix(); }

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
