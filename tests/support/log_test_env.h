// An Env for log tests: the system fake (variables, user, node name) plus a
// settable local clock, process id, thread id and library path.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "tests/support/fake_system_env.h"

namespace testing_support {

class LogTestEnv : public FakeSystemEnv {
 public:
  rtl::DateTimeParts LocalNowParts() override;
  rtl::TDateTime LocalNow() override;
  int ProcessId() override;
  std::int64_t ThreadId() override;
  bool FindLoadedObject(const void* address, rtl::LoadedObjectRecord& record) override;

  // Unset values are the real ones.
  void SetClock(const rtl::DateTimeParts& parts);
  // The next read of the clock alone answers `parts`; the reads after it
  // answer as before. A line's stamp then falls on one side of midnight and
  // every later read on the other.
  void SetNextReading(const rtl::DateTimeParts& parts);
  void SetProcessId(int pid);
  void SetThreadId(std::int64_t tid);
  // Every address lies in a library of this path.
  void SetModulePath(const std::string& path);

 private:
  std::mutex mu_;
  std::optional<rtl::DateTimeParts> clock_;  // GUARDED_BY(mu_)
  std::optional<rtl::DateTimeParts> next_;   // GUARDED_BY(mu_)
  std::optional<int> pid_;                   // GUARDED_BY(mu_)
  std::optional<std::int64_t> tid_;          // GUARDED_BY(mu_)
  std::optional<std::string> module_path_;   // GUARDED_BY(mu_)
};

}  // namespace testing_support
