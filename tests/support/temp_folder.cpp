/*
 * ScopedTempDir makes a unique folder with mkdtemp. Its destructor gives back owner rights on
 * every folder inside and then removes the tree, ignoring every error. The free functions read and
 * write whole files in binary and check whether a path exists.
 */
#include "tests/support/temp_folder.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace testing_support {

ScopedTempDir::ScopedTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quenxa-test-XXXXXX").string();
  // mkdtemp fills in the trailing XXXXXX inside pattern's own buffer, so pattern holds the final
  // path afterwards.
  if (mkdtemp(pattern.data()) == nullptr) {
    // std::system_error derives from std::runtime_error.
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  }
  path_ = pattern;
}

ScopedTempDir::~ScopedTempDir() {
  if (path_.empty()) return;
  std::error_code ignored;
  // Give back the rights a test took away, or the removal stops there.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // Links are skipped so that rights are added only to folders inside the tree, never to a
    // link's target outside it.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                   ignored);
    }
  }
  // Errors are collected in `ignored`, so the destructor never throws.
  std::filesystem::remove_all(path_, ignored);
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  // nullopt only when opening fails; an empty file gives an empty string.
  if (!file) return std::nullopt;
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

void WriteWholeFile(const std::string& path, const std::string& content) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << content;
  // The stream state reflects both a failed open and a failed write.
  if (!file) throw std::runtime_error("cannot write " + path);
}

// access follows links, so a dangling link counts as absent.
bool PathExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

}  // namespace testing_support
