// The system-log line that names a refused log folder: its text for each
// rule, once per level per process, only where a switch file shows that
// someone set the log up, and never per log line. The library sees the
// user 61001 (a faked effective user id; the test runs as root and hands
// folders to other users and groups).
#include "base/os/folder_refusals.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/log/log_front.h"
#include "base/os/folders.h"
#include "base/os/folders_linux.h"
#include "base/os/trusted_path.h"
#include "base/registry/interface_registry.h"
#include "tests/support/case_name.h"
#include "tests/support/fake_system_env.h"
#include "tests/support/log_sandbox.h"
#include "tests/support/posix_acl.h"
#include "tests/support/skip_reasons.h"
#include "tests/support/temp_folder.h"
#include "tests/support/unprivileged_child.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kUser = 61001;
constexpr std::uint32_t kOther = 61002;
constexpr std::uint32_t kOwnGroup = 61001;
constexpr std::uint32_t kSharedGroup = 61003;
constexpr char kSwitchFile[] = "LogOptional.ini";

// A folder of `owner`:`group` with `mode`. RAISES: std::runtime_error.
void Folder(const std::string& path, std::uint32_t owner, std::uint32_t group, mode_t mode) {
  fs::create_directories(path);
  if (chown(path.c_str(), owner, group) != 0 || chmod(path.c_str(), mode) != 0) {
    throw std::runtime_error("cannot hand over " + path);
  }
}

// The log folder below the per-user data folder `data`, and its switch
// file: someone set the log up there.
void SwitchBelow(const std::string& data) {
  fs::create_directories(data + "/log");
  testing_support::WriteWholeFile(data + "/log/" + kSwitchFile, "DovraAddIn=1\n");
}

class RefusedFolderLine : public ::testing::Test {
 public:
  // The per-user data folder below `home`.
  std::string Data(const std::string& home) const { return home + "/" + suffix_; }

 protected:
  void SetUp() override {
    if (const char* why = testing_support::CannotHandFilesToOthers()) GTEST_SKIP() << why;
    // The last candidate lies in the shared /tmp: a name of this process's.
    suffix_ = "quenxa-refusals-" + std::to_string(getpid()) + "/protection";
    RemoveShared();
    base::InterfaceRegistryStart();
    base::ForgetPrivateGroupAnswer();
    base::FoldersLinuxStart();
    base::SetFolderSuffix(suffix_);
    env_.SetEffectiveUserId(kUser);
    env_.SetUser(rtl::UserRecord{"u", Tmp("/db"), kUser, kOwnGroup});
    env_.SetGroup(rtl::GroupRecord{"u", kOwnGroup, {}});
    env_.SetPrimaryGroupUsers(kOwnGroup, std::vector<std::uint32_t>{kUser});
    env_.SetGroup(rtl::GroupRecord{"staff", kSharedGroup, {"u", "other"}});
    env_.AddUser(rtl::UserRecord{"other", "/home/other", kOther, kOther});
    env_.SetVariable("HOME", Tmp("/home"));
  }
  void TearDown() override {
    base::FolderRefusalsFinish();
    base::FoldersLinuxFinish();
    base::InterfaceRegistryFinish();
    RemoveShared();
  }

  std::string Tmp(const std::string& tail) const { return dir_.path() + tail; }
  void RemoveShared() const {
    // A test skipped before SetUp named its folder: never the shared root.
    if (suffix_.empty()) return;
    std::error_code ignored;
    fs::remove_all(base::kSharedTempRoot + suffix_.substr(0, suffix_.find('/')), ignored);
  }
  // What the system log got, with the test's folder shown as "{tmp}" and
  // the data folder's suffix as "{suffix}".
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines = env_.SysLogLines();
    for (std::string& line : lines) {
      for (const auto& [text, shown] : {std::pair{dir_.path(), "{tmp}"}, std::pair{suffix_, "{suffix}"}}) {
        for (std::size_t at = line.find(text); at != std::string::npos; at = line.find(text)) {
          line.replace(at, text.size(), shown);
        }
      }
    }
    return lines;
  }

  testing_support::FakeSystemEnv env_;
  rtl::ScopedEnvForTesting scope_{&env_};
  testing_support::ScopedTempDir dir_;
  std::string suffix_;
};

// HOME is "{tmp}/home" unless a case's layout says otherwise; the user
// database's home "{tmp}/db" passes.
struct LineCase {
  const char* name;
  void (*arrange)(const RefusedFolderLine& test, const std::string& tmp, std::string& home);
  // Run as the user, in a child that cannot reach /proc.
  bool as_the_user_without_proc;
  const char* line;
};

class RefusedFolderLineTest : public RefusedFolderLine, public ::testing::WithParamInterface<LineCase> {};

TEST_P(RefusedFolderLineTest, NamesTheLevelAndTheRule) {
  const LineCase& c = GetParam();
  if (c.as_the_user_without_proc) {
    if (const char* why = testing_support::CannotBecomeAnotherUser()) GTEST_SKIP() << why;
  }
  std::string home = Tmp("/home");
  c.arrange(*this, dir_.path(), home);
  env_.SetVariable("HOME", home);
  const std::vector<std::string> expected{c.line};
  if (!c.as_the_user_without_proc) {
    std::string folder;
    base::GetLogFolder(folder);
    EXPECT_EQ(Lines(), expected);
    return;
  }
  ASSERT_EQ(chmod(dir_.path().c_str(), 0711), 0);
  Folder(Tmp("/db"), kUser, kOwnGroup, 0700);
  auto hide_proc = [] {
    return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("tmpfs", "/proc", "tmpfs", 0, nullptr) == 0;
  };
  const int status = testing_support::RunInChildAs(
      kUser, testing_support::kUnprivilegedId,
      [&] {
        std::string folder;
        base::GetSpecialFolder(folder, base::fkUserData, true);
        return Lines() == expected ? 0 : 1;
      },
      hide_proc);
  EXPECT_EQ(status, 0) << "1: another line than \"" << c.line << "\", " << testing_support::kChildCannotPrepare
                       << ": cannot hide /proc";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedFolderLineTest,
    ::testing::Values(
        LineCase{"OwnedByAnotherUser",
                 [](const RefusedFolderLine& test, const std::string& tmp, std::string& home) {
                   SwitchBelow(test.Data(home));
                   Folder(home, kOther, kOther, 0755);
                 },
                 false, "log folder {tmp}/home refused: owned by user other"},
        LineCase{"WritableByOthers",
                 [](const RefusedFolderLine& test, const std::string& tmp, std::string& home) {
                   SwitchBelow(test.Data(home));
                   Folder(home, kUser, kOwnGroup, 0777);
                 },
                 false, "log folder {tmp}/home refused: writable by others"},
        LineCase{"WritableByASharedGroup",
                 [](const RefusedFolderLine& test, const std::string& tmp, std::string& home) {
                   SwitchBelow(test.Data(home));
                   Folder(home, kUser, kSharedGroup, 0775);
                 },
                 false, "log folder {tmp}/home refused: writable by group staff"},
        LineCase{"WritableThroughAnAclByAnotherUser",
                 [](const RefusedFolderLine& test, const std::string& tmp, std::string& home) {
                   SwitchBelow(test.Data(home));
                   Folder(home, kUser, kOwnGroup, 0700);
                   testing_support::SetAcl(home, 0700, {{testing_support::kAclUser, kOther, testing_support::kAclAll}});
                 },
                 false, "log folder {tmp}/home refused: writable through an ACL by user other"},
        LineCase{"WritableThroughAnAclByASharedGroup",
                 [](const RefusedFolderLine& test, const std::string& tmp, std::string& home) {
                   SwitchBelow(test.Data(home));
                   Folder(home, kUser, kOwnGroup, 0770);
                   testing_support::SetAcl(home, 0770,
                                           {{testing_support::kAclGroup, kSharedGroup, testing_support::kAclAll}});
                 },
                 false, "log folder {tmp}/home refused: writable through an ACL by group staff"},
        LineCase{"ALinkOfAnotherUser",
                 [](const RefusedFolderLine& test, const std::string& tmp, std::string& home) {
                   Folder(tmp + "/real", kUser, kOwnGroup, 0700);
                   SwitchBelow(test.Data(tmp + "/real"));
                   home = tmp + "/link";
                   fs::create_directory_symlink(tmp + "/real", home);
                   if (lchown(home.c_str(), kOther, kOther) != 0) throw std::runtime_error("cannot hand over the link");
                 },
                 false, "log folder {tmp}/link refused: link owned by user other"},
        // The home passes; the log folder in it does not.
        LineCase{"TheLogFolderItself",
                 [](const RefusedFolderLine& test, const std::string& tmp, std::string& home) {
                   SwitchBelow(test.Data(home));
                   Folder(test.Data(home) + "/log", kUser, kOwnGroup, 0777);
                 },
                 false, "log folder {tmp}/home/{suffix}/log refused: writable by others"},
        // Root's home that the user's private group may write and the user
        // may only search: its ACL cannot be read without /proc.
        LineCase{"AclUnreadable",
                 [](const RefusedFolderLine& test, const std::string& tmp, std::string& home) {
                   SwitchBelow(test.Data(home));
                   for (std::string level = test.Data(home) + "/log"; level != home;
                        level = fs::path(level).parent_path()) {
                     Folder(level, 0, 0, 0711);
                   }
                   Folder(home, 0, kOwnGroup, 0771);
                 },
                 true, "log folder {tmp}/home refused: ACL unreadable"}),
    testing_support::CaseName());

// Every way the library asks for its folders, several times over.
void AskForTheFoldersRepeatedly() {
  for (int i = 0; i < 3; ++i) {
    std::string folder;
    base::GetLogFolder(folder);
    base::GetSpecialFolder(folder, base::fkUserData, true);
  }
}

// Which refused homes carry a switch file, and the lines that come of them.
struct OnceCase {
  const char* name;
  bool switch_below_home;
  bool switch_below_database_home;
  std::vector<std::string> lines;
};

class RefusedFolderLineOnce : public RefusedFolderLine, public ::testing::WithParamInterface<OnceCase> {};

TEST_P(RefusedFolderLineOnce, NamesEachLevelOnceAndOnlyWhereTheLogWasSetUp) {
  const OnceCase& c = GetParam();
  Folder(Tmp("/home"), kUser, kOwnGroup, 0777);
  Folder(Tmp("/db"), kUser, kSharedGroup, 0775);
  if (c.switch_below_home) SwitchBelow(Data(Tmp("/home")));
  if (c.switch_below_database_home) SwitchBelow(Data(Tmp("/db")));
  AskForTheFoldersRepeatedly();
  EXPECT_EQ(Lines(), c.lines);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedFolderLineOnce,
    ::testing::Values(OnceCase{"NoSwitchFileAnywhere", false, false, {}},
                      OnceCase{
                          "SwitchFileBelowHome", true, false, {"log folder {tmp}/home refused: writable by others"}},
                      OnceCase{"SwitchFilesBelowBothHomes",
                               true,
                               true,
                               {"log folder {tmp}/home refused: writable by others",
                                "log folder {tmp}/db refused: writable by group staff"}}),
    testing_support::CaseName());

TEST_F(RefusedFolderLine, IsNamedAgainAfterTheLibraryFinished) {
  Folder(Tmp("/home"), kUser, kOwnGroup, 0777);
  SwitchBelow(Data(Tmp("/home")));
  AskForTheFoldersRepeatedly();
  base::FolderRefusalsFinish();
  AskForTheFoldersRepeatedly();
  EXPECT_EQ(Lines(), std::vector<std::string>(2, "log folder {tmp}/home refused: writable by others"));
}

TEST_F(RefusedFolderLine, NamesABoundedNumberOfLevels) {
  std::vector<std::string> expected;
  for (std::size_t i = 0; i <= base::kMaxRefusalsNamed; ++i) {
    const std::string home = Tmp("/home" + std::to_string(i));
    Folder(home, kUser, kOwnGroup, 0777);
    SwitchBelow(Data(home));
    if (i < base::kMaxRefusalsNamed)
      expected.push_back("log folder {tmp}/home" + std::to_string(i) + " refused: writable by others");
    env_.SetVariable("HOME", home);
    base::FoldersLinuxStart();  // forgets the home read before
    std::string folder;
    base::GetLogFolder(folder);
  }
  EXPECT_EQ(Lines(), expected);
}

// A log that runs in the user database's home while HOME, where someone
// set the log up, is refused: its lines bring no further system-log lines.
TEST(RefusedFolderLineWhileLogging, IsSentOnceWhateverTheLogWrites) {
  if (const char* why = testing_support::CannotMakeALogHere()) GTEST_SKIP() << why;
  testing_support::LogSandbox sandbox;
  testing_support::ScopedTempDir refused;
  ASSERT_EQ(chmod(refused.path().c_str(), 0777), 0);
  SwitchBelow(refused.path() + "/.dovra/protection");
  sandbox.env().SetVariable("HOME", refused.path());
  sandbox.env().SetUser(rtl::UserRecord{"u", sandbox.home(), static_cast<std::uint32_t>(geteuid()), 0});
  sandbox.env().SetClock({2024, 3, 5, 23, 59, 58, 0});
  sandbox.Start();
  for (int second = 0; second < 4; ++second) {
    sandbox.env().SetClock({2024, 3, second < 2 ? 5 : 6, second < 2 ? 23 : 0, second < 2 ? 59 : 0, second % 2, 0});
    for (int line = 0; line < 3; ++line) base::LogWriteText(std::string_view("a line"), base::llInfo);
  }
  sandbox.Stop();
  base::FolderRefusalsFinish();
  EXPECT_EQ(testing_support::FilesBelow(sandbox.LogFolder()).size(), 2u) << "the log did not run over two days";
  EXPECT_EQ(sandbox.env().SysLogLines(),
            std::vector<std::string>{"log folder " + refused.path() + " refused: writable by others"});
}

}  // namespace
