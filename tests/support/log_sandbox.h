// A private world for tests of the module's log: a temporary HOME, a fake
// Env (clock, node, module path, process id), a fresh interface registry
// with the folder service, the logger and the formatter, and the switch on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/log/log_level.h"
#include "rtl/env.h"
#include "tests/support/log_test_env.h"
#include "tests/support/temp_folder.h"

namespace testing_support {

class LogSandbox {
 public:
  // Node "pc1", module "/opt/1cv8/libquenxax86_64.so", a process id no
  // other test process uses, switch on at `level`.
  explicit LogSandbox(base::TLoggerLevel level = base::llDebug);
  // Stops a running log and removes the temporary HOME.
  ~LogSandbox();
  LogSandbox(const LogSandbox&) = delete;
  LogSandbox& operator=(const LogSandbox&) = delete;

  LogTestEnv& env() { return env_; }
  // With a trailing "/".
  const std::string& home() const { return home_; }
  // HOME + ".dovra/protection/log/".
  std::string LogFolder() const;

  // The load steps of the log (logger unit, formatter, StartLog) and the
  // unload step (StopLog).
  void Start();
  void Stop();
  bool running() const { return running_; }

 private:
  LogTestEnv env_;
  rtl::ScopedEnvForTesting scope_;
  ScopedTempDir temp_;
  std::string home_;
  bool running_ = false;
};

// The number of write system calls the process made so far; nullopt when
// the kernel does not say (/proc/self/io) or a sanitizer's run-time adds
// calls of its own.
std::optional<std::uint64_t> WriteCallsSoFar();

// The lines of a file without their LF; empty when it cannot be read.
std::vector<std::string> ReadLines(const std::string& path);
// Every regular file below `folder`, as paths relative to it, sorted.
std::vector<std::string> FilesBelow(const std::string& folder);

// The columns of a line of the fixed form, blanks trimmed, for lines with
// short names, texts and indents; nullopt for other lines.
struct LogLineColumns {
  std::string stamp;
  std::string thread_id;
  std::string thread_name;
  std::string module;
  std::string text;
  std::string data;
};
std::optional<LogLineColumns> ParseLogLine(const std::string& line);

}  // namespace testing_support
