// The module's log running in a temporary HOME, and spdlog's basic file
// sink flushing every line: the two sides of the log benchmarks.
#pragma once

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/log/log_front.h"
#include "base/log/log_object.h"
#include "base/log/log_utils.h"
#include "base/log/logger.h"
#include "base/log/switch_file.h"
#include "base/os/folders_linux.h"
#include "base/os/module_identity.h"
#include "base/os/system_info.h"
#include "base/registry/interface_registry.h"
#include "tests/support/temp_folder.h"

namespace bench {

// A temporary HOME with the module's log running in it at `level`.
class RunningLog {
 public:
  explicit RunningLog(base::TLoggerLevel level) {
    if (const char* home = std::getenv("HOME")) saved_home_ = home;
    setenv("HOME", home_.c_str(), 1);
    base::InterfaceRegistryStart();
    base::SysInfoReset();
    base::OwnModuleInfoReset();
    base::FoldersLinuxStart();
    base::SetFolderSuffix(".dovra/protection");
    base::LogOptionalReset();
    base::SetLogOptionalOn(base::losOn);
    base::SetLogOptionalLevel(level);
    base::LoggerUnitStart();
    base::LogUnitStart();
  }
  ~RunningLog() {
    base::LogUnitFinish();
    base::LogOptionalReset();
    base::FoldersLinuxFinish();
    base::InterfaceRegistryFinish();
    if (saved_home_) {
      setenv("HOME", saved_home_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }
  RunningLog(const RunningLog&) = delete;
  RunningLog& operator=(const RunningLog&) = delete;

  bool ok() const { return !home_.empty() && base::HasCurrentLog(); }
  const std::string& home() const { return home_; }
  // The daily file the log writes now (the only file in its folder).
  std::string DayFile() const {
    const std::string folder = base::GetDailyLogFolder();
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) return entry.path().string();
    return {};
  }

 private:
  testing_support::ScopedTempDir temp_;
  const std::string home_ = temp_.path();
  std::optional<std::string> saved_home_;
};

inline std::shared_ptr<spdlog::logger> FlushingFileLogger(const std::string& path) {
  auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path, true);
  auto logger = std::make_shared<spdlog::logger>("bench", sink);
  logger->set_level(spdlog::level::trace);
  logger->flush_on(spdlog::level::trace);
  return logger;
}

}  // namespace bench
