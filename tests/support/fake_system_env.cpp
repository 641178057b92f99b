/*
 * Answers Env queries from maps and lists that tests fill through setters, with every access under
 * one mutex, so setters may run while other threads query. User ids that were not pinned fall back
 * to the process's own ids, and loaded-object lookups go to the real Env unless they are set to
 * fail. Listing queries cut their results to max_answers and ignore the deadline. DNS queries are
 * recorded before the lookup, so a host with no answer is counted too.
 */
#include "tests/support/fake_system_env.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testing_support {

std::optional<std::string> FakeSystemEnv::GetVariable(const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  const auto found = variables_.find(name);
  if (found == variables_.end()) return std::nullopt;
  return found->second;
}

std::uint32_t FakeSystemEnv::EffectiveUserId() {
  std::lock_guard<std::mutex> lock(mu_);
  // An unset euid_ means the id was not pinned, so the process's own effective id is returned.
  return euid_ ? *euid_ : static_cast<std::uint32_t>(geteuid());
}

std::uint32_t FakeSystemEnv::RealUserId() {
  std::lock_guard<std::mutex> lock(mu_);
  return ruid_ ? *ruid_ : static_cast<std::uint32_t>(getuid());
}

std::optional<rtl::UserRecord> FakeSystemEnv::UserById(std::uint32_t uid) {
  // This is computed before mu_ is taken because both id methods lock mu_ themselves, and
  // std::mutex is not recursive.
  const bool process_user = uid == EffectiveUserId() || uid == RealUserId();
  std::lock_guard<std::mutex> lock(mu_);
  const auto found = users_.find(uid);
  // A record added with AddUser wins over user_. For example, with euid 1000 and users_ holding
  // 1000, that stored record is returned.
  if (found != users_.end()) return found->second;
  // user_ answers for either process id whatever uid its own field holds; any other id gets
  // nullopt.
  return process_user ? user_ : std::nullopt;
}

std::optional<rtl::GroupRecord> FakeSystemEnv::GroupById(std::uint32_t gid) {
  std::lock_guard<std::mutex> lock(mu_);
  for (const rtl::GroupRecord& group : groups_) {
    // If AddGroupEntry stored several entries with this gid, the first one stored is the one
    // returned.
    if (group.gid == gid) return group;
  }
  return std::nullopt;
}

std::optional<std::vector<rtl::GroupRecord>> FakeSystemEnv::GroupsWithId(std::uint32_t gid, std::size_t max_answers,
                                                                         std::chrono::steady_clock::time_point) {
  std::lock_guard<std::mutex> lock(mu_);
  // The failure flag is checked before any matching; the deadline is never read.
  if (group_listing_fails_) return std::nullopt;
  std::vector<rtl::GroupRecord> entries;
  for (const rtl::GroupRecord& group : groups_) {
    // Matches are kept in insertion order up to max_answers. For example, three entries with gid 5
    // and max_answers 2 give the first two. No match gives an empty vector, not nullopt.
    if (group.gid == gid && entries.size() < max_answers) entries.push_back(group);
  }
  return entries;
}

std::optional<std::vector<std::uint32_t>> FakeSystemEnv::UsersWithPrimaryGroup(std::uint32_t gid, std::uint32_t,
                                                                               std::size_t max_answers,
                                                                               std::chrono::steady_clock::time_point) {
  std::lock_guard<std::mutex> lock(mu_);
  const auto found = primary_users_.find(gid);
  // A gid that was never set means no accounts, which is different from a stored nullopt, meaning
  // the database could not be read.
  if (found == primary_users_.end()) return std::vector<std::uint32_t>();
  if (!found->second) return std::nullopt;
  std::vector<std::uint32_t> uids = *found->second;
  // The result is cut to max_answers; the second uid argument and the deadline are not used.
  if (uids.size() > max_answers) uids.resize(max_answers);
  return uids;
}

std::string FakeSystemEnv::NodeName() {
  std::lock_guard<std::mutex> lock(mu_);
  return node_;
}

std::string FakeSystemEnv::HostsFilePath() {
  std::lock_guard<std::mutex> lock(mu_);
  return hosts_;
}

std::vector<std::uint32_t> FakeSystemEnv::QueryDnsIPv4(const std::string& host, std::size_t max_answers) {
  std::lock_guard<std::mutex> lock(mu_);
  // Recorded before the lookup, so unknown hosts and cut-down answers are counted too.
  queries_.emplace_back(host, max_answers);
  const auto found = dns_.find(host);
  if (found == dns_.end()) return {};
  std::vector<std::uint32_t> answers = found->second;
  if (answers.size() > max_answers) answers.resize(max_answers);
  return answers;
}

bool FakeSystemEnv::FindLoadedObject(const void* address, rtl::LoadedObjectRecord& record) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The lock is released here so that mu_ is not held during the real Env's lookup.
    if (loader_fails_) return false;
  }
  return Env::FindLoadedObject(address, record);
}

void FakeSystemEnv::SysLog(const std::string& line) {
  std::lock_guard<std::mutex> lock(mu_);
  syslog_.push_back(line);
}

void FakeSystemEnv::SetVariable(const std::string& name, const std::string& value) {
  std::lock_guard<std::mutex> lock(mu_);
  variables_[name] = value;
}

void FakeSystemEnv::SetUser(std::optional<rtl::UserRecord> user) {
  std::lock_guard<std::mutex> lock(mu_);
  user_ = std::move(user);
}

void FakeSystemEnv::SetEffectiveUserId(std::uint32_t uid) {
  std::lock_guard<std::mutex> lock(mu_);
  euid_ = uid;
}

void FakeSystemEnv::SetRealUserId(std::uint32_t uid) {
  std::lock_guard<std::mutex> lock(mu_);
  ruid_ = uid;
}

void FakeSystemEnv::AddUser(const rtl::UserRecord& user) {
  std::lock_guard<std::mutex> lock(mu_);
  users_[user.uid] = user;
}

void FakeSystemEnv::SetGroup(const rtl::GroupRecord& group) {
  std::lock_guard<std::mutex> lock(mu_);
  // Every entry with this gid is removed before the new one is appended, so both GroupById and
  // GroupsWithId see only this record for the gid.
  std::erase_if(groups_, [&group](const rtl::GroupRecord& entry) { return entry.gid == group.gid; });
  groups_.push_back(group);
}

void FakeSystemEnv::AddGroupEntry(const rtl::GroupRecord& group) {
  std::lock_guard<std::mutex> lock(mu_);
  // Appends without removing anything, so several entries can share a gid for GroupsWithId to
  // return.
  groups_.push_back(group);
}

void FakeSystemEnv::SetGroupListingFails(bool fails) {
  std::lock_guard<std::mutex> lock(mu_);
  group_listing_fails_ = fails;
}

void FakeSystemEnv::SetPrimaryGroupUsers(std::uint32_t gid, std::optional<std::vector<std::uint32_t>> uids) {
  std::lock_guard<std::mutex> lock(mu_);
  // Storing nullopt makes listings for this gid fail, while an empty vector means they succeed
  // with no accounts.
  primary_users_[gid] = std::move(uids);
}

void FakeSystemEnv::SetNodeName(const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  node_ = name;
}

void FakeSystemEnv::SetHostsFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  hosts_ = path;
}

void FakeSystemEnv::SetDnsAnswer(const std::string& host, std::vector<std::uint32_t> addresses) {
  std::lock_guard<std::mutex> lock(mu_);
  dns_[host] = std::move(addresses);
}

void FakeSystemEnv::SetLoaderFails(bool fails) {
  std::lock_guard<std::mutex> lock(mu_);
  loader_fails_ = fails;
}

// A copy is returned, so the caller can read it without holding mu_.
std::vector<std::pair<std::string, std::size_t>> FakeSystemEnv::DnsQueries() const {
  std::lock_guard<std::mutex> lock(mu_);
  return queries_;
}

std::vector<std::string> FakeSystemEnv::SysLogLines() const {
  std::lock_guard<std::mutex> lock(mu_);
  return syslog_;
}

}  // namespace testing_support
