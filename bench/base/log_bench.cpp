// Lines per second through LogWrite into the daily file at llDebug, against
// spdlog's basic file sink flushing every line, in the same binary. Each
// line is in its file when the call returns, on both sides. The Ratio
// benchmark reports our time / spdlog's time as the counter "x_spdlog".
#include <benchmark/benchmark.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/os/folders_linux.h"
#include "base/registry/interface_registry.h"
#include "base/log/log_object.h"
#include "base/log/switch_file.h"
#include "base/log/logger.h"
#include "base/os/module_identity.h"
#include "base/os/system_info.h"
#include "tests/support/temp_folder.h"

namespace {

constexpr char16_t kText[] = u"AddInLib.CallAsFunc";
constexpr char16_t kData[] = u"WriteLog (2 params) -> 0 ms";

// A temporary HOME with the module's log running in it at llDebug.
class RunningLog {
 public:
  RunningLog() {
    if (const char* home = std::getenv("HOME")) saved_home_ = home;
    setenv("HOME", home_.c_str(), 1);
    base::RegisteredInterfacesReset();
    base::SysInfoReset();
    base::OwnModuleInfoReset();
    base::FoldersLinuxStart();
    base::SetFolderSuffix(".dovra/protection");
    base::LogOptionalReset();
    base::LogOptionalOn.store(base::losOn);
    base::LogOptionalLevel.store(base::llDebug);
    base::LoggerUnitStart();
    base::LogUnitStart();
  }
  ~RunningLog() {
    base::LogUnitFinish();
    base::LogOptionalReset();
    base::FoldersLinuxFinish();
    base::RegisteredInterfacesFree();
    if (saved_home_) {
      setenv("HOME", saved_home_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }
  RunningLog(const RunningLog&) = delete;
  RunningLog& operator=(const RunningLog&) = delete;

  const std::string& home() const { return home_; }

 private:
  testing_support::ScopedTempDir temp_;
  const std::string home_ = temp_.path();
  std::optional<std::string> saved_home_;
};

std::shared_ptr<spdlog::logger> FlushingFileLogger(const std::string& path) {
  auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path, true);
  auto logger = std::make_shared<spdlog::logger>("bench", sink);
  logger->set_level(spdlog::level::debug);
  logger->flush_on(spdlog::level::trace);
  return logger;
}

void BM_LogWriteDailyFile(benchmark::State& state) {
  RunningLog log;
  for (auto _ : state) base::LogWrite(kText, kData, 0, base::llDebug);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogWriteDailyFile);

void BM_SpdlogBasicFileFlushEveryLine(benchmark::State& state) {
  RunningLog log;  // the same folder kind and file system
  auto logger = FlushingFileLogger(log.home() + "/spdlog.log");
  for (auto _ : state) logger->debug("{}  {}", "AddInLib.CallAsFunc", "WriteLog (2 params) -> 0 ms");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SpdlogBasicFileFlushEveryLine);

// Both sides timed alternately in one loop; x_spdlog = our time / spdlog's.
void BM_LogWriteRatio(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  RunningLog log;
  auto logger = FlushingFileLogger(log.home() + "/spdlog.log");
  Clock::duration ours{}, theirs{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    base::LogWrite(kText, kData, 0, base::llDebug);
    const auto t1 = Clock::now();
    logger->debug("{}  {}", "AddInLib.CallAsFunc", "WriteLog (2 params) -> 0 ms");
    const auto t2 = Clock::now();
    ours += t1 - t0;
    theirs += t2 - t1;
  }
  state.counters["x_spdlog"] =
      std::chrono::duration<double>(ours).count() / std::chrono::duration<double>(theirs).count();
}
BENCHMARK(BM_LogWriteRatio);

}  // namespace
