// The trust rule over the folders of a path: owners, modes, groups, ACLs,
// links, "..", relative paths, and the folders made on the way; what a
// refusal names. The library sees the user 61001 (a faked effective user
// id; the test runs as root and hands folders to that user and to 61002,
// another user).
#include "base/os/trusted_path.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "rtl/account_listing.h"
#include "rtl/descriptor_holder.h"
#include "rtl/exceptions.h"
#include "rtl/loader_lock.h"
#include "tests/support/case_name.h"
#include "tests/support/fake_system_env.h"
#include "tests/support/listing_counting_env.h"
#include "tests/support/posix_acl.h"
#include "tests/support/skip_reasons.h"
#include "tests/support/temp_folder.h"
#include "tests/support/unprivileged_child.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kUser = 61001;
constexpr std::uint32_t kOther = 61002;
constexpr std::uint32_t kRoot = 0;
// The user's primary group, private unless a case says otherwise.
constexpr std::uint32_t kOwnGroup = 61001;
// A group the user shares with the other user.
constexpr std::uint32_t kSharedGroup = 61003;
// A user and a group the databases do not know.
constexpr std::uint32_t kUnnamedUser = 61077;
constexpr std::uint32_t kUnnamedGroup = 61078;

using testing_support::AclGrant;
using testing_support::kAclAll;
using testing_support::kAclExecute;
using testing_support::kAclGroup;
using testing_support::kAclRead;
using testing_support::kAclUser;
using testing_support::kAclWrite;

bool SameFile(int fd, const std::string& path) {
  struct stat open_one {};
  struct stat named {};
  return fstat(fd, &open_one) == 0 && stat(path.c_str(), &named) == 0 && open_one.st_dev == named.st_dev &&
         open_one.st_ino == named.st_ino;
}

class TrustedPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* why = testing_support::CannotHandFilesToOthers()) GTEST_SKIP() << why;
    env_.SetEffectiveUserId(kUser);
    env_.SetUser(rtl::UserRecord{"u", dir_.path(), kUser, kOwnGroup});
    env_.SetGroup(rtl::GroupRecord{"u", kOwnGroup, {}});
    env_.SetPrimaryGroupUsers(kOwnGroup, std::vector<std::uint32_t>{kUser});
    env_.SetGroup(rtl::GroupRecord{"staff", kSharedGroup, {"u", "other"}});
    env_.AddUser(rtl::UserRecord{"other", "/home/other", kOther, kOther});
    env_.AddUser(rtl::UserRecord{"root", "/root", kRoot, kRoot});
    // Each test is a start of its own: the databases it sets are asked.
    base::ForgetPrivateGroupAnswer();
  }

  std::string Path(const std::string& tail) const { return dir_.path() + tail; }

  // A folder of `owner`:`group` and `mode` (the umask aside).
  void MakeFolder(const std::string& tail, std::uint32_t owner, std::uint32_t group, mode_t mode) const {
    const std::string path = Path(tail);
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path;
    ASSERT_EQ(chown(path.c_str(), owner, group), 0) << path;
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
  }
  void MakeLink(const std::string& target, const std::string& tail, std::uint32_t owner) const {
    const std::string path = Path(tail);
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
    ASSERT_EQ(lchown(path.c_str(), owner, owner), 0) << path;
  }

  // Whether the walk to `path` passes; on success its answer is `path`.
  bool Opens(const std::string& path, bool create = false) const { return Refusal(path, create) == ""; }

  // "" when the walk to `path` passes (its answer is `path`); else the
  // refused level, relative to the test's folder, and the rule it fails:
  // "/f: writable by others".
  std::string Refusal(const std::string& path, bool create = false) const {
    try {
      const rtl::DescriptorHolder fd(base::OpenTrustedFolder(path, create));
      EXPECT_TRUE(SameFile(fd.get(), path)) << path;
      return "";
    } catch (const base::EUntrustedLevel& e) {
      EXPECT_EQ(std::string(e.what()), "Unsafe log folder " + e.Level() + ": " + e.Rule());
      const bool inside = e.Level().rfind(dir_.path(), 0) == 0;
      return (inside ? e.Level().substr(dir_.path().size()) : e.Level()) + ": " + e.Rule();
    } catch (const rtl::EFOpenError& e) {
      return std::string("not opened: ") + e.what();
    }
  }

  testing_support::FakeSystemEnv env_;
  rtl::ScopedEnvForTesting scope_{&env_};
  testing_support::ScopedTempDir dir_;
};

// The folder "/f" of the case (with the case's access ACL when it names
// grants), with a private folder "/f/in" of the user below it: the path is
// refused at "/f" whenever "/f" fails the rule.
struct FolderCase {
  const char* name;
  std::uint32_t owner;
  std::uint32_t group;
  mode_t mode;
  std::vector<AclGrant> grants;
  const char* refusal;  // "" when it passes
};

class FolderRuleTest : public TrustedPathTest, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(FolderRuleTest, EveryLevelIsChecked) {
  const FolderCase& c = GetParam();
  MakeFolder("/f", c.owner, c.group, c.mode);
  if (!c.grants.empty()) {
    ASSERT_EQ(testing_support::SetAcl(Path("/f"), c.mode, c.grants), 0);
  }
  MakeFolder("/f/in", kUser, kUser, 0700);
  EXPECT_EQ(Refusal(Path("/f/in")), c.refusal);
  EXPECT_EQ(Refusal(Path("/f")), c.refusal);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FolderRuleTest,
    ::testing::Values(
        FolderCase{"Private", kUser, kOwnGroup, 0700, {}, ""},
        FolderCase{"ReadableByAll", kUser, kOwnGroup, 0755, {}, ""},
        FolderCase{"GroupWritableByThePrivateGroup", kUser, kOwnGroup, 0775, {}, ""},
        FolderCase{"GroupWritableBySetgidPrivateGroup", kUser, kOwnGroup, 02770, {}, ""},
        FolderCase{"GroupWritableByASharedGroup", kUser, kSharedGroup, 0775, {}, "/f: writable by group staff"},
        FolderCase{"GroupWritableByAnUnnamedGroup", kUser, kUnnamedGroup, 0775, {}, "/f: writable by group 61078"},
        FolderCase{"SetgidSharedGroup", kUser, kSharedGroup, 02770, {}, "/f: writable by group staff"},
        FolderCase{"StickyGroupWritableByASharedGroup", kUser, kSharedGroup, 01775, {}, ""},
        FolderCase{"WritableByAll", kUser, kOwnGroup, 0777, {}, "/f: writable by others"},
        FolderCase{"WritableByAllSticky", kRoot, kRoot, 01777, {}, ""},
        FolderCase{"AnotherUsersStickyFolder", kOther, kOther, 01777, {}, "/f: owned by user other"},
        FolderCase{"AnotherUsersPrivateFolder", kOther, kOther, 0755, {}, "/f: owned by user other"},
        FolderCase{"AnUnnamedUsersFolder", kUnnamedUser, kOther, 0700, {}, "/f: owned by user 61077"},
        FolderCase{"RootsFolder", kRoot, kRoot, 0755, {}, ""},
        FolderCase{
            "RootsFolderGroupWritableByASharedGroup", kRoot, kSharedGroup, 0775, {}, "/f: writable by group staff"},
        // An ACL: the mode's group bits are its mask.
        FolderCase{"AclGrantsASharedGroupWrite",
                   kUser,
                   kOwnGroup,
                   0770,
                   {{kAclGroup, kSharedGroup, kAclAll}},
                   "/f: writable through an ACL by group staff"},
        FolderCase{"AclGrantsAnUnnamedGroupWrite",
                   kUser,
                   kOwnGroup,
                   0770,
                   {{kAclGroup, kUnnamedGroup, kAclWrite}},
                   "/f: writable through an ACL by group 61078"},
        FolderCase{"AclGrantsAnotherUserWrite",
                   kUser,
                   kOwnGroup,
                   0700,
                   {{kAclUser, kOther, kAclAll}},
                   "/f: writable through an ACL by user other"},
        FolderCase{"AclGrantsAnUnnamedUserWrite",
                   kUser,
                   kOwnGroup,
                   0700,
                   {{kAclUser, kUnnamedUser, kAclAll}},
                   "/f: writable through an ACL by user 61077"},
        FolderCase{"AclGrantsASharedGroupOnlyRead",
                   kUser,
                   kOwnGroup,
                   0770,
                   {{kAclGroup, kSharedGroup, kAclRead | kAclExecute}},
                   ""},
        FolderCase{"AclGrantsOnlyReadOnAFolderOfNoGroupWrite",
                   kUser,
                   kSharedGroup,
                   0750,
                   {{kAclGroup, kSharedGroup, kAclRead | kAclExecute}},
                   ""},
        FolderCase{"AclGrantsTheUserAndThePrivateGroupWrite",
                   kUser,
                   kOwnGroup,
                   0700,
                   {{kAclUser, kUser, kAclAll}, {kAclGroup, kOwnGroup, kAclAll}},
                   ""},
        FolderCase{"AclWritableOwningGroupThatIsShared",
                   kUser,
                   kSharedGroup,
                   0770,
                   {{kAclUser, kUser, kAclRead}},
                   "/f: writable by group staff"},
        FolderCase{
            "AclGrantsAnotherUserWriteOnAStickyFolder", kUser, kOwnGroup, 01700, {{kAclUser, kOther, kAclAll}}, ""}),
    testing_support::CaseName());

// The user's own group is private only when the databases show that nobody
// else is in it: the account listing names the user and nobody else with
// it, and its group entries carry one name and no other member.
struct GroupCase {
  const char* name;
  std::vector<std::string> members;  // of the group's entry "u"
  std::vector<rtl::GroupRecord> further_entries;
  std::optional<std::vector<std::uint32_t>> primary_users;  // nullopt: the listing fails
  bool group_listing_fails;
  bool passes;
};

class PrivateGroupTest : public TrustedPathTest, public ::testing::WithParamInterface<GroupCase> {};

TEST_P(PrivateGroupTest, DecidesAGroupWritableFolder) {
  const GroupCase& c = GetParam();
  env_.SetGroup(rtl::GroupRecord{"u", kOwnGroup, c.members});
  for (const rtl::GroupRecord& entry : c.further_entries) env_.AddGroupEntry(entry);
  env_.SetPrimaryGroupUsers(kOwnGroup, c.primary_users);
  env_.SetGroupListingFails(c.group_listing_fails);
  MakeFolder("/f", kUser, kOwnGroup, 0770);
  EXPECT_EQ(Refusal(Path("/f")), c.passes ? "" : "/f: writable by group u");
}

const std::vector<std::uint32_t> kJustTheUser{kUser};

INSTANTIATE_TEST_SUITE_P(
    Cases, PrivateGroupTest,
    ::testing::Values(
        GroupCase{"NoMembers", {}, {}, kJustTheUser, false, true},
        GroupCase{"TheUserListed", {"u"}, {}, kJustTheUser, false, true},
        GroupCase{"TheUserListedTwice", {}, {}, std::vector<std::uint32_t>{kUser, kUser}, false, true},
        GroupCase{"TheSameEntryFromTwoNameServices", {}, {{"u", kOwnGroup, {"u"}}}, kJustTheUser, false, true},
        GroupCase{"AnotherMember", {"u", "other"}, {}, kJustTheUser, false, false},
        GroupCase{"AnotherAccountsPrimaryGroup", {}, {}, std::vector<std::uint32_t>{kUser, kOther}, false, false},
        GroupCase{"AccountsCannotBeRead", {}, {}, std::nullopt, false, false},
        // A directory service that lists no accounts (sssd's default).
        GroupCase{"TheListingNamesNobody", {}, {}, std::vector<std::uint32_t>{}, false, false},
        // groupadd -o, or a second name service.
        GroupCase{"ASecondEntryNamesAnotherMember", {}, {{"alias", kOwnGroup, {"other"}}}, kJustTheUser, false, false},
        GroupCase{"ASecondEntryOfAnotherName", {}, {{"alias", kOwnGroup, {}}}, kJustTheUser, false, false},
        GroupCase{"TheSameNameWithAnotherMember", {}, {{"u", kOwnGroup, {"other"}}}, kJustTheUser, false, false},
        GroupCase{"GroupsCannotBeListed", {}, {}, kJustTheUser, true, false}),
    testing_support::CaseName());

// Under the loader's lock (the unload) the databases are not asked: the
// last answer worked out for the user's group stands in, whatever its date,
// and none kept is no private group. Outside the lock the kept answer
// stands for the day it was worked out on; on a later date the databases
// are asked afresh.
struct KeptAnswerCase {
  const char* name;
  std::optional<bool> kept;  // the private answer of a check made before; nullopt: none
  bool under_the_mark;
  bool next_day;        // the check comes on the date after the kept answer's
  bool private_now;     // what the databases say at the check
  std::uint32_t group;  // the folder's
  const char* refusal;  // "" when it passes
  int questions;        // the private-group questions the check asks
};

class KeptAnswerTest : public TrustedPathTest, public ::testing::WithParamInterface<KeptAnswerCase> {};

TEST_P(KeptAnswerTest, TheKeptAnswerStandsForItsDayAndForTheUnload) {
  const KeptAnswerCase& c = GetParam();
  auto set_private = [this](bool is_private) {
    env_.SetPrimaryGroupUsers(
        kOwnGroup, is_private ? std::vector<std::uint32_t>{kUser} : std::vector<std::uint32_t>{kUser, kOther});
  };
  testing_support::ListingCountingEnv counting(env_);
  const rtl::ScopedEnvForTesting scope(&counting);
  counting.SetDate(2024, 2, 29);
  MakeFolder("/f", kUser, c.group, 0770);
  if (c.kept) {
    set_private(*c.kept);
    MakeFolder("/kept", kUser, kOwnGroup, 0770);
    EXPECT_EQ(Opens(Path("/kept")), *c.kept);
  }
  const int before = counting.AccountListings() + counting.GroupListings();
  set_private(c.private_now);
  if (c.next_day) counting.SetDate(2024, 3, 1);
  std::optional<rtl::TUnderLoaderLock> mark;
  if (c.under_the_mark) mark.emplace();
  EXPECT_EQ(Refusal(Path("/f")), c.refusal);
  EXPECT_EQ(counting.AccountListings() + counting.GroupListings() - before, c.questions);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeptAnswerTest,
    ::testing::Values(KeptAnswerCase{"UnderTheMarkKeptPrivate", true, true, false, false, kOwnGroup, "", 0},
                      KeptAnswerCase{"UnderTheMarkKeptNotPrivate", false, true, false, true, kOwnGroup,
                                     "/f: writable by group u", 0},
                      KeptAnswerCase{"UnderTheMarkKeptYesterday", true, true, true, false, kOwnGroup, "", 0},
                      KeptAnswerCase{"UnderTheMarkNoneKept", std::nullopt, true, false, true, kOwnGroup,
                                     "/f: writable by group u", 0},
                      KeptAnswerCase{"UnderTheMarkKeptForAnotherGroup", true, true, false, true, kSharedGroup,
                                     "/f: writable by group staff", 0},
                      KeptAnswerCase{"OutsideKeptPrivateStandsThatDay", true, false, false, false, kOwnGroup, "", 0},
                      KeptAnswerCase{"OutsideKeptNotPrivateStandsThatDay", false, false, false, true, kOwnGroup,
                                     "/f: writable by group u", 0},
                      KeptAnswerCase{"OutsideKeptPrivateAskedAfresh", true, false, true, false, kOwnGroup,
                                     "/f: writable by group u", 1},
                      KeptAnswerCase{"OutsideKeptNotPrivateAskedAfresh", false, false, true, true, kOwnGroup, "", 2},
                      KeptAnswerCase{"OutsideNoneKept", std::nullopt, false, false, true, kOwnGroup, "", 2},
                      // A folder of another group asks nothing, kept answer or not.
                      KeptAnswerCase{"OutsideAnotherGroup", std::nullopt, false, false, true, kSharedGroup,
                                     "/f: writable by group staff", 0}),
    testing_support::CaseName());

// A start checks the folders of the log below a 0775 home of the user's
// private group, the switch file and the day files' folder, over and over
// (every log line that retries a refused day file): each listing is asked
// once per start and once per local date, whatever the number of checks.
TEST_F(TrustedPathTest, AStartAndEachDayAskEachListingOnce) {
  testing_support::ListingCountingEnv counting(env_);
  const rtl::ScopedEnvForTesting scope(&counting);
  counting.SetDate(2024, 12, 31);
  MakeFolder("/home", kUser, kOwnGroup, 0775);
  const std::string log = Path("/home/.dovra/protection/log");
  const std::string file = Path("/home/switch.ini");
  testing_support::WriteWholeFile(file, "x");
  ASSERT_EQ(chown(file.c_str(), kUser, kOwnGroup), 0);
  ASSERT_EQ(chmod(file.c_str(), 0664), 0);
  auto checks = [&] {
    bool all_pass = true;
    for (int line = 0; line < 20; ++line) {
      std::optional<base::EUntrustedLevel> refused;
      all_pass = base::CanUseTrustedFolder(log, refused) && all_pass;
      all_pass = Opens(Path("/home/.dovra")) && Opens(log, true) && all_pass;
      const rtl::DescriptorHolder fd(open(file.c_str(), O_RDONLY | O_CLOEXEC));
      struct stat info {};
      all_pass = fstat(fd.get(), &info) == 0 && base::IsTrustedFile(fd.get(), info) && all_pass;
    }
    return all_pass;
  };
  struct Step {
    const char* what;
    std::function<void()> before;
    int listings;  // of each database, from the start on
  };
  const Step steps[] = {
      {"the start", [] {}, 1},
      {"later that day", [] {}, 1},
      {"the next year's first day", [&] { counting.SetDate(2025, 1, 1); }, 2},
      {"later that day", [] {}, 2},
      {"the same day of the next month", [&] { counting.SetDate(2025, 2, 1); }, 3},
      {"a new start", [] { base::ForgetPrivateGroupAnswer(); }, 4},
      {"later after the new start", [] {}, 4},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.before();
    EXPECT_TRUE(checks());
    EXPECT_EQ(counting.AccountListings(), step.listings);
    EXPECT_EQ(counting.GroupListings(), step.listings);
  }
}

// Both listings of one answer get the one deadline, taken when the answer
// is worked out: kListingTimeLimit from then, not from each listing.
TEST_F(TrustedPathTest, BothListingsShareOneDeadline) {
  testing_support::ListingCountingEnv counting(env_);
  const rtl::ScopedEnvForTesting scope(&counting);
  // The listings take a while, as a slow name service's would.
  counting.SetListingPause(std::chrono::milliseconds(20));
  MakeFolder("/f", kUser, kOwnGroup, 0775);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_TRUE(Opens(Path("/f")));
  const auto after = std::chrono::steady_clock::now();
  const std::vector<testing_support::ListingCountingEnv::TimePoint> deadlines = counting.Deadlines();
  ASSERT_EQ(deadlines.size(), 2u);
  EXPECT_EQ(deadlines[0], deadlines[1]);
  EXPECT_GE(deadlines[0], before + rtl::kListingTimeLimit);
  EXPECT_LE(deadlines[0], after + rtl::kListingTimeLimit);
}

TEST_F(TrustedPathTest, AGroupMissingFromTheDatabaseIsNoPrivateGroup) {
  env_.SetUser(rtl::UserRecord{"u", dir_.path(), kUser, 61009});
  env_.SetPrimaryGroupUsers(61009, kJustTheUser);
  MakeFolder("/f", kUser, 61009, 0770);
  EXPECT_EQ(Refusal(Path("/f")), "/f: writable by group 61009");
}

// A name service that lists nothing shows no private group: a home its
// group may write is refused, the usual private homes still pass.
struct ListingNothingCase {
  const char* name;
  mode_t home_mode;
  const char* refusal;
};

class ListingNothingTest : public TrustedPathTest, public ::testing::WithParamInterface<ListingNothingCase> {};

TEST_P(ListingNothingTest, OnlyHomesNoGroupMayWritePass) {
  const ListingNothingCase& c = GetParam();
  env_.SetPrimaryGroupUsers(kOwnGroup, std::vector<std::uint32_t>{});
  MakeFolder("/home", kUser, kOwnGroup, c.home_mode);
  EXPECT_EQ(Refusal(Path("/home/.dovra/protection/log"), true), c.refusal);
}

INSTANTIATE_TEST_SUITE_P(Cases, ListingNothingTest,
                         ::testing::Values(ListingNothingCase{"GroupWritableHome", 0775, "/home: writable by group u"},
                                           ListingNothingCase{"PrivateHome", 0700, ""},
                                           ListingNothingCase{"HomeReadableByAll", 0755, ""}),
                         testing_support::CaseName());

// "/l" a link to "/t" (a private folder of the user) unless a case says
// otherwise.
struct LinkCase {
  const char* name;
  std::uint32_t link_owner;
  mode_t target_mode;
  bool relative;
  const char* refusal;
};

class LinkRuleTest : public TrustedPathTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(LinkRuleTest, IsFollowedByHandOnlyWhenTheUserOrRootMadeIt) {
  const LinkCase& c = GetParam();
  MakeFolder("/t", kUser, kUser, c.target_mode);
  MakeFolder("/t/in", kUser, kUser, 0700);
  MakeLink(c.relative ? "t" : Path("/t"), "/l", c.link_owner);
  EXPECT_EQ(Refusal(Path("/l/in")), c.refusal);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinkRuleTest,
    ::testing::Values(LinkCase{"TheUsersLink", kUser, 0700, false, ""}, LinkCase{"RootsLink", kRoot, 0700, false, ""},
                      LinkCase{"RelativeLink", kUser, 0700, true, ""},
                      LinkCase{"AnotherUsersLink", kOther, 0700, false, "/l: link owned by user other"},
                      LinkCase{"TheUsersLinkToAFolderAllCanWrite", kUser, 0777, false, "/t: writable by others"}),
    testing_support::CaseName());

TEST_F(TrustedPathTest, ALinkLoopIsRefused) {
  MakeLink(Path("/b"), "/a", kUser);
  MakeLink(Path("/a"), "/b", kUser);
  const std::string refusal = Refusal(Path("/a/x"), true);
  EXPECT_TRUE(refusal == "/a: too many links" || refusal == "/b: too many links") << refusal;
}

TEST_F(TrustedPathTest, FortyLinksAreFollowedAndOneMoreIsNot) {
  MakeFolder("/t", kUser, kUser, 0700);
  std::string target = Path("/t");
  for (int i = 0; i < base::kMaxTrustedLinks; ++i) {
    const std::string name = "/l" + std::to_string(i);
    MakeLink(target, name, kUser);
    target = Path(name);
  }
  EXPECT_EQ(Refusal(target), "");
  MakeLink(target, "/one-more", kUser);
  EXPECT_EQ(Refusal(Path("/one-more")), "/l0: too many links");
}

TEST_F(TrustedPathTest, DotDotChecksTheFoldersItPassesThrough) {
  MakeFolder("/good", kUser, kUser, 0700);
  MakeFolder("/good2", kUser, kUser, 0700);
  MakeFolder("/bad", kOther, kOther, 0777);
  EXPECT_TRUE(Opens(Path("/good/../good2")));
  EXPECT_TRUE(Opens(Path("/good/./../good2/.")));
  EXPECT_FALSE(Opens(Path("/bad/../good2")));
  EXPECT_FALSE(Opens(Path("/good/../bad")));
}

TEST_F(TrustedPathTest, ARelativePathIsWalkedFromTheRoot) {
  MakeFolder("/good", kUser, kUser, 0700);
  MakeFolder("/good/in", kUser, kUser, 0700);
  MakeFolder("/bad", kOther, kOther, 0777);
  MakeFolder("/bad/in", kUser, kUser, 0700);
  const fs::path before = fs::current_path();
  fs::current_path(Path("/good"));
  const bool from_good = Opens("in");
  fs::current_path(Path("/bad"));
  const bool from_bad = Opens("in");
  fs::current_path(before);
  EXPECT_TRUE(from_good);
  EXPECT_FALSE(from_bad);
}

TEST_F(TrustedPathTest, MissingFoldersAreMadePrivateOnlyWhenAsked) {
  MakeFolder("/home", kUser, kUser, 0755);
  EXPECT_FALSE(Opens(Path("/home/a/b")));
  EXPECT_FALSE(fs::exists(Path("/home/a")));
  EXPECT_TRUE(Opens(Path("/home/a/b/c"), true));
  for (const char* tail : {"/home/a", "/home/a/b", "/home/a/b/c"}) {
    struct stat st {};
    ASSERT_EQ(lstat(Path(tail).c_str(), &st), 0) << tail;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << tail;
    EXPECT_EQ(st.st_mode & 077, 0u) << tail;
  }
  // Nothing is made below a folder that fails the rule.
  MakeFolder("/open", kUser, kUser, 0777);
  EXPECT_FALSE(Opens(Path("/open/a"), true));
  EXPECT_FALSE(fs::exists(Path("/open/a")));
}

// What the rule looks at: mode, owner, group and access ACL.
struct Looks {
  struct stat info {};
  std::string acl;

  bool operator==(const Looks& other) const {
    return info.st_mode == other.info.st_mode && info.st_uid == other.info.st_uid && info.st_gid == other.info.st_gid &&
           acl == other.acl;
  }
};

Looks LooksOf(const std::string& path) {
  Looks looks;
  EXPECT_EQ(lstat(path.c_str(), &looks.info), 0) << path;
  char acl[4096];
  const ssize_t size = lgetxattr(path.c_str(), "system.posix_acl_access", acl, sizeof acl);
  if (size > 0) looks.acl.assign(acl, static_cast<std::size_t>(size));
  return looks;
}

// The folder "/f" of the case and a switch file in it of the same owner,
// group, ACL and mode (less execute): neither the walk below "/f" nor the
// file rule changes them, whether they pass or not.
struct UnchangedCase {
  const char* name;
  std::uint32_t owner;
  std::uint32_t group;
  mode_t mode;
  std::vector<AclGrant> grants;
  bool folder_passes;
  bool file_passes;
};

class NothingIsChangedTest : public TrustedPathTest, public ::testing::WithParamInterface<UnchangedCase> {};

TEST_P(NothingIsChangedTest, NoModeOwnerOrAclIsChanged) {
  const UnchangedCase& c = GetParam();
  const mode_t file_mode = c.mode & 0666;
  MakeFolder("/f", c.owner, c.group, c.mode);
  const std::string file = Path("/f/LogOptional.ini");
  testing_support::WriteWholeFile(file, "x");
  ASSERT_EQ(chown(file.c_str(), c.owner, c.group), 0);
  ASSERT_EQ(chmod(file.c_str(), file_mode), 0);
  if (!c.grants.empty()) {
    ASSERT_EQ(testing_support::SetAcl(Path("/f"), c.mode, c.grants), 0);
    ASSERT_EQ(testing_support::SetAcl(file, file_mode, c.grants), 0);
  }
  const Looks folder_before = LooksOf(Path("/f"));
  const Looks file_before = LooksOf(file);

  EXPECT_EQ(Opens(Path("/f/log"), true), c.folder_passes);
  const rtl::DescriptorHolder fd(open(file.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  ASSERT_EQ(fstat(fd.get(), &st), 0);
  EXPECT_EQ(base::IsTrustedFile(fd.get(), st), c.file_passes);

  EXPECT_TRUE(LooksOf(Path("/f")) == folder_before);
  EXPECT_TRUE(LooksOf(file) == file_before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NothingIsChangedTest,
    ::testing::Values(
        UnchangedCase{"Private", kUser, kOwnGroup, 0700, {}, true, true},
        UnchangedCase{"GroupWritableByThePrivateGroup", kUser, kOwnGroup, 0775, {}, true, true},
        UnchangedCase{"RootsReadableByAll", kRoot, kRoot, 0755, {}, true, true},
        UnchangedCase{"RootsSticky", kRoot, kRoot, 01777, {}, true, false},
        UnchangedCase{"AclGrantingOnlyRead",
                      kUser,
                      kOwnGroup,
                      0770,
                      {{kAclGroup, kSharedGroup, kAclRead | kAclExecute}},
                      true,
                      true},
        UnchangedCase{"GroupWritableByASharedGroup", kUser, kSharedGroup, 0775, {}, false, false},
        UnchangedCase{"AclGrantingWrite", kUser, kOwnGroup, 0770, {{kAclGroup, kSharedGroup, kAclAll}}, false, false}),
    testing_support::CaseName());

// The level's ACL is read even where the user may search the folder but
// not read it (through /proc); where it cannot be read at all the level
// fails. "/f" is root's, writable by the user's private group, and others
// may only search it; the user runs without that group.
struct UnreadableAclCase {
  const char* name;
  bool hide_proc;
  const char* refusal;
};

class UnreadableAclTest : public TrustedPathTest, public ::testing::WithParamInterface<UnreadableAclCase> {};

TEST_P(UnreadableAclTest, FailsOnlyWhenNoWayReadsIt) {
  const UnreadableAclCase& c = GetParam();
  if (const char* why = testing_support::CannotBecomeAnotherUser()) GTEST_SKIP() << why;
  ASSERT_EQ(chmod(dir_.path().c_str(), 0711), 0);
  MakeFolder("/f", kRoot, kOwnGroup, 0771);
  auto hide_proc = [] {
    return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("tmpfs", "/proc", "tmpfs", 0, nullptr) == 0;
  };
  const int status = testing_support::RunInChildAs(
      kUser, testing_support::kUnprivilegedId, [&] { return Refusal(Path("/f")) == c.refusal ? 0 : 1; },
      c.hide_proc ? std::function<bool()>(hide_proc) : std::function<bool()>());
  EXPECT_EQ(status, 0) << "1: another answer than \"" << c.refusal << "\", " << testing_support::kChildCannotPrepare
                       << ": cannot hide /proc";
}

INSTANTIATE_TEST_SUITE_P(Cases, UnreadableAclTest,
                         ::testing::Values(UnreadableAclCase{"ReadThroughProc", false, ""},
                                           UnreadableAclCase{"NoWayToReadIt", true, "/f: ACL unreadable"}),
                         testing_support::CaseName());

TEST_F(TrustedPathTest, AFileOnTheWayIsNoFolder) {
  testing_support::WriteWholeFile(Path("/file"), "x");
  EXPECT_EQ(Refusal(Path("/file/in"), true), "/file: not a folder");
}

// The file rule of the switch file.
struct FileCase {
  const char* name;
  std::uint32_t owner;
  std::uint32_t group;
  mode_t mode;
  std::vector<AclGrant> grants;
  bool passes;
};

class FileRuleTest : public TrustedPathTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(FileRuleTest, OnlyTheUserOrRootMayHaveWrittenIt) {
  const FileCase& c = GetParam();
  const std::string path = Path("/file");
  testing_support::WriteWholeFile(path, "x");
  ASSERT_EQ(chown(path.c_str(), c.owner, c.group), 0);
  ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
  if (!c.grants.empty()) {
    ASSERT_EQ(testing_support::SetAcl(path, c.mode, c.grants), 0);
  }
  const rtl::DescriptorHolder fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  ASSERT_EQ(fstat(fd.get(), &st), 0);
  EXPECT_EQ(base::IsTrustedFile(fd.get(), st), c.passes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileRuleTest,
    ::testing::Values(
        FileCase{"TheUsers", kUser, kOwnGroup, 0600, {}, true},
        FileCase{"RootsReadableByAll", kRoot, kRoot, 0644, {}, true},
        FileCase{"AnotherUsers", kOther, kOther, 0644, {}, false},
        FileCase{"WritableByAll", kUser, kOwnGroup, 0666, {}, false},
        FileCase{"GroupWritableByThePrivateGroup", kUser, kOwnGroup, 0664, {}, true},
        FileCase{"GroupWritableByASharedGroup", kUser, kSharedGroup, 0664, {}, false},
        FileCase{"WritableThroughAnAclByASharedGroup", kUser, kOwnGroup, 0660, {{kAclGroup, kSharedGroup, 6}}, false},
        FileCase{"WritableThroughAnAclByAnotherUser", kUser, kOwnGroup, 0600, {{kAclUser, kOther, 6}}, false},
        FileCase{
            "ReadableThroughAnAclByASharedGroup", kUser, kOwnGroup, 0660, {{kAclGroup, kSharedGroup, kAclRead}}, true}),
    testing_support::CaseName());

TEST_F(TrustedPathTest, TheDayFileRuleWantsTheUsersOwnFileWithOneLink) {
  const std::string path = Path("/day.log");
  testing_support::WriteWholeFile(path, "");
  struct stat st {};
  auto passes = [&] { return stat(path.c_str(), &st) == 0 && base::IsOwnSingleLinkFile(st); };
  ASSERT_EQ(chown(path.c_str(), kRoot, kRoot), 0);
  EXPECT_FALSE(passes()) << "root's file";
  ASSERT_EQ(chown(path.c_str(), kOther, kOther), 0);
  EXPECT_FALSE(passes()) << "another user's file";
  ASSERT_EQ(chown(path.c_str(), kUser, kUser), 0);
  EXPECT_TRUE(passes());
  ASSERT_EQ(link(path.c_str(), Path("/second-name").c_str()), 0);
  EXPECT_FALSE(passes()) << "two links";
}

// As the user itself, not root: the folders made on the way are the user's
// and pass; a folder of another user on the way does not.
TEST(TrustedPathAsAUser, MakesAndOpensTheUsersOwnFolders) {
  if (const char* why = testing_support::CannotBecomeAnotherUser()) GTEST_SKIP() << why;
  if (const char* why = testing_support::CannotHandFilesToOthers()) GTEST_SKIP() << why;
  testing_support::ScopedTempDir dir;
  const std::string home = dir.File("home");
  const std::string planted = dir.File("planted");
  ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
  ASSERT_EQ(chown(home.c_str(), kUser, kUser), 0);
  ASSERT_EQ(mkdir(planted.c_str(), 0755), 0);
  ASSERT_EQ(chown(planted.c_str(), kOther, kOther), 0);
  // The test folder itself is root's 0700: the user may search it.
  ASSERT_EQ(chmod(dir.path().c_str(), 0711), 0);
  const int status = testing_support::RunInChildAs(kUser, kUser, [&] {
    int found = 0;
    try {
      const rtl::DescriptorHolder fd(base::OpenTrustedFolder(home + "/.dovra/protection/log", true));
      struct stat st {};
      if (fstat(fd.get(), &st) != 0 || st.st_uid != kUser || (st.st_mode & 077) != 0) found |= 1;
    } catch (...) {
      found |= 2;
    }
    try {
      close(base::OpenTrustedFolder(planted + "/log", true));
      found |= 4;
    } catch (const rtl::EFOpenError&) {
    }
    return found;
  });
  EXPECT_EQ(status, 0) << "1: wrong owner or mode, 2: refused, 4: another user's folder accepted, "
                       << testing_support::kChildCannotDropPrivileges << ": cannot become the user";
  EXPECT_FALSE(fs::exists(planted + "/log"));
}

}  // namespace
