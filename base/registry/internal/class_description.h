// How DescribeClass fills a class reference: the interface table, the
// constructor and the singleton accessor of a class, chosen at compile
// time. Only interface_registry.h includes this, after the types it uses.
#pragma once

#include <array>
#include <type_traits>

namespace base::registry_detail {

template <class Self, class Interface>
void* CastToInterface(TObject* object) {
  return static_cast<Interface*>(static_cast<Self*>(object));
}

template <class Self, class... Interfaces>
inline constexpr std::array<TInterfaceEntry, sizeof...(Interfaces)> kInterfaceTable{
    {TInterfaceEntry{Interfaces::kIID, &CastToInterface<Self, Interfaces>}...}};

template <class Self>
IInterface* ConstructInstance(TComponent* owner) {
  if constexpr (std::is_base_of_v<TComponent, Self>) {
    return static_cast<IInterface*>(new Self(owner));
  } else {
    return static_cast<IInterface*>(new Self());
  }
}

template <class Self>
constexpr IInterface* (*ClassConstructor())(TComponent*) {
  if constexpr (std::is_abstract_v<Self>) {
    return nullptr;
  } else if constexpr (std::is_base_of_v<TComponent, Self>) {
    if constexpr (std::is_constructible_v<Self, TComponent*>) return &ConstructInstance<Self>;
    return nullptr;
  } else if constexpr (std::is_default_constructible_v<Self>) {
    return &ConstructInstance<Self>;
  } else {
    return nullptr;
  }
}

template <class Self>
constexpr InterfaceRef<IInterface> (*ClassInstance())() {
  if constexpr (std::is_base_of_v<TSingletonInterfaced, Self>) {
    return &Self::GetInstance;
  } else {
    return nullptr;
  }
}

}  // namespace base::registry_detail
