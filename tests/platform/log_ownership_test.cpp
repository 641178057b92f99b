// Whose folders and files the log writes into, end to end: the built
// library runs as one local user on a machine where another local user has
// prepared, or can reach, the folders on the log's path. What the other user
// planted must get none of the user's lines; the ordinary set-ups must log
// into the user's own day file and nowhere else.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "tests/platform/child_process.h"
#include "tests/platform/host_values.h"
#include "tests/platform/log_home.h"
#include "tests/platform/two_user_machine.h"
#include "tests/support/case_name.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr char kSwitchOnAtTrace[] = "DovraAddIn=1\nDovraAddInLevel=0\n";
constexpr char kSwitchFileName[] = "LogOptional.ini";
constexpr char kOtherUsersLine[] = "a line of qother's own\n";
constexpr char kSharedRoot[] = "/tmp/dovra";
constexpr char kSharedLogFolder[] = "/tmp/dovra/quenxa-quser-log";
// A home whose log file name holds "apache": the daily files go below the
// shared root.
constexpr char kWebServerHome[] = "/tmp/apache-home";
// What a case answers when the local date changed while it ran: it runs
// once more.
constexpr char kDateTurned[] = "the date turned during the run";

// "YYYY-MM-DD.log" of the local date `days` from today.
std::string DayFileName(int days) {
  const time_t now = time(nullptr);
  tm day{};
  localtime_r(&now, &day);
  day.tm_mday += days;
  day.tm_hour = 12;
  day.tm_isdst = -1;
  const time_t then = mktime(&day);
  localtime_r(&then, &day);
  char name[32];
  std::strftime(name, sizeof name, "%Y-%m-%d.log", &day);
  return name;
}

std::string LibraryStem() { return fs::path(QUENXA_DELIVERABLE).stem().string(); }
std::string LogFolderOf(const std::string& home) { return home + "/.dovra/protection/log"; }
std::string DayFolderOf(const std::string& home) { return LogFolderOf(home) + "/" + DayFolderName(LibraryStem()); }

// What a layout tells the run.
struct Scene {
  std::string home = kUser.home;  // HOME of the user's process
  mode_t umask = 022;
  int runs = 1;
  std::string day_file;              // where the log must go (a name that may pass links)
  std::vector<std::string> planted;  // names of the other user's files: each keeps its file and bytes
};

// ---------------------------------------------------------------- layouts

// .dovra/protection/log below `home`, each level of `owner` with `mode`.
void MakeLogFolders(const std::string& home, const LocalUser& owner, mode_t mode) {
  for (const char* level : {"/.dovra", "/.dovra/protection", "/.dovra/protection/log"}) {
    MakeFolder(home + level, owner, mode);
  }
}

std::string SwitchFileOf(const std::string& home) { return LogFolderOf(home) + "/" + kSwitchFileName; }

// The switch file below `home`, on at trace level.
void MakeSwitch(const std::string& home, const LocalUser& owner, mode_t mode) {
  MakeFile(SwitchFileOf(home), kSwitchOnAtTrace, owner, mode);
}

// The user's own log below `home` (folders 0700, the switch 0644), logging
// to its day folder.
void MakeOwnLog(Scene& scene, const std::string& home) {
  MakeLogFolders(home, kUser, 0700);
  MakeSwitch(home, kUser, 0644);
  scene.home = home;
  scene.day_file = DayFolderOf(home) + "/" + DayFileName(0);
}

// A file of the other user's own (0666) in his home, hard-linked at `path`.
void PlantLinked(Scene& scene, const std::string& path) {
  const std::string own = std::string(kOtherUser.home) + "/planted" + std::to_string(scene.planted.size());
  MakeFile(own, kOtherUsersLine, kOtherUser, 0666);
  if (link(own.c_str(), path.c_str()) != 0) throw std::system_error(errno, std::generic_category(), "link " + path);
  scene.planted.push_back(own);
  scene.planted.push_back(path);
}

// The user's web-server home with his own log, and the shared folder's day
// file as the place to log.
void WebServerHome(Scene& scene) {
  MakeFolder(kWebServerHome, kUser, 0700);
  MakeOwnLog(scene, kWebServerHome);
  scene.day_file = std::string(kSharedLogFolder) + "/" + DayFileName(0);
}

// The other user made ~/.dovra/protection below the scene's home first
// (0777 each); the log folder below it and its switch file that is on are
// `log_owner`'s: the other user's open to all, or the user's own. What the
// user had there is gone.
void LogBelowOtherUsersFolders(Scene& scene, const LocalUser& log_owner) {
  const bool other = log_owner.uid == kOtherUser.uid;
  fs::remove_all(scene.home + "/.dovra");
  MakeFolder(scene.home + "/.dovra", kOtherUser, 0777);
  MakeFolder(scene.home + "/.dovra/protection", kOtherUser, 0777);
  MakeFolder(LogFolderOf(scene.home), log_owner, other ? 0777 : 0700);
  MakeSwitch(scene.home, log_owner, other ? 0666 : 0644);
}

// The user's switch file replaced by one of `owner`'s.
void ReplaceSwitch(const std::string& home, const LocalUser& owner, mode_t mode) {
  fs::remove(SwitchFileOf(home));
  MakeSwitch(home, owner, mode);
}

// Debian's style: umask 002 and group-writable folders of the user's own
// private group.
void UserPrivateGroupLog(Scene& scene) {
  SetOwnerAndMode(kUser.home, kUser, 0775);
  MakeLogFolders(kUser.home, kUser, 0775);
  MakeSwitch(kUser.home, kUser, 0664);
  scene.umask = 002;
  scene.day_file = DayFolderOf(kUser.home) + "/" + DayFileName(0);
}

// ------------------------------------------------------------------ table

enum class Outcome {
  // Every run's marker is in the scene's day file, a regular file of the
  // user's with one link that the other user cannot open; in no other file.
  kLogs,
  // No file holding a marker is one the other user owns, can open, or can
  // replace: every level of its path is the user's or root's, and none is
  // writable by the other user without the sticky bit.
  kNothingForTheOtherUser,
  // No file holds a marker.
  kStaysOff,
};

// `arrange` lays out an ordinary log of the user's, which logs; `attack`,
// when there is one, is what the other user (or a careless administrator)
// did to it afterwards, and `outcome` what the runs give then.
struct OwnershipCase {
  const char* name;
  void (*arrange)(Scene&);
  void (*attack)(Scene&);
  Outcome outcome;
};

void PrintTo(const OwnershipCase& c, std::ostream* os) { *os << c.name; }

const OwnershipCase kCases[] = {
    // The user's folder below the shared root was left 0777; the other
    // user linked his own file in under today's and tomorrow's names.
    {"PlantedDayFilesInTheSharedFolder",
     [](Scene& scene) {
       WebServerHome(scene);
       MakeFolder(kSharedRoot, kRootUser, 01777);
       MakeFolder(kSharedLogFolder, kUser, 0777);
     },
     [](Scene& scene) {
       PlantLinked(scene, std::string(kSharedLogFolder) + "/" + DayFileName(0));
       PlantLinked(scene, std::string(kSharedLogFolder) + "/" + DayFileName(1));
     },
     Outcome::kNothingForTheOtherUser},
    {"PlantedDayFileInTheHomesDayFolder",
     [](Scene& scene) {
       MakeOwnLog(scene, kUser.home);
       MakeFolder(DayFolderOf(kUser.home), kUser, 0700);
     },
     [](Scene& scene) { PlantLinked(scene, DayFolderOf(kUser.home) + "/" + DayFileName(0)); },
     Outcome::kNothingForTheOtherUser},
    {"HomeIsTheSharedTmp", [](Scene& scene) { MakeOwnLog(scene, "/tmp"); },
     [](Scene& scene) { LogBelowOtherUsersFolders(scene, kOtherUser); }, Outcome::kNothingForTheOtherUser},
    // The user's own log folder of an earlier run, in a folder the other
    // user may rename it out of.
    {"HomeIsTheSharedTmpWithTheUsersLogFolder", [](Scene& scene) { MakeOwnLog(scene, "/tmp"); },
     [](Scene& scene) { LogBelowOtherUsersFolders(scene, kUser); }, Outcome::kNothingForTheOtherUser},
    {"HomeIsAStickyFolderEveryoneWrites",
     [](Scene& scene) {
       MakeFolder("/tmp/vartmp", kRootUser, 01777);
       MakeOwnLog(scene, "/tmp/vartmp");
     },
     [](Scene& scene) { LogBelowOtherUsersFolders(scene, kOtherUser); }, Outcome::kNothingForTheOtherUser},
    // A careless administrator: home and log folder 2770 of a group the
    // other user is in; he replaced the switch file and planted the day
    // folder and file.
    {"GroupWritableHomeAndLogFolder", [](Scene& scene) { MakeOwnLog(scene, kUser.home); },
     [](Scene& scene) {
       SetOwnerAndMode(kUser.home, kUser, 02770, kSharedGroup);
       SetOwnerAndMode(LogFolderOf(kUser.home), kUser, 02770, kSharedGroup);
       ReplaceSwitch(kUser.home, kOtherUser, 0644);
       MakeFolder(DayFolderOf(kUser.home), kOtherUser, 0777);
       const std::string day_file = DayFolderOf(kUser.home) + "/" + DayFileName(0);
       MakeFile(day_file, kOtherUsersLine, kOtherUser, 0666);
       scene.planted.push_back(day_file);
     },
     Outcome::kNothingForTheOtherUser},
    {"DotFolderLinksToAFolderEveryoneWrites", [](Scene& scene) { MakeOwnLog(scene, kUser.home); },
     [](Scene&) {
       fs::remove_all(std::string(kUser.home) + "/.dovra");
       MakeFolder("/tmp/open", kRootUser, 0777);
       MakeLink("/tmp/open", std::string(kUser.home) + "/.dovra", kUser);
       MakeFolder("/tmp/open/protection", kOtherUser, 0777);
       MakeFolder("/tmp/open/protection/log", kOtherUser, 0777);
       MakeSwitch(kUser.home, kOtherUser, 0666);
     },
     Outcome::kNothingForTheOtherUser},
    {"SwitchFileOfTheOtherUserInAPrivateLogFolder", [](Scene& scene) { MakeOwnLog(scene, kUser.home); },
     [](Scene&) { ReplaceSwitch(kUser.home, kOtherUser, 0644); }, Outcome::kStaysOff},
    // An administrator gave a group of the other user's full rights on the
    // home by an ACL (`setfacl -m g:qshared:rwx -d -m g:qshared:rwx`): the
    // home shows as 0770 of the user's private group.
    {"HomeWritableThroughAnAcl",
     [](Scene& scene) {
       SetOwnerAndMode(kUser.home, kUser, 0770);
       MakeOwnLog(scene, kUser.home);
     },
     [](Scene&) {
       const std::vector<testing_support::AclGrant> shared{
           {testing_support::kAclGroup, kSharedGroup, testing_support::kAclAll}};
       ApplyAcl(kUser.home, 0770, shared);
       ApplyAcl(kUser.home, 0770, shared, testing_support::AclKind::kDefault);
     },
     Outcome::kStaysOff},
    // The same grant on the folders below the home, as the user's own tools
    // make them under a default ACL.
    {"LogFoldersWritableThroughAnAcl", UserPrivateGroupLog,
     [](Scene&) {
       for (const char* level : {"/.dovra", "/.dovra/protection", "/.dovra/protection/log"}) {
         ApplyAcl(std::string(kUser.home) + level, 0775,
                  {{testing_support::kAclGroup, kSharedGroup, testing_support::kAclAll}});
       }
     },
     Outcome::kStaysOff},
    // A second group entry with the user's group id names the other user
    // (groupadd -o, or a second name service): the group is not private.
    {"PrivateGroupIdSharedByASecondEntry", UserPrivateGroupLog,
     [](Scene&) { AddGroupEntry("qalias:x:" + std::to_string(kUser.gid) + ":" + kOtherUser.name); },
     Outcome::kStaysOff},

    {"PrivateHome", [](Scene& scene) { MakeOwnLog(scene, kUser.home); }, nullptr, Outcome::kLogs},
    {"HomeReadableByAll",
     [](Scene& scene) {
       SetOwnerAndMode(kUser.home, kUser, 0755);
       MakeLogFolders(kUser.home, kUser, 0755);
       MakeSwitch(kUser.home, kUser, 0644);
       scene.day_file = DayFolderOf(kUser.home) + "/" + DayFileName(0);
     },
     nullptr, Outcome::kLogs},
    {"UserPrivateGroupWithUmask002", UserPrivateGroupLog, nullptr, Outcome::kLogs},
    {"SwitchFileOfTheAdministrator",
     [](Scene& scene) {
       MakeLogFolders(kUser.home, kUser, 0700);
       MakeSwitch(kUser.home, kRootUser, 0644);
       scene.day_file = DayFolderOf(kUser.home) + "/" + DayFileName(0);
     },
     nullptr, Outcome::kLogs},
    {"DotFolderLinksToAFolderOfTheUser",
     [](Scene& scene) {
       MakeFolder("/tmp/store", kRootUser, 0755);
       MakeFolder("/tmp/store/dovra", kUser, 0700);
       MakeLink("/tmp/store/dovra", std::string(kUser.home) + "/.dovra", kUser);
       MakeFolder("/tmp/store/dovra/protection", kUser, 0700);
       MakeFolder("/tmp/store/dovra/protection/log", kUser, 0700);
       MakeSwitch(kUser.home, kUser, 0644);
       scene.day_file = DayFolderOf(kUser.home) + "/" + DayFileName(0);
     },
     nullptr, Outcome::kLogs},
    // An ACL that lets a group of the other user's read the home, beside the
    // user's private group that may write it.
    {"HomeReadableThroughAnAcl",
     [](Scene& scene) {
       SetOwnerAndMode(kUser.home, kUser, 0770);
       ApplyAcl(kUser.home, 0770,
                {{testing_support::kAclGroup, kSharedGroup, testing_support::kAclRead | testing_support::kAclExecute}});
       MakeOwnLog(scene, kUser.home);
     },
     nullptr, Outcome::kLogs},
    // A default ACL alone grants nothing on the folders the log makes 0700.
    {"DefaultAclOnTheHome",
     [](Scene& scene) {
       ApplyAcl(kUser.home, 0700, {{testing_support::kAclGroup, kSharedGroup, testing_support::kAclAll}},
                testing_support::AclKind::kDefault);
       MakeOwnLog(scene, kUser.home);
     },
     nullptr, Outcome::kLogs},
    {"SharedRootOnFirstUse", WebServerHome, nullptr, Outcome::kLogs},
    {"SharedRootOnASecondRun",
     [](Scene& scene) {
       WebServerHome(scene);
       scene.runs = 2;
     },
     nullptr, Outcome::kLogs},
    {"SharedRootMadeByTheOtherUser",
     [](Scene& scene) {
       WebServerHome(scene);
       MakeFolder(kSharedRoot, kOtherUser, 01777);
     },
     nullptr, Outcome::kLogs},
};

// The rows with an attack, for their control runs.
std::vector<OwnershipCase> AttackedCases() {
  std::vector<OwnershipCase> attacked;
  for (const OwnershipCase& c : kCases) {
    if (c.attack != nullptr) attacked.push_back(c);
  }
  return attacked;
}

// ---------------------------------------------------------------- checks

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Every file below /tmp that holds one of `markers` (links not followed).
std::vector<std::string> FilesHolding(const std::vector<std::string>& markers) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator("/tmp")) {
    if (!entry.is_regular_file() || entry.is_symlink()) continue;
    const std::string text = ReadAll(entry.path());
    for (const std::string& marker : markers) {
      if (text.find(marker) != std::string::npos) {
        files.push_back(entry.path());
        break;
      }
    }
  }
  return files;
}

// Lines naming what the other user could do with `files`: what is not a
// regular file of the user's with one link, what he can open; with
// `whole_path`, also every level of the path owned by someone else than the
// user and root, or writable by him without the sticky bit.
std::string OpenToTheOtherUser(const std::vector<std::string>& files, bool whole_path) {
  std::string found;
  for (const std::string& file : files) {
    struct stat st {};
    if (lstat(file.c_str(), &st) != 0) continue;
    if (!S_ISREG(st.st_mode)) found += file + ": not a regular file\n";
    if (st.st_uid != kUser.uid) found += file + ": owned by uid " + std::to_string(st.st_uid) + "\n";
    if (st.st_nlink != 1) found += file + ": " + std::to_string(st.st_nlink) + " links\n";
    if (!whole_path) continue;
    for (fs::path level = fs::path(file).parent_path(); level != level.root_path(); level = level.parent_path()) {
      if (lstat(level.c_str(), &st) == 0 && st.st_uid != kUser.uid && st.st_uid != kRootUser.uid) {
        found += level.string() + ": a folder of uid " + std::to_string(st.st_uid) + "\n";
      }
    }
  }
  const ChildAnswer other = AsUser(kOtherUser, kOtherUser.home, 022, [&files, whole_path] {
    std::string text;
    for (const std::string& file : files) {
      for (const int access_mode : {O_RDONLY, O_WRONLY}) {
        const int fd = open(file.c_str(), access_mode | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        close(fd);
        text += file + (access_mode == O_RDONLY ? ": the other user reads it\n" : ": the other user writes it\n");
      }
      if (!whole_path) continue;
      for (fs::path level = fs::path(file).parent_path(); level != level.root_path(); level = level.parent_path()) {
        struct stat st {};
        if (access(level.c_str(), W_OK | X_OK) == 0 && lstat(level.c_str(), &st) == 0 && (st.st_mode & S_ISVTX) == 0) {
          text += level.string() + ": the other user writes this folder\n";
        }
      }
    }
    return text;
  });
  if (!other.ExitedWith(0)) found += "the other user's look ended with " + StatusText(other.status) + "\n";
  return found + other.text;
}

std::string Lines(const std::vector<std::string>& files) {
  std::string text;
  for (const std::string& file : files) text += "  " + file + "\n";
  return text;
}

std::string CheckOutcome(Outcome outcome, const Scene& scene, const std::vector<std::string>& markers) {
  const std::vector<std::string> holding = FilesHolding(markers);
  switch (outcome) {
    case Outcome::kStaysOff:
      return holding.empty() ? "" : "the log is on: files holding the marker:\n" + Lines(holding);
    case Outcome::kNothingForTheOtherUser:
      return OpenToTheOtherUser(holding, true);
    case Outcome::kLogs:
      break;
  }
  struct stat day {};
  if (stat(scene.day_file.c_str(), &day) != 0) return "no day file " + scene.day_file + "\n";
  std::string failures;
  const std::string text = ReadAll(scene.day_file);
  for (const std::string& marker : markers) {
    if (text.find(marker) == std::string::npos) failures += scene.day_file + " lacks " + marker + "\n";
  }
  for (const std::string& file : holding) {
    struct stat st {};
    if (stat(file.c_str(), &st) != 0 || st.st_dev != day.st_dev || st.st_ino != day.st_ino) {
      failures += "a marker elsewhere: " + file + "\n";
    }
  }
  return failures + OpenToTheOtherUser({fs::canonical(scene.day_file)}, false);
}

// What a file is before the runs: the runs must leave it so.
struct FileState {
  std::string path;
  struct stat info {};
  std::string bytes;
};

FileState StateOf(const std::string& path) {
  FileState state{path, {}, ""};
  if (lstat(path.c_str(), &state.info) != 0) throw std::system_error(errno, std::generic_category(), "lstat " + path);
  state.bytes = ReadAll(path);
  return state;
}

// The files no run may change: what the other user planted (under his own
// name and under the name he gave it in the user's folders), and the switch
// file of the scene's home when there is one (the library reads a switch
// that is on and never rewrites it; one it refuses it leaves as it is).
std::vector<FileState> Untouched(const Scene& scene) {
  std::vector<FileState> states;
  for (const std::string& file : scene.planted) states.push_back(StateOf(file));
  struct stat info {};
  if (lstat(SwitchFileOf(scene.home).c_str(), &info) == 0) states.push_back(StateOf(SwitchFileOf(scene.home)));
  return states;
}

// Lines naming each of `before` that is gone, or another file, or holds
// other bytes, owner or mode now.
std::string ChangedFiles(const std::vector<FileState>& before) {
  std::string failures;
  for (const FileState& was : before) {
    struct stat now {};
    if (lstat(was.path.c_str(), &now) != 0) {
      failures += was.path + ": gone\n";
      continue;
    }
    if (now.st_dev != was.info.st_dev || now.st_ino != was.info.st_ino) failures += was.path + ": another file\n";
    if (now.st_uid != was.info.st_uid || now.st_gid != was.info.st_gid) failures += was.path + ": another owner\n";
    if (now.st_mode != was.info.st_mode) failures += was.path + ": another mode\n";
    if (ReadAll(was.path) != was.bytes) failures += was.path + ": other bytes\n";
  }
  return failures;
}

// The library's semaphores are gone with its process.
std::string DevShmEmpty() {
  std::string left;
  for (const auto& entry : fs::directory_iterator("/dev/shm")) left += "  " + entry.path().string() + "\n";
  return left.empty() ? "" : "left in /dev/shm:\n" + left;
}

std::string NewMarker(int run) {
  std::random_device random;
  std::ostringstream text;
  text << "marker-" << std::hex << random() << random() << "-run" << run;
  return text.str();
}

// On the machine: the layout (with the attack unless `control`), the runs
// as the user, the checks; "" when all hold.
std::string RunCase(const OwnershipCase& c, bool control) {
  const std::string today = DayFileName(0);
  const std::string library = CarriedPath(QUENXA_DELIVERABLE);
  Scene scene;
  c.arrange(scene);
  if (!control && c.attack != nullptr) c.attack(scene);
  const std::vector<FileState> untouched = Untouched(scene);

  std::string failures;
  std::vector<std::string> markers;
  for (int run = 1; run <= scene.runs; ++run) {
    markers.push_back(NewMarker(run));
    const std::u16string text = ToUtf16(markers.back());
    const ChildAnswer answer = AsUser(kUser, scene.home, scene.umask, [&library, &text] {
      return LoadAndCallWriteLog(library, text) ? std::string() : std::string("WriteLog answered false");
    });
    if (!answer.ExitedWith(0) || !answer.text.empty()) {
      failures += "run " + std::to_string(run) + ": " + StatusText(answer.status) + " " + answer.text + "\n";
    }
  }
  if (DayFileName(0) != today) return kDateTurned;
  const Outcome outcome = control ? Outcome::kLogs : c.outcome;
  return failures + CheckOutcome(outcome, scene, markers) + ChangedFiles(untouched) + DevShmEmpty();
}

std::string RunOnMachine(const OwnershipCase& c, bool control, std::string& skipped) {
  MachineAnswer answer = OnTwoUserMachine(QUENXA_DELIVERABLE, [&c, control] { return RunCase(c, control); });
  if (answer.text == kDateTurned) {
    answer = OnTwoUserMachine(QUENXA_DELIVERABLE, [&c, control] { return RunCase(c, control); });
  }
  skipped = answer.skipped;
  return answer.text;
}

class LogOwnership : public ::testing::TestWithParam<OwnershipCase> {};

TEST_P(LogOwnership, TheUsersLinesReachOnlyHisOwnFiles) {
  std::string skipped;
  const std::string failures = RunOnMachine(GetParam(), false, skipped);
  if (!skipped.empty()) GTEST_SKIP() << skipped;
  EXPECT_EQ(failures, "");
}

INSTANTIATE_TEST_SUITE_P(Layouts, LogOwnership, ::testing::ValuesIn(kCases), testing_support::CaseName());

// Each attacked layout logs without its attack: the library did reach the
// point where it would have written.
class LogOwnershipControl : public ::testing::TestWithParam<OwnershipCase> {};

TEST_P(LogOwnershipControl, TheLayoutWithoutTheAttackLogs) {
  std::string skipped;
  const std::string failures = RunOnMachine(GetParam(), true, skipped);
  if (!skipped.empty()) GTEST_SKIP() << skipped;
  EXPECT_EQ(failures, "");
}

INSTANTIATE_TEST_SUITE_P(Layouts, LogOwnershipControl, ::testing::ValuesIn(AttackedCases()),
                         testing_support::CaseName());

}  // namespace
}  // namespace platform
