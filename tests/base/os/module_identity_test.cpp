/*
 * Checks what the module reports about itself: the process id, fixed version texts, and the
 * library path and file name it gets from the loader. A failing loader lookup in the fake
 * environment must give empty answers and must not be cached, because once the scope ends the same
 * calls answer the program's own file. When QUENXA_MODULE_PROBE is defined, a separate shared
 * object is loaded with dlopen and queried through its exported QuenxaModuleProbe function. It is
 * loaded once by an absolute path and once by a relative one, and each answer is compared with one
 * derived from the path it was loaded as.
 */
#include "base/os/module_identity.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/version/module_file.h"
#include "rtl/text_encoding.h"
#include "tests/support/fake_system_env.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

TEST(ModuleInfo, ProcessIdentIsTheProcessId) {
  EXPECT_EQ(base::GetProcessIdent(), static_cast<std::uint32_t>(getpid()));
}

// Both texts are compared with fixed strings, so this test must change along with the version.
TEST(ModuleInfo, VersionTexts) {
  std::string text;
  base::GetModuleVersionText(text);
  EXPECT_EQ(text, "8.2.1.796");
  EXPECT_EQ(base::CompilerVersionText(), "3.3.1");
}

// The reset at the start drops any answer that earlier tests cached, so the failing loader is
// really asked. The reset at the end leaves no cached answer for later tests.
TEST(ModuleInfo, FailedLoaderLookupAnswersEmptyAndIsAskedAgain) {
  base::OwnModuleInfoReset();
  testing_support::FakeSystemEnv env;
  env.SetLoaderFails(true);
  {
    rtl::ScopedEnvForTesting scope(&env);
    // The outputs start as "stale", so the checks prove they are overwritten with empty values and
    // not left alone.
    std::string path = "stale";
    base::GetLibraryPath(path, false);
    EXPECT_EQ(path, "");
    base::GetLibraryPath(path, true);
    EXPECT_EQ(path, "");
    std::u16string name = u"stale";
    base::GetOwnModuleFileName(name);
    EXPECT_EQ(name, u"");
    base::GetOwnModuleDir(name);
    EXPECT_EQ(name, u"");
    rtl::LoadedObjectRecord record;
    record.file_name = "stale";
    base::GetOwnModuleDlInfo(record);
    // A failed lookup sets file_name to nullptr, not to an empty text.
    EXPECT_EQ(record.file_name, nullptr);
  }
  // Linked into this program, the library is named after the program.
  const std::string program = fs::read_symlink("/proc/self/exe").filename().string();
  std::string path;
  base::GetLibraryPath(path, true);
  EXPECT_EQ(path, program);
  std::u16string name;
  base::GetOwnModuleFileName(name);
  // Only the part after the last '/' is compared. With no '/', rfind gives npos and npos + 1 wraps
  // to 0, so a bare name is compared whole.
  EXPECT_EQ(rtl::Utf16ToUtf8(name).substr(rtl::Utf16ToUtf8(name).rfind('/') + 1), program);
  base::OwnModuleInfoReset();
}

#ifdef QUENXA_MODULE_PROBE

using ProbeFunction = int (*)(const char*, char*, int);

// The probe writes into a 4096-byte buffer and returns 0 on success. Any other return becomes
// "<failed>", which matches no expected answer.
std::string Ask(ProbeFunction probe, const char* question) {
  char answer[4096];
  if (probe(question, answer, sizeof answer) != 0) return "<failed>";
  return answer;
}

ProbeFunction Load(const std::string& path) {
  // Never closed: the object keeps its registry until the process ends.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return nullptr;
  // Null when the object cannot be loaded or has no such symbol; the caller then prints dlerror().
  return reinterpret_cast<ProbeFunction>(dlsym(handle, "QuenxaModuleProbe"));
}

struct ProbeCase {
  const char* question;
  std::string (*expected)(const std::string& loaded_as);
};

// DirectoryOf keeps the trailing slash: "/x/p.so" gives "/x/" and "./p.so" gives "./". NameOf
// gives "p.so". With no slash, DirectoryOf gives "" and NameOf gives the whole path.
std::string DirectoryOf(const std::string& path) { return path.substr(0, path.rfind('/') + 1); }
std::string NameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Maps each question to the answer expected for the loaded path. Path answers repeat that path
// exactly as the loader was given it, relative paths included.
const ProbeCase kProbeCases[] = {
    {"LibraryPath", [](const std::string& p) { return p; }},
    {"LibraryName", [](const std::string& p) { return NameOf(p); }},
    {"OwnModuleFileName", [](const std::string& p) { return p; }},
    {"OwnModuleDir", [](const std::string& p) { return DirectoryOf(p); }},
    {"DlInfoFileName", [](const std::string& p) { return p; }},
    {"ModuleFileName", [](const std::string& p) { return p; }},
    {"ModuleFileNameOnly", [](const std::string& p) { return NameOf(p); }},
    {"ModuleDirectory", [](const std::string& p) { return DirectoryOf(p); }},
    {"ModuleVersion", [](const std::string&) { return std::string("8.2.1.796"); }},
    {"Version", [](const std::string&) { return std::string("8.2.1.796"); }},
    {"FileVersion", [](const std::string&) { return std::string("8.2.1.796"); }},
    {"Platform", [](const std::string&) { return std::string(sizeof(void*) == 8 ? "x86_64" : "i386"); }},
    {"OSName", [](const std::string&) { return std::string("Linux"); }},
    {"OSNameShort", [](const std::string&) { return std::string(" (L)"); }},
    {"TwoAccessorsDistinct", [](const std::string&) { return std::string("yes"); }},
};

void ExpectAnswers(ProbeFunction probe, const std::string& loaded_as) {
  for (const ProbeCase& c : kProbeCases) EXPECT_EQ(Ask(probe, c.question), c.expected(loaded_as)) << c.question;
}

TEST(ModuleIdentity, LoadedByAbsolutePath) {
  const std::string path = QUENXA_MODULE_PROBE;
  ASSERT_EQ(path.front(), '/');
  ProbeFunction probe = Load(path);
  ASSERT_NE(probe, nullptr) << dlerror();
  ExpectAnswers(probe, path);
}

TEST(ModuleIdentity, LoadedByRelativePathAnswersItAsTheLoaderGivesIt) {
  testing_support::ScopedTempDir dir;
  // A copy of its own: the loader would hand out the object already loaded.
  fs::copy_file(QUENXA_MODULE_PROBE, dir.path() + "/probe-copy.so");
  // The working directory is restored before any assert can return early, so a failure does not
  // leave later tests running in the temp folder.
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  ProbeFunction probe = Load("./probe-copy.so");
  // LibraryPath is asked while the temp folder is still the working directory.
  const std::string name = probe != nullptr ? Ask(probe, "LibraryPath") : "";
  fs::current_path(previous);
  ASSERT_NE(probe, nullptr) << dlerror();
  EXPECT_EQ(name, "./probe-copy.so");
  ExpectAnswers(probe, "./probe-copy.so");
}

#endif  // QUENXA_MODULE_PROBE

}  // namespace
