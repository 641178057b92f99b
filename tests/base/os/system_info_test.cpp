/*
 * Tests the system-information helpers against a fake environment installed through
 * ScopedEnvForTesting. SysInfoTest resets the library's kept answers before and after each test,
 * points the fake at a hosts file in a temporary folder and names the node pc1, so every case
 * starts with nothing cached. Several cases check that a found name or address is kept while an
 * empty answer is asked for again. The address cases count the fake's DNS queries to tell whether
 * the hosts file or a literal already answered.
 */
#include "base/os/system_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "rtl/text_encoding.h"
#include "tests/support/capturing_log.h"
#include "tests/support/case_name.h"
#include "tests/support/fake_system_env.h"
#include "tests/support/temp_folder.h"

namespace {

// Lays the four bytes out in memory in the order given, so the value is the address in network
// order on any host; Address(10, 0, 0, 5) holds the bytes 10, 0, 0, 5 in that order.
std::uint32_t Address(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  const std::uint8_t bytes[4] = {a, b, c, d};
  std::uint32_t address = 0;
  std::memcpy(&address, bytes, sizeof address);
  return address;
}

class SysInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The library keeps names and addresses between calls; resetting here and in TearDown keeps
    // one test's kept answer out of the next.
    base::SysInfoReset();
    hosts_ = dir_.path() + "/hosts";
    env_.SetHostsFile(hosts_);
    env_.SetNodeName("pc1");
  }
  void TearDown() override { base::SysInfoReset(); }

  testing_support::FakeSystemEnv env_;
  // Declared after env_, so the fake exists before it is installed and is destroyed only after
  // this scope has uninstalled it.
  rtl::ScopedEnvForTesting scope_{&env_};
  testing_support::ScopedTempDir dir_;
  std::string hosts_;
};

struct PlatformCase {
  base::TPlatform platform;
  const char* text;
};

class PlatformTextTest : public ::testing::TestWithParam<PlatformCase> {};

TEST_P(PlatformTextTest, AnswersTheDisplayText) {
  std::string text;
  base::PlatformToText(text, GetParam().platform);
  EXPECT_EQ(text, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    AllValues, PlatformTextTest,
    ::testing::Values(PlatformCase{base::Linux, "Linux"}, PlatformCase{base::winUnknown, "Неизвестно"},
                      PlatformCase{base::win95, "Windows 95"}, PlatformCase{base::win98, "Windows 98"},
                      PlatformCase{base::winME, "Windows ME"}, PlatformCase{base::winNT4, "Windows NT4.0"},
                      PlatformCase{base::win2000, "Windows 2000"}, PlatformCase{base::winXP, "Windows XP"},
                      PlatformCase{base::winVista, "Windows Vista"}, PlatformCase{base::win7, "Windows 7"},
                      PlatformCase{base::win2008, "Windows Server 2008"},
                      PlatformCase{base::win2008R2, "Windows Server 2008 R2"},
                      PlatformCase{base::win2003, "Windows 2003 Server"},
                      PlatformCase{base::win2003R2, "Windows Server 2003 R2"}, PlatformCase{base::win8, "Windows 8"},
                      PlatformCase{base::win2012, "Windows Server 2012"}, PlatformCase{base::win81, "Windows 8.1"},
                      PlatformCase{base::win2012R2, "Windows Server 2012R2"}, PlatformCase{base::win10, "Windows 10"},
                      PlatformCase{base::win2016, "Windows Server 2016"}),
    [](const auto& param_info) { return "Value" + std::to_string(static_cast<int>(param_info.param.platform)); });

// The enum's numbers are fixed, checked at both ends and at Vista and 7, and the type must stay
// one byte wide; on this build the platform is Linux.
TEST(SysInfo, PlatformValuesAreInTheirOrder) {
  EXPECT_EQ(static_cast<int>(base::Linux), 0);
  EXPECT_EQ(static_cast<int>(base::winVista), 8);
  EXPECT_EQ(static_cast<int>(base::win7), 9);
  EXPECT_EQ(static_cast<int>(base::win2016), 19);
  EXPECT_EQ(sizeof(base::TPlatform), 1u);
  EXPECT_EQ(base::GetPlatform(), base::Linux);
}

TEST(SysInfo, VersionRecordOnLinuxHoldsOnlyItsSize) {
  const base::TOSVersionInfo record = base::GetOSVersionRecord();
  // 276 is the 20 bytes of fields before CSDVersion plus 256 more; on Linux only this size field
  // is filled and every other field is zero.
  EXPECT_EQ(record.OSVersionInfoSize, 276u);
  EXPECT_EQ(record.MajorVersion, 0u);
  EXPECT_EQ(record.MinorVersion, 0u);
  EXPECT_EQ(record.BuildNumber, 0u);
  EXPECT_EQ(record.PlatformId, 0u);
  EXPECT_EQ(record.CSDVersion[0], u'\0');
  EXPECT_EQ(offsetof(base::TOSVersionInfo, CSDVersion), 20u);
  EXPECT_EQ(base::GetSessionId(), 0u);
}

struct CodePageCase {
  const char* name;
  std::uint16_t code_page;
  std::string bytes;
};

class OSVersionTextTest : public ::testing::TestWithParam<CodePageCase> {
 protected:
  // Zero puts back the default code page, so a case's setting does not leak into later tests.
  void TearDown() override { rtl::SetDefaultSystemCodePageForTesting(0); }
};

TEST_P(OSVersionTextTest, IsInTheSystemCodePage) {
  rtl::SetDefaultSystemCodePageForTesting(GetParam().code_page);
  std::string text;
  base::GetOSVersionText(text);
  EXPECT_EQ(text, GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(
    CodePages, OSVersionTextTest,
    ::testing::Values(CodePageCase{"Utf8", rtl::kCodePageUtf8, "Linux \xD0\xB1\xD0\xB8\xD0\xBB\xD0\xB4 : 0 "},
                      CodePageCase{"Windows1251", rtl::kCodePage1251, "Linux \xE1\xE8\xEB\xE4 : 0 "}),
    testing_support::CaseName());

struct NT6Case {
  const char* name;
  std::uint32_t platform_id;
  std::uint32_t major;
  bool expected;
};

class NT6Test : public ::testing::TestWithParam<NT6Case> {};

// Only platform 2 with a major of at least six passes; 0xFFFFFFFF counts as at least six, so the
// major is compared as unsigned.
TEST_P(NT6Test, NeedsPlatformTwoAndMajorSix) {
  base::TOSVersionInfo record = base::GetOSVersionRecord();
  record.PlatformId = GetParam().platform_id;
  record.MajorVersion = GetParam().major;
  EXPECT_EQ(base::IsNT6OrLater(record), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, NT6Test,
                         ::testing::Values(NT6Case{"Six", 2, 6, true}, NT6Case{"Ten", 2, 10, true},
                                           NT6Case{"Five", 2, 5, false}, NT6Case{"OtherPlatform", 1, 6, false},
                                           NT6Case{"LargestUnsigned", 2, 0xFFFFFFFFu, true},
                                           NT6Case{"Zero", 0, 0, false}),
                         testing_support::CaseName());

TEST(SysInfo, NT6WithoutArgumentIsFalseOnLinux) { EXPECT_FALSE(base::IsNT6OrLater()); }

// The empty first answer is not kept; pc1 is kept once found, so the later rename to pc2 is not
// seen.
TEST_F(SysInfoTest, NodeNameIsKeptOnceFoundAndAnEmptyOneAskedAgain) {
  env_.SetNodeName("");
  std::string name;
  base::GetComputerNodeName(name);
  EXPECT_EQ(name, "");
  env_.SetNodeName("pc1");
  base::GetComputerNodeName(name);
  EXPECT_EQ(name, "pc1");
  env_.SetNodeName("pc2");
  base::GetComputerNodeName(name);
  EXPECT_EQ(name, "pc1");
}

struct UserCase {
  const char* name;
  std::optional<rtl::UserRecord> user;
  std::optional<std::string> username_variable;
  const char* expected;
};

class LoginUserTest : public SysInfoTest, public ::testing::WithParamInterface<UserCase> {};

// The account database's name wins; a missing record or an empty name falls back to USERNAME, and
// with neither the answer is empty.
TEST_P(LoginUserTest, AnswersTheDatabaseNameElseUsername) {
  env_.SetUser(GetParam().user);
  if (GetParam().username_variable) env_.SetVariable("USERNAME", *GetParam().username_variable);
  std::string name;
  base::GetLoginUserName(name);
  EXPECT_EQ(name, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, LoginUserTest,
                         ::testing::Values(UserCase{"Database", rtl::UserRecord{"alice", "/home/alice", 1000}, "bob",
                                                    "alice"},
                                           UserCase{"NoRecord", std::nullopt, "bob", "bob"},
                                           UserCase{"EmptyName", rtl::UserRecord{"", "/", 1000}, "bob", "bob"},
                                           UserCase{"Nothing", std::nullopt, std::nullopt, ""}),
                         testing_support::CaseName());

TEST_F(SysInfoTest, EmptyUserNameIsAskedAgain) {
  std::string name;
  base::GetLoginUserName(name);
  EXPECT_EQ(name, "");
  env_.SetVariable("USERNAME", "bob");
  base::GetLoginUserName(name);
  EXPECT_EQ(name, "bob");
  env_.SetVariable("USERNAME", "carol");
  base::GetLoginUserName(name);
  EXPECT_EQ(name, "bob");
}

struct LocalAddressCase {
  const char* name;
  std::optional<std::string> hosts;
  std::vector<std::uint32_t> dns;
  const char* host_name;
  const char* expected;
  std::size_t dns_queries;
};

class LocalAddressTest : public SysInfoTest, public ::testing::WithParamInterface<LocalAddressCase> {};

TEST_P(LocalAddressTest, LooksInTheHostsFileThenAsksDns) {
  const LocalAddressCase& c = GetParam();
  if (c.hosts) testing_support::WriteWholeFile(hosts_, *c.hosts);
  env_.SetDnsAnswer("pc1", c.dns);
  std::string text;
  // host_name picks the computer asked about: another computer's name answers empty without any
  // query, a differently cased node name still matches, and an empty name means this computer.
  base::GetLocalIPText(text, c.host_name);
  EXPECT_EQ(text, c.expected);
  const auto queries = env_.DnsQueries();
  ASSERT_EQ(queries.size(), c.dns_queries);
  // Every query asks for pc1, the node name, with room for one address, whichever host name the
  // case passed.
  for (const auto& [host, room] : queries) {
    EXPECT_EQ(host, "pc1");
    EXPECT_EQ(room, 1u);
  }
}

// The hosts file is read before DNS: a line naming pc1 in any case, at any place among its names,
// with tabs or a trailing comment, answers without a query. Commented lines and IPv6 addresses are
// skipped, and only when no line matches is DNS asked, once.
INSTANTIATE_TEST_SUITE_P(
    Cases, LocalAddressTest,
    ::testing::Values(
        LocalAddressCase{"AnotherComputer", "10.0.0.5 pc2\n", {Address(10, 0, 0, 9)}, "pc2", "", 0},
        LocalAddressCase{"ThisComputerInAnotherCase", "127.0.0.1 localhost\n10.0.0.5 PC1\n", {}, "Pc1", "10.0.0.5", 0},
        LocalAddressCase{"NoHostName", "10.0.0.5\tother pc1 # comment\n", {}, "", "10.0.0.5", 0},
        LocalAddressCase{"CommentsAndIPv6AreSkipped", "# 10.0.0.7 pc1\n::1 pc1\n10.0.0.6 pc1\n", {}, "", "10.0.0.6", 0},
        LocalAddressCase{"FromDns", "10.0.0.5 pc2\n", {Address(192, 168, 1, 20)}, "", "192.168.1.20", 1},
        LocalAddressCase{"NoHostsFile", std::nullopt, {Address(192, 168, 1, 21)}, "", "192.168.1.21", 1},
        LocalAddressCase{"Nowhere", "10.0.0.5 pc2\n", {}, "", "", 1}),
    testing_support::CaseName());

TEST_F(SysInfoTest, LocalAddressIsKeptOnceFoundAndAnEmptyOneAskedAgain) {
  std::string text;
  base::GetLocalIPText(text, "");
  EXPECT_EQ(text, "");
  base::GetLocalIPText(text, "");
  // Two empty answers made two queries, so an empty result is never kept.
  EXPECT_EQ(env_.DnsQueries().size(), 2u);
  env_.SetDnsAnswer("pc1", {Address(10, 1, 1, 1)});
  base::GetLocalIPText(text, "");
  EXPECT_EQ(text, "10.1.1.1");
  env_.SetDnsAnswer("pc1", {Address(10, 2, 2, 2)});
  base::GetLocalIPText(text, "");
  EXPECT_EQ(text, "10.1.1.1");
  EXPECT_EQ(env_.DnsQueries().size(), 3u);
}

struct ResolveCase {
  const char* name;
  const char* host;
  std::vector<std::uint32_t> dns;
  std::vector<std::uint32_t> expected;
  bool asks_dns;
};

class ResolveHostTest : public SysInfoTest, public ::testing::WithParamInterface<ResolveCase> {};

TEST_P(ResolveHostTest, HostsFileThenLiteralThenDns) {
  const ResolveCase& c = GetParam();
  testing_support::WriteWholeFile(hosts_, "10.0.0.5 server Server.Example\n");
  env_.SetDnsAnswer(c.host, c.dns);
  base::TInterfaceAddrList list = {Address(1, 1, 1, 1)};
  base::ResolveHostAddresses(list, c.host);
  EXPECT_EQ(list, c.expected);
  const auto queries = env_.DnsQueries();
  ASSERT_EQ(queries.size(), c.asks_dns ? 1u : 0u);
  if (c.asks_dns) {
    // A DNS query asks for room for ten addresses, which the DnsAtMostTen case shows by cutting
    // twelve answers to the first ten.
    EXPECT_EQ(queries[0].second, 10u);
  }
}

std::vector<std::uint32_t> Addresses(std::uint8_t count) {
  std::vector<std::uint32_t> list;
  for (std::uint8_t i = 1; i <= count; ++i) list.push_back(Address(10, 9, 0, i));
  return list;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResolveHostTest,
    ::testing::Values(ResolveCase{"HostsFile", "SERVER.example", {Address(8, 8, 8, 8)}, {Address(10, 0, 0, 5)}, false},
                      ResolveCase{"Literal", "10.1.2.3", {}, {Address(10, 1, 2, 3)}, false},
                      ResolveCase{"ZeroIsNoLiteral", "0.0.0.0", {}, {}, true},
                      ResolveCase{"MalformedLiteralAsksDns", "10.1.2", {}, {}, true},
                      ResolveCase{"DnsInOrder",
                                  "far",
                                  {Address(1, 2, 3, 4), Address(5, 6, 7, 8)},
                                  {Address(1, 2, 3, 4), Address(5, 6, 7, 8)},
                                  true},
                      ResolveCase{"DnsAtMostTen", "many", Addresses(12), Addresses(10), true},
                      ResolveCase{"Unknown", "nowhere", {}, {}, true}),
    testing_support::CaseName());

TEST(SysInfo, DottedTextIsInNetworkOrder) {
  // The text follows the bytes' order in memory, not the integer's numeric value, so it reads back
  // exactly the four bytes that Address was given.
  EXPECT_EQ(base::AddressToDottedText(Address(192, 168, 0, 255)), "192.168.0.255");
}

TEST(SysInfo, HostAddressLineIsWrittenOnlyAtTrace) {
  {
    testing_support::ScopedCapturingLog scope(base::llTrace);
    base::LogHostAddress("Peer", Address(10, 1, 2, 3), 8080);
    const auto lines = scope.log().Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "Peer");
    EXPECT_EQ(lines[0].data, "IP=10.1.2.3 Port=8080");
    EXPECT_EQ(lines[0].level, base::llTrace);
  }
  {
    // With the capture set to llDebug the same call writes nothing, so the address line is
    // produced only at trace level.
    testing_support::ScopedCapturingLog scope(base::llDebug);
    base::LogHostAddress("Peer", Address(10, 1, 2, 3), 8080);
    EXPECT_TRUE(scope.log().Lines().empty());
  }
}

}  // namespace
