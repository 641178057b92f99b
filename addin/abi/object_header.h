// The object the platform holds for a component: 35 pointer-size words
// laid out as a C++ object with three interfaces on the Itanium ABI (three
// table pointers, back-pointers to the component, the three tables, which
// overlap by one word, and the owning component). Every table entry is a
// plain function taking the interface word (`this`) first; it finds the
// component four words further on and calls its operation of that name.
#pragma once

#include <cstddef>

#include "addin/framework/component_base.h"

namespace addin {

struct TObjectHeader {
  const void* InitDoneIntf;                           // word 0: address of word 8
  const void* LanguageExtenderIntf;                   // word 1: address of word 13
  const void* LocaleIntf;                             // word 2: address of word 30
  const void* Reserved3;                              // word 3: zero
  TCustomNativeComponent* InitDoneComponent;          // word 4
  TCustomNativeComponent* LanguageExtenderComponent;  // word 5
  TCustomNativeComponent* LocaleComponent;            // word 6
  const void* Reserved7;                              // word 7: zero
  const void* Tables[26];                             // words 8..33
  TCustomNativeComponent* OwnerComponent;             // word 34
};

static_assert(sizeof(TObjectHeader) == 35 * sizeof(void*));
static_assert(offsetof(TObjectHeader, InitDoneComponent) == 4 * sizeof(void*));
static_assert(offsetof(TObjectHeader, Tables) == 8 * sizeof(void*));
static_assert(offsetof(TObjectHeader, OwnerComponent) == 34 * sizeof(void*));

// Word numbers of the three tables.
constexpr std::size_t kInitDoneTableWord = 8;
constexpr std::size_t kLanguageExtenderTableWord = 13;
constexpr std::size_t kLocaleTableWord = 30;

// A new header for `component` (which it does not own until the caller
// stores it; OwnerComponent names it). RAISES: std::bad_alloc.
TObjectHeader* GetNativeComponentObjectHeader(TCustomNativeComponent* component);
// Frees the header only (not the component). Null is ignored.
void FreeNativeComponentObjectHeader(TObjectHeader* header) noexcept;

// The entry every destructor slot holds: logs "AddInLib._D1" and returns.
void HostDestructorStub(void* self) noexcept;

}  // namespace addin
