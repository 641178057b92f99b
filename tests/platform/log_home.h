// A temporary HOME for the loaded library's log: HOME names a fresh folder
// whose log folder switches the log on at level 1, and the old HOME comes
// back at the end of the scope. Also the name of the daily files' folder,
// what they hold, and one WriteLog call through a fresh load.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tests/support/temp_folder.h"

namespace platform {

class LogHome {
 public:
  // kLater: HOME is set, but the log folder waits for SwitchOn (a switch
  // written after the load).
  enum class Switch { kOn, kLater };

  // RAISES: std::runtime_error when the folder cannot be made,
  // std::filesystem::filesystem_error when the log folder cannot.
  explicit LogHome(Switch log = Switch::kOn);
  ~LogHome();
  LogHome(const LogHome&) = delete;
  LogHome& operator=(const LogHome&) = delete;

  std::filesystem::path path() const { return home_; }
  // HOME/.dovra/protection/log, with the switch file in it.
  const std::filesystem::path& log_folder() const { return log_folder_; }
  // Makes the log folder and the switch file switching the log on.
  // RAISES: std::filesystem::filesystem_error when the folder cannot be made.
  void SwitchOn() const;
  // The folder of the daily files of `module` (a file name without its
  // ending) on this machine.
  std::filesystem::path DayFolder(const std::string& module) const;

 private:
  testing_support::ScopedTempDir temp_;
  const std::string home_ = temp_.path();
  std::optional<std::string> saved_home_;
  std::filesystem::path log_folder_ = std::filesystem::path(home_) / ".dovra/protection/log";
};

// Everything written to the files of `folder`; empty when there are none.
std::string DailyText(const std::filesystem::path& folder);

// How often `what` occurs in `text`, not overlapping.
std::size_t Count(const std::string& text, const std::string& what);

// The name of the daily files' folder of `module` (a file name without its
// ending) on this machine, inside the log folder.
std::string DayFolderName(const std::string& module);

// Loads `library`, calls WriteLog(`text`) once on a new CServer, unloads;
// answers the call's result. RAISES: std::runtime_error when it does not load.
bool LoadAndCallWriteLog(const std::string& library, std::u16string_view text);

}  // namespace platform
