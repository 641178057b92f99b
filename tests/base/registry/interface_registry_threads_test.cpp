/*
 * Checks that InterfaceRef copies made and dropped on eight threads at once keep the reference
 * count exact. After 20000 rounds per thread only the keeper's reference remains, and the object
 * is destroyed once, when the keeper leaves scope.
 */
#include "base/registry/interface_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

std::atomic<int> g_destroyed{0};

class TCounted : public base::TInterfacedObject2 {
 public:
  static const base::TClass kClass;
  const base::TClass& ClassType() const override { return kClass; }
  ~TCounted() override { ++g_destroyed; }
};
constinit const base::TClass TCounted::kClass = base::DescribeClass<TCounted, base::TInterfacedObject2>("TCounted");

TEST(InterfaceThreads, ReferencesTakenAndDroppedConcurrentlyFreeTheObjectOnce) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 20000;
  auto* object = new TCounted();
  {
    base::InterfaceRef<base::IInterface> keeper(static_cast<base::IInterface*>(object));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&keeper] {
        for (int i = 0; i < kRounds; ++i) {
          // Each round adds two references and drops them, so a lost update would leave the count
          // off 1 or free the object early.
          base::InterfaceRef<base::IInterface> copy = keeper;
          base::InterfaceRef<base::IInterface> another = copy;
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(object->RefCount(), 1);
    EXPECT_EQ(g_destroyed.load(), 0);
  }
  EXPECT_EQ(g_destroyed.load(), 1);
}

}  // namespace
