/*
 * Multi-threaded tests of TCustomThread workers under a fake clock: calls through ExecMethod and
 * ExecMethodIntf, posts, stopping, failures at and after start, time-outs, naming and timers.
 * Helpers wrap a lambda as a method (Body), make a call with empty parameters (Exec), turn a
 * thread exception into its message (ThreadErrorOf) and record names from any thread (Sequence).
 * Gates hold the worker inside a known call so a test can queue work behind it or stop it at a
 * fixed point.
 */
#include <pthread.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rtl/env.h"
#include "rtl/exceptions.h"
#include "runtime/errors/errors.h"
#include "runtime/threads/clock.h"
#include "runtime/threads/worker_thread.h"
#include "tests/support/capturing_log.h"
#include "tests/support/fake_clock.h"
#include "tests/support/gate.h"

namespace {

using runtime::OleVariant;
using runtime::TCustomThread;
using runtime::Variant;
using testing_support::Gate;

using TTick = runtime::DeclaredTimer<"TTick">;

// Names in the order they were added, from any thread.
class Sequence {
 public:
  void Add(std::string name) {
    std::lock_guard<std::mutex> lock(mu_);
    names_.push_back(std::move(name));
  }
  // Returns a copy taken under the lock, so it can be compared while other threads still add.
  std::vector<std::string> Names() {
    std::lock_guard<std::mutex> lock(mu_);
    return names_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> names_;
};

// Parameters are ignored and the result is an empty OleVariant.
runtime::TExecuteMethodWithParams Body(std::function<void()> body) {
  return [body = std::move(body)](Variant&) {
    body();
    return OleVariant();
  };
}

// ExecMethod of `method` with Empty parameters; its result.
OleVariant Exec(TCustomThread& worker, runtime::TExecuteMethodWithParams method) {
  OleVariant result;
  Variant params;
  worker.ExecMethod(result, std::move(method), params);
  return result;
}

// The message of the EProtectThreadException `call` raises; "" for none.
std::string ThreadErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const runtime::EProtectThreadException& e) {
    return e.Message();
  }
  return "";
}

std::string CurrentThreadName() {
  // 16 bytes is the Linux limit of 15 characters plus the terminator, so longer thread names come
  // back cut to 15.
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// Every worker test runs on a clock that stays where the test puts it.
class CustomThreadTest : public ::testing::Test {
 protected:
  testing_support::ScopedFakeClock clock_{1000};
};

// The method adds 10 to the parameter, so params 1 comes back as 11 along with result 42.
TEST_F(CustomThreadTest, ExecMethodHandsBackResultAndChangedParams) {
  auto worker = TCustomThread::Create<TCustomThread>();
  EXPECT_EQ(worker->State(), runtime::ctsStarted);
  OleVariant result;
  Variant params = Variant(1);
  worker->ExecMethod(
      result,
      [](Variant& p) {
        p = Variant(p.AsInt32() + 10);
        return OleVariant(42);
      },
      params, "add");
  EXPECT_EQ(result.AsInt32(), 42);
  EXPECT_EQ(params.AsInt32(), 11);
}

// A null method leaves result Null though it starts at 5, and leaves the parameters unchanged.
TEST_F(CustomThreadTest, UnassignedMethodAnswersNull) {
  auto worker = TCustomThread::Create<TCustomThread>();
  OleVariant result = 5;
  Variant params = Variant("kept");
  worker->ExecMethod(result, nullptr, params);
  EXPECT_TRUE(result.IsNull());
  EXPECT_EQ(params.AsString(), "kept");
}

TEST_F(CustomThreadTest, ExecMethodIntfHandsBackTheInterface) {
  auto worker = TCustomThread::Create<TCustomThread>();
  // Compared by pointer, so the very object sent must come back.
  base::InterfaceRef<base::IInterface> sent(static_cast<runtime::ITimeProvider*>(new runtime::TTimeProvider));
  base::InterfaceRef<base::IInterface> result;
  Variant params;
  worker->ExecMethodIntf(
      result, [&](Variant&) { return sent; }, params);
  EXPECT_EQ(result.get(), sent.get());
}

// Raises once from the test thread and once from inside the worker itself; in both the caller must
// catch the very object thrown, told by its address, with result and params still at 5 and 7.
TEST_F(CustomThreadTest, TheRaisedExceptionObjectReachesTheCaller) {
  struct Case {
    const char* name;
    bool from_worker;
  };
  for (const Case& c : {Case{"from another thread", false}, Case{"from the worker itself", true}}) {
    SCOPED_TRACE(c.name);
    auto worker = TCustomThread::Create<TCustomThread>();
    std::atomic<const void*> thrown{nullptr};
    // Records the address of the exception before rethrowing it, so the catcher can tell the
    // original from a copy.
    auto raising = [&thrown](Variant&) -> OleVariant {
      try {
        throw runtime::EProtectException("x");
      } catch (const rtl::Exception& e) {
        thrown = &e;
        throw;
      }
    };
    // Caught on the calling thread: class, text, same object; nothing written back.
    auto call = [&]() -> std::string {
      OleVariant result = 5;
      Variant params = Variant(7);
      try {
        worker->ExecMethod(result, raising, params);
      } catch (const runtime::EProtectException& e) {
        const bool untouched = result.AsInt32() == 5 && params.AsInt32() == 7;
        return std::string(e.ClassName()) + ": " + e.Message() + (&e == thrown.load() ? " same" : " copy") +
               (untouched ? " untouched" : " written");
      }
      return "nothing raised";
    };
    std::string outcome;
    if (c.from_worker) {
      // The call is made from a method running on the worker, and its outcome string comes back as
      // that method's result.
      outcome = Exec(*worker, [&](Variant&) { return OleVariant(call()); }).AsString();
    } else {
      outcome = call();
    }
    EXPECT_EQ(outcome, "EProtectException: x same untouched");
  }
}

// After a stop, ExecMethod, ExecMethodIntf and PostMethodWithParams raise the finished message,
// while PostMethod raises nothing and its method never runs.
TEST_F(CustomThreadTest, StoppedWorkerRefusesCallsAndDropsPosts) {
  auto worker = TCustomThread::Create<TCustomThread>();
  worker->StopThread();
  EXPECT_EQ(worker->State(), runtime::ctsStoped);
  std::atomic<bool> ran{false};
  auto method = Body([&] { ran = true; });
  EXPECT_EQ(ThreadErrorOf([&] { Exec(*worker, method); }), runtime::kThreadFinishedMessage);
  EXPECT_EQ(ThreadErrorOf([&] {
              base::InterfaceRef<base::IInterface> result;
              Variant params;
              worker->ExecMethodIntf(result, nullptr, params);
            }),
            runtime::kThreadFinishedMessage);
  EXPECT_EQ(ThreadErrorOf([&] { worker->PostMethodWithParams(method, Variant(1)); }), runtime::kThreadFinishedMessage);
  EXPECT_EQ(ThreadErrorOf([&] { worker->PostMethod(method); }), "");
  worker.reset();  // the worker has ended for good
  EXPECT_FALSE(ran.load());
}

// G holds the worker while A, B, C and end are queued behind it; names must come out in posting
// order and no two methods may run at once.
TEST_F(CustomThreadTest, QueuedCallsRunInArrivalOrderOneAtATime) {
  auto worker = TCustomThread::Create<TCustomThread>();
  Gate entered, release, done;
  Sequence sequence;
  std::atomic<int> running{0}, most_running{0};
  auto tracked = [&](
                     std::string name, std::function<void()> body = [] {}) {
    return Body([&, name, body] {
      // Raises most_running to the current count; a failed exchange reloads seen, and the loop
      // ends once seen is at least now. E.g. now 2 and seen 1 stores 2.
      const int now = ++running;
      int seen = most_running.load();
      while (now > seen && !most_running.compare_exchange_weak(seen, now)) {
      }
      sequence.Add(name);
      body();
      --running;
    });
  };
  worker->PostMethod(tracked("G", [&] {
    entered.Open();
    EXPECT_TRUE(release.Wait());
  }));
  ASSERT_TRUE(entered.Wait());
  worker->PostMethod(tracked("A"));
  worker->PostMethodWithParams(tracked("B"), Variant(2));
  worker->PostMethod(tracked("C"));
  // end opens done, so once done is seen every earlier post has run.
  worker->PostMethod(tracked("end", [&] { done.Open(); }));
  release.Open();
  ASSERT_TRUE(done.Wait());
  EXPECT_EQ(sequence.Names(), (std::vector<std::string>{"G", "A", "B", "C", "end"}));
  EXPECT_EQ(most_running.load(), 1);
}

// Inside G, a post goes to the back of the queue, behind A which the test queued while G was held,
// but the ExecMethod call runs at once on the worker and answers 1 before G ends.
TEST_F(CustomThreadTest, CallFromTheWorkerRunsAtOnceAndPostFromItIsQueued) {
  auto worker = TCustomThread::Create<TCustomThread>();
  Gate entered, release, done;
  Sequence sequence;
  worker->PostMethod(Body([&] {
    entered.Open();
    EXPECT_TRUE(release.Wait());
    sequence.Add("G start");
    worker->PostMethod(Body([&] {
      sequence.Add("posted");
      done.Open();
    }));
    const OleVariant inline_result = Exec(*worker, [&](Variant&) {
      sequence.Add("inline");
      return OleVariant(1);
    });
    sequence.Add("inline answered " + inline_result.AsString());
    sequence.Add("G end");
  }));
  ASSERT_TRUE(entered.Wait());
  worker->PostMethod(Body([&] { sequence.Add("A"); }));  // queued before G goes on
  release.Open();
  ASSERT_TRUE(done.Wait());
  EXPECT_EQ(sequence.Names(),
            (std::vector<std::string>{"G start", "inline", "inline answered 1", "G end", "A", "posted"}));
}

// Answers from its start hook the result of a call made there.
class TStartCallThread : public TCustomThread {
 public:
  const char* ClassName() const override { return "TStartCallThread"; }
  OleVariant hook_result;

 protected:
  ~TStartCallThread() override = default;
  // Calls the base hook first, then calls into its own worker; the test reads hook_result straight
  // after Create, so that call must have run before Create returned.
  void ThreadStarted() override {
    TCustomThread::ThreadStarted();
    hook_result = Exec(*this, [](Variant&) { return OleVariant(3); });
  }
};

TEST_F(CustomThreadTest, CallFromTheStartHookRunsAtOnce) {
  auto worker = TCustomThread::Create<TStartCallThread>();
  EXPECT_EQ(worker->hook_result.AsInt32(), 3);
}

class TTwentyCharacterName : public TCustomThread {
 public:
  const char* ClassName() const override { return "TTwentyCharacterName"; }

 protected:
  ~TTwentyCharacterName() override = default;
};

// The system thread name is the class name cut to 15 characters, so the 20-character name loses
// its last 5, while the log pairs the worker's thread id with the full name.
TEST_F(CustomThreadTest, WorkerIsNamedAfterItsClassForTheSystemAndTheLog) {
  testing_support::ScopedCapturingLog log(base::llDebug);
  struct Case {
    const char* name;
    std::function<TCustomThread::Ptr<TCustomThread>()> create;
    const char* system_name;
    const char* log_name;
  };
  const Case cases[] = {
      {"base class", [] { return TCustomThread::Create<TCustomThread>(); }, "TCustomThread", "TCustomThread"},
      {"20 characters", [] { return TCustomThread::Create<TTwentyCharacterName>(); }, "TTwentyCharacte",
       "TTwentyCharacterName"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto worker = c.create();
    std::int64_t worker_id = 0;
    EXPECT_EQ(Exec(*worker,
                   [&](Variant&) {
                     // Taken on the worker, to find its entry in the log's thread list.
                     worker_id = rtl::CurrentEnv().ThreadId();
                     return OleVariant(CurrentThreadName());
                   })
                  .AsString(),
              c.system_name);
    const auto threads = log.log().Threads();
    EXPECT_NE(std::find(threads.begin(), threads.end(), std::make_pair(worker_id, std::string(c.log_name))),
              threads.end());
  }
}

// Filled in by TFailingStartThread: the address of the thrown exception, whether the stop hook ran
// and whether the destructor ran.
struct StartProbe {
  std::atomic<const void*> thrown{nullptr};
  std::atomic<bool> stopped_hook{false};
  std::atomic<bool> destroyed{false};
};

class TFailingStartThread : public TCustomThread {
 public:
  explicit TFailingStartThread(StartProbe* probe) : probe_(probe) {}
  const char* ClassName() const override { return "TFailingStartThread"; }

 protected:
  ~TFailingStartThread() override { probe_->destroyed = true; }
  void ThreadStarted() override {
    try {
      throw runtime::EProtectException("start failed");
    } catch (const rtl::Exception& e) {
      probe_->thrown = &e;
      throw;
    }
  }
  void ThreadStopped() override { probe_->stopped_hook = true; }

 private:
  StartProbe* probe_;
};

// The creator must catch the very exception thrown in ThreadStarted, the object must be destroyed,
// and ThreadStopped must not run for a start that failed.
TEST_F(CustomThreadTest, FailedStartHookRaisesTheSameObjectToTheCreator) {
  StartProbe probe;
  try {
    TCustomThread::Create<TFailingStartThread>(&probe);
    FAIL() << "created";
  } catch (const runtime::EProtectException& e) {
    EXPECT_EQ(&e, probe.thrown.load());
    EXPECT_EQ(e.Message(), "start failed");
  }
  EXPECT_TRUE(probe.destroyed.load());
  EXPECT_FALSE(probe.stopped_hook.load());
}

// Starts only once the creator has given up waiting for it.
class TSlowStartThread : public TCustomThread {
 public:
  explicit TSlowStartThread(Gate* gate) : gate_(gate) {}
  const char* ClassName() const override { return "TSlowStartThread"; }

 protected:
  ~TSlowStartThread() override = default;
  // Blocks until the gate opens in RaiseThreadError, so the start always comes after the creator
  // has given up.
  void ThreadStarted() override {
    EXPECT_TRUE(gate_->Wait());
    TCustomThread::ThreadStarted();
  }
  // A zero start timeout, so the creator's wait for the start times out.
  std::uint32_t GetStartTimeout() const override { return 0; }
  // The creator raises its time-out through here.
  [[noreturn]] void RaiseThreadError(const std::string& message) override {
    gate_->Open();
    TCustomThread::RaiseThreadError(message);
  }

 private:
  Gate* gate_;
};

// The message names the class in brackets; the open gate shows it went through RaiseThreadError,
// which also let the held start go on.
TEST_F(CustomThreadTest, StartTimeOutRaisesAfterTheWorkerHasEnded) {
  Gate gate;
  EXPECT_EQ(ThreadErrorOf([&] { TCustomThread::Create<TSlowStartThread>(&gate); }),
            "Время исполнения истекло. [TSlowStartThread]");
  EXPECT_TRUE(gate.IsOpen());
}

class TProbeThread : public TCustomThread {
 public:
  using TCustomThread::QueuedCallCount;

 protected:
  ~TProbeThread() override = default;
};

// G holds the worker while a second thread's ExecMethod waits in the queue; StopThread must answer
// that queued call with the finished message at once, yet return only after G ends, leaving no
// queued calls and no timers.
TEST_F(CustomThreadTest, StopWaitsForTheRunningCallAndCompletesQueuedOnesAtOnce) {
  auto worker = TCustomThread::Create<TProbeThread>();
  Gate entered, release;
  std::atomic<int> sequence{0}, call_end{0}, stop_returned{0};
  std::atomic<bool> queued_ran{false};
  worker->PostMethod(Body([&] {
    entered.Open();
    EXPECT_TRUE(release.Wait());
    worker->StartTimer<TTick>(1);  // cleared again after the worker has stopped
    call_end = ++sequence;
  }));
  ASSERT_TRUE(entered.Wait());
  std::string waiter_error = "not answered";
  std::thread waiter([&] { waiter_error = ThreadErrorOf([&] { Exec(*worker, Body([&] { queued_ran = true; })); }); });
  // Stops only once the waiter's call is in the queue, so the stop finds it there.
  ASSERT_TRUE(testing_support::Eventually([&] { return worker->QueuedCallCount() == 1; }));
  std::thread stopper([&] {
    worker->StopThread();
    stop_returned = ++sequence;
  });
  waiter.join();  // answered while the running call is still held
  EXPECT_EQ(waiter_error, runtime::kThreadFinishedMessage);
  // G is still held, so StopThread cannot have returned.
  EXPECT_EQ(stop_returned.load(), 0);
  release.Open();
  stopper.join();
  // call_end below stop_returned shows G finished before StopThread returned.
  EXPECT_LT(call_end.load(), stop_returned.load());
  EXPECT_EQ(worker->State(), runtime::ctsStoped);
  EXPECT_EQ(worker->QueuedCallCount(), 0u);
  EXPECT_EQ(worker->Timers().Count(), 0u);
  EXPECT_FALSE(queued_ran.load());
}

// Each StopThread writes a debug line even on a worker already stopped, and destroying the worker
// stops it once more, making three.
TEST_F(CustomThreadTest, EveryStopWritesItsLineAndDestroyingStopsOnceMore) {
  testing_support::ScopedCapturingLog log(base::llDebug);
  auto worker = TCustomThread::Create<TCustomThread>();
  auto stop_lines = [&] {
    const auto lines = log.log().Lines();
    return std::count_if(lines.begin(), lines.end(), [](const auto& line) {
      return line.text == "TCustomThread" && line.data == "StopThread" && line.level == base::llDebug;
    });
  };
  worker->StopThread();
  worker->StopThread();
  EXPECT_EQ(stop_lines(), 2);
  worker.reset();
  EXPECT_EQ(stop_lines(), 3);
}

// From the worker's own thread both StopThread and Free raise the stops-itself message; the worker
// stays started and still answers calls.
TEST_F(CustomThreadTest, StoppingOrFreeingFromItsOwnWorkerRaisesAndChangesNothing) {
  auto worker = TCustomThread::Create<TCustomThread>();
  const OleVariant outcome = Exec(*worker, [&](Variant&) {
    return OleVariant(ThreadErrorOf([&] { worker->StopThread(); }) + "|" + ThreadErrorOf([&] { worker->Free(); }));
  });
  EXPECT_EQ(outcome.AsString(),
            std::string(runtime::kThreadStopsItselfMessage) + "|" + runtime::kThreadStopsItselfMessage);
  EXPECT_EQ(worker->State(), runtime::ctsStarted);
  EXPECT_EQ(Exec(*worker, [](Variant&) { return OleVariant(1); }).AsInt32(), 1);
}

class TShortWaitThread : public TCustomThread {
 public:
  const char* ClassName() const override { return "TShortWaitThread"; }

 protected:
  ~TShortWaitThread() override = default;
  // A zero call timeout, so ExecMethod gives up while G holds the worker.
  std::uint32_t GetCallTimeout() const override { return 0; }
};

TEST_F(CustomThreadTest, CallTimeOutAnswersNullLogsAndTheCallStillRuns) {
  testing_support::ScopedCapturingLog log(base::llDebug);
  auto worker = TCustomThread::Create<TShortWaitThread>();
  Gate entered, release, late_ran;
  worker->PostMethod(Body([&] {
    entered.Open();
    EXPECT_TRUE(release.Wait());
  }));
  ASSERT_TRUE(entered.Wait());
  OleVariant result = 5;
  Variant params = Variant(7);
  worker->ExecMethod(
      result,
      [&](Variant& p) {
        p = Variant(9);
        late_ran.Open();
        return OleVariant(1);
      },
      params, "late call");
  // The timed-out call hands back Null and leaves params at 7, though the method later sets 9; the
  // error line names the call's label.
  EXPECT_TRUE(result.IsNull());
  EXPECT_EQ(params.AsInt32(), 7);
  const auto lines = log.log().Lines();
  EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                         [](const auto& line) {
                           return line.text == "TShortWaitThread.ExecMethod" &&
                                  line.data == "Время исполнения истекло. [late call]" && line.level == base::llError;
                         }),
            lines.end());
  release.Open();
  // The abandoned call still runs once G is released.
  EXPECT_TRUE(late_ran.Wait());
}

// Records its timer firings; each also makes a call on its own worker.
class TTimerThread : public TCustomThread {
 public:
  const char* ClassName() const override { return "TTimerThread"; }
  Sequence firings;
  Gate fired_tick, fired_internal;

 protected:
  ~TTimerThread() override = default;
  std::uint32_t GetIdleWaitTimeout() const override { return 1; }
  void DoTimer(runtime::TProtectTimer& timer) override {
    // A call made inside the timer handler runs at once on the worker, so it answers 3 without
    // waiting in the queue.
    const OleVariant inline_result = Exec(*this, [](Variant&) { return OleVariant(3); });
    firings.Add(std::string(timer.ClassName()) + (IsWorkerThread() ? " on worker " : " elsewhere ") +
                inline_result.AsString());
    // Each gate opens only for its own timer class, so the test waits for each firing separately.
    if (dynamic_cast<TTick*>(&timer) != nullptr) fired_tick.Open();
    if (dynamic_cast<runtime::TCustomThreadInternalTimer*>(&timer) != nullptr) fired_internal.Open();
  }
};

// Each timer is made due by moving the fake clock: 1051 is past 1000 plus the 50 given for TTick,
// and 2000 is well past the internal timer's 10. Both firings must run on the worker, in this
// order, and their start and stop must be logged.
TEST_F(CustomThreadTest, TimersFireOnTheWorkerThroughItsHandler) {
  testing_support::ScopedCapturingLog log(base::llDebug);
  auto worker = TCustomThread::Create<TTimerThread>();
  worker->StartTimer<TTick>(50);
  clock_.Set(1051);
  ASSERT_TRUE(worker->fired_tick.Wait());
  worker->StopTimer<TTick>();
  worker->StartInternalTimer(10);
  clock_.Set(2000);
  ASSERT_TRUE(worker->fired_internal.Wait());
  worker->StopAllTimers();
  EXPECT_EQ(worker->firings.Names(),
            (std::vector<std::string>{"TTick on worker 3", "TCustomThreadInternalTimer on worker 3"}));
  const auto lines = log.log().Lines();
  auto logged = [&](const char* text, const char* data) {
    return std::any_of(lines.begin(), lines.end(), [&](const auto& l) { return l.text == text && l.data == data; });
  };
  EXPECT_TRUE(logged("TTimerThread.StartTimer", "TTick"));
  EXPECT_TRUE(logged("TTimerThread.StartTimer", "TCustomThreadInternalTimer"));
  EXPECT_TRUE(logged("TTimerThread", "StopTimer"));
}

struct LoopProbe {
  Gate fail;
  std::atomic<bool> stopped_hook{false};
};

class TFailingLoopThread : public TCustomThread {
 public:
  explicit TFailingLoopThread(LoopProbe* probe) : probe_(probe) {}
  const char* ClassName() const override { return "TFailingLoopThread"; }

 protected:
  ~TFailingLoopThread() override = default;
  // Replaces the queue loop with one that waits for the gate and then throws, so the failure comes
  // after Create has returned.
  void ProcessQueue() override {
    EXPECT_TRUE(probe_->fail.Wait());
    throw runtime::EProtectException("loop failed");
  }
  void ThreadStopped() override { probe_->stopped_hook = true; }

 private:
  LoopProbe* probe_;
};

// A failure in the loop after the start must stop the worker, run ThreadStopped, make later calls
// raise the finished message and log the exception's class and text as an error.
TEST_F(CustomThreadTest, FailureAfterTheStartEndsTheWorkerAndIsLogged) {
  testing_support::ScopedCapturingLog log(base::llDebug);
  LoopProbe probe;
  auto worker = TCustomThread::Create<TFailingLoopThread>(&probe);
  EXPECT_EQ(worker->State(), runtime::ctsStarted);
  probe.fail.Open();
  ASSERT_TRUE(testing_support::Eventually([&] { return worker->State() == runtime::ctsStoped; }));
  EXPECT_TRUE(probe.stopped_hook.load());
  // Even a null method is refused once the loop has failed.
  EXPECT_EQ(ThreadErrorOf([&] { Exec(*worker, nullptr); }), runtime::kThreadFinishedMessage);
  const auto lines = log.log().Lines();
  EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                         [](const auto& line) {
                           return line.text == "TFailingLoopThread.Execute" &&
                                  line.data == "EProtectException: loop failed" && line.level == base::llError;
                         }),
            lines.end());
}

}  // namespace
