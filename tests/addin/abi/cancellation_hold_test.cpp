// A host thread cancelled while it is inside an entry of the library: the
// cancel waits for the entry to return and is acted on at the thread's next
// cancellation point. Acted on inside, it would unwind through the entry's
// noexcept frame and abort the whole process, so each case runs in a
// forked child.
#include "addin/abi/cancellation_hold.h"

#include <pthread.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "addin/framework/class_registry.h"
#include "addin/library_lifetime.h"
#include "tests/addin/framework/test_component.h"
#include "tests/support/unprivileged_child.h"

namespace addin_testing {
namespace {

// A component whose construction and destruction reach a cancellation
// point, as the library's own work does (a log write, a file read).
class TCancellationPointComponent : public addin::TCustomNativeComponent {
 public:
  static constexpr char kTypeName[] = "TCancellationPointComponent";
  static constexpr char16_t kComponentClassName[] = u"CancellationPointComponent";

  TCancellationPointComponent() : TCustomNativeComponent(kTypeName, kComponentClassName) { pthread_testcancel(); }
  ~TCancellationPointComponent() override { pthread_testcancel(); }
};

void CancelThisThread() { pthread_cancel(pthread_self()); }

// Each sets up outside the library, leaves a cancel pending on the calling
// thread and calls the entry under test.
void CreateAndDestroyThroughTheExports() {
  addin::ClearNativeComponentClasses();
  addin::RegisterNativeComponentClass(addin::NativeComponentClassOf<TCancellationPointComponent>());
  CancelThisThread();
  void* object = nullptr;
  if (GetClassObject(TCancellationPointComponent::kComponentClassName, &object) == 1) DestroyObject(&object);
}

void CallAMethodThroughTheHeader() {
  HostedComponent<> hosted;
  hosted.Attach();
  hosted.component().on_run = [](runtime::VarArrayData&) {
    pthread_testcancel();
    return runtime::Variant();
  };
  CancelThisThread();
  hosted.platform()->CallAsProc(0, nullptr, 0);
}

struct Run {
  void (*call)();
  bool returned = false;
};

void* CallWithCancelPending(void* arg) {
  auto* run = static_cast<Run*>(arg);
  run->call();
  run->returned = true;
  pthread_testcancel();  // the pending cancel ends the thread here
  return nullptr;
}

// Child's answers.
constexpr int kCancelActedOnAfterReturn = 0;
constexpr int kCancelLost = 1;
constexpr int kNoThread = 2;

int CallOnACancelledThread(void (*call)()) {
  Run run{call};
  pthread_t thread{};
  if (pthread_create(&thread, nullptr, CallWithCancelPending, &run) != 0) return kNoThread;
  void* result = nullptr;
  pthread_join(thread, &result);
  return run.returned && result == PTHREAD_CANCELED ? kCancelActedOnAfterReturn : kCancelLost;
}

TEST(CancellationHold, APendingCancelWaitsForTheEntryToReturn) {
  addin::SkipLibraryStartForTesting();
  struct Case {
    const char* name;
    void (*call)();
  };
  const Case cases[] = {
      {"GetClassObject and DestroyObject", CreateAndDestroyThroughTheExports},
      {"a component entry (CallAsProc)", CallAMethodThroughTheHeader},
  };
  for (const Case& c : cases) {
    const int answer =
        testing_support::RunInChildAs(geteuid(), getegid(), [&c] { return CallOnACancelledThread(c.call); });
    // 128 + SIGABRT: the cancel unwound through the entry (std::terminate).
    EXPECT_EQ(answer, kCancelActedOnAfterReturn) << c.name;
  }
}

TEST(CancellationHold, GivesBackTheStateTheThreadHad) {
  for (const int state : {PTHREAD_CANCEL_ENABLE, PTHREAD_CANCEL_DISABLE}) {
    int old = 0;
    ASSERT_EQ(pthread_setcancelstate(state, &old), 0);
    {
      const addin::CancellationHold hold;
      int inside = 0;
      pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &inside);
      EXPECT_EQ(inside, PTHREAD_CANCEL_DISABLE) << state;
    }
    int after = 0;
    pthread_setcancelstate(old, &after);
    EXPECT_EQ(after, state);
  }
}

}  // namespace
}  // namespace addin_testing
