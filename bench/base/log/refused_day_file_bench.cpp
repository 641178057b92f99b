// Log lines a second while the day file is refused (another user's file in
// its place): every line retries the day file, and so walks its folders
// again. Under a home of mode 0775 of the user's primary group that walk
// needs the private-group answer; under a 0755 home it needs none. The two
// halves of each iteration differ only in the home's mode (changed between
// them, untimed), so load on the machine falls on both alike.
// x_0755 is the 0775 home's rate of lines over the 0755 home's (the log
// aims at no less than half). Needs root (the file is handed to nobody)
// and a primary group of the user that the databases show as private.
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "base/log/log_front.h"
#include "base/log/log_object.h"
#include "base/log/logger.h"
#include "base/os/trusted_path.h"
#include "bench/running_log.h"
#include "tests/support/temp_folder.h"

namespace {

constexpr char16_t kText[] = u"AddInLib.CallAsFunc";
constexpr char16_t kData[] = u"WriteLog (2 params) -> 0 ms";
constexpr int kLinesPerBatch = 64;
constexpr uid_t kNobody = 65534;

void WriteLines() {
  for (int i = 0; i < kLinesPerBatch; ++i) base::LogWrite(kText, kData, 0, base::llDebug);
}

// The day file put in another user's hands while the log is stopped, so
// that the log started again finds it refused. Answers the error, empty
// on success.
std::string RefuseTheDayFile(const bench::RunningLog& log) {
  base::LogWrite(kText, kData, 0, base::llDebug);
  const std::string day_file = log.DayFile();
  if (day_file.empty()) return "the log wrote no day file";
  base::LogUnitFinish();
  if (unlink(day_file.c_str()) != 0) return "cannot remove the day file";
  testing_support::WriteWholeFile(day_file, "planted\n");
  if (chown(day_file.c_str(), kNobody, kNobody) != 0) return "cannot hand the day file to nobody (needs root)";
  // The stop let the logger go: the logger unit starts again, as at a load.
  base::LoggerUnitStart();
  base::LogUnitStart();
  if (!base::HasCurrentLog()) return "the log did not start again";
  return {};
}

void BM_RefusedDayFileUnderAGroupWritableHome(benchmark::State& state) {
  bench::RunningLog log(base::llDebug);
  if (!log.ok()) {
    state.SkipWithError("no log");
    return;
  }
  const std::string home = log.home();
  // The home's group: the user's primary group, as a 0775 home has it.
  if (chown(home.c_str(), static_cast<uid_t>(-1), getegid()) != 0) {
    state.SkipWithError("cannot give the home the user's group");
    return;
  }
  if (const std::string error = RefuseTheDayFile(log); !error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  base::ForgetPrivateGroupAnswer();
  using Clock = std::chrono::steady_clock;
  Clock::duration group_writable{}, private_home{};
  for (auto _ : state) {
    chmod(home.c_str(), 0775);
    const auto t0 = Clock::now();
    WriteLines();
    const auto t1 = Clock::now();
    chmod(home.c_str(), 0755);
    const auto t2 = Clock::now();
    WriteLines();
    const auto t3 = Clock::now();
    group_writable += t1 - t0;
    private_home += t3 - t2;
  }
  const double lines = static_cast<double>(state.iterations()) * kLinesPerBatch;
  const double rate_0775 = lines / std::chrono::duration<double>(group_writable).count();
  const double rate_0755 = lines / std::chrono::duration<double>(private_home).count();
  // Every line was refused: the planted file is as it was.
  if (testing_support::ReadWholeFile(log.DayFile()) != std::optional<std::string>("planted\n")) {
    state.SkipWithError("the day file was written: it was not refused");
  }
  state.counters["lines_per_s_0775"] = rate_0775;
  state.counters["lines_per_s_0755"] = rate_0755;
  state.counters["x_0755"] = rate_0775 / rate_0755;
  chmod(home.c_str(), 0700);
}
BENCHMARK(BM_RefusedDayFileUnderAGroupWritableHome)->UseRealTime();

}  // namespace
