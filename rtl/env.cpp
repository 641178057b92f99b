/*
 * Implements the real Env and the means of replacing it in tests. Each method calls the operating
 * system directly: clocks through clock_gettime, identity through getpid, gettid and uname, and
 * account lookups through the reentrant getpw/getgr calls. Enumerating a group id's entries or a
 * primary group's accounts reads a listing text first, and walks the C library's shared database
 * under a per-database mutex only as a fallback. A DNS lookup sends one query with a private
 * resolver state and then parses the reply's A records. CurrentEnv answers a test's installed Env
 * if there is one, and the never-destroyed real one otherwise.
 */
#include "rtl/env.h"

#include "rtl/account_lines.h"
#include "rtl/account_listing.h"
#include "rtl/database_walk.h"
#include "rtl/loader_lock.h"
#include "rtl/never_destroyed.h"
#include "rtl/thread_annotations.h"

#include <dlfcn.h>
#include <grp.h>
#include <netinet/in.h>
#include <pthread.h>
#include <pwd.h>
#include <resolv.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

namespace rtl {

namespace {

// Turns seconds into the fractional days a TDateTime counts.
constexpr double kSecondsPerDay = 86400.0;
// The room for one DNS reply.
constexpr std::size_t kDnsAnswerBytes = 2048;
// Days from 1899-12-30 to 1970-01-01.
constexpr double kUnixEpochDays = 25569.0;

// Broken-down local time plus milliseconds, both taken from one clock reading so they describe the
// same instant.
struct LocalClock {
  std::tm tm{};
  int millisecond = 0;
};

// localtime_r is the reentrant form, so concurrent callers do not share a static tm. Milliseconds
// are truncated, not rounded: 999,999,999 ns gives 999.
LocalClock ReadLocalClock() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  LocalClock clock;
  time_t seconds = ts.tv_sec;
  localtime_r(&seconds, &clock.tm);
  clock.millisecond = static_cast<int>(ts.tv_nsec / 1000000);
  return clock;
}

// constinit puts the real Env in place before any dynamic initialisation runs, so CurrentEnv
// already works from other static constructors.
constinit NeverDestroyed<Env> g_real_env;

Env& RealEnv() { return g_real_env.get(); }

// Guarded by nothing: replaced only by tests, between their steps.
std::atomic<Env*> g_env{nullptr};

}  // namespace

// Whole seconds times 1000 plus truncated milliseconds: 5 s and 250,000,000 ns give 5250.
std::uint64_t Env::MonotonicMilliseconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec / 1000000);
}

// A TDateTime is days since 1899-12-30 with the time of day as a fraction. At tv_sec 0 with a zero
// UTC offset it is 25569.0, and noon of that day adds 0.5. Milliseconds are truncated before they
// are added.
TDateTime Env::LocalNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  const double local_seconds =
      static_cast<double>(ts.tv_sec) + UtcOffsetSeconds() + static_cast<double>(ts.tv_nsec / 1000000) / 1000.0;
  return kUnixEpochDays + local_seconds / kSecondsPerDay;
}

// tm_year counts from 1900 and tm_mon from 0, hence the offsets. tm_sec may be 60 in a leap
// second, and it is clamped to 59.
DateTimeParts Env::LocalNowParts() {
  const LocalClock clock = ReadLocalClock();
  DateTimeParts parts;
  parts.year = clock.tm.tm_year + 1900;
  parts.month = clock.tm.tm_mon + 1;
  parts.day = clock.tm.tm_mday;
  parts.hour = clock.tm.tm_hour;
  parts.minute = clock.tm.tm_min;
  parts.second = clock.tm.tm_sec > 59 ? 59 : clock.tm.tm_sec;
  parts.millisecond = clock.millisecond;
  return parts;
}

// tm_gmtoff is seconds east of UTC for the zone in force now, daylight saving included.
long Env::UtcOffsetSeconds() { return ReadLocalClock().tm.tm_gmtoff; }

int Env::ProcessId() { return static_cast<int>(getpid()); }

namespace {

// The calling thread's kernel id, asked once per thread: every log line
// needs it. A forked child's only thread starts with its parent's copy, so
// the fork hook clears it there. pthread_atfork (libc_nonshared.a) registers
// the hook under the library's DSO handle: glibc drops it at dlclose, before
// a later fork could call into the unloaded code.
thread_local std::int64_t t_thread_id = 0;
// Makes sure the fork hook is registered once per process, however many threads ask for their id.
std::once_flag g_fork_hook_once;

void ForgetThreadIdInChild() { t_thread_id = 0; }

}  // namespace

// gettid never answers 0, so 0 marks a thread that has not asked yet. The hook is registered
// before the first id is cached, so any cached copy a child inherits is cleared.
std::int64_t Env::ThreadId() {
  if (t_thread_id == 0) {
    std::call_once(g_fork_hook_once, [] { pthread_atfork(nullptr, nullptr, &ForgetThreadIdInChild); });
    t_thread_id = static_cast<std::int64_t>(syscall(SYS_gettid));
  }
  return t_thread_id;
}

std::string Env::NodeName() {
  utsname names{};
  // A failed uname gives an empty name instead of reading uninitialised fields.
  if (uname(&names) != 0) return {};
  return names.nodename;
}

SystemNames Env::KernelNames() {
  utsname names{};
  // An empty brace list gives a SystemNames whose six fields are all empty.
  if (uname(&names) != 0) return {};
  return {names.sysname, names.nodename, names.release, names.version, names.machine, names.domainname};
}

std::optional<std::string> Env::GetVariable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  // getenv's pointer is copied at once because a later setenv or putenv may overwrite the string
  // it points to.
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::uint32_t Env::EffectiveUserId() { return static_cast<std::uint32_t>(geteuid()); }

std::uint32_t Env::RealUserId() { return static_cast<std::uint32_t>(getuid()); }

namespace {

// setpwent/getpwent_r/endpwent share one position per process, and so do
// setgrent/getgrent_r/endgrent: one walk of ours at a time on each.
constinit Mutex g_account_walk_mu;
constinit Mutex g_group_walk_mu;

// A null group name becomes "". Members are copied up to the gr_mem list's null terminator.
GroupRecord ToGroupRecord(const group& record) {
  GroupRecord result;
  result.name = record.gr_name ? record.gr_name : "";
  result.gid = static_cast<std::uint32_t>(record.gr_gid);
  // The list lies in the buffer: bounded by it.
  for (char** member = record.gr_mem; member != nullptr && *member != nullptr; ++member) {
    result.members.emplace_back(*member);
  }
  return result;
}

// A null field is chained as "", so a null field and an empty one give the same key.
std::uint64_t ChainField(std::uint64_t key, const char* field) {
  return ChainEntryKey(key, std::string_view(field != nullptr ? field : ""));
}

// Every field goes into the key: only an entry read twice, or one the
// database lists twice field for field, repeats a key.
WalkedEntry DescribeGroup(const group& record, const std::optional<GroupRecord>& expected) {
  // The flag is set only for an entry carrying both the gid and the name that GroupById found.
  WalkedEntry entry;
  entry.key = ChainField(ChainField(entry.key, record.gr_name), record.gr_passwd);
  entry.key = ChainEntryKey(entry.key, static_cast<std::uint64_t>(record.gr_gid));
  for (char** member = record.gr_mem; member != nullptr && *member != nullptr; ++member) {
    entry.key = ChainField(entry.key, *member);
  }
  entry.expected = expected && expected->gid == static_cast<std::uint32_t>(record.gr_gid) &&
                   expected->name == (record.gr_name != nullptr ? record.gr_name : "");
  return entry;
}

// Chains the name, password, uid, gid, gecos, home and shell in that order. As with groups, the
// flag needs both the uid and the name of the account UserById found.
WalkedEntry DescribeAccount(const passwd& record, const std::optional<UserRecord>& expected) {
  WalkedEntry entry;
  entry.key = ChainField(ChainField(entry.key, record.pw_name), record.pw_passwd);
  entry.key = ChainEntryKey(ChainEntryKey(entry.key, static_cast<std::uint64_t>(record.pw_uid)),
                            static_cast<std::uint64_t>(record.pw_gid));
  entry.key = ChainField(ChainField(ChainField(entry.key, record.pw_gecos), record.pw_dir), record.pw_shell);
  entry.expected = expected && expected->uid == static_cast<std::uint32_t>(record.pw_uid) &&
                   expected->name == (record.pw_name != nullptr ? record.pw_name : "");
  return entry;
}

}  // namespace

std::optional<UserRecord> Env::UserById(std::uint32_t uid) {
  if (UnderLoaderLock()) return std::nullopt;
  std::string buffer;
  passwd record{};
  passwd* found = nullptr;
  // getpwuid_r points the record's strings into `buffer`, so the fields are copied into the
  // UserRecord before `buffer` goes out of scope.
  const int rc = CallWithGrowingBuffer(buffer, [&](char* data, std::size_t size) {
    return getpwuid_r(static_cast<uid_t>(uid), &record, data, size, &found);
  });
  // A zero rc with a null `found` means there is no such uid rather than an error.
  if (rc != 0 || found == nullptr) return std::nullopt;
  UserRecord user;
  user.name = record.pw_name ? record.pw_name : "";
  user.home = record.pw_dir ? record.pw_dir : "";
  user.uid = static_cast<std::uint32_t>(record.pw_uid);
  user.gid = static_cast<std::uint32_t>(record.pw_gid);
  return user;
}

std::optional<GroupRecord> Env::GroupById(std::uint32_t gid) {
  if (UnderLoaderLock()) return std::nullopt;
  std::string buffer;
  group record{};
  group* found = nullptr;
  const int rc = CallWithGrowingBuffer(buffer, [&](char* data, std::size_t size) {
    return getgrgid_r(static_cast<gid_t>(gid), &record, data, size, &found);
  });
  if (rc != 0 || found == nullptr) return std::nullopt;
  // ToGroupRecord copies the strings out while `buffer` still holds them.
  return ToGroupRecord(record);
}

std::optional<std::vector<GroupRecord>> Env::GroupsWithId(std::uint32_t gid, std::size_t max_answers,
                                                          std::chrono::steady_clock::time_point deadline) {
  if (UnderLoaderLock()) return std::nullopt;
  // GroupById runs first so that both the listing reader and the walk can check that the known
  // entry appeared. Its has_value() tells the walk whether to expect one at all.
  const std::optional<GroupRecord> expected = Env::GroupById(gid);
  return AnswerFromListing<std::vector<GroupRecord>>(
      AccountListingText(AccountDatabase::kGroups, deadline),
      [&](const std::string& listing) {
        return GroupEntriesInListing(listing, gid, expected, max_answers, kMaxGroupsWalked);
      },
      [&] {
        return WalkDatabase<group, GroupRecord>(
            g_group_walk_mu, DatabaseCalls<group>{setgrent, getgrent_r, endgrent}, kMaxGroupsWalked, max_answers,
            expected.has_value(), [&expected](const group& record) { return DescribeGroup(record, expected); },
            [gid](const group& record) -> std::optional<GroupRecord> {
              if (static_cast<std::uint32_t>(record.gr_gid) != gid) return std::nullopt;
              return ToGroupRecord(record);
            });
      });
}

std::optional<std::vector<std::uint32_t>> Env::UsersWithPrimaryGroup(std::uint32_t gid, std::uint32_t uid,
                                                                     std::size_t max_answers,
                                                                     std::chrono::steady_clock::time_point deadline) {
  if (UnderLoaderLock()) return std::nullopt;
  // The known account of `uid` plays the same part for this walk as GroupById's entry does in
  // GroupsWithId.
  const std::optional<UserRecord> expected = Env::UserById(uid);
  return AnswerFromListing<std::vector<std::uint32_t>>(
      AccountListingText(AccountDatabase::kAccounts, deadline),
      [&](const std::string& listing) {
        return PrimaryGroupAccountsInListing(listing, gid, expected, max_answers, kMaxAccountsWalked);
      },
      [&] {
        return WalkDatabase<passwd, std::uint32_t>(
            g_account_walk_mu, DatabaseCalls<passwd>{setpwent, getpwent_r, endpwent}, kMaxAccountsWalked, max_answers,
            expected.has_value(), [&expected](const passwd& record) { return DescribeAccount(record, expected); },
            [gid](const passwd& record) -> std::optional<std::uint32_t> {
              if (static_cast<std::uint32_t>(record.pw_gid) != gid) return std::nullopt;
              return static_cast<std::uint32_t>(record.pw_uid);
            });
      });
}

std::string Env::HostsFilePath() { return "/etc/hosts"; }

std::vector<std::uint32_t> Env::QueryDnsIPv4(const std::string& host, std::size_t max_answers) {
  // An empty host or zero room returns at once, without sending a query.
  if (host.empty() || max_answers == 0) return {};
  // On the heap: a host thread's stack may be small.
  std::vector<std::uint8_t> answer(kDnsAnswerBytes);
  const int size = SendDnsQuery(host, answer.data(), answer.size());
  // Both -1 (nothing answered) and an empty reply end here.
  if (size <= 0) return {};
  // A truncated reply reports its full length.
  const std::size_t used = std::min(static_cast<std::size_t>(size), answer.size());
  return ParseDnsIPv4Answers(answer.data(), used, max_answers);
}

int Env::SendDnsQuery(const std::string& host, std::uint8_t* answer, std::size_t room) {
  // A dead name server must not stall the platform while it loads us.
  constexpr int kTimeoutSeconds = 1;
  constexpr int kTries = 1;
  constexpr int kClassIn = 1;
  constexpr int kTypeA = 1;
  // A private res_state zeroed before res_ninit means the timeout and retry settings below change
  // only this query, not the process-wide resolver state.
  struct __res_state state;
  std::memset(&state, 0, sizeof state);
  if (res_ninit(&state) != 0) return -1;
  state.retrans = kTimeoutSeconds;
  state.retry = kTries;
  // res_nquery takes an int length, so `room` is clamped to INT_MAX.
  const int size = res_nquery(&state, host.c_str(), kClassIn, kTypeA, answer,
                              static_cast<int>(std::min<std::size_t>(room, INT_MAX)));
  // Releases what res_ninit set up, on both the success and the failure path of the query.
  res_nclose(&state);
  return size;
}

bool Env::FindLoadedObject(const void* address, LoadedObjectRecord& record) {
  Dl_info info{};
  // A zero from dladdr means no loaded object holds the address. The names stay owned by the
  // loader, and the symbol fields may be null when no symbol covers the address.
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return false;
  record.file_name = info.dli_fname;
  record.base_address = info.dli_fbase;
  record.symbol_name = info.dli_sname;
  record.symbol_address = info.dli_saddr;
  return true;
}

void Env::SysLog(const std::string& line) {
  // No openlog/closelog: the host process keeps its own syslog identity.
  syslog(LOG_USER | LOG_INFO, "%s", line.c_str());
}

// The header is 12 bytes, and the question and answer counts are big-endian words at offsets 4 and
// 6. Each question is skipped as a name plus type and class. Each answer is a name, then type,
// class, TTL and data length (at offset 8), then the data. Every step checks the remaining length
// before it advances.
std::vector<std::uint32_t> ParseDnsIPv4Answers(const std::uint8_t* packet, std::size_t size, std::size_t max_answers) {
  constexpr std::size_t kHeaderSize = 12;
  constexpr std::size_t kQuestionTail = 4;  // type, class
  constexpr std::size_t kRecordFixed = 10;  // type, class, ttl, data length
  constexpr unsigned kTypeA = 1;
  constexpr unsigned kClassIn = 1;
  std::vector<std::uint32_t> addresses;
  if (packet == nullptr || size < kHeaderSize) return addresses;
  const std::uint8_t* const end = packet + size;
  // A big-endian 16-bit word: bytes 0x01 0x02 give 258.
  auto word = [](const std::uint8_t* at) { return static_cast<unsigned>(at[0] << 8 | at[1]); };
  const unsigned questions = word(packet + 4);
  const unsigned answers = word(packet + 6);
  const std::uint8_t* at = packet + kHeaderSize;
  for (unsigned i = 0; i < questions; ++i) {
    const int name = dn_skipname(at, end);
    // A name that dn_skipname cannot read, or no room left for type and class, ends parsing with
    // what was gathered so far.
    if (name < 0 || static_cast<std::size_t>(end - at) < name + kQuestionTail) return addresses;
    at += name + kQuestionTail;
  }
  // Stops after the header's answer count, or once `max_answers` addresses have been kept.
  for (unsigned i = 0; i < answers && addresses.size() < max_answers; ++i) {
    const int name = dn_skipname(at, end);
    if (name < 0 || static_cast<std::size_t>(end - at) < name + kRecordFixed) return addresses;
    at += name;
    const unsigned type = word(at);
    const unsigned klass = word(at + 2);
    const std::size_t length = word(at + 8);
    at += kRecordFixed;
    // The record's data must lie inside the packet before it is read or skipped.
    if (static_cast<std::size_t>(end - at) < length) return addresses;
    if (type == kTypeA && klass == kClassIn && length == 4) {
      std::uint32_t address = 0;
      // The four bytes are copied as they stand, so the address stays in network byte order.
      std::memcpy(&address, at, 4);
      addresses.push_back(address);
    }
    at += length;
  }
  return addresses;
}

Env& CurrentEnv() {
  // The acquire load pairs with the installer's exchange, so an Env's state set up before it was
  // installed is visible here.
  Env* env = g_env.load(std::memory_order_acquire);
  return env != nullptr ? *env : RealEnv();
}

// Truncates to 32 bits: 2^32 + 5 ms reads as 5.
std::uint32_t TickCount32() { return static_cast<std::uint32_t>(CurrentEnv().MonotonicMilliseconds()); }

// The replaced Env is kept and restored by the destructor, so nested scopes unwind in reverse
// order.
ScopedEnvForTesting::ScopedEnvForTesting(Env* env) : previous_(g_env.exchange(env, std::memory_order_acq_rel)) {}

ScopedEnvForTesting::~ScopedEnvForTesting() { g_env.store(previous_, std::memory_order_release); }

}  // namespace rtl
