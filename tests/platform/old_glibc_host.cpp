// A minimal platform for loading a deliverable under an older C library: it
// loads the library, creates CServer, calls WriteLog, makes failing calls
// (each one an exception thrown and caught inside the library) from several
// threads at once, unloads, and then forks as a platform process does to
// start a program. Built to the same glibc floor as the library. The log
// folder is the caller's to prepare and check.
// Usage: old_glibc_host <library.so>; exit status 0 when every call answered
// as expected.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/addin_library.h"
#include "tests/platform/connection_double.h"
#include "tests/platform/host_values.h"
#include "tests/platform/memory_manager_double.h"

namespace {

constexpr char16_t kWriteLogAnswer[] = u"<<1С:Предприятия>> abc";
constexpr int kThreads = 8;
constexpr int kFailingCallsPerThread = 50;

bool Fail(const char* what) {
  std::fprintf(stderr, "old_glibc_host: %s\n", what);
  return false;
}

bool CallWriteLog(const platform::AddInLibrary& library) {
  platform::MemoryManagerDouble memory;
  platform::ConnectionDouble connection(&memory);
  platform::CreatedComponent server(library, u"CServer");
  if (!server) return Fail("GetClassObject(\"CServer\") created nothing");
  if (!server->Init(&connection) || !server->setMemManager(&memory)) return Fail("CServer refused Init");
  bool ok = true;
  {
    platform::ParamArray params(memory, 2);
    platform::SetText(memory, params[0], u"abc");
    platform::TVariant result;
    platform::ClearValue(result);
    if (!server->CallAsFunc(0, &result, params.data(), params.count())) ok = Fail("WriteLog failed");
    if (ok && platform::GetText(result) != kWriteLogAnswer) ok = Fail("WriteLog answered another text");
    platform::ReleaseValue(memory, result);
  }
  if (!connection.Errors().empty()) ok = Fail("WriteLog reported an error");
  return ok;
}

// Each thread drives a CServer of its own with a value kind WriteLog does
// not take: every call must come back false with one error reported.
bool FailingCallsFromManyThreads(const platform::AddInLibrary& library) {
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      platform::MemoryManagerDouble memory;
      platform::ConnectionDouble connection(&memory);
      platform::CreatedComponent server(library, u"CServer");
      if (!server || !server->Init(&connection) || !server->setMemManager(&memory)) {
        ++failures;
        return;
      }
      for (int i = 0; i < kFailingCallsPerThread; ++i) {
        platform::ParamArray params(memory, 2);
        platform::SetTypeOnly(params[0], platform::VTYPE_R4);
        platform::TVariant result;
        platform::ClearValue(result);
        if (server->CallAsFunc(0, &result, params.data(), params.count())) ++failures;
      }
      if (connection.Errors().size() != static_cast<std::size_t>(kFailingCallsPerThread)) ++failures;
    });
  }
  for (std::thread& thread : threads) thread.join();
  return failures == 0 || Fail("a failing call from a thread did not come back as a reported error");
}

// The child runs the C library's fork handlers: one left by the unloaded
// library would call into code that is gone.
bool ForkAfterUnload() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return Fail("fork after unload failed");
  if (WIFSIGNALED(status)) {
    std::fprintf(stderr, "old_glibc_host: a child forked after unload died of signal %d\n", WTERMSIG(status));
    return false;
  }
  return (WIFEXITED(status) && WEXITSTATUS(status) == 0) || Fail("a child forked after unload failed");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: old_glibc_host <library.so>\n");
    return 2;
  }
  try {
    bool ok = true;
    {
      const platform::AddInLibrary library(argv[1]);
      ok = CallWriteLog(library) && ok;
      ok = FailingCallsFromManyThreads(library) && ok;
    }
    ok = ForkAfterUnload() && ok;
    if (ok) std::printf("old_glibc_host: CServer answered every call\n");
    return ok ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "old_glibc_host: %s\n", e.what());
    return 1;
  }
}
