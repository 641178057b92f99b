// An Env for log tests: a settable local clock, process id, node name,
// thread id and environment variables; everything else is the real one.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "rtl/Env.h"

namespace testing_support {

class LogTestEnv : public rtl::Env {
 public:
  rtl::DateTimeParts LocalNowParts() override;
  rtl::TDateTime LocalNow() override;
  int ProcessId() override;
  std::int64_t ThreadId() override;
  std::string NodeName() override;
  std::optional<std::string> GetVariable(const std::string& name) override;
  std::optional<rtl::UserRecord> UserById(std::uint32_t uid) override;
  bool FindLoadedObject(const void* address, rtl::LoadedObjectRecord& record) override;

  // Unset values fall back to the real Env.
  void SetClock(const rtl::DateTimeParts& parts);
  void SetProcessId(int pid);
  void SetThreadId(std::int64_t tid);
  void SetNodeName(const std::string& name);
  void SetVariable(const std::string& name, const std::string& value);
  // Every user id answers this name (home: the real one's).
  void SetUserName(const std::string& name);
  // Every address lies in a library of this path.
  void SetModulePath(const std::string& path);

 private:
  std::mutex mu_;
  std::optional<rtl::DateTimeParts> clock_;          // GUARDED_BY(mu_)
  std::optional<int> pid_;                           // GUARDED_BY(mu_)
  std::optional<std::int64_t> tid_;                  // GUARDED_BY(mu_)
  std::optional<std::string> node_;                  // GUARDED_BY(mu_)
  std::map<std::string, std::string> variables_;     // GUARDED_BY(mu_)
  std::optional<std::string> user_;                  // GUARDED_BY(mu_)
  std::optional<std::string> module_path_;           // GUARDED_BY(mu_)
};

}  // namespace testing_support
