// The walk through a database the C library lists with one position per
// process (setpwent/getpwent_r/endpwent, setgrent/getgrent_r/endgrent). That
// position is the host's too: a thread of the host that rewinds, reads or
// closes the listing while a walk runs makes the walk read entries twice or
// miss some. The walk cannot stop the host; it notices a pass the host
// evidently disturbed and reads the database again, a bounded number of
// times.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "rtl/thread_annotations.h"

namespace rtl {

// Passes one walk reads at most before it gives up, and the pause before
// each pass but the first two: a host walking the database without pause
// disturbs most passes on a fast machine, and a disturbed pass's next one
// more often (our rewinding restarts the host's walk); a pause loosens that
// lock-step.
inline constexpr int kMaxWalkPasses = 64;
inline constexpr std::chrono::microseconds kWalkPassPause{200};

// The largest buffer the user and group database calls get: an entry that
// needs more is treated as unreadable.
inline constexpr std::size_t kMaxDatabaseBuffer = 1u << 20;

// Runs `call(buffer, size)` (a reentrant database call answering an errno
// value) with a buffer that doubles on ERANGE up to kMaxDatabaseBuffer;
// answers the call's last result.
template <class Call>
int CallWithGrowingBuffer(std::string& buffer, Call call) {
  if (buffer.empty()) {
    const long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    buffer.assign(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  }
  for (;;) {
    const int rc = call(buffer.data(), buffer.size());
    if (rc != ERANGE || buffer.size() >= kMaxDatabaseBuffer) return rc;
    buffer.resize(std::min(buffer.size() * 2, kMaxDatabaseBuffer));
  }
}

// Keys of entries: FNV-1a, 64 bits on both architectures (two keys among
// 65536 entries meet by chance in about one database in 2^33, which then
// looks disturbed: no evidence, the safe side). A text is closed by a zero
// byte, so fields chain.
inline constexpr std::uint64_t kEntryKeyStart = 0xcbf29ce484222325ull;
std::uint64_t ChainEntryKey(std::uint64_t key, std::string_view text);
std::uint64_t ChainEntryKey(std::uint64_t key, std::uint64_t number);

// A pass's view of one entry: its key (from the fields that tell entries
// apart) and whether it is the entry the walk must meet.
struct WalkedEntry {
  std::uint64_t key = kEntryKeyStart;
  bool expected = false;
};

// What one pass read.
struct WalkPass {
  bool reached_end = false;              // the database's end, not a cap or an error
  bool met_expected = false;             // the entry the walk must meet was read
  bool entry_seen_twice = false;         // two entries with one key
  std::size_t walked = 0;                // entries read
  std::uint64_t shape = kEntryKeyStart;  // their keys, in order
};

// Whether the host evidently moved the position under `pass`: it read an
// entry twice, or (when the walk must meet an entry) it read to the end
// without meeting it. A database that itself lists an entry twice, field
// for field, or never lists the expected one, looks disturbed every time.
bool PassDisturbed(const WalkPass& pass, bool expects_entry);

// Whether two passes read the same entries in the same order, and ended
// alike.
bool SamePass(const WalkPass& a, const WalkPass& b);

// The calls that list one database.
template <class Record>
struct DatabaseCalls {
  void (*rewind)();
  int (*next)(Record*, char*, std::size_t, Record**);
  void (*finish)();
};

// Walks the database from its start, under `walk_mu` (serialising the walks
// of this process), until two undisturbed passes (PassDisturbed) read the
// same entries in the same order, at most kMaxWalkPasses passes: a host
// that only reads entries under a pass makes it miss some without a trace
// but the difference. `describe` tells the entries apart, and the walk
// must meet the one it marks expected when `expects_entry`. A pass stops at
// the database's end, at `max_answers` answers, at an error, or at the
// entry after the first `max_walked` (a database of exactly `max_walked`
// entries is read to its end); the answers are what `keep` gives for the
// entries, in order. nullopt when no two passes agreed, or they stopped
// short of both the end and `max_answers` (an error, or more than
// `max_walked` entries).
template <class Record, class Answer, class Describe, class Keep>
std::optional<std::vector<Answer>> WalkDatabase(Mutex& walk_mu, const DatabaseCalls<Record>& calls,
                                                std::size_t max_walked, std::size_t max_answers, bool expects_entry,
                                                Describe describe, Keep keep) {
  MutexLock lock(walk_mu);
  std::string buffer;
  std::vector<std::uint64_t> keys;
  std::vector<WalkPass> undisturbed;  // at most kMaxWalkPasses
  for (int passes = 0; passes < kMaxWalkPasses; ++passes) {
    if (passes >= 2) std::this_thread::sleep_for(kWalkPassPause);
    std::vector<Answer> answers;
    WalkPass pass;
    keys.clear();
    calls.rewind();
    while (answers.size() < max_answers) {
      Record record{};
      Record* found = nullptr;
      const int rc = CallWithGrowingBuffer(
          buffer, [&](char* data, std::size_t size) { return calls.next(&record, data, size, &found); });
      if (rc == ENOENT || (rc == 0 && found == nullptr)) {
        pass.reached_end = true;
        break;
      }
      // An error, or one entry more than `max_walked`.
      if (rc != 0 || pass.walked == max_walked) break;
      ++pass.walked;
      const WalkedEntry entry = describe(record);
      keys.push_back(entry.key);
      pass.shape = ChainEntryKey(pass.shape, entry.key);
      pass.met_expected = pass.met_expected || entry.expected;
      if (std::optional<Answer> answer = keep(record)) answers.push_back(std::move(*answer));
    }
    calls.finish();
    std::sort(keys.begin(), keys.end());
    pass.entry_seen_twice = std::adjacent_find(keys.begin(), keys.end()) != keys.end();
    if (PassDisturbed(pass, expects_entry)) continue;
    if (std::any_of(undisturbed.begin(), undisturbed.end(),
                    [&pass](const WalkPass& earlier) { return SamePass(earlier, pass); })) {
      if (!pass.reached_end && answers.size() < max_answers) return std::nullopt;
      return answers;
    }
    undisturbed.push_back(pass);
  }
  return std::nullopt;
}

}  // namespace rtl
