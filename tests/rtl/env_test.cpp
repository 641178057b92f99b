/*
 * Tests the runtime environment layer through its DNS, loader, clock and account-database calls.
 * The DNS reply parser gets hand-built packets from Word, Record and Reply, which write big-endian
 * fields. The query path runs through an Env subclass whose resolver hook returns a scripted reply
 * and records each host it is asked for. The loader lookup is checked against this test binary's
 * own code, and a 32-bit tick counter is read from a clock the test sets. The user and group calls
 * are checked against root's entries, and must go silent while a loader-lock marker is held.
 */
#include "rtl/env.h"
#include "rtl/account_listing.h"
#include "rtl/loader_lock.h"
#include "tests/support/case_name.h"
#include "tests/support/skip_reasons.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// One question's budget, as the private-group answer takes it.
std::chrono::steady_clock::time_point Budget() { return std::chrono::steady_clock::now() + rtl::kListingTimeLimit; }

using Bytes = std::vector<std::uint8_t>;

// Builds the uint32 whose in-memory bytes are a, b, c, d in that order, so it equals four address
// bytes copied straight out of a packet on any host byte order; on a little-endian host
// Address(10, 0, 0, 1) is 0x0100000A.
std::uint32_t Address(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  const std::uint8_t bytes[4] = {a, b, c, d};
  std::uint32_t address = 0;
  std::memcpy(&address, bytes, sizeof address);
  return address;
}

// Appends the low 16 bits of value high byte first; 0x8180 appends 0x81 then 0x80, and any bits
// above 16 are dropped by the casts.
void Word(Bytes& out, unsigned value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

// A reply to "pc1.example" with `answers` records; the question's name sits
// at offset 12, which the records point to.
Bytes Reply(unsigned answer_count, const std::vector<Bytes>& answers) {
  Bytes out;
  Word(out, 0x1234);  // id
  Word(out, 0x8180);  // a response, no error
  // One question.
  Word(out, 1);
  // The answer count comes from the caller, not from answers.size(), so a case can announce more
  // records than it sends.
  Word(out, answer_count);
  // No authority or additional records.
  Word(out, 0);
  Word(out, 0);
  // Each label is written as its length byte followed by its characters, 3 "pc1" then 7 "example",
  // and the zero byte after the loop ends the name: 12 header bytes plus 13 name bytes plus 4 for
  // type and class give 29.
  for (const char* label : {"pc1", "example"}) {
    out.push_back(static_cast<std::uint8_t>(std::strlen(label)));
    out.insert(out.end(), label, label + std::strlen(label));
  }
  out.push_back(0);
  Word(out, 1);  // A
  Word(out, 1);  // IN
  for (const Bytes& answer : answers) out.insert(out.end(), answer.begin(), answer.end());
  return out;
}

// The name is the two-byte pointer 0xC0 0x0C, followed by type, class, a four-byte TTL and the
// data length, so a record takes 12 bytes plus its data, 16 for an A record.
Bytes Record(unsigned type, unsigned klass, const Bytes& data) {
  Bytes out = {0xC0, 0x0C};
  Word(out, type);
  Word(out, klass);
  out.insert(out.end(), {0, 0, 0x0E, 0x10});  // ttl
  // The length always matches the data given, so a record whose data is not four bytes long is
  // still well-formed and must be skipped by its length.
  Word(out, static_cast<unsigned>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

Bytes ARecord(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) { return Record(1, 1, {a, b, c, d}); }

// max_answers caps how many addresses the parser may return; expected lists them in packet order.
struct DnsCase {
  const char* name;
  Bytes packet;
  std::size_t max_answers;
  std::vector<std::uint32_t> expected;
};

class DnsAnswerTest : public ::testing::TestWithParam<DnsCase> {};

TEST_P(DnsAnswerTest, ReadsTheARecordsOfTheAnswerSection) {
  const DnsCase& c = GetParam();
  EXPECT_EQ(rtl::ParseDnsIPv4Answers(c.packet.data(), c.packet.size(), c.max_answers), c.expected);
}

// Drops the last `drop` bytes; drop must not exceed the packet size. Cut(kTwo, 2) leaves the
// second record claiming four data bytes with only two present.
Bytes Cut(Bytes packet, std::size_t drop) {
  packet.erase(packet.end() - static_cast<std::ptrdiff_t>(drop), packet.end());
  return packet;
}

// 29 + 2 × 16 = 61 bytes.
const Bytes kTwo = Reply(2, {ARecord(10, 0, 0, 1), ARecord(10, 0, 0, 2)});

// AliasThenAddress puts a type-5 record whose data is the label "www" plus a pointer before the A
// record, so the parser must step over it by its length. OtherClassOrLengthIgnored drops a class-3
// record and a five-byte type-1 record. QuestionNameRunsOffTheEnd has a label length of 40 in a
// 14-byte packet. ShorterThanAHeader is one byte short of the 12-byte header.
INSTANTIATE_TEST_SUITE_P(
    Cases, DnsAnswerTest,
    ::testing::Values(
        DnsCase{"TwoAnswers", kTwo, 10, {Address(10, 0, 0, 1), Address(10, 0, 0, 2)}},
        DnsCase{"RoomForOne", kTwo, 1, {Address(10, 0, 0, 1)}},
        DnsCase{"AliasThenAddress",
                Reply(2, {Record(5, 1, {3, 'w', 'w', 'w', 0xC0, 0x0C}), ARecord(192, 168, 1, 1)}),
                10,
                {Address(192, 168, 1, 1)}},
        DnsCase{"OtherClassOrLengthIgnored",
                Reply(3, {Record(1, 3, {1, 2, 3, 4}), Record(1, 1, {1, 2, 3, 4, 5}), ARecord(8, 8, 4, 4)}),
                10,
                {Address(8, 8, 4, 4)}},
        DnsCase{"TruncatedLastRecord", Cut(kTwo, 2), 10, {Address(10, 0, 0, 1)}},
        DnsCase{"MoreAnswersAnnouncedThanSent", Reply(5, {ARecord(10, 0, 0, 1)}), 10, {Address(10, 0, 0, 1)}},
        DnsCase{"ShorterThanAHeader", Bytes(11, 0), 10, {}},
        DnsCase{"QuestionNameRunsOffTheEnd", Bytes{0, 0, 0x81, 0x80, 0, 1, 0, 1, 0, 0, 0, 0, 40, 'a'}, 10, {}},
        DnsCase{"NoAnswers", Reply(0, {}), 10, {}}),
    testing_support::CaseName());

// The real query path with the resolver answering what the test says and
// counting what it was asked.
class ScriptedResolverEnv : public rtl::Env {
 public:
  // std::nullopt stands for a resolver that gives no reply.
  explicit ScriptedResolverEnv(std::optional<Bytes> reply) : reply_(std::move(reply)) {}
  // Records every host asked for before answering. Without a reply it returns -1; otherwise it
  // copies no more than room bytes but still returns the full reply length, so the caller can be
  // handed a size larger than its buffer.
  int SendDnsQuery(const std::string& host, std::uint8_t* answer, std::size_t room) override {
    queries.push_back(host);
    if (!reply_) return -1;
    std::memcpy(answer, reply_->data(), std::min(room, reply_->size()));
    return static_cast<int>(reply_->size());
  }
  // Public so the test can compare the hosts asked for with what it expects.
  std::vector<std::string> queries;

 private:
  std::optional<Bytes> reply_;
};

// `count` A records 10.0.x.y, numbered from 1.
Bytes ManyAnswers(unsigned count) {
  std::vector<Bytes> records;
  for (unsigned i = 1; i <= count; ++i) {
    // The last two address bytes hold i's high and low byte, so up to 65535 records stay distinct;
    // i = 256 gives 10.0.1.0.
    records.push_back(ARecord(10, 0, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)));
  }
  return Reply(count, records);
}

// The addresses ManyAnswers(count) sends, in the same order, for use as an expected list.
std::vector<std::uint32_t> ManyAddresses(unsigned count) {
  std::vector<std::uint32_t> out;
  for (unsigned i = 1; i <= count; ++i) {
    out.push_back(Address(10, 0, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)));
  }
  return out;
}

// asks is true when the resolver should see exactly one query, for host.
struct QueryCase {
  const char* name;
  const char* host;
  std::size_t max_answers;
  std::optional<Bytes> reply;
  std::vector<std::uint32_t> expected;
  bool asks;
};

class DnsQueryTest : public ::testing::TestWithParam<QueryCase> {};

TEST_P(DnsQueryTest, AsksOnlyWhenThereIsAHostAndRoomAndReadsTheReply) {
  const QueryCase& c = GetParam();
  ScriptedResolverEnv env(c.reply);
  EXPECT_EQ(env.QueryDnsIPv4(c.host, c.max_answers), c.expected);
  // The query count shows that an empty host or zero room skips the resolver, and that a failed
  // reply is not retried.
  EXPECT_EQ(env.queries, c.asks ? std::vector<std::string>{c.host} : std::vector<std::string>{});
}

// Header and question of Reply take 29 bytes and each A record 16: a 2048-byte
// buffer holds 126 whole records of a longer reply.
INSTANTIATE_TEST_SUITE_P(
    Cases, DnsQueryTest,
    ::testing::Values(QueryCase{"NoHostAsksNobody", "", 10, kTwo, {}, false},
                      QueryCase{"NoRoomAsksNobody", "pc1.example", 0, kTwo, {}, false},
                      QueryCase{
                          "AsksOnce", "pc1.example", 10, kTwo, {Address(10, 0, 0, 1), Address(10, 0, 0, 2)}, true},
                      QueryCase{"NoReply", "pc1.example", 10, std::nullopt, {}, true},
                      QueryCase{"ReplyLongerThanTheBufferIsReadUpToItsEnd", "pc1.example", 1000, ManyAnswers(200),
                                ManyAddresses(126), true}),
    testing_support::CaseName());

// Looks up the address of this file's Address function, which lies in the test executable itself.
TEST(Env, LoaderNamesTheObjectOfAnAddress) {
  rtl::LoadedObjectRecord record;
  ASSERT_TRUE(rtl::CurrentEnv().FindLoadedObject(reinterpret_cast<const void*>(&Address), record));
  // The executable's name comes from the /proc/self/exe link, so this test needs Linux's /proc.
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").filename().string();
  const std::string name = record.file_name;
  // If file_name holds no slash, rfind gives npos, npos + 1 wraps to 0, and the whole name is
  // compared.
  EXPECT_EQ(name.substr(name.rfind('/') + 1), program);
  EXPECT_NE(record.base_address, nullptr);
}

// Serves `now`, set by the test, as the monotonic millisecond clock.
class FixedClockEnv : public rtl::Env {
 public:
  std::uint64_t now = 0;
  std::uint64_t MonotonicMilliseconds() override { return now; }
};

TEST(Env, TickCount32IsTheLowHalfAndItsDifferencesSurviveAWrap) {
  const struct {
    const char* name;
    std::uint64_t start, stop;
    std::uint32_t start_ticks, elapsed;
  } cases[] = {
      {"small", 1000, 1250, 1000, 250},
      {"above 2^32", (std::uint64_t{1} << 32) + 7, (std::uint64_t{1} << 32) + 17, 7, 10},
      {"across a wrap", (std::uint64_t{1} << 32) - 5, (std::uint64_t{1} << 32) + 5, 0xFFFFFFFBu, 10},
  };
  FixedClockEnv env;
  // The test relies on TickCount32 reading the clock of the env installed here while `scoped`
  // lives.
  rtl::ScopedEnvForTesting scoped(&env);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    env.now = c.start;
    const std::uint32_t start = rtl::TickCount32();
    env.now = c.stop;
    EXPECT_EQ(start, c.start_ticks);
    // Unsigned 32-bit subtraction handles the wrap: start is the low half of 2^32 − 5, 0xFFFFFFFB,
    // stop's low half is 5, and 5 − 0xFFFFFFFB wraps to 10.
    EXPECT_EQ(rtl::TickCount32() - start, c.elapsed);
  }
}

}  // namespace

namespace {

// Root's entries exist on every system: the real calls read both databases.
TEST(Env, ReadsTheUserAndGroupDatabases) {
  // A plain rtl::Env, so the calls reach the system's databases.
  rtl::Env env;
  const auto root = env.UserById(0);
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->uid, 0u);
  const auto group = env.GroupById(root->gid);
  ASSERT_TRUE(group.has_value());
  EXPECT_EQ(group->gid, root->gid);
  const auto accounts = env.UsersWithPrimaryGroup(root->gid, 0, rtl::kMaxAccountsWalked, Budget());
  ASSERT_TRUE(accounts.has_value());
  EXPECT_NE(std::find(accounts->begin(), accounts->end(), 0u), accounts->end());
  // A limit of 1 caps the answer at a single account.
  const auto first = env.UsersWithPrimaryGroup(root->gid, 0, 1, Budget());
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->size(), 1u);
  // A gid no system is expected to use; a single lookup that finds nothing answers no value.
  EXPECT_FALSE(env.GroupById(0x7FFFFFF0u).has_value());
  const auto entries = env.GroupsWithId(root->gid, rtl::kMaxGroupsWalked, Budget());
  ASSERT_TRUE(entries.has_value());
  ASSERT_FALSE(entries->empty());
  EXPECT_EQ(entries->front().name, group->name);
  for (const rtl::GroupRecord& entry : *entries) EXPECT_EQ(entry.gid, root->gid);
  // By contrast, a walk that finds no entry still answers, with an empty list.
  const auto none = env.GroupsWithId(0x7FFFFFF0u, rtl::kMaxGroupsWalked, Budget());
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  const auto first_entry = env.GroupsWithId(root->gid, 1, Budget());
  ASSERT_TRUE(first_entry.has_value());
  EXPECT_EQ(first_entry->size(), 1u);
}

}  // namespace

namespace {

// Under the loader's lock the databases are not asked (a lock the C
// library holds may wait for the loader); outside it they answer.
TEST(Env, AsksNoDatabaseUnderTheLoadersLock) {
  rtl::Env env;
  // Six flags, one per database call, each true when that call answered.
  auto answers = [&env] {
    return std::vector<bool>{
        env.UserById(0).has_value(),
        env.GroupById(0).has_value(),
        env.GroupsWithId(0, rtl::kMaxGroupsWalked, Budget()).has_value(),
        env.UsersWithPrimaryGroup(0, 0, rtl::kMaxAccountsWalked, Budget()).has_value(),
        rtl::AccountListingText(rtl::AccountDatabase::kAccounts, Budget()).outcome == rtl::ListingOutcome::kListed,
        rtl::AccountListingText(rtl::AccountDatabase::kGroups, Budget()).outcome == rtl::ListingOutcome::kListed};
  };
  // The marker lives only inside this lambda, so the lock mark ends before the next answers() call
  // runs.
  const auto under_the_lock = [&answers] {
    const rtl::TUnderLoaderLock mark;
    return answers();
  };
  // Where the listing program is not the system's it never answers: only
  // the silence under the lock can be shown.
  if (const char* why = testing_support::CannotTrustTheSystemsPrograms()) {
    // Checked before skipping, because the silence under the lock holds whether or not the
    // system's programs can be trusted.
    EXPECT_EQ(under_the_lock(), std::vector<bool>(6, false));
    GTEST_SKIP() << why;
  }
  // Outside, inside, then outside again: the third check shows that leaving the marker's scope
  // restores the answers.
  EXPECT_EQ(answers(), std::vector<bool>(6, true));
  EXPECT_EQ(under_the_lock(), std::vector<bool>(6, false));
  EXPECT_EQ(answers(), std::vector<bool>(6, true));
}

}  // namespace
