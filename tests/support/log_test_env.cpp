/*
 * Each override takes mu_, answers a value a test has set if there is one, and otherwise falls
 * back to the inherited reading. The setters fill the same optional fields under the same lock, so
 * tests can change them while logging threads read them. For the clock, a one-shot next_ reading
 * takes priority over the standing clock_.
 */
#include "tests/support/log_test_env.h"

#include <utility>

namespace testing_support {

rtl::DateTimeParts LogTestEnv::LocalNowParts() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // std::exchange empties next_ while returning it, so only the first clock read takes it,
    // whether through LocalNowParts or LocalNow, and it beats clock_.
    if (next_) return *std::exchange(next_, std::nullopt);
    if (clock_) return *clock_;
  }
  // The lock's block has ended, so the inherited reading runs without mu_ held.
  return Env::LocalNowParts();
}

rtl::TDateTime LogTestEnv::LocalNow() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (next_) return rtl::EncodeDateTime(*std::exchange(next_, std::nullopt));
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

bool LogTestEnv::FindLoadedObject(const void* address, rtl::LoadedObjectRecord& record) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (module_path_) {
      // The record is reset first so that every field except file_name holds its default, not what
      // the caller passed in.
      record = rtl::LoadedObjectRecord{};
      // file_name points into module_path_'s own buffer, so a later SetModulePath may leave it
      // dangling.
      record.file_name = module_path_->c_str();
      return true;
    }
  }
  return FakeSystemEnv::FindLoadedObject(address, record);
}

void LogTestEnv::SetClock(const rtl::DateTimeParts& parts) {
  std::lock_guard<std::mutex> lock(mu_);
  clock_ = parts;
}

void LogTestEnv::SetNextReading(const rtl::DateTimeParts& parts) {
  std::lock_guard<std::mutex> lock(mu_);
  next_ = parts;
}

void LogTestEnv::SetProcessId(int pid) {
  std::lock_guard<std::mutex> lock(mu_);
  pid_ = pid;
}

void LogTestEnv::SetThreadId(std::int64_t tid) {
  std::lock_guard<std::mutex> lock(mu_);
  tid_ = tid;
}

void LogTestEnv::SetModulePath(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  module_path_ = path;
}

}  // namespace testing_support
