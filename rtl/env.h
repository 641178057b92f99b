// One seam for what the library asks of the operating system and the outside
// world, in the manner of LevelDB's Env: the real one by default, a fake in
// tests (derive from Env, override what the test pins, install it with
// ScopedEnvForTesting).
//
// Thread safety: every method of the real Env may run on any number of
// threads at once; it keeps no state but the calling thread's cached thread
// id and the locks that serialise the walks of UsersWithPrimaryGroup and
// GroupsWithId.
// CurrentEnv() may be called from any thread. A test's Env is used from
// every thread the code under test runs on, so it guards its own state.
// Installing or removing an Env (ScopedEnvForTesting) must not overlap
// calls on other threads: they may still hold the Env being replaced.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rtl/date_time.h"

namespace rtl {

// uname's fields; all empty when uname fails.
struct SystemNames {
  std::string sysname;
  std::string nodename;
  std::string release;
  std::string version;
  std::string machine;
  std::string domainname;
};

struct UserRecord {
  std::string name;
  std::string home;
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;  // the primary group
};

struct GroupRecord {
  std::string name;
  std::uint32_t gid = 0;
  std::vector<std::string> members;  // the names the group's entry lists
};

// What the dynamic loader knows of the object holding an address (dladdr's
// record): four pointer-sized fields, owned by the loader.
struct LoadedObjectRecord {
  const char* file_name = nullptr;
  void* base_address = nullptr;
  const char* symbol_name = nullptr;
  void* symbol_address = nullptr;
};

class Env {
 public:
  virtual ~Env() = default;

  // Clock.
  // Milliseconds of a monotonic clock (never goes back).
  virtual std::uint64_t MonotonicMilliseconds();
  // The current local date and time.
  virtual TDateTime LocalNow();
  // The current local time broken down, milliseconds included.
  virtual DateTimeParts LocalNowParts();
  // Seconds east of UTC of the local time zone now.
  virtual long UtcOffsetSeconds();

  // Process identity.
  virtual int ProcessId();
  // The kernel thread id (gettid) of the calling thread.
  virtual std::int64_t ThreadId();
  // uname's node name; empty on failure.
  virtual std::string NodeName();
  // uname's fields.
  virtual SystemNames KernelNames();

  // Environment variables; nullopt when unset.
  virtual std::optional<std::string> GetVariable(const std::string& name);

  // User and group databases. Under the loader's lock (loader_lock.h) each
  // of UserById, GroupById, GroupsWithId and UsersWithPrimaryGroup answers
  // nullopt at once, asking nothing: the C library's database calls may
  // wait there for a lock whose holder waits for the loader.
  virtual std::uint32_t EffectiveUserId();
  virtual std::uint32_t RealUserId();
  // The account of `uid` (getpwuid_r); nullopt when there is none or it
  // cannot be read.
  virtual std::optional<UserRecord> UserById(std::uint32_t uid);
  // Group database (getgrgid_r): the first entry of `gid`; nullopt when
  // there is no such group or it cannot be read.
  virtual std::optional<GroupRecord> GroupById(std::uint32_t gid);
  // Every entry of the group database that carries the group id `gid`, in
  // the database's order; the reading stops after `max_answers` of them.
  // nullopt when the database cannot be read to its end (an error, a
  // malformed entry, or more than kMaxGroupsWalked entries), or it is read
  // to its end without the entry GroupById(gid) finds. The listing comes
  // from AccountListingText (account_listing.h: the file itself, or getent
  // in a child, which must answer by `deadline`); a getent that started
  // and did not answer in time gives nullopt, no evidence. Only when the
  // file cannot be read or getent cannot be started at all is the C
  // library's shared listing walked (getgrent_r; calls of this process
  // serialised), until two passes agree (database_walk.h); that walk has no
  // time limit, as the C library's calls cannot be bounded.
  virtual std::optional<std::vector<GroupRecord>> GroupsWithId(std::uint32_t gid, std::size_t max_answers,
                                                               std::chrono::steady_clock::time_point deadline);
  // The user ids of the accounts whose primary group is `gid`, in the
  // database's order; the reading stops after `max_answers` of them.
  // nullopt when the database cannot be read to its end (an error, a
  // malformed entry, or more than kMaxAccountsWalked accounts), or it is
  // read to its end without the account UserById(uid) finds. Read as
  // GroupsWithId, by `deadline` (getpwent_r when walked).
  virtual std::optional<std::vector<std::uint32_t>> UsersWithPrimaryGroup(
      std::uint32_t gid, std::uint32_t uid, std::size_t max_answers, std::chrono::steady_clock::time_point deadline);

  // Name resolution: the hosts file's path, and a query of the resolver's
  // name servers (DNS only) for the IPv4 addresses of `host`, at most
  // `max_answers`, each in network byte order; empty when nothing answers.
  // One try of one second per server: it runs while the library loads.
  virtual std::string HostsFilePath();
  virtual std::vector<std::uint32_t> QueryDnsIPv4(const std::string& host, std::size_t max_answers);
  // The one query QueryDnsIPv4 sends (class IN, type A) when there is a host
  // and room for an answer: the reply in `answer` and its length, which
  // exceeds `room` when the reply was cut; -1 when nothing answered.
  virtual int SendDnsQuery(const std::string& host, std::uint8_t* answer, std::size_t room);

  // The loaded object holding `address` (dladdr); false when the loader
  // cannot name one.
  virtual bool FindLoadedObject(const void* address, LoadedObjectRecord& record);

  // One line to the system log (LOG_USER | LOG_INFO), without touching the
  // host process's own syslog identity.
  virtual void SysLog(const std::string& line);
};

// The most accounts UsersWithPrimaryGroup, and the most group entries
// GroupsWithId, reads (in one pass, when walked): a database of exactly
// that many is read to its end, one with more gives nothing.
inline constexpr std::size_t kMaxAccountsWalked = 1 << 16;
inline constexpr std::size_t kMaxGroupsWalked = 1 << 16;

// The IPv4 addresses (A records of class IN, network byte order) in the
// answer section of a DNS response, at most `max_answers`; a malformed or
// truncated packet yields what was read before the fault.
std::vector<std::uint32_t> ParseDnsIPv4Answers(const std::uint8_t* packet, std::size_t size, std::size_t max_answers);

// The Env in force: the real one unless a test installed another.
Env& CurrentEnv();

// The low 32 bits of CurrentEnv().MonotonicMilliseconds(): a tick count
// that wraps every 49.7 days. The unsigned difference of two readings is
// right across one wrap.
std::uint32_t TickCount32();

// Installs `env` for the lifetime of this object (tests only; not for use
// while other threads call CurrentEnv()).
class ScopedEnvForTesting {
 public:
  explicit ScopedEnvForTesting(Env* env);
  ~ScopedEnvForTesting();
  ScopedEnvForTesting(const ScopedEnvForTesting&) = delete;
  ScopedEnvForTesting& operator=(const ScopedEnvForTesting&) = delete;

 private:
  Env* previous_;
};

}  // namespace rtl
