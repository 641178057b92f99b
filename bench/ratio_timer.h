// Two implementations timed alternately in the same iterations, so load on
// the machine falls on both alike; the counter `name` is our time over
// theirs (below 1: ours is faster).
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace bench {

template <class Ours, class Theirs>
void TimeRatio(benchmark::State& state, const std::string& name, Ours ours, Theirs theirs) {
  using Clock = std::chrono::steady_clock;
  Clock::duration ours_time{}, theirs_time{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    ours();
    const auto t1 = Clock::now();
    theirs();
    const auto t2 = Clock::now();
    ours_time += t1 - t0;
    theirs_time += t2 - t1;
  }
  state.counters[name] =
      std::chrono::duration<double>(ours_time).count() / std::chrono::duration<double>(theirs_time).count();
}

}  // namespace bench
