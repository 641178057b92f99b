/*
 * Twenty times over, four threads write lines while the current log is retired and then deleted at
 * once. This checks that RetireCurrentLog hands back the same log and that no writer touches it
 * after the call returns.
 */
#include "base/log/log_front.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/log/switch_file.h"
#include "tests/support/capturing_log.h"

namespace {

using base::llInfo;
using base::llTrace;
using testing_support::CapturingLog;

TEST(RetireCurrentLog, WaitsForWritersAndLeavesNoDanglingUse) {
  base::SetLogOptionalOn(base::losOn);
  base::SetLogOptionalLevel(llTrace);
  for (int round = 0; round < 20; ++round) {
    auto* log = new CapturingLog();
    base::SetCurrentLog(log);
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
      writers.emplace_back([] {
        for (int i = 0; i < 200; ++i) base::LogWriteText(std::string_view("w"), llInfo);
      });
    }
    EXPECT_EQ(base::RetireCurrentLog(), log);
    delete log;  // writers still running must never touch it again
    for (auto& w : writers) w.join();
  }
  base::LogOptionalReset();
}

}  // namespace
