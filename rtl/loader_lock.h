// Code the dynamic loader runs on its own (ELF initializers and finalizers)
// runs under the loader's lock. Another thread of the host may hold a lock
// of the C library while it waits for the loader: the user and group
// databases load their modules at first use under their own locks. A call
// made under the loader's lock that waits for such a lock never returns.
// The unload marks the time it runs; the calls that could wait that way
// answer without asking (rtl::Env's user and group database calls).
#pragma once

namespace rtl {

// Marks the lifetime of the object as code the loader runs. Process-wide:
// while the loader runs the library's finalizer, no other thread may be
// inside the library. Nests.
class TUnderLoaderLock {
 public:
  TUnderLoaderLock() noexcept;
  ~TUnderLoaderLock();
  TUnderLoaderLock(const TUnderLoaderLock&) = delete;
  TUnderLoaderLock& operator=(const TUnderLoaderLock&) = delete;
};

// Whether a TUnderLoaderLock is alive.
bool UnderLoaderLock() noexcept;

}  // namespace rtl
