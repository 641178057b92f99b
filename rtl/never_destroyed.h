// A process-wide object that is never destroyed.
//
// The library's load step runs from the shared object's constructor, and
// its unload step may run after static destructors (at process exit, for a
// library the host opened with dlopen and never closed). So no process-wide
// object may have a constructor or destructor whose order matters. State
// those steps touch lives in a `constinit NeverDestroyed<T>`: the holder is
// constant-initialised, the value is default-constructed in place on first
// use (thread-safe), and nothing is ever destroyed. A unit's finish step
// releases the heap memory the value owns, so dlclose leaks nothing.
#pragma once

#include <mutex>
#include <new>

namespace rtl {

template <class T>
class NeverDestroyed {
 public:
  constexpr NeverDestroyed() = default;
  NeverDestroyed(const NeverDestroyed&) = delete;
  NeverDestroyed& operator=(const NeverDestroyed&) = delete;

  T& get() {
    std::call_once(constructed_, [this] { new (storage_) T(); });
    return *std::launder(reinterpret_cast<T*>(storage_));
  }
  T* operator->() { return &get(); }
  T& operator*() { return get(); }

 private:
  std::once_flag constructed_;
  alignas(T) unsigned char storage_[sizeof(T)] = {};
};

}  // namespace rtl
