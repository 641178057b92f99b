// Many threads on workers at once; run under ThreadSanitizer and
// AddressSanitizer as well. Nothing here depends on timing: every wait is
// for an event that must come, with a generous cap.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "runtime/errors/errors.h"
#include "runtime/threads/worker_thread.h"
#include "tests/support/fake_clock.h"
#include "tests/support/gate.h"

namespace {

using runtime::OleVariant;
using runtime::TCustomThread;
using runtime::Variant;

using TPulse = runtime::DeclaredTimer<"TPulse">;

// Counts calls running at once and timer firings.
class TStressThread : public TCustomThread {
 public:
  const char* ClassName() const override { return "TStressThread"; }

  // Wraps a call so that an overlap with another one is counted.
  runtime::TExecuteMethodWithParams Guarded(runtime::TExecuteMethodWithParams method) {
    // running counts guarded calls in progress; a non-zero value before the increment means
    // another guarded call is still inside, so the worker ran two at once. E.g. a second call
    // entering while one runs gets 1 back from fetch_add and bumps overlaps to 1.
    return [this, method = std::move(method)](Variant& params) {
      if (running.fetch_add(1) != 0) overlaps.fetch_add(1);
      OleVariant result = method(params);
      running.fetch_sub(1);
      return result;
    };
  }

  // firings counts DoTimer calls; stopped is set by the test once StopThread has returned, to end
  // its timer loop.
  std::atomic<int> running{0}, overlaps{0}, firings{0};
  std::atomic<bool> stopped{false};

 protected:
  ~TStressThread() override = default;
  // Both waits are set to 1 so the worker rechecks timers and stop requests as often as it can
  // while the producers run.
  std::uint32_t GetIdleWaitTimeout() const override { return 1; }
  std::uint32_t GetStopPollInterval() const override { return 1; }
  // The posted call is guarded too, so a timer's post that overlaps a producer's call shows up in
  // overlaps.
  void DoTimer(runtime::TProtectTimer&) override {
    firings.fetch_add(1);
    // Takes the queue's lock inside the timer list's.
    PostMethod(Guarded([](Variant&) { return OleVariant(); }));
  }
};

class CustomThreadStress : public ::testing::Test {
 protected:
  testing_support::ScopedFakeClock clock_{1000};
};

// Four producers make 3000 calls each: every third one (i % 3 == 2) is posted, the rest go through
// ExecMethod and are checked for result n * 10 + p and params n + 1; e.g. producer 2 at i 4 must
// get 42 and params 5.
TEST_F(CustomThreadStress, ProducersTimersAndStopsTogether) {
  constexpr int kProducers = 4;
  constexpr int kCallsEach = 3000;
  auto worker = TCustomThread::Create<TStressThread>();
  std::atomic<int> answered{0}, wrong{0};
  std::atomic<bool> stopping{false};

  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kCallsEach; ++i) {
        try {
          if (i % 3 == 2) {
            worker->PostMethod(worker->Guarded([](Variant&) { return OleVariant(); }));
            continue;
          }
          OleVariant result;
          Variant params = Variant(i);
          worker->ExecMethod(result, worker->Guarded([p](Variant& v) {
            const int n = v.AsInt32();
            v = Variant(n + 1);
            return OleVariant(n * 10 + p);
          }),
                             params);
          if (result.AsInt32() != i * 10 + p || params.AsInt32() != i + 1) wrong.fetch_add(1);
          answered.fetch_add(1);
        } catch (const runtime::EProtectThreadException& e) {
          // Only after stopping is set is a refusal expected, and only with the finished message;
          // anything else counts as wrong. The producer then ends, since its later calls would be
          // refused too.
          if (e.Message() != runtime::kThreadFinishedMessage || !stopping.load()) wrong.fetch_add(1);
          return;
        }
      }
    });
  }
  // Starts and stops timers while moving the fake clock 5 units at a time, so timers keep falling
  // due all through the traffic and the stop.
  std::thread timers([&] {
    while (!worker->stopped.load()) {
      worker->StartTimer<TPulse>(1);
      worker->StartInternalTimer(3);
      clock_.Advance(5);
      worker->StopTimer<TPulse>();
      clock_.Advance(5);
      std::this_thread::yield();
    }
  });

  // Stops only after real traffic: at least 500 answered calls and one timer firing.
  ASSERT_TRUE(testing_support::Eventually([&] { return answered.load() >= 500 && worker->firings.load() >= 1; }));
  stopping = true;
  // Two threads stop the same worker at once; both calls must return and leave it stopped.
  std::thread second_stopper([&] { worker->StopThread(); });
  worker->StopThread();
  second_stopper.join();
  // Set only after StopThread has returned, so the timer thread keeps starting timers on the
  // stopping worker.
  worker->stopped = true;
  for (auto& t : producers) t.join();
  timers.join();
  EXPECT_EQ(worker->State(), runtime::ctsStoped);
  EXPECT_EQ(worker->overlaps.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
  worker.reset();
}

// Counts firings once told that its stop has returned.
class TLateFiringThread : public TCustomThread {
 public:
  TLateFiringThread(std::atomic<bool>* stop_returned, std::atomic<int>* late)
      : stop_returned_(stop_returned), late_(late) {}

 protected:
  ~TLateFiringThread() override = default;
  std::uint32_t GetIdleWaitTimeout() const override { return 1; }
  void DoTimer(runtime::TProtectTimer&) override {
    if (stop_returned_->load()) late_->fetch_add(1);
  }

 private:
  std::atomic<bool>* stop_returned_;
  std::atomic<int>* late_;
};

// Over 50 rounds a second thread advances the clock while StopThread runs; stop_returned is set
// right after the stop returns, so any firing after it is counted in late.
TEST_F(CustomThreadStress, NoTimerHandlerRunsOnceStopHasReturned) {
  std::atomic<int> late{0};
  for (int round = 0; round < 50; ++round) {
    std::atomic<bool> stop_returned{false};
    auto worker = TCustomThread::Create<TLateFiringThread>(&stop_returned, &late);
    worker->StartTimer<TPulse>(1);
    std::thread ticking([&] {
      for (int i = 0; i < 200; ++i) clock_.Advance(2);
    });
    worker->StopThread();
    stop_returned = true;
    ticking.join();
    // Moves the clock far past the 1-unit interval, so a timer left armed after the stop would
    // fire now.
    clock_.Advance(100);
    worker.reset();  // the worker has ended: no handler can be missed
  }
  EXPECT_EQ(late.load(), 0);
}

// The ExecMethod call is queued after the post, so once it answers the post has run; every tenth
// cycle also arms an internal timer, and every other cycle stops explicitly before destroying.
TEST_F(CustomThreadStress, ThousandCreateDestroyCycles) {
  for (int i = 0; i < 1000; ++i) {
    auto worker = TCustomThread::Create<TCustomThread>();
    std::atomic<int> posted{0};
    worker->PostMethod([&](Variant&) {
      posted.fetch_add(1);
      return OleVariant();
    });
    if (i % 10 == 0) {
      worker->StartInternalTimer(1);
      clock_.Advance(2);
    }
    OleVariant result;
    Variant params;
    worker->ExecMethod(
        result, [i](Variant&) { return OleVariant(i); }, params);
    ASSERT_EQ(result.AsInt32(), i);
    ASSERT_EQ(posted.load(), 1);  // queued before, so run before
    if (i % 2 == 0) worker->StopThread();
    worker.reset();
  }
}

}  // namespace
