// The shared object's unload hook: the only code the dynamic loader runs on
// its own, under its lock. The start runs at the first export call
// (library_lifetime.h); nothing runs at load.
#include "addin/abi/cancellation_hold.h"
#include "addin/library_lifetime.h"

#if QUENXA_PRIVATE_CXX_RUNTIME
namespace __gnu_cxx {
// The C++ run-time's release of its emergency exception pool.
void __freeres() noexcept;
}  // namespace __gnu_cxx
#endif

__attribute__((destructor)) static void OnLibraryUnload() {
  {
    // The stop writes and closes files, which are cancellation points: a
    // cancel of the unloading thread must not unwind through the loader.
    const addin::CancellationHold hold;
    addin::LibraryShutdown();
  }
#if QUENXA_PRIVATE_CXX_RUNTIME
  // The library's private copy of the run-time allocates that pool at load
  // and nothing else frees it: without this every load/unload cycle of the
  // host leaks it. No code of the library runs after this point.
  __gnu_cxx::__freeres();
#endif
}
