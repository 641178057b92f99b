// An Env that passes every question to another one; tests derive from it
// and override only what they pin, on top of an Env already in force.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rtl/env.h"

namespace testing_support {

// Every override forwards its arguments unchanged to base_ and returns base_'s answer, including
// any nullopt or empty result. A derived class replaces only the queries it pins and can call
// these forwarding versions for the rest.
class DelegatingEnv : public rtl::Env {
 public:
  // Only a reference is kept, so the wrapped Env must outlive this object.
  explicit DelegatingEnv(rtl::Env& base) : base_(base) {}

  std::uint64_t MonotonicMilliseconds() override { return base_.MonotonicMilliseconds(); }
  rtl::TDateTime LocalNow() override { return base_.LocalNow(); }
  rtl::DateTimeParts LocalNowParts() override { return base_.LocalNowParts(); }
  long UtcOffsetSeconds() override { return base_.UtcOffsetSeconds(); }
  int ProcessId() override { return base_.ProcessId(); }
  std::int64_t ThreadId() override { return base_.ThreadId(); }
  std::string NodeName() override { return base_.NodeName(); }
  rtl::SystemNames KernelNames() override { return base_.KernelNames(); }
  std::optional<std::string> GetVariable(const std::string& name) override { return base_.GetVariable(name); }
  std::uint32_t EffectiveUserId() override { return base_.EffectiveUserId(); }
  std::uint32_t RealUserId() override { return base_.RealUserId(); }
  std::optional<rtl::UserRecord> UserById(std::uint32_t uid) override { return base_.UserById(uid); }
  std::optional<rtl::GroupRecord> GroupById(std::uint32_t gid) override { return base_.GroupById(gid); }
  // The limit and the deadline pass through as given, so the Env beneath is the one that applies
  // them.
  std::optional<std::vector<rtl::GroupRecord>> GroupsWithId(std::uint32_t gid, std::size_t max_answers,
                                                            std::chrono::steady_clock::time_point deadline) override {
    return base_.GroupsWithId(gid, max_answers, deadline);
  }
  // The uid argument is forwarded as well, even though this class never reads it.
  std::optional<std::vector<std::uint32_t>> UsersWithPrimaryGroup(
      std::uint32_t gid, std::uint32_t uid, std::size_t max_answers,
      std::chrono::steady_clock::time_point deadline) override {
    return base_.UsersWithPrimaryGroup(gid, uid, max_answers, deadline);
  }
  std::string HostsFilePath() override { return base_.HostsFilePath(); }
  std::vector<std::uint32_t> QueryDnsIPv4(const std::string& host, std::size_t max_answers) override {
    return base_.QueryDnsIPv4(host, max_answers);
  }
  // base_ fills `record` as an out-parameter, and its bool result is returned as it stands.
  bool FindLoadedObject(const void* address, rtl::LoadedObjectRecord& record) override {
    return base_.FindLoadedObject(address, record);
  }
  // Nothing is kept here; the line goes only to base_.
  void SysLog(const std::string& line) override { base_.SysLog(line); }

 private:
  // Because this member is a reference, the class cannot be copy-assigned.
  rtl::Env& base_;
};

}  // namespace testing_support
