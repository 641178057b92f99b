// The platform loads and unloads the library many times in one long-lived
// process: every cycle must give back its heap, descriptors and threads, and
// leave nothing behind that the C library could call later.
#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/platform/addin_library.h"
#include "tests/platform/connection_double.h"
#include "tests/platform/host_values.h"
#include "tests/platform/memory_manager_double.h"
#include "tests/support/temp_folder.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr int kCycles = 300;
constexpr std::size_t kHeapGrowthLimit = 64 * 1024;

std::size_t EntriesIn(const char* folder) {
  std::size_t count = 0;
  if (DIR* dir = opendir(folder)) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
  }
  return count;
}

std::size_t HeapInUse() { return mallinfo2().uordblks; }

// Every signal's handler and flags, as the process has them now.
std::vector<std::uintptr_t> SignalActions() {
  std::vector<std::uintptr_t> actions;
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction action {};
    if (sigaction(sig, nullptr, &action) != 0) continue;
    actions.push_back(reinterpret_cast<std::uintptr_t>(action.sa_handler));
    actions.push_back(static_cast<std::uintptr_t>(action.sa_flags));
  }
  return actions;
}

// The key the next pthread_key_create would get: glibc hands out the lowest
// free one, so a key the library left (its destructor would run at each
// thread's exit, in code that is gone) shows as a higher number.
pthread_key_t NextFreeKey() {
  pthread_key_t key{};
  if (pthread_key_create(&key, nullptr) != 0) return static_cast<pthread_key_t>(-1);
  pthread_key_delete(key);
  return key;
}

// The file-backed mappings (named semaphores, shared segments, libraries),
// without their addresses.
std::vector<std::string> FileMappings() {
  std::vector<std::string> mappings;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    const std::size_t path = line.find('/');
    if (path != std::string::npos) mappings.push_back(line.substr(line.find(' ') + 1));
  }
  return mappings;
}

bool StillLoaded() {
  void* handle = dlopen(QUENXA_DELIVERABLE, RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) dlclose(handle);
  return handle != nullptr;
}

// A platform process forks to start programs. The child runs the C
// library's fork handlers: one left by an unloaded library would call into
// code that is gone. Answers the child's wait status, or -1.
int ForkedChildStatus() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1;
  return status;
}

// A home of the test's own, with the optional log switched on or off.
class SwitchedHome {
 public:
  explicit SwitchedHome(bool log_on) {
    if (const char* old = std::getenv("HOME")) saved_ = old;
    setenv("HOME", path_.c_str(), 1);
    const fs::path log_folder = fs::path(path_) / ".dovra/protection/log";
    fs::create_directories(log_folder);
    std::ofstream(log_folder / "LogOptional.ini") << (log_on ? "DovraAddIn=1\nDovraAddInLevel=0\n" : "DovraAddIn=-1\n");
  }
  ~SwitchedHome() {
    if (saved_) {
      setenv("HOME", saved_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }

 private:
  testing_support::ScopedTempDir temp_;
  const std::string path_ = temp_.path();
  std::optional<std::string> saved_;
};

// One cycle as the platform runs it: load, create, one WriteLog, destroy,
// unload.
void LoadCallUnload() {
  AddInLibrary library(QUENXA_DELIVERABLE);
  MemoryManagerDouble memory;
  ConnectionDouble connection(&memory);
  {
    CreatedComponent server(library, u"CServer");
    ASSERT_TRUE(server);
    ASSERT_TRUE(server->Init(&connection));
    ASSERT_TRUE(server->setMemManager(&memory));
    ParamArray params(memory, 2);
    SetText(memory, params[0], u"cycle");
    SetI4(params[1], 0);
    TVariant result;
    ClearValue(result);
    ASSERT_TRUE(server->CallAsFunc(0, &result, params.data(), params.count()));
    ReleaseValue(memory, result);
  }
  EXPECT_EQ(memory.Faults(), "");
}

class UnloadCycles : public ::testing::TestWithParam<bool> {};

TEST_P(UnloadCycles, LeaveTheProcessAsItWas) {
  SwitchedHome home(GetParam());
  // The library installs no signal handler, not even for its first load.
  const std::vector<std::uintptr_t> signal_actions = SignalActions();
  const pthread_key_t free_key = NextFreeKey();
  // The first cycle pays the loader's own one-time costs.
  LoadCallUnload();
  [[maybe_unused]] const std::size_t heap = HeapInUse();
  const std::size_t descriptors = EntriesIn("/proc/self/fd");
  const std::size_t threads = EntriesIn("/proc/self/task");
  const std::vector<std::string> mappings = FileMappings();
  for (int i = 0; i < kCycles && !HasFatalFailure(); ++i) LoadCallUnload();
  EXPECT_EQ(EntriesIn("/proc/self/fd"), descriptors);
  EXPECT_EQ(EntriesIn("/proc/self/task"), threads);
  EXPECT_EQ(FileMappings(), mappings);
  EXPECT_EQ(SignalActions(), signal_actions);
  EXPECT_EQ(NextFreeKey(), free_key);
  // A sanitizer's allocator keeps its own books: there only descriptors and
  // threads are compared.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  const std::size_t now = HeapInUse();
  EXPECT_LT(now > heap ? now - heap : 0, kHeapGrowthLimit) << "heap grew after " << kCycles << " cycles";
#endif
  ASSERT_FALSE(StillLoaded()) << "the library stayed mapped after dlclose";
  const int status = ForkedChildStatus();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "a child forked after unload " << (WIFSIGNALED(status) ? "died of signal " : "ended with status ")
      << (WIFSIGNALED(status) ? WTERMSIG(status) : status);
}

INSTANTIATE_TEST_SUITE_P(Log, UnloadCycles, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param_info) {
                           return param_info.param ? "On" : "Off";
                         });

}  // namespace
}  // namespace platform
