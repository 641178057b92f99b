/*
 * Checks that the module log keeps every line when several threads write at once, and that
 * stopping the log while threads still call into it leaves them no freed log to reach. In the
 * first test, four workers each register a thread name, write 300 data lines with paired indent
 * changes, and unregister. The day's file is then read back: each line must carry the name its
 * writer registered, and each "t:i" key must appear exactly once. In the second test, three
 * threads loop over writes, re-registration and content reads while the log is stopped beneath
 * them.
 */
#include "base/log/log_object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "rtl/env.h"
#include "tests/support/log_sandbox.h"
#include "tests/support/skip_reasons.h"

namespace {

using testing_support::LogSandbox;
using testing_support::ParseLogLine;
using testing_support::ReadLines;

TEST(LogObjectThreads, ConcurrentWritersLoseNoLineAndMixNoLine) {
  if (const char* why = testing_support::CannotMakeALogHere()) GTEST_SKIP() << why;
  constexpr int kThreads = 4;
  constexpr int kLines = 300;
  LogSandbox sandbox;
  // A fixed clock fixes the day, so the file read back below is 2024-03-05.log.
  sandbox.env().SetClock({2024, 3, 5, 10, 0, 0, 0});
  sandbox.Start();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      const std::int64_t tid = rtl::CurrentEnv().ThreadId();
      // The name is "Worker" plus the single digit t, "Worker0" to "Worker3"; one digit suffices
      // because kThreads stays below ten.
      const std::u16string name = u"Worker" + std::u16string(1, static_cast<char16_t>(u'0' + t));
      base::RegisterLogThread(tid, u"TWorker", name);
      for (int i = 0; i < kLines; ++i) {
        // The data "t:i", e.g. "2:150", is unique per thread and line, so a lost line leaves a key
        // missing and a doubled one gives a count above 1.
        base::LogWriteData(std::string_view("line"), std::to_string(t) + ":" + std::to_string(i), base::llInfo);
        // Every 50th line adds an indent of +1 then −1 at debug level; each pair nets zero, which
        // the check on Indent() after the joins depends on.
        if (i % 50 == 0) {
          base::LogWriteIndent(std::string_view("enter"), 1, base::llDebug);
          base::LogWriteIndent(std::string_view("leave"), -1, base::llDebug);
        }
      }
      base::UnregisterLogThread(tid);
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_NE(base::CurrentLog(), nullptr);
  EXPECT_EQ(base::CurrentLog()->Indent(), 0);
  // The file is read only after the log has stopped.
  sandbox.Stop();

  std::map<std::string, int> seen;
  int register_lines = 0;
  for (const std::string& line : ReadLines(sandbox.LogFolder() + "libquenxax86_64_pc1_0/2024-03-05.log")) {
    auto columns = ParseLogLine(line);
    if (!columns) continue;
    if (columns->text == "RegisterThread") ++register_lines;
    if (columns->text != "line") continue;
    // The name column shows the writer that registered under this id.
    const std::string worker = "Worker" + columns->data.substr(0, columns->data.find(':'));
    EXPECT_EQ(columns->thread_name, worker);
    ++seen[columns->data];
  }
  // One RegisterThread line per worker plus one more besides theirs.
  EXPECT_EQ(register_lines, 1 + kThreads);
  // 4 × 300 = 1200 distinct keys, each with count 1: no line lost or written twice.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
  for (const auto& [data, count] : seen) EXPECT_EQ(count, 1) << data;
}

TEST(LogObjectThreads, StopWhileThreadsStillLogIsSafe) {
  if (const char* why = testing_support::CannotMakeALogHere()) GTEST_SKIP() << why;
  LogSandbox sandbox;
  sandbox.Start();
  std::atomic<bool> running{true};
  std::atomic<int> started{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    // Captures running and started by reference; both outlive the threads because every thread is
    // joined before the test returns.
    threads.emplace_back([&] {
      started.fetch_add(1);
      while (running.load()) {
        base::LogWriteText(std::string_view("busy"), base::llInfo);
        base::RegisterLogThread(rtl::CurrentEnv().ThreadId(), u"T", u"Busy");
        base::WithCurrentLog([](base::TModuleLog& log) { log.Writer().GetContent(); });
      }
    });
  }
  while (started.load() < 3) std::this_thread::yield();
  sandbox.Stop();  // must never leave a thread inside a freed log
  // The threads keep calling the log functions after Stop, so each of those calls must cope with
  // there being no current log.
  EXPECT_EQ(base::CurrentLog(), nullptr);
  running.store(false);
  for (auto& thread : threads) thread.join();
}

}  // namespace
