/*
 * Answers each rtl::Env query with the value a test has set, falling back to the base Env for any
 * value not set. Every setter and override takes mu_, so tests may set values while other threads
 * query; overrides drop the lock before calling the base Env.
 */
#include "tests/support/LogTestEnv.h"

namespace testing_support {

rtl::DateTimeParts LogTestEnv::LocalNowParts() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (clock_) return *clock_;
  }
  return Env::LocalNowParts();
}

rtl::TDateTime LogTestEnv::LocalNow() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Built from the same stored parts, so LocalNow and LocalNowParts agree once a clock is set.
    if (clock_) return rtl::EncodeDateTime(*clock_);
  }
  return Env::LocalNow();
}

int LogTestEnv::ProcessId() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (pid_) return *pid_;
  }
  return Env::ProcessId();
}

std::int64_t LogTestEnv::ThreadId() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (tid_) return *tid_;
  }
  return Env::ThreadId();
}

std::string LogTestEnv::NodeName() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (node_) return *node_;
  }
  return Env::NodeName();
}

std::optional<std::string> LogTestEnv::GetVariable(const std::string& name) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = variables_.find(name);
    // A set variable wins even if the real environment has it; names never set go to the real
    // lookup.
    if (it != variables_.end()) return it->second;
  }
  return Env::GetVariable(name);
}

std::optional<rtl::UserRecord> LogTestEnv::UserById(std::uint32_t uid) {
  std::optional<std::string> name;
  {
    std::lock_guard<std::mutex> lock(mu_);
    name = user_;
  }
  // The real record is fetched first so its other fields, such as home, stay real; only name and
  // uid are replaced.
  std::optional<rtl::UserRecord> record = Env::UserById(uid);
  if (!name) return record;
  // An unknown uid still gets a default-built record carrying the set name.
  if (!record) record = rtl::UserRecord{};
  record->name = *name;
  record->uid = uid;
  return record;
}

bool LogTestEnv::FindLoadedObject(const void* address, rtl::LoadedObjectRecord& record) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (module_path_) {
      // Reset first so no field from the caller's earlier record survives; file_name points into
      // the stored path.
      record = rtl::LoadedObjectRecord{};
      record.file_name = module_path_->c_str();
      return true;
    }
  }
  return Env::FindLoadedObject(address, record);
}

void LogTestEnv::SetUserName(const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  user_ = name;
}

void LogTestEnv::SetModulePath(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  module_path_ = path;
}

void LogTestEnv::SetClock(const rtl::DateTimeParts& parts) {
  std::lock_guard<std::mutex> lock(mu_);
  clock_ = parts;
}

void LogTestEnv::SetProcessId(int pid) {
  std::lock_guard<std::mutex> lock(mu_);
  pid_ = pid;
}

void LogTestEnv::SetThreadId(std::int64_t tid) {
  std::lock_guard<std::mutex> lock(mu_);
  tid_ = tid;
}

void LogTestEnv::SetNodeName(const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  node_ = name;
}

void LogTestEnv::SetVariable(const std::string& name, const std::string& value) {
  std::lock_guard<std::mutex> lock(mu_);
  // Setting a name again replaces its earlier value.
  variables_[name] = value;
}

}  // namespace testing_support
