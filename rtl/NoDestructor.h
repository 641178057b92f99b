// Process-wide state that is never destroyed.
//
// The library is unloaded in two ways: dlclose, where the unload hook runs
// before static destructors, and process exit without dlclose, where static
// destructors run first and the unload hook after them. So no process-wide
// object may have a destructor whose order matters. Such state lives in a
// NoDestructor<T>, built in place (no heap block to leak) on first use; the
// unit's finish step releases whatever heap memory the object owns.
#pragma once

#include <new>
#include <utility>

namespace rtl {

template <class T>
class NoDestructor {
 public:
  template <class... Args>
  explicit NoDestructor(Args&&... args) {
    new (storage_) T(std::forward<Args>(args)...);
  }
  ~NoDestructor() = default;
  NoDestructor(const NoDestructor&) = delete;
  NoDestructor& operator=(const NoDestructor&) = delete;

  T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }
  const T& get() const { return *std::launder(reinterpret_cast<const T*>(storage_)); }
  T* operator->() { return &get(); }
  const T* operator->() const { return &get(); }
  T& operator*() { return get(); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace rtl
