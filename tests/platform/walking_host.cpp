// A host whose threads make their first walks through the user and group
// databases while its main thread loads the add-in, starts it and unloads
// it. A process's first walk loads the name service's modules, under the
// C library's lock of the walk, and that load waits for the dynamic
// loader's lock: code of the add-in that waited on the walk's lock while
// holding the loader's would hang the process for good.
//
// Usage: walking_host <library> <walker threads> load|unload (0 threads:
// a quiet host)
//   load:   the walks begin as the main thread calls dlopen.
//   unload: the library is loaded and started first; the walks begin as the
//           main thread calls dlclose.
// Exit 0 once the library was loaded, listed its classes and was unloaded;
// 2 for a usage error, 3 when the library does not load.
#include <dlfcn.h>
#include <grp.h>
#include <pwd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using GetClassNamesFn = const char16_t* (*)();

std::atomic<bool> g_go{false};
std::atomic<bool> g_stop{false};

void Walk() {
  char buffer[16384];
  do {
    passwd account{};
    passwd* found_account = nullptr;
    setpwent();
    while (getpwent_r(&account, buffer, sizeof buffer, &found_account) == 0) {
    }
    endpwent();
    group entry{};
    group* found_group = nullptr;
    setgrent();
    while (getgrent_r(&entry, buffer, sizeof buffer, &found_group) == 0) {
    }
    endgrent();
  } while (!g_stop.load(std::memory_order_relaxed));
}

void* LoadAndStart(const char* library) {
  void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return nullptr;
  auto names = reinterpret_cast<GetClassNamesFn>(dlsym(handle, "GetClassNames"));
  if (names != nullptr) names();
  return handle;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const int walkers = std::atoi(argv[2]);
  const std::string mode = argv[3];
  if (walkers < 0 || (mode != "load" && mode != "unload")) return 2;
  std::vector<std::thread> threads;
  for (int i = 0; i < walkers; ++i) {
    threads.emplace_back([] {
      while (!g_go.load(std::memory_order_acquire)) {
      }
      Walk();
    });
  }
  void* handle = nullptr;
  if (mode == "load") {
    g_go.store(true, std::memory_order_release);
    handle = LoadAndStart(argv[1]);
  } else {
    handle = LoadAndStart(argv[1]);
    g_go.store(true, std::memory_order_release);
  }
  if (handle != nullptr) dlclose(handle);
  g_go.store(true, std::memory_order_release);
  g_stop.store(true, std::memory_order_relaxed);
  for (std::thread& thread : threads) thread.join();
  return handle != nullptr ? 0 : 3;
}
