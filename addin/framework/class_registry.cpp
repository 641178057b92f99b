#include "addin/framework/class_registry.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

#include "addin/framework/component_base.h"
#include "addin/abi/object_header.h"
#include "addin/framework/value_conversion.h"
#include "base/log/log_front.h"
#include "rtl/format.h"

namespace addin {

namespace {

// Written only while the library loads (and by tests), read afterwards.
// A plain pointer, made on first registration and freed by the unload
// step: at process exit the unload step may run after static destructors.
TNCList* g_registered_classes = nullptr;

std::atomic<std::int32_t> g_object_count{0};

// The text GetClassNames answers; the platform reads it after the call, so
// it is rewritten only when the list changed. GUARDED_BY(g_class_names_mu)
// for writers.
std::mutex g_class_names_mu;
char16_t g_class_names_buffer[kClassNamesBufferUnits + 1] = {};

void LogExportFailure(const char* export_name) noexcept {
  try {
    base::LogWriteText("Exception: AddInLib." + std::string(export_name) + " - " + GetExceptionMessage(),
                       base::llError);
  } catch (...) {
  }
}

void StoreClassNames(const std::u16string& names) noexcept {
  std::lock_guard<std::mutex> lock(g_class_names_mu);
  if (std::u16string_view(g_class_names_buffer) == names) return;
  std::fill(std::begin(g_class_names_buffer), std::end(g_class_names_buffer), u'\0');
  std::copy(names.begin(), names.end(), g_class_names_buffer);
}

}  // namespace

void RegisterNativeComponentClass(TNativeComponents component_class) {
  if (base::LogWouldWrite(base::llDebug)) {
    base::LogWrite("RegisterNativeComponentClass",
                   rtl::Format("%p %s", {reinterpret_cast<const void*>(&RegisterNativeComponentClass),
                                         component_class->TypeName}),
                   0, base::llDebug);
  }
  if (g_registered_classes == nullptr) g_registered_classes = new TNCList;
  g_registered_classes->push_back(component_class);
}

std::span<const TNativeComponents> RegisteredClasses() noexcept {
  if (g_registered_classes == nullptr) return {};
  return *g_registered_classes;
}

void ClearNativeComponentClasses() noexcept {
  delete g_registered_classes;
  g_registered_classes = nullptr;
}

std::u16string JoinedClassNames() {
  std::u16string names;
  for (TNativeComponents component_class : RegisteredClasses()) {
    const std::u16string_view name(component_class->ComponentClassName);
    const std::size_t added = (names.empty() ? 0 : 1) + name.size();
    if (names.size() + added > kClassNamesBufferUnits) break;
    if (!names.empty()) names += u'|';
    names += name;
  }
  return names;
}

std::int32_t ObjectCount() noexcept { return g_object_count.load(); }

std::int32_t ChangeObjectCount(std::int32_t delta) noexcept { return g_object_count.fetch_add(delta) + delta; }

void AddInLibStartup() { g_object_count.store(0); }

void AddInLibShutdown() { ClearNativeComponentClasses(); }

}  // namespace addin

extern "C" {

const char16_t* GetClassNames() noexcept {
  try {
    addin::StoreClassNames(addin::JoinedClassNames());
  } catch (...) {
    addin::LogExportFailure("GetClassNames");
  }
  return addin::g_class_names_buffer;
}

long GetClassObject(const char16_t* class_name, void** object) noexcept {
  if (object == nullptr) return 0;
  *object = nullptr;
  if (class_name == nullptr) return 0;
  try {
    const std::u16string_view name(class_name);
    for (addin::TNativeComponents component_class : addin::RegisteredClasses()) {
      if (name != component_class->ComponentClassName) continue;
      std::unique_ptr<addin::TCustomNativeComponent> component(component_class->Create());
      addin::TObjectHeader* header = addin::GetNativeComponentObjectHeader(component.get());
      component.release();  // the header owns it now
      *object = header;
      return 1;
    }
  } catch (...) {
    addin::LogExportFailure("GetClassObject");
    *object = nullptr;
  }
  return 0;
}

long DestroyObject(void** object) noexcept {
  if (object == nullptr || *object == nullptr) return 0;
  auto* header = static_cast<addin::TObjectHeader*>(*object);
  delete header->OwnerComponent;
  addin::FreeNativeComponentObjectHeader(header);
  *object = nullptr;
  return 0;
}

int GetAttachType() noexcept { return addin::eCanAttachNotIsolated; }
}
