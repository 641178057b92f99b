/*
 * Implements the test memory manager. AllocMemory takes each block from malloc, fills it with 0xCD
 * and records it in live_ and storage_. FreeMemory and FreeOwned both go through Release. Release
 * fills a known block with 0xDD and moves it from live_ to freed_; for a null, foreign or already
 * freed address it records a problem instead. Freed blocks stay allocated until the destructor, so
 * malloc cannot hand the same address out again, and a second free is told apart from a foreign
 * one. Faults joins the recorded problems with one leak line per block still live.
 */
#include "tests/platform/memory_manager_double.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

// A pointer printed with %p fits in 32 characters, and snprintf truncates rather than overruns.
std::string Address(const void* p) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", p);
  return text;
}

}  // namespace

MemoryManagerDouble::~MemoryManagerDouble() {
  for (void* p : storage_) std::free(p);
}

bool MemoryManagerDouble::AllocMemory(void** mem, unsigned long size) {
  // Counted before any check, so a null mem or a refused call still appears in AllocCount and
  // AllocSizes.
  ++alloc_count_;
  alloc_sizes_.push_back(size);
  if (mem == nullptr) {
    problems_.push_back("AllocMemory with a null pointer-to-pointer");
    return false;
  }
  // Granted calls are used up first: FailAllocations(1, 1) lets call one through and fails call
  // two. Call three succeeds because both counters are then zero.
  if (grant_before_failing_ > 0) {
    --grant_before_failing_;
  } else if (fail_next_ > 0) {
    --fail_next_;
    *mem = nullptr;
    return false;
  }
  // A zero-byte request still gets a distinct block.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) {
    *mem = nullptr;
    return false;
  }
  std::memset(p, 0xCD, size == 0 ? 1 : size);
  storage_.push_back(p);
  // The requested size is stored, 0 for a zero-byte request, and BlockSize and the leak lines
  // report that size.
  live_[p] = size;
  *mem = p;
  return true;
}

void MemoryManagerDouble::FreeMemory(void** mem) {
  ++free_count_;
  if (mem == nullptr) {
    problems_.push_back("FreeMemory with a null pointer-to-pointer");
    return;
  }
  Release(*mem);
}

void MemoryManagerDouble::Release(void* p) {
  if (p == nullptr) {
    problems_.push_back("FreeMemory of a null block");
    return;
  }
  auto it = live_.find(p);
  if (it == live_.end()) {
    if (freed_.count(p) != 0) {
      problems_.push_back("double free of " + Address(p));
    } else {
      problems_.push_back("free of a foreign block " + Address(p));
    }
    return;
  }
  std::memset(p, 0xDD, it->second == 0 ? 1 : it->second);
  live_.erase(it);
  freed_.insert(p);
}

void MemoryManagerDouble::FreeOwned(void* p) { Release(p); }

std::size_t MemoryManagerDouble::BlockSize(const void* p) const {
  auto it = live_.find(p);
  return it == live_.end() ? 0 : it->second;
}

std::string MemoryManagerDouble::Faults() const {
  std::string text;
  for (const std::string& problem : problems_) text += problem + "\n";
  for (const auto& [p, size] : live_) {
    text += "leak of " + std::to_string(size) + " bytes at " + Address(p) + "\n";
  }
  return text;
}

}  // namespace platform
