// A process-wide object that is constant-initialised and never destroyed.
// The library's load step runs from the shared object's constructor, which
// may come before the dynamic initialisers of other files, and its unload
// step may run after static destructors (at process exit, for a library the
// host opened with dlopen). State those steps touch lives in one of these.
#pragma once

namespace rtl {

template <class T>
class NeverDestroyed {
 public:
  constexpr NeverDestroyed() : value_() {}
  constexpr ~NeverDestroyed() {}
  NeverDestroyed(const NeverDestroyed&) = delete;
  NeverDestroyed& operator=(const NeverDestroyed&) = delete;

  T& get() { return value_; }
  T* operator->() { return &value_; }

 private:
  union {
    T value_;
  };
};

}  // namespace rtl
