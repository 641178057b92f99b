// The shared object's load and unload hooks: the only code the dynamic
// loader runs on its own. Everything happens in LibraryLifetime.
#include "addin/library_lifetime.h"

__attribute__((constructor)) static void OnLibraryLoad() { addin::LibraryStartup(); }

__attribute__((destructor)) static void OnLibraryUnload() { addin::LibraryShutdown(); }
