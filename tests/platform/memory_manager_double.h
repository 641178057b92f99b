// The platform's memory manager for tests: records every block so that a
// leak, a double free or a free of a block it never gave out is caught.
#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/platform/platform_interfaces.h"

namespace platform {

class MemoryManagerDouble final : public IMemoryManager {
 public:
  MemoryManagerDouble() = default;
  // Releases every block, live or freed.
  ~MemoryManagerDouble() override;
  MemoryManagerDouble(const MemoryManagerDouble&) = delete;
  MemoryManagerDouble& operator=(const MemoryManagerDouble&) = delete;

  // New blocks are filled with 0xCD so a missing zero-fill shows. Freed
  // blocks are kept (filled with 0xDD) until the manager goes, so a second
  // free of the same address is recognised.
  bool AllocMemory(void** mem, unsigned long size) override;
  void FreeMemory(void** mem) override;

  // The next `count` AllocMemory calls fail: answer false, *mem null.
  void FailNextAllocations(int count) { FailAllocations(0, count); }
  // The next `granted` AllocMemory calls succeed, the `count` after them
  // fail: FailAllocations(1, 1) refuses only the second block asked for.
  void FailAllocations(int granted, int count) {
    grant_before_failing_ = granted;
    fail_next_ = count;
  }

  // Whether `p` is a live block of this manager, and its size.
  bool IsLive(const void* p) const { return live_.count(p) != 0; }
  std::size_t BlockSize(const void* p) const;
  std::size_t LiveCount() const { return live_.size(); }
  // Calls of AllocMemory and FreeMemory (FreeOwned not counted).
  int AllocCount() const { return alloc_count_; }
  int FreeCount() const { return free_count_; }
  // The sizes asked for, in call order.
  const std::vector<unsigned long>& AllocSizes() const { return alloc_sizes_; }

  // Double frees, foreign frees, null frees (in call order).
  const std::vector<std::string>& Problems() const { return problems_; }
  // Empty when no block is live and nothing went wrong; otherwise a
  // description of every fault, leaks included.
  std::string Faults() const;

  // The platform frees a block it owns (a text the library handed over).
  void FreeOwned(void* p);

 private:
  void Release(void* p);

  std::map<const void*, std::size_t> live_;
  std::set<const void*> freed_;
  std::vector<void*> storage_;  // every block ever given out
  std::vector<unsigned long> alloc_sizes_;
  std::vector<std::string> problems_;
  int grant_before_failing_ = 0;
  int fail_next_ = 0;
  int alloc_count_ = 0;
  int free_count_ = 0;
};

}  // namespace platform
