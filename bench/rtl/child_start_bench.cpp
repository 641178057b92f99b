// One run of a small system program for its output, in a host of 0, 1 and
// 3 GiB made resident: SystemProgramOutput against a plain fork + execve
// and against posix_spawn, each reading the child's output through a pipe
// and reaping it, in the same binary. The three answers are checked equal
// before timing. The three are timed alternately in each iteration, so
// load on the machine falls on all alike; x_posix_spawn and x_fork are our
// time over theirs (below 1: ours is faster), and ms_ours, ms_posix_spawn
// and ms_fork the mean wall time of one start, so the ratios stand on their
// own. host_gib is what the process held resident while timing.
//
// A fork copies the page tables of the whole host, so its cost grows with
// the host; posix_spawn (glibc's shares the parent's memory until the exec)
// does not.
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "rtl/system_program.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kProgram[] = "/usr/bin/printf";
constexpr char kExpected[] = "x";
constexpr std::size_t kMaxBytes = 64;
constexpr auto kTimeLimit = std::chrono::seconds(5);
constexpr std::size_t kGiB = std::size_t{1} << 30;

// The host's memory: a global, so neither the block nor the writes that
// made it resident can be dropped as unused.
char* volatile g_host_block = nullptr;
std::size_t g_host_bytes = 0;

// Maps `bytes` and writes to every page, so each is resident; false when
// the memory cannot be had.
bool MakeHostResident(std::size_t bytes) {
  if (bytes == 0) return true;
  void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return false;
  g_host_block = static_cast<char*>(block);
  g_host_bytes = bytes;
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  for (std::size_t at = 0; at < bytes; at += page) g_host_block[at] = 1;
  return true;
}

void FreeHost() {
  if (g_host_block != nullptr) munmap(g_host_block, g_host_bytes);
  g_host_block = nullptr;
  g_host_bytes = 0;
}

// The process's resident memory in GiB, from /proc/self/statm.
double ResidentGiB() {
  FILE* statm = std::fopen("/proc/self/statm", "re");
  if (statm == nullptr) return 0;
  unsigned long total = 0, resident = 0;
  const bool read = std::fscanf(statm, "%lu %lu", &total, &resident) == 2;
  std::fclose(statm);
  if (!read) return 0;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / static_cast<double>(kGiB);
}

std::optional<std::string> Ours() {
  const auto output = rtl::SystemProgramOutput(kProgram, {"printf", kExpected}, kMaxBytes, Clock::now() + kTimeLimit);
  if (output.outcome != rtl::ProgramOutcome::kAnswered) return std::nullopt;
  return output.text;
}

// The peers' argv and environment: the same program, arguments and
// environment as ours; set before any fork, so the child only reads them.
char g_name[] = "printf";
char g_text[] = "x";
char* const g_argv[] = {g_name, g_text, nullptr};

char* const* PeerEnvironment() { return const_cast<char* const*>(rtl::kSystemProgramEnvironment); }

// What `fd` gives until its end (at most kMaxBytes), then the child's
// status: the output when it exited with 0.
std::optional<std::string> ReadAndReap(int fd, pid_t child) {
  std::string output;
  bool ok = true;
  char chunk[kMaxBytes];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    output.append(chunk, static_cast<std::size_t>(n));
    if (output.size() > kMaxBytes) {
      ok = false;
      break;
    }
  }
  close(fd);
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  if (!ok || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return output;
}

std::optional<std::string> Fork() {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t child = fork();
  if (child == 0) {
    if (dup2(pipe_fds[1], STDOUT_FILENO) < 0) _exit(127);
    execve(kProgram, g_argv, PeerEnvironment());
    _exit(127);
  }
  close(pipe_fds[1]);
  if (child < 0) {
    close(pipe_fds[0]);
    return std::nullopt;
  }
  return ReadAndReap(pipe_fds[0], child);
}

std::optional<std::string> PosixSpawn() {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  pid_t child = -1;
  const int started = posix_spawn(&child, kProgram, &actions, nullptr, g_argv, PeerEnvironment());
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  if (started != 0) {
    close(pipe_fds[0]);
    return std::nullopt;
  }
  return ReadAndReap(pipe_fds[0], child);
}

double Milliseconds(Clock::duration total, benchmark::IterationCount iterations) {
  return std::chrono::duration<double, std::milli>(total).count() / static_cast<double>(iterations);
}

// Argument: the host's size in GiB.
void BM_ChildStart(benchmark::State& state) {
  const auto host_bytes = static_cast<std::size_t>(state.range(0)) * kGiB;
  if (!MakeHostResident(host_bytes)) {
    state.SkipWithError("the host's memory could not be had");
    return;
  }
  const auto ours = Ours(), spawned = PosixSpawn(), forked = Fork();
  if (ours != kExpected || spawned != kExpected || forked != kExpected) {
    FreeHost();
    state.SkipWithError("the three starts did not all answer \"x\"");
    return;
  }
  Clock::duration ours_time{}, spawn_time{}, fork_time{};
  bool ok = true;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    ok &= Ours().has_value();
    const auto t1 = Clock::now();
    ok &= PosixSpawn().has_value();
    const auto t2 = Clock::now();
    ok &= Fork().has_value();
    const auto t3 = Clock::now();
    ours_time += t1 - t0;
    spawn_time += t2 - t1;
    fork_time += t3 - t2;
  }
  state.counters["host_gib"] = ResidentGiB();
  FreeHost();
  if (!ok) {
    state.SkipWithError("a start failed while timed");
    return;
  }
  const auto ours_seconds = std::chrono::duration<double>(ours_time).count();
  state.counters["x_posix_spawn"] = ours_seconds / std::chrono::duration<double>(spawn_time).count();
  state.counters["x_fork"] = ours_seconds / std::chrono::duration<double>(fork_time).count();
  state.counters["ms_ours"] = Milliseconds(ours_time, state.iterations());
  state.counters["ms_posix_spawn"] = Milliseconds(spawn_time, state.iterations());
  state.counters["ms_fork"] = Milliseconds(fork_time, state.iterations());
}
// Fixed iterations: each run makes the host resident again, and a fork of a
// 3 GiB host takes a good part of a second; a few seconds a size.
BENCHMARK(BM_ChildStart)->Arg(0)->Iterations(500)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChildStart)->Arg(1)->Iterations(40)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChildStart)->Arg(3)->Iterations(16)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
