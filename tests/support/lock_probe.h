// Checks a recursive lock (Enter/Leave, each Enter needing its own Leave)
// from threads of the test's own, so that a lock which misbehaves fails the
// test instead of hanging it: every wait for a step is capped, and a thread
// stuck inside the lock is left behind with what it uses.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "tests/support/gate.h"

namespace testing_support {

// How long the test watches for a step that must not happen. A sound lock
// passes however long the threads take; a broken one is caught as soon as
// the other thread gets the processor within this time.
inline constexpr std::chrono::milliseconds kWatchWait{500};

template <class Lock>
class LockProbe {
 public:
  LockProbe() : shared_(std::make_shared<Shared>()) {
    holder_ = std::thread([s = shared_] { s->RunHolder(); });
  }

  ~LockProbe() {
    bool holder_idle;
    {
      std::lock_guard<std::mutex> lock(shared_->mu);
      holder_idle = shared_->done == shared_->asked;
    }
    if (holder_idle && Ask(Step::kQuit)) {
      holder_.join();
    } else {
      holder_.detach();  // stuck inside the lock; it keeps `shared_` alive
      holder_idle = false;
    }
    if (contender_.joinable()) {
      const bool failed = ::testing::Test::HasFailure();
      if (holder_idle && ContenderGotIn(failed ? std::chrono::milliseconds(0) : kPromptWait)) {
        contender_.join();
      } else {
        contender_.detach();
      }
    }
  }

  LockProbe(const LockProbe&) = delete;
  LockProbe& operator=(const LockProbe&) = delete;

  // The holder thread enters (leaves) once more; false when it has not come
  // back within kPromptWait.
  bool HolderEnters() { return Ask(Step::kEnter); }
  bool HolderLeaves() { return Ask(Step::kLeave); }

  // Starts another thread that enters and leaves once, and waits until it
  // is about to enter.
  bool StartContender() {
    contender_ = std::thread([s = shared_] { s->RunContender(); });
    std::unique_lock<std::mutex> lock(shared_->mu);
    return shared_->cv.wait_for(lock, kPromptWait, [&] { return shared_->contender_started; });
  }

  // Whether the contender got in, waiting at most `cap` for it.
  bool ContenderGotIn(std::chrono::milliseconds cap) {
    std::unique_lock<std::mutex> lock(shared_->mu);
    return shared_->cv.wait_for(lock, cap, [&] { return shared_->contender_in; });
  }

 private:
  enum class Step { kEnter, kLeave, kQuit };

  struct Shared {
    Lock lock;
    std::mutex mu;
    std::condition_variable cv;
    std::deque<Step> steps;          // guarded by mu
    int asked = 0;                   // guarded by mu
    int done = 0;                    // guarded by mu
    bool contender_started = false;  // guarded by mu
    bool contender_in = false;       // guarded by mu

    void RunHolder() {
      int depth = 0;
      for (;;) {
        Step step;
        {
          std::unique_lock<std::mutex> guard(mu);
          cv.wait(guard, [&] { return !steps.empty(); });
          step = steps.front();
          steps.pop_front();
        }
        if (step == Step::kEnter) {
          lock.Enter();
          ++depth;
        } else if (step == Step::kLeave) {
          lock.Leave();
          --depth;
        } else {
          for (; depth > 0; --depth) lock.Leave();  // a test that stopped early
        }
        {
          std::lock_guard<std::mutex> guard(mu);
          ++done;
        }
        cv.notify_all();
        if (step == Step::kQuit) return;
      }
    }

    void RunContender() {
      {
        std::lock_guard<std::mutex> guard(mu);
        contender_started = true;
      }
      cv.notify_all();
      lock.Enter();
      {
        std::lock_guard<std::mutex> guard(mu);
        contender_in = true;
      }
      cv.notify_all();
      lock.Leave();
    }
  };

  bool Ask(Step step) {
    std::unique_lock<std::mutex> lock(shared_->mu);
    shared_->steps.push_back(step);
    const int target = ++shared_->asked;
    shared_->cv.notify_all();
    return shared_->cv.wait_for(lock, kPromptWait, [&] { return shared_->done >= target; });
  }

  std::shared_ptr<Shared> shared_;
  std::thread holder_;
  std::thread contender_;
};

// The whole check: the holder enters twice without waiting on itself; while
// it holds the lock, twice and then once, another thread stays out; after
// the last Leave that thread gets in.
template <class Lock>
void ExpectRecursiveLock() {
  LockProbe<Lock> probe;
  ASSERT_TRUE(probe.HolderEnters());
  ASSERT_TRUE(probe.HolderEnters()) << "the holding thread waited on itself";
  ASSERT_TRUE(probe.StartContender());
  EXPECT_FALSE(probe.ContenderGotIn(kWatchWait)) << "another thread got in while the lock was held twice";
  ASSERT_TRUE(probe.HolderLeaves());
  EXPECT_FALSE(probe.ContenderGotIn(kWatchWait)) << "another thread got in while the lock was still held once";
  ASSERT_TRUE(probe.HolderLeaves());
  EXPECT_TRUE(probe.ContenderGotIn(kPromptWait)) << "the lock stayed held after the last Leave";
}

}  // namespace testing_support
