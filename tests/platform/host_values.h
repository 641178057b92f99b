// Building and reading the platform's tagged values on the platform's side:
// parameter arrays, texts in platform memory, answers read back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/platform/memory_manager_double.h"
#include "tests/platform/platform_interfaces.h"

namespace platform {

// Every byte zero: VTYPE_EMPTY.
void ClearValue(TVariant& value);

void SetI4(TVariant& value, std::int32_t number);
void SetI8(TVariant& value, std::int64_t number);
void SetR8(TVariant& value, double number);
void SetDate(TVariant& value, double days);
void SetBool(TVariant& value, bool flag);
void SetNull(TVariant& value);
// The broken-down time: the C library's fields, year since 1900, month 0-11.
void SetTm(TVariant& value, int tm_year, int tm_mon, int tm_mday, int tm_hour, int tm_min, int tm_sec);
// A text in a new block of `memory`, zero-terminated, with its length.
void SetText(MemoryManagerDouble& memory, TVariant& value, std::u16string_view text);
// A text pointer and length as given (the caller keeps the storage).
void SetTextPointer(TVariant& value, const char16_t* text, std::uint32_t length);
// A byte block in a new block of `memory` (no block for zero bytes).
void SetBlob(MemoryManagerDouble& memory, TVariant& value, const std::vector<std::uint8_t>& bytes);
// Any type code over a zero value area.
void SetTypeOnly(TVariant& value, std::uint16_t vt);

std::int32_t GetI4(const TVariant& value);
std::int64_t GetI8(const TVariant& value);
double GetR8(const TVariant& value);
bool GetBool(const TVariant& value);
const void* GetPointer(const TVariant& value);
std::uint32_t GetLength(const TVariant& value);
// The text of a VTYPE_PWSTR value: its length's units (empty for null).
std::u16string GetText(const TVariant& value);
std::vector<std::uint8_t> GetBlob(const TVariant& value);
bool AllBytesZero(const TVariant& value);

// The platform frees a text or block it owns and clears the value.
void ReleaseValue(MemoryManagerDouble& memory, TVariant& value);

// A short description for the demo and for failure messages.
std::string Describe(const TVariant& value);

std::string ToUtf8(std::u16string_view text);
std::u16string ToUtf16(std::string_view text);

// A text answered by the library (a block of platform memory): its copy,
// then the block freed as the platform would. Null gives "(null)".
std::u16string TakeAnsweredText(MemoryManagerDouble& memory, const char16_t* text);

// The parameters of one call, owned by the platform: values released
// (texts and blocks freed) when the array goes.
class ParamArray {
 public:
  ParamArray(MemoryManagerDouble& memory, std::size_t count);
  ~ParamArray();
  ParamArray(const ParamArray&) = delete;
  ParamArray& operator=(const ParamArray&) = delete;

  TVariant* data() { return values_.empty() ? nullptr : values_.data(); }
  long count() const { return static_cast<long>(values_.size()); }
  TVariant& operator[](std::size_t index) { return values_.at(index); }
  MemoryManagerDouble& memory() { return memory_; }

 private:
  MemoryManagerDouble& memory_;
  std::vector<TVariant> values_;
};

}  // namespace platform
