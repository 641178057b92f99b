#include "rtl/loader_lock.h"

#include <atomic>

namespace rtl {

namespace {

// No thread-local storage: the finalizer may be the first code of the
// library a thread runs, and a plain counter needs no allocation.
constinit std::atomic<int> g_loader_lock_depth{0};

}  // namespace

TUnderLoaderLock::TUnderLoaderLock() noexcept { g_loader_lock_depth.fetch_add(1, std::memory_order_acq_rel); }

TUnderLoaderLock::~TUnderLoaderLock() { g_loader_lock_depth.fetch_sub(1, std::memory_order_acq_rel); }

bool UnderLoaderLock() noexcept { return g_loader_lock_depth.load(std::memory_order_acquire) > 0; }

}  // namespace rtl
