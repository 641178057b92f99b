/*
 * Tests the named POSIX sync wrappers. For the mutex it checks creator ownership, that a second
 * open shares the semaphore, the exact debug log lines, and that only the owner unlinks the name.
 * It also covers refused or planted names, event labels, waits and reset, and shared memory
 * sizing, mapping, name removal and the empty-name case.
 */
#include "runtime/threads/sync_objects.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "rtl/format.h"
#include "tests/support/capturing_log.h"
#include "tests/support/ipc_names.h"

namespace {

using runtime::TEvent;
using runtime::TMutex;
using runtime::TShareMemory;

using testing_support::UniqueIpcName;

// Named POSIX semaphores appear under /dev/shm as "sem." plus the name, so the file's presence
// tells whether the name still exists.
bool SemaphoreNameExists(const std::string& name) {
  struct stat st {};
  return stat(("/dev/shm/sem." + name).c_str(), &st) == 0;
}

// Rebuilds the exact line the mutex constructor logs. Here the flags are printed as 0/1, whereas
// ToString uses -1/0.
std::string CreateLine(const TMutex& m, int owner, int already_exists) {
  return "u_psV2_SyncObjects TMutex.Create sem_open: mutex=" + m.Name() + " FOwner=" + std::to_string(owner) +
         " Handle=0x" + rtl::PointerText(m.Handle()) + " FAlreadyExists=" + std::to_string(already_exists);
}

TEST(SyncMutex, CreatorOwnsSecondOpensOnlyOwnerRemovesNameAndEveryStepIsLogged) {
  testing_support::ScopedCapturingLog log(base::llDebug);
  const std::string name = UniqueIpcName("_quenxa.rt.mutex");
  auto first = std::make_unique<TMutex>(name);
  EXPECT_TRUE(first->Owner());
  EXPECT_FALSE(first->AlreadyExists());
  // ToString prints booleans as -1 for true and 0 for false.
  EXPECT_EQ(first->ToString(), "Mutex: [" + name + "] Owner: -1 AlreadyExists: 0");
  {
    TMutex second(name);
    EXPECT_FALSE(second.Owner());
    EXPECT_TRUE(second.AlreadyExists());
    EXPECT_NE(second.Handle(), SEM_FAILED);
    EXPECT_EQ(second.ToString(), "Mutex: [" + name + "] Owner: 0 AlreadyExists: -1");
    const auto texts = log.log().Texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], CreateLine(*first, 1, 0));
    EXPECT_EQ(texts[1], CreateLine(second, 0, 1));
  }
  // Destroying the non-owner logs a line but leaves the name in place for the owner.
  EXPECT_EQ(log.log().Texts().back(), "TMutex.Destroy 0 " + name);
  EXPECT_TRUE(SemaphoreNameExists(name));
  first.reset();
  // Only the owner's destruction removes the semaphore name.
  EXPECT_EQ(log.log().Texts().back(), "TMutex.Destroy -1 " + name);
  EXPECT_FALSE(SemaphoreNameExists(name));
}

TEST(SyncMutex, RefusedNameLogsNullHandleAndDestroysSilently) {
  testing_support::ScopedCapturingLog log(base::llDebug);
  {
    TMutex m("bad/name");  // a slash inside is refused by both opens
    EXPECT_FALSE(m.Owner());
    EXPECT_TRUE(m.AlreadyExists());
    EXPECT_EQ(m.Handle(), SEM_FAILED);
    EXPECT_EQ(log.log().Texts().at(0), CreateLine(m, 0, 1));
    // A failed handle prints as zero digits of pointer width, for example 16 on a 64-bit build.
    EXPECT_EQ(rtl::PointerText(m.Handle()), std::string(2 * sizeof(void*), '0'));
  }
  // A mutex whose opens failed adds no destroy line.
  EXPECT_EQ(log.log().Texts().size(), 1u);
}

// A file planted under the semaphore's name that is too small to be one
// would fault at first use once mapped: it is left unopened.
TEST(SyncMutex, PlantedFileUnderTheNameIsNotOpened) {
  const std::string name = UniqueIpcName("_quenxa.rt.planted");
  const std::string path = "/dev/shm/sem." + name;
  // O_EXCL guarantees the file was created by this test rather than found already there.
  const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
  ASSERT_GE(fd, 0);
  close(fd);
  {
    TMutex m(name);
    EXPECT_FALSE(m.Owner());
    EXPECT_TRUE(m.AlreadyExists());
    // The name exists but is not opened, so the mutex neither owns it nor holds a handle.
    EXPECT_EQ(m.Handle(), SEM_FAILED);
  }
  EXPECT_TRUE(SemaphoreNameExists(name));  // not ours to remove
  unlink(path.c_str());
}

TEST(SyncEvent, EventsWithOneNameGetDifferentLabels) {
  TEvent a(nullptr, true, false, "Same");
  TEvent b(nullptr, true, false, "Same");
  // Labels add a unique suffix, so two events with one name do not collide.
  EXPECT_NE(a.Label(), b.Label());
  for (const TEvent* e : {&a, &b}) {
    // The label is the name, then "_TEvent_", then 36 characters of upper-case hex and hyphens.
    ASSERT_EQ(e->Label().size(), std::strlen("Same_TEvent_") + 36);
    EXPECT_EQ(e->Label().substr(0, 12), "Same_TEvent_");
    EXPECT_EQ(e->Label().find_first_not_of("0123456789ABCDEF-", 12), std::string::npos);
  }
}

struct WaitCase {
  const char* name;
  bool manual_reset;
  bool initial_state;
  runtime::TEventWaitResult first, second;
};

// A wait of 0 polls once. A signalled automatic-reset event is cleared by the first successful
// wait, so the second poll times out.
TEST(SyncEvent, WaitWithoutTimeAnswersAtOnce) {
  const WaitCase cases[] = {
      {"clear manual", true, false, runtime::wrTimeout, runtime::wrTimeout},
      {"signalled manual stays signalled", true, true, runtime::wrSignaled, runtime::wrSignaled},
      {"signalled automatic is cleared by the wait", false, true, runtime::wrSignaled, runtime::wrTimeout},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TEvent e(nullptr, c.manual_reset, c.initial_state, "e");
    EXPECT_EQ(e.WaitFor(0), c.first);
    EXPECT_EQ(e.WaitFor(0), c.second);
  }
}

TEST(SyncEvent, SetAndReset) {
  TEvent e(nullptr, true, false, "e");
  e.SetEvent();
  // The event is already set, so the infinite wait returns at once.
  EXPECT_EQ(e.WaitFor(TEvent::kInfinite), runtime::wrSignaled);
  e.ResetEvent();
  // After the reset, a 1 ms wait runs out.
  EXPECT_EQ(e.WaitFor(1), runtime::wrTimeout);
}

class SyncShareMemory : public ::testing::Test {
 protected:
  std::string name_ = UniqueIpcName("quenxa.rt.shm");
  // Unlinking "/" plus the name here removes the segment even when a test fails before its own
  // cleanup.
  void TearDown() override { shm_unlink(("/" + name_).c_str()); }
};

TEST_F(SyncShareMemory, NameGetsSlashCreatorSizesAndSecondOpenerSharesWithoutResizing) {
  TShareMemory first(name_, 4096);
  // The wrapper adds the leading slash that shm_open names need.
  EXPECT_EQ(first.Name(), "/" + name_);
  EXPECT_TRUE(first.Owner());
  // ToString joins the name, the descriptor as eight hex digits, and ownership as -1 or 0.
  EXPECT_EQ(first.ToString(), first.Name() + " " + rtl::Format("%.8x", {first.Handle()}) + " -1");
  auto* p = static_cast<char*>(first.Map());
  ASSERT_NE(p, nullptr);
  std::strcpy(p, "shared");
  {
    // A second opener that asks for less than the existing size neither owns nor resizes the
    // segment, yet sees what the creator wrote.
    TShareMemory second(name_, 100);
    EXPECT_FALSE(second.Owner());
    EXPECT_EQ(second.ToString().substr(second.ToString().size() - 2), " 0");
    auto* q = static_cast<char*>(second.Map());
    ASSERT_NE(q, nullptr);
    EXPECT_STREQ(q, "shared");
    second.Unmap(q);
  }
  struct stat st {};
  ASSERT_EQ(fstat(first.Handle(), &st), 0);
  EXPECT_EQ(st.st_size, 4096);  // the smaller second opener left the size alone
  first.Unmap(p);
}

TEST_F(SyncShareMemory, LargerSecondOpenerMapsNothingInsteadOfFaulting) {
  TShareMemory first(name_, 100);
  TShareMemory second(name_, 8192);
  // The segment holds 100 bytes but 8192 are asked for. Map returns nullptr instead of mapping
  // past the object's end, which would fault on access.
  EXPECT_EQ(second.Map(), nullptr);
}

TEST_F(SyncShareMemory, CreatorRemovesTheNameAndClosesTheDescriptor) {
  int handle;
  {
    TShareMemory first(name_, 64);
    handle = first.Handle();
    ASSERT_NE(handle, -1);
  }
  // Once the owner is gone its descriptor is closed, and the next open creates a new segment and
  // owns it.
  EXPECT_EQ(fcntl(handle, F_GETFD), -1);
  TShareMemory again(name_, 64);
  EXPECT_TRUE(again.Owner());  // a new segment: the name was removed
}

TEST(SyncShareMemoryEmpty, EmptyNameOpensNothing) {
  TShareMemory m("", 16);
  EXPECT_EQ(m.Name(), "");
  EXPECT_EQ(m.Handle(), -1);
  EXPECT_FALSE(m.Owner());
  // The handle of -1 prints as FFFFFFFF, and ownership as 0.
  EXPECT_EQ(m.ToString(), " FFFFFFFF 0");
  EXPECT_EQ(m.Map(), nullptr);
  // Unmapping nullptr must be accepted.
  m.Unmap(nullptr);
}

}  // namespace
