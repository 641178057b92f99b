// Where the account and group listings come from, and the child that lists
// them when the files are not the only source: what it is given (its
// environment, standard descriptors, none of the host's others) and when
// its output counts (the system's program, status 0, within the caps).
#include "rtl/account_listing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "rtl/descriptor_holder.h"
#include "rtl/name_service_sources.h"
#include "rtl/system_program.h"
#include "tests/support/case_name.h"
#include "tests/support/child_checks.h"
#include "tests/support/skip_reasons.h"
#include "tests/support/temp_folder.h"

namespace {

using V = std::vector<std::string>;

struct SourceCase {
  const char* name;
  std::optional<V> sources;
  rtl::ListingSource expected;
};

class ListingSourceTest : public ::testing::TestWithParam<SourceCase> {};

TEST_P(ListingSourceTest, TheFilesAreReadDirectlyOnlyWhenTheyAreTheOneSource) {
  const SourceCase& c = GetParam();
  EXPECT_EQ(rtl::ChooseListingSource(c.sources), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ListingSourceTest,
    ::testing::Values(SourceCase{"FilesOnly", V{"files"}, rtl::ListingSource::kOwnFile},
                      SourceCase{"FilesAndSystemd", V{"files", "systemd"}, rtl::ListingSource::kProgram},
                      SourceCase{"SssBeforeFiles", V{"sss", "files"}, rtl::ListingSource::kProgram},
                      SourceCase{"Compat", V{"compat"}, rtl::ListingSource::kProgram},
                      SourceCase{"Unknown", std::nullopt, rtl::ListingSource::kProgram}),
    testing_support::CaseName());

// A program in the test's folder (below /tmp, which others may write) that
// leaves a mark when it runs.
class PlantedProgram {
 public:
  PlantedProgram() {
    testing_support::WriteWholeFile(path_, "#!/bin/sh\ntouch " + mark_ + "\necho 'root:x:0:0:::'\n");
    chmod(path_.c_str(), 0755);
  }
  const std::string& path() const { return path_; }
  bool Ran() const { return access(mark_.c_str(), F_OK) == 0; }
  void Forget() const { unlink(mark_.c_str()); }

 private:
  testing_support::ScopedTempDir dir_;
  std::string path_ = dir_.File("getent");
  std::string mark_ = dir_.File("ran");
};

std::chrono::steady_clock::time_point In(std::chrono::milliseconds time) {
  return std::chrono::steady_clock::now() + time;
}

// The output of a run that answered; nullopt for any other outcome.
std::optional<std::string> TextOf(const rtl::ProgramOutput& output) {
  if (output.outcome != rtl::ProgramOutcome::kAnswered) return std::nullopt;
  return output.text;
}

TEST(SystemProgram, OnlyTheSystemsOwnProgramIsTrusted) {
  if (const char* why = testing_support::CannotTrustTheSystemsPrograms()) GTEST_SKIP() << why;
  EXPECT_TRUE(rtl::IsSystemProgram(rtl::kListingProgramPath));
  EXPECT_FALSE(rtl::IsSystemProgram("usr/bin/getent"));
  EXPECT_FALSE(rtl::IsSystemProgram("/usr/bin"));
  EXPECT_FALSE(rtl::IsSystemProgram("/usr/bin/../bin/getent"));
  EXPECT_FALSE(rtl::IsSystemProgram("/usr/bin/no-such-program"));
  struct stat info {};
  if (lstat("/bin", &info) == 0 && S_ISLNK(info.st_mode)) {
    EXPECT_FALSE(rtl::IsSystemProgram("/bin/getent"));
  }

  const PlantedProgram planted;
  EXPECT_FALSE(rtl::IsSystemProgram(planted.path()));
  EXPECT_EQ(rtl::SystemProgramOutput(planted.path(), {"getent", "passwd"}, 4096, In(std::chrono::seconds(5))).outcome,
            rtl::ProgramOutcome::kCannotStart);
  EXPECT_FALSE(planted.Ran());
  // It would have run had it been started.
  ASSERT_NE(std::system(planted.path().c_str()), -1);
  EXPECT_TRUE(planted.Ran());
}

// What a system program run as the listing runs getent answers.
struct OutputCase {
  const char* name;
  V argv;  // argv[0]'s file in /usr/bin
  std::size_t max_bytes;
  std::optional<std::string> expected;
};

class SystemProgramOutputTest : public ::testing::TestWithParam<OutputCase> {};

TEST_P(SystemProgramOutputTest, GivesTheOutputOfACleanRunOnly) {
  if (const char* why = testing_support::CannotTrustTheSystemsPrograms()) GTEST_SKIP() << why;
  const OutputCase& c = GetParam();
  // A descriptor of the host's that a careless start would hand over.
  const rtl::DescriptorHolder host_fd(open("/dev/null", O_RDONLY));
  ASSERT_GE(host_fd.get(), 0);
  setenv("QUENXA_HOST_ONLY", "1", 1);
  const auto output =
      TextOf(rtl::SystemProgramOutput("/usr/bin/" + c.argv.front(), c.argv, c.max_bytes, In(std::chrono::seconds(5))));
  unsetenv("QUENXA_HOST_ONLY");
  EXPECT_EQ(output, c.expected);
  // Reaped, whatever the outcome.
  EXPECT_TRUE(testing_support::NoChildLeft());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SystemProgramOutputTest,
    ::testing::Values(OutputCase{"Output", V{"printf", "a:b\\n"}, 4096, "a:b\n"},
                      OutputCase{"TheFixedEnvironmentOnly", V{"env"}, 4096, "PATH=/usr/bin:/bin\nLC_ALL=C\n"},
                      OutputCase{"StandardInputIsNull", V{"readlink", "/proc/self/fd/0"}, 4096, "/dev/null\n"},
                      OutputCase{"StandardErrorIsNull", V{"readlink", "/proc/self/fd/2"}, 4096, "/dev/null\n"},
                      // 3: ls's own handle of the folder it lists.
                      OutputCase{"NoDescriptorOfTheHost", V{"ls", "/proc/self/fd"}, 4096, "0\n1\n2\n3\n"},
                      OutputCase{"ExactlyTheByteCap", V{"printf", "12345"}, 5, "12345"},
                      OutputCase{"OneBytePastTheCap", V{"printf", "123456"}, 5, std::nullopt},
                      OutputCase{"EndlessOutputIsCut", V{"yes"}, 4096, std::nullopt},
                      OutputCase{"AFailedStatus", V{"false"}, 4096, std::nullopt}),
    testing_support::CaseName());

// What a question makes of a listing: the text when it was had; the C
// library's listing (walked in-process, with no time limit) only when the
// source could not be read or started at all; nothing when getent started
// and did not answer, whatever it wrote before.
struct AnswerCase {
  const char* name;
  rtl::AccountListing listing;
  const char* expected;  // "parsed <text>", "walked" or "no evidence"
};

class AnswerFromListingTest : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(AnswerFromListingTest, WalksOnlyWhereNothingCouldBeStarted) {
  const AnswerCase& c = GetParam();
  int walks = 0;
  const std::optional<std::string> answer = rtl::AnswerFromListing<std::string>(
      c.listing, [](const std::string& text) { return std::optional<std::string>("parsed " + text); },
      [&walks] {
        ++walks;
        return std::optional<std::string>("walked");
      });
  EXPECT_EQ(answer.value_or("no evidence"), c.expected);
  EXPECT_EQ(walks, std::string(c.expected) == "walked" ? 1 : 0);
}

rtl::ProgramOutput Run(rtl::ProgramOutcome outcome, std::string text) {
  return rtl::ProgramOutput{outcome, std::move(text)};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AnswerFromListingTest,
    ::testing::Values(
        AnswerCase{"GetentAnswered", rtl::ListingFromRun(Run(rtl::ProgramOutcome::kAnswered, "root:x:0:0:::\n")),
                   "parsed root:x:0:0:::\n"},
        AnswerCase{"GetentAnsweredNothing", rtl::ListingFromRun(Run(rtl::ProgramOutcome::kAnswered, "")), "parsed "},
        AnswerCase{"GetentCannotStart", rtl::ListingFromRun(Run(rtl::ProgramOutcome::kCannotStart, "")), "walked"},
        AnswerCase{"GetentGaveNoAnswer", rtl::ListingFromRun(Run(rtl::ProgramOutcome::kNoAnswer, "")), "no evidence"},
        // Cut off at the deadline or the cap: what came is not the listing.
        AnswerCase{"GetentGaveNoAnswerAfterSomeLines",
                   rtl::ListingFromRun(Run(rtl::ProgramOutcome::kNoAnswer, "root:x:0:0:::\n")), "no evidence"},
        AnswerCase{"FileRead", rtl::ListingFromFile("root:x:0:0:::\n"), "parsed root:x:0:0:::\n"},
        AnswerCase{"FileUnreadable", rtl::ListingFromFile(std::nullopt), "walked"}),
    testing_support::CaseName());

// Once the budget is spent (on the other listing), getent is not started:
// no evidence, and no walk either.
TEST(AccountListing, NothingIsStartedOnceTheBudgetIsSpent) {
  if (const char* why = testing_support::CannotTrustTheSystemsPrograms()) GTEST_SKIP() << why;
  for (const rtl::AccountDatabase database : {rtl::AccountDatabase::kAccounts, rtl::AccountDatabase::kGroups}) {
    const char* name =
        database == rtl::AccountDatabase::kAccounts ? rtl::kAccountsDatabaseName : rtl::kGroupsDatabaseName;
    if (rtl::ChooseListingSource(rtl::ReadNameServiceSources(rtl::kNameServiceSwitchPath, name)) ==
        rtl::ListingSource::kOwnFile) {
      GTEST_SKIP() << testing_support::kListingFromFilesOnly;
    }
    SCOPED_TRACE(name);
    const rtl::AccountListing spent =
        rtl::AccountListingText(database, std::chrono::steady_clock::now() - std::chrono::milliseconds(1));
    EXPECT_EQ(spent.outcome, rtl::ListingOutcome::kNoAnswer);
    EXPECT_EQ(rtl::AccountListingText(database, In(rtl::kListingTimeLimit)).outcome, rtl::ListingOutcome::kListed);
  }
}

TEST(SystemProgram, AProgramPastItsTimeIsKilledAndReaped) {
  if (const char* why = testing_support::CannotTrustTheSystemsPrograms()) GTEST_SKIP() << why;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(
      rtl::SystemProgramOutput("/usr/bin/sleep", {"sleep", "30"}, 4096, In(std::chrono::milliseconds(200))).outcome,
      rtl::ProgramOutcome::kNoAnswer);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_TRUE(testing_support::NoChildLeft());
}

}  // namespace
