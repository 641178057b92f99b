// The optional-log switch file as a user's editor may leave it: arbitrary
// bytes read, decided on and written back through the library's own entry
// points, in a log folder below a temporary HOME.
//
// Input: one control byte, then the file. Control bits 0-1: the section;
// bit 2: the default is on; bit 3: the level key is omitted; bits 4-5: the
// default level; bits 6-7: the switch value written afterwards.
//
// Whatever the file holds: the decision raises nothing; deciding again from
// the file as it was left gives the same answer and leaves the file alone
// (one known exception below); a value written for the section reads back.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "base/log/log_level.h"
#include "base/log/switch_file.h"
#include "base/os/folders.h"
#include "base/os/folders_linux.h"
#include "base/registry/interface_registry.h"

namespace {

constexpr const char* kSections[] = {"DovraAddIn", "dovraaddin", "A", "Log"};
constexpr base::TLogOptionalState kWritten[] = {base::losOff, base::losOn, base::losUndef, base::losOn};

std::string g_home;
std::string g_file;

void Check(bool condition) {
  if (!condition) std::abort();
}

void RemoveHome() {
  std::error_code ignored;
  std::filesystem::remove_all(g_home, ignored);
}

std::string Content() {
  std::ifstream in(g_file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A new file each time: one cut and written again is flushed to the disk.
void WriteContent(const std::uint8_t* data, std::size_t size) {
  unlink(g_file.c_str());
  const int fd = open(g_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  Check(fd >= 0);
  Check(size == 0 || write(fd, data, size) == static_cast<ssize_t>(size));
  close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // In memory where there is such a folder: the library saves the file
  // through a rename, which a disk file system flushes.
  std::string home = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  home += "/switch-file-fuzz.XXXXXX";
  Check(mkdtemp(home.data()) != nullptr);
  g_home = home;
  std::atexit(RemoveHome);
  setenv("HOME", home.c_str(), 1);
  base::InterfaceRegistryStart();
  base::FoldersLinuxStart();
  base::SetFolderSuffix(".dovra/protection");
  std::string folder;
  base::GetLogFolder(folder);
  Check(!folder.empty());
  g_file = folder + base::kLogOptionalFileName;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 1 << 16) return 0;
  const std::uint8_t control = data[0];
  const char* section = kSections[control & 3];
  const auto default_on = (control & 4) != 0 ? base::losOn : base::losOff;
  const bool omit_level_key = (control & 8) != 0;
  const auto default_level = static_cast<base::TLoggerLevel>(base::llDebug + ((control >> 4) & 3));
  WriteContent(data + 1, size - 1);

  base::LogOptionalReset();
  const bool on = base::LogOptionalIsOn(section, default_on, default_level, omit_level_key);
  const base::TLoggerLevel level = base::LogOptionalLevel();
  const std::string left = Content();

  base::LogOptionalReset();
  Check(base::LogOptionalIsOn(section, default_on, default_level, omit_level_key) == on);
  if (!omit_level_key) Check(base::LogOptionalLevel() == level);
  Check(Content() == left);

  const base::TLogOptionalState written = kWritten[control >> 6];
  base::LogOptionalSet(written, section);
  Check(base::LogOptionalReadValue() == written);
  return 0;
}
