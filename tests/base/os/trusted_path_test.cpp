// The trust rule over the folders of a path: owners, modes, groups, links,
// "..", relative paths, and the folders made on the way. The library sees
// the user 61001 (a faked effective user id; the test runs as root and
// hands folders to that user and to 61002, another user).
#include "base/os/trusted_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "rtl/descriptor_holder.h"
#include "rtl/exceptions.h"
#include "tests/support/case_name.h"
#include "tests/support/fake_system_env.h"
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

bool IsRoot() { return geteuid() == 0; }

bool SameFile(int fd, const std::string& path) {
  struct stat open_one {};
  struct stat named {};
  return fstat(fd, &open_one) == 0 && stat(path.c_str(), &named) == 0 && open_one.st_dev == named.st_dev &&
         open_one.st_ino == named.st_ino;
}

class TrustedPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!IsRoot()) GTEST_SKIP() << "needs root to hand folders to other users";
    env_.SetEffectiveUserId(kUser);
    env_.SetUser(rtl::UserRecord{"u", dir_.path(), kUser, kOwnGroup});
    env_.SetGroup(rtl::GroupRecord{"u", kOwnGroup, {}});
    env_.SetPrimaryGroupUsers(kOwnGroup, std::vector<std::uint32_t>{kUser});
    env_.SetGroup(rtl::GroupRecord{"staff", kSharedGroup, {"u", "other"}});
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
  bool Opens(const std::string& path, bool create = false) const {
    try {
      const rtl::DescriptorHolder fd(base::OpenTrustedFolder(path, create));
      EXPECT_TRUE(SameFile(fd.get(), path)) << path;
      return true;
    } catch (const rtl::EFOpenError&) {
      return false;
    }
  }

  testing_support::FakeSystemEnv env_;
  rtl::ScopedEnvForTesting scope_{&env_};
  testing_support::ScopedTempDir dir_;
};

// The folder "/f" of the case, with a private folder "/f/in" of the user
// below it: the path is refused whenever "/f" fails the rule.
struct FolderCase {
  const char* name;
  std::uint32_t owner;
  std::uint32_t group;
  mode_t mode;
  bool passes;
};

class FolderRuleTest : public TrustedPathTest, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(FolderRuleTest, EveryLevelIsChecked) {
  const FolderCase& c = GetParam();
  MakeFolder("/f", c.owner, c.group, c.mode);
  MakeFolder("/f/in", kUser, kUser, 0700);
  EXPECT_EQ(Opens(Path("/f/in")), c.passes);
  EXPECT_EQ(Opens(Path("/f")), c.passes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FolderRuleTest,
    ::testing::Values(FolderCase{"Private", kUser, kOwnGroup, 0700, true},
                      FolderCase{"ReadableByAll", kUser, kOwnGroup, 0755, true},
                      FolderCase{"GroupWritableByThePrivateGroup", kUser, kOwnGroup, 0775, true},
                      FolderCase{"GroupWritableBySetgidPrivateGroup", kUser, kOwnGroup, 02770, true},
                      FolderCase{"GroupWritableByASharedGroup", kUser, kSharedGroup, 0775, false},
                      FolderCase{"SetgidSharedGroup", kUser, kSharedGroup, 02770, false},
                      FolderCase{"StickyGroupWritableByASharedGroup", kUser, kSharedGroup, 01775, true},
                      FolderCase{"WritableByAll", kUser, kOwnGroup, 0777, false},
                      FolderCase{"WritableByAllSticky", kRoot, kRoot, 01777, true},
                      FolderCase{"AnotherUsersStickyFolder", kOther, kOther, 01777, false},
                      FolderCase{"AnotherUsersPrivateFolder", kOther, kOther, 0755, false},
                      FolderCase{"RootsFolder", kRoot, kRoot, 0755, true},
                      FolderCase{"RootsFolderGroupWritableByASharedGroup", kRoot, kSharedGroup, 0775, false}),
    testing_support::CaseName());

// The user's own group is private only when nobody else is in it.
struct GroupCase {
  const char* name;
  std::vector<std::string> members;
  std::optional<std::vector<std::uint32_t>> primary_users;
  bool passes;
};

class PrivateGroupTest : public TrustedPathTest, public ::testing::WithParamInterface<GroupCase> {};

TEST_P(PrivateGroupTest, DecidesAGroupWritableFolder) {
  const GroupCase& c = GetParam();
  env_.SetGroup(rtl::GroupRecord{"u", kOwnGroup, c.members});
  env_.SetPrimaryGroupUsers(kOwnGroup, c.primary_users);
  MakeFolder("/f", kUser, kOwnGroup, 0770);
  EXPECT_EQ(Opens(Path("/f")), c.passes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrivateGroupTest,
    ::testing::Values(GroupCase{"NoMembers", {}, std::vector<std::uint32_t>{kUser}, true},
                      GroupCase{"TheUserListed", {"u"}, std::vector<std::uint32_t>{kUser}, true},
                      GroupCase{"AnotherMember", {"u", "other"}, std::vector<std::uint32_t>{kUser}, false},
                      GroupCase{"AnotherAccountsPrimaryGroup", {}, std::vector<std::uint32_t>{kUser, kOther}, false},
                      GroupCase{"AccountsCannotBeRead", {}, std::nullopt, false}),
    testing_support::CaseName());

TEST_F(TrustedPathTest, AGroupMissingFromTheDatabaseIsNoPrivateGroup) {
  env_.SetUser(rtl::UserRecord{"u", dir_.path(), kUser, 61009});
  MakeFolder("/f", kUser, 61009, 0770);
  EXPECT_FALSE(Opens(Path("/f")));
}

// "/l" a link to "/t" (a private folder of the user) unless a case says
// otherwise.
struct LinkCase {
  const char* name;
  std::uint32_t link_owner;
  mode_t target_mode;
  bool relative;
  bool passes;
};

class LinkRuleTest : public TrustedPathTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(LinkRuleTest, IsFollowedByHandOnlyWhenTheUserOrRootMadeIt) {
  const LinkCase& c = GetParam();
  MakeFolder("/t", kUser, kUser, c.target_mode);
  MakeFolder("/t/in", kUser, kUser, 0700);
  MakeLink(c.relative ? "t" : Path("/t"), "/l", c.link_owner);
  EXPECT_EQ(Opens(Path("/l/in")), c.passes);
}

INSTANTIATE_TEST_SUITE_P(Cases, LinkRuleTest,
                         ::testing::Values(LinkCase{"TheUsersLink", kUser, 0700, false, true},
                                           LinkCase{"RootsLink", kRoot, 0700, false, true},
                                           LinkCase{"RelativeLink", kUser, 0700, true, true},
                                           LinkCase{"AnotherUsersLink", kOther, 0700, false, false},
                                           LinkCase{"TheUsersLinkToAFolderAllCanWrite", kUser, 0777, false, false}),
                         testing_support::CaseName());

TEST_F(TrustedPathTest, ALinkLoopIsRefused) {
  MakeLink(Path("/b"), "/a", kUser);
  MakeLink(Path("/a"), "/b", kUser);
  try {
    close(base::OpenTrustedFolder(Path("/a/x"), true));
    ADD_FAILURE() << "no error";
  } catch (const rtl::EFOpenError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Unsafe log folder ", 0), 0u) << e.what();
  }
}

TEST_F(TrustedPathTest, FortyLinksAreFollowedAndOneMoreIsNot) {
  MakeFolder("/t", kUser, kUser, 0700);
  std::string target = Path("/t");
  for (int i = 0; i < base::kMaxTrustedLinks; ++i) {
    const std::string name = "/l" + std::to_string(i);
    MakeLink(target, name, kUser);
    target = Path(name);
  }
  EXPECT_TRUE(Opens(target));
  MakeLink(target, "/one-more", kUser);
  EXPECT_FALSE(Opens(Path("/one-more")));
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

TEST_F(TrustedPathTest, NoModeOrOwnerIsChanged) {
  MakeFolder("/shared", kUser, kSharedGroup, 0775);
  EXPECT_FALSE(Opens(Path("/shared/log"), true));
  struct stat st {};
  ASSERT_EQ(lstat(Path("/shared").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0775u);
  EXPECT_EQ(st.st_uid, kUser);
}

TEST_F(TrustedPathTest, AFileOnTheWayIsNoFolder) {
  testing_support::WriteWholeFile(Path("/file"), "x");
  EXPECT_FALSE(Opens(Path("/file/in"), true));
}

// The file rule of the switch file.
struct FileCase {
  const char* name;
  std::uint32_t owner;
  std::uint32_t group;
  mode_t mode;
  bool passes;
};

class FileRuleTest : public TrustedPathTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(FileRuleTest, OnlyTheUserOrRootMayHaveWrittenIt) {
  const FileCase& c = GetParam();
  const std::string path = Path("/file");
  testing_support::WriteWholeFile(path, "x");
  ASSERT_EQ(chown(path.c_str(), c.owner, c.group), 0);
  ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
  const rtl::DescriptorHolder fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  ASSERT_EQ(fstat(fd.get(), &st), 0);
  EXPECT_EQ(base::IsTrustedFile(fd.get(), st), c.passes);
}

INSTANTIATE_TEST_SUITE_P(Cases, FileRuleTest,
                         ::testing::Values(FileCase{"TheUsers", kUser, kOwnGroup, 0600, true},
                                           FileCase{"RootsReadableByAll", kRoot, kRoot, 0644, true},
                                           FileCase{"AnotherUsers", kOther, kOther, 0644, false},
                                           FileCase{"WritableByAll", kUser, kOwnGroup, 0666, false},
                                           FileCase{"GroupWritableByThePrivateGroup", kUser, kOwnGroup, 0664, true},
                                           FileCase{"GroupWritableByASharedGroup", kUser, kSharedGroup, 0664, false}),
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
  if (!IsRoot()) GTEST_SKIP() << "needs root to become another user";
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
