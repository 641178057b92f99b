// Lock rules the compiler checks.
//
// Under clang with -Wthread-safety these macros let the compiler prove that
// guarded data is touched only with its lock held and that functions which
// need a lock are called with it. Other compilers see nothing.
//
// Mutex and MutexLock are a thin annotated layer over std::mutex (the
// standard library's own types carry no annotations under libstdc++).
// ScopedLock holds any annotated lockable, such as a recursive critical
// section, for one scope.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define THREAD_ANNOTATION(x) __attribute__((x))
#else
#define THREAD_ANNOTATION(x)
#endif

// On a class: its objects are locks.
#define CAPABILITY(name) THREAD_ANNOTATION(capability(name))
// On a class: its objects hold a lock for their lifetime.
#define SCOPED_CAPABILITY THREAD_ANNOTATION(scoped_lockable)
// On data: read or written only with the lock held.
#define GUARDED_BY(mu) THREAD_ANNOTATION(guarded_by(mu))
// On a pointer: what it points at is read or written only with the lock held.
#define PT_GUARDED_BY(mu) THREAD_ANNOTATION(pt_guarded_by(mu))
// On a lock: the locks it must be taken before or after.
#define ACQUIRED_BEFORE(...) THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
// On a function: the caller holds the lock (exclusively / at least shared).
#define REQUIRES(...) THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
// On a function: it takes / gives back the lock.
#define ACQUIRE(...) THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
// On a function: it takes the lock when it answers `ok`.
#define TRY_ACQUIRE(...) THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// On a function: the caller must not hold the lock (the function takes it).
#define EXCLUDES(...) THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// On a function: it checks at run time that the lock is held.
#define ASSERT_CAPABILITY(x) THREAD_ANNOTATION(assert_capability(x))
// On a function: it answers a reference to the lock named.
#define RETURN_CAPABILITY(x) THREAD_ANNOTATION(lock_returned(x))
// On a function: the rules are not checked inside it (say why at the use).
#define NO_THREAD_SAFETY_ANALYSIS THREAD_ANNOTATION(no_thread_safety_analysis)

namespace rtl {

// A non-recursive lock; constant-initialised, so it may be `constinit`.
class CAPABILITY("mutex") Mutex {
 public:
  constexpr Mutex() noexcept = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { mu_.lock(); }
  void unlock() RELEASE() { mu_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return mu_.try_lock(); }

  // Tells the checker the lock is held where it cannot see that (a callback
  // the holder runs, for instance).
  void AssertHeld() const ASSERT_CAPABILITY(this) {}

 private:
  friend class MutexLock;
  std::mutex mu_;
};

// Holds a Mutex for one scope; the waits give it up while they block and
// hold it again before they return.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ACQUIRE(mu) : lock_(mu.mu_) {}
  ~MutexLock() RELEASE() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // `cv` is a condition variable over std::unique_lock<std::mutex>, such as
  // rtl::MonotonicCondition. Wakes may be spurious: wait in a loop on the
  // guarded state, which the checker then sees read under the lock.
  template <class Condition>
  void Wait(Condition& cv) {
    cv.wait(lock_);
  }
  // Answers std::cv_status::timeout once `timeout` has passed.
  template <class Condition, class Rep, class Period>
  std::cv_status WaitFor(Condition& cv, const std::chrono::duration<Rep, Period>& timeout) {
    return cv.wait_for(lock_, timeout);
  }
  // Waits at most until `deadline`; answers false, without waiting, once it
  // has passed.
  template <class Condition>
  bool WaitUntil(Condition& cv, std::chrono::steady_clock::time_point deadline) {
    const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    cv.wait_for(lock_, deadline - now);
    return true;
  }

 private:
  std::unique_lock<std::mutex> lock_;
};

// Holds any annotated lockable with lock()/unlock() for one scope.
template <class Lockable>
class SCOPED_CAPABILITY ScopedLock {
 public:
  explicit ScopedLock(Lockable& mu) ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~ScopedLock() RELEASE() { mu_.unlock(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  Lockable& mu_;
};

}  // namespace rtl
