// The tests' one temporary-folder helper, whole-file reads and writes, and
// whether a path names anything.
#pragma once

#include <optional>
#include <string>

namespace testing_support {

// A fresh folder below the system's temporary folder, removed with
// everything in it at the end of the scope (folders the test made
// unreadable included).
// RAISES (constructor): std::runtime_error when the folder cannot be made,
// so that no test runs, or removes, on an empty path.
class ScopedTempDir {
 public:
  ScopedTempDir();
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  // The folder's path, without a trailing "/".
  const std::string& path() const { return path_; }
  // path() + "/" + name.
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The whole content of a file; nullopt when it cannot be read.
std::optional<std::string> ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& content);

// Whether `path` names anything (a link by its target).
bool PathExists(const std::string& path);

}  // namespace testing_support
