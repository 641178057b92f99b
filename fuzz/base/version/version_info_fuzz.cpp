// The version readers on arbitrary files, and the version-text parsers on
// arbitrary text.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/version/exe_file_version.h"
#include "base/version/version_info.h"

// Both parsers get the raw bytes as text and their results are dropped, so only a crash or a
// sanitizer report counts as a finding.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  base::TextToVersion(text);
  base::TextToVersionFromEnd(text);

  // One memory file serves every run; cutting it to zero before writing leaves exactly this input
  // in it, and an empty input leaves it empty.
  static const int fd = memfd_create("verinf-fuzz", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, 0) != 0) return 0;
  if (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
  base::TExeFileVersionWords words{};
  // Malformed files may raise rtl::Exception; any other exception escapes the fuzzer.
  try {
    base::ReadExeFileVersionFromFile(fd, "fuzz input", words);
  } catch (const rtl::Exception&) {
  }
  return 0;
}
