// A host that closed descriptors 0, 1 and 2 before loading the library:
// nothing the library keeps open may take one of them, or the host's later
// writes to its standard output and error go into the library's files.
// Each case runs in a forked child that closes 0-2 first.
#include "rtl/standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/log/log_front.h"
#include "base/os/posix_ipc.h"
#include "base/os/trusted_path.h"
#include "rtl/descriptor_holder.h"
#include "rtl/streams.h"
#include "tests/support/ipc_names.h"
#include "tests/support/log_sandbox.h"
#include "tests/support/skip_reasons.h"
#include "tests/support/temp_folder.h"
#include "tests/support/unprivileged_child.h"

namespace {

// The child's answer: a bit for each of 0, 1 and 2 found open (0: none),
// or kOpenFailed when the library could not open what the case asks for.
constexpr int kOpenFailed = 64;

int OpenStandardDescriptors() {
  int open_ones = 0;
  for (int fd = 0; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) open_ones |= 1 << fd;
  }
  return open_ones;
}

// Runs `opens` in a child whose 0, 1 and 2 are closed, and answers which of
// them are open while what it opened is still held: `opens` answers false
// when it failed, and keeps its descriptors until the check.
int HeldOnStandardDescriptors(const std::function<bool(const std::function<int()>& check)>& opens) {
  return testing_support::RunInChildAs(geteuid(), getegid(), [&] {
    for (int fd = 0; fd <= STDERR_FILENO; ++fd) close(fd);
    int answer = kOpenFailed;
    const bool opened = opens([&answer] { return answer = OpenStandardDescriptors(); });
    return opened ? answer : kOpenFailed;
  });
}

TEST(StandardDescriptors, AreKeptOffByWhatTheLibraryOpens) {
  const testing_support::ScopedTempDir temp;
  const std::string shared_memory = testing_support::UniqueIpcName("quenxa_standard_fds");
  struct Case {
    const char* name;
    std::function<bool(const std::function<int()>& check)> opens;
  };
  const Case cases[] = {
      {"a file stream",
       [&](const auto& check) {
         const rtl::FileStream stream(temp.File("stream"), rtl::FileStream::Mode::kCreate);
         check();
         return true;
       }},
      {"a folder listing",
       [&](const auto& check) {
         DIR* folder = rtl::OpenFolderListing(temp.path().c_str());
         if (folder == nullptr) return false;
         check();
         closedir(folder);
         return true;
       }},
      {"a shared memory segment",
       [&](const auto& check) {
         const base::TSharedMemorySegment segment = base::OpenSharedMemory(shared_memory, 16);
         if (segment.handle < 0) return false;
         check();
         base::CloseSharedMemory(segment, shared_memory);
         return true;
       }},
  };
  for (const Case& c : cases) EXPECT_EQ(HeldOnStandardDescriptors(c.opens), 0) << c.name;
}

TEST(StandardDescriptors, AreKeptOffByTheLogAndItsFolders) {
  if (const char* why = testing_support::CannotMakeALogHere()) GTEST_SKIP() << why;
  struct Case {
    const char* name;
    std::function<bool(const std::function<int()>& check)> opens;
  };
  const Case cases[] = {
      {"a trusted folder",
       [](const auto& check) {
         const testing_support::ScopedTempDir temp;
         const rtl::DescriptorHolder folder(base::OpenTrustedFolder(temp.File("made/below"), true));
         check();
         return folder.get() >= 0;
       }},
      {"the log's day file (switch file read at its start)",
       [](const auto& check) {
         testing_support::LogSandbox sandbox;
         sandbox.Start();
         base::LogWriteText(std::string_view("a line into the day file"), base::llDebug);
         const bool written = !testing_support::FilesBelow(sandbox.LogFolder()).empty();
         check();
         sandbox.Stop();
         return written;
       }},
  };
  for (const Case& c : cases) EXPECT_EQ(HeldOnStandardDescriptors(c.opens), 0) << c.name;
}

TEST(StandardDescriptors, AMovedDescriptorIsTheSameOpenFile) {
  const testing_support::ScopedTempDir temp;
  const int answer = testing_support::RunInChildAs(geteuid(), getegid(), [&] {
    close(STDIN_FILENO);
    const int fd = rtl::AboveStandardDescriptors(open(temp.File("moved").c_str(), O_RDWR | O_CREAT, 0600));
    if (fd <= STDERR_FILENO) return 1;
    if (fcntl(STDIN_FILENO, F_GETFD) != -1) return 2;  // the original is closed
    if ((fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0) return 3;
    if (write(fd, "x", 1) != 1 || lseek(fd, 0, SEEK_CUR) != 1) return 4;
    close(fd);
    return 0;
  });
  EXPECT_EQ(answer, 0);
}

}  // namespace
