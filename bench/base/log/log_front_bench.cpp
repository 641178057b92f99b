// LogWrite alone into the daily file at llDebug, against spdlog's basic
// file sink flushing every line, at 1, 4 and 8 threads all appending to one
// file (one spdlog logger for theirs); each line is in the kernel when the
// call that wrote it returns, on both sides. Before timing, both sides
// write one line and the lengths are checked equal, so both write the same
// number of lines of the same bytes. x_spdlog is our wall time per line
// over theirs. (The platform's road, through the object header, is
// measured in bench/addin/cserver/write_log_bench.cpp.)
//
// The machine's own cost of the step both sides end in, in the same run: a
// bare write(2) of a line of that length to an O_APPEND file of the same
// folder, and the same write with the log's SIGXFSZ guard (file_append.h);
// the log's line, getpid() and the guard's sigpending() against that bare
// write. And the log's line against spdlog's line written through that
// same guard (a sink of its own), the peer that keeps the platform's
// SIGXFSZ as the log does.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/log/file_append.h"
#include "bench/file_lines.h"
#include "bench/running_log.h"
#include "bench/threaded_ratio.h"

namespace {

// spdlog's formatted line appended through the log's SIGXFSZ guard, one
// write a line, as the log's: the same promise to the platform.
class GuardedFileSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit GuardedFileSink(const std::string& path) {
    target_.fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    target_.repair_fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  }
  ~GuardedFileSink() override {
    if (target_.fd >= 0) close(target_.fd);
    if (target_.repair_fd >= 0) close(target_.repair_fd);
  }
  bool ok() const { return target_.fd >= 0 && target_.repair_fd >= 0; }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    base::AppendWhole(target_, formatted.data(), formatted.size());
  }
  void flush_() override {}

 private:
  base::TAppendTarget target_;
};

std::shared_ptr<spdlog::logger> GuardedLogger(const std::string& path) {
  auto sink = std::make_shared<GuardedFileSink>(path);
  if (!sink->ok()) return nullptr;
  // The pattern shows the name: the same as the plain peer's, for lines of one length.
  auto logger = std::make_shared<spdlog::logger>("bench", sink);
  logger->set_level(spdlog::level::trace);
  return logger;
}

using bench::FlushingFileLogger;
using bench::ReadLines;
using bench::RunningLog;

constexpr char16_t kText[] = u"AddInLib.CallAsFunc";
constexpr char16_t kData[] = u"WriteLog (2 params) -> 0 ms";
constexpr int kLinesPerBatch = 64;

// What the threads of one run share; set up by thread 0, torn down by the
// last thread out.
struct Run {
  std::unique_ptr<RunningLog> log;
  std::shared_ptr<spdlog::logger> spdlog;
  std::shared_ptr<spdlog::logger> guarded_spdlog;  // spdlog through the log's guard
  std::string message;                             // spdlog's text: its line is as long as ours
  std::string line;                                // one of our lines with its LF, for the bare writes
  int fd = -1;                                     // the bare writes' file
  base::TAppendTarget guarded;                     // the same file for the guarded writes, with its repair descriptor
  bench::ThreadedRun timing;
};

Run g_run;

// Thread 0: the log, one checked line on each side. Empty on success.
std::string SetUpRun() {
  g_run.log = std::make_unique<RunningLog>(base::llDebug);
  if (!g_run.log->ok()) return "the log did not start";
  const auto before = ReadLines(g_run.log->DayFile()).size();
  base::LogWrite(kText, kData, 0, base::llDebug);
  const auto lines = ReadLines(g_run.log->DayFile());
  if (lines.size() != before + 1) return "LogWrite did not write one line";
  const std::string ours = lines.back();
  // spdlog's default pattern around a message of one byte, measured.
  const std::string probe_path = g_run.log->home() + "/probe.log";
  auto probe = FlushingFileLogger(probe_path);
  probe->debug("x");
  probe.reset();
  const auto probe_lines = ReadLines(probe_path);
  const std::size_t overhead = probe_lines.empty() ? 0 : probe_lines.back().size() - 1;
  if (ours.size() <= overhead) return "our line is shorter than spdlog's pattern";
  g_run.message.assign(ours.size() - overhead, 'm');
  // Both sides checked equal: one line each, of the same length.
  const std::string check_path = g_run.log->home() + "/check.log";
  auto check = FlushingFileLogger(check_path);
  check->debug(g_run.message);
  check.reset();
  const auto theirs = ReadLines(check_path);
  if (theirs.size() != 1 || theirs[0].size() != ours.size()) return "line lengths differ";
  const std::string guarded_check_path = g_run.log->home() + "/guarded-check.log";
  auto guarded_check = GuardedLogger(guarded_check_path);
  if (!guarded_check) return "the guarded check file did not open";
  guarded_check->debug(g_run.message);
  guarded_check.reset();
  const auto guarded_theirs = ReadLines(guarded_check_path);
  if (guarded_theirs.size() != 1 || guarded_theirs[0].size() != ours.size()) return "guarded line lengths differ";
  g_run.guarded_spdlog = GuardedLogger(g_run.log->home() + "/guarded-spdlog.log");
  if (!g_run.guarded_spdlog) return "the guarded spdlog file did not open";
  g_run.line = ours + "\n";
  g_run.spdlog = FlushingFileLogger(g_run.log->home() + "/spdlog.log");
  g_run.fd = open((g_run.log->home() + "/bare.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (g_run.fd < 0) return "the bare file did not open";
  g_run.guarded.fd = g_run.fd;
  g_run.guarded.repair_fd = open((g_run.log->home() + "/bare.log").c_str(), O_WRONLY | O_CLOEXEC);
  if (g_run.guarded.repair_fd < 0) return "the bare file did not open again";
  return {};
}

void TearDownRun() {
  if (g_run.fd >= 0) close(g_run.fd);
  if (g_run.guarded.repair_fd >= 0) close(g_run.guarded.repair_fd);
  g_run.fd = -1;
  g_run.guarded = {};
  g_run.spdlog.reset();
  g_run.guarded_spdlog.reset();
  g_run.log.reset();
}

// Runs `ours` and `theirs` kLinesPerBatch times on every thread, the
// threads together, alternately; counts wall time per line on both sides.
template <class Ours, class Theirs>
void TimeBoth(benchmark::State& state, const char* ratio_name, Ours ours, Theirs theirs) {
  const auto batch = [](auto write) {
    return [write] {
      bool ok = true;
      for (int i = 0; i < kLinesPerBatch; ++i) ok &= write();
      return ok;
    };
  };
  bench::TimeThreadedRatio(
      state, g_run.timing, {ratio_name, "ns_line_ours", "ns_line_theirs", kLinesPerBatch, "a write failed"}, SetUpRun,
      TearDownRun, [&] { return batch(ours); }, [&] { return batch(theirs); });
}

bool SpdlogLine() {
  g_run.spdlog->debug(g_run.message);
  return true;
}

bool BareWrite() {
  return write(g_run.fd, g_run.line.data(), g_run.line.size()) == static_cast<ssize_t>(g_run.line.size());
}

void BM_LogWriteVsSpdlog(benchmark::State& state) {
  TimeBoth(
      state, "x_spdlog",
      [] {
        base::LogWrite(kText, kData, 0, base::llDebug);
        return true;
      },
      SpdlogLine);
}
BENCHMARK(BM_LogWriteVsSpdlog)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

// A line of the log against the machine's own step: a bare write(2) of a
// line of that length to the same kind of file.
void BM_LogWriteVsBareWrite(benchmark::State& state) {
  TimeBoth(
      state, "x_bare_write",
      [] {
        base::LogWrite(kText, kData, 0, base::llDebug);
        return true;
      },
      BareWrite);
}
BENCHMARK(BM_LogWriteVsBareWrite)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

// The other basic step a line takes (the log asks which process it runs
// in): getpid() against the bare write.
void BM_GetpidVsBareWrite(benchmark::State& state) {
  TimeBoth(
      state, "x_bare_write",
      [] {
        benchmark::DoNotOptimize(getpid());
        return true;
      },
      BareWrite);
}
BENCHMARK(BM_GetpidVsBareWrite)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

// The check the guard makes before each write (whether a SIGXFSZ is
// pending, file_append.h): sigpending() against the bare write.
void BM_PendingCheckVsBareWrite(benchmark::State& state) {
  TimeBoth(
      state, "x_bare_write",
      [] {
        sigset_t pending;
        return sigpending(&pending) == 0;
      },
      BareWrite);
}
BENCHMARK(BM_PendingCheckVsBareWrite)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

// The log's line against spdlog's written through the same SIGXFSZ guard.
void BM_LogWriteVsGuardedSpdlog(benchmark::State& state) {
  TimeBoth(
      state, "x_guarded_spdlog",
      [] {
        base::LogWrite(kText, kData, 0, base::llDebug);
        return true;
      },
      [] {
        g_run.guarded_spdlog->debug(g_run.message);
        return true;
      });
}
BENCHMARK(BM_LogWriteVsGuardedSpdlog)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

// The machine's cost: a bare write(2) of one line against spdlog's line.
void BM_BareWriteVsSpdlog(benchmark::State& state) { TimeBoth(state, "x_spdlog", BareWrite, SpdlogLine); }
BENCHMARK(BM_BareWriteVsSpdlog)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

// What the SIGXFSZ guard costs: the guarded write against the bare one.
void BM_GuardedWriteVsBareWrite(benchmark::State& state) {
  TimeBoth(
      state, "x_bare_write",
      [] {
        return base::AppendWhole(g_run.guarded, g_run.line.data(), g_run.line.size()) == base::TAppendResult::kWritten;
      },
      BareWrite);
}
BENCHMARK(BM_GuardedWriteVsBareWrite)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

}  // namespace
