// The log on the platform's road: CServer's WriteLog called through the
// object header with the log on at level 0, so each call writes three lines
// (call entry, function result, call exit), each in the daily file when the
// call returns. Against it spdlog's basic file sink flushing every line,
// writing the same number of lines of the same lengths into one file of the
// same folder. 1, 4 and 8 threads, one component per thread, all threads
// appending to the one daily file (one spdlog logger for theirs).
//
// Each iteration lets every thread make a batch of calls, then every thread
// write the same lines through spdlog; x_spdlog is our wall time per line
// over theirs (below 1: ours is faster).
#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "addin/abi/object_header.h"
#include "addin/cserver/cserver.h"
#include "bench/addin/host_texts.h"
#include "bench/file_lines.h"
#include "bench/running_log.h"
#include "bench/threaded_ratio.h"
#include "tests/platform/platform_interfaces.h"

namespace {

using bench::FlushingFileLogger;
using bench::ReadLines;
using bench::RunningLog;
using platform::TVariant;

constexpr int kLinesPerCall = 3;
constexpr int kCallsPerBatch = 64;

// ------------------------------------------------------------ the platform

using bench::FreeText;
using bench::HeapMemoryManager;
using bench::PutText;

// One platform caller of WriteLog on its own CServer, through the header.
class WriteLogSite {
 public:
  WriteLogSite() : header_(addin::GetNativeComponentObjectHeader(&server_)) { Component().setMemManager(&memory_); }
  ~WriteLogSite() {
    for (TVariant* value : {&params_[0], &params_[1], &result_}) FreeText(memory_, *value);
    addin::FreeNativeComponentObjectHeader(header_);
  }
  WriteLogSite(const WriteLogSite&) = delete;
  WriteLogSite& operator=(const WriteLogSite&) = delete;

  bool Call() {
    for (TVariant* value : {&params_[0], &params_[1], &result_}) FreeText(memory_, *value);
    PutText(memory_, params_[0], u"Документ проведён: 000123");
    PutText(memory_, params_[1], u"Info");
    return Component().CallAsFunc(0, &result_, params_, 2);
  }

 private:
  platform::IComponentBase& Component() { return *static_cast<platform::IComponentBase*>(static_cast<void*>(header_)); }

  HeapMemoryManager memory_;
  addin::TCServer server_;
  addin::TObjectHeader* header_;
  TVariant params_[2] = {};
  TVariant result_ = {};
};

// ------------------------------------------------------------- the ratio

// What the threads of one run share; set up by thread 0, torn down by the
// last thread out.
struct RoadRun {
  std::unique_ptr<RunningLog> log;
  std::shared_ptr<spdlog::logger> spdlog;
  std::vector<std::string> messages;  // spdlog's texts: its lines are as long as ours
  bench::ThreadedRun timing;
};

RoadRun g_run;

// The spdlog message whose line (default pattern, LF) is `length` bytes
// long, the pattern's own part measured on a sample.
std::string MessageOfLineLength(const std::string& sample_path, std::size_t length) {
  auto probe = FlushingFileLogger(sample_path);
  probe->debug("x");
  probe.reset();
  const auto lines = ReadLines(sample_path);
  const std::size_t overhead = lines.empty() ? 0 : lines.back().size() - 1;
  return std::string(length > overhead ? length - overhead : 1, 'm');
}

// Thread 0: the log, one checked call, spdlog's messages. Empty on success.
std::string SetUpRun() {
  g_run.log = std::make_unique<RunningLog>(base::llTrace);
  if (!g_run.log->ok()) return "the log did not start";
  {
    WriteLogSite probe;
    const auto before = ReadLines(g_run.log->DayFile()).size();
    if (!probe.Call()) return "WriteLog failed";
    const auto lines = ReadLines(g_run.log->DayFile());
    if (lines.size() != before + kLinesPerCall) return "a call did not write three lines";
    g_run.messages.clear();
    for (std::size_t i = before; i < lines.size(); ++i) {
      g_run.messages.push_back(MessageOfLineLength(g_run.log->home() + "/probe.log", lines[i].size()));
    }
    // Both sides checked equal: spdlog's three lines as long as ours.
    const std::string theirs = g_run.log->home() + "/check.log";
    auto check = FlushingFileLogger(theirs);
    for (const std::string& message : g_run.messages) check->debug(message);
    check.reset();
    const auto written = ReadLines(theirs);
    if (written.size() != kLinesPerCall) return "spdlog did not write three lines";
    for (int i = 0; i < kLinesPerCall; ++i) {
      if (written[i].size() != lines[before + i].size()) return "line lengths differ";
    }
  }
  g_run.spdlog = FlushingFileLogger(g_run.log->home() + "/spdlog.log");
  return {};
}

void BM_WriteLogThroughHeaderVsSpdlog(benchmark::State& state) {
  bench::TimeThreadedRatio(
      state, g_run.timing,
      {"x_spdlog", "ns_line_ours", "ns_line_spdlog", kCallsPerBatch * kLinesPerCall, "a call failed"}, SetUpRun,
      // The last thread out stops the log: no component of the run is left.
      [] {
        g_run.spdlog.reset();
        g_run.log.reset();
      },
      [] {
        return [site = std::make_unique<WriteLogSite>()] {
          bool ok = true;
          for (int i = 0; i < kCallsPerBatch; ++i) ok &= site->Call();
          return ok;
        };
      },
      [] {
        return [messages = g_run.messages, &theirs = *g_run.spdlog] {
          for (int i = 0; i < kCallsPerBatch; ++i) {
            for (const std::string& message : messages) theirs.debug(message);
          }
          return true;
        };
      });
}
BENCHMARK(BM_WriteLogThroughHeaderVsSpdlog)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

}  // namespace
