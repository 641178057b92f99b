/*
 * Runs RunProgram and RunCommandFirstLine from four threads at once, ten rounds each, so that
 * results cannot cross between threads: each waited run exits with its own code t*10+i, from 0 to
 * 39, and each echo answers its own text. Failures are counted in an atomic and checked once every
 * thread has joined, together with NoChildLeft.
 */
#include "base/process/spawn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/process/shell_queries.h"
#include "tests/support/child_checks.h"

namespace {

TEST(ProcessThreads, ConcurrentStartsAnswerTheirOwnResultsAndLeaveNoChild) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 10;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < kRounds; ++i) {
        const std::vector<std::string> params{"-c", "exit " + std::to_string(t * 10 + i)};
        if (base::RunProgram("sh", base::poWaitOnExit, &params) != t * 10 + i) ++wrong;
        const std::vector<std::string> detached{"-c", "exit 0"};
        if (base::RunProgram("sh", 0, &detached) != 0) ++wrong;
        std::string line;
        base::RunCommandFirstLine(line, "echo " + std::to_string(t) + "-" + std::to_string(i));
        if (line != std::to_string(t) + "-" + std::to_string(i)) ++wrong;
        if (base::RunProgram("no_such_prog_qx", base::poWaitOnExit, nullptr) != -2) ++wrong;
        // LastRunError is read here while the other threads keep setting it.
        base::LastRunError();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_TRUE(testing_support::NoChildLeft());
}

}  // namespace
