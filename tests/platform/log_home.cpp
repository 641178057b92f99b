/*
 * Points HOME at a fresh temporary folder for the life of a LogHome and, on request, writes a
 * switch file that turns the log on; the destructor puts the saved HOME back or unsets it. Free
 * helpers name the daily files' folder, read those files and count matches in them.
 */
#include "tests/platform/log_home.h"

#include <stdlib.h>
#include <sys/utsname.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/platform/addin_library.h"
#include "tests/platform/write_log_call.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

std::string NodeName() {
  utsname names{};
  return uname(&names) == 0 ? names.nodename : "";
}

}  // namespace

LogHome::LogHome(Switch log) {
  const char* old_home = std::getenv("HOME");
  if (old_home != nullptr) saved_home_ = old_home;
  // HOME is saved first, so the destructor can restore it, or unset it when there was none.
  setenv("HOME", home_.c_str(), 1);
  if (log == Switch::kOn) SwitchOn();
}

void LogHome::SwitchOn() const {
  fs::create_directories(log_folder_);
  std::ofstream(log_folder_ / "LogOptional.ini") << "DovraAddIn=1\nDovraAddInLevel=1\n";
}

LogHome::~LogHome() {
  if (saved_home_) {
    setenv("HOME", saved_home_->c_str(), 1);
  } else {
    unsetenv("HOME");
  }
}

fs::path LogHome::DayFolder(const std::string& module) const { return log_folder_ / DayFolderName(module); }

// For example, module "libquenxa" on node "box" gives "libquenxa_box_0".
std::string DayFolderName(const std::string& module) { return module + "_" + NodeName() + "_0"; }

bool LoadAndCallWriteLog(const std::string& library, std::u16string_view text) {
  const AddInLibrary loaded(library);
  return CallWriteLog(loaded, text);
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  // Each search resumes after the previous match, so "aa" in "aaaa" counts 2.
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

std::string DailyText(const fs::path& folder) {
  std::string text;
  std::error_code error;
  // With the error_code form, a missing folder yields no entries, so the result is empty.
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    text += content.str();
  }
  return text;
}

}  // namespace platform
