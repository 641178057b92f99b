// The per-user log folders below a root every local user shares: who may own
// the root, what each user's folder must be, and that the answer is the
// checked folder itself, not a name that can be swapped.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/log/daily_file_cache.h"
#include "rtl/exceptions.h"
#include "tests/support/case_name.h"
#include "tests/support/skip_reasons.h"
#include "tests/support/temp_folder.h"

namespace {

using testing_support::ScopedTempDir;

constexpr uid_t kOtherUser = 65534;
constexpr char kDayFile[] = "2024-03-05.log";

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

uid_t OwnerOf(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return static_cast<uid_t>(-1);
  return st.st_uid;
}

// A folder `path` of mode `mode` (umask aside), handed to another user when
// `other` is set; false when this process cannot hand it over (run as
// that very user, it has no other to hand it to).
bool MakeFolder(const std::string& path, mode_t mode, bool other) {
  if (mkdir(path.c_str(), 0700) != 0) return false;
  if (other && (geteuid() == kOtherUser || chown(path.c_str(), kOtherUser, kOtherUser) != 0)) return false;
  return chmod(path.c_str(), mode) == 0;
}

bool WriteThrough(int folder_fd, const std::string& text) {
  const int fd = openat(folder_fd, kDayFile, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return written;
}

struct SharedFolderCase {
  const char* name;
  // Sets up the root and the user's folder; false when this process cannot.
  bool (*arrange)(const std::string& root, const std::string& folder, const std::string& victim);
  bool accepted;
  mode_t root_mode_after;  // when accepted
  bool root_of_another_user;
};

const SharedFolderCase kSharedFolderCases[] = {
    {"RootMissingIsMadeShared", [](const std::string&, const std::string&, const std::string&) { return true; }, true,
     01777, false},
    {"OwnPrivateRootOfAnOlderBuildIsOpened",
     [](const std::string& root, const std::string&, const std::string&) { return MakeFolder(root, 0700, false); },
     true, 01777, false},
    {"OwnRootWithOwnFolderOpenToOthersMakesTheFolderPrivate",
     [](const std::string& root, const std::string& folder, const std::string&) {
       return MakeFolder(root, 0700, false) && MakeFolder(folder, 0755, false);
     },
     true, 01777, false},
    {"StickyWorldWritableRootOfAnotherUser",
     [](const std::string& root, const std::string&, const std::string&) { return MakeFolder(root, 01777, true); },
     true, 01777, true},
    {"RootOfAnotherUserWithoutTheStickyBit",
     [](const std::string& root, const std::string&, const std::string&) { return MakeFolder(root, 0777, true); },
     false, 0, true},
    {"StickyRootOfAnotherUserNotWritableByAll",
     [](const std::string& root, const std::string&, const std::string&) { return MakeFolder(root, 01775, true); },
     false, 0, true},
    {"RootIsALink",
     [](const std::string& root, const std::string&, const std::string& victim) {
       return chmod(victim.c_str(), 01777) == 0 && symlink(victim.c_str(), root.c_str()) == 0;
     },
     false, 0, false},
    {"RootIsAFile",
     [](const std::string& root, const std::string&, const std::string&) {
       testing_support::WriteWholeFile(root, "x");
       return true;
     },
     false, 0, false},
    {"FolderOfAnotherUserInASharedRoot",
     [](const std::string& root, const std::string& folder, const std::string&) {
       return MakeFolder(root, 01777, false) && MakeFolder(folder, 0777, true);
     },
     false, 0, false},
    {"FolderAboveTheRootOthersMayWrite",
     [](const std::string& root, const std::string&, const std::string&) {
       return chmod(std::filesystem::path(root).parent_path().c_str(), 0777) == 0;
     },
     false, 0, false},
    {"FolderIsALinkToAnotherFolder",
     [](const std::string& root, const std::string& folder, const std::string& victim) {
       return MakeFolder(root, 01777, false) && symlink(victim.c_str(), folder.c_str()) == 0;
     },
     false, 0, false},
};

class SharedLogFolder : public ::testing::TestWithParam<SharedFolderCase> {
 protected:
  SharedLogFolder()
      : root_(temp_.File("dovra")), folder_(root_ + "/quenxa-someone-log"), victim_(temp_.File("victim")) {
    std::filesystem::create_directory(victim_);
  }

  ScopedTempDir temp_;
  std::string root_;
  std::string folder_;
  std::string victim_;
};

TEST_P(SharedLogFolder, AcceptsOnlyAPrivateFolderInASafeRoot) {
  // The folders above the root pass the folder rule first.
  if (const char* why = testing_support::CannotMakeALogHere()) GTEST_SKIP() << why;
  const SharedFolderCase& c = GetParam();
  if (!c.arrange(root_, folder_, victim_)) {
    const char* why = testing_support::CannotHandFilesToOthers();
    ASSERT_NE(why, nullptr) << "the layout could not be arranged";
    GTEST_SKIP() << why;
  }
  const uid_t root_owner = OwnerOf(root_);
  if (!c.accepted) {
    try {
      const int fd = base::OpenSharedLogFolder(root_, folder_);
      close(fd);
      ADD_FAILURE() << "accepted";
    } catch (const rtl::EFOpenError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("Unsafe log folder ", 0), 0u) << e.what();
    }
    EXPECT_TRUE(std::filesystem::is_empty(victim_));
    return;
  }
  const int fd = base::OpenSharedLogFolder(root_, folder_);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(WriteThrough(fd, "line\n"));
  close(fd);
  EXPECT_EQ(testing_support::ReadWholeFile(folder_ + "/" + kDayFile), "line\n");
  EXPECT_EQ(ModeOf(folder_), 0700u);
  EXPECT_EQ(OwnerOf(folder_), geteuid());
  EXPECT_EQ(ModeOf(root_), c.root_mode_after);
  EXPECT_EQ(OwnerOf(root_), c.root_of_another_user ? root_owner : geteuid());
}

INSTANTIATE_TEST_SUITE_P(Cases, SharedLogFolder, ::testing::ValuesIn(kSharedFolderCases), testing_support::CaseName());

TEST(SharedLogFolderNames, OnlyFoldersOneLevelBelowTheRootAreAnswered) {
  ScopedTempDir temp;
  const std::string root = temp.File("dovra");
  for (const std::string& folder : {root, root + "/", temp.File("dovraX/a"), root + "/../escape", root + "/./a",
                                    root + "/a/b", root + "/a//b/", root + "/a/"}) {
    EXPECT_THROW(close(base::OpenSharedLogFolder(root, folder)), rtl::EFOpenError) << folder;
  }
  EXPECT_FALSE(testing_support::PathExists(temp.File("escape")));
  EXPECT_FALSE(testing_support::PathExists(temp.File("dovraX")));
  EXPECT_FALSE(testing_support::PathExists(root + "/a"));
}

// The owner of a shared root may rename any folder in it: the answer stays
// the folder that was checked, whatever its name leads to afterwards.
TEST(SharedLogFolderNames, AFolderSwappedForALinkAfterTheCheckCannotRedirectTheFile) {
  // The folders above the root pass the folder rule first.
  if (const char* why = testing_support::CannotMakeALogHere()) GTEST_SKIP() << why;
  ScopedTempDir temp;
  const std::string root = temp.File("dovra");
  const std::string folder = root + "/quenxa-someone-log";
  const std::string victim = temp.File("victim");
  std::filesystem::create_directory(victim);
  const int fd = base::OpenSharedLogFolder(root, folder);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(rename(folder.c_str(), (folder + ".aside").c_str()), 0);
  ASSERT_EQ(symlink(victim.c_str(), folder.c_str()), 0);
  EXPECT_TRUE(WriteThrough(fd, "line\n"));
  close(fd);
  EXPECT_TRUE(std::filesystem::is_empty(victim));
  EXPECT_EQ(testing_support::ReadWholeFile(folder + ".aside/" + kDayFile), "line\n");
}

}  // namespace
