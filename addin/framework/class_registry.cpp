#include "addin/framework/class_registry.h"

#include <atomic>

#include "base/log/log_front.h"
#include "rtl/format.h"

namespace addin {

namespace {

// Written only while the library loads (and by tests), read afterwards.
// A plain pointer, made on first registration and freed by the unload
// step: at process exit the unload step may run after static destructors.
TNCList* g_registered_classes = nullptr;

std::atomic<std::int32_t> g_object_count{0};

}  // namespace

void RegisterNativeComponentClass(TNativeComponents component_class) {
  if (base::LogWouldWrite(base::llDebug)) {
    base::LogWrite(
        "RegisterNativeComponentClass",
        rtl::Format("%p %s", {reinterpret_cast<const void*>(&RegisterNativeComponentClass), component_class->TypeName}),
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

void ClassRegistryStart() { g_object_count.store(0); }

void ClassRegistryFinish() { ClearNativeComponentClasses(); }

}  // namespace addin
