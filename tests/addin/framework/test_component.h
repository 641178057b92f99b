// A small component for the framework's tests: two methods, a property and
// extension hooks, hosted behind a real object header and called through
// the platform double's interfaces.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "addin/abi/exports.h"
#include "addin/abi/object_header.h"
#include "addin/framework/class_registry.h"
#include "addin/framework/component_base.h"
#include "rtl/exceptions.h"
#include "runtime/variant/variant.h"
#include "tests/platform/connection_double.h"
#include "tests/platform/host_values.h"
#include "tests/platform/memory_manager_double.h"
#include "tests/platform/platform_interfaces.h"

namespace addin_testing {

// Method 0 "Run"/"Выполнить" (2 parameters) runs `on_run` (default: the
// text "<<" + first parameter); method 1 "Fail"/"Сбой" (0 parameters)
// raises "boom". Property 1 "Counter"/"Счётчик", writable, 7. Extension
// method "ExtMethod" is index 5 (3 parameters); "NegativeExt" answers -7,
// "HugeExt" a number past the 32-bit range.
class TTestComponent : public addin::TCustomNativeComponent {
 public:
  static constexpr char kTypeName[] = "TTestComponent";
  static constexpr char16_t kComponentClassName[] = u"TestComponent";

  TTestComponent() : TCustomNativeComponent(kTypeName, kComponentClassName) {
    AddMethod("Run", "Выполнить", 2, [this](runtime::VarArrayData& params) { return on_run(params); });
    AddMethod("Fail", "Сбой", 0, [](runtime::VarArrayData&) -> runtime::Variant { throw rtl::Exception("boom"); });
    AddProperty("Counter", "Счётчик", false, runtime::OleVariant(7));
  }

  std::int32_t FindMethodExt(const std::string& name) override {
    ext_names_asked.push_back(name);
    if (name == "ExtMethod") return 5;
    if (name == "NegativeExt") return -7;
    if (name == "HugeExt") return 2147483647 - 100;
    return -1;
  }
  runtime::Variant CallMethodExt(std::int32_t index, runtime::VarArrayData& params) override {
    if (index != 5) throw rtl::Exception("no extension method " + std::to_string(index));
    return runtime::Variant("ext:" + std::to_string(params.size()));
  }
  std::int32_t GetNParamsExt(std::int32_t index) override { return index == 5 ? 3 : 0; }
  std::string GetMethodNameExt(std::int32_t index, std::int32_t alias) override {
    if (index != 5) return {};
    return alias == 0 ? "ExtMethod" : "ЭкстМетод";
  }
  void AfterInit() override {
    if (fail_after_init) throw rtl::Exception("init failed");
  }

  std::function<runtime::Variant(runtime::VarArrayData&)> on_run = [](runtime::VarArrayData& params) {
    return runtime::Variant(u"<<") + params[0];
  };
  bool fail_after_init = false;
  std::vector<std::string> ext_names_asked;
};

// A component whose constructor fails after the base part was built.
class TFailingComponent : public addin::TCustomNativeComponent {
 public:
  static constexpr char kTypeName[] = "TFailingComponent";
  static constexpr char16_t kComponentClassName[] = u"FailingComponent";
  TFailingComponent() : TCustomNativeComponent(kTypeName, kComponentClassName) {
    throw rtl::Exception("cannot construct");
  }
};

// The library's view of the double's objects: same layout, same tables.
inline addin::IMemoryManager* AsLibraryManager(platform::MemoryManagerDouble& memory) {
  return reinterpret_cast<addin::IMemoryManager*>(static_cast<platform::IMemoryManager*>(&memory));
}
inline addin::IAddInDefBase* AsLibraryConnection(platform::ConnectionDouble& connection) {
  return reinterpret_cast<addin::IAddInDefBase*>(static_cast<platform::IAddInDefBase*>(&connection));
}
inline addin::_tVariant* AsLibraryValue(platform::TVariant* value) {
  return reinterpret_cast<addin::_tVariant*>(value);
}

// A component of type T behind a header built by the library, as the
// platform holds it; destroyed through the DestroyObject export.
template <class T = TTestComponent>
class HostedComponent {
 public:
  HostedComponent() : component_(new T()) { header_ = addin::GetNativeComponentObjectHeader(component_); }
  ~HostedComponent() {
    void* object = header_;
    DestroyObject(&object);
  }
  HostedComponent(const HostedComponent&) = delete;
  HostedComponent& operator=(const HostedComponent&) = delete;

  // The platform's calls: Init with the connection, then setMemManager.
  void Attach() {
    platform()->Init(&connection);
    platform()->setMemManager(&memory);
  }

  platform::IComponentBase* platform() const {
    return static_cast<platform::IComponentBase*>(static_cast<void*>(header_));
  }
  T& component() const { return *component_; }
  addin::TObjectHeader* header() const { return header_; }

  // Declared before the component's header goes, so they outlive it.
  platform::MemoryManagerDouble memory;
  platform::ConnectionDouble connection{&memory};

 private:
  T* component_;
  addin::TObjectHeader* header_;
};

}  // namespace addin_testing
