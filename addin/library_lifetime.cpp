#include "addin/library_lifetime.h"

#include <cstddef>
#include <exception>
#include <iterator>

#include "addin/framework/class_registry.h"
#include "addin/cserver/cserver.h"
#include "addin/cserver/startup_settings.h"
#include "base/os/folders_linux.h"
#include "base/registry/interface_registry.h"
#include "base/log/log_front.h"
#include "base/log/log_object.h"
#include "base/log/switch_file.h"
#include "base/os/module_identity.h"
#include "base/log/startup_header.h"
#include "base/os/system_info.h"
#include "base/version/module_file.h"
#include "base/process/spawn.h"
#include "base/os/module_info_service.h"
#include "runtime/errors/standard_errors.h"
#include "runtime/errors/errors.h"
#include "runtime/threads/clock.h"

namespace addin {

namespace {

struct UnitStep {
  const char* unit;
  void (*start)();   // may be null
  void (*finish)();  // may be null
};

// Load order. Unload runs the `finish` entries from the bottom up.
constexpr UnitStep kUnitSteps[] = {
    // The interface registry first, and freed last at unload.
    {"BaseInterfaces", &base::RegisteredInterfacesReset, &base::RegisteredInterfacesFree},
    {"BaseFoldersLinux", &base::FoldersLinuxStart, &base::FoldersLinuxFinish},
    {"BaseLogOptional", &base::LogOptionalReset, &base::LogOptionalFinish},
    {"u_fpc_process", nullptr, &base::ProcessHelpersFinish},
    // After the registry, folders and switch units, before the log starts.
    {"uStartupConfig", &addin::StartupConfigStart, nullptr},
    // The logger and its writer list, then the formatter and the log; at
    // unload the log writes its stop lines, releases the logger and its
    // host semaphore before the registry goes.
    {"BaseLogger", &base::LoggerUnitStart, &base::DoneLoggerUnit},
    {"BaseSysInfo", &base::SysInfoReset, &base::SysInfoReset},
    {"BaseModuleInfo", &base::OwnModuleInfoReset, &base::OwnModuleInfoReset},
    {"ModuleFile", &base::LibraryPathReset, &base::LibraryPathReset},
    {"BaseLog", &base::LogUnitStart, &base::LogUnitFinish},
    // The error registry is filled once the log has started and freed after
    // the class registry at unload.
    {"u_psV2_Errors", nullptr, &runtime::FreeExceptionsCollection},
    {"u_psV2_ConstAndTypes", &runtime::RegisterStandardErrors, nullptr},
    // The live-component count starts at 0; the class registry is freed
    // before the error registry at unload.
    {"AddInLib2000", &addin::AddInLibStartup, &addin::AddInLibShutdown},
    // The clock: before any timer list, and so before any worker thread.
    {"u_psV2_Time", &runtime::TimeUnitStart, nullptr},
    // After the log has started, before the environment header asks for the
    // module's file name.
    {"u_psV2_ModuleInfoImpl", &base::ModuleInfoImplStart, nullptr},
    // After the log has started and the error registry is filled.
    {"uMainAddIn", &addin::MainAddInStart, nullptr},
    // Last: the environment header uses the log and every service above.
    {"BaseStartupEnvironment", &base::StartupEnvironmentLog, &base::StartupEnvironmentFinish},
};

// How many steps started; the ones after it are not finished at unload.
// Touched only by the loader's thread.
std::size_t g_started_steps = 0;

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

void LibraryStartup() noexcept {
  for (const UnitStep& step : kUnitSteps) {
    RunGuarded(step.unit, step.start);
    ++g_started_steps;
  }
}

void LibraryShutdown() noexcept {
  while (g_started_steps > 0) {
    --g_started_steps;
    const UnitStep& step = kUnitSteps[g_started_steps];
    RunGuarded(step.unit, step.finish);
  }
}

}  // namespace addin
