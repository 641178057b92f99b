// The platform's side of text values for the benchmarks that call through
// the object header: a plain heap memory manager (the recording double of the
// tests would be timed too) and texts placed into and freed from values.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "tests/platform/platform_interfaces.h"

namespace bench {

class HeapMemoryManager final : public platform::IMemoryManager {
 public:
  bool AllocMemory(void** mem, unsigned long size) override {
    *mem = std::malloc(size);
    return *mem != nullptr;
  }
  void FreeMemory(void** mem) override { std::free(*mem); }
};

// The text block of a text value and its length in UTF-16 units.
inline const char16_t* TextOf(const platform::TVariant& value, std::uint32_t& length) {
  const char16_t* text;
  std::memcpy(&text, value.value, sizeof text);
  std::memcpy(&length, value.value + sizeof(void*), sizeof length);
  return text;
}

// Gives a text value's block back and leaves the value empty; other values
// are left as they are.
inline void FreeText(platform::IMemoryManager& memory, platform::TVariant& value) {
  if (value.vt != platform::VTYPE_PWSTR) return;
  void* block;
  std::memcpy(&block, value.value, sizeof block);
  if (block != nullptr) memory.FreeMemory(&block);
  std::memset(&value, 0, sizeof value);
}

// Replaces `value` with a copy of `text` in a block of `memory`.
inline void PutText(platform::IMemoryManager& memory, platform::TVariant& value, std::u16string_view text) {
  FreeText(memory, value);
  std::memset(&value, 0, sizeof value);
  void* block = nullptr;
  memory.AllocMemory(&block, static_cast<unsigned long>(2 * text.size() + 2));
  std::memset(block, 0, 2 * text.size() + 2);
  std::memcpy(block, text.data(), 2 * text.size());
  const auto length = static_cast<std::uint32_t>(text.size());
  std::memcpy(value.value, &block, sizeof block);
  std::memcpy(value.value + sizeof(void*), &length, sizeof length);
  value.vt = platform::VTYPE_PWSTR;
}

}  // namespace bench
