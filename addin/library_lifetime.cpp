#include "addin/library_lifetime.h"

#include <atomic>
#include <cstddef>
#include <exception>
#include <iterator>

#include "addin/cserver/cserver.h"
#include "addin/cserver/startup_settings.h"
#include "addin/framework/class_registry.h"
#include "base/log/log_front.h"
#include "base/log/log_object.h"
#include "base/log/startup_header.h"
#include "base/log/switch_file.h"
#include "base/os/folder_refusals.h"
#include "base/os/folders_linux.h"
#include "base/os/module_identity.h"
#include "base/os/module_info_service.h"
#include "base/os/system_info.h"
#include "base/os/trusted_path.h"
#include "base/process/spawn.h"
#include "base/registry/interface_registry.h"
#include "rtl/loader_lock.h"
#include "rtl/thread_annotations.h"
#include "runtime/errors/errors.h"
#include "runtime/errors/standard_errors.h"
#include "runtime/threads/clock.h"

namespace addin {

namespace {

// One unit's part of loading and unloading: `start` runs at load, `finish`
// at unload; either may be null. Cache resets run at both ends.
struct UnitStep {
  const char* unit;  // the unit's file, named in the log when its step fails
  void (*start)();
  void (*finish)();
};

// Start order (the first call of an export). Unload runs the `finish` entries from the bottom up.
constexpr UnitStep kUnitSteps[] = {
    // The interface registry first, and freed last at unload.
    {"base/registry/interface_registry", &base::InterfaceRegistryStart, &base::InterfaceRegistryFinish},
    // Each start asks the name service afresh, before any folder is checked.
    {"base/os/trusted_path", &base::ForgetPrivateGroupAnswer, nullptr},
    {"base/os/folders_linux", &base::FoldersLinuxStart, &base::FoldersLinuxFinish},
    {"base/os/folder_refusals", nullptr, &base::FolderRefusalsFinish},
    {"base/log/switch_file", &base::LogOptionalReset, &base::LogOptionalFinish},
    {"base/process/spawn", nullptr, &base::SpawnFinish},
    // After the registry, folders and switch units, before the log starts.
    {"addin/cserver/startup_settings", &addin::StartupSettingsStart, nullptr},
    // The logger and its writer list, then the formatter and the log; at
    // unload the log writes its stop lines, releases the logger and its
    // host semaphore before the registry goes.
    {"base/log/logger", &base::LoggerUnitStart, &base::DoneLoggerUnit},
    {"base/os/system_info", &base::SysInfoReset, &base::SysInfoReset},
    {"base/os/module_identity", &base::OwnModuleInfoReset, &base::OwnModuleInfoReset},
    {"base/log/log_object", &base::LogUnitStart, &base::LogUnitFinish},
    // The error registry is filled once the log has started and freed after
    // the class registry at unload.
    {"runtime/errors/errors", nullptr, &runtime::FreeExceptionsCollection},
    {"runtime/errors/standard_errors", &runtime::RegisterStandardErrors, nullptr},
    // The live-component count starts at 0; the class registry is freed
    // before the error registry at unload.
    {"addin/framework/class_registry", &addin::ClassRegistryStart, &addin::ClassRegistryFinish},
    // The clock: before any timer list, and so before any worker thread.
    {"runtime/threads/clock", &runtime::ClockStart, nullptr},
    // After the log has started, before the environment header asks for the
    // module's file name.
    {"base/os/module_info_service", &base::ModuleInfoServiceStart, nullptr},
    // After the log has started and the error registry is filled.
    {"addin/cserver/cserver", &addin::CServerStart, nullptr},
    // Last: the environment header uses the log and every service above.
    {"base/log/startup_header", &base::StartupEnvironmentLog, &base::StartupEnvironmentFinish},
};

// Held while the start or the stop runs.
constinit rtl::Mutex g_lifetime_mu;
// How many steps started; the ones after it are not finished at unload.
std::size_t g_started_steps GUARDED_BY(g_lifetime_mu) = 0;
// Set once the start has run: the exports' fast path reads it without the
// lock.
constinit std::atomic<bool> g_started{false};

void RunGuarded(const char* unit, void (*step)()) noexcept {
  if (step == nullptr) return;
  try {
    step();
  } catch (const std::exception& e) {
    base::LogWrite(std::string_view("LibraryStartup"), std::string_view(e.what()), 0, base::llError);
  } catch (...) {
    base::LogWrite(std::string_view("LibraryStartup"), std::string_view(unit), 0, base::llError);
  }
}

}  // namespace

void EnsureLibraryStarted() noexcept {
  if (g_started.load(std::memory_order_acquire)) return;
  rtl::MutexLock lock(g_lifetime_mu);
  if (g_started.load(std::memory_order_relaxed)) return;
  for (const UnitStep& step : kUnitSteps) {
    RunGuarded(step.unit, step.start);
    ++g_started_steps;
  }
  g_started.store(true, std::memory_order_release);
}

void SkipLibraryStartForTesting() noexcept { g_started.store(true, std::memory_order_release); }

void LibraryShutdown() noexcept {
  // Never waits: a thread still starting the library may itself be waiting
  // for the loader, whose lock this thread holds.
  if (!g_lifetime_mu.try_lock()) return;
  {
    const rtl::TUnderLoaderLock under_loader_lock;
    while (g_started_steps > 0) {
      --g_started_steps;
      const UnitStep& step = kUnitSteps[g_started_steps];
      RunGuarded(step.unit, step.finish);
    }
    g_started.store(false, std::memory_order_release);
  }
  g_lifetime_mu.unlock();
}

}  // namespace addin
