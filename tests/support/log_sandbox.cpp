#include "tests/support/log_sandbox.h"

#include <semaphore.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "base/log/daily_file_cache.h"
#include "base/log/log_object.h"
#include "base/log/logger.h"
#include "base/log/switch_file.h"
#include "base/os/folders_linux.h"
#include "base/os/module_identity.h"
#include "base/os/system_info.h"
#include "base/registry/interface_registry.h"

namespace testing_support {

namespace {

constexpr char kDataFolderSuffix[] = ".dovra/protection";

std::string Trimmed(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  const std::size_t first = text.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : text.substr(first);
}

// Resets what the library keeps between loads.
void ResetUnits() {
  base::InterfaceRegistryStart();
  base::SysInfoReset();
  base::OwnModuleInfoReset();
}

}  // namespace

LogSandbox::LogSandbox(base::TLoggerLevel level) : scope_(&env_), home_(temp_.path() + "/") {
  env_.SetVariable("HOME", home_);
  env_.SetNodeName("pc1");
  env_.SetModulePath("/opt/1cv8/libquenxax86_64.so");
  // Semaphore names hold the process id: unique per test process. One
  // already there was left by an ended test process that had this id
  // (killed before its log stopped): it is not this process's.
  env_.SetProcessId(0x40000000 | static_cast<int>(getpid()));
  for (const char* base_name : {base::kLogHostBaseName, base::kLogMutexBaseName}) {
    sem_unlink(base::TMutexNamer::GetName(base_name).c_str());
  }
  ResetUnits();
  base::FoldersLinuxStart();
  base::SetFolderSuffix(kDataFolderSuffix);
  base::LogOptionalReset();
  base::SetLogOptionalOn(base::losOn);
  base::SetLogOptionalLevel(level);
}

LogSandbox::~LogSandbox() {
  if (running_) Stop();
  base::LogOptionalReset();
  base::FoldersLinuxFinish();
  ResetUnits();
}

std::string LogSandbox::LogFolder() const { return home_ + kDataFolderSuffix + "/log/"; }

void LogSandbox::Start() {
  base::LoggerUnitStart();
  running_ = true;
  base::LogUnitStart();
}

void LogSandbox::Stop() {
  base::LogUnitFinish();
  base::DoneLoggerUnit();
  running_ = false;
}

std::optional<std::uint64_t> WriteCallsSoFar() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizer's run-time makes write calls of its own (probing memory
  // through a pipe): the count says nothing about the code under test.
  return std::nullopt;
#endif
  std::ifstream io("/proc/self/io");
  for (std::string key; io >> key;) {
    std::uint64_t value = 0;
    if (!(io >> value)) break;
    if (key == "syscw:") return value;
  }
  return std::nullopt;
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::vector<std::string> FilesBelow(const std::string& folder) {
  std::vector<std::string> files;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_regular_file()) files.push_back(std::filesystem::relative(it->path(), folder).string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::optional<LogLineColumns> ParseLogLine(const std::string& line) {
  // Stamp 15, two blanks, columns of 10, 18, 20, 20, text 50, two blanks.
  if (line.size() < 137 || line.compare(15, 2, "  ") != 0) return std::nullopt;
  LogLineColumns columns;
  columns.stamp = line.substr(0, 15);
  columns.thread_id = Trimmed(line.substr(27, 18));
  columns.thread_name = Trimmed(line.substr(45, 20));
  columns.module = Trimmed(line.substr(65, 20));
  columns.text = Trimmed(line.substr(85, 50));
  columns.data = line.substr(137);
  return columns;
}

}  // namespace testing_support
