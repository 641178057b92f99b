// Two implementations timed by several threads together: every iteration
// all threads run a batch of ours, then all a batch of theirs, with a
// barrier around each half so each half's wall time is the slowest
// thread's. The run's shared state is set up once by thread 0 before the
// others start, and torn down by the last thread out.
#pragma once

#include <benchmark/benchmark.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace bench {

// What the threads of one run share for the timing.
struct ThreadedRun {
  std::optional<std::barrier<>> barrier;
  std::atomic<bool> ready{false};
  std::atomic<int> left{0};
  std::chrono::steady_clock::duration ours{};
  std::chrono::steady_clock::duration theirs{};
  std::string error;
};

// The counters of a threaded ratio, and what one batch of one thread
// writes.
struct ThreadedRatioCounters {
  const char* ratio;            // our wall time over theirs (below 1: ours is faster)
  const char* ours_per_line;    // our wall time per line, ns
  const char* theirs_per_line;  // theirs per line, ns
  double lines_per_batch;
  const char* failed;  // the error when a batch answered false
};

// Thread 0 runs `set_up` (answers the error, empty on success) while the
// others wait; then every thread makes its own batches with `make_ours()`
// and `make_theirs()` (callables answering whether the batch went well) and
// times them. Thread 0 alone sets the counters (the counters of all threads
// are added up). The last thread out, after every thread's batches are
// gone, runs `tear_down`.
template <class SetUp, class TearDown, class MakeOurs, class MakeTheirs>
void TimeThreadedRatio(benchmark::State& state, ThreadedRun& run, const ThreadedRatioCounters& counters, SetUp set_up,
                       TearDown tear_down, MakeOurs make_ours, MakeTheirs make_theirs) {
  using Clock = std::chrono::steady_clock;
  const int threads = state.threads();
  if (state.thread_index() == 0) {
    run.ours = run.theirs = {};
    run.error = set_up();
    run.barrier.emplace(threads);
    run.left.store(threads);
    run.ready.store(true, std::memory_order_release);
  } else {
    while (!run.ready.load(std::memory_order_acquire)) std::this_thread::yield();
  }
  if (!run.error.empty()) {
    state.SkipWithError(run.error.c_str());
  } else {
    auto ours = make_ours();
    auto theirs = make_theirs();
    bool ok = true;
    for (auto _ : state) {
      run.barrier->arrive_and_wait();
      const auto t0 = Clock::now();
      ok &= ours();
      run.barrier->arrive_and_wait();
      const auto t1 = Clock::now();
      ok &= theirs();
      run.barrier->arrive_and_wait();
      const auto t2 = Clock::now();
      if (state.thread_index() == 0) {
        run.ours += t1 - t0;
        run.theirs += t2 - t1;
      }
    }
    if (!ok) state.SkipWithError(counters.failed);
  }
  if (state.thread_index() == 0) {
    const double lines = static_cast<double>(state.iterations()) * counters.lines_per_batch * threads;
    const double ours_ns = std::chrono::duration<double, std::nano>(run.ours).count();
    const double theirs_ns = std::chrono::duration<double, std::nano>(run.theirs).count();
    if (lines > 0 && theirs_ns > 0) {
      state.counters[counters.ratio] = ours_ns / theirs_ns;
      state.counters[counters.ours_per_line] = ours_ns / lines;
      state.counters[counters.theirs_per_line] = theirs_ns / lines;
    }
  }
  if (run.left.fetch_sub(1) == 1) {
    tear_down();
    run.barrier.reset();
    run.ready.store(false);
  } else if (state.thread_index() == 0) {
    while (run.ready.load(std::memory_order_acquire)) std::this_thread::yield();
  }
}

}  // namespace bench
