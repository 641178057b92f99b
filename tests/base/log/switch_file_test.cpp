/*
 * Tests the optional log switch file: a name=value text file in the user's log folder, where an
 * entry named by a section switches logging on and an entry of that name plus "Level" sets the
 * level. SwitchTest points HOME at a temporary folder, restarts the registry and folder services
 * with a fixed suffix, resets the switch decision and builds the file path from the log folder.
 * LogOptionalIsOn makes a decision that lasts for the process until LogOptionalReset;
 * LogOptionalSet and LogOptionalReadValue then work on the section in use. The cases cover value
 * parsing and when the file is rewritten, seen as a new inode. They also cover refused links,
 * non-files, wrong owners or write rights, unusable folders and oversized files, each throwing
 * with logging left off.
 */
#include "base/log/switch_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/os/folders.h"
#include "base/os/folders_linux.h"
#include "base/os/trusted_path.h"
#include "base/registry/interface_registry.h"
#include "rtl/exceptions.h"
#include "tests/support/case_name.h"
#include "tests/support/fake_system_env.h"
#include "tests/support/skip_reasons.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using base::llDebug;
using base::llInfo;
using base::losOff;
using base::losOn;
using base::losUndef;
using testing_support::ReadWholeFile;
using testing_support::WriteWholeFile;

// Entries read for this section are "DovraAddIn" and "DovraAddInLevel", matched without regard to
// case.
constexpr char kSection[] = "DovraAddIn";

class SwitchTest : public ::testing::Test {
 protected:
  // HOME is set before the folder services start and before the log folder is asked for.
  void SetUp() override {
    env_.SetVariable("HOME", dir_.path() + "/home");
    base::InterfaceRegistryStart();
    base::ForgetPrivateGroupAnswer();
    base::FoldersLinuxStart();
    base::SetFolderSuffix(".dovra/protection");
    // Clears the decision a previous test left, since a decision otherwise holds for the whole
    // process.
    base::LogOptionalReset();
    std::string folder;
    base::GetLogFolder(folder);
    if (const char* why = testing_support::CannotMakeALogHere()) GTEST_SKIP() << why;
    // Without a folder the file would be a name in the current folder.
    ASSERT_FALSE(folder.empty());
    // The name is appended directly, so the folder text must already end with its separator.
    file_ = folder + base::kLogOptionalFileName;
  }
  void TearDown() override {
    base::LogOptionalReset();
    base::FoldersLinuxFinish();
    base::InterfaceRegistryFinish();
  }

  // The file's inode, or 0 when it is missing: a rewrite makes a new one.
  ino_t Inode() const {
    // lstat describes a link itself, not its target, so link cases see the link's own inode.
    struct stat info {};
    return lstat(file_.c_str(), &info) == 0 ? info.st_ino : 0;
  }

  // scope_ comes after env_, so the fake Env is built before it is installed and removed before it
  // is destroyed.
  testing_support::FakeSystemEnv env_;
  rtl::ScopedEnvForTesting scope_{&env_};
  testing_support::ScopedTempDir dir_;
  std::string file_;
};

struct SwitchCase {
  const char* name;
  // default_on is passed to LogOptionalIsOn, and omit_level_key asks it to write no Level entry.
  // rewritten means the inode changed, with a missing file counting as 0, and content_after is the
  // text the file must hold at the end.
  std::optional<std::string> file;  // nullopt: no file
  base::TLogOptionalState default_on;
  bool omit_level_key;
  bool on;
  base::TLoggerLevel level;
  bool rewritten;
  std::string content_after;
};

class SwitchTableTest : public SwitchTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(SwitchTableTest, DecidesFromTheFile) {
  const SwitchCase& c = GetParam();
  if (c.file) WriteWholeFile(file_, *c.file);
  // A missing file gives 0 here, so a file created by the call counts as rewritten.
  const ino_t before = Inode();
  EXPECT_EQ(base::LogOptionalIsOn(kSection, c.default_on, llInfo, c.omit_level_key), c.on);
  EXPECT_EQ(base::LogOptionalOn(), c.on ? losOn : losOff);
  EXPECT_EQ(static_cast<int>(base::LogOptionalLevel()), static_cast<int>(c.level));
  EXPECT_EQ(Inode() != before, c.rewritten);
  EXPECT_EQ(ReadWholeFile(file_), c.content_after);
  EXPECT_EQ(base::LogOptionalSection(), kSection);
}

// A case where the switch is off by default and the file is read but never rewritten, so its text
// stays as given.
SwitchCase Unchanged(const char* name, const std::string& file, bool on, base::TLoggerLevel level) {
  return SwitchCase{name, file, losOff, false, on, level, false, file};
}

// Without a Level entry the value picks the level: 1 gives debug, 0 trace, +4 warning, and 257
// acts like 1 because only the low byte counts. -2147483648 has low byte 0, so it is on at trace,
// while 2147483648 is beyond 32 bits and off. A leading blank, "1=2" or "yes" is off, and the
// first entry wins. With a default of on, missing entries are written as "=1" and "Level=3": an
// empty value is filled in place, Level is appended, and kept lines lose their CR.
INSTANTIATE_TEST_SUITE_P(
    Cases, SwitchTableTest,
    ::testing::Values(
        SwitchCase{"NoFileIsCreatedEmpty", std::nullopt, losOff, false, false, llInfo, true, ""},
        Unchanged("One", "DovraAddIn=1\n", true, llDebug),
        Unchanged("ZeroWithoutLevelIsOnAtTrace", "DovraAddIn=0\n", true, base::llTrace),
        Unchanged("MinusOne", "DovraAddIn=-1\n", false, llDebug),
        Unchanged("NotANumber", "DovraAddIn=yes\n", false, llDebug),
        Unchanged("BlankBeforeTheNumber", "DovraAddIn= 1\n", false, llDebug),
        Unchanged("OneAndLevelFive", "DovraAddIn=1\nDovraAddInLevel=5\n", true, base::llError),
        Unchanged("ZeroAndLevelFive", "DovraAddIn=0\nDovraAddInLevel=5\n", false, llDebug),
        Unchanged("LevelNotANumber", "DovraAddIn=1\nDovraAddInLevel=x\n", true, llInfo),
        Unchanged("LevelEmpty", "DovraAddIn=2\nDovraAddInLevel=\n", true, base::llVerbose),
        Unchanged("LevelNine", "DovraAddIn=1\nDovraAddInLevel=9\n", true, static_cast<base::TLoggerLevel>(9)),
        Unchanged("SwitchValueIsTheLevelLowByte", "DovraAddIn=257\n", true, llDebug),
        Unchanged("PlusSign", "DovraAddIn=+4\n", true, base::llWarning),
        Unchanged("BeyondThirtyTwoBits", "DovraAddIn=2147483648\n", false, llDebug),
        Unchanged("SmallestThirtyTwoBits", "DovraAddIn=-2147483648\n", true, base::llTrace),
        Unchanged("NamesIgnoreCase", "dovraaddin=1\nDOVRAADDINLEVEL=4\n", true, base::llWarning),
        Unchanged("CrLf", "DovraAddIn=1\r\nDovraAddInLevel=2\r\n", true, base::llVerbose),
        Unchanged("CrOnly", "DovraAddIn=1\rDovraAddInLevel=2\r", true, base::llVerbose),
        Unchanged("FirstEntryCounts", "DovraAddIn=-1\nDovraAddIn=1\n", false, llDebug),
        Unchanged("ValueIsAllAfterTheFirstEqualsSign", "DovraAddIn=1=2\n", false, llDebug),
        Unchanged("OtherLinesOnlyAreLeftAlone", "Other=1\r\n# note\n", false, llInfo),
        Unchanged("EmptyValueWithSwitchOffByDefault", "DovraAddIn=\n", false, llInfo),
        SwitchCase{"DefaultOnWritesBothEntries", std::nullopt, losOn, false, true, llInfo, true,
                   "DovraAddIn=1\nDovraAddInLevel=3\n"},
        SwitchCase{"DefaultOnWithoutLevelKey", std::nullopt, losOn, true, true, llInfo, true, "DovraAddIn=1\n"},
        SwitchCase{"DefaultOnKeepsOtherLines", "Other=x\r\n", losOn, false, true, llInfo, true,
                   "Other=x\nDovraAddIn=1\nDovraAddInLevel=3\n"},
        SwitchCase{"DefaultOnFillsAnEmptyValueInPlace", "DovraAddIn=\nX=1\n", losOn, false, true, llInfo, true,
                   "DovraAddIn=1\nX=1\nDovraAddInLevel=3\n"},
        SwitchCase{"DefaultOnWithTheEntriesAlreadyThere", "DovraAddIn=\nDovraAddInLevel=3\n", losOn, false, true,
                   llInfo, true, "DovraAddIn=1\nDovraAddInLevel=3\n"}),
    testing_support::CaseName());

TEST_F(SwitchTest, CreatedFileIsPrivate) {
  // The file does not exist yet, so this call creates it empty.
  base::LogOptionalIsOn(kSection, losOff, llInfo, false);
  struct stat info {};
  ASSERT_EQ(lstat(file_.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  // No group or other permission bits are set on the created file.
  EXPECT_EQ(info.st_mode & 077, 0u);
}

TEST_F(SwitchTest, BeforeAnyDecisionAnEmptySectionAnswersTrueAndReadsNothing) {
  WriteWholeFile(file_, "DovraAddIn=-1\n");
  // With no decision and no section the call answers true and leaves the state undecided, though
  // the file says -1.
  EXPECT_TRUE(base::LogOptionalIsOn("", losOff, llDebug, false));
  EXPECT_EQ(base::LogOptionalOn(), losUndef);
  EXPECT_EQ(base::LogOptionalSection(), "");
}

TEST_F(SwitchTest, TheFirstDecisionHoldsForTheProcess) {
  WriteWholeFile(file_, "DovraAddIn=-1\nOther=1\n");
  // The file says -1, so logging is decided off.
  EXPECT_FALSE(base::LogOptionalIsOn(kSection, losOff, llInfo, false));
  WriteWholeFile(file_, "DovraAddIn=1\nOther=1\n");
  // Neither a new file text, another section nor a default of on reopens the first decision.
  EXPECT_FALSE(base::LogOptionalIsOn("Other", losOn, llInfo, false));
  EXPECT_FALSE(base::LogOptionalIsOn("", losOn, llInfo, false));
  EXPECT_FALSE(base::LogOptionalIsOnFast());
  EXPECT_EQ(base::LogOptionalSection(), kSection);
}

TEST_F(SwitchTest, SymbolicLinkInPlaceOfTheFileIsRefusedAndLeftAsItIs) {
  const std::string victim = dir_.path() + "/victim";
  WriteWholeFile(victim, "DovraAddIn=1\n");
  // The link points at a file that would switch logging on, and default on would write to it.
  fs::create_symlink(victim, file_);
  EXPECT_THROW(base::LogOptionalIsOn(kSection, losOn, llInfo, true), rtl::EFOpenError);
  EXPECT_EQ(base::LogOptionalOn(), losOff);
  // The target keeps its text and the link is not replaced, so nothing was written through it.
  EXPECT_EQ(ReadWholeFile(victim), "DovraAddIn=1\n");
  EXPECT_TRUE(fs::is_symlink(file_));
}

TEST_F(SwitchTest, DanglingLinkCreatesNothingAtItsTarget) {
  const std::string target = dir_.path() + "/nowhere";
  fs::create_symlink(target, file_);
  EXPECT_THROW(base::LogOptionalIsOn(kSection, losOn, llInfo, false), rtl::EFOpenError);
  EXPECT_EQ(base::LogOptionalOn(), losOff);
  // Nothing is created at the link's target, even with a default of on.
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(fs::is_symlink(file_));
}

TEST_F(SwitchTest, UnreadableFileRaisesAndLeavesLoggingOff) {
  fs::create_directory(file_);
  EXPECT_THROW(base::LogOptionalIsOn(kSection, losOn, llInfo, false), rtl::EStreamError);
  EXPECT_EQ(base::LogOptionalOn(), losOff);
  // The first failure already decided logging off, so a repeated call answers false without
  // throwing.
  EXPECT_FALSE(base::LogOptionalIsOn(kSection, losOn, llInfo, false));
}

TEST_F(SwitchTest, UnusableLogFolderRaisesAndLeavesLoggingOff) {
  const std::string log_folder = fs::path(file_).parent_path().string();
  fs::remove_all(log_folder);
  // A plain file now stands where the log folder must be.
  WriteWholeFile(log_folder, "not a folder");
  EXPECT_THROW(base::LogOptionalIsOn(kSection, losOn, llInfo, false), rtl::EStreamError);
  EXPECT_EQ(base::LogOptionalOn(), losOff);
}

TEST_F(SwitchTest, NoPrivateLogFolderRaisesAndLeavesLoggingOff) {
  const std::string top = "quenxa-switch-" + std::to_string(getpid());
  const std::string shared = base::kSharedTempRoot + top;
  base::FoldersLinuxFinish();
  // The private log folder cannot be made: HOME lies below a regular file. The same top name
  // exists under the shared temp root, open to all, so the code must not fall back to it.
  base::SetFolderSuffix(top + "/protection");
  testing_support::WriteWholeFile(dir_.path() + "/blocker", "x");
  env_.SetVariable("HOME", dir_.path() + "/blocker/home");
  fs::remove_all(shared);  // left by an ended test process that had this id
  fs::create_directory(shared);
  // The shared folder is writable by every user, so a file made there could have been planted by
  // anyone.
  chmod(shared.c_str(), 0777);
  EXPECT_THROW(base::LogOptionalIsOn(kSection, losOn, llInfo, false), rtl::EFOpenError);
  EXPECT_EQ(base::LogOptionalOn(), losOff);
  // The refused fallback leaves the shared folder empty.
  EXPECT_TRUE(fs::is_empty(shared));
  fs::remove_all(shared);
}

// Who may have written the switch file: the library sees the user 61001
// (the test runs as root and hands the file to that user or another).
struct OwnerCase {
  // owner and group are the numeric ids the file is handed to, mode its permission bits, and read
  // whether it may be read and rewritten.
  const char* name;
  std::uint32_t owner;
  std::uint32_t group;
  mode_t mode;
  bool read;
};

constexpr std::uint32_t kUser = 61001;
constexpr std::uint32_t kOtherUser = 61002;
constexpr std::uint32_t kSharedGroup = 61003;

class SwitchOwnerTest : public SwitchTest, public ::testing::WithParamInterface<OwnerCase> {};

TEST_P(SwitchOwnerTest, OnlyAFileTheUserOrRootWroteSwitchesTheLogOn) {
  const OwnerCase& c = GetParam();
  // Root's own file is handed to nobody else, yet only root can make one.
  const bool hands_over = c.owner != 0 || c.group != 0 || geteuid() != 0;
  if (const char* why = testing_support::CannotHandFilesToOthers(); why != nullptr && hands_over) GTEST_SKIP() << why;
  // The fake user "u" (61001) has a private group holding only itself, plus the group "staff"
  // shared with "other". Group write is accepted only through the private group.
  env_.SetEffectiveUserId(kUser);
  env_.SetUser(rtl::UserRecord{"u", dir_.path(), kUser, kUser});
  env_.SetGroup(rtl::GroupRecord{"u", kUser, {}});
  env_.SetPrimaryGroupUsers(kUser, std::vector<std::uint32_t>{kUser});
  env_.SetGroup(rtl::GroupRecord{"staff", kSharedGroup, {"u", "other"}});
  const std::string text = "DovraAddIn=1\n";
  WriteWholeFile(file_, text);
  ASSERT_EQ(chown(file_.c_str(), c.owner, c.group), 0);
  ASSERT_EQ(chmod(file_.c_str(), c.mode), 0);
  const ino_t before = Inode();
  // An accepted file is read in place with no rewrite, and LogOptionalSet may then change it to
  // "=0".
  if (c.read) {
    EXPECT_TRUE(base::LogOptionalIsOn(kSection, losOff, llInfo, false));
    EXPECT_EQ(Inode(), before);
    base::LogOptionalSet(losOff, kSection);
    EXPECT_EQ(ReadWholeFile(file_), "DovraAddIn=0\n");
  } else {
    // A refused file is neither read nor written, and Set on the same section throws as well.
    EXPECT_THROW(base::LogOptionalIsOn(kSection, losOn, llInfo, false), rtl::EFOpenError);
    EXPECT_EQ(base::LogOptionalOn(), losOff);
    EXPECT_THROW(base::LogOptionalSet(losOff, kSection), rtl::EFOpenError);
    EXPECT_EQ(Inode(), before);
    EXPECT_EQ(ReadWholeFile(file_), text);
  }
}

// Accepted are files of the user and of root, and files group-writable only by the user's private
// group. Refused are files of another user, files writable by all, and files group-writable by a
// shared group.
INSTANTIATE_TEST_SUITE_P(Cases, SwitchOwnerTest,
                         ::testing::Values(OwnerCase{"TheUsers", kUser, kUser, 0600, true},
                                           OwnerCase{"TheAdministratorsReadableByAll", 0, 0, 0644, true},
                                           OwnerCase{"GroupWritableByTheUsersPrivateGroup", kUser, kUser, 0664, true},
                                           OwnerCase{"AnotherUsers", kOtherUser, kOtherUser, 0644, false},
                                           OwnerCase{"WritableByAll", kUser, kUser, 0666, false},
                                           OwnerCase{"GroupWritableByASharedGroup", kUser, kSharedGroup, 0664, false}),
                         testing_support::CaseName());

// The file itself would be accepted, but its folder gets the shared group with setgid and group
// write (02770), so another user could have placed the file.
TEST_F(SwitchTest, ALogFolderAnotherUserMayWriteIntoSwitchesNothingOn) {
  if (const char* why = testing_support::CannotHandFilesToOthers()) GTEST_SKIP() << why;
  env_.SetEffectiveUserId(kUser);
  env_.SetUser(rtl::UserRecord{"u", dir_.path(), kUser, kUser});
  env_.SetGroup(rtl::GroupRecord{"staff", kSharedGroup, {"u", "other"}});
  const std::string text = "DovraAddIn=1\nDovraAddInLevel=0\n";
  WriteWholeFile(file_, text);
  const std::string folder = fs::path(file_).parent_path().string();
  // The folder stays owned by the user; only its group and mode let others write into it.
  ASSERT_EQ(chown(folder.c_str(), kUser, kSharedGroup), 0);
  ASSERT_EQ(chmod(folder.c_str(), 02770), 0);
  EXPECT_THROW(base::LogOptionalIsOn(kSection, losOn, llInfo, false), rtl::EFOpenError);
  EXPECT_EQ(base::LogOptionalOn(), losOff);
  EXPECT_EQ(ReadWholeFile(file_), text);
}

struct SetCase {
  const char* name;
  std::optional<std::string> file;
  base::TLogOptionalState value;
  const char* section;
  bool rewritten;
  // An empty section means the section in use; content_after is the text the file holds after Set.
  std::optional<std::string> content_after;
};

class SwitchSetTest : public SwitchTest, public ::testing::WithParamInterface<SetCase> {};

// The decision is made on at level 2, then the file is replaced or removed before Set.
TEST_P(SwitchSetTest, WritesOnlyAChange) {
  const SetCase& c = GetParam();
  // The section in use is "DovraAddIn", decided on at level 2.
  WriteWholeFile(file_, "DovraAddIn=1\nDovraAddInLevel=2\n");
  ASSERT_TRUE(base::LogOptionalIsOn(kSection, losOff, llInfo, false));
  if (c.file) {
    WriteWholeFile(file_, *c.file);
  } else {
    fs::remove(file_);
  }
  const ino_t before = Inode();
  base::LogOptionalSet(c.value, c.section);
  // Set rewrites the file only when the written value differs from what is there.
  EXPECT_EQ(Inode() != before, c.rewritten);
  EXPECT_EQ(ReadWholeFile(file_), c.content_after);
  // Set changes the file only; the process's decision stays on, whatever value was written.
  EXPECT_EQ(base::LogOptionalOn(), losOn);
}

// The section in use gets no Level entry. Another section is given the decided level 2 unless it
// has one, and new entries are appended. Undecided is written as -1, and an unchanged value keeps
// the file, CR and all.
INSTANTIATE_TEST_SUITE_P(
    Cases, SwitchSetTest,
    ::testing::Values(
        SetCase{"SectionInUseGetsNoLevel", std::nullopt, losOff, "", true, "DovraAddIn=0\n"},
        SetCase{"AnotherSectionGetsTheLevel", std::nullopt, losOn, "Other", true, "Other=1\nOtherLevel=2\n"},
        SetCase{"AnotherSectionKeepsItsLevel", "OtherLevel=5\n", losOn, "Other", true, "OtherLevel=5\nOther=1\n"},
        SetCase{"UndecidedIsMinusOne", "DovraAddIn=1\n", losUndef, "", true, "DovraAddIn=-1\n"},
        SetCase{"SameValueWritesNothing", "DovraAddIn=1\r\n", losOn, "", false, "DovraAddIn=1\r\n"}),
    testing_support::CaseName());

TEST_F(SwitchTest, SetWithoutAnySectionDoesNothing) {
  // With no decision there is no section in use, so nothing is written and no file appears.
  base::LogOptionalSet(losOn, "");
  EXPECT_FALSE(fs::exists(file_));
}

struct ReadCase {
  const char* name;
  std::optional<std::string> file;
  base::TLogOptionalState expected;
};

class SwitchReadTest : public SwitchTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(SwitchReadTest, ReadsTheSectionInUse) {
  // With no file the decision is off and the file is created empty; the file is then replaced so
  // ReadValue must read it again.
  ASSERT_FALSE(base::LogOptionalIsOn(kSection, losOff, llInfo, false));
  if (GetParam().file) {
    WriteWholeFile(file_, *GetParam().file);
  } else {
    fs::remove(file_);
  }
  EXPECT_EQ(base::LogOptionalReadValue(), GetParam().expected);
}

// A missing file, an absent entry or a non-number read as off, -1 reads as undecided, and the name
// ignores case.
INSTANTIATE_TEST_SUITE_P(Cases, SwitchReadTest,
                         ::testing::Values(ReadCase{"NoFile", std::nullopt, losOff},
                                           ReadCase{"On", "dovraaddin=1\n", losOn},
                                           ReadCase{"Absent", "Other=1\n", losOff},
                                           ReadCase{"NotANumber", "DovraAddIn=x\n", losOff},
                                           ReadCase{"MinusOne", "DovraAddIn=-1\n", losUndef}),
                         testing_support::CaseName());

TEST_F(SwitchTest, ReadWithoutASectionIsOff) {
  WriteWholeFile(file_, "DovraAddIn=1\n");
  // No decision has named a section, so the file's "=1" is never read.
  EXPECT_EQ(base::LogOptionalReadValue(), losOff);
}

// What can stand in the switch file's place without being a file; none of
// them may block the load or switch logging on.
struct NotAFileCase {
  const char* name;
  // Builds the non-file at the given path; a failed ASSERT inside ends only this lambda.
  void (*make)(const std::string& path);
};

class SwitchNotAFileTest : public SwitchTest, public ::testing::WithParamInterface<NotAFileCase> {};

TEST_P(SwitchNotAFileTest, IsRefusedAtOnceAndLeavesLoggingOff) {
  GetParam().make(file_);
  // Opening a FIFO for reading blocks until a writer appears, so code that opened it first would
  // hang here rather than throw.
  EXPECT_THROW(base::LogOptionalIsOn(kSection, losOn, llInfo, false), rtl::EFOpenError);
  EXPECT_EQ(base::LogOptionalOn(), losOff);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SwitchNotAFileTest,
    ::testing::Values(NotAFileCase{"Fifo", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
                      NotAFileCase{"Folder", [](const std::string& path) { fs::create_directory(path); }},
                      NotAFileCase{"DeviceThroughALink",
                                   [](const std::string& path) { fs::create_symlink("/dev/zero", path); }}),
    testing_support::CaseName());

// Byte order marks at the start are an editor's addition: read as absent,
// however many there are, and a save (which writes none) keeps the meaning.
TEST_F(SwitchTest, ByteOrderMarksAreReadAsIfAbsentAndASaveKeepsTheMeaning) {
  // The three bytes of one mark; the cases put one or two before the entries.
  const std::string mark = "\xEF\xBB\xBF";
  struct Case {
    const char* name;
    std::string text;
    bool on;
    base::TLoggerLevel level;
  };
  for (const Case& c : {Case{"OneMark", mark + "DovraAddIn=1\nDovraAddInLevel=4\n", true, base::llWarning},
                        Case{"TwoMarks", mark + mark + "DovraAddIn=1\nDovraAddInLevel=4\n", true, base::llWarning}}) {
    // Each loop pass starts from no decision, so both passes read the file themselves.
    base::LogOptionalReset();
    WriteWholeFile(file_, c.text);
    EXPECT_EQ(base::LogOptionalIsOn(kSection, losOff, llInfo, false), c.on) << c.name;
    if (c.on) {
      EXPECT_EQ(base::LogOptionalLevel(), c.level) << c.name;
    }
    // Decided again from the file as the first decision left it.
    base::LogOptionalReset();
    EXPECT_EQ(base::LogOptionalIsOn(kSection, losOff, llInfo, false), c.on) << c.name;
    if (c.on) {
      EXPECT_EQ(base::LogOptionalLevel(), c.level) << c.name;
    }
  }
}

// Each letter of the alphabet in the other case must still name the entry.
TEST_F(SwitchTest, NamesMatchIgnoringTheCaseOfEveryLetter) {
  const std::string lower = "abcdefghijklmnopqrstuvwxyz";
  std::string upper = lower;
  // Uppercases by offset, which holds because 'a' to 'z' and 'A' to 'Z' are contiguous in ASCII.
  for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
  struct Case {
    std::string section;
    std::string written;
  };
  // Section and file text differ in the case of every letter, in both directions and with mixed
  // text.
  for (const Case& c : {Case{lower, upper}, Case{upper, lower}, Case{"Mixed" + lower, "MIXED" + upper}}) {
    base::LogOptionalReset();
    // Level 4 gives warning, so the Level entry must also be found under the changed case.
    WriteWholeFile(file_, c.written + "=1\n" + c.written + "Level=4\n");
    EXPECT_TRUE(base::LogOptionalIsOn(c.section, losOff, llInfo, false)) << c.section;
    EXPECT_EQ(base::LogOptionalLevel(), base::llWarning) << c.section;
  }
}

TEST_F(SwitchTest, FileOfExactlyTheLimitIsRead) {
  constexpr std::size_t kLimit = 1 << 20;
  const std::string entries = "DovraAddIn=1\nDovraAddInLevel=4\n";
  // 1 << 20 is 1048576; the entries take 13 + 18 = 31 bytes, and 1048544 '#' bytes plus a final
  // newline fill the file exactly.
  std::string text = entries + std::string(kLimit - entries.size() - 1, '#') + "\n";
  ASSERT_EQ(text.size(), kLimit);
  WriteWholeFile(file_, text);
  EXPECT_TRUE(base::LogOptionalIsOn(kSection, losOff, llInfo, false));
  EXPECT_EQ(base::LogOptionalLevel(), base::llWarning);
}

TEST_F(SwitchTest, FileOverTheLimitRaisesTheReadErrorAndLeavesLoggingOff) {
  constexpr std::size_t kLimit = 1 << 20;
  // 13 bytes of entry plus 1048576 '#' bytes go 13 bytes past the limit, though the entry itself
  // would switch logging on.
  WriteWholeFile(file_, "DovraAddIn=1\n" + std::string(kLimit, '#'));
  try {
    base::LogOptionalIsOn(kSection, losOn, llInfo, false);
    // Reached only if no error was thrown.
    ADD_FAILURE() << "no error";
  } catch (const rtl::EReadError& e) {
    // The message names the file's full path and the byte limit.
    EXPECT_EQ(e.Message(), "File \"" + file_ + "\" is larger than 1048576 bytes");
  }
  EXPECT_EQ(base::LogOptionalOn(), losOff);
}

}  // namespace
