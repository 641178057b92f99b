/*
 * Checks how the Linux folder lookups build paths from the environment and the user database,
 * which folders they create, and with what modes. Each test runs against a fake system environment
 * held in env_, so HOME, TEMP, TMP, TMPDIR, XDG_CONFIG_HOME and the user records come from the
 * fixture and not from the real process. A table covers the path each kind answers. The fixed
 * tests cover fallbacks when the home cannot be written to, a sticky folder where another user
 * already made .dovra, and the shared last-resort folder, where planted links, world-writable
 * folders or other owners must make every lookup answer empty.
 */
#include "base/os/folders_linux.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/os/folders.h"
#include "base/registry/interface_registry.h"
#include "tests/support/case_name.h"
#include "tests/support/fake_system_env.h"
#include "tests/support/skip_reasons.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// The lookups append this to the home. With HOME at {tmp}/home/u, kind 81 answers
// {tmp}/home/u/.dovra/protection, and the log folder is that path plus /log/.
constexpr char kSuffix[] = ".dovra/protection";
// A uid other than the test's. It is given to chown and lchown so that a file belongs to someone
// else, which needs root, so every test that uses it first checks CannotHandFilesToOthers.
constexpr uid_t kOtherUser = 61001;

// Stem of the running executable, read through /proc/self/exe. The config-folder answers end in
// it, for example {tmp}/home/u/.config/<stem>/.
std::string ProgramName() { return fs::read_symlink("/proc/self/exe").stem().string(); }

// "{tmp}" stands for the test's own folder, "{prog}" for the program's name.
std::string Expand(std::string text, const std::string& tmp) {
  // Each key is replaced everywhere it occurs, because the search starts again from the beginning
  // after every replace. So "{tmp}/a/{tmp}" gets the temp path in both places.
  for (const auto& [key, value] : std::map<std::string, std::string>{{"{tmp}", tmp}, {"{prog}", ProgramName()}}) {
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key))
      text.replace(at, key.size(), value);
  }
  return text;
}

// Uses lstat, so a symlink to a directory does not count as a directory, and a path that does not
// exist answers false.
bool IsDirectory(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Answers the permission bits together with setuid, setgid and sticky, or 0 when lstat fails.
// Callers mask with 077 to check group and other access, or compare the whole value with 0700.
mode_t ModeOf(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// env_ is declared before scope_, so the fake environment exists when scope_ installs it and is
// destroyed after it. dir_ is the per-test folder that {tmp} expands to.
class FoldersTest : public ::testing::Test {
 protected:
  // GetSpecialFolder needs the registry (it throws ENoInterfaceForClass once the registry is
  // finished), so the registry starts before the Linux folder service and finishes after it. The
  // suffix is set once the service is running.
  void SetUp() override {
    base::InterfaceRegistryStart();
    base::FoldersLinuxStart();
    base::SetFolderSuffix(kSuffix);
  }
  void TearDown() override {
    base::FoldersLinuxFinish();
    base::InterfaceRegistryFinish();
  }

  std::string Tmp(const std::string& tail) const { return dir_.path() + tail; }
  // The out-parameter starts empty, so the result is "" both when the lookup clears it and when it
  // leaves it untouched.
  std::string GetFolder(std::int32_t kind, bool create) {
    std::string path;
    base::GetSpecialFolder(path, kind, create);
    return path;
  }
  // A regular file: nothing can be created below it (ENOTDIR, even as root).
  std::string BlockedPath(const std::string& tail) {
    // The same file is written again on each call, so one test can put both HOME and the user
    // record's home beneath it.
    testing_support::WriteWholeFile(Tmp("/blocker"), "x");
    return Tmp("/blocker") + tail;
  }

  testing_support::FakeSystemEnv env_;
  rtl::ScopedEnvForTesting scope_{&env_};
  testing_support::ScopedTempDir dir_;
};

// One row of the table: variables to set (with {tmp} and {prog} expanded), the kind and create
// flag passed to GetSpecialFolder, the expected answer, and the paths checked afterwards.
struct FolderCase {
  const char* name;
  std::vector<std::pair<const char*, const char*>> variables;
  std::int32_t kind;
  bool create;
  const char* expected;
  std::vector<const char*> existing;  // folders that exist afterwards
  std::vector<const char*> missing;   // folders that still do not exist
};

class FolderTableTest : public FoldersTest, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(FolderTableTest, AnswersThePathAndCreatesOnlyWhatItShould) {
  const FolderCase& c = GetParam();
  // Rows that create folders are skipped where a log cannot be made. Rows with create=false still
  // run, because they only read the environment.
  if (const char* why = testing_support::CannotMakeALogHere(); why != nullptr && c.create) GTEST_SKIP() << why;
  // Only the listed variables are set, the rest keep the fake environment's defaults. TempDefault
  // sets none and gets /tmp/.
  for (const auto& [name, value] : c.variables) env_.SetVariable(name, Expand(value, dir_.path()));
  EXPECT_EQ(GetFolder(c.kind, c.create), Expand(c.expected, dir_.path()));
  // Existing folders must be real directories and not links, because IsDirectory uses lstat.
  for (const char* path : c.existing) EXPECT_TRUE(IsDirectory(Expand(path, dir_.path()))) << path;
  for (const char* path : c.missing) EXPECT_FALSE(fs::exists(Expand(path, dir_.path()))) << path;
}

// Kind 81 answers HOME plus the suffix with no trailing slash. A slash at the end of HOME is not
// doubled, and an empty HOME uses TMPDIR or else /tmp. Kind 80 answers the first non-empty of
// TEMP, TMP and TMPDIR with a single trailing slash, or /tmp/. Every other kind tried answers
// XDG_CONFIG_HOME, or else HOME/.config, plus the program name and a slash, and creates nothing
// even with create=true.
INSTANTIATE_TEST_SUITE_P(
    Cases, FolderTableTest,
    ::testing::Values(
        FolderCase{"UserDataWithoutCreate",
                   {{"HOME", "{tmp}/home/u"}},
                   81,
                   false,
                   "{tmp}/home/u/.dovra/protection",
                   {},
                   {"{tmp}/home"}},
        FolderCase{"UserDataCreated",
                   {{"HOME", "{tmp}/home/u"}},
                   81,
                   true,
                   "{tmp}/home/u/.dovra/protection",
                   {"{tmp}/home/u/.dovra/protection"},
                   {}},
        FolderCase{
            "HomeEndingInSlash", {{"HOME", "{tmp}/home/u/"}}, 81, false, "{tmp}/home/u/.dovra/protection", {}, {}},
        FolderCase{"EmptyHomeUsesTheSharedTemp", {{"HOME", ""}}, 81, false, "/tmp/.dovra/protection", {}, {}},
        FolderCase{"EmptyHomeUsesTheTempFolder",
                   {{"HOME", ""}, {"TMPDIR", "{tmp}"}},
                   81,
                   true,
                   "{tmp}/.dovra/protection",
                   {"{tmp}/.dovra/protection"},
                   {}},
        FolderCase{"TempFromTmpdirOnly", {{"TMPDIR", "/var/tmp"}}, 80, true, "/var/tmp/", {}, {}},
        FolderCase{"TempPrefersTemp", {{"TEMP", "/a"}, {"TMP", "/b"}, {"TMPDIR", "/c"}}, 80, false, "/a/", {}, {}},
        FolderCase{"TempSkipsEmptyValues", {{"TEMP", ""}, {"TMP", "/b/"}}, 80, false, "/b/", {}, {}},
        FolderCase{"TempDefault", {}, 80, false, "/tmp/", {}, {}},
        FolderCase{
            "CommonDesktop", {{"HOME", "{tmp}/home/u"}}, 25, true, "{tmp}/home/u/.config/{prog}/", {}, {"{tmp}/home"}},
        FolderCase{
            "LocalAppData", {{"HOME", "{tmp}/home/u"}}, 28, true, "{tmp}/home/u/.config/{prog}/", {}, {"{tmp}/home"}},
        FolderCase{
            "CommonAppData", {{"HOME", "{tmp}/home/u"}}, 35, true, "{tmp}/home/u/.config/{prog}/", {}, {"{tmp}/home"}},
        FolderCase{"System", {{"HOME", "{tmp}/home/u"}}, 37, true, "{tmp}/home/u/.config/{prog}/", {}, {"{tmp}/home"}},
        FolderCase{
            "ProgramFiles", {{"HOME", "{tmp}/home/u"}}, 38, true, "{tmp}/home/u/.config/{prog}/", {}, {"{tmp}/home"}},
        FolderCase{
            "AnyOtherKind", {{"HOME", "{tmp}/home/u"}}, 7, true, "{tmp}/home/u/.config/{prog}/", {}, {"{tmp}/home"}},
        FolderCase{"XdgConfigHome",
                   {{"HOME", "{tmp}/home/u"}, {"XDG_CONFIG_HOME", "{tmp}/xdg"}},
                   35,
                   true,
                   "{tmp}/xdg/{prog}/",
                   {},
                   {"{tmp}/xdg"}}),
    testing_support::CaseName());

// The log folder and each folder above it, from the home down, is created with no group or other
// bits. Masking with 077 leaves the owner bits out of the check.
TEST_F(FoldersTest, LogFolderIsCreatedPrivate) {
  if (const char* why = testing_support::CannotMakeALogHere()) GTEST_SKIP() << why;
  env_.SetVariable("HOME", Tmp("/home/u"));
  std::string path;
  base::GetLogFolder(path);
  EXPECT_EQ(path, Tmp("/home/u/.dovra/protection/log/"));
  for (const char* folder : {"/home/u/.dovra", "/home/u/.dovra/protection", "/home/u/.dovra/protection/log"}) {
    EXPECT_TRUE(IsDirectory(Tmp(folder))) << folder;
    EXPECT_EQ(ModeOf(Tmp(folder)) & 077, 0u) << folder;
  }
}

// HOME lies below a regular file, so nothing can be made there. With create=true the lookup takes
// the home from the user record instead and creates the folder there.
TEST_F(FoldersTest, UnwritableHomeFallsBackToTheUserDatabaseHome) {
  if (const char* why = testing_support::CannotMakeALogHere()) GTEST_SKIP() << why;
  env_.SetVariable("HOME", BlockedPath("/home"));
  env_.SetUser(rtl::UserRecord{"u", Tmp("/db/u"), 1000});
  EXPECT_EQ(GetFolder(81, true), Tmp("/db/u/.dovra/protection"));
  EXPECT_TRUE(IsDirectory(Tmp("/db/u/.dovra/protection")));
}

// A .dovra link owned by the test's user is followed. The answer keeps the link's path, while the
// folders are actually made in the link's target.
TEST_F(FoldersTest, DotFolderLinkedToAFolderOfTheUserIsUsed) {
  if (const char* why = testing_support::CannotMakeALogHere()) GTEST_SKIP() << why;
  fs::create_directories(Tmp("/home/u"));
  fs::create_directories(Tmp("/real"));
  fs::create_directory_symlink(Tmp("/real"), Tmp("/home/u/.dovra"));
  env_.SetVariable("HOME", Tmp("/home/u"));
  std::string log;
  base::GetLogFolder(log);
  EXPECT_EQ(log, Tmp("/home/u/.dovra/protection/log/"));
  EXPECT_TRUE(IsDirectory(Tmp("/real/protection/log")));
}

// /sticky is world-writable with the sticky bit set, and its .dovra belongs to kOtherUser, so the
// lookups move to the user record's home. Both the special folder and the log follow that move,
// and nothing new appears below the other user's .dovra.
TEST_F(FoldersTest, HomeInAStickyFolderWhereAnotherUserCameFirstFallsBack) {
  if (const char* why = testing_support::CannotHandFilesToOthers()) GTEST_SKIP() << why;
  fs::create_directories(Tmp("/sticky/.dovra/protection"));
  ASSERT_EQ(chmod(Tmp("/sticky").c_str(), 01777), 0);
  ASSERT_EQ(chown(Tmp("/sticky/.dovra").c_str(), kOtherUser, kOtherUser), 0);
  env_.SetVariable("HOME", Tmp("/sticky"));
  env_.SetUser(rtl::UserRecord{"u", Tmp("/db/u"), 1000});
  EXPECT_EQ(GetFolder(81, true), Tmp("/db/u/.dovra/protection"));
  std::string log;
  base::GetLogFolder(log);
  EXPECT_EQ(log, Tmp("/db/u/.dovra/protection/log/"));
  EXPECT_FALSE(fs::exists(Tmp("/sticky/.dovra/protection/log")));
}

// Without create there is no fallback. The HOME answer comes back even though it lies below a
// file, and the user-database home is never made.
TEST_F(FoldersTest, UnwritableHomeWithoutCreateAnswersTheHomeAsIs) {
  env_.SetVariable("HOME", BlockedPath("/home"));
  env_.SetUser(rtl::UserRecord{"u", Tmp("/db/u"), 1000});
  EXPECT_EQ(GetFolder(81, false), Tmp("/blocker/home/.dovra/protection"));
  EXPECT_FALSE(fs::exists(Tmp("/db")));
}

// The second HOME is not seen: HomeDirectory keeps the first value it read, with a trailing slash
// added.
TEST_F(FoldersTest, HomeIsReadOncePerProcess) {
  env_.SetVariable("HOME", Tmp("/first"));
  EXPECT_EQ(base::HomeDirectory(), Tmp("/first/"));
  env_.SetVariable("HOME", Tmp("/second"));
  EXPECT_EQ(base::HomeDirectory(), Tmp("/first/"));
}

// Finishing the registry ahead of TearDown leaves GetSpecialFolder without the service it looks
// up.
TEST_F(FoldersTest, SpecialFolderNeedsTheRegisteredService) {
  base::InterfaceRegistryFinish();
  std::string path;
  EXPECT_THROW(base::GetSpecialFolder(path, 81, false), base::ENoInterfaceForClass);
}

// These two take the home from the user record, not from HOME, and both create their folders. The
// dot folder has no trailing slash; the setup folder is the dot folder's name plus Setup and a
// slash.
TEST_F(FoldersTest, UserDotAndSetupFoldersComeFromTheUserDatabase) {
  env_.SetVariable("HOME", Tmp("/elsewhere"));
  env_.SetUser(rtl::UserRecord{"u", Tmp("/home/u"), 1000});
  std::string dot;
  base::GetUserDotFolder(dot);
  EXPECT_EQ(dot, Tmp("/home/u/.dovra"));
  std::string setup;
  base::GetSetupFolder(setup);
  EXPECT_EQ(setup, Tmp("/home/u/.dovraSetup/"));
  EXPECT_TRUE(IsDirectory(Tmp("/home/u/.dovra")));
  EXPECT_TRUE(IsDirectory(Tmp("/home/u/.dovraSetup")));
  EXPECT_FALSE(fs::exists(Tmp("/elsewhere")));
}

// A process whose effective user is not its real one: the homes are the
// effective user's, whose folders the library makes (the test's own user;
// the real one is another).
TEST_F(FoldersTest, TheUserDatabasesHomeIsTheEffectiveUsers) {
  // HOME is blocked and there is no default user, so the home must come from the added records.
  // The effective uid is this process's own geteuid(), so the folders are made by the test's user,
  // and the real user's home is never created.
  if (const char* why = testing_support::CannotMakeALogHere()) GTEST_SKIP() << why;
  constexpr std::uint32_t kRealUser = 61005;
  const auto effective_user = static_cast<std::uint32_t>(geteuid());
  env_.SetVariable("HOME", BlockedPath("/home"));
  env_.SetUser(std::nullopt);
  env_.AddUser(rtl::UserRecord{"real", Tmp("/real"), kRealUser, kRealUser});
  env_.AddUser(rtl::UserRecord{"effective", Tmp("/effective"), effective_user, effective_user});
  env_.SetRealUserId(kRealUser);
  EXPECT_EQ(GetFolder(81, true), Tmp("/effective/.dovra/protection"));
  std::string dot;
  base::GetUserDotFolder(dot);
  EXPECT_EQ(dot, Tmp("/effective/.dovra"));
  EXPECT_FALSE(fs::exists(Tmp("/real")));
}

// With no user record, the dot folder falls back to HOME.
TEST_F(FoldersTest, UserDotFolderWithoutAUserRecordUsesTheHome) {
  env_.SetVariable("HOME", Tmp("/home/u"));
  env_.SetUser(std::nullopt);
  std::string dot;
  base::GetUserDotFolder(dot);
  EXPECT_EQ(dot, Tmp("/home/u/.dovra"));
}

// Only XDG_CONFIG_HOME is set, and its trailing slash is not doubled: {tmp}/xdg/ plus the program
// name plus /data, created on disk.
TEST_F(FoldersTest, CommonDataSubfolderIsCreatedInTheConfigurationFolder) {
  env_.SetVariable("XDG_CONFIG_HOME", Tmp("/xdg/"));
  std::string path;
  base::GetCommonDataSubfolder(path, "data");
  EXPECT_EQ(path, Tmp("/xdg/") + ProgramName() + "/data");
  EXPECT_TRUE(IsDirectory(path));
}

// The last resort "/tmp/" + suffix lives in a folder every local user can
// write: these tests use a suffix of their own there and remove it.
class SharedFallbackTest : public FoldersTest {
 protected:
  // top_ is filled before any skip, because TearDown still runs after a skip in SetUp and removes
  // Shared(""). HOME and the user record both point below the blocker file, so the shared root is
  // the only place left.
  void SetUp() override {
    FoldersTest::SetUp();
    top_ = "quenxa-fallback-" + std::to_string(getpid());
    std::error_code ignored;
    fs::remove_all(Shared(""), ignored);  // left by an ended test process that had this id
    base::SetFolderSuffix(top_ + "/protection");
    env_.SetVariable("HOME", BlockedPath("/home"));
    // The blocker is written a second time here, which leaves it the same file.
    env_.SetUser(rtl::UserRecord{"u", BlockedPath("/db"), 1000});
    if (const char* why = testing_support::CannotMakeALogHere()) GTEST_SKIP() << why;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(Shared(""), ignored);
    FoldersTest::TearDown();
  }
  // kSharedTempRoot, then top_, then tail. Shared("") is the folder this test owns under the
  // shared root.
  std::string Shared(const std::string& tail) const { return base::kSharedTempRoot + top_ + tail; }

  std::string top_;
};

// The top folder and the protection folder below it are both made with a mode of exactly 0700, and
// the log folder goes below them.
TEST_F(SharedFallbackTest, CreatesAPrivateFolderWhenNothingElseCanBeMade) {
  EXPECT_EQ(GetFolder(81, true), Shared("/protection"));
  EXPECT_EQ(ModeOf(Shared("")), 0700u);
  EXPECT_EQ(ModeOf(Shared("/protection")), 0700u);
  std::string log;
  base::GetLogFolder(log);
  EXPECT_EQ(log, Shared("/protection/log/"));
}

// Without a user record, the shared root is reached as soon as HOME fails.
TEST_F(SharedFallbackTest, WithoutAUserRecordGoesStraightToTheSharedFolder) {
  env_.SetUser(std::nullopt);
  EXPECT_EQ(GetFolder(81, true), Shared("/protection"));
}

// Each case first lets the lookup create the private folders, then plants something at
// protection/log. The log lookup must overwrite "stale" with "" and write nothing into the
// elsewhere folder.
TEST_F(SharedFallbackTest, ALogFolderThatIsNoPrivateFolderIsRefusedAndTheLogStaysOff) {
  const struct {
    const char* name;
    bool needs_root;
    void (*plant)(const std::string& protection, const std::string& elsewhere);
  } cases[] = {
      // The user's own link to the user's own folder would be followed.
      {"another user's symlink", true,
       [](const std::string& p, const std::string& e) {
         fs::create_directory_symlink(e, p + "/log");
         // lchown changes the owner of the link itself, not of its target.
         ASSERT_EQ(lchown((p + "/log").c_str(), kOtherUser, kOtherUser), 0);
       }},
      {"world writable", false,
       [](const std::string& p, const std::string&) {
         fs::create_directory(p + "/log");
         // The chmod comes after the create because the umask would strip the other-write bit from
         // the folder as it is created.
         chmod((p + "/log").c_str(), 0777);
       }},
      {"file", false, [](const std::string& p, const std::string&) { std::ofstream(p + "/log") << "x"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && testing_support::CannotHandFilesToOthers()) continue;  // cannot give a link away
    std::error_code ignored;
    // Every case starts with no shared folder and an empty elsewhere folder, so an earlier case
    // leaves nothing for the next one.
    fs::remove_all(Shared(""), ignored);
    fs::remove_all(Tmp("/elsewhere"), ignored);
    fs::create_directories(Tmp("/elsewhere"));
    ASSERT_EQ(GetFolder(81, true), Shared("/protection"));
    c.plant(Shared("/protection"), Tmp("/elsewhere"));
    std::string log = "stale";
    base::GetLogFolder(log);
    EXPECT_EQ(log, "");
    EXPECT_TRUE(fs::is_empty(Tmp("/elsewhere")));
  }
}

// Something planted at the shared top folder before the first lookup, and whether planting it
// needs root to hand files to kOtherUser.
struct HostileCase {
  const char* name;
  bool needs_root;
  void (*plant)(const std::string& top, const std::string& elsewhere);
};

class HostileFallbackTest : public SharedFallbackTest, public ::testing::WithParamInterface<HostileCase> {};

// The plant comes before any lookup, so the lookup finds the top already in place. Both the
// special folder and the log must answer empty, and elsewhere must stay empty.
TEST_P(HostileFallbackTest, PreparedFolderIsRefusedAndTheLogStaysOff) {
  if (GetParam().needs_root) {
    if (const char* why = testing_support::CannotHandFilesToOthers()) GTEST_SKIP() << why;
  }
  fs::create_directories(Tmp("/elsewhere"));
  GetParam().plant(Shared(""), Tmp("/elsewhere"));
  EXPECT_EQ(GetFolder(81, true), "");
  std::string log;
  base::GetLogFolder(log);
  EXPECT_EQ(log, "");
  EXPECT_TRUE(fs::is_empty(Tmp("/elsewhere")));
}

// Four plants: a link owned by another user at the top; a private top with such a link as
// protection; a world-writable top; and a private top owned by another user.
INSTANTIATE_TEST_SUITE_P(Plants, HostileFallbackTest,
                         ::testing::Values(HostileCase{"SymlinkAtTheTop", true,
                                                       [](const std::string& top, const std::string& elsewhere) {
                                                         fs::create_directory_symlink(elsewhere, top);
                                                         ASSERT_EQ(lchown(top.c_str(), kOtherUser, kOtherUser), 0);
                                                       }},
                                           HostileCase{"SymlinkBelow", true,
                                                       [](const std::string& top, const std::string& elsewhere) {
                                                         fs::create_directory(top);
                                                         // The top is 0700, like the one the lookup makes
                                                         // itself, so the link below is the only thing that
                                                         // differs.
                                                         chmod(top.c_str(), 0700);
                                                         const std::string link = top + "/protection";
                                                         fs::create_directory_symlink(elsewhere, link);
                                                         ASSERT_EQ(lchown(link.c_str(), kOtherUser, kOtherUser), 0);
                                                       }},
                                           HostileCase{"WorldWritable", false,
                                                       [](const std::string& top, const std::string&) {
                                                         fs::create_directory(top);
                                                         // The chmod follows the create so that the umask
                                                         // does not remove the world-write bit.
                                                         chmod(top.c_str(), 0777);
                                                       }},
                                           HostileCase{"OwnedByAnotherUser", true,
                                                       [](const std::string& top, const std::string&) {
                                                         fs::create_directories(top + "/protection");
                                                         chmod(top.c_str(), 0700);
                                                         ASSERT_EQ(chown(top.c_str(), kOtherUser, kOtherUser), 0);
                                                       }}),
                         testing_support::CaseName());

}  // namespace
