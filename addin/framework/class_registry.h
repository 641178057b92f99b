// The registry of component classes on offer and the count of live
// components.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace addin {

class TCustomNativeComponent;

// A component class as the registry holds it: the type name (trace lines
// such as "AddInLib.TCServer.Create"), the class name the platform sees and
// the constructor.
struct TNativeComponentClass {
  const char* TypeName;
  const char16_t* ComponentClassName;
  // RAISES: whatever the component's constructor raises.
  TCustomNativeComponent* (*Create)();
};
using TNativeComponents = const TNativeComponentClass*;
using TNCList = std::vector<TNativeComponents>;

// The descriptor of a class with static kTypeName and kComponentClassName
// and a constructor without arguments.
template <class T>
TNativeComponents NativeComponentClassOf() {
  static const TNativeComponentClass descriptor{T::kTypeName, T::kComponentClassName,
                                                []() -> TCustomNativeComponent* { return new T(); }};
  return &descriptor;
}

// Room of the GetClassNames buffer, without its terminating zero unit.
constexpr std::size_t kClassNamesBufferUnits = 1000;

// Adds a class to the registry (no duplicate check) and logs it. Called
// while the library loads, before the platform can call an export; the
// registry has no lock.
void RegisterNativeComponentClass(TNativeComponents component_class);
// The registered classes, in registration order; valid until the next
// registration or clearing.
std::span<const TNativeComponents> RegisteredClasses() noexcept;
// Empties the registry (unload; tests).
void ClearNativeComponentClasses() noexcept;

// The "|"-joined class names, cut after the last whole name that fits
// kClassNamesBufferUnits.
std::u16string JoinedClassNames();

// Live components: +1 per construction, -1 per destruction.
std::int32_t ObjectCount() noexcept;
// Adds `delta`, answers the new count.
std::int32_t ChangeObjectCount(std::int32_t delta) noexcept;

// Load and unload steps of this unit (addin/library_lifetime).
void ClassRegistryStart();
void ClassRegistryFinish();

}  // namespace addin
