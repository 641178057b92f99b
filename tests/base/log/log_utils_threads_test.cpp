/*
 * Runs four threads that each, for 25 rounds, start, timestamp, dump and stop their own counter
 * and start and stop one counter they share, all into the memory log. After the joins, every
 * own-counter stop line must still be there, 4 × 25 = 100 of them, and the shared counter must be
 * gone.
 */
#include "base/log/log_utils.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/log/switch_file.h"
#include "tests/support/log_sandbox.h"
#include "tests/support/skip_reasons.h"

namespace {

TEST(LogUtilsThreads, CountersOfManyThreadsKeepTheirLines) {
  if (const char* why = testing_support::CannotMakeALogHere()) GTEST_SKIP() << why;
  constexpr int kThreads = 4;
  constexpr int kRounds = 25;  // the memory log keeps the newest 1000 lines
  testing_support::LogSandbox sandbox(base::llDebug);
  base::SetLogUseMemory(true);
  base::SetLogMemoryNoSave(true);
  sandbox.Start();
  base::ClearLogContent();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      const std::string own = "counter" + std::to_string(t);
      for (int i = 0; i < kRounds; ++i) {
        base::StartCounter(own);
        // Every thread starts "shared" and stops it as "SHARED"; since names ignore case these are
        // one counter, started and stopped while the other threads use it.
        base::StartCounter("shared");
        base::TimeStampCounter(own, "step");
        base::LogDataBlock(own.data(), static_cast<std::int32_t>(own.size()), own);
        base::StopCounter(own);
        base::CounterElapsed("shared");
        base::StopCounter("SHARED");
      }
    });
  }
  for (auto& thread : threads) thread.join();
  int own_stops = 0;
  std::istringstream content(base::GetLogContent());
  for (std::string line; std::getline(content, line);) {
    const auto columns = testing_support::ParseLogLine(line);
    // Only stop lines whose data begins with "counter" are counted, so stops of the shared counter
    // are left out.
    if (columns && columns->text == "<<< Stop counter" && columns->data.rfind("counter", 0) == 0) ++own_stops;
  }
  EXPECT_EQ(own_stops, kThreads * kRounds);
  // After the last stop of any thread, the shared counter no longer exists and reads 0.
  EXPECT_EQ(base::CounterElapsed("shared"), 0);
}

}  // namespace
