// An Env that counts the private-group questions (the account and the group
// listing) passed to the Env beneath, keeps the deadline each was given,
// and can pin the local date. Safe on any number of threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "rtl/env.h"
#include "tests/support/delegating_env.h"

namespace testing_support {

class ListingCountingEnv : public DelegatingEnv {
 public:
  using DelegatingEnv::DelegatingEnv;
  using TimePoint = std::chrono::steady_clock::time_point;

  std::optional<std::vector<std::uint32_t>> UsersWithPrimaryGroup(std::uint32_t gid, std::uint32_t uid,
                                                                  std::size_t max_answers,
                                                                  TimePoint deadline) override {
    Note(account_listings_, deadline);
    return DelegatingEnv::UsersWithPrimaryGroup(gid, uid, max_answers, deadline);
  }
  std::optional<std::vector<rtl::GroupRecord>> GroupsWithId(std::uint32_t gid, std::size_t max_answers,
                                                            TimePoint deadline) override {
    Note(group_listings_, deadline);
    return DelegatingEnv::GroupsWithId(gid, max_answers, deadline);
  }
  rtl::DateTimeParts LocalNowParts() override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (date_) return *date_;
    }
    return DelegatingEnv::LocalNowParts();
  }

  // The local date from now on (noon of it).
  void SetDate(int year, int month, int day) {
    std::lock_guard<std::mutex> lock(mu_);
    date_ = rtl::DateTimeParts{year, month, day, 12, 0, 0, 0};
  }
  // How long each listing takes, so that checks on other threads overlap
  // it (nothing is asserted about time).
  void SetListingPause(std::chrono::milliseconds pause) {
    std::lock_guard<std::mutex> lock(mu_);
    pause_ = pause;
  }

  int AccountListings() const {
    std::lock_guard<std::mutex> lock(mu_);
    return account_listings_;
  }
  int GroupListings() const {
    std::lock_guard<std::mutex> lock(mu_);
    return group_listings_;
  }
  // Each listing's deadline, in the order asked.
  std::vector<TimePoint> Deadlines() const {
    std::lock_guard<std::mutex> lock(mu_);
    return deadlines_;
  }

 private:
  void Note(int& count, TimePoint deadline) {
    std::chrono::milliseconds pause{};
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++count;
      deadlines_.push_back(deadline);
      pause = pause_;
    }
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
  }

  mutable std::mutex mu_;
  int account_listings_ = 0;                // GUARDED_BY(mu_)
  int group_listings_ = 0;                  // GUARDED_BY(mu_)
  std::vector<TimePoint> deadlines_;        // GUARDED_BY(mu_)
  std::optional<rtl::DateTimeParts> date_;  // GUARDED_BY(mu_)
  std::chrono::milliseconds pause_{};       // GUARDED_BY(mu_)
};

}  // namespace testing_support
