// Short texts read on several threads at once, each in a heap block of its
// own that is freed right after. Reading a text tests eight units at a time
// from a 16-byte boundary, so a short text's read reaches past its end into
// bytes of its block it does not hold, which another thread's text may have
// held and freed: the sanitizers must not take that read for a use of freed
// memory, and no unit past the text is counted.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "addin/framework/value_conversion.h"

namespace {

TEST(ShortTextThreads, ReadOnManyThreadsWhileOthersFreeTheirs) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  // More blocks than a thread's allocator cache holds: freed blocks pass
  // between the threads.
  constexpr std::size_t kTextsPerRound = 512;
  constexpr std::size_t kLongest = 7;  // with its zero unit, one 16-byte block
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<char16_t*> texts(kTextsPerRound);
      for (int round = 0; round < kRounds; ++round) {
        for (std::size_t i = 0; i < kTextsPerRound; ++i) {
          const std::size_t length = 1 + (i + static_cast<std::size_t>(round + t)) % kLongest;
          auto* text = static_cast<char16_t*>(std::malloc((length + 1) * sizeof(char16_t)));
          for (std::size_t k = 0; k < length; ++k) text[k] = static_cast<char16_t>(u'a' + k);
          text[length] = 0;
          texts[i] = text;
        }
        for (char16_t* text : texts) {
          const std::u16string expected(text);
          // The length may run past the zero unit: the text ends there.
          if (addin::HostStringToUnicode(text, kLongest + 1) != expected) ++wrong;
          std::free(text);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
