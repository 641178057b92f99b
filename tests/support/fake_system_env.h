// An Env for tests of folders and system information: only the variables a
// test sets exist; the user and group databases, node name, hosts file and
// DNS answer what the test says (the user ids are the process's unless
// the test sets them); DNS queries are counted; system-log
// lines are kept, not sent. Everything else is the real Env.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "rtl/env.h"

namespace testing_support {

class FakeSystemEnv : public rtl::Env {
 public:
  std::optional<std::string> GetVariable(const std::string& name) override;
  std::uint32_t EffectiveUserId() override;
  std::uint32_t RealUserId() override;
  std::optional<rtl::UserRecord> UserById(std::uint32_t uid) override;
  std::optional<rtl::GroupRecord> GroupById(std::uint32_t gid) override;
  std::optional<std::vector<rtl::GroupRecord>> GroupsWithId(std::uint32_t gid, std::size_t max_answers,
                                                            std::chrono::steady_clock::time_point deadline) override;
  std::optional<std::vector<std::uint32_t>> UsersWithPrimaryGroup(
      std::uint32_t gid, std::uint32_t uid, std::size_t max_answers,
      std::chrono::steady_clock::time_point deadline) override;
  std::string NodeName() override;
  std::string HostsFilePath() override;
  std::vector<std::uint32_t> QueryDnsIPv4(const std::string& host, std::size_t max_answers) override;
  bool FindLoadedObject(const void* address, rtl::LoadedObjectRecord& record) override;
  void SysLog(const std::string& line) override;

  void SetVariable(const std::string& name, const std::string& value);
  // The user database's record of the process's user: the answer for the
  // effective and the real user id (whatever the record's own id) unless
  // AddUser named them; nullopt: no record.
  void SetUser(std::optional<rtl::UserRecord> user);
  // The record of a further user, answered for its id.
  void AddUser(const rtl::UserRecord& user);
  // The effective and the real user id the library sees (the process's
  // own are kept).
  void SetEffectiveUserId(std::uint32_t uid);
  void SetRealUserId(std::uint32_t uid);
  // A group of the group database (none until set), in place of the
  // entries with its id.
  void SetGroup(const rtl::GroupRecord& group);
  // One more entry of the group database, after the others.
  void AddGroupEntry(const rtl::GroupRecord& group);
  // Whether the group database can be listed to its end (it can until
  // set).
  void SetGroupListingFails(bool fails);
  // The accounts whose primary group is `gid` (none until set); nullopt:
  // the database cannot be read to its end.
  void SetPrimaryGroupUsers(std::uint32_t gid, std::optional<std::vector<std::uint32_t>> uids);
  void SetNodeName(const std::string& name);
  void SetHostsFile(const std::string& path);
  // What DNS answers for `host` (network byte order).
  void SetDnsAnswer(const std::string& host, std::vector<std::uint32_t> addresses);
  void SetLoaderFails(bool fails);

  // Each query: host and the room given for answers.
  std::vector<std::pair<std::string, std::size_t>> DnsQueries() const;
  // The system-log lines so far, in order.
  std::vector<std::string> SysLogLines() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::string> variables_;                                      // GUARDED_BY(mu_)
  std::optional<rtl::UserRecord> user_;                                               // GUARDED_BY(mu_)
  std::optional<std::uint32_t> euid_;                                                 // GUARDED_BY(mu_)
  std::optional<std::uint32_t> ruid_;                                                 // GUARDED_BY(mu_)
  std::map<std::uint32_t, rtl::UserRecord> users_;                                    // GUARDED_BY(mu_)
  std::vector<rtl::GroupRecord> groups_;                                              // GUARDED_BY(mu_)
  bool group_listing_fails_ = false;                                                  // GUARDED_BY(mu_)
  std::map<std::uint32_t, std::optional<std::vector<std::uint32_t>>> primary_users_;  // GUARDED_BY(mu_)
  std::string node_;                                                                  // GUARDED_BY(mu_)
  std::string hosts_ = "/nonexistent/hosts";                                          // GUARDED_BY(mu_)
  std::map<std::string, std::vector<std::uint32_t>> dns_;                             // GUARDED_BY(mu_)
  std::vector<std::pair<std::string, std::size_t>> queries_;                          // GUARDED_BY(mu_)
  bool loader_fails_ = false;                                                         // GUARDED_BY(mu_)
  std::vector<std::string> syslog_;                                                   // GUARDED_BY(mu_)
};

}  // namespace testing_support
