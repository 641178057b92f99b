// Round trips per second of a call run on a worker thread and awaited by the
// caller: TCustomThread::ExecMethod against a plain hand-off through one
// std::mutex and std::condition_variable to a std::thread, in the same
// binary. The Ratio benchmark times both alternately and reports our time /
// the hand-off's as the counter "x_condvar".
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "bench/ratio_timer.h"
#include "runtime/threads/clock.h"
#include "runtime/threads/worker_thread.h"

namespace {

using runtime::OleVariant;
using runtime::TCustomThread;
using runtime::Variant;

// The smallest useful hand-off: one request slot, one answer slot.
class CondVarWorker {
 public:
  CondVarWorker() : thread_([this] { Run(); }) {}
  ~CondVarWorker() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      quit_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  CondVarWorker(const CondVarWorker&) = delete;
  CondVarWorker& operator=(const CondVarWorker&) = delete;

  int Call(std::function<int()> request) {
    std::unique_lock<std::mutex> lock(mu_);
    request_ = std::move(request);
    cv_.notify_all();
    cv_.wait(lock, [this] { return answered_; });
    answered_ = false;
    return answer_;
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      cv_.wait(lock, [this] { return quit_ || request_ != nullptr; });
      if (quit_) return;
      answer_ = request_();
      request_ = nullptr;
      answered_ = true;
      cv_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::function<int()> request_;  // GUARDED_BY(mu_)
  int answer_ = 0;                // GUARDED_BY(mu_)
  bool answered_ = false;         // GUARDED_BY(mu_)
  bool quit_ = false;             // GUARDED_BY(mu_)
  std::thread thread_;
};

TCustomThread::Ptr<TCustomThread> StartedWorker() {
  runtime::ClockStart();  // the timer list resolves the clock
  return TCustomThread::Create<TCustomThread>();
}

int ExecOnce(TCustomThread& worker, int value) {
  OleVariant result;
  Variant params = Variant(value);
  worker.ExecMethod(
      result, [](Variant& p) { return OleVariant(p.AsInt32() + 1); }, params);
  return result.AsInt32();
}

void BM_ExecMethodRoundTrip(benchmark::State& state) {
  auto worker = StartedWorker();
  int value = 0;
  for (auto _ : state) benchmark::DoNotOptimize(value = ExecOnce(*worker, value));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ExecMethodRoundTrip)->UseRealTime();

void BM_CondVarHandOffRoundTrip(benchmark::State& state) {
  CondVarWorker worker;
  int value = 0;
  for (auto _ : state) benchmark::DoNotOptimize(value = worker.Call([value] { return value + 1; }));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CondVarHandOffRoundTrip)->UseRealTime();

void BM_ExecMethodRatio(benchmark::State& state) {
  auto ours = StartedWorker();
  CondVarWorker theirs;
  int value = 0;
  bench::TimeRatio(
      state, "x_condvar", [&] { value = ExecOnce(*ours, value); },
      [&] { value = theirs.Call([value] { return value + 1; }); });
  benchmark::DoNotOptimize(value);
}
BENCHMARK(BM_ExecMethodRatio)->UseRealTime();

}  // namespace
