// Child processes of the platform tests: a fresh process per load where the
// library's load-time state must not come from an earlier load, or where a
// test lets it fault, and the text a child hands back.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// Starts `body` in a forked child, which exits with its answer (98 when it
// raised).
pid_t StartChild(const std::function<int()>& body);
// The child's wait status; -1 when it cannot be waited for.
int WaitFor(pid_t child);
// WaitFor(StartChild(body)); what the child left in /dev/shm (a child
// killed before it unloaded the library) is removed.
int InChild(const std::function<int()>& body);

// "_" + `pid` as at least six upper-case hex digits: how the library's
// semaphore names end.
std::string LogObjectSuffix(pid_t pid);
// The library's semaphores of process `pid` in /dev/shm (file names,
// "sem." included).
std::vector<std::string> LogObjectsOf(pid_t pid);
// Removes them: what a killed process leaves behind.
void RemoveLogObjectsOf(pid_t pid);
// "exit N", "killed by signal N" or "status N".
std::string StatusText(int status);

// What AwaitWithin answers for a process still going at its limit.
inline constexpr char kHung[] = "hung";

// Starts the program `argv[0]` with `argv` as a fresh process (posix_spawn)
// with this process's environment; -1 when it cannot be started.
pid_t SpawnProgram(const std::vector<std::string>& argv);
// How each of `pids` ended (StatusText; "did not start" for -1), in order.
// One still going after `limit` waits for nothing but a lock that never
// frees: it is killed, its log objects removed, and answers kHung.
std::vector<std::string> AwaitWithin(const std::vector<pid_t>& pids, std::chrono::seconds limit);

// How a child ended and the text it handed back.
struct ChildAnswer {
  int status = -1;
  std::string text;

  bool ExitedWith(int code) const;
};

// Runs `body(text)` in a forked child: `text` comes back through a pipe,
// the answer is the exit code (98 when `body` raised; the exception's text
// is added to `text`).
ChildAnswer TextFromChild(const std::function<int(std::string& text)>& body);

// For a child: sets TZ to a zone whose local midnight falls at the first
// whole second at least 0.3 s ahead, and answers that second (seconds since
// the epoch).
long long MoveMidnightAhead();

}  // namespace platform
