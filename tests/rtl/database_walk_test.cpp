// The walk through a database listed with one position per process, over a
// scripted listing: each pass reads what the script gives for it, as a host
// moving the position would make it read (entries twice, entries missing).
#include "rtl/database_walk.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "rtl/thread_annotations.h"
#include "tests/support/case_name.h"

namespace {

// The entry the walk must meet (as the user's own account).
constexpr char kOwnEntry[] = "me";
// An entry the listing cannot read.
constexpr char kUnreadable[] = "!";

struct FakeEntry {
  const char* name = nullptr;
};

using Pass = std::vector<std::string>;

// The script the fake listing follows; one walk at a time.
struct Listing {
  const std::vector<Pass>* passes = nullptr;
  std::size_t rewinds = 0;
  std::size_t at = 0;
};
Listing g_listing;

void Rewind() {
  ++g_listing.rewinds;
  g_listing.at = 0;
}

const Pass& CurrentPass() {
  const std::vector<Pass>& passes = *g_listing.passes;
  return passes[std::min(g_listing.rewinds, passes.size()) - 1];
}

int Next(FakeEntry* record, char*, std::size_t, FakeEntry** found) {
  *found = nullptr;
  const Pass& pass = CurrentPass();
  if (g_listing.at == pass.size()) return ENOENT;
  const std::string& name = pass[g_listing.at++];
  if (name == kUnreadable) return EIO;
  record->name = name.c_str();
  *found = record;
  return 0;
}

void Finish() {}

struct WalkCase {
  const char* name;
  std::vector<Pass> passes;  // what each pass reads (the last one repeats)
  bool expects_own_entry;
  std::size_t max_walked;
  std::size_t max_answers;
  std::optional<Pass> answers;  // the names the taken passes read
  std::size_t passes_read;
};

class DatabaseWalkTest : public ::testing::TestWithParam<WalkCase> {};

TEST_P(DatabaseWalkTest, TakesTwoUndisturbedPassesThatAgree) {
  const WalkCase& c = GetParam();
  g_listing = Listing{&c.passes};
  rtl::Mutex mu;
  const auto answers = rtl::WalkDatabase<FakeEntry, std::string>(
      mu, rtl::DatabaseCalls<FakeEntry>{Rewind, Next, Finish}, c.max_walked, c.max_answers, c.expects_own_entry,
      [](const FakeEntry& entry) {
        return rtl::WalkedEntry{rtl::ChainEntryKey(rtl::kEntryKeyStart, entry.name),
                                std::string(entry.name) == kOwnEntry};
      },
      [](const FakeEntry& entry) -> std::optional<std::string> { return std::string(entry.name); });
  EXPECT_EQ(answers, c.answers);
  EXPECT_EQ(g_listing.rewinds, c.passes_read);
}

const Pass kClean = {"root", "me", "bin"};
const Pass kOwnEntryMissing = {"root", "bin"};
const Pass kReadTwice = {"root", "me", "root", "me", "bin"};
// Undisturbed to look at, but "bin" was read by the host.
const Pass kBinSkipped = {"root", "me"};

// `count` passes of `first`, then `then`.
std::vector<Pass> Passes(int count, const Pass& first, const Pass& then) {
  std::vector<Pass> passes(static_cast<std::size_t>(count), first);
  passes.push_back(then);
  return passes;
}

// Undisturbed passes no two of which agree: each reads one entry more.
std::vector<Pass> NeverAgreeing() {
  std::vector<Pass> passes;
  Pass pass = {"me"};
  for (int i = 0; i < rtl::kMaxWalkPasses; ++i) {
    passes.push_back(pass);
    pass.push_back(std::to_string(i));
  }
  return passes;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DatabaseWalkTest,
    ::testing::Values(
        WalkCase{"Clean", {kClean}, true, 64, 64, kClean, 2},
        WalkCase{"OwnEntryMissingOnce", {kOwnEntryMissing, kClean}, true, 64, 64, kClean, 3},
        WalkCase{"EntrySeenTwiceOnce", {kReadTwice, kClean}, true, 64, 64, kClean, 3},
        WalkCase{"EntrySkippedAndAnotherSeenTwice", {{"root", "root", "bin"}, kClean}, true, 64, 64, kClean, 3},
        WalkCase{"EntrySkippedUnseenInOnePass", {kBinSkipped, kClean}, true, 64, 64, kClean, 3},
        WalkCase{"DisturbedBetweenTwoAgreeingPasses", {kClean, kReadTwice, kClean}, true, 64, 64, kClean, 3},
        WalkCase{"DisturbedAlternately",
                 {kOwnEntryMissing, kReadTwice, {"me", "bin", "bin"}, kClean},
                 true,
                 64,
                 64,
                 kClean,
                 5},
        WalkCase{"AgreeingInTheLastTwoPasses", Passes(rtl::kMaxWalkPasses - 2, kOwnEntryMissing, kClean), true, 64, 64,
                 kClean, rtl::kMaxWalkPasses},
        WalkCase{"OwnEntryMissingEveryTimeGivesNothing",
                 {kOwnEntryMissing},
                 true,
                 64,
                 64,
                 std::nullopt,
                 rtl::kMaxWalkPasses},
        WalkCase{"EntrySeenTwiceEveryTimeGivesNothing", {kReadTwice}, true, 64, 64, std::nullopt, rtl::kMaxWalkPasses},
        WalkCase{"OneUndisturbedPassGivesNothing", Passes(rtl::kMaxWalkPasses - 1, kOwnEntryMissing, kClean), true, 64,
                 64, std::nullopt, rtl::kMaxWalkPasses},
        WalkCase{"PassesThatNeverAgreeGiveNothing", NeverAgreeing(), true, 64, 64, std::nullopt, rtl::kMaxWalkPasses},
        WalkCase{"NoEntryExpected", {kOwnEntryMissing}, false, 64, 64, kOwnEntryMissing, 2},
        WalkCase{"AnswersEndThePassBeforeTheOwnEntry", {{"root", "bin", "me"}}, true, 64, 2, Pass{"root", "bin"}, 2},
        WalkCase{"AnUnreadableEntryGivesNothing", {{"root", "me", kUnreadable}}, true, 64, 64, std::nullopt, 2},
        WalkCase{"AsManyEntriesAsTheCap", {kClean}, true, 3, 64, kClean, 2},
        WalkCase{"OneEntryPastTheCapGivesNothing", {{"root", "me", "bin", "lp"}}, true, 3, 64, std::nullopt, 2}),
    testing_support::CaseName());

}  // namespace
