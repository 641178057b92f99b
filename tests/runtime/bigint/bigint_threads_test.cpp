#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "runtime/bigint/bigint.h"

namespace runtime {
namespace {

// The process-wide generator is reseeded and drawn from by several threads
// at once while prime tests run; every answer must stay right.
TEST(BigIntThreads, PrimeTestsShareTheGenerator) {
  TBigInt prime, composite;
  DecimalToBigInt("170141183460469231731687303715884105727", prime);  // 2^127 - 1
  DecimalToBigInt("4951760154835678088235319297", composite);         // (2^61 - 1) * (2^31 - 1)
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        bool ok = false;
        BigIntMillerRabin(prime, 3, ok);
        if (!ok) ++wrong;
        BigIntMillerRabin(composite, 3, ok);
        if (ok) ++wrong;
        ProcessRandomReseed(static_cast<std::uint64_t>(t * 1000 + i));
        if (ProcessRandomBelow(1227) >= 1227) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace runtime
