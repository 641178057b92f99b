/*
 * Tests the startup header written to the log: the default text encoding worked out from locale
 * variables, which module paths get a Program line, and the caption and data entries
 * StartupEnvironmentLog writes. HeaderTest keeps the log in memory, pins kernel names and a hosts
 * file through HeaderEnv, then starts the sandbox and the module info service. It clears the log
 * and writes the header, so only header lines are parsed back into caption and data pairs. The
 * encoding is cached until StartupEnvironmentFinish, so the fixtures call it in SetUp and TearDown
 * to keep each case independent of the last.
 */
#include "base/log/startup_header.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/log/log_object.h"
#include "base/log/log_utils.h"
#include "base/log/switch_file.h"
#include "base/os/module_identity.h"
#include "base/os/module_info_service.h"
#include "base/os/sync_objects.h"
#include "base/os/system_info.h"
#include "base/process/shell_queries.h"
#include "base/version/exe_file_version.h"
#include "rtl/format.h"
#include "tests/support/case_name.h"
#include "tests/support/delegating_env.h"
#include "tests/support/fake_system_env.h"
#include "tests/support/log_sandbox.h"
#include "tests/support/skip_reasons.h"
#include "tests/support/temp_folder.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing_support::LogSandbox;
using Entry = std::pair<std::string, std::string>;

// One locale scenario: the variables put into the fake environment, and the text
// DefaultTextEncoding must return for them.
struct EncodingCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> variables;
  const char* expected;
};

class EncodingTest : public ::testing::TestWithParam<EncodingCase> {
 protected:
  // Dropping the cached encoding on both sides makes each case work it out afresh from its own
  // variables and hand no cached value to the next test.
  void SetUp() override { base::StartupEnvironmentFinish(); }
  void TearDown() override { base::StartupEnvironmentFinish(); }
};

TEST_P(EncodingTest, FromTheFirstLocaleVariableSet) {
  testing_support::FakeSystemEnv env;
  for (const auto& [name, value] : GetParam().variables) env.SetVariable(name, value);
  rtl::ScopedEnvForTesting scope(&env);
  // For AllBeforeLang, LC_ALL wins over LANG, and the text after the dot, "ISO-8859-1", is
  // lowercased with hyphens removed to give "iso88591".
  EXPECT_EQ(base::DefaultTextEncoding(), GetParam().expected);
}

// The cases fix the rules: the first non-empty of LC_ALL, LC_MESSAGES and LANG decides, even
// without a dot (giving "ansi"). The encoding is everything after the first dot, lowercased and
// without hyphens, so "UTF-8.x" gives "utf8.x". No variable at all also gives "ansi".
INSTANTIATE_TEST_SUITE_P(
    Locales, EncodingTest,
    ::testing::Values(EncodingCase{"LangUtf8", {{"LANG", "ru_RU.UTF-8"}}, "utf8"},
                      EncodingCase{"LangC", {{"LANG", "C"}}, "ansi"}, EncodingCase{"NothingSet", {}, "ansi"},
                      EncodingCase{
                          "AllBeforeLang", {{"LC_ALL", "en_US.ISO-8859-1"}, {"LANG", "ru_RU.UTF-8"}}, "iso88591"},
                      EncodingCase{"EmptyIsSkipped", {{"LC_ALL", ""}, {"LC_MESSAGES", "ru_RU.KOI8-R"}}, "koi8r"},
                      EncodingCase{"FirstSetWithoutDot", {{"LC_MESSAGES", "C"}, {"LANG", "ru_RU.UTF-8"}}, "ansi"},
                      EncodingCase{"OnlyTheFirstDot", {{"LANG", "de_DE.UTF-8.x"}}, "utf8.x"},
                      EncodingCase{"WindowsPage", {{"LANG", "ru_RU.CP1251"}}, "cp1251"}),
    testing_support::CaseName());

// The first call caches its answer; only StartupEnvironmentFinish makes the next call read the
// environment again.
TEST(Encoding, WorkedOutOnceUntilUnload) {
  base::StartupEnvironmentFinish();
  testing_support::FakeSystemEnv env;
  env.SetVariable("LANG", "ru_RU.UTF-8");
  rtl::ScopedEnvForTesting scope(&env);
  EXPECT_EQ(base::DefaultTextEncoding(), "utf8");
  // Changing LANG after the first call must not change the answer while the cache is held.
  env.SetVariable("LANG", "ru_RU.CP1251");
  EXPECT_EQ(base::DefaultTextEncoding(), "utf8");
  base::StartupEnvironmentFinish();
  EXPECT_EQ(base::DefaultTextEncoding(), "cp1251");
  // Leaves no cached "cp1251" behind for later tests.
  base::StartupEnvironmentFinish();
}

struct ExtensionCase {
  const char* name;
  const char* path;
  bool program_line;
};

class ExtensionTest : public ::testing::TestWithParam<ExtensionCase> {};

// Only a final ".so" or ".dll" extension counts, in any letter case. "libquenxa.so.1" ends in ".1"
// and gets no line, a dot in a folder name is ignored, and an empty path gets no line.
TEST_P(ExtensionTest, ProgramLineOnlyForSoAndDll) {
  EXPECT_EQ(base::ModuleGetsProgramLine(GetParam().path), GetParam().program_line);
}

INSTANTIATE_TEST_SUITE_P(Names, ExtensionTest,
                         ::testing::Values(ExtensionCase{"So", "/opt/1cv8/libquenxax86_64.so", true},
                                           ExtensionCase{"SoInCapitals", "/opt/1cv8/LIBQUENXA.SO", true},
                                           ExtensionCase{"Dll", "C:/x/quenxa.dll", true},
                                           ExtensionCase{"DllMixedCase", "q.DlL", true},
                                           ExtensionCase{"VersionedSo", "/usr/lib/libquenxa.so.1", false},
                                           ExtensionCase{"NoExtension", "/usr/lib/libquenxa", false},
                                           ExtensionCase{"DotInFolderOnly", "/opt/v.so/libquenxa", false},
                                           ExtensionCase{"Empty", "", false}),
                         testing_support::CaseName());

// The sandbox's Env with pinned kernel names, a hosts file naming the node
// and a resolver that fails loudly when asked.
class HeaderEnv : public testing_support::DelegatingEnv {
 public:
  // Calls not overridden here go to the wrapped sandbox Env; the hosts path is given per fixture
  // so a test can rewrite the file.
  HeaderEnv(rtl::Env& base, std::string hosts) : DelegatingEnv(base), hosts_(std::move(hosts)) {}
  std::string HostsFilePath() override { return hosts_; }
  rtl::SystemNames KernelNames() override { return kNames; }
  // Field order, as read by the expected Platform and Nodename lines: sysname, nodename, release,
  // version, machine, domainname; nodename "pc1" matches the name in the fixture's hosts file.
  static inline const rtl::SystemNames kNames{"Linux", "pc1", "6.1.0-test", "#1 SMP", "x86_64", "(none)"};
  // Throwing means the IP in HostWritesEveryLineInOrder can only have come from the hosts file;
  // with an empty hosts file the lookup fails and the header must report it.
  std::vector<std::uint32_t> QueryDnsIPv4(const std::string&, std::size_t) override {
    throw rtl::Exception("resolver down");
  }

 private:
  std::string hosts_;
};

class HeaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base::StartupEnvironmentFinish();
    base::OwnModuleInfoReset();
    base::SetLogUseMemory(true);
    base::SetLogMemoryNoSave(true);
    sandbox_.env().SetVariable("LC_ALL", "");
    sandbox_.env().SetVariable("LC_MESSAGES", "");
    sandbox_.env().SetVariable("LANG", "ru_RU.UTF-8");
    testing_support::WriteWholeFile(hosts_dir_.path() + "/hosts", "10.1.2.3 pc1\n");
    if (const char* why = testing_support::CannotMakeALogHere()) GTEST_SKIP() << why;
  }
  void TearDown() override {
    base::StartupEnvironmentFinish();
    base::OwnModuleInfoReset();
  }

  // ClearLogContent runs after both starts, so lines they log are dropped and Entries sees only
  // what StartupEnvironmentLog writes.
  void StartAndWriteHeader() {
    sandbox_.Start();
    base::ModuleInfoServiceStart();
    base::ClearLogContent();
    base::StartupEnvironmentLog();
  }

  // Lines ParseLogLine rejects are skipped; each kept line becomes a pair of its text and data
  // columns.
  std::vector<Entry> Entries() {
    std::vector<Entry> entries;
    std::istringstream in(base::GetLogContent());
    for (std::string line; std::getline(in, line);) {
      if (const auto columns = testing_support::ParseLogLine(line)) entries.emplace_back(columns->text, columns->data);
    }
    return entries;
  }

  // Keeps only the caption of each entry, for checks on order and presence.
  static std::vector<std::string> Captions(const std::vector<Entry>& entries) {
    std::vector<std::string> captions;
    for (const auto& e : entries) captions.push_back(e.first);
    return captions;
  }

  // Members are built in declaration order: env_ needs sandbox_ and hosts_dir_ first, and scope_
  // installs env_ last and is destroyed first, so no test runs with a dead Env installed.
  LogSandbox sandbox_{base::llDebug};
  testing_support::ScopedTempDir hosts_dir_;
  HeaderEnv env_{sandbox_.env(), hosts_dir_.path() + "/hosts"};
  rtl::ScopedEnvForTesting scope_{&env_};
};

TEST_F(HeaderTest, HostWritesEveryLineInOrder) {
  StartAndWriteHeader();
  ASSERT_TRUE(base::IsLogHost());
  const rtl::SystemNames& names = HeaderEnv::kNames;
  std::string system;
  // The expected System, Architecture and Core texts come from running the same commands, so the
  // test holds on any machine; System lines are joined with ";".
  base::RunCommandText(system, "lsb_release -a", ";", true);
  std::string arch;
  base::RunCommandFirstLine(arch, "arch");
  std::string core;
  base::RunCommandFirstLine(core, "uname -r");
  std::string user;
  base::GetLoginUserName(user);
  const std::vector<Entry> expected = {
      {"IsConsole", "1"},
      {"Platform", rtl::Format("{%s}{%s}{%s}", {names.sysname, names.release, names.version})},
      {"Nodename, Machine, Domain", rtl::Format("{%s}{%s}{%s}", {names.nodename, names.machine, names.domainname})},
      {"System", system},
      {"Architecture", arch},
      {"Core", core},
      {"CodePage", " DefaultTextEncoding=utf8 ConsoleTextEncoding=utf8"},
      {"Computer", "pc1"},
      {"IP", "10.1.2.3"},
      {"User", user},
      {"ModuleName", "/opt/1cv8/libquenxax86_64.so"},
      {"Version", "8.2.1.796"},
      {"Program", base::HostProgramPath()},
      {"LOG", "Launched, Level 1"},
  };
  const std::vector<Entry> entries = Entries();
  // Two entries follow the expected ones; their values change per run, so only the ProcessId and
  // ThreadId captions are checked.
  ASSERT_EQ(entries.size(), expected.size() + 2);
  EXPECT_EQ(std::vector<Entry>(entries.begin(), entries.begin() + expected.size()), expected);
  EXPECT_EQ(entries[expected.size()].first, "CurrentProcessId");
  EXPECT_EQ(entries[expected.size() + 1].first, "CurrentThreadId");
}

TEST_F(HeaderTest, AFailingAddressLookupIsReportedAndTheBlockGoesOn) {
  // With no mapping in the hosts file the throwing resolver is reached, yet the entry after IP
  // must still be User.
  testing_support::WriteWholeFile(hosts_dir_.path() + "/hosts", "");
  StartAndWriteHeader();
  const std::vector<Entry> entries = Entries();
  const auto ip = std::find_if(entries.begin(), entries.end(), [](const Entry& e) { return e.first == "IP"; });
  ASSERT_NE(ip, entries.end());
  EXPECT_EQ(ip->second, "Error while getting");
  EXPECT_EQ((ip + 1)->first, "User");
}

// Scripts found first on PATH in place of the three commands, for the
// lifetime of the object.
class ScopedCommands {
 public:
  // Each script starts with a shell line and is made executable for the owner only; their folder
  // goes first on PATH, so these scripts run in place of the real commands.
  explicit ScopedCommands(const std::vector<std::pair<std::string, std::string>>& scripts) {
    for (const auto& [name, body] : scripts) {
      testing_support::WriteWholeFile(bin_.File(name), "#!/bin/sh\n" + body + "\n");
      EXPECT_EQ(chmod(bin_.File(name).c_str(), 0700), 0);
    }
    const char* path = std::getenv("PATH");
    // An unset PATH is saved as empty, so the new PATH is the script folder followed by ":".
    saved_path_ = path != nullptr ? path : "";
    setenv("PATH", (bin_.path() + ":" + saved_path_).c_str(), 1);
  }
  // PATH is restored in the body, before bin_ and its scripts are removed.
  ~ScopedCommands() { setenv("PATH", saved_path_.c_str(), 1); }
  ScopedCommands(const ScopedCommands&) = delete;
  ScopedCommands& operator=(const ScopedCommands&) = delete;

 private:
  testing_support::ScopedTempDir bin_;
  std::string saved_path_;
};

// "<missing>" stands for an absent caption, so a failed check shows it rather than an empty value.
std::string Value(const std::vector<Entry>& entries, const std::string& caption) {
  const auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.first == caption; });
  return it == entries.end() ? std::string("<missing>") : it->second;
}

// Each script sleeps 60 s. The inner scope restores PATH before the checks, and the header steps
// are called one by one so a 50 ms limit can be passed.
TEST_F(HeaderTest, SlowStartUpCommandsAreCutAtTheirLimitAndTheBlockGoesOn) {
  {
    const ScopedCommands never_answer(
        {{"lsb_release", "exec sleep 60"}, {"arch", "exec sleep 60"}, {"uname", "exec sleep 60"}});
    sandbox_.Start();
    base::ModuleInfoServiceStart();
    base::ClearLogContent();
    base::StartupEnvironmentLog(50);
  }
  const std::vector<Entry> entries = Entries();
  const std::string timed_out = "no answer within 50 ms";
  // A cut command gives its failure line in place of its output; System still ends with ";" like
  // its joined text.
  EXPECT_EQ(Value(entries, "System"), base::FailureLine(base::kCmdLsbRelease, timed_out) + ";");
  EXPECT_EQ(Value(entries, "Architecture"), base::FailureLine(base::kCmdArchitecture, timed_out));
  EXPECT_EQ(Value(entries, "Core"), base::FailureLine(base::kCmdKernelRelease, timed_out));
  // Lines after the cut commands are still written, so one slow command does not stop the block.
  EXPECT_EQ(Value(entries, "CodePage"), " DefaultTextEncoding=utf8 ConsoleTextEncoding=utf8");
  EXPECT_EQ(Value(entries, "ModuleName"), "/opt/1cv8/libquenxax86_64.so");
}

// lsb_release ignores SIGTERM, so it must be cut at the 2000 ms limit of the default call, while
// arch and uname answer at once.
TEST_F(HeaderTest, TheLoadStepCutsACommandThatIgnoresTerminationAtTheRealLimit) {
  {
    const ScopedCommands commands(
        {{"lsb_release", "trap '' TERM\nexec sleep 60"}, {"arch", "echo test-arch"}, {"uname", "echo 6.1.0-test"}});
    StartAndWriteHeader();
  }
  const std::vector<Entry> entries = Entries();
  EXPECT_EQ(Value(entries, "System"),
            base::FailureLine(base::kCmdLsbRelease, rtl::Format(base::kCommandTimedOutMessage, {2000})) + ";");
  EXPECT_EQ(Value(entries, "Architecture"), "test-arch");
  EXPECT_EQ(Value(entries, "Core"), "6.1.0-test");
}

TEST_F(HeaderTest, ANonHostStartsWithTheModuleName) {
  // Another module of this process hosts the log already.
  const base::TMutex other_host(base::TMutexNamer::GetName(base::kLogHostBaseName));
  StartAndWriteHeader();
  ASSERT_FALSE(base::IsLogHost());
  // A non-host writes no system lines, only its module lines and the two id lines.
  EXPECT_THAT(Captions(Entries()),
              ElementsAre("ModuleName", "Version", "Program", "LOG", "CurrentProcessId", "CurrentThreadId"));
}

// The second header is written at info level after the log is cleared; IsConsole is gone and the
// header now opens with Platform.
TEST_F(HeaderTest, AtInfoLevelTheDebugLinesAreFilteredOut) {
  StartAndWriteHeader();
  base::ClearLogContent();
  base::SetLogOptionalLevel(base::llInfo);
  base::StartupEnvironmentLog();
  const std::vector<std::string> captions = Captions(Entries());
  ASSERT_FALSE(captions.empty());
  EXPECT_EQ(captions.front(), "Platform");
  EXPECT_EQ(captions.back(), "LOG");
  EXPECT_EQ(std::count(captions.begin(), captions.end(), "IsConsole"), 0);
}

TEST_F(HeaderTest, AModuleOfAnotherExtensionGetsNoProgramLine) {
  // The path ends in ".so.1", so the module gets no Program line but keeps one ModuleName line.
  sandbox_.env().SetModulePath("/opt/1cv8/libquenxax86_64.so.1");
  StartAndWriteHeader();
  const std::vector<std::string> captions = Captions(Entries());
  EXPECT_EQ(std::count(captions.begin(), captions.end(), "Program"), 0);
  EXPECT_EQ(std::count(captions.begin(), captions.end(), "ModuleName"), 1);
}

}  // namespace
