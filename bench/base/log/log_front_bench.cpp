// LogWrite alone into the daily file at llDebug, against spdlog's basic
// file sink flushing every line, both sides alternately at one thread; each
// line is in its file when the call returns. x_spdlog is our time over
// theirs. (The platform's road, through the object header, is measured in
// bench/addin/cserver/write_log_bench.cpp.)
#include <benchmark/benchmark.h>

#include "bench/ratio_timer.h"
#include "bench/running_log.h"

namespace {

constexpr char16_t kText[] = u"AddInLib.CallAsFunc";
constexpr char16_t kData[] = u"WriteLog (2 params) -> 0 ms";

void BM_LogWriteRatio(benchmark::State& state) {
  bench::RunningLog log(base::llDebug);
  auto logger = bench::FlushingFileLogger(log.home() + "/spdlog.log");
  bench::TimeRatio(
      state, "x_spdlog", [] { base::LogWrite(kText, kData, 0, base::llDebug); },
      [&] { logger->debug("{}  {}", "AddInLib.CallAsFunc", "WriteLog (2 params) -> 0 ms"); });
}
BENCHMARK(BM_LogWriteRatio);

}  // namespace
